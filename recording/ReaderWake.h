#pragma once
// When the reader reads, sleeps or naps. Once it has read everything written it sleeps, and
// the next write wakes it at once; while writes come faster than it wakes, it naps briefly
// instead and takes them in one go, so that the producers do not pay a wake-up, nor share
// their file with a read, per packet.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class CReaderWake {
public:
    // running is the reader's flag: a wait ends soon after it is cleared.
    explicit CReaderWake(const std::atomic<bool>& running) : m_running(running) {}
    CReaderWake(const CReaderWake&) = delete;
    CReaderWake& operator=(const CReaderWake&) = delete;

    // A write wakes a sleeping reader; a start or a stop (endNap) also ends a nap. Any thread.
    void Wake(bool endNap);
    // Everything written is read and the reader sleeps until the next write.
    bool IsAsleep() const { return m_state.load() == ASLEEP; }
    // The reader sleeps until the next write or start (a pause asked for, or a cleared reader).
    void Pause() { m_state = ASLEEP; }
    // The reader reads at its next look.
    void Rouse() { m_state = READING; }
    std::uint64_t NapCount() const { return m_naps.load(); }

    // Reader thread. Wake-ups asked for so far: a read that reached the end of the data after
    // the count was taken holds every packet written before it.
    std::uint64_t Told() const { return m_told.load(); }
    // At the thread's start: no end of the data seen yet.
    void BeginCounting(std::uint64_t tick);
    // Sleeps while asleep; false when the reader was stopped.
    bool WaitForWrites();
    // At the end of what was written by the count told, at the tick now: sleeps, naps, or reads
    // on. moreToRead says whether something came that the count does not tell of (the next
    // file listed).
    void AtEndOfData(std::uint64_t told, std::uint64_t now, const std::function<bool()>& moreToRead);

private:
    // Whether the writes up to the count told, at an end of the data at the tick now, come
    // faster than the reader wakes; remembers the end.
    bool WritesBurst(std::uint64_t told, std::uint64_t now);
    void Nap();

    const std::atomic<bool>& m_running;
    // ASLEEP is set by the reader at the end of the data and cleared by a write, a start or a
    // stop, which wake it through m_wakeUp. The wait is bounded all the same, so that the
    // running flag is looked at now and then whatever happens to a wake-up. NAPPING is a sleep
    // of NAP that writes leave alone; a start or a stop ends it.
    enum : int { READING, ASLEEP, NAPPING };
    static constexpr std::chrono::milliseconds WAIT_BOUND{100};
    static constexpr std::chrono::microseconds NAP{1000};
    // More writes than this between two ends of the data, or within about a NAP (on the
    // millisecond tick, which tests drive), mean they come faster than the reader wakes: it
    // naps at the end instead of sleeping. Counted over the time as well, since a reader that
    // wakes quickly sees only a few writes at each end however fast they come, as when
    // producers take turns at the write lock.
    static constexpr std::uint64_t NAP_AFTER_WRITES = 4;
    std::atomic<int> m_state{ASLEEP};
    std::atomic<std::uint64_t> m_naps{0};
    std::atomic<std::uint64_t> m_told{0};
    // The count at the last ends of the data that found new writes, newest first, and when
    // (reader thread). Each one saw a write more than the one before, so these are enough to
    // count past NAP_AFTER_WRITES writes within a NAP.
    struct DataEnd {
        std::uint64_t told = 0;
        std::uint64_t tick = 0;
    };
    std::array<DataEnd, NAP_AFTER_WRITES + 1> m_lastEnds{};
    std::mutex m_wakeLock;
    std::condition_variable m_wakeUp;
};
