#pragma once
// One channel slot of a sonar element: which packet of the survey holds the channel's samples,
// where they start and how to read them, filled from an SNR, SNR2, QOLT or ZELL packet without
// decoding the samples.
#include <cstdint>

struct SDSIndexEntry;

class CSonarChannelInfo {
public:
    CSonarChannelInfo() { Reset(); }
    ~CSonarChannelInfo() = default;

    void Reset();

    // Each fills the slot for the channel id wanted (0: the packet's first channel) from a
    // packet given by its header-index position, entry and payload (entry->length bytes), then
    // applies the plausible value ranges. False for a missing entry or payload, a foreign tag,
    // a payload too short for what it declares, or a channel the packet does not carry.
    bool DecodeSNR(int index, const SDSIndexEntry* entry, const void* payload, std::uint16_t channel);
    bool DecodeSNR2(int index, const SDSIndexEntry* entry, const void* payload, std::uint16_t channel);
    bool DecodeQOLT(int index, const SDSIndexEntry* entry, const void* payload, std::uint16_t channel);
    bool DecodeZell(int index, const SDSIndexEntry* entry, const void* payload, std::uint16_t channel);

    bool valid;
    std::int32_t recordIndex;      // header-index entry of the packet carrying the channel
    std::int32_t dataOffset;       // first sample's offset in that packet's payload
    std::uint32_t pingNumber;
    std::uint16_t channelId;       // 1, 2, 16 or 32
    std::uint16_t subChannel;
    float soundSpeed;              // m/s
    float frequency;               // Hz
    float range;                   // ms, one-way
    float rangeDelay;              // ms, one-way
    std::uint16_t flags;
    std::uint16_t sampleFormat;
    std::uint32_t sampleCount;
    std::uint32_t channelCount;    // channels of an SNR2 packet
    // Status values of the QOLT and ZELL channel records.
    std::uint16_t enableWord;
    double statusValue;
    float temperature;             // degrees C
    float voltage;                 // VDC
    float current;                 // A
    float dutyCycle;               // fraction
    std::uint8_t statusA;
    std::uint8_t statusB;

private:
    void ApplyValueRanges();
};
