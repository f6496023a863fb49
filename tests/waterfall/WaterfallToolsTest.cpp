// The waterfall view's tools driven by mouse and key events offscreen, marker creation end to
// end on a recorded survey, the marker tip, and the overlays probed in the rendered view.
#include "ViewFixture.h"

#include "app/kit/MessageArgs.h"
#include "data/DataAge.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "data/UnitConverter.h"
#include "events/LaybackEvent.h"
#include "platform/Format.h"
#include "platform/Image.h"
#include "platform/NewFile.h"
#include "recording/Survey.h"
#include "support/ModesBind.h"
#include "support/SessionSurvey.h"
#include "support/SurveyBuilder.h"
#include "support/TestSupport.h"
#include "waterfall/WaterfallLine.h"
#include "waterfall/WaterfallToolbar.h"
#include "waterfall/WaterfallView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>
#include <string>

using surveybuild::CSyntheticSurvey;
using viewtest::CFrameStub;
using viewtest::CMainStub;
namespace fs = std::filesystem;

namespace {

constexpr double kMetresPerDegree = 111240.0;

void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
                                      ? Qt::MouseButtons(Qt::NoButton) : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), type == QEvent::MouseMove ? Qt::NoButton : button,
                  held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void Click(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    Mouse(w, QEvent::MouseButtonPress, p, b);
    Mouse(w, QEvent::MouseButtonRelease, p, b);
}
// As the platform delivers it: down, up, double click, up.
void DoubleClick(QWidget* w, QPoint p)
{
    Click(w, p);
    Mouse(w, QEvent::MouseButtonDblClick, p);
    Mouse(w, QEvent::MouseButtonRelease, p);
}
void Key(QWidget* w, int key)
{
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// 50 m each side over 100 samples, pings 0.5 m apart: in a view 200 pixels wide showing both
// sides a pixel is 0.5 m across and a ping one row.
// A marker on the starboard channel at 25 m across, on the ping of the element.
TMarker StarboardMarker(int element)
{
    TMarker m;
    m.SonarElementIndex = element;
    m.SonarChannel = 2;
    m.Range = 25.0;
    return m;
}

CSyntheticSurvey Survey()
{
    return CSyntheticSurvey().Pings(150).Samples(100).RangeMetres(50).IntervalMs(100).Spacing(0.5);
}

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMainWindow(&m_main);
        testsupport::Dialogs().Clear();
        for (auto& z : m_main.zoom)
            z.ZoomSize = 100;
        m_main.units.SetLengthDataUnit(UNIT_METERS);
        m_main.units.SetLengthDisplayUnit(UNIT_METERS);
    }
    void TearDown() override
    {
        delete m_toolbar;
        SetMainWindow(nullptr);
        testsupport::Dialogs().Clear();
    }

    CWaterfallView* MakeView(CDataManager& dm, int width = 200, int height = 100)
    {
        m_view = new CWaterfallView;
        m_frame.splitter->addWidget(m_view);
        m_frame.resize(width, height);
        m_frame.splitter->setGeometry(0, 0, width, height);
        m_frame.show();
        QApplication::processEvents();
        m_view->OnInitialUpdate();
        m_toolbar = new CWaterfallToolbar;
        m_toolbar->Create("Waterfall Toolbar", &m_frame, 0);
        m_view->SetToolBar(m_toolbar);
        m_view->SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
        m_view->SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(dm.GetSonarElementCount() - 1), 0);
        DispatchToWindow(m_view, WM_TIMER, CWaterfallView::kFollowTimer, 0);
        return m_view;
    }
    // The towfish running 10 m astern, and the view with the marker tool chosen.
    CWaterfallView* MarkerViewTowedAstern(CDataManager& dm)
    {
        CLaybackEvent layback;
        layback.Time = 0;
        layback.YOffset = 10.0;
        EXPECT_GE(dm.AddLaybackEvent(&layback), 0);
        m_main.dm = &dm;
        CWaterfallView* view = MakeView(dm);
        view->OnCommand(CWaterfallView::ID_MARKER_TOOL);
        return view;
    }
    QString Readout() const { return m_toolbar->ReadoutBox()->text(); }
    int Pauses(WPARAM pause) const
    {
        int n = 0;
        for (const auto& r : m_frame.received)
            n += r.msg == WM_VORN_PAUSEPLAYBACK && r.wParam == pause;
        return n;
    }

    testsupport::TempDir m_tmp;
    CMainStub m_main;
    CFrameStub m_frame;
    CWaterfallView* m_view = nullptr;
    CWaterfallToolbar* m_toolbar = nullptr;
};

// A survey recorded into a folder: packets through the sink, read back by the reader.
bool Record(CDataManager& dm, const fs::path& folder, const CSyntheticSurvey& survey)
{
    CSurvey record;
    record.SetName("S1");
    record.SetFolder(folder.string());
    if (!dm.NewSurvey(record))
        return false;
    const sdsbuild::Bytes all = survey.Build();
    for (std::size_t at = 0; at + 16 <= all.size();) {
        std::uint32_t length;
        std::memcpy(&length, all.data() + at, 4);
        dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(all.data() + at), all.data() + at + 16);
        at += 16 + length;
    }
    return testsupport::WaitUntil([&] { return dm.GetSonarElementCount() >= survey.PingCount(); }, 20000);
}

} // namespace

TEST_F(ToolsTest, LengthToolMeasuresWhileMovingAndPausesPlayback)
{
    CDataManager dm;
    ASSERT_TRUE(Survey().Open(dm, m_tmp / "s.sds"));
    CWaterfallView* view = MakeView(dm);
    view->OnCommand(CWaterfallView::ID_LENGTH_TOOL);
    EXPECT_EQ(view->GetToolMode(), CWaterfallView::TOOL_LENGTH);
    EXPECT_FALSE(view->AreUpdatesEnabled());
    EXPECT_EQ(Pauses(1), 1);
    EXPECT_TRUE(m_toolbar->FindAction(CWaterfallView::ID_LENGTH_TOOL)->isChecked());

    // 40 px across on one ping: 20 m across and that ping's 0.5 m along.
    Click(view, QPoint(120, 30));
    EXPECT_EQ(view->GetToolStep(), 1);
    EXPECT_TRUE(view->IsCursorClipped());
    Mouse(view, QEvent::MouseMove, QPoint(160, 30));
    EXPECT_EQ(Readout(), "020.01 m");
    Click(view, QPoint(160, 30));
    EXPECT_EQ(view->GetToolStep(), 2);
    EXPECT_FALSE(view->IsCursorClipped());
    Mouse(view, QEvent::MouseMove, QPoint(190, 60));
    EXPECT_EQ(Readout(), "020.01 m");
    // A third click starts again.
    Click(view, QPoint(150, 10));
    EXPECT_EQ(view->GetToolStep(), 1);
    EXPECT_EQ(view->GetMeasurePoint(0), QPoint(150, 10));

    // Esc ends the tool and resumes playback; the result stays.
    Key(view, Qt::Key_Escape);
    EXPECT_EQ(view->GetToolMode(), CWaterfallView::TOOL_NONE);
    EXPECT_TRUE(view->AreUpdatesEnabled());
    EXPECT_EQ(Pauses(0), 1);
    EXPECT_EQ(Readout(), "020.01 m");
}

