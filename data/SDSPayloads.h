#pragma once
// Every SDS payload layout, in one table keyed by tag: each row holds the tag's length rule,
// its reader and, for the packets the program builds itself, its writer. Nothing else in the
// program reads or writes payload fields by offset; a new tag is a new row here.
//
// Readers never read past `length`; a payload shorter than its row's minimum, or one whose
// kind asks for more bytes than it has, decodes to nothing.
#include "data/SDSDefs.h"
#include "platform/Types.h"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct SDSSyncPayload {
    DWORD referenceTime = 0;  // seconds since 1970 UTC
    WORD interval = 0;        // ms to the next SYNC
};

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

// The head of an SNR2 packet. Reading checks the whole layout (head, descriptors and every
// sample block) and fills the head; channels are then found with SDSFindSnr2Channel.
// Writing takes one descriptor and one sample block per channel, each block exactly
// SDSSampleBlockSize bytes of its descriptor.
struct SDSSnr2Payload {
    BYTE channelCount = 0;
    DWORD pingNumber = 0;
    float soundSpeed = 0;
    std::span<const SDSChannelDescriptor> descriptors;  // writing only
    std::span<const BYTE* const> blocks;                 // writing only
};

// One channel of an SNR2 packet with the packet's common values.
struct SDSSnr2Channel {
    SDSChannelDescriptor descriptor{};
    DWORD pingNumber = 0;
    float soundSpeed = 0;
    WORD channelCount = 0;
    DWORD dataOffset = 0;  // offset of the channel's sample block within the payload
};
// channel 0 takes the first descriptor, any other value the descriptor with that id; false
// when the layout does not fit the payload or no descriptor matches.
bool SDSFindSnr2Channel(const void* payload, DWORD length, WORD channel, SDSSnr2Channel* out);

struct SDSNavPayload {
    WORD kind = 0;
    double latitude = NO_VALUE_D;
    double longitude = NO_VALUE_D;
    float course = NO_VALUE;
    float heading = NO_VALUE;
    float speed = NO_VALUE;  // m/s
};

// kind 1: first = water depth; kind 2: first = towfish depth, second = altitude.
struct SDSFatPayload {
    WORD kind = 0;
    float first = NO_VALUE;
    float second = NO_VALUE;
};

struct SDSMagPayload {
    WORD kind = 0;
    float x = NO_VALUE, y = NO_VALUE, z = NO_VALUE;  // gammas
};

struct SDSPtPayload {
    WORD kind = 0;
    float pressure = NO_VALUE;    // bar
    float zeroOffset = NO_VALUE;  // bar
    float temperature = NO_VALUE;
};

struct SDSOrntPayload {
    WORD kind = 0;
    float roll = NO_VALUE, pitch = NO_VALUE, heading = NO_VALUE;  // degrees
};

struct SDSCot1Payload {
    double cableOut = 0;  // m
};

// The text ends at its NUL or after t bytes, whichever comes first. Written text is cut to
// 1023 characters.
struct SDSNmeaPayload {
    WORD kind = 0;
    WORD textLength = 0;  // t, including the NUL
    std::string text;
    // Writing only: the attitude sensor's line declares t without its NUL (the packet
    // still carries it).
    bool nulCounted = true;
};

// WYR and WYQ. Kind 1 carries only the sonar temperature.
struct SDSWyrPayload {
    BYTE kind = 0;
    float sonarTemperature = NO_VALUE;
    float accelerationX = NO_VALUE, accelerationY = NO_VALUE, accelerationZ = NO_VALUE;
};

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

// The topside values only in kind 2, else NO_VALUE.
struct SDSTevPayload {
    BYTE kind = 0;
    float sonarTemperature = NO_VALUE;
    float accelerationX = NO_VALUE, accelerationY = NO_VALUE, accelerationZ = NO_VALUE;
    SDSWaveformDescriptor waveform[2]{};
    float topsideVin = NO_VALUE, topsideVout = NO_VALUE, topsideCurrent = NO_VALUE,
          topsideTemperature = NO_VALUE;
};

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

struct SDSZellPayload {
    BYTE version = 0;
    std::array<SDSZellChannelRecord, 4> channels{};
    bool hasTowfishStatus = false;  // version 2 or more and at least 166 bytes
    struct TowfishStatus {
        DWORD value = 0;
        WORD word = 0;
    };
    std::array<TowfishStatus, 2> towfishStatus{};
    // The same 12 bytes as six three-byte version numbers (major, minor, build).
    std::array<BYTE, 12> versionBytes{};
};

// A decoded payload; monostate when nothing could be decoded.
using SDSPayload = std::variant<std::monostate, SDSSyncPayload, SDSSnrHead, SDSSnr2Payload, SDSNavPayload,
                                SDSNmeaPayload, SDSOrntPayload, SDSFatPayload, SDSMagPayload, SDSPtPayload,
                                SDSTevPayload, SDSWyrPayload, SDSQoltPayload, SDSZellPayload, SDSCot1Payload>;

// One row per tag.
struct SDSPayloadLayout {
    DWORD tag;
    const char* name;
    // The length rule: the shortest payload the reader takes. Readers of kinds that carry
    // more fields ask for more themselves.
    DWORD minLength;
    // Called only with at least minLength bytes; false refuses the payload (a kind the
    // readers ignore, a declared size beyond the payload).
    bool (*read)(const BYTE* payload, DWORD length, SDSPayload* out);
    // Null for packets the program never builds. Returns the bytes written, 0 when the value
    // is of another type or does not fit in capacity.
    DWORD (*write)(const SDSPayload& in, BYTE* out, DWORD capacity);
};

// Every row; tags without a row (MARK and unknown tags) are carried and never interpreted.
std::span<const SDSPayloadLayout> SDSPayloadLayouts();
const SDSPayloadLayout* SDSFindPayloadLayout(DWORD tag);

// The one decoder of every payload.
SDSPayload SDSDecodePayload(DWORD tag, const void* payload, DWORD length);

// The same, typed: false unless the tag's layout decodes to T (so a NAV reader handed a FAT
// packet gets false, not a misread fix).
template <class T>
bool SDSDecodePayload(DWORD tag, const void* payload, DWORD length, T* out)
{
    SDSPayload decoded = SDSDecodePayload(tag, payload, length);
    T* value = std::get_if<T>(&decoded);
    if (!value || !out)
        return false;
    *out = std::move(*value);
    return true;
}
template <class T>
bool SDSDecodePayload(const SDSHeader* header, const void* payload, T* out)
{
    return header && SDSDecodePayload(header->tag, payload, header->length, out);
}

// Writes the payload of a tag that has a writer; bytes written, 0 otherwise.
DWORD SDSEncodePayload(DWORD tag, const SDSPayload& in, BYTE* out, DWORD capacity);

// A whole packet into out: header in the producers' order (length, time stamp, tag, bytes
// 12 to 14, payload checksum when checkPayload, header checksum; SYNC carries its 0xAA marks),
// then the payload. Bytes written, 0 when the tag has no writer or out is too small.
DWORD SDSBuildPacket(DWORD tag, DWORD timeStamp, const SDSPayload& in, bool checkPayload, BYTE* out,
                     DWORD capacity);
std::vector<BYTE> SDSBuildPacket(DWORD tag, DWORD timeStamp, const SDSPayload& in, bool checkPayload);

// The two packets the PC makes for its own inputs, as their producers call them.
void SDSMakeSyncPacket(BYTE out[22], DWORD timeStamp, DWORD referenceTime, WORD interval = 1000);
std::vector<BYTE> SDSMakeNMEAPacket(DWORD timeStamp, WORD kind, std::string_view text);
