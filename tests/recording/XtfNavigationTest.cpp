// XTF files as loggers write them, made into a survey and played: a fix repeated on every ping
// until the next is one fix at its own time, the towfish's and the navigation's headings are
// taken where the file's writer put them, a logger's clock set back starts a run of its own
// with every ping still placed, and the program's own export of a survey reads back to it.
#include "RecordingFixture.h"
#include "XtfReader.h"

#include "recording/SurveyToXtf.h"
#include "recording/XtfSurvey.h"
#include "support/XtfBuilder.h"

#include <cmath>

namespace fs = std::filesystem;

namespace {

constexpr double kT0 = 1765900800.0;   // 2025-12-16 16:00:00 UTC
constexpr double kLat = 50.0, kLon = -4.0;
constexpr double kSpeed = 2.0;          // m/s, due east
constexpr double kMetresPerDegree = 6371008.8 * M_PI / 180.0;

double EastOf(double metres)
{
    return kLon + metres / (kMetresPerDegree * std::cos(kLat * M_PI / 180.0));
}

double MetresApart(double lat1, double lon1, double lat2, double lon2)
{
    const double dy = (lat1 - lat2) * kMetresPerDegree;
    const double dx = (lon1 - lon2) * kMetresPerDegree * std::cos(kLat * M_PI / 180.0);
    return std::hypot(dx, dy);
}

// A ping of a 10 Hz sonar `seconds` into the line, carrying the towfish's latest fix of a 1 Hz
// receiver (made 0.05 s into each second) with that fix's time. clockBack: how far the logger's
// clock stands behind the true time at this ping.
xtfbuild::Ping LinePing(const xtfbuild::File& f, int i, double clockBack = 0.0, double speed = kSpeed)
{
    using namespace xtfbuild;
    const double seconds = 0.1 * i;
    const double fixSeconds = seconds < 0.05 ? 0.05 : std::floor(seconds - 0.05) + 0.05;
    Ping p;
    p.time = kT0 + seconds - clockBack;
    p.number = static_cast<std::uint32_t>(i);
    p.sensorLat = kLat;
    p.sensorLon = EastOf(speed * fixSeconds);
    p.fixTime = kT0 + fixSeconds - clockBack;
    p.altitude = 8.f;
    for (int k = 0; k < static_cast<int>(f.channels.size()); ++k) {
        PingChannel c;
        c.number = k;
        c.slantRange = 40.f;
        c.samples = Seabed(300, 65535.0, 0.2, static_cast<unsigned>(i * 2 + k));
        p.channels.push_back(c);
    }
    return p;
}

// A line of pings into a file, the logger's clock set back 600 s from ping setBackAt on.
fs::path WriteLine(const fs::path& dir, int pings, int setBackAt = -1, double speed = kSpeed)
{
    using namespace xtfbuild;
    const File f = TwoSides(2, 3);
    Bytes b = Header(f);
    for (int i = 0; i < pings; ++i)
        Append(b, PingRecord(f, LinePing(f, i, setBackAt >= 0 && i >= setBackAt ? 600.0 : 0.0, speed)));
    const fs::path path = dir / "line.xtf";
    Save(path.string(), b);
    return path;
}

struct Played {
    XtfSurveyResult result;
    CDataManager dm;
};

// The XTF file made into a survey beside it and opened for playback.
void Play(const fs::path& xtf, Played* played, int pings)
{
    CXtfSurveyBuilder builder;
    ASSERT_TRUE(builder.Build({xtf.string()}, (xtf.parent_path() / (xtf.stem().string() + " survey")).string(), "S",
                              &played->result))
        << played->result.error;
    ASSERT_TRUE(played->dm.OpenSurvey(played->result.documentPath, SurveyUse::Playback));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return played->dm.GetSonarElementCount() >= pings && played->dm.IsReaderCaughtUp(); }, 30000));
    ASSERT_EQ(played->dm.GetSonarElementCount(), pings);
}

// Every ping placed, and within this of where the towfish truly was (ping i at 0.1 i s) up to
// its run's last fix (the pings after it are held there). A run ends before ping runEnd.
void ExpectPlacedOnTheLine(CDataManager& dm, int pings, double within, int runEnd = -1, double speed = kSpeed)
{
    int placed = 0;
    double worst = 0.0;
    for (int i = 0; i < pings; ++i) {
        CNavElement fish;
        if (!dm.GetTowfishPositionForElement(i, &fish) || !fish.IsPositionValid()) {
            ADD_FAILURE() << "ping " << i << " has no position";
            continue;
        }
        ++placed;
        if (i < pings - 10 && !(i > runEnd - 10 && i < runEnd))
            worst = std::max(worst, MetresApart(fish.latitude, fish.longitude, kLat, EastOf(speed * 0.1 * i)));
    }
    EXPECT_EQ(placed, pings);
    EXPECT_LE(worst, within);
}

} // namespace