TEST_F(ToolsTest, HeightAndAreaToolsOnTheView)
{
    CDataManager dm;
    ASSERT_TRUE(Survey().Open(dm, m_tmp / "s.sds"));
    CWaterfallView* view = MakeView(dm);

    // Starboard: first return 5 m out, target 15 m, shadow to 25 m: 10 x 5 / 25.
    view->OnCommand(CWaterfallView::ID_HEIGHT_TOOL);
    Click(view, QPoint(110, 40));
    Click(view, QPoint(130, 45));
    Click(view, QPoint(150, 50));
    EXPECT_EQ(view->GetToolStep(), 3);
    EXPECT_EQ(Readout(), "  2.00 m");
    // A point on the other half does not move the line.
    Click(view, QPoint(130, 40));
    Mouse(view, QEvent::MouseMove, QPoint(20, 40));
    EXPECT_EQ(view->GetMeasurePoint(1), QPoint(130, 40));
    view->OnCommand(CWaterfallView::ID_HEIGHT_TOOL);
    EXPECT_EQ(view->GetToolMode(), CWaterfallView::TOOL_NONE);

    // Four corners, the last clicked twice: 10 x 10 px of 0.5 m x one 0.5 m ping per row.
    view->OnCommand(CWaterfallView::ID_AREA_TOOL);
    Click(view, QPoint(120, 20));
    Click(view, QPoint(130, 20));
    Click(view, QPoint(130, 30));
    DoubleClick(view, QPoint(120, 30));
    EXPECT_EQ(view->GetToolMode(), CWaterfallView::TOOL_AREA_CLOSED);
    EXPECT_EQ(view->GetAreaPointCount(), 6);
    EXPECT_EQ(view->GetAreaPoints()[4], QPoint(120, 30));
    EXPECT_EQ(view->GetAreaPoints()[5], QPoint(120, 20));
    EXPECT_EQ(Readout(), QString::fromUtf8("025.00 m²"));
    // The next click starts a new outline without a corner.
    Click(view, QPoint(50, 50));
    EXPECT_EQ(view->GetToolMode(), CWaterfallView::TOOL_AREA);
    EXPECT_EQ(view->GetAreaPointCount(), 0);

    // However many corners are clicked, closing still fits.
    for (int i = 0; i < 300; ++i)
        Click(view, QPoint(20 + i % 150, 10 + i % 80));
    EXPECT_EQ(view->GetAreaPointCount(), CWaterfallGeometry::kMaxAreaCorners);
    DoubleClick(view, QPoint(60, 60));
    EXPECT_EQ(view->GetAreaPointCount(), CWaterfallGeometry::kAreaPointCapacity);

    // The right button ends any tool.
    Click(view, QPoint(60, 60), Qt::RightButton);
    EXPECT_EQ(view->GetToolMode(), CWaterfallView::TOOL_NONE);
}

TEST_F(ToolsTest, HoldingTheButtonWithoutAToolPicksADepthTwiceOnRelease)
{
    CDataManager dm;
    ASSERT_TRUE(Survey().Open(dm, m_tmp / "s.sds"));
    CWaterfallView* view = MakeView(dm);
    Mouse(view, QEvent::MouseButtonPress, QPoint(150, 20));
    EXPECT_EQ(view->GetToolMode(), CWaterfallView::TOOL_PICK);
    EXPECT_FALSE(view->AreUpdatesEnabled());
    Mouse(view, QEvent::MouseMove, QPoint(160, 20));
    Mouse(view, QEvent::MouseButtonRelease, QPoint(160, 20));
    EXPECT_EQ(view->GetToolMode(), CWaterfallView::TOOL_NONE);
    EXPECT_TRUE(view->AreUpdatesEnabled());
    ASSERT_EQ(m_main.picks.size(), 2u);
    for (const TWaterfallPick& pick : m_main.picks) {
        EXPECT_EQ(pick.x, 160);
        EXPECT_NEAR(pick.range, 30.0, 1e-3);
        EXPECT_EQ(pick.sampleIndex, 60);
        EXPECT_EQ(pick.element, dm.GetSonarElement(pick.elementIndex));
    }
    EXPECT_EQ(m_main.picks[0].elementIndex, m_main.picks[1].elementIndex);
}

TEST_F(ToolsTest, MarkerToolStoresAMarkerWithItsSnapshotAndTowfishPosition)
{
    CDataManager dm;
    ASSERT_TRUE(Record(dm, m_tmp.path(), Survey()));
    CWaterfallView* view = MarkerViewTowedAstern(dm);
    EXPECT_EQ(view->GetToolMode(), CWaterfallView::TOOL_MARKER);
    DoubleClick(view, QPoint(150, 50));
    EXPECT_EQ(view->GetToolMode(), CWaterfallView::TOOL_MARKER);
    ASSERT_EQ(dm.GetMarkerCount(), 1);
    TMarker marker;
    ASSERT_TRUE(dm.GetMarker(0, &marker));
    EXPECT_EQ(marker.Name, "MARK0000");
    EXPECT_EQ(marker.Filename, "MARK0000.gif");
    // The survey has no altimeter: the position is at the slant range, and the marker says so.
    EXPECT_EQ(marker.Description, "0 (placed at its slant range: no altitude known)");
    EXPECT_EQ(marker.SonarChannel, 2);
    EXPECT_NEAR(marker.Range, 25.0, 1e-3);
    const CSonarElement* element = dm.GetSonarElement(marker.SonarElementIndex);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->markerId, 0);
    EXPECT_DOUBLE_EQ(marker.Time, element->pingTime);
    EXPECT_NEAR(marker.SOG, 5.0, 1e-6);
    // The snapshot square's pixels: 99 px of 0.5 m across one ping, 100 pings of 0.5 m along.
    EXPECT_NEAR(marker.Width, std::hypot(49.5, 0.5), 1e-3);
    EXPECT_NEAR(marker.Height, 50.0, 1e-3);

    // The lone fix at 52 N 4 E, due north at 5 m/s: the towfish is where the boat was 2 s
    // before the ping, and the target 25 m to starboard (east) of it.
    const CNavElement* fix = dm.GetNavElement(0);
    ASSERT_NE(fix, nullptr);
    const double towfishLat = 52.0 + 5.0 * (element->pingTime - 2.0 - fix->time) / kMetresPerDegree;
    EXPECT_NEAR(marker.Location.GetLatitude(), towfishLat, 1e-9);
    EXPECT_NEAR(marker.Location.GetLongitude(),
                4.0 + 25.0 / kMetresPerDegree / std::cos(towfishLat * M_PI / 180.0), 1e-9);

    // The record is in marker.xml and the snapshot is a 100 x 100 GIF beside it.
    EXPECT_NE(testsupport::ReadFile(m_tmp / "marker.xml").find("<Filename>MARK0000.gif</Filename>"),
              std::string::npos);
    platform::CImage gif;
    ASSERT_TRUE(gif.Load(m_tmp / "MARK0000.gif", platform::ImageFormat::Gif)) << gif.GetLastError();
    EXPECT_EQ(gif.GetWidth(), 100);
    EXPECT_EQ(gif.GetHeight(), 100);
    EXPECT_TRUE(view->IsHighlightOn());
    EXPECT_EQ(view->GetHighlightRect(), QRect(100, 0, 100, 100));
}

