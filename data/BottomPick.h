#pragma once
// What the bottom tracker answers for a ping, and the parameters it is asked with: records that
// every consumer of the altitude shares, apart from the tracker itself (tracking/BottomTracker).
#include <cstdint>

struct CBottomTrackParams {
    // 1 to 100: the higher, the smaller the rise taken for the seabed.
    int sensitivity = 50;
    // Slant range (m) after the transmit within which no return is looked at.
    double blankingMetres = 0.5;
    // The fish is never closer than this to the seabed (m): no pick nearer.
    double leastAltitudeMetres = 1.0;
    bool operator==(const CBottomTrackParams&) const = default;
    // Values out of their ranges brought into them.
    CBottomTrackParams Checked() const;
};

enum class BottomQuality : std::uint8_t {
    Lost,     // no seabed found, nor one to carry over
    Tracked,  // found in this ping
    Held,     // none in this ping: the last one carried over a few pings
};

// The name a quality is written with ("tracked", "held", "lost").
const char* BottomQualityName(BottomQuality q);

struct CBottomPick {
    // Per side, port then starboard: the sample of the first bottom return and its slant
    // range (m); -1 and 0 where the side has none in this ping.
    int sample[2] = {-1, -1};
    double slantMetres[2] = {0, 0};
    // The altitude (m) the picks give (held: the last one's), valid unless Lost.
    double altitude = 0;
    BottomQuality quality = BottomQuality::Lost;

    bool HasSide(bool port) const { return sample[port ? 0 : 1] >= 0; }
    bool HasAltitude() const { return quality != BottomQuality::Lost; }
    bool operator==(const CBottomPick&) const = default;
};
