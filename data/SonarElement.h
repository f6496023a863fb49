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

    void ResetPing();
    void Reset();

    // 1 the packet belongs to this ping and a slot is valid; 0 nothing usable; -1 the packet
    // belongs to another ping (the element is unchanged). The payload holds entry->length bytes.
    int FromSNRPacket(int index, const SDSIndexEntry* entry, const void* payload);
    int FromSNR2Packet(int index, const SDSIndexEntry* entry, const void* payload);
    int FromZellPacket(int index, const SDSIndexEntry* entry, const void* payload);
    int SetNavigation(int navIndex, CNavElement nav);

    // Each clears its block when |set time - ping time| > maxAge; true when it was stale.
    bool ExpireDepthAltitude(double maxAge);
    bool ExpireMagnetometer(double maxAge);
    bool ExpireOrientation(double maxAge);
    bool ExpireCableOut(double maxAge);
    bool ExpireSonarStatus(double maxAge);

    CSonarChannelInfo* GetChannel(int slot);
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

    int navigationIndex;                  // -1 none
    CNavElement navigation;
    std::int32_t sampleCounts[SONAR_SLOT_COUNT];
    std::int32_t elementIndex;            // position in the sonar element list; -1 none
    double pingTime;                      // s
    double pingReferenceTime;             // s since 1970
    double acrossTrackSpacing[SONAR_SLOT_COUNT];   // m per sample
    double alongTrackSpacing[SONAR_SLOT_COUNT];    // m since the previous ping
    CSonarChannelInfo channels[SONAR_SLOT_COUNT];

    double depthSetTime;
    double altitude;                      // m
    double waterDepth;                    // m
    double towfishDepth;                  // m

    double magTotal;                      // gammas
    double magX;
    double magY;
    double magZ;
    std::uint16_t magKind;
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

    double statusSetTime;
    double sonarTemperature;              // degrees C
    double accelerationX;                 // G
    double accelerationY;
    double accelerationZ;
    SDSWaveformDescriptor waveforms[2];   // copied byte for byte from the status packet
    float topsideVin;                     // VDC
    float topsideVout;                    // VDC
    float topsideCurrent;                 // A
    float topsideTemperature;             // degrees C

    // Per-channel transmitter status laid out as the ZELL channel record (frequency in kHz),
    // in the status packet's order.
    SDSZellChannelRecord channelStatus[SONAR_SLOT_COUNT];

    std::int32_t pingStatus;
    std::int32_t laybackEventId;          // -1 none
    std::int32_t markerId;                // -1 none
    std::int32_t pingRecordIndex;         // -1 none

private:
    void BeginPing(int index, const SDSIndexEntry* entry);
    bool IsSamePing(const SDSIndexEntry* entry) const;
    int FirstValidSlot() const;
};

// The slot (0..3) that one half of a waterfall view shows, from the view's View Channels
// value (0 automatic); -1 for a null element or a side that shows nothing.
int SelectDisplayChannel(bool firstView, bool portSide, int channelMode, const CSonarElement* element);
