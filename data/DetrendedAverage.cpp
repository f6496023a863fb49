#include "data/DetrendedAverage.h"

namespace {
constexpr int kLongWindow = 1000;
constexpr int kShortWindow = 10;
constexpr double kLongStep = 0.5;   // s: the long average takes a value per half second
constexpr int kMaxRepeats = 10;
} // namespace

CDetrendedAverage::CDetrendedAverage()
{
    m_long.SetWindowSize(kLongWindow);
    m_short.SetWindowSize(kShortWindow);
}

void CDetrendedAverage::Add(double value, double timeSeconds)
{
    if (!m_started) {
        m_lastTime = timeSeconds;
        m_started = true;
    }
    const double dt = timeSeconds - m_lastTime;
    m_lastTime = timeSeconds;

    // Once, plus once more for every further half second of gap, at most ten times.
    int added = 0;
    do {
        m_long.Add(value);
        ++added;
    } while (added < kMaxRepeats && dt - kLongStep * added > 0);

    m_short.Add(value - m_long.GetAverage());
}
