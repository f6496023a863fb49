/*
 * Both clocks store only an anchor, a known time and the tick at which it held, and work out the
 * present from the ticks elapsed since. The reference clock's anchor is shared by all
 * CReferenceTime objects under a mutex; the stream clock's is held in atomics, so its readers take
 * no lock.
 */
#include "data/ReferenceTime.h"

#include "data/SyncRecord.h"
#include "platform/Clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace {

// Reference clock: seconds since 1970 at a 64-bit tick, so that the seconds never jump back
// when the 32-bit tick wraps.
struct ReferenceClock {
    std::mutex lock;
    std::uint64_t base = 0;
    std::uint64_t baseTick = 0;
    bool initialised = false;
};

ReferenceClock& Reference()
{
    // Built on the first call, so a CReferenceTime constructed during another file's static
    // initialisation still finds a live clock.
    static ReferenceClock clock;
    return clock;
}

std::uint64_t SystemSeconds()
{
    std::time_t now = std::time(nullptr);
    // std::time reports failure as -1, which would become a huge count if cast unchecked.
    return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// Stream clock: the last SYNC's stamp and the 32-bit tick when it was taken, published as
// one 64-bit word so that a reader never pairs the stamp of one SYNC with the tick of another.
std::atomic<bool> g_streamSet{false};
std::atomic<std::uint64_t> g_streamStampAndTick{0};
std::atomic<DWORD> g_streamReferenceTime{0};

} // namespace

CReferenceTime::CReferenceTime()
{
    ReferenceClock& clock = Reference();
    std::lock_guard<std::mutex> guard(clock.lock);
    if (!clock.initialised) {
        clock.base = SystemSeconds();
        clock.baseTick = platform::GetTickCount64();
        clock.initialised = true;
    }
}

std::uint64_t CReferenceTime::GetTime() const
{
    ReferenceClock& clock = Reference();
    std::lock_guard<std::mutex> guard(clock.lock);
    std::uint64_t elapsed = platform::GetTickCount64() - clock.baseTick;
    return clock.base + elapsed / 1000;
}

std::uint64_t CReferenceTime::GetTime(std::uint64_t* secondStartTick) const
{
    ReferenceClock& clock = Reference();
    std::lock_guard<std::mutex> guard(clock.lock);
    std::uint64_t elapsed = platform::GetTickCount64() - clock.baseTick;
    // With baseTick 5000 and the tick at 7999, elapsed is 2999, so the current second began at
    // 7000.
    if (secondStartTick)
        *secondStartTick = clock.baseTick + elapsed / 1000 * 1000;
    return clock.base + elapsed / 1000;
}

void CReferenceTime::SetTime(std::uint64_t seconds)
{
    ReferenceClock& clock = Reference();
    std::lock_guard<std::mutex> guard(clock.lock);
    // The new second starts at this call, so any part of a second already elapsed is dropped.
    clock.base = seconds;
    clock.baseTick = platform::GetTickCount64();
    clock.initialised = true;
}

void CReferenceTime::SetTime(std::uint64_t seconds, std::uint64_t secondStartTick)
{
    ReferenceClock& clock = Reference();
    std::lock_guard<std::mutex> guard(clock.lock);
    clock.base = seconds;
    clock.baseTick = secondStartTick;
    clock.initialised = true;
}

void CReferenceTime::SyncToSystemTime()
{
    // SetTime takes the lock itself; holding it here would deadlock, as std::mutex is not
    // recursive.
    SetTime(SystemSeconds());
}

void SetStreamClock(DWORD referenceTime, DWORD timeStamp)
{
    const std::uint64_t tick = platform::GetTickCount32();
    g_streamReferenceTime.store(referenceTime, std::memory_order_relaxed);
    g_streamStampAndTick.store((static_cast<std::uint64_t>(timeStamp) << 32) | tick,
                               std::memory_order_release);
    // Stored last, so that a reader who sees true also sees a published pair.
    g_streamSet.store(true, std::memory_order_release);
}

void SetStreamClockFromSync(const CSyncRecord* sync)
{
    if (sync)
        SetStreamClock(sync->GetReferenceTime(), sync->GetTimeStamp());
}

DWORD GetStreamTime()
{
    if (!g_streamSet.load(std::memory_order_acquire))
        return 0;
    const std::uint64_t pair = g_streamStampAndTick.load(std::memory_order_acquire);
    const DWORD stamp = static_cast<DWORD>(pair >> 32);
    const DWORD tick = static_cast<DWORD>(pair);
    // Unsigned subtraction survives a tick wrap: from 0xFFFFFF00 to 0x00000100 is 512 ms.
    return stamp + (platform::GetTickCount32() - tick);
}
