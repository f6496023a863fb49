#pragma once
// A survey recorded in two sessions through a real data manager, as an operator makes one
// with Continue Survey the next day: day 1 near 52 N, day 2 a degree (111 km) further north
// with its first fix 2 s after its first ping. Day 2's stream clock either runs on from day 1
// or starts again lower (the sonar power-cycled), when the reader joins it on.
#include "data/SDSDefs.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace sessionsurvey {

constexpr double kMetresPerDegree = 111240.0;
constexpr double kSpeed = 2.0;   // m/s, due north both days
constexpr int kPingsPerDay = 300;
constexpr int kDayTwoPingsBeforeFix = 20;
constexpr double kDayOneLatitude = 52.0;
constexpr double kDayTwoLatitude = 53.0;

// One session: a SYNC every second from the start stamp, a ping every 100 ms from 50 ms on,
// a fix every second from firstFixMs on, while pings run; fixes stop 1 s before the pings.
inline std::vector<sdsbuild::Bytes> Session(std::uint32_t startStamp, std::uint32_t referenceTime, double latitude,
                                            std::uint32_t firstFixMs)
{
    using namespace sdsbuild;
    std::vector<Bytes> out;
    const std::uint32_t lengthMs = kPingsPerDay * 100;
    for (std::uint32_t t = 0; t < lengthMs; t += 50) {
        if (t % 1000 == 0)
            out.push_back(Sync(startStamp + t, referenceTime + t / 1000));
        if (t % 1000 == firstFixMs % 1000 && t >= firstFixMs && t + 1000 < lengthMs) {
            const double lat = latitude + kSpeed * (t - firstFixMs) / 1000.0 / kMetresPerDegree;
            out.push_back(Nav(startStamp + t, lat, 4.0, 0.f, 0.f, static_cast<float>(kSpeed)));
        }
        if (t % 100 == 50) {
            std::vector<Snr2Channel> ch(2);
            ch[0].id = 1;
            ch[1].id = 2;
            ch[0].range = ch[1].range = 50.f;
            ch[0].samples.assign(100, 40);
            ch[1].samples.assign(100, 80);
            out.push_back(Snr2(t / 100 + 1, 1500.f, ch, startStamp + t));
        }
    }
    return out;
}

inline bool Feed(CDataManager& dm, const std::vector<sdsbuild::Bytes>& packets, int pings)
{
    for (const sdsbuild::Bytes& p : packets)
        if (dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(p.data()), p.data() + 16) != 1)
            return false;
    return testsupport::WaitUntil(
        [&] { return dm.GetSonarElementCount() >= pings && dm.IsReaderCaughtUp(); }, 20000);
}

inline std::string DocumentPath(const std::filesystem::path& folder)
{
    return (folder / "S1.xvy").string();
}

// Records day 1 into the folder (document S1.xvy) and closes the survey.
inline bool RecordDayOne(CDataManager& dm, const std::filesystem::path& folder)
{
    CSurvey survey;
    survey.SetName("S1");
    survey.SetFolder(folder.string());
    survey.SetDescription("two sessions");
    if (!dm.NewSurvey(survey) || !Feed(dm, Session(100000, 1700000000, kDayOneLatitude, 0), kPingsPerDay))
        return false;
    dm.Close();
    return true;
}

// Day 2's packets. Next morning: the stamps run on 40 s later, or start again from the sonar's boot.
inline std::vector<sdsbuild::Bytes> DayTwo(bool clockRestarts)
{
    const std::uint32_t start = clockRestarts ? 5000 : 100000 + kPingsPerDay * 100 + 40000;
    return Session(start, 1700086400, kDayTwoLatitude, kDayTwoPingsBeforeFix * 100 + 50);
}

// A packet's tag.
inline std::uint32_t Tag(const sdsbuild::Bytes& packet)
{
    std::uint32_t tag = 0;
    std::memcpy(&tag, packet.data() + 8, 4);
    return tag;
}

// Day 2's packets from its first up to its ping number `pings` (from 1).
inline std::vector<sdsbuild::Bytes> DayTwoUpTo(int pings, bool clockRestarts = false)
{
    std::vector<sdsbuild::Bytes> out;
    for (const sdsbuild::Bytes& p : DayTwo(clockRestarts)) {
        if (pings <= 0)
            break;
        out.push_back(p);
        pings -= Tag(p) == SDS_TAG_SNR2;
    }
    return out;
}

// Records day 1 and opens the survey to record on, as Continue Survey does: day 1 read back,
// nothing of day 2 yet.
inline bool ContinueAfterDayOne(CDataManager& dm, const std::filesystem::path& folder)
{
    return RecordDayOne(dm, folder) && dm.OpenSurvey(DocumentPath(folder), false) && Feed(dm, {}, kPingsPerDay);
}

// Opens the survey in the folder to play back and reads it up to its ping count `pings`.
inline bool PlayBack(CDataManager& dm, const std::filesystem::path& folder, int pings)
{
    return dm.OpenSurvey(DocumentPath(folder), true) && Feed(dm, {}, pings);
}

// Records both days into the folder and leaves day 2 open for recording.
// Pings 0..299 are day 1's, 300..599 day 2's.
inline bool Record(CDataManager& dm, const std::filesystem::path& folder, bool clockRestarts)
{
    return ContinueAfterDayOne(dm, folder) && Feed(dm, DayTwo(clockRestarts), 2 * kPingsPerDay);
}

// The body once on the survey whose day 2 clock ran on from day 1, once on the one whose clock
// started again; each recorded into a folder of its own.
template <class Body>
void ForEachDayTwoClock(Body&& body)
{
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "day 2's clock started again" : "day 2's clock ran on");
        testsupport::TempDir dir;
        CDataManager dm;
        ASSERT_TRUE(Record(dm, dir.path(), restart));
        body(dm, dir.path());
    }
}

} // namespace sessionsurvey
