#pragma once
// The process-wide clocks: the reference clock (wall-clock seconds since 1970 carried on the
// millisecond tick) and the stream clock (the sonar's millisecond time stamps carried forward
// from the last SYNC packet).
#include "platform/Types.h"

#include <cstdint>

class CSyncRecord;

// Each object is a handle on one shared clock.
class CReferenceTime {
public:
    // The first construction in the process starts the clock at the system time.
    CReferenceTime();
    virtual ~CReferenceTime() = default;

    // Whole seconds since 1970.
    std::uint64_t GetTime() const;
    // The same, with the millisecond tick at which that second began.
    std::uint64_t GetTime(std::uint64_t* secondStartTick) const;
    void SetTime(std::uint64_t seconds);
    // As GetTime(&secondStartTick) read it: a test that drives the tick puts the clock back.
    void SetTime(std::uint64_t seconds, std::uint64_t secondStartTick);
    void SyncToSystemTime();
};

// Sets the stream clock from a SYNC packet's reference time and time stamp.
void SetStreamClock(DWORD referenceTime, DWORD timeStamp);
// The same from a decoded SYNC packet; nothing for a null record.
void SetStreamClockFromSync(const CSyncRecord* sync);
// Milliseconds on the sonar's clock now, wrapping as its 32-bit counter does; 0 before any SYNC.
DWORD GetStreamTime();
