#pragma once
// The navigation state of the vessel at one moment, and the flat-earth geometry that moves a
// position along a bearing.
#include "data/Location.h"

#include <cstddef>
#include <cstdint>

class CArchive;

class CNavRecord;
struct SDSNavPayload;

class CNavElement {
public:
    // The NAV payload's length (its layout is in data/SDSPayloads).
    static constexpr std::size_t kNavPayloadSize = 30;

    CNavElement() { Reset(); }

    void Reset();

    const char* GetClassName() const { return "CNavElement"; }
    int GetVersion() const { return 1; }
    // Elements are never archived.
    int Serialize(CArchive&) { return 1; }

    // Takes each value of a NAV payload that is not NO_VALUE; 0 when the payload is missing,
    // shorter than a NAV payload or of another kind than this element.
    int FromNavPayload(const void* navPayload, std::size_t length);
    // The same from a payload already decoded, so a packet is decoded once.
    int FromNavPayload(const SDSNavPayload& nav);

    bool IsPositionValid() const;
    bool IsCourseValid() const;
    bool IsHeadingValid() const;
    bool IsSpeedValid() const;

    void ToNavRecord(CNavRecord* record) const;

    // Offsets in degrees of a move of distance metres along heading degrees at latitude.
    static void ProjectOffset(double* dLat, double* dLon, double distance, double latitude, double heading);
    static void ProjectLocation(CLocation* result, CLocation origin, double distance, double heading);
    void MovePosition(double heading, double distance);
    // The fix moved by its speed over (time - from.time) along its course; 0 without a
    // position, speed or course.
    static int DeadReckon(CNavElement* result, double time, CNavElement from);
    // Linear in time through a and b, angles the shorter way round; equal times give a.
    static int Interpolate(CNavElement* result, double time, CNavElement a, CNavElement b);

    // Laid out without padding, so that equal fixes compare equal byte for byte.
    double time;          // s
    double secondTime;    // s
    double latitude;      // degrees, north positive
    double longitude;     // degrees, east positive
    double course;        // over ground, degrees
    double heading;       // degrees
    double speed;         // over ground, m/s
    double range;         // m
    double rangeDelay;    // m
    std::uint16_t kind;
    bool sonarOn;
    bool channelOn[4];    // PORT 1, STBD 1, PORT 2, STBD 2
    bool reserved;
};
static_assert(sizeof(CNavElement) == 9 * 8 + 2 + 1 + 4 + 1, "a fix without padding");
