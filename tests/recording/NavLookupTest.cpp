// Where the boat and the towfish were at a time, and the marker and layback edits that keep
// the pings' event ids, on a real data manager fed through its decoder.
#include "RecordingFixture.h"

#include "data/SDSDefs.h"
#include "events/LaybackEventDatabase.h"
#include "events/MarkerDatabase.h"
#include "formats/XtfWriter.h"
#include "support/SessionSurvey.h"

#include <cmath>
#include <thread>

using namespace rectest;
using namespace sdsbuild;
namespace fs = std::filesystem;

namespace {

constexpr double kMetresPerDegree = 111240.0;
constexpr double kDegree = M_PI / 180.0;

int Decode(CDataManager& dm, const Bytes& packet, double time, int index = 0)
{
    SDSIndexEntry e{};
    std::memcpy(&e.length, packet.data(), 4);
    std::memcpy(&e.tag, packet.data() + 8, 4);
    e.time = time;
    e.referenceTime = time;
    if (e.tag == SDS_TAG_SNR2 && packet.size() >= 17)
        e.subKey = packet[16];
    return dm.DecodePacket(index, &e, packet.data() + 16);
}

Bytes Ping()
{
    std::vector<Snr2Channel> ch(2);
    ch[0].id = 1;
    ch[0].range = 100.f;
    ch[0].samples.assign(50, 10);
    ch[1].id = 2;
    ch[1].range = 100.f;
    ch[1].samples.assign(50, 20);
    return Snr2(1, 1500.f, ch);
}

// A boat steaming due north at speed m/s from 52 N 4 E, a fix every 10 s from 100 s to
// 200 s, and a ping every second.
void NorthboundSurvey(CDataManager& dm, float speed, float course = 0.f, float heading = 0.f)
{
    for (int i = 0; i <= 10; ++i) {
        const double t = 100.0 + 10.0 * i;
        const double lat = 52.0 + (IsValue(speed) ? speed : 2.0) * (t - 100.0) / kMetresPerDegree;
        Decode(dm, Nav(0, lat, 4.0, course, heading, speed), t);
    }
    for (int i = 0; i <= 100; ++i)
        Decode(dm, Ping(), 100.0 + i, i);
}

double LatAt(double t, double speed = 2.0) { return 52.0 + speed * (t - 100.0) / kMetresPerDegree; }

// As while recording: a fix a second from 100 s to 110 s of a boat going north at 2 m/s,
// and pings at 10 Hz running on to 112 s, past the last fix. A fix from GGA alone has
// neither speed nor course.
void LiveSurvey(CDataManager& dm, float course, float speed)
{
    for (int i = 0; i <= 10; ++i)
        Decode(dm, Nav(0, LatAt(100.0 + i), 4.0, course, NO_VALUE, speed), 100.0 + i);
    for (int i = 0; i <= 120; ++i)
        Decode(dm, Ping(), 100.0 + 0.1 * i, i);
}
double EastDegrees(double metres, double lat) { return metres / kMetresPerDegree / std::cos(lat * kDegree); }

} // namespace

TEST(NavLookup, NavigationAtATime)
{
    CDataManager dm;
    // The middle fix is within 0.1 s of the first: interpolation spans it.
    Decode(dm, Nav(0, 52.0, 4.0, 90.f, 90.f, 1.f), 10.00);
    Decode(dm, Nav(0, 52.0, 4.5, 90.f, 90.f, 1.f), 10.05);
    Decode(dm, Nav(0, 52.0, 4.001, 90.f, 90.f, 1.f), 11.00);

    struct Case {
        double time;
        int hint;
        bool found;
        double longitude;
    } cases[] = {
        {10.02, -1, true, 4.0 + 0.02 * 0.001},
        {10.50, -1, true, 4.5 + (0.45 / 0.95) * (4.001 - 4.5)},
        {10.50, 2, true, 4.5 + (0.45 / 0.95) * (4.001 - 4.5)},   // searched backwards
        {9.99, -1, false, 0},
        {21.01, -1, false, 0},                                    // the last fix has aged out
        {10.50, 3, false, 0},                                     // past the history
        {NAN, -1, false, 0},
    };
    for (const Case& c : cases) {
        CNavElement out;
        out.longitude = -1;
        int hint = c.hint;
        EXPECT_EQ(dm.GetNavAtTime(c.time, &out, &hint), c.found) << c.time << " hint " << c.hint;
        if (c.found) {
            EXPECT_NEAR(out.longitude, c.longitude, 1e-9) << c.time;
            EXPECT_NEAR(out.time, c.time, 1e-9);
            EXPECT_GE(hint, 0);
        } else {
            EXPECT_EQ(out.longitude, -1) << "nothing written for " << c.time;
        }
    }
}