// The towfish 20 m above the seabed: an echo nearer than that is in the water column and lies
// under the towfish, one farther out at its ground range from the altitude; the markers the
// tool places on either side say where.
TEST_F(ToolsTest, MarkersOnAnAltitudeSurveyLieAtTheirGroundRangeAndTheWaterColumnUnderTheTowfish)
{
    constexpr double kAltitude = 20.0;
    CDataManager dm;
    ASSERT_TRUE(Record(dm, m_tmp.path(), Survey().Altitude(kAltitude)));
    CWaterfallView* view = MarkerViewTowedAstern(dm);
    const CNavElement* fix = dm.GetNavElement(0);
    ASSERT_NE(fix, nullptr);

    // The picture is not slant-range corrected: half a metre of slant range a pixel from the
    // middle, port to the left; rows from the 60th down are within the fix's age.
    struct Case {
        const char* what;
        QPoint at;
        double slant;
        double eastGround;   // metres east of the towfish; port lies west
    };
    const Case cases[] = {
        {"starboard, water column", QPoint(120, 60), 10.0, 0.0},
        {"port, water column", QPoint(84, 70), 8.0, 0.0},
        {"starboard, seabed", QPoint(180, 80), 40.0, std::sqrt(40.0 * 40.0 - kAltitude * kAltitude)},
        {"port, seabed", QPoint(40, 90), 30.0, -std::sqrt(30.0 * 30.0 - kAltitude * kAltitude)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = dm.GetMarkerCount();
        DoubleClick(view, c.at);
        ASSERT_EQ(dm.GetMarkerCount(), before + 1);
        TMarker marker;
        ASSERT_TRUE(dm.GetMarker(before, &marker));
        EXPECT_NEAR(marker.Range, c.slant, 1e-3);
        EXPECT_EQ(marker.Description.find("slant range"), std::string::npos) << marker.Description;
        const CSonarElement* element = dm.GetSonarElement(marker.SonarElementIndex);
        ASSERT_NE(element, nullptr);
        ASSERT_TRUE(element->IsAltitudeValid());
        // Due north at 5 m/s from the fix at 52 N 4 E, the towfish 10 m (2 s) astern.
        const double towfishLat = 52.0 + 5.0 * (element->pingTime - 2.0 - fix->time) / kMetresPerDegree;
        EXPECT_NEAR(marker.Location.GetLatitude(), towfishLat, 1e-9);
        EXPECT_NEAR(marker.Location.GetLongitude(),
                    4.0 + c.eastGround / kMetresPerDegree / std::cos(towfishLat * M_PI / 180.0), 1e-8);
    }
}

// On a continued survey the marker tool places nothing on a ping before its session's first
// fix (day 1's track is 111 km south), and places the pings after it from that session's fixes.
TEST_F(ToolsTest, MarkerToolTakesNoPositionFromTheSessionBefore)
{
    using namespace sessionsurvey;
    ForEachDayTwoClock([&](CDataManager& dm, const std::filesystem::path&) {
        m_main.dm = &dm;
        CWaterfallView* view = MakeView(dm);
        // The view goes before its data manager, also when a check below ends the body early.
        struct ViewGone {
            CWaterfallToolbar*& toolbar;
            CWaterfallView*& view;
            CDataManager& dm;
            ~ViewGone()
            {
                delete toolbar;
                toolbar = nullptr;
                delete view;
                view = nullptr;
                dm.Close();
            }
        } viewGone{m_toolbar, m_view, dm};
        // The row 50 pings below the top one: day 2's ping 10, then ping 30.
        for (const int ping : {kPingsPerDay + 10, kPingsPerDay + 30}) {
            view->SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(ping + 50), 0);
            DispatchToWindow(view, WM_TIMER, CWaterfallView::kFollowTimer, 0);
            // A jump of the playback position puts the tool down.
            if (view->GetToolMode() != CWaterfallView::TOOL_MARKER)
                view->OnCommand(CWaterfallView::ID_MARKER_TOOL);
            const int before = dm.GetMarkerCount();
            DoubleClick(view, QPoint(150, 50));
            ASSERT_EQ(dm.GetMarkerCount(), before + 1);
            TMarker marker;
            ASSERT_TRUE(dm.GetMarker(before, &marker));
            ASSERT_EQ(marker.SonarElementIndex, ping);
            if (ping < kPingsPerDay + kDayTwoPingsBeforeFix) {
                EXPECT_FALSE(marker.Location.IsLatitudeValid()) << "placed at " << marker.Location.GetLatitude();
                EXPECT_FALSE(marker.Location.IsLongitudeValid());
            } else {
                EXPECT_NEAR(marker.Location.GetLatitude(), kDayTwoLatitude, 1e-3);
            }
        }
    });
}

TEST_F(ToolsTest, WithoutASurveyTheMarkerToolRefusesAndWritesNothing)
{
    testsupport::TempDir cwd;
    const fs::path previous = fs::current_path();
    fs::current_path(cwd.path());
    CDataManager dm;
    ASSERT_TRUE(Survey().Open(dm, m_tmp / "s.sds"));
    m_main.dm = &dm;
    CWaterfallView* view = MakeView(dm);
    view->OnCommand(CWaterfallView::ID_MARKER_TOOL);
    EXPECT_EQ(view->CreateMarker(150, 50), -1);
    fs::current_path(previous);
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "There is no survey loaded.");
    EXPECT_EQ(dm.GetMarkerCount(), 0);
    EXPECT_EQ(dm.GetNextMarkerID(), 0);
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