TEST(XtfNavigation, AFixRepeatedOnEveryPingIsOneFixAtItsOwnTime)
{
    testsupport::TempDir dir;
    constexpr int kPings = 300;
    Played played;
    Play(WriteLine(dir.path(), kPings), &played, kPings);
    // One fix a second, not one a ping.
    EXPECT_EQ(played.dm.GetNavElementCount(), kPings / 10);
    ExpectPlacedOnTheLine(played.dm, kPings, 0.5);
}

// A vessel holding station: the same place at each new fix time is a fix of its own.
TEST(XtfNavigation, TheSamePlaceAtANewFixTimeIsANewFix)
{
    testsupport::TempDir dir;
    constexpr int kPings = 600;
    Played played;
    Play(WriteLine(dir.path(), kPings, -1, 0.0), &played, kPings);
    EXPECT_EQ(played.dm.GetNavElementCount(), kPings / 10);
    ExpectPlacedOnTheLine(played.dm, kPings, 0.01, -1, 0.0);
}

TEST(XtfNavigation, ALoggersClockSetBackStartsARunAndEveryPingIsStillPlaced)
{
    testsupport::TempDir dir;
    constexpr int kPings = 2000;
    Played played;
    Play(WriteLine(dir.path(), kPings, 200), &played, kPings);
    // The pings after the clock went back keep their own times and come after the others.
    const CSonarElement* before = played.dm.GetSonarElement(199);
    const CSonarElement* after = played.dm.GetSonarElement(200);
    ASSERT_TRUE(before && after);
    EXPECT_NEAR(after->pingReferenceTime, kT0 + 20.0 - 600.0, 0.001);
    EXPECT_GT(after->pingTime, before->pingTime);
    ExpectPlacedOnTheLine(played.dm, kPings, 0.5, 200);
}

// Where each writer keeps the towfish's own heading and the navigation's: other makers'
// SensorHeading and ShipGyro, the program's own Yaw and SensorHeading, and the attitude
// records' where the pings carry none. The vessel crabs 10 degrees.
TEST(XtfNavigation, HeadingsAreTakenWhereTheFilesWriterPutsThem)
{
    using namespace xtfbuild;
    struct Case {
        const char* program;
        float sensorHeading, yaw, shipGyro;
        bool attitudeRecords;
        float fish, nav;
    };
    const Case cases[] = {
        {"OTHERSYS", 100.f, 0.f, 90.f, false, 100.f, 90.f},
        {"ONDRELL", 90.f, 100.f, 80.f, false, 100.f, 90.f},
        {"OTHERSYS", 0.f, 0.f, 90.f, true, 100.f, 90.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << (c.attitudeRecords ? " with attitude records" : ""));
        testsupport::TempDir dir;
        File f = TwoSides(2, 3);
        f.program = c.program;
        Bytes b = Header(f);
        for (int i = 0; i < 20; ++i) {
            if (c.attitudeRecords)
                Append(b, AttitudeRecord(kT0 + 0.1 * i - 0.02, 0.f, 0.f, 100.f));
            Ping p = LinePing(f, i);
            p.heading = c.sensorHeading;
            p.yaw = c.yaw;
            p.shipCourse = c.shipGyro;
            Append(b, PingRecord(f, p));
        }
        Save((dir / "crab.xtf").string(), b);
        Played played;
        Play(dir / "crab.xtf", &played, 20);
        for (int i = 0; i < 20; ++i) {
            const CSonarElement* e = played.dm.GetSonarElement(i);
            ASSERT_TRUE(e);
            EXPECT_FLOAT_EQ(static_cast<float>(e->sensors->heading), c.fish) << i;
            EXPECT_FLOAT_EQ(static_cast<float>(e->navigation->heading), c.nav) << i;
        }
    }
}

