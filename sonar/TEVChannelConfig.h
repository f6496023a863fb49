#pragma once
// The records and fixed tables the TEV sonar is programmed from: a channel's advanced
// transmit settings, the range-dependent chirp model, the transducer models, the identity
// image a transducer carries, the sonar registers written and the auxiliary port's pacing.
#include "platform/Types.h"

struct CTEVChannelConfig {
    bool TransmitEnable = true;
    int FrequencyAdjust = 0;  // kHz, added to the transducer frequency
    int Mode = 0;             // 0 chirp, 1 continuous wave
    int Bandwidth = 100;      // kHz
    int Cycles = 6;
    int DutyCycle = 100;      // percent
    bool ChirpUp = true;
    bool UseFilter = true;
    bool AdaptiveChirp = true;
    bool UseMaxPingRate = true;
    bool SecurityMode = false;

    bool operator==(const CTEVChannelConfig&) const = default;
};

class CTEVRangeModel {
public:
    void SetBandwidthLimits(double farKHz, double nearKHz) { m_dFarBandwidth = farKHz; m_dNearBandwidth = nearKHz; }
    void SetDutyLimits(double nearDuty, double farDuty) { m_dNearDuty = nearDuty; m_dFarDuty = farDuty; }
    void SetRangeLimits(double minimum, double maximum) { m_dMinRange = minimum; m_dMaxRange = maximum; }
    void SetRange(double metres) { m_dRange = metres; }
    double BandwidthForRange() const;
    double DutyForRange() const;

private:
    double m_dFarBandwidth = 50000.0;
    double m_dNearBandwidth = 200000.0;
    double m_dMinRange = 5.0;
    double m_dMaxRange = 100.0;
    double m_dNearDuty = 0.5;
    double m_dFarDuty = 1.0;
    double m_dRange = 100.0;
};

class CTEVTransducer {
public:
    static constexpr int NO_TRANSDUCER = 0xFFFF;

    explicit CTEVTransducer(int partCode = 1) : m_nPartCode(partCode) {}
    void SetPartCode(int code) { m_nPartCode = code; }
    int GetPartCode() const { return m_nPartCode; }

    // index 0 is the low frequency, any other the high one
    unsigned GetFrequency(int index) const;  // Hz, 0 = none
    double GetMaxPingRate(int index) const;
    int GetMaxRange(int index) const;        // m
    const char* PartName() const;

private:
    int m_nPartCode;
};

// The 64-byte identity image a transducer's EEPROM holds.
struct CTEVTransducerInfo {
    BYTE Image[64] = {};

    WORD GetFormat() const { return Word(0); }
    WORD GetChecksum() const { return Word(2); }
    WORD GetPartCode() const { return Word(16); }
    WORD GetSerial() const { return Word(18); }
    bool HasTransducer() const { return GetPartCode() != CTEVTransducer::NO_TRANSDUCER; }

private:
    WORD Word(int at) const { return static_cast<WORD>(Image[at] | (Image[at + 1] << 8)); }
};

// Sonar registers of the channel programming; a channel's block starts at its base.
namespace tevreg {
constexpr unsigned SYSTEM = 0;
constexpr unsigned RANGE_WINDOW = 2;   // 20 us units
constexpr unsigned ACCESS = 3;         // SONAR_ACCESS_REG
constexpr unsigned RANGE_DELAY = 10;   // 20 us units
constexpr unsigned MAGIC = 16;         // written 0xCC
constexpr unsigned PORT_BASE = 0x1000;
constexpr unsigned STBD_BASE = 0x800;
constexpr unsigned CH_ENABLE = 0;
constexpr unsigned CH_FILTER_BIT_WIDTH = 1;
constexpr unsigned CH_DECIMATION = 2;
constexpr unsigned CH_FILTER_RATE_CODE = 3;
constexpr unsigned CH_HALF_PERIODS = 5;
constexpr unsigned CH_COEFFICIENTS = 6;
constexpr unsigned CH_LOAD_CONTROL = 7;
constexpr unsigned CH_DUTY_LEVEL = 8;
constexpr unsigned ENABLE_TRANSMIT = 0x02;
constexpr unsigned ENABLE_POWER = 0x04;
constexpr unsigned ENABLE_TRANSDUCER1 = 0x20;
constexpr unsigned ENABLE_TRANSDUCER2 = 0x40;
constexpr unsigned AUX_BAUD_DIVISOR = 0x1801;
constexpr unsigned AUX_STROBE = 0x1802;
constexpr unsigned AUX_OUTPUT = 0x1803;
} // namespace tevreg

// 96000000 / (16 x baud), integer division; 0 for a baud rate not above 0.
unsigned TevAuxBaudDivisor(int baud);
// Register writes between two output bytes of the auxiliary port; 1 at 2000000 baud.
int TevAuxPacingCount(int baud);
