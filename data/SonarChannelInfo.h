#pragma once
// One channel slot of a sonar element: where the channel's samples lie in the survey and how
// to read them, filled from an SNR, SNR2, QOLT or ZELL packet without decoding samples.
#include "data/SDSDefs.h"
#include "platform/Types.h"

// What one slot says about its channel. Pings in a row mostly say the same, so stored
// elements share one copy; where each ping's packet lies is kept by the element.
class CSonarChannelInfo {
public:
    CSonarChannelInfo() { Reset(); }

    void Reset();

    // Laid out without padding, so that two equal slots compare equal byte for byte.
    double statusValue;  // QOLT status value, ZELL status value 1
    int dataOffset;      // offset of the first sample within the packet's payload
    float soundSpeed;    // m/s
    float frequency;     // Hz
    float range;         // ms, one-way
    float rangeDelay;    // ms, one-way
    DWORD sampleCount;
    float dutyCycle;     // fraction
    float temperature;
    float voltage;
    float current;
    WORD channelId;
    WORD subChannel;
    WORD sampleFlags;
    WORD sampleFormat;
    WORD channelCount;   // channels in the SNR2 packet
    WORD enable;         // QOLT / ZELL: 0 = channel absent
    BYTE statusA;
    BYTE statusB;
    bool valid;
    BYTE reserved;

protected:
    void ApplyValueRanges();
};

// A slot as one packet fills it: the channel's values and the packet that carries them.
class CSonarChannelSlot : public CSonarChannelInfo {
public:
    CSonarChannelSlot() { Reset(); }

    void Reset();

    // Each fills the slot for the channel id wanted from the payload of the packet at
    // header-index entry `index` (tag and payload length as indexed). False for a null
    // payload, another tag, a payload too short for what it declares, a channel the packet
    // does not carry (SNR, SNR2) or a QOLT kind other than 1; the slot is then untouched.
    // QOLT and ZELL fill the slot and return true even when no record names the channel;
    // the slot is valid only when its enable word is not 0.
    bool DecodeSNR(int index, DWORD tag, DWORD length, const void* payload, WORD channel);
    bool DecodeSNR2(int index, DWORD tag, DWORD length, const void* payload, WORD channel);
    bool DecodeQOLT(int index, DWORD tag, DWORD length, const void* payload, WORD channel);
    bool DecodeZell(int index, DWORD tag, DWORD length, const void* payload, WORD channel);

    int recordIndex;     // header-index entry of the packet carrying the channel; -1 none
    DWORD pingNumber;    // SNR2 ping number (the element counts SNR packets here)
};
static_assert(sizeof(CSonarChannelInfo) == 64, "channel values without padding");
