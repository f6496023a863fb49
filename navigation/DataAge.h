#pragma once
// Whether a value stamped on the stream clock is still current. The clock counts 32-bit
// milliseconds and a sonar's SYNC may set it back, so the age is read as signed: a value
// stamped a little after now (the clock stepped back, or the line was read during the poll)
// is fresh, while one stamped further ahead than the time-out is left over from before a
// large jump of the clock and is stale, as is one older than the time-out.
#include "platform/Types.h"

#include <cstdint>

namespace navigation {

inline bool IsFresh(DWORD now, DWORD stamp, unsigned timeoutMs)
{
    const std::int64_t age = static_cast<std::int32_t>(now - stamp);
    const std::int64_t limit = timeoutMs;
    return age <= limit && age >= -limit;
}

} // namespace navigation