TEST(NavLookup, ALoneFixAnswersOnlyForTheTimesItIsFreshFor)
{
    CDataManager dm;
    Decode(dm, Nav(0, 52.0, 4.0, 0.f, 0.f, 2.f), 50.0);
    CNavElement out;
    ASSERT_TRUE(dm.GetNavAtTime(60.0, &out, nullptr));
    EXPECT_NEAR(out.latitude, 52.0 + 20.0 / kMetresPerDegree, 1e-9);
    EXPECT_NEAR(out.longitude, 4.0, 1e-9);
    EXPECT_FALSE(dm.GetNavAtTime(60.5, &out, nullptr));
    EXPECT_FALSE(dm.GetNavAtTime(49.5, &out, nullptr));

    // Without speed the fix still says where the boat was.
    CDataManager still;
    Decode(still, Nav(0, 52.0, 4.0, 0.f, 0.f, NO_VALUE), 50.0);
    ASSERT_TRUE(still.GetNavAtTime(60.0, &out, nullptr));
    EXPECT_EQ(out.latitude, 52.0);
    EXPECT_EQ(out.longitude, 4.0);
}

TEST(NavLookup, PingsAfterTheLastFixTakeItsPositionWhileItIsFresh)
{
    struct Case {
        const char* what;
        float course, speed;
        double time;
        bool found;
        double latitude;
    } cases[] = {
        {"dead-reckoned", 0.f, 2.f, 110.3, true, LatAt(110.3)},
        {"at the age limit", 0.f, 2.f, 120.0, true, LatAt(120.0)},
        {"aged out", 0.f, 2.f, 120.1, false, 0},
        {"before the first fix", 0.f, 2.f, 99.9, false, 0},
        {"no speed: the fix's own", 0.f, NO_VALUE, 110.3, true, LatAt(110.0)},
        {"no course: the fix's own", NO_VALUE, 2.f, 110.3, true, LatAt(110.0)},
        {"neither, aged out", NO_VALUE, NO_VALUE, 120.1, false, 0},
    };
    for (const Case& c : cases) {
        CDataManager dm;
        LiveSurvey(dm, c.course, c.speed);
        CNavElement out;
        out.latitude = -1;
        EXPECT_EQ(dm.GetNavAtTime(c.time, &out, nullptr), c.found) << c.what;
        EXPECT_NEAR(out.latitude, c.found ? c.latitude : -1.0, 1e-9) << c.what;
        if (c.found) {
            EXPECT_NEAR(out.longitude, 4.0, 1e-9) << c.what;
        }
    }

    // The newest ping of all, as a marker on the top row asks for it, also with a layback.
    CDataManager dm;
    LiveSurvey(dm, NO_VALUE, NO_VALUE);
    CLaybackEvent event;
    event.Time = 100.0;
    event.YOffset = 20.0;
    ASSERT_GE(dm.AddLaybackEvent(&event), 0);
    CNavElement fish;
    ASSERT_TRUE(dm.GetTowfishPositionForElement(120, &fish));
    EXPECT_NEAR(fish.latitude, LatAt(110.0), 1e-9);
    EXPECT_NEAR(fish.longitude, 4.0, 1e-9);
}

TEST(NavLookup, TheFixAgeLimitIsTheNavigationDataTimeout)
{
    struct Case {
        int set, kept;
        double time;
        bool found;
    } cases[] = {
        {2000, 2000, 111.9, true},
        {2000, 2000, 112.1, false},
        {0, 1000, 111.1, false},
        {-5, 1000, 110.9, true},
        {120000, 60000, 112.0, true},
    };
    CDataManager dm;
    EXPECT_EQ(dm.GetFixAgeLimit(), 10000);
    // The manager reads the time-out of its owner, which clamps it.
    const auto timeout = std::make_shared<dataage::CDataTimeout>();
    dm.ShareFixAgeLimit(timeout);
    LiveSurvey(dm, 0.f, 2.f);
    for (const Case& c : cases) {
        timeout->Set(c.set);
        EXPECT_EQ(dm.GetFixAgeLimit(), c.kept) << c.set;
        CNavElement out;
        EXPECT_EQ(dm.GetNavAtTime(c.time, &out, nullptr), c.found) << c.set << " at " << c.time;
    }
}

