#pragma once
// One ping as the rest of the program sees it: up to four channel slots (which packet holds
// each channel's samples), the navigation fix current at the ping and every sensor value
// current at it, each block stamped with the time it was set. The element holds no samples.
#include "data/NavElement.h"
#include "data/SDSPayloads.h"
#include "data/SonarChannelInfo.h"

#include <cstdint>

class CArchive;

struct SDSIndexEntry;


// Slots: 0 STBD 1 (channel 2), 1 PORT 1 (1), 2 STBD 2 (32), 3 PORT 2 (16).
constexpr int SONAR_SLOT_COUNT = 4;
constexpr std::uint16_t SONAR_SLOT_CHANNELS[SONAR_SLOT_COUNT] = {2, 1, 32, 16};

// Ping status codes.
constexpr int PING_STATUS_NORMAL = 0;
constexpr int PING_STATUS_GAP = 1;              // more than 2 s after the previous element
constexpr int PING_STATUS_FREQUENCY_CHANGE = 2;
constexpr int PING_STATUS_SHORT_GAP = 3;        // more than 1 s, at most 2 s

// Sensor values current at a ping, each group stamped with the time it was set. They change
// far less often than pings come, so stored pings share one copy until a value changes.
// Laid out without padding: equal blocks compare equal byte for byte.
class CPingSensors {
public:
    CPingSensors() { Reset(); }

    void Reset();

    // Each clears its group when |set time - pingTime| > maxAge; true when it was stale.
    bool ExpireDepthAltitude(double pingTime, double maxAge);
    bool ExpireMagnetometer(double pingTime, double maxAge);
    bool ExpireOrientation(double pingTime, double maxAge);
    bool ExpireCableOut(double pingTime, double maxAge);

    double depthSetTime;
    double altitude;                      // m
    double waterDepth;                    // m
    double towfishDepth;                  // m

    double magTotal;                      // gammas
    double magX;
    double magY;
    double magZ;
    double magSetTime;

    double cableOutSetTime;
    double cableOut;                      // m

    double orientationSetTime;
    double roll;                          // degrees
    double pitch;
    double heading;

    double pressureSetTime;
    float pressure;                       // bar
    float zeroOffset;                     // bar
    float waterTemperature;               // degrees C
    std::uint16_t magKind;
    std::uint16_t reserved;
};

// The sonar's status values current at a ping; shared by pings as the sensor values are.
class CPingStatus {
public:
    CPingStatus() { Reset(); }

    void Reset();

    // Stale status values stay on show; only the set time moves on to the ping.
    bool ExpireSonarStatus(double pingTime, double maxAge);

    double statusSetTime;
    double sonarTemperature;              // degrees C
    double accelerationX;                 // G
    double accelerationY;
    double accelerationZ;
    float topsideVin;                     // VDC
    float topsideVout;                    // VDC
    float topsideCurrent;                 // A
    float topsideTemperature;             // degrees C
    SDSWaveformDescriptor waveforms[2];   // copied byte for byte from the status packet
    // Per-channel transmitter status laid out as the ZELL channel record (frequency in kHz),
    // in the status packet's order.
    SDSZellChannelRecord channelStatus[SONAR_SLOT_COUNT];
    std::uint32_t reserved;
};
static_assert(sizeof(CPingSensors) == 16 * 8 + 3 * 4 + 2 * 2, "sensor values without padding");
static_assert(sizeof(CPingStatus) == 5 * 8 + 4 * 4 + 2 * 14 + 4 * 38 + 4, "status values without padding");

// A stored ping. Its blocks of channel, navigation, sensor and status values are shared with
// the pings around it and live as long as the list that holds the element; a default element
// reads the reset values. Copies share the blocks.
class CSonarElement {
public:
    CSonarElement();
    CSonarElement(const CSonarElement&) = default;
    CSonarElement& operator=(const CSonarElement&) = default;
    ~CSonarElement() = default;

    const char* GetClassName() const { return "CSonarElement"; }
    int GetVersion() const { return 1; }
    // Elements are never archived.
    int Serialize(CArchive&) { return 1; }

    const CSonarChannelInfo* GetChannel(int slot) const;
    int GetChannelHeaderIndex(int slot) const;
    int GetChannelId(int slot) const;

    // Slot 0..3; the caller keeps to that range.
    double GetChannelFrequency(int slot) const;
    double GetChannelRangeMs(int slot) const;
    double GetChannelRangeDelayMs(int slot) const;
    double GetChannelSoundSpeed(int slot) const;
    bool IsChannelRangeValid(int slot) const;
    double GetChannelRangeMetres(int slot) const;
    double GetChannelRangeDelayMetres(int slot) const;
    double GetChannelTotalRangeMetres(int slot) const;

    double GetSoundSpeed() const;
    double GetRangeMetres() const;
    double GetRangeDelayMetres() const;
    double GetTotalRangeMetres() const;
    double GetMaxRangeMetres() const;
    double GetMaxTotalRangeMetres() const;
    int GetLongestRangeSlot() const;
    double GetPortFrequency() const;
    double GetPort2Frequency() const;
    double GetStarboardFrequency() const;
    double GetStarboard2Frequency() const;

