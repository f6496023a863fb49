#pragma once
// The seabed's slant range on one side and its rate of change from ping to ping, carried over the
// side's picks by an alpha-beta filter. The seabed under a towed fish moves as one over tens of
// pings, steeply on a slope along the track: where it is expected on the next ping is where the
// last pick was moved on by that rate, and a pick that strays from there is measured against it.
class CSeabedCourse {
public:
    void Reset() { *this = CSeabedCourse{}; }
    bool Known() const { return m_known; }
    // m, where the seabed lies `pings` pings after the last pick taken.
    double Expected(int pings) const { return m_slant + m_rate * pings; }
    // m a ping.
    double Rate() const { return m_rate; }
    // A pick at slant (m) `pings` pings after the last one; a pick further from where the seabed
    // was expected than `gate` (m) moves nothing, unless the picks stay away, when the course
    // begins again from it.
    void Picked(double slant, int pings, double gate);

private:
    double m_slant = 0, m_rate = 0;
    int m_strays = 0;
    bool m_known = false;
};