namespace {

// The survey recorded into the folder, closed, its files changed by prepare, and continued.
bool RecordThenContinue(CDataManager& dm, const fs::path& folder, const std::function<void()>& prepare)
{
    {
        CDataManager writer;
        if (!Record(writer, folder, Survey()))
            return false;
    }
    prepare();
    return dm.OpenSurvey((folder / "S1.xvy").string(), SurveyUse::Continue) &&
           testsupport::WaitUntil([&] { return dm.GetSonarElementCount() >= 150; }, 20000);
}

std::vector<std::string> SnapshotNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".gif") != std::string::npos || name.find(".tmp") != std::string::npos)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(ToolsTest, MarkerSnapshotsNeverReplaceAFileThere)
{
    // What the folder held at the open, what appeared in it after, and where the new
    // snapshot goes.
    const struct {
        const char* what;
        bool keepMarkerFile;
        std::vector<std::string> atOpen, meanwhile;
        const char* expected;
    } cases[] = {
        {"marker file deleted", false, {"MARK0000.gif"}, {}, "MARK0001"},
        {"older copy of the marker file", true, {"MARK0000.gif", "MARK0001.gif"}, {}, "MARK0002"},
        {"name taken after the open", true, {}, {"MARK0000.gif", "MARK0001.gif"}, "MARK0002"},
        {"a link at the name", true, {}, {"MARK0000.gif@"}, "MARK0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        std::map<std::string, std::string> precious;
        auto put = [&](const std::string& name) {
            if (name.back() == '@') {
                fs::create_symlink(dir / "elsewhere.gif", dir / name.substr(0, name.size() - 1));
                return;
            }
            precious[name] = "GIF89a picture of " + name;
            testsupport::WriteFile(dir / name, precious[name]);
        };
        CDataManager dm;
        ASSERT_TRUE(RecordThenContinue(dm, dir.path(), [&] {
            // The marker file deleted, or kept as a copy from before those snapshots.
            if (!c.keepMarkerFile)
                fs::remove(dir / "marker.xml");
            for (const std::string& name : c.atOpen)
                put(name);
        }));
        for (const std::string& name : c.meanwhile)
            put(name);
        m_main.dm = &dm;
        testsupport::Dialogs().Clear();
        CWaterfallView* view = MakeView(dm);
        view->OnCommand(CWaterfallView::ID_MARKER_TOOL);
        const int id = view->CreateMarker(150, 50);
        ASSERT_EQ(id, 0);
        EXPECT_TRUE(testsupport::Dialogs().messages.empty());
        TMarker marker;
        ASSERT_TRUE(dm.GetMarker(id, &marker));
        EXPECT_EQ(marker.Name, c.expected);
        EXPECT_EQ(marker.Filename, std::string(c.expected) + ".gif");
        platform::CImage gif;
        EXPECT_TRUE(gif.Load(dir / marker.Filename, platform::ImageFormat::Gif)) << gif.GetLastError();
        for (const auto& [name, bytes] : precious)
            EXPECT_TRUE(testsupport::ReadFile(dir / name) == bytes) << name << " was written over";
        EXPECT_FALSE(fs::exists(dir / "elsewhere.gif"));
        // Nothing else is left beside them.
        std::vector<std::string> names{marker.Filename};
        for (const auto& list : {c.atOpen, c.meanwhile})
            for (const std::string& name : list)
                names.push_back(name.back() == '@' ? name.substr(0, name.size() - 1) : name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(SnapshotNames(dir.path()), names);
        m_main.dm = nullptr;
        delete m_view;
        delete m_toolbar;
        m_view = nullptr;
        m_toolbar = nullptr;
    }
}

TEST_F(ToolsTest, AMarkerWhoseSnapshotFindsNoFreeNameIsKeptWithoutItAndSaysSo)
{
    CDataManager dm;
    ASSERT_TRUE(Record(dm, m_tmp.path(), Survey()));
    for (int n = 0; n < 200; ++n)
        testsupport::WriteFile(m_tmp / platform::Format("MARK%04d.gif", n), "taken");
    m_main.dm = &dm;
    CWaterfallView* view = MakeView(dm);
    view->OnCommand(CWaterfallView::ID_MARKER_TOOL);
    testsupport::Dialogs().Clear();
    const int id = view->CreateMarker(150, 50);
    ASSERT_GE(id, 0);
    TMarker marker;
    ASSERT_TRUE(dm.GetMarker(id, &marker));
    // No name of another file is kept: deleting the marker must not delete that file.
    EXPECT_EQ(marker.Filename, "No File Defined");
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_NE(testsupport::Dialogs().messages[0].text.find("without its snapshot"), std::string::npos)
        << testsupport::Dialogs().messages[0].text;
    for (int n = 0; n < 200; ++n)
        ASSERT_EQ(testsupport::ReadFile(m_tmp / platform::Format("MARK%04d.gif", n)), "taken") << n;
    EXPECT_EQ(SnapshotNames(m_tmp.path()).size(), 200u);
}

TEST_F(ToolsTest, WhereNoMarkerCanBeSavedTheToolRefusesAtTheClickAndWritesNoSnapshot)
{
    CDataManager dm;
    ASSERT_TRUE(RecordThenContinue(dm, m_tmp.path(), [&] {
        testsupport::WriteFile(m_tmp / "marker.xml", "<MarkerList><Marker>");
        testsupport::WriteFile(m_tmp / "marker.xml.unread", "older");
        for (int n = 2; n < 100; ++n)
            testsupport::WriteFile(m_tmp / ("marker.xml.unread" + std::to_string(n)), "older");
    }));
    m_main.dm = &dm;
    CWaterfallView* view = MakeView(dm);
    view->OnCommand(CWaterfallView::ID_MARKER_TOOL);
    testsupport::Dialogs().Clear();
    EXPECT_EQ(view->CreateMarker(150, 50), -1);
    EXPECT_EQ(dm.GetMarkerCount(), 0);
    EXPECT_TRUE(SnapshotNames(m_tmp.path()).empty()) << testing::PrintToString(SnapshotNames(m_tmp.path()));
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_NE(testsupport::Dialogs().messages[0].text.find("The marker was not added"), std::string::npos)
        << testsupport::Dialogs().messages[0].text;
}

// A survey played back from a folder that may not be written: the click is refused with the
// one reason, and nothing is kept, in memory or on disk.
TEST_F(ToolsTest, InAReadOnlySurveyTheMarkerToolRefusesAtTheClickWithOneBox)
{
    {
        CDataManager writer;
        ASSERT_TRUE(Record(writer, m_tmp.path(), Survey()));
    }
    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((m_tmp / "S1.xvy").string(), SurveyUse::Playback));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() >= 150; }, 20000));
    m_main.dm = &dm;
    CWaterfallView* view = MakeView(dm);
    view->OnCommand(CWaterfallView::ID_MARKER_TOOL);
    // Every file of the folder with what it holds.
    auto contents = [&] {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(m_tmp.path()))
            files.push_back(entry.path().filename().string() + " " + testsupport::ReadFile(entry.path()));
        std::sort(files.begin(), files.end());
        return files;
    };
    const std::vector<std::string> before = contents();
    const std::string folder = dm.GetSurveyFolder();
    fs::permissions(m_tmp.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    testsupport::Dialogs().Clear();
    int id = 0;
    std::string why;
    {
        testsupport::CModesBindThisThread bound;
        why = platform::WhyNoNewFileIn(folder);
        id = view->CreateMarker(150, 50);
    }
    fs::permissions(m_tmp.path(), fs::perms::owner_write, fs::perm_options::add);
    ASSERT_FALSE(why.empty()) << "the folder stayed writable";
    EXPECT_EQ(id, -1);
    EXPECT_EQ(dm.GetMarkerCount(), 0);
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text,
              "The marker was not added: the survey folder \"" + folder + "\" is not writable (" + why + ").");
    EXPECT_EQ(contents(), before);
}

TEST_F(ToolsTest, EachSurveyNumbersItsMarkersFromItsOwnFiles)
{
    testsupport::TempDir second;
    CDataManager dm;
    ASSERT_TRUE(Record(dm, m_tmp.path(), Survey()));
    m_main.dm = &dm;
    CWaterfallView* view = MakeView(dm);
    view->OnCommand(CWaterfallView::ID_MARKER_TOOL);
    ASSERT_EQ(view->CreateMarker(150, 50), 0);
    ASSERT_EQ(view->CreateMarker(150, 60), 1);
    TMarker marker;
    ASSERT_TRUE(dm.GetMarker(1, &marker));
    EXPECT_EQ(marker.Name, "MARK0001");

    // A new survey in the same run: closing the first and recording into another folder.
    ASSERT_TRUE(Record(dm, second.path(), Survey()));
    view->SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(dm.GetSonarElementCount() - 1), 0);
    DispatchToWindow(view, WM_TIMER, CWaterfallView::kFollowTimer, 0);
    ASSERT_EQ(view->CreateMarker(150, 50), 0);
    ASSERT_TRUE(dm.GetMarker(0, &marker));
    EXPECT_EQ(marker.Name, "MARK0000");
    EXPECT_TRUE(fs::exists(second / "MARK0000.gif"));
}

