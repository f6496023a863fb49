#pragma once
// Shared helpers of the main frame tests: a window that records what it is sent, a survey of
// pings written as an SDS stream and read back by a real data manager, and registry values.
#include "platform/Registry.h"
#include "platform/Wnd.h"
#include "recording/DataManager.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace frametest {

using sdsbuild::Bytes;

// A subscriber that records every message it receives.
class CProbe : public CWnd {
public:
    struct Received {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Received> received;
    LRESULT answer = 1;

    CProbe() { CreateHandle(); }
    ~CProbe() override { DestroyHandle(); }

    int Count(UINT msg) const
    {
        int n = 0;
        for (const auto& r : received)
            n += r.msg == msg ? 1 : 0;
        return n;
    }
    const Received* Last(UINT msg) const
    {
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (it->msg == msg)
                return &*it;
        return nullptr;
    }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        received.push_back({msg, wParam, lParam});
        return answer;
    }
};

// A stream of one SYNC and `pings` SNR2 pings 100 ms apart, port and starboard at 400 kHz
// and 75 m range, read back by the data manager until every ping is an element.
inline void WritePingStream(const std::filesystem::path& file, int pings)
{
    using namespace sdsbuild;
    Bytes all = Sync(0, 1700000000);
    for (int i = 0; i < pings; ++i) {
        Snr2Channel port;
        port.id = 1;
        port.range = 50.f;
        port.samples = {1, 2, 3, 4};
        Snr2Channel stbd = port;
        stbd.id = 2;
        const auto stamp = static_cast<std::uint32_t>(100 + 100 * i);
        Bytes ping = Snr2(static_cast<std::uint32_t>(i + 1), 1500.f, {port, stbd}, stamp);
        all.insert(all.end(), ping.begin(), ping.end());
    }
    testsupport::WriteFile(file, std::string(all.begin(), all.end()));
}

inline bool OpenPings(CDataManager& dm, const std::filesystem::path& file, int pings)
{
    WritePingStream(file, pings);
    if (!dm.OpenStreamFile(file.string()))
        return false;
    return testsupport::WaitUntil([&] { return dm.GetSonarElementCount() >= pings && dm.IsReaderCaughtUp(); },
                                  20000);
}

// Removes every value the frame reads or writes, so each test starts as on a fresh machine.
inline void ClearFrameRegistry()
{
    for (const std::string& name : platform::Registry::ValueNames(""))
        platform::Registry::DeleteValue("", name);
    for (const char* key : {"Sonar Settings", "Palette Settings", "Zoom Settings", "Zell Towed Sonar Settings",
                            "Image Adjustment Settings", "Plotter Settings", "Unit Settings",
                            "Waterfall Feature Settings", "Application Settings", "Magnetometer Settings",
                            "Alarm Settings", "SlaveView", "DataOutput", "MainView", "Bar State",
                            "Recent File List", "Survey Lines"})
        platform::Registry::DeleteKey(key);
}

} // namespace frametest
