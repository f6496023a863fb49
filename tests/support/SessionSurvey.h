#pragma once
// A survey recorded in two sessions through a real data manager, as an operator makes one
// with Continue Survey: day 1 near 52 N, day 2 a degree (111 km) further north with its first
// fix 2 s after its first ping. Day 2's stream clock runs on from day 1 or starts again (the
// sonar power-cycled), when the reader joins it on; and the survey's document either marks
// where day 2 begins or, as older writers kept sessions, does not.
#include "data/SDSDefs.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace sessionsurvey {

constexpr double kMetresPerDegree = 111240.0;
constexpr double kSpeed = 2.0;   // m/s, due north both days
constexpr int kPingsPerDay = 300;
constexpr int kDayTwoPingsBeforeFix = 20;
constexpr double kDayOneLatitude = 52.0;
constexpr double kDayTwoLatitude = 53.0;
constexpr std::uint32_t kDayOneStamp = 100000;
constexpr std::uint32_t kDayOneReference = 1700000000;

// How day 2 came to be recorded.
enum class DayTwo {
    // Continue Survey the next day, the stamps running on 40 s after day 1's.
    ClockRanOn,
    // Continue Survey the next day, the stamps starting again from the sonar's boot.
    ClockRestarted,
    // Continue Survey the next day, the stamps starting again above day 1's last SYNC but below
    // its last ping.
    ClockRestartedInDayOnesLastSecond,
    // Continue Survey an hour later on the computer's clock (stamps and reference time an hour
    // on); then the document rewritten with both days in one run, and the survey continued.
    OneRunAnHourOn,
    // Recording went on in day 1's file, the sonar having power-cycled.
    SameFileClockRestarted,
};

inline const char* Describe(DayTwo dayTwo)
{
    switch (dayTwo) {
    case DayTwo::ClockRanOn: return "day 2's clock ran on";
    case DayTwo::ClockRestarted: return "day 2's clock started again";
    case DayTwo::ClockRestartedInDayOnesLastSecond: return "day 2's clock started again in day 1's last second";
    case DayTwo::OneRunAnHourOn: return "an hour later, both days in one run of the document";
    case DayTwo::SameFileClockRestarted: return "day 2's clock started again in day 1's file";
    }
    return "";
}