    // Status entry 0..3; -1111.111 when the entry's frequency is not above 0.
    double GetChannelDutyCycle(int i) const;
    double GetChannelCurrent(int i) const;
    double GetChannelTemperature(int i) const;
    double GetChannelVoltage(int i) const;

    bool IsAltitudeValid() const;
    bool IsWaterDepthValid() const;
    bool IsTowfishDepthValid() const;
    bool IsCableOutValid() const;
    bool IsMagXValid() const;
    bool IsMagYValid() const;
    bool IsMagZValid() const;
    bool IsRollValid() const;
    bool IsPitchValid() const;
    bool IsHeadingValid() const;          // towfish heading of the orientation block
    bool IsPressureValid() const;
    bool IsWaterTemperatureValid() const;
    bool IsSonarTemperatureValid() const;
    bool IsAccelerationXValid() const;
    bool IsAccelerationYValid() const;
    bool IsAccelerationZValid() const;
    bool IsTopsideVinValid() const;
    bool IsTopsideVoutValid() const;
    bool IsTopsideCurrentValid() const;
    bool IsTopsideTemperatureValid() const;

    double pingTime;                      // s
    double pingReferenceTime;             // s since 1970
    double acrossTrackSpacing[SONAR_SLOT_COUNT];   // m per sample
    double alongTrackSpacing[SONAR_SLOT_COUNT];    // m since the previous ping
    const CNavElement* navigation;        // never null
    const CSonarChannelInfo* channels;    // SONAR_SLOT_COUNT slots; never null
    const CPingSensors* sensors;          // never null
    const CPingStatus* status;            // never null
    std::int32_t sampleCounts[SONAR_SLOT_COUNT];
    std::int32_t channelRecordIndex[SONAR_SLOT_COUNT];   // packet of each slot's samples; -1 none
    std::uint32_t channelPingNumber[SONAR_SLOT_COUNT];   // SNR2 ping number; SNR packets counted
    std::int32_t navigationIndex;         // -1 none
    std::int32_t elementIndex;            // position in the sonar element list; -1 none
    std::int32_t pingStatus;
    std::int32_t laybackEventId;          // -1 none
    std::int32_t markerId;                // -1 none
    std::int32_t pingRecordIndex;         // -1 none

protected:
    int FirstValidSlot() const;
};

// A ping with writable blocks of its own that its element fields point at: the decoder
// assembles pings in one, and tests build pings by hand in one. Copies point at their own
// blocks.
class CWorkingPing : public CSonarElement {
public:
    CWorkingPing();
    CWorkingPing(const CWorkingPing& other);
    CWorkingPing& operator=(const CWorkingPing& other);
    // A stored element's values, in blocks of this ping's own.
    explicit CWorkingPing(const CSonarElement& other);
    CWorkingPing& operator=(const CSonarElement& other);
    ~CWorkingPing() = default;

    void ResetPing();
    void Reset();

    // 1 the packet belongs to this ping and a slot is valid; 0 nothing usable; -1 the packet
    // belongs to another ping (the element is unchanged). The payload holds entry->length bytes.
    int FromSNRPacket(int index, const SDSIndexEntry* entry, const void* payload);
    int FromSNR2Packet(int index, const SDSIndexEntry* entry, const void* payload);
    int FromZellPacket(int index, const SDSIndexEntry* entry, const void* payload);
    int SetNavigation(int navIndex, CNavElement nav);

    // Each clears its block when |set time - ping time| > maxAge; true when it was stale.
    bool ExpireDepthAltitude(double maxAge) { return sensorValues.ExpireDepthAltitude(pingTime, maxAge); }
    bool ExpireMagnetometer(double maxAge) { return sensorValues.ExpireMagnetometer(pingTime, maxAge); }
    bool ExpireOrientation(double maxAge) { return sensorValues.ExpireOrientation(pingTime, maxAge); }
    bool ExpireCableOut(double maxAge) { return sensorValues.ExpireCableOut(pingTime, maxAge); }
    bool ExpireSonarStatus(double maxAge) { return statusValues.ExpireSonarStatus(pingTime, maxAge); }

    CNavElement navigationValues;
    CSonarChannelInfo channelValues[SONAR_SLOT_COUNT];
    CPingSensors sensorValues;
    CPingStatus statusValues;

private:
    void PointAtOwnBlocks();
    void BeginPing(int index, const SDSIndexEntry* entry);
    bool IsSamePing(const SDSIndexEntry* entry) const;
    void TakeSlot(int slot, const CSonarChannelSlot& decoded);
};

// The slot (0..3) that one half of a waterfall view shows, from the view's View Channels
// value (0 automatic); -1 for a null element or a side that shows nothing.
int SelectDisplayChannel(bool firstView, bool portSide, int channelMode, const CSonarElement* element);
