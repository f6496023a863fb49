/*
 * Measures intervals by subtracting millisecond ticks.
 */
#include "data/DebugTimer.h"

#include "platform/Clock.h"
#include "platform/Trace.h"

void CDebugTimer::Start()
{
    TRACE("DEBUGTIMER Start\n");
    m_startTick = platform::GetTickCount64();
}

void CDebugTimer::End()
{
    const std::uint64_t now = platform::GetTickCount64();
    TRACE("DEBUGTIMER End(%d ms)\n", static_cast<int>(now - m_startTick));
    // Reusing now counts the time spent tracing in the next interval.
    m_startTick = now;
}