TEST(NavLookup, TowfishFollowsTheBoatsTrackBehindTheLaybackInForce)
{
    CDataManager dm;
    NorthboundSurvey(dm, 2.f);

    CLaybackEvent event;
    event.Time = 120.0;
    event.XOffset = 5.0;    // to starboard
    event.YOffset = 20.0;   // astern
    ASSERT_GE(dm.AddLaybackEvent(&event), 0);

    CNavElement boat, fish;
    bool applied = true;
    // Before the first event the towfish is the boat.
    ASSERT_TRUE(dm.GetTowfishPosition(115.0, &boat, &fish, &applied));
    EXPECT_FALSE(applied);
    EXPECT_NEAR(fish.latitude, LatAt(115.0), 1e-9);
    EXPECT_NEAR(fish.longitude, 4.0, 1e-12);

    // 20 m astern at 2 m/s: where the boat was 10 s earlier, then 5 m east of a northward heading.
    ASSERT_TRUE(dm.GetTowfishPosition(125.0, &boat, &fish, &applied));
    EXPECT_TRUE(applied);
    EXPECT_NEAR(boat.latitude, LatAt(125.0), 1e-9);
    EXPECT_NEAR(fish.latitude, LatAt(115.0), 1e-9);
    EXPECT_NEAR(fish.longitude, 4.0 + EastDegrees(5.0, LatAt(115.0)), 1e-9);

    // A cable of 30 m to a towfish 10 m down lays back sqrt(800) m.
    event.XOffset = 0;
    event.YOffset = 0;
    event.CableOut = 30.0;
    event.DepthBelowWater = 10.0;
    event.CatenaryAdjustment = 0;
    ASSERT_TRUE(dm.SetLaybackEvent(0, &event));
    ASSERT_TRUE(dm.GetTowfishPositionAtTime(150.0, &fish));
    EXPECT_NEAR(fish.latitude, LatAt(150.0 - std::sqrt(800.0) / 2.0), 1e-9);

    // The element form and the XTF export ask the same question.
    CNavElement viaElement, viaXtf;
    EXPECT_FALSE(dm.GetTowfishPositionForElement(101, &viaElement));
    ASSERT_TRUE(dm.GetTowfishPositionForElement(50, &viaElement));
    EXPECT_DOUBLE_EQ(viaElement.latitude, fish.latitude);
    CDataManagerXTFSource source(&dm);
    ASSERT_TRUE(source.GetTowfishPositionAtTime(150.0, &viaXtf));
    EXPECT_DOUBLE_EQ(viaXtf.latitude, fish.latitude);

    // Before the navigation history there is no answer at all.
    EXPECT_FALSE(dm.GetTowfishPositionAtTime(99.0, &fish));
}

TEST(NavLookup, WithoutSpeedTheTowfishIsStraightAsternOfTheBoat)
{
    for (float speed : {NO_VALUE, 0.f}) {
        CDataManager dm;
        NorthboundSurvey(dm, speed);
        CLaybackEvent event;
        event.Time = 100.0;
        event.XOffset = 5.0;
        event.YOffset = 20.0;
        ASSERT_GE(dm.AddLaybackEvent(&event), 0);

        CNavElement boat, fish;
        bool applied = false;
        ASSERT_TRUE(dm.GetTowfishPosition(125.0, &boat, &fish, &applied)) << speed;
        EXPECT_TRUE(applied);
        const double lat = boat.latitude - 20.0 / kMetresPerDegree;
        EXPECT_NEAR(fish.latitude, lat, 1e-9) << speed;
        EXPECT_NEAR(fish.longitude, 4.0 + EastDegrees(5.0, lat), 1e-9) << speed;
    }
}