TEST_F(ToolsTest, ARowWithoutAPositionGivesNoCourseSpeedOrPlotterCursor)
{
    CDataManager dm;
    // The lone fix is too old for all but the first 50 pings: a row a ping, those below row 100.
    const auto timeout = std::make_shared<dataage::CDataTimeout>();
    timeout->Set(5000);
    dm.ShareFixAgeLimit(timeout);
    ASSERT_TRUE(Record(dm, m_tmp.path(), Survey()));
    m_main.dm = &dm;
    CWaterfallView* view = MakeView(dm, 200, 150);
    view->OnCommand(CWaterfallView::ID_MARKER_TOOL);

    // Held over such a row: the plotter is told to show no cursor, rather than one nowhere.
    Mouse(view, QEvent::MouseButtonPress, QPoint(150, 20));
    Mouse(view, QEvent::MouseMove, QPoint(150, 21));
    view->grab();
    const viewtest::Received* cursor = m_main.Last(WM_VORN_SETCURSORLOCATION);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->lParam, 0);
    Mouse(view, QEvent::MouseButtonRelease, QPoint(150, 21));

    const int id = view->CreateMarker(150, 20);
    ASSERT_GE(id, 0);
    TMarker marker;
    ASSERT_TRUE(dm.GetMarker(id, &marker));
    EXPECT_FALSE(marker.Location.IsLatitudeValid());
    EXPECT_FALSE(IsValue(marker.COG));
    EXPECT_FALSE(IsValue(marker.SOG));
    const std::string file = testsupport::ReadFile(m_tmp / "marker.xml");
    EXPECT_NE(file.find("<COG>99999.992188</COG>\r\n<SOG>99999.992188</SOG>"), std::string::npos) << file;

    // A row still placed keeps them, and the cursor shows.
    Mouse(view, QEvent::MouseButtonPress, QPoint(150, 130));
    Mouse(view, QEvent::MouseMove, QPoint(150, 131));
    view->grab();
    cursor = m_main.Last(WM_VORN_SETCURSORLOCATION);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->lParam, 1);
    Mouse(view, QEvent::MouseButtonRelease, QPoint(150, 131));
    ASSERT_TRUE(dm.GetMarker(view->CreateMarker(150, 130), &marker));
    EXPECT_TRUE(marker.Location.IsLatitudeValid());
    EXPECT_NEAR(marker.SOG, 5.0, 1e-6);
}

TEST_F(ToolsTest, MarkerTipShowsOnlyPicturesInsideTheSurveyFolder)
{
    testsupport::TempDir outside;
    platform::CImage picture;
    ASSERT_TRUE(picture.Create(20, 10, 8));
    ASSERT_TRUE(picture.Save(outside / "victim.gif", platform::ImageFormat::Gif));
    ASSERT_TRUE(picture.Save(m_tmp / "MARK0007.gif", platform::ImageFormat::Gif));
    const std::string victim = testsupport::ReadFile(outside / "victim.gif");

    // marker.xml written with crafted names, then the survey opened from it.
    {
        CDataManager writer;
        ASSERT_TRUE(Record(writer, m_tmp.path(), Survey()));
        const std::string crafted[] = {"MARK0007.gif", "../" + outside.path().filename().string() + "/victim.gif",
                                       (outside / "victim.gif").string()};
        for (int i = 0; i < 3; ++i) {
            TMarker m = StarboardMarker(140 - 20 * i);
            m.Filename = crafted[i];
            ASSERT_EQ(writer.AddMarker(&m), i);
        }
    }
    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((m_tmp / "S1.xvy").string(), SurveyUse::Playback));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() >= 150; }, 20000));
    ASSERT_EQ(dm.GetMarkerCount(), 3);
    m_main.dm = &dm;
    CWaterfallView* view = MakeView(dm);

    auto tipAt = [&](int element) {
        for (int y = 0; y < 100; ++y) {
            const CWaterfallLine* line = view->Geometry().GetLineAtRow(y);
            if (line && line->elementIndex == element)
                return y;
        }
        return -1;
    };
    for (int i = 0; i < 3; ++i) {
        const int y = tipAt(140 - 20 * i);
        ASSERT_GE(y, 0);
        // Near the marker but not on it; any later click hides the tip.
        DoubleClick(view, QPoint(160, y + 10));
        ASSERT_NE(view->GetTipWindow(), nullptr) << i;
        EXPECT_TRUE(view->GetTipWindow()->isVisible()) << i;
        EXPECT_EQ(view->GetPendingMarker(), i);
        QList<QLabel*> labels = view->GetTipWindow()->findChildren<QLabel*>();
        bool hasPicture = false;
        for (QLabel* l : labels)
            hasPicture |= !l->pixmap().isNull() && l->isVisibleTo(view->GetTipWindow());
        EXPECT_EQ(hasPicture, i == 0) << i;
        Click(view, QPoint(10, 90));
        EXPECT_FALSE(view->GetTipWindow()->isVisible());
    }
    // Deleting them deletes only what is inside the folder.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(dm.DeleteMarker(i));
    EXPECT_FALSE(fs::exists(m_tmp / "MARK0007.gif"));
    EXPECT_EQ(testsupport::ReadFile(outside / "victim.gif"), victim);
}

