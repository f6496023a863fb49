// The ping on display shared by the A-mode, the signal statistics and the histograms: one read
// and one gain pass serve them all, and what each shows equals what it shows from its own
// fresh read and processing, whatever the settings and whichever instrument came first.
#include "waterfall/AModeTrace.h"
#include "waterfall/DisplayPing.h"
#include "waterfall/HistogramModel.h"
#include "waterfall/SignalStatistics.h"

#include "data/SonarElement.h"
#include "recording/DataManager.h"
#include "support/SurveyBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

namespace {

struct Settings {
    const char* name;
    CImageAdjustmentSettings a;
};

std::vector<Settings> SettingsTable()
{
    CImageAdjustmentSettings automatic;   // the defaults: automatic gain, full window
    CImageAdjustmentSettings window = automatic;
    window.LeftColorScaleMin = 0.2;
    window.LeftColorScaleMax = 0.7;
    window.RightColorScaleMin = 0.1;
    window.RightColorScaleMax = 0.4;
    CImageAdjustmentSettings manual = window;
    manual.ManualTVG = true;
    manual.ManualTVGSpreading = 30;
    manual.ManualTVGAbsorption = 60;
    manual.ManualTVGOffset = 10;
    manual.ManualVideoGain = true;
    manual.LeftVideoGain = 35;
    manual.RightVideoGain = 80;
    CImageAdjustmentSettings raw = window;
    raw.ViewRawData = true;
    return {{"automatic", automatic}, {"window", window}, {"manual", manual}, {"raw", raw}};
}

// The histograms as each side was shown before the ping was shared.
CHistogramModel FreshHistogram(CDataManager& dm, const CSonarElement* e, bool port, CImageAdjustmentSettings a)
{
    CPingReader reader;
    CSonarRecord p, s;
    reader.LoadPair(&dm, e->GetChannelHeaderIndex(1), 1, e->GetChannelHeaderIndex(0), 2, p, s);
    a.LeftColorScaleMin = a.RightColorScaleMin = 0.0;
    a.LeftColorScaleMax = a.RightColorScaleMax = 1.0;
    ApplyImageAdjustment(port ? p : s, a);
    CHistogramModel m;
    m.SetData(port ? &p : &s);
    return m;
}

class DisplayPingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        survey.Pings(6).Samples(3000).Format(5).Sample(
            [](int ping, bool port, int i) { return (i * 37 + ping * 11 + (port ? 0 : 90)) % 256; });
        ASSERT_TRUE(survey.Open(dm, tmp / "ping.sds"));
    }

    testsupport::TempDir tmp;
    CDataManager dm;
    surveybuild::CSyntheticSurvey survey;
};

TEST_F(DisplayPingTest, EveryInstrumentShowsFromTheSharedPingWhatItShowsFromAFreshOne)
{
    CDisplayPing ping;
    CAModeTrace amode;
    amode.Resize(640, 100);
    amode.SharePing(&ping);
    CSignalStatistics stats;
    stats.SharePing(&ping);
    for (int b = 0; b < CSignalStatistics::kBlocks; ++b)
        stats.SetProcessData(b, b == 0);   // one side processed, one as received

    const auto table = SettingsTable();
    // Each element is shown in every setting in turn, so that the shared gain is redone.
    for (int element = 0; element < 3; ++element) {
        const CSonarElement* e = dm.GetSonarElement(element);
        ASSERT_NE(e, nullptr);
        for (const Settings& s : table) {
            SCOPED_TRACE(std::string(s.name) + " element " + std::to_string(element));
            amode.Refresh(&dm, e, true, 0, s.a);
            ASSERT_TRUE(stats.Update(&dm, e, s.a));
            const CPingReader::Loaded loaded =
                ping.Load(&dm, e->GetChannelHeaderIndex(1), 1, e->GetChannelHeaderIndex(0), 2);
            ASSERT_TRUE(loaded.port && loaded.starboard);
            CHistogramModel shared[2];
            shared[0].SetNormalised(ping.Normalised(true, s.a));
            shared[1].SetNormalised(ping.Normalised(false, s.a));

            CAModeTrace freshAmode;
            freshAmode.Resize(640, 100);
            freshAmode.Refresh(&dm, e, true, 0, s.a);
            EXPECT_EQ(amode.PortTrace(), freshAmode.PortTrace());
            EXPECT_EQ(amode.StarboardTrace(), freshAmode.StarboardTrace());
            CSignalStatistics freshStats;
            freshStats.SetProcessData(0, true);
            ASSERT_TRUE(freshStats.Update(&dm, e, s.a));
            for (int b = 0; b < 2; ++b) {
                const auto& x = stats.Blocks()[static_cast<std::size_t>(b)];
                const auto& y = freshStats.Blocks()[static_cast<std::size_t>(b)];
                EXPECT_EQ(x.channel, y.channel);
                EXPECT_EQ(x.average, y.average) << b;
                EXPECT_EQ(x.minimum, y.minimum) << b;
                EXPECT_EQ(x.maximum, y.maximum) << b;
            }
            EXPECT_EQ(shared[0].Bins(), FreshHistogram(dm, e, true, s.a).Bins());
            EXPECT_EQ(shared[1].Bins(), FreshHistogram(dm, e, false, s.a).Bins());
        }
    }
    // One packet read per element for all three instruments.
    EXPECT_EQ(ping.Reader().GetReadCount(), 3);
    EXPECT_EQ(stats.GetReadCount(), 0);
}