// A crabbing survey recorded by the program, exported to XTF and that file opened again: each
// ping keeps the towfish's heading, the navigation's, its time to the hundredth and its place;
// the file written from it again keeps the first file's sonar name and note.
TEST(XtfNavigation, TheProgramsOwnExportOfACrabbingSurveyReadsBackToIt)
{
    using namespace sdsbuild;
    testsupport::TempDir dir;
    CDataManager dm;
    fs::create_directory(dir / "rec");
    ASSERT_TRUE(dm.NewSurvey(rectest::SurveyRecord(dir / "rec")));
    constexpr int kPings = 60;
    constexpr std::uint32_t kStart = 1700000000;
    ASSERT_EQ(rectest::Add(dm, Sync(0, kStart)), 1);
    for (int i = 0; i < kPings; ++i) {
        // Pings at 0.137 s apart, so that their hundredths fall everywhere; a fix every 5th.
        const auto stamp = static_cast<std::uint32_t>(50 + 137 * i);
        if (i > 0 && stamp / 1000 != (stamp - 137) / 1000) {
            ASSERT_EQ(rectest::Add(dm, Sync(stamp / 1000 * 1000, kStart + stamp / 1000)), 1);
        }
        if (i % 5 == 0) {
            ASSERT_EQ(rectest::Add(dm, Nav(stamp, kLat, EastOf(kSpeed * stamp / 1000.0), 80.f, 90.f, 2.f)), 1);
        }
        ASSERT_EQ(rectest::Add(dm, Ornt(stamp, 1.f, 2.f, 100.f)), 1);
        std::vector<Snr2Channel> ch(2);
        ch[0].id = 1;
        ch[1].id = 2;
        ch[0].samples.assign(64, 1000 + i);
        ch[1].samples.assign(64, 2000 + i);
        ASSERT_EQ(rectest::Add(dm, Snr2(static_cast<std::uint32_t>(i), 1500.f, ch, stamp)), 1);
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() == kPings; }, 10000));

    const fs::path xtf = dir / "xtf";
    fs::create_directory(xtf);
    CDataManagerXTFSource source(&dm);
    CSurveyToXTF conversion(source, CImageAdjustmentSettings(), XTFConversionOptions());
    ASSERT_TRUE(conversion.Convert(xtf.string(), {{0, dm.GetFileName(0)}}).AllWritten());
    const fs::path file = xtf / CSurveyToXTF::OutputName(dm.GetFileName(0), 0);

    Played played;
    Play(file, &played, kPings);
    for (int i = 0; i < kPings; ++i) {
        const CSonarElement* want = dm.GetSonarElement(i);
        const CSonarElement* got = played.dm.GetSonarElement(i);
        ASSERT_TRUE(want && got);
        EXPECT_NEAR(got->pingReferenceTime, std::round(want->pingReferenceTime * 100.0) / 100.0, 1e-3) << i;
        EXPECT_FLOAT_EQ(static_cast<float>(got->sensors->heading), 100.f) << i;
        EXPECT_FLOAT_EQ(static_cast<float>(got->navigation->heading), 90.f) << i;
        CNavElement a, b;
        ASSERT_TRUE(dm.GetTowfishPositionForElement(i, &a)) << i;
        ASSERT_TRUE(played.dm.GetTowfishPositionForElement(i, &b)) << i;
        EXPECT_LE(MetresApart(a.latitude, a.longitude, b.latitude, b.longitude), 0.5) << i;
    }
}

TEST(XtfNavigation, ReExportKeepsTheSonarsNameAndNoteAndRoundsTimesToTheHundredth)
{
    using namespace xtfbuild;
    testsupport::TempDir dir;
    File f = TwoSides(2, 3);
    f.sonar = "HDS";
    f.note = "Wreck site, second pass";
    Bytes b = Header(f);
    std::vector<double> times;
    for (int i = 0; i < 40; ++i) {
        Ping p = LinePing(f, i);
        p.time = kT0 + 0.07 * i;   // every hundredth a float cannot hold exactly
        times.push_back(p.time);
        Append(b, PingRecord(f, p));
    }
    Save((dir / "hds.xtf").string(), b);
    Played played;
    Play(dir / "hds.xtf", &played, 40);

    const fs::path out = dir / "again";
    fs::create_directory(out);
    CDataManagerXTFSource source(&played.dm);
    CSurveyToXTF conversion(source, CImageAdjustmentSettings(), XTFConversionOptions());
    const XTFConversionResult r = conversion.Convert(out.string(), CSurveyToXTF::FilesOf(played.dm));
    ASSERT_TRUE(r.AllWritten());
    const xtfread::File again = xtfread::Parse(testsupport::ReadFile(out / r.outputs.at(0)));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.header.sonarName, "HDS");
    EXPECT_EQ(again.header.note, f.note);
    ASSERT_EQ(again.pings.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        const xtfread::Ping& p = again.pings[i];
        const long long hundredths = std::llround(times[i] * 100.0) % 6000;
        EXPECT_EQ(p.second * 100 + p.hseconds, hundredths) << i;
    }
}