TEST_F(ToolsTest, OverlaysDrawEventLinesMarkersPercentLinesAndBlinkingTools)
{
    // Black picture: everything coloured is drawn over it.
    CDataManager dm;
    ASSERT_TRUE(Record(dm, m_tmp.path(), CSyntheticSurvey(Survey()).Sample([](int, bool, int) { return 0; })));
    CLaybackEvent layback;
    layback.SonarElementIndex = 145;
    layback.Time = dm.GetSonarElement(145)->pingTime;
    ASSERT_GE(dm.AddLaybackEvent(&layback), 0);
    TMarker marker;
    marker.SonarElementIndex = 140;
    marker.SonarChannel = 2;
    marker.Range = 25.0;
    ASSERT_GE(dm.AddMarker(&marker), 0);
    m_main.dm = &dm;
    CWaterfallView* view = MakeView(dm, 800, 100);
    view->Redraw(dm.GetSonarElementCount() - 1);
    view->SendMessage(WM_VORN_LAYBACKEVENT_CHANGED, 0, 1);

    auto rowOf = [&](int element) {
        for (int y = 0; y < 100; ++y) {
            const CWaterfallLine* line = view->Geometry().GetLineAtRow(y);
            if (line && line->elementIndex == element)
                return y;
        }
        return -1;
    };
    const int laybackRow = rowOf(145);
    const int markerRow = rowOf(140);
    ASSERT_GE(laybackRow, 0);
    ASSERT_GE(markerRow, 0);
    // The new highlight of the marker row is over; the stored one would blink on top.
    DispatchToWindow(view, WM_TIMER, CWaterfallView::kHighlightTimer, 0);

    QImage image = view->grab().toImage();
    const QRgb yellow = qRgb(255, 255, 0), red = qRgb(255, 0, 0), cyan = qRgb(0, 255, 255);
    EXPECT_EQ(image.pixel(10, laybackRow), yellow);
    EXPECT_EQ(image.pixel(10, laybackRow + 1), qRgb(0, 0, 0));
    // The marker symbol at 25 m to starboard: x = 400 + 200; the ring crosses its row 24 px out.
    EXPECT_EQ(image.pixel(600 - 24, markerRow), red);
    EXPECT_EQ(image.pixel(600, markerRow + 24), red);
    // 10 % lines: 360, 440, 320 and 480, dotted over the full height.
    for (int x : {320, 360, 440, 480}) {
        int dots = 0;
        for (int y = 50; y < 100; ++y)
            dots += image.pixel(x, y) == cyan;
        EXPECT_GE(dots, 10) << x;
        EXPECT_NE(image.pixel(x + 1, 70), cyan) << x;
    }

    // Length tool graphics in the blink colour of counter 3.
    view->OnCommand(CWaterfallView::ID_LENGTH_TOOL);
    Click(view, QPoint(650, 80));
    Click(view, QPoint(750, 80));
    CWaterfallView::SetBlinkCounter(3);
    image = view->grab().toImage();
    EXPECT_EQ(image.pixel(700, 80), qRgb(0, 125, 125));

    // Without data events the lines and symbols go; the 10 % lines stay.
    CWaterfallFeatureSettings off = view->GetFeatureSettings();
    off.DrawDataEvents = false;
    view->SendMessage(WM_VORN_SETWATERFALLFEATURESETTINGS, reinterpret_cast<WPARAM>(&off), 0);
    image = view->grab().toImage();
    const int laybackNow = rowOf(145);
    ASSERT_GE(laybackNow, 0);
    EXPECT_EQ(image.pixel(10, laybackNow), qRgb(0, 0, 0));
}

TEST_F(ToolsTest, MarkerTipLooksOnlyAtRowsOfThePicture)
{
    CDataManager dm;
    ASSERT_TRUE(Record(dm, m_tmp.path(), Survey()));
    // On the bottom row: the rows above the top of the picture must not wrap round to it.
    TMarker m = StarboardMarker(50);
    ASSERT_EQ(dm.AddMarker(&m), 0);
    m_main.dm = &dm;
    CWaterfallView* view = MakeView(dm);
    ASSERT_EQ(view->Geometry().GetLineAtRow(99)->markerIndex, 0);
    DoubleClick(view, QPoint(150, 5));
    EXPECT_TRUE(view->GetTipWindow() == nullptr || !view->GetTipWindow()->isVisible());
    DoubleClick(view, QPoint(150, 90));
    ASSERT_NE(view->GetTipWindow(), nullptr);
    EXPECT_TRUE(view->GetTipWindow()->isVisible());
}

namespace {

// Black everywhere: what the overlays draw is all that is coloured.
CSyntheticSurvey BlackSurvey()
{
    return CSyntheticSurvey(Survey()).Sample([](int, bool, int) { return 0; });
}

// Red pixels right of the towfish symbol (whose frame is red too): marker symbols only.
int RedRightOfTheTowfish(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 120; x < image.width(); ++x)
            n += image.pixel(x, y) == qRgb(255, 0, 0);
    return n;
}

// Both diameters of a marker symbol centred on p.
bool SymbolAt(const QImage& image, QPoint p)
{
    return image.pixel(p.x() - 10, p.y()) == qRgb(255, 0, 0) && image.pixel(p.x(), p.y() - 10) == qRgb(255, 0, 0);
}

QString TipText(const CWaterfallView* view)
{
    if (!view->GetTipWindow())
        return {};
    for (const QLabel* label : view->GetTipWindow()->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            return label->text();
    return {};
}

} // namespace

TEST_F(ToolsTest, AMarkerMadeMovedOrDeletedShowsOnThePictureAtOnce)
{
    CDataManager dm;
    ASSERT_TRUE(Record(dm, m_tmp.path(), BlackSurvey()));
    m_main.dm = &dm;
    CWaterfallView* view = MakeView(dm);
    // One row a ping: element e lies on row 149 - e.
    ASSERT_EQ(view->Raster().GetCurrentElement(), 149);
    auto picture = [&] {
        // The highlight of a new marker is over; only the symbols stay.
        DispatchToWindow(view, WM_TIMER, CWaterfallView::kHighlightTimer, 0);
        return view->grab().toImage();
    };
    EXPECT_EQ(RedRightOfTheTowfish(picture()), 0);

    // Made with the marker tool; the frame stores it and tells every window.
    view->OnCommand(CWaterfallView::ID_MARKER_TOOL);
    DoubleClick(view, QPoint(150, 50));
    ASSERT_EQ(dm.GetMarkerCount(), 1);
    view->SendMessage(WM_VORN_MARKEREVENT_CHANGED, 0, 0);
    QImage image = picture();
    EXPECT_TRUE(SymbolAt(image, QPoint(150, 50)));
    EXPECT_EQ(view->Geometry().GetLineAtRow(50)->markerIndex, 0);
    // Its tip, with its picture.
    view->OnCommand(CWaterfallView::ID_MARKER_TOOL);
    DoubleClick(view, QPoint(160, 55));
    ASSERT_NE(view->GetTipWindow(), nullptr);
    EXPECT_TRUE(view->GetTipWindow()->isVisible());
    EXPECT_EQ(view->GetPendingMarker(), 0);
    EXPECT_TRUE(TipText(view).startsWith("Type: Marker\nName: MARK0000")) << TipText(view).toStdString();
    Click(view, QPoint(10, 90));

    // Moved to another ping: the symbol goes with it.
    TMarker marker;
    ASSERT_TRUE(dm.GetMarker(0, &marker));
    marker.SonarElementIndex = 69;
    ASSERT_TRUE(dm.SetMarker(0, &marker));
    view->SendMessage(WM_VORN_MARKEREVENT_CHANGED, 0, 0);
    image = picture();
    EXPECT_TRUE(SymbolAt(image, QPoint(150, 80)));
    EXPECT_FALSE(SymbolAt(image, QPoint(150, 50)));
    EXPECT_EQ(view->Geometry().GetLineAtRow(80)->markerIndex, 0);
    EXPECT_EQ(view->Geometry().GetLineAtRow(50)->markerIndex, -1);
    DoubleClick(view, QPoint(160, 85));
    EXPECT_TRUE(view->GetTipWindow()->isVisible());
    EXPECT_EQ(view->GetPendingMarker(), 0);
    Click(view, QPoint(10, 90));

    // Deleted: no symbol, no tip, no event row.
    ASSERT_TRUE(dm.DeleteMarker(0));
    view->SendMessage(WM_VORN_MARKEREVENT_CHANGED, 0, 0);
    EXPECT_EQ(RedRightOfTheTowfish(picture()), 0);
    EXPECT_EQ(view->Geometry().GetLineAtRow(80)->markerIndex, -1);
    EXPECT_TRUE(view->Raster().GetEventRows().empty());
    DoubleClick(view, QPoint(160, 85));
    EXPECT_FALSE(view->GetTipWindow()->isVisible());
}