// One session: a SYNC every second from the start stamp, a ping every 100 ms from 50 ms on,
// a fix every second from firstFixMs on, while pings run; fixes stop 1 s before the pings.
inline std::vector<sdsbuild::Bytes> Session(std::uint32_t startStamp, std::uint32_t referenceTime, double latitude,
                                            std::uint32_t firstFixMs, double longitude = 4.0)
{
    using namespace sdsbuild;
    std::vector<Bytes> out;
    const std::uint32_t lengthMs = kPingsPerDay * 100;
    for (std::uint32_t t = 0; t < lengthMs; t += 50) {
        if (t % 1000 == 0)
            out.push_back(Sync(startStamp + t, referenceTime + t / 1000));
        if (t % 1000 == firstFixMs % 1000 && t >= firstFixMs && t + 1000 < lengthMs) {
            const double lat = latitude + kSpeed * (t - firstFixMs) / 1000.0 / kMetresPerDegree;
            out.push_back(Nav(startStamp + t, lat, longitude, 0.f, 0.f, static_cast<float>(kSpeed)));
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

// The document rewritten with all its data files in one run.
inline bool MergeRuns(const std::filesystem::path& folder)
{
    const std::string text = testsupport::ReadFile(DocumentPath(folder));
    const std::string merged = std::regex_replace(text, std::regex("</run>\\s*<run>"), "");
    if (merged == text)
        return false;
    testsupport::WriteFile(DocumentPath(folder), merged);
    return true;
}

// A new survey in the folder (document S1.xvy) with day 1 recorded into it, left open.
inline bool BeginDayOne(CDataManager& dm, const std::filesystem::path& folder)
{
    CSurvey survey;
    survey.SetName("S1");
    survey.SetFolder(folder.string());
    survey.SetDescription("two sessions");
    return dm.NewSurvey(survey) &&
           Feed(dm, Session(kDayOneStamp, kDayOneReference, kDayOneLatitude, 0), kPingsPerDay);
}

// Records day 1 into the folder and closes the survey.
inline bool RecordDayOne(CDataManager& dm, const std::filesystem::path& folder)
{
    if (!BeginDayOne(dm, folder))
        return false;
    dm.Close();
    return true;
}

// Where day 2's first fix lies: a degree north of day 1, unless the crew began nearer.
struct DayTwoStart {
    double latitude = kDayTwoLatitude;
    double longitude = 4.0;
};

// Day 1's last fix, and a place east of it by metres.
inline DayTwoStart EastOfDayOne(double metres)
{
    const double last = kDayOneLatitude + kSpeed * (kPingsPerDay / 10 - 2) / kMetresPerDegree;
    return {last, 4.0 + metres / (kMetresPerDegree * std::cos(last * 3.14159265358979323846 / 180))};
}

// Day 2's packets, recorded after day 1 as the kind says.
inline std::vector<sdsbuild::Bytes> DayTwoPackets(DayTwo dayTwo = DayTwo::ClockRanOn, DayTwoStart where = {})
{
    constexpr std::uint32_t dayOneEnd = kDayOneStamp + kPingsPerDay * 100;
    std::uint32_t start = 5000;
    std::uint32_t reference = kDayOneReference + 86400;
    switch (dayTwo) {
    case DayTwo::ClockRanOn: start = dayOneEnd + 40000; break;
    case DayTwo::ClockRestartedInDayOnesLastSecond: start = dayOneEnd - 500; break;
    case DayTwo::OneRunAnHourOn:
        start = kDayOneStamp + 3600000;
        reference = kDayOneReference + 3600;
        break;
    case DayTwo::ClockRestarted:
    case DayTwo::SameFileClockRestarted: break;
    }
    return Session(start, reference, where.latitude, kDayTwoPingsBeforeFix * 100 + 50, where.longitude);
}

// A packet's tag.
inline std::uint32_t Tag(const sdsbuild::Bytes& packet)
{
    std::uint32_t tag = 0;
    std::memcpy(&tag, packet.data() + 8, 4);
    return tag;
}

// Day 2's packets from its first up to its ping number `pings` (from 1).
inline std::vector<sdsbuild::Bytes> DayTwoUpTo(int pings)
{
    std::vector<sdsbuild::Bytes> out;
    for (const sdsbuild::Bytes& p : DayTwoPackets()) {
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
    return RecordDayOne(dm, folder) && dm.OpenSurvey(DocumentPath(folder), SurveyUse::Continue) &&
           Feed(dm, {}, kPingsPerDay);
}

// Opens the survey in the folder to play back and reads it up to its ping count `pings`.
inline bool PlayBack(CDataManager& dm, const std::filesystem::path& folder, int pings)
{
    return dm.OpenSurvey(DocumentPath(folder), SurveyUse::Playback) && Feed(dm, {}, pings);
}

// Records both days into the folder (document S1.xvy) and leaves the survey open for recording.
// Pings 0..299 are day 1's, 300..599 day 2's; day 2 is data file 1 unless it went on in day 1's.
inline bool Record(CDataManager& dm, const std::filesystem::path& folder, DayTwo dayTwo, DayTwoStart where = {})
{
    if (!BeginDayOne(dm, folder))
        return false;
    if (dayTwo != DayTwo::SameFileClockRestarted) {
        dm.Close();
        if (!dm.OpenSurvey(DocumentPath(folder), SurveyUse::Continue))
            return false;
    }
    if (!Feed(dm, DayTwoPackets(dayTwo, where), 2 * kPingsPerDay))
        return false;
    if (dayTwo != DayTwo::OneRunAnHourOn)
        return true;
    dm.Close();
    return MergeRuns(folder) && dm.OpenSurvey(DocumentPath(folder), SurveyUse::Continue) &&
           Feed(dm, {}, 2 * kPingsPerDay);
}

// Day 2 alone, recorded into a survey of its own in the folder (document S1.xvy), left open.
inline bool RecordDayTwoAlone(CDataManager& dm, const std::filesystem::path& folder, DayTwo dayTwo, DayTwoStart where)
{
    CSurvey survey;
    survey.SetName("S1");
    survey.SetFolder(folder.string());
    survey.SetDescription("day 2 alone");
    return dm.NewSurvey(survey) && Feed(dm, DayTwoPackets(dayTwo, where), kPingsPerDay);
}

// The body on a survey of each kind whose day 2 is data file 1, each recorded into a folder of
// its own.
template <class Body>
void ForEachDayTwoClock(Body&& body)
{
    for (const DayTwo dayTwo : {DayTwo::ClockRanOn, DayTwo::ClockRestarted, DayTwo::ClockRestartedInDayOnesLastSecond,
                                DayTwo::OneRunAnHourOn}) {
        SCOPED_TRACE(Describe(dayTwo));
        testsupport::TempDir dir;
        CDataManager dm;
        ASSERT_TRUE(Record(dm, dir.path(), dayTwo));
        body(dm, dir.path());
    }
}

} // namespace sessionsurvey
