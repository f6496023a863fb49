#pragma once
// Shared helpers of the data manager tests: a survey in a temporary folder, packets handed
// to the sink, and everything indexed read back.
#include "data/ReferenceTime.h"
#include "platform/Clock.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace rectest {

using sdsbuild::Bytes;

// The manual tick for one test. The reference clock is the process's and counts on the
// tick: it is put back as it stood, so that the tests after this one read the wall's time.
class ManualTickScope {
public:
    explicit ManualTickScope(std::uint64_t start)
    {
        m_seconds = CReferenceTime().GetTime(&m_secondStart);
        platform::ManualTick::Set(start);
        platform::SetTickSource(&platform::ManualTick::Read);
    }
    ~ManualTickScope()
    {
        platform::SetTickSource(nullptr);
        CReferenceTime().SetTime(m_seconds, m_secondStart);
    }
    ManualTickScope(const ManualTickScope&) = delete;
    ManualTickScope& operator=(const ManualTickScope&) = delete;

private:
    std::uint64_t m_seconds = 0;
    std::uint64_t m_secondStart = 0;
};

inline int Add(CDataManager& dm, const Bytes& packet)
{
    return dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(packet.data()), packet.data() + 16);
}

inline CSurvey SurveyRecord(const std::filesystem::path& folder, const std::string& name = "S1")
{
    CSurvey s;
    s.SetName(name);
    s.SetFolder(folder.string());
    s.SetDescription("test");
    return s;
}

// Every packet of the header index, header and payload as read back through the manager.
inline std::vector<Bytes> ReadBack(CDataManager& dm)
{
    std::vector<Bytes> out;
    const int n = dm.GetHeaderIndexCount();
    for (int i = 0; i < n; ++i) {
        Bytes p(16);
        if (!dm.GetSDSHeader(i, p.data())) {
            ADD_FAILURE() << "header " << i << " unreadable";
            break;
        }
        std::uint32_t len;
        std::memcpy(&len, p.data(), 4);
        p.resize(16 + len);
        if (!dm.GetSDSData(i, p.data() + 16, static_cast<int>(len), len)) {
            ADD_FAILURE() << "payload " << i << " unreadable";
            break;
        }
        out.push_back(std::move(p));
    }
    return out;
}

inline bool WaitIndexed(CDataManager& dm, int count, int ms = 10000)
{
    return testsupport::WaitUntil([&] { return dm.GetHeaderIndexCount() >= count; }, ms);
}

inline std::uintmax_t FileSize(const std::filesystem::path& p)
{
    std::error_code ec;
    auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

} // namespace rectest