TEST(NavLookup, WithoutABearingTheTowfishIsNeverMovedAlongOne)
{
    // 20 m astern and 5 m to starboard; the boat at 125 s is at LatAt(125).
    struct Case {
        const char* what;
        float course, heading, speed;
        double latitude, eastMetres;
    } cases[] = {
        {"on the track, not sideways", NO_VALUE, NO_VALUE, 2.f, LatAt(115.0), 0.0},
        {"on the boat", NO_VALUE, NO_VALUE, NO_VALUE, LatAt(125.0), 0.0},
        {"astern of the heading", NO_VALUE, 0.f, NO_VALUE, LatAt(125.0) - 20.0 / kMetresPerDegree, 5.0},
    };
    for (const Case& c : cases) {
        CDataManager dm;
        NorthboundSurvey(dm, c.speed, c.course, c.heading);
        CLaybackEvent event;
        event.Time = 100.0;
        event.XOffset = 5.0;
        event.YOffset = 20.0;
        ASSERT_GE(dm.AddLaybackEvent(&event), 0);
        CNavElement boat, fish;
        bool applied = false;
        ASSERT_TRUE(dm.GetTowfishPosition(125.0, &boat, &fish, &applied)) << c.what;
        EXPECT_TRUE(applied) << c.what;
        EXPECT_NEAR(fish.latitude, c.latitude, 1e-9) << c.what;
        EXPECT_NEAR(fish.longitude, 4.0 + EastDegrees(c.eastMetres, c.latitude), 1e-9) << c.what;
    }
}

// Pings recorded into a real survey; the edits below must keep their event ids right.
class EventEdits : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dm.NewSurvey(SurveyRecord(m_dir.path())));
        ASSERT_GE(Add(m_dm, Sync(0, 1000)), 0);
        for (std::uint32_t i = 0; i < 6; ++i) {
            Bytes p = Ping();
            const std::uint32_t stamp = 100 + i * 200;
            std::memcpy(p.data() + 4, &stamp, 4);
            Restamp(p);
            ASSERT_GE(Add(m_dm, p), 0);
        }
        ASSERT_TRUE(testsupport::WaitUntil([&] { return m_dm.GetSonarElementCount() >= 5; }));
    }

    std::vector<int> MarkerIds()
    {
        std::vector<int> ids;
        for (int i = 0; i < 5; ++i)
            ids.push_back(m_dm.GetSonarElement(i)->markerId);
        return ids;
    }
    std::vector<int> LaybackIds()
    {
        std::vector<int> ids;
        for (int i = 0; i < 5; ++i)
            ids.push_back(m_dm.GetSonarElement(i)->laybackEventId);
        return ids;
    }

    testsupport::TempDir m_dir;
    CDataManager m_dm;
};

TEST_F(EventEdits, MarkersMoveTheirIdsBetweenPingsAndTakeTheirImagesAlong)
{
    testsupport::WriteFile(m_dir / "MARK0000.gif", "gif");
    TMarker m;
    m.SonarElementIndex = 1;
    m.Filename = "MARK0000.gif";
    const int id = m_dm.AddMarker(&m);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(MarkerIds(), (std::vector<int>{-1, 0, -1, -1, -1}));
    EXPECT_NE(testsupport::ReadFile(m_dir / "marker.xml").find("MARK0000.gif"), std::string::npos);

    m.SonarElementIndex = 3;
    EXPECT_TRUE(m_dm.SetMarker(id, &m));
    EXPECT_EQ(MarkerIds(), (std::vector<int>{-1, -1, -1, 0, -1}));

    // Unknown ids and null records change nothing.
    EXPECT_FALSE(m_dm.SetMarker(7, &m));
    EXPECT_FALSE(m_dm.SetMarker(id, nullptr));
    EXPECT_FALSE(m_dm.DeleteMarker(7));
    EXPECT_EQ(m_dm.AddMarker(nullptr), -1);
    EXPECT_EQ(MarkerIds(), (std::vector<int>{-1, -1, -1, 0, -1}));

    EXPECT_TRUE(m_dm.DeleteMarker(id));
    EXPECT_EQ(MarkerIds(), (std::vector<int>{-1, -1, -1, -1, -1}));
    EXPECT_FALSE(fs::exists(m_dir / "MARK0000.gif"));
    TMarker gone;
    ASSERT_TRUE(m_dm.GetMarker(id, &gone));
    EXPECT_FALSE(gone.IsValid());
    EXPECT_EQ(m_dm.GetMarkerCount(), 1);

    // A marker whose image is missing still goes.
    m.Filename = "MARK0009.gif";
    const int second = m_dm.AddMarker(&m);
    EXPECT_TRUE(m_dm.DeleteMarker(second));
}