TEST_F(ToolsTest, JumpsHighlightTheMarkerTheyBringOnThePicture)
{
    CDataManager dm;
    ASSERT_TRUE(Survey().Open(dm, m_tmp / "s.sds"));
    TMarker m = StarboardMarker(20);
    ASSERT_EQ(dm.AddMarker(&m), 0);
    m_main.dm = &dm;
    CWaterfallView* view = MakeView(dm);
    auto tick = [&] { DispatchToWindow(view, WM_TIMER, CWaterfallView::kFollowTimer, 0); };
    const double time = dm.GetSonarElement(30)->pingTime;
    const struct {
        const char* how;
        int target;
        std::function<void()> jump;
    } jumps[] = {
        // The marker window's Jump moves the playback position.
        {"playback position", 30, [&] { view->SendMessage(WM_VORN_PLAYBACKPOSITION, 30, 0); tick(); }},
        {"jump to time", dm.FindSonarElementIndex(time),
         [&] { view->SendMessage(WM_VORN_JUMPTOTIME, 0, reinterpret_cast<LPARAM>(&time)); }},
        {"capture position", 30, [&] { view->SendMessage(WM_VORN_CAPTUREPOSITION, 30, 0); }},
    };
    for (const auto& j : jumps) {
        // From the newest ping, with the marker far below the picture.
        view->SendMessage(WM_VORN_PLAYBACKPOSITION, 149, 0);
        tick();
        DispatchToWindow(view, WM_TIMER, CWaterfallView::kHighlightTimer, 0);
        ASSERT_EQ(view->Raster().GetCurrentElement(), 149);
        ASSERT_FALSE(view->IsHighlightOn());
        j.jump();
        const int at = j.target;
        EXPECT_EQ(view->Raster().GetCurrentElement(), at) << j.how;
        EXPECT_TRUE(view->IsHighlightOn()) << j.how;
        EXPECT_EQ(view->GetMarkerPoint(), QPoint(150, at - 20)) << j.how;
    }
    // A capture a few pings on steps the picture, and the highlight moves down with its ping.
    const QRect rect = view->GetHighlightRect();
    view->SendMessage(WM_VORN_CAPTUREPOSITION, 35, 0);
    EXPECT_EQ(view->Raster().GetCurrentElement(), 35);
    EXPECT_EQ(view->GetMarkerPoint(), QPoint(150, 15));
    EXPECT_EQ(view->GetHighlightRect(), rect.translated(0, 5));
}

TEST_F(ToolsTest, SteppingBackHighlightsAMarkerComingInAtTheBottom)
{
    CDataManager dm;
    ASSERT_TRUE(Survey().Open(dm, m_tmp / "s.sds"));
    TMarker m = StarboardMarker(40);
    ASSERT_EQ(dm.AddMarker(&m), 0);
    m_main.dm = &dm;
    CWaterfallView* view = MakeView(dm);   // rows of elements 149 down to 50
    auto stepTo = [&](int element) {
        view->SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(element), 0);
        DispatchToWindow(view, WM_TIMER, CWaterfallView::kFollowTimer, 0);
        ASSERT_EQ(view->Raster().GetCurrentElement(), element);
    };
    EXPECT_FALSE(view->IsHighlightOn());
    stepTo(135);
    EXPECT_TRUE(view->IsHighlightOn());
    EXPECT_EQ(view->GetMarkerPoint(), QPoint(150, 95));
    // A step that brings in no marker row highlights nothing; the one on the picture stays.
    DispatchToWindow(view, WM_TIMER, CWaterfallView::kHighlightTimer, 0);
    stepTo(133);
    EXPECT_FALSE(view->IsHighlightOn());
    // Forward the marker leaves at the bottom; back again it comes in once more.
    stepTo(145);
    stepTo(139);
    EXPECT_TRUE(view->IsHighlightOn());
    EXPECT_EQ(view->GetMarkerPoint(), QPoint(150, 99));
}

TEST_F(ToolsTest, SteppingForwardHighlightsANewMarkerRowAsASquareOfItsWidth)
{
    CDataManager dm;
    ASSERT_TRUE(Survey().Open(dm, m_tmp / "s.sds"));
    // 5 m wide is 10 pixels; 2 m along track over pings 0.5 m apart is 4 rows.
    TMarker m = StarboardMarker(145);
    m.Width = 5.0;
    m.Height = 2.0;
    ASSERT_EQ(dm.AddMarker(&m), 0);
    m_main.dm = &dm;
    CWaterfallView* view = MakeView(dm);
    // The rebuild knows the ping's height.
    EXPECT_TRUE(view->IsHighlightOn());
    EXPECT_EQ(view->GetHighlightRect(), QRect(145, 2, 10, 4));

    for (int element : {140, 147}) {
        view->SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(element), 0);
        DispatchToWindow(view, WM_TIMER, CWaterfallView::kFollowTimer, 0);
        ASSERT_EQ(view->Raster().GetCurrentElement(), element);
        if (element == 140)
            DispatchToWindow(view, WM_TIMER, CWaterfallView::kHighlightTimer, 0);
    }
    // Come in at the top, its ping has no rows painted yet when it is highlighted.
    EXPECT_TRUE(view->IsHighlightOn());
    EXPECT_EQ(view->GetMarkerPoint(), QPoint(150, 2));
    EXPECT_EQ(view->GetHighlightRect(), QRect(145, -3, 10, 10));
}

TEST_F(ToolsTest, EveryRebuildEndsTheToolThatWasRunning)
{
    CDataManager dm;
    ASSERT_TRUE(Survey().Open(dm, m_tmp / "s.sds"));
    CWaterfallView* view = MakeView(dm);
    CWaterfallFeatureSettings features = view->GetFeatureSettings();
    const double time = dm.GetSonarElement(20)->pingTime;
    const struct {
        const char* what;
        UINT tool;
        std::function<void()> rebuild;
    } cases[] = {
        {"resize", CWaterfallView::ID_LENGTH_TOOL, [&] { view->resize(200, 120); }},
        {"channels", CWaterfallView::ID_AREA_TOOL, [&] { view->SendMessage(WM_VORN_SETCHANNELS, 2, 0); }},
        {"features", CWaterfallView::ID_HEIGHT_TOOL,
         [&] { view->SendMessage(WM_VORN_SETWATERFALLFEATURESETTINGS, reinterpret_cast<WPARAM>(&features), 0); }},
        {"jump to time", CWaterfallView::ID_LENGTH_TOOL,
         [&] { view->SendMessage(WM_VORN_JUMPTOTIME, 0, reinterpret_cast<LPARAM>(&time)); }},
        // The marker tool leaves playback running: a jump of the position rebuilds under it.
        {"playback jump", CWaterfallView::ID_MARKER_TOOL, [&] {
             view->SendMessage(WM_VORN_PLAYBACKPOSITION, 149, 0);
             DispatchToWindow(view, WM_TIMER, CWaterfallView::kFollowTimer, 0);
         }},
    };
    for (const auto& c : cases) {
        view->OnCommand(c.tool);
        Click(view, QPoint(120, 30));
        ASSERT_NE(view->GetToolMode(), CWaterfallView::TOOL_NONE) << c.what;
        ASSERT_TRUE(m_toolbar->FindAction(c.tool)->isChecked()) << c.what;
        const bool paused = !view->AreUpdatesEnabled();
        const int resumes = Pauses(0);
        c.rebuild();
        EXPECT_EQ(view->GetToolMode(), CWaterfallView::TOOL_NONE) << c.what;
        EXPECT_EQ(view->GetToolStep(), 0) << c.what;
        EXPECT_FALSE(view->IsCursorClipped()) << c.what;
        EXPECT_TRUE(view->AreUpdatesEnabled()) << c.what;
        EXPECT_EQ(Pauses(0), resumes + (paused ? 1 : 0)) << c.what;
        EXPECT_FALSE(m_toolbar->FindAction(c.tool)->isChecked()) << c.what;
    }
    EXPECT_EQ(view->Raster().Height(), 120);
    EXPECT_EQ(view->Raster().GetChannelMode(), 1);
    EXPECT_EQ(view->Raster().GetCurrentElement(), 149);
}

