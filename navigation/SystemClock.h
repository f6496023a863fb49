#pragma once
// Sets the computer's clock through the system time service (timedated over D-Bus), so the
// program never needs to run as root. Tests replace the setter.
#include <cstdint>
#include <functional>

namespace navigation {

// Microseconds since 1970 UTC; true when the service accepted the time.
using ClockSetter = std::function<bool(std::int64_t usecUtc)>;

bool SetSystemClock(std::int64_t usecUtc);
// An empty function restores the D-Bus setter, which then traces its first refusal again.
void SetClockSetter(ClockSetter setter);

} // namespace navigation