TEST_F(EventEdits, CraftedImageNamesNeverReachOutsideTheSurveyFolder)
{
    testsupport::TempDir outside;
    testsupport::WriteFile(outside / "victim.gif", "keep");
    testsupport::WriteFile(m_dir / "MARK0001.gif", "mine");
    const std::string names[] = {
        "../" + outside.path().filename().string() + "/victim.gif",
        (outside / "victim.gif").string(),
        "..",
        ".",
        "",
    };
    for (const std::string& name : names) {
        TMarker m;
        m.SonarElementIndex = 2;
        m.Filename = name;
        const int id = m_dm.AddMarker(&m);
        ASSERT_GE(id, 0);
        EXPECT_TRUE(m_dm.DeleteMarker(id)) << name;
    }
    EXPECT_EQ(testsupport::ReadFile(outside / "victim.gif"), "keep");
    EXPECT_EQ(testsupport::ReadFile(m_dir / "MARK0001.gif"), "mine");
    EXPECT_TRUE(fs::exists(m_dir.path()));
}

TEST_F(EventEdits, LaybackEventsMoveTheirIdsAndAnswerByTime)
{
    CLaybackEvent e;
    e.SonarElementIndex = 1;
    e.Time = 10.0;
    const int first = m_dm.AddLaybackEvent(&e);
    e.SonarElementIndex = 2;
    e.Time = 20.0;
    e.XOffset = 3.0;
    const int second = m_dm.AddLaybackEvent(&e);
    EXPECT_EQ(LaybackIds(), (std::vector<int>{-1, first, second, -1, -1}));

    CLaybackEvent found;
    EXPECT_FALSE(m_dm.GetLaybackEventAtTime(9.9, &found));
    ASSERT_TRUE(m_dm.GetLaybackEventAtTime(19.9, &found));
    EXPECT_EQ(found.id, first);
    ASSERT_TRUE(m_dm.GetLaybackEventAtTime(1e9, &found));
    EXPECT_EQ(found.XOffset, 3.0);

    e.SonarElementIndex = 4;
    EXPECT_TRUE(m_dm.SetLaybackEvent(second, &e));
    EXPECT_EQ(LaybackIds(), (std::vector<int>{-1, first, -1, -1, second}));
    EXPECT_FALSE(m_dm.SetLaybackEvent(9, &e));
    EXPECT_FALSE(m_dm.DeleteLaybackEvent(9));
    EXPECT_EQ(m_dm.AddLaybackEvent(nullptr), -1);

    EXPECT_TRUE(m_dm.DeleteLaybackEvent(first));
    EXPECT_EQ(LaybackIds(), (std::vector<int>{-1, -1, -1, -1, second}));
    EXPECT_EQ(m_dm.GetLaybackEventCount(), 2);
    EXPECT_EQ(m_dm.GetLaybackTimeIndexCount(), 1);

    CLaybackEventDatabase reread;
    reread.SetFileName((m_dir / "layback.xml").string());
    ASSERT_TRUE(reread.ReadDatabaseFile());
    EXPECT_EQ(reread.GetIndexedEventCount(), 1);
}

// The reader links events to new pings while this thread edits the stores.
TEST_F(EventEdits, EditsWhileTheReaderLinksNewPings)
{
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < 400; ++i) {
            Bytes p = Ping();
            const std::uint32_t stamp = 1300 + i * 50;
            std::memcpy(p.data() + 4, &stamp, 4);
            Restamp(p);
            Add(m_dm, p);
        }
    });
    for (int k = 0; k < 60; ++k) {
        TMarker m;
        m.SonarElementIndex = 10 + 5 * k;
        const int id = m_dm.AddMarker(&m);
        if (k % 3 == 0)
            m_dm.DeleteMarker(id);
        CLaybackEvent e;
        e.SonarElementIndex = 10 + 5 * k;
        e.Time = k;
        m_dm.AddLaybackEvent(&e);
    }
    producer.join();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return m_dm.GetSonarElementCount() >= 405; }, 20000));
    EXPECT_EQ(m_dm.GetMarkerCount(), 60);
    CMarkerDatabase reread;
    reread.SetFileName((m_dir / "marker.xml").string());
    ASSERT_TRUE(reread.ReadDatabaseFile());
    int live = 0;
    for (int i = 0; i < reread.GetMarkerCount(); ++i) {
        TMarker m;
        live += reread.GetMarker(i, &m) && m.IsValid();
    }
    EXPECT_EQ(live, 40);
}