TEST_F(ToolsTest, TipOfAMarkerWithoutAPictureReadsAsAWaypoint)
{
    CDataManager dm;
    ASSERT_TRUE(Survey().Open(dm, m_tmp / "s.sds"));
    CWaterfallView* view = MakeView(dm);
    const struct {
        int type;
        const char* file;
        const char* text;
    } cases[] = {
        {0, "No File Defined", "Type: Waypoint\nName: M0"},
        {TMarker::TYPE_WAYPOINT, "MARK0001.gif", "Type: Waypoint\nName: M1"},
        {2, "MARK0002.gif", "Type: Marker\nName: M2"},
    };
    int index = 0;
    for (const auto& c : cases) {
        TMarker m;
        m.Name = "M" + std::to_string(index);
        m.Type = c.type;
        m.Filename = c.file;
        view->ShowMarkerTip(index++, m, QPoint(100, 50));
        EXPECT_TRUE(TipText(view).startsWith(c.text)) << TipText(view).toStdString();
    }
}

TEST_F(ToolsTest, NoAltitudeLineIsDrawnOverThePicture)
{
    CDataManager dm;
    ASSERT_TRUE(BlackSurvey().Open(dm, m_tmp / "s.sds"));
    CWaterfallView* view = MakeView(dm);
    CWaterfallView::SetBlinkCounter(0);
    const QImage without = view->grab().toImage();
    view->GetAlerts().SetAltitudeAlarm(true, 3.5, "m");
    EXPECT_TRUE(view->grab().toImage() == without);
}

// Every drawing the readouts make, each state's whole rendered view pinned by its hash: the
// towfish and the 10 % lines of each channel mode, the depth pick and marker labels, every step
// of the length, area and height tools, and the highlight with its marker ring.
TEST_F(ToolsTest, ReadoutsOfEveryToolStateArePinned)
{
    CDataManager dm;
    ASSERT_TRUE(CSyntheticSurvey(Survey()).Sample([](int, bool, int) { return 0; }).Open(dm, m_tmp / "s.sds"));
    m_main.dm = &dm;
    CWaterfallView* view = MakeView(dm, 200, 100);
    CWaterfallView::SetBlinkCounter(3);
    auto hash = [&] {
        const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        std::uint64_t h = 1469598103934665603ull;
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                h = (h ^ (row[x] & 0xFFFFFFu)) * 1099511628211ull;
        }
        return h;
    };
    std::vector<std::pair<std::string, std::uint64_t>> seen;
    auto shot = [&](const char* what) { seen.emplace_back(what, hash()); };

    shot("towfish and both sides' lines");
    view->SendMessage(WM_VORN_SETCHANNELS, 1, 0);
    shot("port");
    view->SendMessage(WM_VORN_SETCHANNELS, 2, 0);
    shot("starboard");
    view->SendMessage(WM_VORN_SETCHANNELS, 0, 0);

    Mouse(view, QEvent::MouseButtonPress, QPoint(150, 20));
    Mouse(view, QEvent::MouseMove, QPoint(160, 20));
    shot("pick label");
    Mouse(view, QEvent::MouseButtonRelease, QPoint(160, 20));

    view->OnCommand(CWaterfallView::ID_LENGTH_TOOL);
    Click(view, QPoint(120, 30));
    Mouse(view, QEvent::MouseMove, QPoint(160, 50));
    shot("length, first end");
    Click(view, QPoint(170, 60));
    shot("length, both ends");
    Key(view, Qt::Key_Escape);

    view->OnCommand(CWaterfallView::ID_AREA_TOOL);
    Mouse(view, QEvent::MouseMove, QPoint(40, 40));
    shot("area, no corner");
    Click(view, QPoint(120, 20));
    Mouse(view, QEvent::MouseMove, QPoint(140, 25));
    shot("area, one corner");
    Click(view, QPoint(140, 25));
    Click(view, QPoint(150, 50));
    shot("area, open outline");
    DoubleClick(view, QPoint(110, 45));
    shot("area, closed");
    Click(view, QPoint(60, 60), Qt::RightButton);

    view->OnCommand(CWaterfallView::ID_HEIGHT_TOOL);
    Mouse(view, QEvent::MouseMove, QPoint(115, 40));
    Click(view, QPoint(110, 40));
    shot("height, one point");
    Click(view, QPoint(130, 45));
    shot("height, two points");
    Click(view, QPoint(150, 50));
    shot("height, three points");
    Click(view, QPoint(60, 60), Qt::RightButton);

    view->OnCommand(CWaterfallView::ID_MARKER_TOOL);
    Mouse(view, QEvent::MouseButtonPress, QPoint(40, 70));
    Mouse(view, QEvent::MouseMove, QPoint(45, 70));
    shot("marker position label");
    Click(view, QPoint(60, 60), Qt::RightButton);

    view->SetHighlightRect(QRect(20, 10, 60, 30));
    view->SetMarkerPoint(QPoint(100, 50));
    shot("highlight and marker ring");

    const std::vector<std::pair<std::string, std::uint64_t>> pinned = {
        {"towfish and both sides' lines", 0x428611FB5F688EA3ull},
        {"port", 0x4DCEB21C481EF5A3ull},
        {"starboard", 0xDB12D9E9C11136A3ull},
        {"pick label", 0x4EA90A15E696B584ull},
        {"length, first end", 0x3C14A5246DF262EDull},
        {"length, both ends", 0x858262D275D395E3ull},
        {"area, no corner", 0x0ABA32C03E650833ull},
        {"area, one corner", 0x1F54F83792F26DACull},
        {"area, open outline", 0x561D67A857F1A7B7ull},
        {"area, closed", 0xD0709D931657C2EBull},
        {"height, one point", 0xD30523648FBDC03Bull},
        {"height, two points", 0x8C752965E4A4881Dull},
        {"height, three points", 0x83D7186528B04737ull},
        {"marker position label", 0x5DA43AB4C8B8E9B4ull},
        {"highlight and marker ring", 0xC568020CC21A3FCBull},
    };
    ASSERT_EQ(seen.size(), pinned.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].second, pinned[i].second) << seen[i].first;
}
