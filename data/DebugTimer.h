#pragma once
// Writes the milliseconds between two points of the code to the debug trace.
#include <cstdint>

class CDebugTimer {
public:
    void Start();
    // Traces the time since Start (or the last End) and starts again.
    void End();

private:
    std::uint64_t m_startTick = 0;
};
