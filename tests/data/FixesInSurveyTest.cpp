// Navigation as receivers and loggers record it, through a survey opened as any other: a
// repeated fix places every ping between the fixes about it, a stall is bridged, a feed that
// stops holds its pings on the stale fix, a change of source keeps both sides, a turn is
// painted on the track, and each is told once in words. The picture's track, the exported
// track and the covered swath agree.
#include "support/ReceiverLog.h"
#include "support/SceneGenerator.h"

#include "formats/XtfWriter.h"
#include "mosaic/MosaicCoverage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace fs = std::filesystem;
using receiverlog::Path;
using receiverlog::Receiver;

namespace {

constexpr double kPingRate = 10;

struct Survey {
    testsupport::TempDir dir;
    CDataManager dm;
    Path path;
    double seconds = 0;
};

// The receiver's fixes, written at `records` a second, under pings at 10 Hz.
bool Open(Survey* s, const Receiver& receiver, const Path& path, double seconds, double records)
{
    s->path = path;
    s->seconds = seconds;
    const std::vector<receiverlog::Record> log = receiverlog::Log(receiver, path, seconds, records);
    return scene::CScene::OpenStream(s->dm, s->dir.path() / "FIXES.sds",
                                     receiverlog::Survey(log, path, seconds, kPingRate),
                                     static_cast<int>(std::lround(seconds * kPingRate)));
}

// Where the picture stands each ping, metres east and north of the start (no numbers for a
// ping it leaves out).
std::vector<std::pair<double, double>> Picture(Survey& s)
{
    CDataManagerXTFSource source(&s.dm);
    std::vector<std::pair<double, double>> at;
    for (int i = 0; i < s.dm.GetSonarElementCount(); ++i) {
        CNavElement fish;
        bool smoothed = false;
        double e = NAN, n = NAN;
        const CSonarElement* ping = s.dm.GetSonarElement(i);
        if (ping && source.GetSmoothedTowfishPosition(ping->pingTime, &fish, &smoothed) && fish.IsPositionValid())
            receiverlog::Metres(52.0, 4.0, fish.latitude, fish.longitude, &e, &n);
        at.emplace_back(e, n);
    }
    return at;
}

double OffTruth(const Path& path, double t, const std::pair<double, double>& at)
{
    double e, n;
    path(t, &e, &n);
    return std::hypot(at.first - e, at.second - n);
}

// Square metres of the covered swath.
double Coverage(Survey& s)
{
    CDataManagerXTFSource source(&s.dm);
    std::vector<TargetCoveragePolygon> areas;
    std::string why;
    EXPECT_TRUE(FindCoveredSwath(source, MosaicOptions(), &areas, &why)) << why;
    double area = 0;
    for (const TargetCoveragePolygon& polygon : areas)
        for (std::size_t r = 0; r < polygon.size(); ++r) {
            double ring = 0;
            const TargetCoverageRing& points = polygon[r];
            for (std::size_t k = 0; k + 1 < points.size(); ++k) {
                double x0, y0, x1, y1;
                receiverlog::Metres(52.0, 4.0, points[k].second, points[k].first, &x0, &y0);
                receiverlog::Metres(52.0, 4.0, points[k + 1].second, points[k + 1].first, &x1, &y1);
                ring += x0 * y1 - x1 * y0;
            }
            // The first ring bounds the area, the others are holes in it.
            area += (r == 0 ? 1 : -1) * std::fabs(ring) / 2;
        }
    return area;
}

std::string TrackNotes(Survey& s)
{
    CDataManagerTargetSource source(&s.dm);
    std::vector<TargetTrackLine> towfish, boat;
    source.GetTracks(&towfish, &boat);
    std::string notes = source.GetTrackLeftOut().Note();
    for (const std::string& note : source.GetTrackNotes())
        notes += (notes.empty() ? "" : "\n") + note;
    return notes;
}

} // namespace

