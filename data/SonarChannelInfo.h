#pragma once
// One channel slot of a sonar element: where the channel's samples lie in the survey and how
// to read them, filled from an SNR, SNR2, QOLT or ZELL packet without decoding samples.
#include "data/SDSDefs.h"
#include "platform/Types.h"

class CSonarChannelInfo {
public:
    CSonarChannelInfo() { Reset(); }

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

    bool valid;
    int recordIndex;     // header-index entry of the packet carrying the channel; -1 none
    int dataOffset;      // offset of the first sample within that packet's payload
    DWORD pingNumber;    // SNR2 ping number (the element counts SNR packets here)
    float soundSpeed;    // m/s
    WORD channelId;
    WORD subChannel;
    float frequency;     // Hz
    float range;         // ms, one-way
    float rangeDelay;    // ms, one-way
    WORD sampleFlags;
    WORD sampleFormat;
    DWORD sampleCount;
    WORD channelCount;   // channels in the SNR2 packet
    WORD enable;         // QOLT / ZELL: 0 = channel absent
    double statusValue;  // QOLT status value, ZELL status value 1
    float dutyCycle;     // fraction
    float temperature;
    float voltage;
    float current;
    BYTE statusA;
    BYTE statusB;

private:
    void ApplyValueRanges();
};
