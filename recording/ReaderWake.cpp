#include "recording/ReaderWake.h"

#include <algorithm>

void CReaderWake::Wake(bool endNap)
{
    // Only a sleeping reader costs the writer a wake-up; one that is reading or napping finds
    // the packet by itself. The count is raised after the caller's file write and before the
    // look at the state, as the reader sets the state before its last look at the count.
    // Taking the lock once after the change means a reader that saw ASLEEP under it is
    // already waiting when the notice comes.
    m_told.fetch_add(1);
    const int state = m_state.load();
    const bool wake = endNap ? state != READING && m_state.exchange(READING) != READING
                             : state == ASLEEP && m_state.exchange(READING) == ASLEEP;
    if (wake) {
        { std::lock_guard<std::mutex> lock(m_wakeLock); }
        m_wakeUp.notify_one();
    }
}

void CReaderWake::BeginCounting(std::uint64_t tick)
{
    m_lastEnds.fill(DataEnd{m_told.load(), tick});
}

bool CReaderWake::WaitForWrites()
{
    // Caught up: sleep until a write, a start or a stop wakes it. A nap that looked again by
    // itself would leave a write that lands meanwhile waiting for the nap's end, which a
    // loaded machine schedules late.
    if (m_state.load() != ASLEEP)
        return true;
    std::unique_lock<std::mutex> lock(m_wakeLock);
    while (m_state.load() == ASLEEP) {
        if (!m_running.load())
            return false;
        m_wakeUp.wait_for(lock, WAIT_BOUND);
    }
    return true;
}

void CReaderWake::AtEndOfData(std::uint64_t told, std::uint64_t now, const std::function<bool()>& moreToRead)
{
    if (WritesBurst(told, now)) {
        Nap();
        return;
    }
    // The state goes to sleep before one more look at the count, so that a write that landed
    // just before is not lost; nor a rotation that listed the next file meanwhile.
    m_state = ASLEEP;
    if (m_told.load() != told || moreToRead())
        m_state = READING;
}

bool CReaderWake::WritesBurst(std::uint64_t told, std::uint64_t now)
{
    // No new write: what came is read, and the reader sleeps rather than nap on.
    if (told == m_lastEnds.front().told)
        return false;
    // Counted from the oldest end within a NAP (this tick or the one before), or else from
    // the last end.
    constexpr auto napTicks = static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(NAP).count());
    std::uint64_t since = m_lastEnds.front().told;
    for (const DataEnd& end : m_lastEnds) {
        if (now - end.tick > napTicks)
            break;
        since = end.told;
    }
    std::copy_backward(m_lastEnds.begin(), m_lastEnds.end() - 1, m_lastEnds.end());
    m_lastEnds.front() = DataEnd{told, now};
    return told - since > NAP_AFTER_WRITES;
}

void CReaderWake::Nap()
{
    std::unique_lock<std::mutex> lock(m_wakeLock);
    // A pause asked for meanwhile (ASLEEP) stands.
    int reading = READING;
    if (!m_state.compare_exchange_strong(reading, NAPPING))
        return;
    ++m_naps;
    const auto until = std::chrono::steady_clock::now() + NAP;
    while (m_state.load() == NAPPING && m_running.load())
        if (m_wakeUp.wait_until(lock, until) == std::cv_status::timeout)
            break;
    int napping = NAPPING;
    m_state.compare_exchange_strong(napping, READING);
}
