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

static_assert(std::is_trivially_copyable_v<CMosaicEngine::Fix>);
static_assert(std::is_trivially_copyable_v<CMosaicBrightness::Key>);

struct Head {
    double pingTime = 0, altitude = 0;
    bool read = false, any = false, beyondReach = false;
    CMosaicEngine::Fix fix;
};

struct SideHead {
    double width = 0;
    CMosaicBrightness::Key key;
    std::uint32_t values = 0, looks = 0;
};

void Put(std::vector<std::uint8_t>& bytes, const void* p, std::size_t n)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
}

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

bool CReadingSpool::Keep(const CMosaicEngine::Reading& reading)
{
    Head head;
    head.pingTime = reading.element.pingTime;
    head.altitude = reading.altitude;
    head.read = reading.read;
    head.any = reading.any;
    head.beyondReach = reading.beyondReach;
    head.fix = reading.fix;
    Put(m_bytes, &head, sizeof head);
    for (const CMosaicEngine::Side& side : reading.sides) {
        SideHead s;
        s.width = side.width;
        s.key = side.key;
        s.values = static_cast<std::uint32_t>(side.width > 0 ? side.values.size() : 0);
        s.looks = static_cast<std::uint32_t>(side.width > 0 ? side.looks.size() : 0);
        Put(m_bytes, &s, sizeof s);
        Put(m_bytes, side.values.data(), s.values * sizeof(float));
        Put(m_bytes, side.looks.data(), s.looks);
    }
    // Past the budget, everything goes to the file a run at a time.
    if (m_fd < 0 && m_bytes.size() > m_budget) {
        m_fd = scratch::Open(m_folder);
        if (m_fd < 0)
            return false;
    }
    return m_fd < 0 || m_bytes.size() < kRun || Flush();
}

bool CReadingSpool::Flush()
{
    if (!platform::WriteAll(m_fd, m_bytes.data(), m_bytes.size()))
        return false;
    m_bytes.clear();
    return true;
}

bool CReadingSpool::Rewind()
{
    m_at = 0;
    if (m_fd < 0)
        return true;
    if (!m_reading && !m_bytes.empty() && !Flush())
        return false;
    m_reading = true;
    m_bytes.clear();
    return ::lseek(m_fd, 0, SEEK_SET) == 0;
}

bool CReadingSpool::Take(void* out, std::size_t n)
{
    auto* to = static_cast<std::uint8_t*>(out);
    while (n > 0) {
        if (m_at == m_bytes.size()) {
            if (m_fd < 0)
                return false;
            m_bytes.resize(kRun);
            ssize_t got;
            do
                got = ::read(m_fd, m_bytes.data(), kRun);
            while (got < 0 && errno == EINTR);
            m_bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            m_at = 0;
            if (got <= 0)
                return false;
        }
        const std::size_t step = std::min(n, m_bytes.size() - m_at);
        std::memcpy(to, m_bytes.data() + m_at, step);
        m_at += step;
        to += step;
        n -= step;
    }
    return true;
}

bool CReadingSpool::Next(CMosaicEngine::Reading* out)
{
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
        side.looks.resize(s.looks);
        side.levels.clear();
        if (!Take(side.values.data(), s.values * sizeof(float)) || !Take(side.looks.data(), s.looks))
            return false;
    }
    return true;
}