TEST(NavLookup, EventsWithoutASurveyWriteNothingToTheWorkingFolder)
{
    testsupport::TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    {
        CDataManager dm;
        TMarker m;
        EXPECT_GE(dm.AddMarker(&m), 0);
        CLaybackEvent e;
        EXPECT_GE(dm.AddLaybackEvent(&e), 0);
        EXPECT_TRUE(dm.DeleteMarker(0));
    }
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

namespace {

// Nothing of day 1's navigation or towing reaches day 2's pings, while recording and once the
// survey is played back from its document.
void ExpectNothingAboutNavigationSpansDayTwo(CDataManager& dm, const fs::path& folder)
{
    using namespace sessionsurvey;
    constexpr int dayTwo = kPingsPerDay;
    constexpr int atFirstFix = dayTwo + kDayTwoPingsBeforeFix;
    // The towfish 10 m astern, set on day 1 and again at day 2's first fix.
    for (int ping : {10, atFirstFix}) {
        CLaybackEvent layback;
        layback.Time = dm.GetSonarElement(ping)->pingTime;
        layback.SonarElementIndex = ping;
        layback.YOffset = 10.0;
        ASSERT_GE(dm.AddLaybackEvent(&layback), 0);
    }
    for (const bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "played back" : "recording");
        if (reopened) {
            dm.Close();
            ASSERT_TRUE(dm.OpenSurvey(DocumentPath(folder), SurveyUse::Playback));
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] { return dm.GetSonarElementCount() >= 2 * kPingsPerDay && dm.IsReaderCaughtUp(); }, 20000));
        }
        for (int i = dayTwo; i < atFirstFix; ++i) {
            const CSonarElement* e = dm.GetSonarElement(i);
            ASSERT_NE(e, nullptr);
            EXPECT_FALSE(e->navigation->IsPositionValid()) << "ping " << i << " carries a fix of day 1";
            EXPECT_FALSE(e->navigation->IsSpeedValid()) << i;
            CNavElement nav;
            EXPECT_FALSE(dm.GetNavAtTime(e->pingTime, &nav, nullptr)) << i << " placed at " << nav.latitude;
            EXPECT_FALSE(dm.GetTowfishPositionForElement(i, &nav)) << i;
            CLaybackEvent layback;
            EXPECT_FALSE(dm.GetLaybackEventAtTime(e->pingTime, &layback)) << i;
        }

        // Day 2's first fix and the ping of its time: that fix.
        const CSonarElement* onFix = dm.GetSonarElement(atFirstFix);
        ASSERT_NE(onFix, nullptr);
        const CNavElement* firstFix = dm.GetNavElement(onFix->navigationIndex);
        ASSERT_NE(firstFix, nullptr);
        ASSERT_EQ(firstFix->time, onFix->pingTime);
        CNavElement atFix;
        ASSERT_TRUE(dm.GetNavAtTime(onFix->pingTime, &atFix, nullptr));
        EXPECT_DOUBLE_EQ(atFix.latitude, kDayTwoLatitude);

        // Half a second after day 2's first fix: the boat from day 2's fixes; the towfish
        // 10 m astern, since its track 5 s back is not day 2's.
        const CSonarElement* e = dm.GetSonarElement(atFirstFix + 5);
        ASSERT_NE(e, nullptr);
        EXPECT_DOUBLE_EQ(e->navigation->latitude, kDayTwoLatitude);
        CNavElement boat, fish;
        bool applied = false;
        ASSERT_TRUE(dm.GetTowfishPosition(e->pingTime, &boat, &fish, &applied));
        EXPECT_NEAR(boat.latitude, kDayTwoLatitude + kSpeed * 0.5 / sessionsurvey::kMetresPerDegree, 1e-9);
        EXPECT_TRUE(applied);
        EXPECT_NEAR(fish.latitude, boat.latitude - 10.0 / sessionsurvey::kMetresPerDegree, 1e-6);

        // Day 1's last ping, 1.95 s after its last fix, goes on from that fix alone.
        const CSonarElement* last = dm.GetSonarElement(dayTwo - 1);
        ASSERT_NE(last, nullptr);
        CNavElement nav;
        ASSERT_TRUE(dm.GetNavAtTime(last->pingTime, &nav, nullptr));
        EXPECT_NEAR(nav.latitude, kDayOneLatitude + kSpeed * 29.95 / sessionsurvey::kMetresPerDegree, 1e-9);
        CLaybackEvent layback;
        EXPECT_TRUE(dm.GetLaybackEventAtTime(last->pingTime, &layback));
    }
}

} // namespace

