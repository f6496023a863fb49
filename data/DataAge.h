#pragma once
// How long a navigation or sensor value stays current: one time-out, one range for it, one
// rule. The NMEA input, the magnetometer and the pings' position lookups all age by it.
//
// The stream clock counts 32-bit milliseconds and a sonar's SYNC may set it back, so an age
// is read as signed: a value stamped a little after now (the clock stepped back, or the line
// was read during the poll) is fresh, while one stamped further ahead than the time-out is
// left over from before a large jump of the clock and is stale, as is one older than the
// time-out.
#include "platform/Types.h"

#include <atomic>
#include <cstdint>

namespace dataage {

inline constexpr int kDefaultTimeoutMs = 10000;
inline constexpr int kMinTimeoutMs = 1000;
inline constexpr int kMaxTimeoutMs = 60000;

// 0 or below is the shortest time-out, above the longest is the longest.
inline int ClampTimeout(int ms)
{
    if (ms <= 0)
        return kMinTimeoutMs;
    return ms > kMaxTimeoutMs ? kMaxTimeoutMs : ms;
}

// An age within the time-out either way, both in the same unit.
inline bool IsAgeFresh(double age, double timeout)
{
    return age <= timeout && age >= -timeout;
}

inline bool IsFresh(DWORD now, DWORD stamp, unsigned timeoutMs)
{
    const std::int64_t age = static_cast<std::int32_t>(now - stamp);
    return IsAgeFresh(static_cast<double>(age), static_cast<double>(timeoutMs));
}

// The time-out in force, set by its owner and read by whoever ages values by it, on any
// thread.
class CDataTimeout {
public:
    void Set(int ms) { m_ms.store(ClampTimeout(ms)); }
    int Get() const { return m_ms.load(); }

private:
    std::atomic<int> m_ms{kDefaultTimeoutMs};
};

} // namespace dataage