TEST_F(DisplayPingTest, ASurveyOpenedAnewIsReadAgainAtTheSameEntry)
{
    CDisplayPing ping;
    const CSonarElement* e = dm.GetSonarElement(2);
    const int entry = e->GetChannelHeaderIndex(1);
    ASSERT_TRUE(ping.Load(&dm, entry, 1, entry, 2).port);
    const double before = ping.Side(true).GetRawData()[100];

    // The same pings and times, other samples: only the reopening tells them apart.
    surveybuild::CSyntheticSurvey other = survey;
    other.Sample([](int, bool, int i) { return (i * 5 + 3) % 256; });
    ASSERT_TRUE(other.Open(dm, tmp / "other.sds"));
    const CSonarElement* e2 = dm.GetSonarElement(2);
    ASSERT_EQ(e2->GetChannelHeaderIndex(1), entry);
    ASSERT_TRUE(ping.Load(&dm, entry, 1, entry, 2).port);
    EXPECT_EQ(ping.Reader().GetReadCount(), 2);
    EXPECT_NE(ping.Side(true).GetRawData()[100], before);

    // A side that cannot be read is never taken for the held one.
    EXPECT_FALSE(ping.Load(&dm, 1 << 30, 1, 1 << 30, 2).port);
    EXPECT_EQ(ping.Find(&dm, 1 << 30, 1), -1);
    EXPECT_EQ(ping.Find(&dm, entry, 1), -1);
}

} // namespace

TEST_F(DisplayPingTest, APayloadBeyondTheBufferIsRefusedAndNothingOfItIsShown)
{
    CDisplayPing ping;
    CAModeTrace amode;
    amode.Resize(640, 100);
    amode.SharePing(&ping);
    CSignalStatistics stats;
    stats.SharePing(&ping);
    const CImageAdjustmentSettings a;
    const CSonarElement* e = dm.GetSonarElement(2);
    ASSERT_NE(e, nullptr);
    const int entry = e->GetChannelHeaderIndex(1);
    ASSERT_EQ(entry, e->GetChannelHeaderIndex(0));
    // The ping is on display, so that a stale copy of it is at hand.
    amode.Refresh(&dm, e, true, 0, a);
    ASSERT_TRUE(stats.Update(&dm, e, a));
    ASSERT_NE(stats.Blocks()[0].average, "NA");
    const std::vector<int> flat(amode.PortTrace().size(), 100);
    ASSERT_NE(amode.PortTrace(), flat);
    CHistogramModel histogram;
    ASSERT_TRUE(histogram.SetNormalised(ping.Normalised(true, a)));
    const auto shownBins = histogram.Bins();
    const int reads = ping.Reader().GetReadCount();

    // The file changed on disk after it was indexed: the ping's header now declares a payload
    // that no packet buffer holds.
    {
        const SDSIndexEntry* indexed = dm.GetHeaderIndexEntry(entry);
        ASSERT_NE(indexed, nullptr);
        std::fstream f(tmp / "ping.sds", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(indexed->offset);
        const std::uint32_t length = CPingReader::kPayloadCapacity + 1;
        f.write(reinterpret_cast<const char*>(&length), sizeof length);
    }

    amode.Refresh(&dm, e, true, 0, a);
    EXPECT_EQ(amode.PortTrace(), flat);
    EXPECT_EQ(amode.StarboardTrace(), flat);
    ASSERT_TRUE(stats.Update(&dm, e, a));
    for (int b = 0; b < 2; ++b) {
        EXPECT_EQ(stats.Blocks()[static_cast<std::size_t>(b)].average, "NA") << b;
        EXPECT_EQ(stats.Blocks()[static_cast<std::size_t>(b)].maximum, "NA") << b;
    }
    const CPingReader::Loaded loaded = ping.Load(&dm, entry, 1, entry, 2);
    EXPECT_FALSE(loaded.port);
    EXPECT_FALSE(loaded.starboard);
    EXPECT_FALSE(ping.Side(true).IsValid());
    EXPECT_FALSE(ping.Side(false).IsValid());
    // Refused on its header: the payload was never read.
    EXPECT_EQ(ping.Reader().GetReadCount(), reads);
    // With nothing loaded the window keeps its histogram; the held data can no longer fill one.
    EXPECT_FALSE(histogram.SetNormalised(ping.Normalised(true, a)));
    EXPECT_EQ(histogram.Bins(), shownBins);

    // The next ping shows as before.
    amode.Refresh(&dm, dm.GetSonarElement(3), true, 0, a);
    EXPECT_NE(amode.PortTrace(), flat);
    ASSERT_TRUE(stats.Update(&dm, dm.GetSonarElement(3), a));
    EXPECT_NE(stats.Blocks()[0].average, "NA");
}
