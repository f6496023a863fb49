#pragma once
// Receives the TEV sonar's data stream: reassembles each message from its UDP fragments,
// sorts the tagged words into port and starboard samples, sonar temperature, attitude and
// auxiliary characters, and hands SNR2, TEV, FAT, P&T, ORNT and NMEA packets to its sink.
#include "data/MovingAverage.h"
#include "data/SDSCallback.h"
#include "data/SDSDefs.h"
#include "io/UDP.h"
#include "navigation/CompassParser.h"
#include "navigation/NMEAParser.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CTEVSonarReceiver : public CUDP {
public:
    static constexpr int DEFAULT_PORT = 10009;
    static constexpr int MAX_DATAGRAM = 1456;
    static constexpr int FRAGMENT_HEAD = 28;
    static constexpr int MAX_WORDS = 16384;
    static constexpr int SAMPLE_CAPACITY = 4000;
    static constexpr int MAX_SAMPLES_PER_SIDE = 3999;
    static constexpr int AUX_TEXT_MAX = 1021;
    static constexpr int IMAGE_CAPACITY = 1024;
    static constexpr int OUTPUT_CAPACITY = 34 * 1024;
    // How long the next fragment of a message may keep us waiting before the message is
    // given up; fragments of one message follow each other within microseconds.
    static constexpr int NEXT_FRAGMENT_WAIT_MS = 50;
    static constexpr DWORD AUX_RECORD_MAGIC = 0x03193104;

    enum FragmentResult { FRAGMENT_MORE, FRAGMENT_COMPLETE, FRAGMENT_DROPPED };

#pragma pack(push, 1)
    struct PulseDescription {
        WORD type;
        float centre;     // kHz
        float bandwidth;  // kHz
        float duty;
    };
#pragma pack(pop)

    CTEVSonarReceiver();
    ~CTEVSonarReceiver() override;

    void Reset();
    bool Listen();
    bool StopListening();
    bool SetCallback(CSDSCallback* callback);

    void OnReceive() override;

    // One datagram as the socket thread takes it (tests feed datagrams through this too):
    // datagrams from another source than the filter are counted and left out; a message
    // completed by this datagram is decoded and its packets delivered.
    FragmentResult AcceptDatagram(const BYTE* data, int length, std::uint32_t sourceAddress);

    bool DecodeWords(const DWORD* words, int count);
    void DecodeAuxWords(const DWORD* words, int count);
    bool BuildPackets();
    void ProcessAuxMessage();

    void SetMinSamples(int n);
    void SetPortPulse(WORD type, float centreKHz, float bandwidth, float duty);
    void SetStbdPulse(WORD type, float centreKHz, float bandwidth, float duty);
    void SetPortFrequency(double hz, int serial);
    void SetStbdFrequency(double hz, int serial);
    void SetRange(double metres);
    void SetRangeDelay(double metres);
    void SetPortDuty(float duty);
    void SetStbdDuty(float duty);
    void SetPowerReadings(double vin, double vout, double iout);
    void SetTopsideTemperature(double degrees);
    void ResetDataTime();
    void SetZeroOffset(double bar);

    DWORD GetLastDataTime() const { return m_dwLastDataTime.load(); }
    double GetAveragePressure() const;
    double GetZeroOffset() const;
    void GetAuxSerial(char* buffer, int size) const;
    void GetAuxVersion(int& major, int& minor, int& revision) const;
    void GetAuxConfig(bool& pressurePresent, bool& altimeterPresent) const;
    double GetAverageAltitude() const;
    double GetAverageWaterTemperature() const;

    // The connected unit's address in host order; 0 takes datagrams from anyone.
    void SetSourceFilter(std::uint32_t hostOrderAddress) { m_dwSourceFilter.store(hostOrderAddress); }
    // Tests listen on a free port and, on a loaded machine, let a fragment take longer;
    // nothing is stored.
    void SetListenPort(int port) { m_nListenPort = port; }
    void SetFragmentWaitMs(int ms) { m_nFragmentWaitMs.store(ms > 0 ? ms : NEXT_FRAGMENT_WAIT_MS); }

    std::uint64_t GetForeignCount() const { return m_nForeign.load(); }
    std::uint64_t GetDroppedMessages() const { return m_nDroppedMessages.load(); }
    std::uint64_t GetMessageCount() const { return m_nMessages.load(); }

private:
    FragmentResult TakeFragment(const BYTE* data, int length);
    void DropPartial();
    void EndMessage();
    void ProcessSensors();
    void ProcessAttitude();
    bool HandleAuxRecord();
    void HandleAuxSentence(CNMEAParser& parser);
    void DeliverSnr2();
    void DeliverStatus();
    void Deliver(DWORD tag, const void* payloadValue, bool checkPayload);
    void DeliverNmea(const char* text, std::size_t bytes, bool nulCounted);

    mutable std::recursive_mutex m_Lock;  // the packet path and the auxiliary path share state
    std::atomic<CSDSCallback*> m_pCallback{nullptr};
    std::unique_ptr<DWORD[]> m_Message;
    int m_nMessageLength = 0;
    bool m_bCollecting = false;
    DWORD m_nNextFragment = 0;
    DWORD m_nPingNumber = 0;
    double m_dRoll, m_dPitch, m_dHeading, m_dMagX, m_dMagY, m_dMagZ, m_dAccX, m_dAccY, m_dAccZ;
    PulseDescription m_PortPulse{}, m_StbdPulse{};
    double m_dTopsideTemperature, m_dVin, m_dVout, m_dIout;
    std::unique_ptr<std::int32_t[]> m_PortSamples, m_StbdSamples;
    int m_nPortCount = 0, m_nStbdCount = 0, m_nSamplesPerChannel = 0;
    int m_nMinSamples = 800;
    std::atomic<DWORD> m_dwLastDataTime{0};
    DWORD m_dwFirstLocalTime = 0;
    DWORD m_dwFirstStreamTime = 0;
    DWORD m_dwLastStreamTime = 0;
    std::unique_ptr<BYTE[]> m_Output;
    CCompassParser m_Compass;
    double m_dSonarTemperature;
    CMovingAverage m_Pressure, m_WaterTemperature, m_Altitude;
    char m_AuxText[1024] = {};
    int m_nAuxLength = 0;
    BYTE m_Image[IMAGE_CAPACITY] = {};
    int m_nImageLength = 0;
    float m_fImageRange = 0;
    double m_dZeroOffset = 1.0166;
    bool m_bPressureNew = false, m_bAltitudeNew = false, m_bImageNew = false;
    char m_AuxSerial[32] = {};
    int m_nAuxMajor = 0, m_nAuxMinor = 0, m_nAuxRevision = 0;
    bool m_bPressurePresent = false, m_bAltimeterPresent = false;
    double m_dPortFrequency = 900000.0, m_dStbdFrequency = 900000.0;
    int m_nPortSerial = 0, m_nStbdSerial = 0;
    double m_dRange = 30.0, m_dRangeDelay = 0;

    int m_nListenPort = DEFAULT_PORT;
    std::atomic<int> m_nFragmentWaitMs{NEXT_FRAGMENT_WAIT_MS};
    std::atomic<std::uint32_t> m_dwSourceFilter{0};
    std::atomic<std::uint64_t> m_nForeign{0}, m_nDroppedMessages{0}, m_nMessages{0};
    bool m_bMapTime = true;  // the next first fragment sets the stamp-to-tick mapping
};