// Continue Survey begins a session, whether day 2's clock ran on or started again (and was
// joined on), and whether the document marks it or the clocks tell it.
TEST(NavLookup, NothingAboutNavigationSpansTheStartOfASession)
{
    sessionsurvey::ForEachDayTwoClock(ExpectNothingAboutNavigationSpansDayTwo);
}

// So does a sender's clock that starts again while recording goes on in the same file.
TEST(NavLookup, NothingAboutNavigationSpansAClockThatStartsAgainWithinAFile)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(sessionsurvey::Record(dm, dir.path(), sessionsurvey::DayTwo::SameFileClockRestarted));
    ASSERT_EQ(dm.GetFileCount(), 1);
    ExpectNothingAboutNavigationSpansDayTwo(dm, dir.path());
}

// Files that only rotate begin no session, also where a packet stamped on the computer's
// estimate of the sonar's clock lies a little ahead of the SYNC that rotates: the pings after a
// rotation take their position from the fix before it, and every time stays as stamped.
TEST(NavLookup, RotatedFilesOfOneSessionBeginNoSession)
{
    using namespace sessionsurvey;
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    int syncs = 0;
    for (const Bytes& p : Session(kDayOneStamp, kDayOneReference, kDayOneLatitude, 500)) {
        SDSHeader h;
        std::memcpy(&h, p.data(), sizeof h);
        if (h.tag == SDS_TAG_SYNC && syncs++ > 0) {
            ASSERT_EQ(Add(dm, Mag(h.timeStamp + 4, 20000.f, 0.f, 45000.f)), 1);
            if (syncs % 10 == 1) {
                ASSERT_TRUE(testsupport::StartNewFileNow(dm));
            }
        }
        ASSERT_EQ(Add(dm, p), 1);
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() >= kPingsPerDay && dm.IsReaderCaughtUp(); },
                                       20000));
    ASSERT_EQ(dm.GetFileCount(), 3);
    for (const bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "played back" : "recording");
        if (reopened) {
            dm.Close();
            ASSERT_TRUE(dm.OpenSurvey(DocumentPath(dir.path()), SurveyUse::Playback));
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] { return dm.GetSonarElementCount() >= kPingsPerDay && dm.IsReaderCaughtUp(); }, 20000));
        }
        ASSERT_EQ(dm.GetSonarElementCount(), kPingsPerDay);
        // Fixes come at half seconds from 0.5 s to 28.5 s, the rotations at whole seconds.
        for (int i = 5; i < 290; ++i) {
            const CSonarElement* e = dm.GetSonarElement(i);
            ASSERT_NE(e, nullptr);
            EXPECT_DOUBLE_EQ(e->pingTime, (kDayOneStamp + 50 + 100 * i) / 1000.0) << i;
            const double sinceFix = (i * 100 + 50 - 500) % 1000 / 1000.0;
            const double fixLatitude =
                kDayOneLatitude + kSpeed * ((i * 100 + 50 - 500) / 1000) / sessionsurvey::kMetresPerDegree;
            EXPECT_TRUE(e->navigation->IsPositionValid()) << i;
            EXPECT_NEAR(e->navigation->latitude, fixLatitude, 1e-12) << i;
            CNavElement nav;
            ASSERT_TRUE(dm.GetNavAtTime(e->pingTime, &nav, nullptr)) << i;
            EXPECT_NEAR(nav.latitude, fixLatitude + kSpeed * sinceFix / sessionsurvey::kMetresPerDegree, 1e-9) << i;
        }
    }
}
