#pragma once
// The payload layouts of the SDS tags, read with their lengths checked: a reader returns
// false for a payload shorter than the fields it reads, and never reads past `length`.
// Also the two packets the PC writes itself (SYNC and NMEA).
#include "data/SDSDefs.h"
#include "platform/Types.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

struct SDSSyncPayload {
    DWORD referenceTime = 0;  // seconds since 1970 UTC
    WORD interval = 0;        // ms to the next SYNC
};
bool SDSReadSync(const void* payload, DWORD length, SDSSyncPayload* out);

// The 25-byte head of an SNR packet. The reader also checks that the samples it declares
// (format and the low 16 bits of the count) lie within the payload.
struct SDSSnrHead {
    WORD channelId = 0;
    float frequency = 0;   // Hz
    float soundSpeed = 0;  // m/s
    float rangeDelay = 0;  // ms
    float range = 0;       // ms
    BYTE bytesPerSample = 0;
    WORD sampleFormat = 0;
    DWORD sampleCount = 0;
};
bool SDSReadSnrHead(const void* payload, DWORD length, SDSSnrHead* out);

// One channel of an SNR2 packet with the packet's common values. The reader checks the
// whole layout first: head, descriptors and every channel's sample block.
struct SDSSnr2Channel {
    SDSChannelDescriptor descriptor{};
    DWORD pingNumber = 0;
    float soundSpeed = 0;
    WORD channelCount = 0;
    DWORD dataOffset = 0;  // offset of the channel's sample block within the payload
};
// channel 0 takes the first descriptor, any other value the descriptor with that id.
bool SDSFindSnr2Channel(const void* payload, DWORD length, WORD channel, SDSSnr2Channel* out);

struct SDSNavPayload {
    WORD kind = 0;
    double latitude = NO_VALUE_D;
    double longitude = NO_VALUE_D;
    float course = NO_VALUE;
    float heading = NO_VALUE;
    float speed = NO_VALUE;  // m/s
};
bool SDSReadNav(const void* payload, DWORD length, SDSNavPayload* out);

// kind 1: first = water depth; kind 2: first = towfish depth, second = altitude.
struct SDSFatPayload {
    WORD kind = 0;
    float first = NO_VALUE;
    float second = NO_VALUE;
};
bool SDSReadFat(const void* payload, DWORD length, SDSFatPayload* out);

struct SDSMagPayload {
    WORD kind = 0;
    float x = NO_VALUE, y = NO_VALUE, z = NO_VALUE;  // gammas
};
bool SDSReadMag(const void* payload, DWORD length, SDSMagPayload* out);

struct SDSPtPayload {
    WORD kind = 0;
    float pressure = NO_VALUE;    // bar
    float zeroOffset = NO_VALUE;  // bar
    float temperature = NO_VALUE;
};
bool SDSReadPt(const void* payload, DWORD length, SDSPtPayload* out);

struct SDSOrntPayload {
    WORD kind = 0;
    float roll = NO_VALUE, pitch = NO_VALUE, heading = NO_VALUE;  // degrees
};
bool SDSReadOrnt(const void* payload, DWORD length, SDSOrntPayload* out);

bool SDSReadCot1(const void* payload, DWORD length, double* cableOut);

// The text ends at its NUL or after t bytes, whichever comes first; t must lie within the
// payload.
struct SDSNmeaPayload {
    WORD kind = 0;
    WORD textLength = 0;  // t, including the NUL
    std::string text;
};
bool SDSReadNmea(const void* payload, DWORD length, SDSNmeaPayload* out);

// WYR and WYQ. Kind 1 carries only the sonar temperature; other kinds than 1 and 2 are
// refused.
struct SDSWyrPayload {
    BYTE kind = 0;
    float sonarTemperature = NO_VALUE;
    float accelerationX = NO_VALUE, accelerationY = NO_VALUE, accelerationZ = NO_VALUE;
};
bool SDSReadWyr(const void* payload, DWORD length, SDSWyrPayload* out);

#pragma pack(push, 1)
// A transmit waveform as TEV packets carry it.
struct SDSWaveformDescriptor {
    WORD type;             // 0 Disabled, 1 CW, 2 Chirp UP, 3 Chirp DOWN
    float startFrequency;  // kHz
    float endFrequency;    // kHz
    float duty;            // fraction
};
// One channel status record of a ZELL packet.
struct SDSZellChannelRecord {
    WORD channelId;
    WORD enable;  // 0 = channel absent
    float frequency;
    DWORD status1;
    DWORD status2;
    float dutyCycle;
    DWORD status3;
    float temperature;
    float voltage;
    float current;
    BYTE statusA;
    BYTE statusB;
};
#pragma pack(pop)
static_assert(sizeof(SDSWaveformDescriptor) == 14, "waveform descriptor is 14 bytes");
static_assert(sizeof(SDSZellChannelRecord) == 38, "ZELL channel record is 38 bytes");

// Kind 1 or 2 (others are refused); the topside values only in kind 2, else NO_VALUE.
struct SDSTevPayload {
    BYTE kind = 0;
    float sonarTemperature = NO_VALUE;
    float accelerationX = NO_VALUE, accelerationY = NO_VALUE, accelerationZ = NO_VALUE;
    SDSWaveformDescriptor waveform[2]{};
    float topsideVin = NO_VALUE, topsideVout = NO_VALUE, topsideCurrent = NO_VALUE,
          topsideTemperature = NO_VALUE;
};
bool SDSReadTev(const void* payload, DWORD length, SDSTevPayload* out);

// Only kind 1 is accepted.
struct SDSQoltChannel {
    WORD channelId = 0;  // 0 = no channel in this record
    float frequency = 0;
    float status = 0;
    float dutyCycle = 0;
};
struct SDSQoltPayload {
    BYTE kind = 0;
    float temperature = NO_VALUE;
    float voltage = NO_VALUE;
    float current = NO_VALUE;
    std::array<SDSQoltChannel, 4> channels{};
    BYTE statusA = 0, statusB = 0;
};
bool SDSReadQolt(const void* payload, DWORD length, SDSQoltPayload* out);

struct SDSZellPayload {
    BYTE version = 0;
    std::array<SDSZellChannelRecord, 4> channels{};
    bool hasTowfishStatus = false;  // version 2 or more and at least 166 bytes
    struct TowfishStatus {
        DWORD value = 0;
        WORD word = 0;
    };
    std::array<TowfishStatus, 2> towfishStatus{};
};
bool SDSReadZell(const void* payload, DWORD length, SDSZellPayload* out);

// A SYNC packet (22 bytes) as the PC's generator writes it.
void SDSMakeSyncPacket(BYTE out[22], DWORD timeStamp, DWORD referenceTime, WORD interval = 1000);

// An NMEA packet for a received sentence: text (at most 1023 characters, longer text is cut)
// with its NUL, no payload checksum.
std::vector<BYTE> SDSMakeNMEAPacket(DWORD timeStamp, WORD kind, std::string_view text);
