/*
 * Stores sonar readings as one stream of raw bytes and gives them back in the order they were
 * kept. The stream grows in memory as fixed-size runs; once those pass the budget it moves to a
 * scratch file, and memory holds just the run being filled or read. Keep every reading first, then
 * call Rewind, then Next until it returns false; another Rewind starts the same stream again.
 */
#include "mosaic/ReadingSpool.h"
#include "mosaic/ScratchFile.h"

#include "platform/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <unistd.h>

namespace {

// The file is written and read in runs of this many bytes.
constexpr std::size_t kRun = std::size_t(4) << 20;

// Both are stored and restored as plain bytes inside the heads below, which is valid for trivially
// copyable types alone.
static_assert(std::is_trivially_copyable_v<CMosaicEngine::Fix>);
static_assert(std::is_trivially_copyable_v<CMosaicBrightness::Key>);

struct Head {
    double pingTime = 0, altitude = 0;
    bool read = false, any = false, beyondReach = false;
    CMosaicEngine::Fix fix;
};

// Precedes each side's floats; values is how many follow, so Next knows how much to take.
struct SideHead {
    double width = 0;
    CMosaicBrightness::Key key;
    std::uint32_t values = 0;
};

} // namespace

CReadingSpool::CReadingSpool(std::size_t memoryBudget, std::string scratchFolder)
    : m_budget(memoryBudget), m_folder(std::move(scratchFolder))
{
}

CReadingSpool::~CReadingSpool()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CReadingSpool::Put(const void* p, std::size_t n)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    while (n > 0) {
        // A record may straddle runs: with 4 bytes left, a 10-byte piece goes in as 4 and then 6,
        // and Take joins them again.
        if (m_runs.empty() || m_runs.back().size() == kRun) {
            m_runs.emplace_back();
            m_runs.back().reserve(kRun);
        }
        std::vector<std::uint8_t>& run = m_runs.back();
        const std::size_t step = std::min(n, kRun - run.size());
        run.insert(run.end(), b, b + step);
        b += step;
        n -= step;
    }
}

bool CReadingSpool::Keep(const CMosaicEngine::Reading& reading)
{
    Head head;
    head.pingTime = reading.element.pingTime;
    head.altitude = reading.altitude;
    head.read = reading.read;
    head.any = reading.any;
    head.beyondReach = reading.beyondReach;
    head.fix = reading.fix;
    Put(&head, sizeof head);
    for (const CMosaicEngine::Side& side : reading.sides) {
        SideHead s;
        s.width = side.width;
        s.key = side.key;
        // A side without width stores no values, whatever its vector still holds.
        s.values = static_cast<std::uint32_t>(side.width > 0 ? side.values.size() : 0);
        Put(&s, sizeof s);
        Put(side.values.data(), s.values * sizeof(float));
    }
    // Past the budget, everything goes to the file a run at a time.
    if (m_fd < 0 && m_runs.size() * kRun > m_budget) {
        // Whole runs are counted, not bytes used: with a 10 MiB budget, starting the third 4 MiB
        // run (12 MiB) opens the file.
        m_fd = scratch::Open(m_folder);
        if (m_fd < 0)
            return false;
    }
    // In the file, every run filled is written; the one being filled is kept.
    return m_fd < 0 || WriteRuns(m_runs.size() - 1);
}

bool CReadingSpool::WriteRuns(std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!platform::WriteAll(m_fd, m_runs[i].data(), m_runs[i].size()))
            return false;
    m_runs.erase(m_runs.begin(), m_runs.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
}

bool CReadingSpool::Rewind()
{
    m_run = m_at = 0;
    if (m_fd < 0)
        return true;
    // Only the first rewind flushes, the part-filled run included; after it m_runs holds the read
    // buffer, not data to write.
    if (!m_reading && !WriteRuns(m_runs.size()))
        return false;
    m_reading = true;
    // One empty run: m_at equals its size, so the first Take reads from the file.
    m_runs.assign(1, {});
    return ::lseek(m_fd, 0, SEEK_SET) == 0;
}

bool CReadingSpool::Take(void* out, std::size_t n)
{
    auto* to = static_cast<std::uint8_t*>(out);
    while (n > 0) {
        // In memory, a used-up run leads to the next; from the file, the single run is refilled
        // below.
        if (m_run < m_runs.size() && m_at == m_runs[m_run].size() && m_fd < 0) {
            ++m_run;
            m_at = 0;
        }
        if (m_run >= m_runs.size())
            return false;
        std::vector<std::uint8_t>& bytes = m_runs[m_run];
        if (m_at == bytes.size()) {
            bytes.resize(kRun);
            ssize_t got;
            do
                got = ::read(m_fd, bytes.data(), kRun);
            while (got < 0 && errno == EINTR);
            // Cut to what arrived, so a short read is used up before the next one.
            bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            m_at = 0;
            if (got <= 0)
                return false;
        }
        const std::size_t step = std::min(n, bytes.size() - m_at);
        std::memcpy(to, bytes.data() + m_at, step);
        m_at += step;
        to += step;
        n -= step;
    }
    return true;
}

bool CReadingSpool::Next(CMosaicEngine::Reading* out)
{
    // Cleared so that, after a false, an errno set by a failed read can be told from the plain
    // end.
    errno = 0;
    Head head;
    if (!Take(&head, sizeof head))
        return false;
    out->element.pingTime = head.pingTime;
    out->altitude = head.altitude;
    out->read = head.read;
    out->any = head.any;
    out->beyondReach = head.beyondReach;
    out->fix = head.fix;
    for (CMosaicEngine::Side& side : out->sides) {
        SideHead s;
        if (!Take(&s, sizeof s))
            return false;
        side.width = s.width;
        side.key = s.key;
        side.values.resize(s.values);
        // Looks and levels are not stored; a reused reading must not carry the previous ping's.
        side.looks.clear();
        side.levels.clear();
        if (!Take(side.values.data(), s.values * sizeof(float)))
            return false;
    }
    return true;
}
