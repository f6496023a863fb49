#pragma once
// Which of a towfish's positions it could have reached: one that would need it to move faster
// than any vessel does from the last position kept is a jump of the navigation, left out and
// counted. Taken in the order the positions come; the mosaic, its coverage and the tracks all
// keep the same ones.
#include <string>

class CPlausibleFixes {
public:
    // Metres a second no towed survey reaches.
    static constexpr double kMostSpeed = 20.0;

    // True to keep the position at time (seconds); false when it jumps (counted).
    bool Keep(double time, double latitude, double longitude);
    // Positions left out.
    int LeftOut() const { return m_leftOut; }
    // Jumps: runs of positions left out one after another. Positions are worked out at every
    // ping from the fixes about it, so one bad fix leaves out all the pings near it.
    int Jumps() const { return m_jumps; }

    // "3 fixes that jump further than a vessel can move were left out."; empty for none.
    static std::string Note(int jumps);

private:
    struct Point {
        double time = 0, latitude = 0, longitude = 0;
    };
    static bool Reaches(const Point& from, const Point& to);
    bool Judge(double time, double latitude, double longitude);

    bool m_have = false;
    Point m_kept;
    // Positions left out that agree with one another: once they have for long enough, the
    // position kept was the jump (a survey's first fix, say) and they are followed from then on.
    bool m_haveOther = false;
    Point m_otherFirst, m_otherLast;
    int m_leftOut = 0;
    int m_jumps = 0;
    bool m_lastLeftOut = false;
};
