#pragma once
// The packets the navigation inputs keep prepared between sentences: each a header and its
// payload in one packed image, so only the changed fields, the time stamp and the header
// checksum are rewritten before it is handed on.
#include "data/SDSDefs.h"

#include <cstdint>

#pragma pack(push, 1)
struct SDSNavPacket {
    SDSHeader header;
    std::uint16_t kind;
    double latitude;   // degrees, north positive
    double longitude;  // degrees, east positive
    float course;      // degrees true
    float heading;     // degrees
    float speed;       // m/s
};
struct SDSFatPacket {
    SDSHeader header;
    std::uint16_t kind;
    float depth;   // m
    float second;  // always NO_VALUE from the NMEA input
};
struct SDSMagPacket {
    SDSHeader header;
    std::uint16_t kind;
    float field;  // total field
    float second;
    float third;
};
struct SDSNmeaPacket {
    static constexpr int kMaxText = 1023;
    SDSHeader header;
    std::uint16_t kind;
    std::uint16_t textLength;  // characters plus the NUL
    char text[kMaxText + 1];
};
#pragma pack(pop)
static_assert(sizeof(SDSNavPacket) == 16 + 30, "NAV payload is 30 bytes");
static_assert(sizeof(SDSFatPacket) == 16 + 10, "FAT payload is 10 bytes");
static_assert(sizeof(SDSMagPacket) == 16 + 14, "MAG payload is 14 bytes");

inline void InitNavPacket(SDSNavPacket* p)
{
    *p = SDSNavPacket{};
    p->header.length = 30;
    p->header.tag = SDS_TAG_NAV;
    p->latitude = p->longitude = NO_VALUE_D;
    p->course = p->heading = p->speed = NO_VALUE;
}

inline void InitFatPacket(SDSFatPacket* p)
{
    *p = SDSFatPacket{};
    p->header.length = 10;
    p->header.tag = SDS_TAG_FAT;
    p->depth = p->second = NO_VALUE;
}

inline void InitMagPacket(SDSMagPacket* p)
{
    *p = SDSMagPacket{};
    p->header.length = 14;
    p->header.tag = SDS_TAG_MAG;
    p->kind = 1;
    p->field = p->second = p->third = NO_VALUE;
}

// Sets the time stamp and, last, the header checksum.
inline void StampHeader(SDSHeader* h, std::uint32_t timeStamp)
{
    h->timeStamp = timeStamp;
    h->headerChecksum = SDSHeaderChecksum(h);
}