TEST(FixesInSurvey, ARepeatedFixPlacesEveryPingAStallIsBridgedAStaleFixHoldsItsPings)
{
    const Path line = receiverlog::Straight(2.0, 45);
    Survey clean;
    ASSERT_TRUE(Open(&clean, Receiver(), line, 300, 1));
    const double cleanCoverage = Coverage(clean);
    struct Case {
        const char* name;
        double scatter, stallFrom, stallSeconds;
        double metres;   // the most a ping lies from the truth
        const char* told;
    };
    const Case cases[] = {
        {"a 1 Hz receiver under the logger's 10 Hz", 0, -1, 0, 0.1, ""},
        {"a stall of 60 s at 200 s", 0, 200, 60, 1.0,
         "The receiver repeated one fix for 61 s from 22:16:40: the positions of 610 pings lie between it and the "
         "next fix, 122 m on."},
        {"a stall of 15 s at 100 s", 0, 100, 15, 1.0,
         "The receiver repeated one fix for 16 s from 22:15:00: the positions of 160 pings lie between it and the "
         "next fix, 32 m on."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver receiver;
        receiver.scatter = c.scatter;
        receiver.stallFrom = c.stallFrom;
        receiver.stallSeconds = c.stallSeconds;
        Survey s;
        ASSERT_TRUE(Open(&s, receiver, line, 300, kPingRate));
        const std::vector<std::pair<double, double>> at = Picture(s);
        double worst = 0;
        for (std::size_t i = 0; i < at.size(); ++i) {
            ASSERT_FALSE(std::isnan(at[i].first)) << i;
            // The stall's pings against the truth (every ping where the logger repeats).
            const double t = static_cast<double>(i) / kPingRate;
            if (c.stallFrom < 0 || (t >= c.stallFrom && t < c.stallFrom + c.stallSeconds))
                worst = std::max(worst, OffTruth(line, t, at[i]));
        }
        EXPECT_LT(worst, c.metres);
        EXPECT_NEAR(Coverage(s), cleanCoverage, 0.02 * cleanCoverage);
        EXPECT_EQ(TrackNotes(s), c.told);
    }
}

TEST(FixesInSurvey, AFeedThatStopsLeavesItsPingsOnTheStaleFixAndSaysSo)
{
    const Path line = receiverlog::Straight(2.0, 45);
    Receiver receiver;
    receiver.scatter = 2;
    receiver.stopFrom = 240;
    Survey s;
    ASSERT_TRUE(Open(&s, receiver, line, 300, kPingRate));
    const std::vector<std::pair<double, double>> at = Picture(s);
    ASSERT_EQ(at.size(), 3000u);
    // The last fix was made at 239 s: every later ping on it, none carried on past it.
    const std::pair<double, double> held = at[2395];
    for (std::size_t i = 2390; i < at.size(); ++i) {
        ASSERT_LT(std::hypot(at[i].first - held.first, at[i].second - held.second), 2.5) << i;
        ASSERT_LT(OffTruth(line, 239, at[i]), 4.0) << i;
    }
    FixStall stall;
    ASSERT_TRUE(s.dm.GetFixStallAt(s.dm.GetSonarElement(2800)->pingTime, &stall));
    EXPECT_TRUE(stall.Stale());
    EXPECT_EQ(TrackNotes(s), "The receiver repeated one fix for 61 s from 22:17:20 and sent no other: the positions "
                             "of 610 pings are that stale fix's.");
}

TEST(FixesInSurvey, AChangeOfSourceKeepsEveryPingOnItsOwnFixesAndIsToldOnce)
{
    const Path line = receiverlog::Straight(2.0, 45);
    Receiver receiver;
    receiver.scatter = 2;
    receiver.stepFrom = 150;
    receiver.stepEast = 300;
    Survey s;
    ASSERT_TRUE(Open(&s, receiver, line, 300, 1));
    const std::vector<std::pair<double, double>> at = Picture(s);
    ASSERT_EQ(at.size(), 3000u);
    double worst = 0;
    for (std::size_t i = 0; i < at.size(); ++i) {
        ASSERT_FALSE(std::isnan(at[i].first)) << i;
        // Each side on its own fixes; the pings between the last fix before the step and the
        // first after it lie between them.
        const double t = static_cast<double>(i) / kPingRate;
        if (t >= 149 && t < 150)
            continue;
        const double shift = t >= 150 ? 300 : 0;
        worst = std::max(worst, OffTruth(line, t, {at[i].first - shift, at[i].second}));
    }
    EXPECT_LT(worst, 2.0);
    // Told once, 300 m give or take the scatter.
    const std::string notes = TrackNotes(s);
    EXPECT_TRUE(std::regex_match(notes, std::regex("The positions step (29[4-9]|30[0-6]) m at 22:15:51 and stay: "
                                                   "check the positioning source\\.")))
        << notes;
}

TEST(FixesInSurvey, ATurnIsPaintedOnTheTrackAndTheTrackExportedIsThePictures)
{
    constexpr double kLeg = 120, kRadius = 60, kSpeed = 2;
    const Path uturn = receiverlog::UTurn(kSpeed, kLeg, kRadius);
    const double seconds = 2 * kLeg + receiverlog::kPi * kRadius / kSpeed;
    Survey clean;
    ASSERT_TRUE(Open(&clean, Receiver(), uturn, seconds, 1));
    const double cleanCoverage = Coverage(clean);
    Receiver receiver;
    receiver.scatter = 5;
    Survey s;
    ASSERT_TRUE(Open(&s, receiver, uturn, seconds, 1));
    EXPECT_NEAR(Coverage(s), cleanCoverage, 0.02 * cleanCoverage);

    const std::vector<std::pair<double, double>> at = Picture(s);
    double worst = 0;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const double t = static_cast<double>(i) / kPingRate;
        if (t >= kLeg && t <= seconds - kLeg)
            worst = std::max(worst, std::fabs(std::hypot(at[i].first - kRadius, at[i].second - kSpeed * kLeg) - kRadius));
    }
    EXPECT_LT(worst, 2.5);

    // The towfish's track a GIS receives is the line the picture is painted along.
    CDataManagerTargetSource source(&s.dm);
    std::vector<TargetTrackLine> towfish, boat;
    source.GetTracks(&towfish, &boat);
    ASSERT_EQ(towfish.size(), 1u);
    ASSERT_EQ(towfish[0].lonLat.size(), at.size());
    double apart = 0;
    for (std::size_t i = 0; i < at.size(); ++i) {
        double e, n;
        receiverlog::Metres(52.0, 4.0, towfish[0].lonLat[i].second, towfish[0].lonLat[i].first, &e, &n);
        apart = std::max(apart, std::hypot(e - at[i].first, n - at[i].second));
    }
    EXPECT_LT(apart, 0.01);
}
