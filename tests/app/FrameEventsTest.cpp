// The main frame's answers to the marker and layback messages and the marker report capture,
// on a real data manager recording a survey.
#include "FrameFixture.h"
#include "app/MainFrame.h"
#include "app/kit/Messages.h"
#include "events/LaybackEvent.h"
#include "events/Marker.h"
#include "platform/Format.h"
#include "platform/Image.h"
#include "recording/Survey.h"
#include "recording/SurveyReport.h"
#include "support/SurveyBuilder.h"
#include "app/kit/Utilities.h"
#include "waterfall/WaterfallFrame.h"
#include "waterfall/WaterfallToolbar.h"
#include "waterfall/WaterfallView.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>

#include <cmath>
#include <cstring>

using frametest::ClearFrameRegistry;
using frametest::CProbe;
using testsupport::WaitUntil;
namespace fs = std::filesystem;

namespace {

class FrameEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearFrameRegistry();
        m_frame = std::make_unique<CMainFrame>();
        SetMainWindow(m_frame.get());
        ASSERT_TRUE(m_frame->Create());

        CSurvey record;
        record.SetName("S1");
        record.SetFolder(m_dir.path().string());
        ASSERT_TRUE(m_dm.NewSurvey(record));
        using namespace sdsbuild;
        Bytes sync = Sync(0, 1700000000);
        m_dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(sync.data()), sync.data() + 16);
        for (int i = 0; i < 20; ++i) {
            Snr2Channel port;
            port.id = 1;
            port.range = 50.f;
            port.samples.assign(64, 100);
            Snr2Channel stbd = port;
            stbd.id = 2;
            Bytes ping = Snr2(static_cast<std::uint32_t>(i + 1), 1500.f, {port, stbd},
                              static_cast<std::uint32_t>(100 + 100 * i));
            m_dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(ping.data()), ping.data() + 16);
        }
        ASSERT_TRUE(WaitUntil([&] { return m_dm.GetSonarElementCount() >= 19; }, 10000));
        m_frame->Router().Subscribers().Subscribe(&m_probe);
        m_frame->SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&m_dm), 0);
    }

    void TearDown() override
    {
        m_frame->Router().Subscribers().Unsubscribe(&m_probe);
        m_frame->SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
        m_dm.Close();
        m_frame.reset();
        ClearFrameRegistry();
    }

    LRESULT Send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return m_frame->SendMessage(msg, w, l); }
    template <class T>
    static WPARAM P(T* p) { return reinterpret_cast<WPARAM>(p); }

    testsupport::TempDir m_dir;
    CDataManager m_dm;
    std::unique_ptr<CMainFrame> m_frame;
    CProbe m_probe;
};

} // namespace

TEST_F(FrameEvents, MarkerMessagesReachTheSurveyAndAnnounceOnlyWhatHappened)
{
    TMarker m;
    m.SonarElementIndex = 4;
    m.Name = "wreck";
    ASSERT_EQ(Send(WM_VORN_MARKEREVENT_ADD, P(&m)), 0);
    EXPECT_EQ(m_dm.GetSonarElement(4)->markerId, 0);
    EXPECT_TRUE(WaitUntil([&] { return m_probe.Count(WM_VORN_MARKEREVENT_CHANGED) == 1; }, 2000));
    EXPECT_EQ(m_probe.Last(WM_VORN_MARKEREVENT_CHANGED)->lParam, 1);

    TMarker read;
    ASSERT_EQ(Send(WM_VORN_MARKEREVENT_GET, 0, reinterpret_cast<LPARAM>(&read)), 1);
    EXPECT_EQ(read.Name, "wreck");
    EXPECT_EQ(Send(WM_VORN_MARKEREVENT_COUNT), 1);
    const LRESULT next = Send(WM_VORN_MARKEREVENT_NEXTID);
    EXPECT_EQ(Send(WM_VORN_MARKEREVENT_NEXTID), next + 1);

    read.SonarElementIndex = 6;
    EXPECT_EQ(Send(WM_VORN_MARKEREVENT_SET, 0, reinterpret_cast<LPARAM>(&read)), 1);
    EXPECT_EQ(m_dm.GetSonarElement(4)->markerId, -1);
    EXPECT_EQ(m_dm.GetSonarElement(6)->markerId, 0);
    EXPECT_EQ(Send(WM_VORN_MARKEREVENT_SET, 5, reinterpret_cast<LPARAM>(&read)), 0);
    EXPECT_EQ(Send(WM_VORN_MARKEREVENT_DELETE, 5), 0);
    EXPECT_EQ(Send(WM_VORN_MARKEREVENT_DELETE, 0), 1);
    EXPECT_EQ(m_dm.GetSonarElement(6)->markerId, -1);
    ASSERT_TRUE(WaitUntil([&] { return m_probe.Count(WM_VORN_MARKEREVENT_CHANGED) == 3; }, 2000));
    EXPECT_EQ(m_probe.Last(WM_VORN_MARKEREVENT_CHANGED)->lParam, 2);
}

TEST_F(FrameEvents, LaybackMessagesFindTheEventInForce)
{
    CLaybackEvent e;
    e.SonarElementIndex = 2;
    e.Time = m_dm.GetSonarElement(2)->pingTime;
    e.XOffset = 4.0;
    Send(WM_VORN_LAYBACKEVENT_ADD, P(&e));
    EXPECT_EQ(m_dm.GetSonarElement(2)->laybackEventId, 0);
    EXPECT_EQ(Send(WM_VORN_LAYBACKEVENT_COUNT), 1);
    EXPECT_EQ(Send(WM_VORN_LAYBACKEVENT_INDEXCOUNT), 1);

    CLaybackEvent found;
    double before = e.Time - 0.01, after = e.Time + 1.0;
    EXPECT_EQ(Send(WM_VORN_LAYBACKEVENT_FIND, P(&before), reinterpret_cast<LPARAM>(&found)), 0);
    ASSERT_EQ(Send(WM_VORN_LAYBACKEVENT_FIND, P(&after), reinterpret_cast<LPARAM>(&found)), 1);
    EXPECT_EQ(found.XOffset, 4.0);

    e.SonarElementIndex = 3;
    EXPECT_EQ(Send(WM_VORN_LAYBACKEVENT_SET, 0, reinterpret_cast<LPARAM>(&e)), 1);
    EXPECT_EQ(m_dm.GetSonarElement(2)->laybackEventId, -1);
    EXPECT_EQ(m_dm.GetSonarElement(3)->laybackEventId, 0);
    EXPECT_EQ(Send(WM_VORN_LAYBACKEVENT_DELETE, 0), 1);
    EXPECT_EQ(Send(WM_VORN_LAYBACKEVENT_INDEXCOUNT), 0);
    EXPECT_TRUE(WaitUntil([&] { return m_probe.Count(WM_VORN_LAYBACKEVENT_CHANGED) == 3; }, 2000));
}

TEST_F(FrameEvents, MarkerCaptureMovesToTheMarkerAndSavesTheReportImage)
{
    fs::create_directories(m_dir / "report");
    TMarker m;
    m.SonarElementIndex = 5;
    ASSERT_EQ(Send(WM_VORN_MARKEREVENT_ADD, P(&m)), 0);
    TMarker waypoint;
    waypoint.Type = TMarker::TYPE_WAYPOINT;
    ASSERT_EQ(Send(WM_VORN_MARKEREVENT_ADD, P(&waypoint)), 1);

    EXPECT_EQ(Send(WM_VORN_CAPTUREMARKERIMAGE, 1), -1);
    EXPECT_EQ(Send(WM_VORN_CAPTUREMARKERIMAGE, 9), -1);
    EXPECT_FALSE(fs::exists(m_dir / "report" / "WF0001.jpg"));

    ASSERT_EQ(Send(WM_VORN_CAPTUREMARKERIMAGE, 0), 0);
    EXPECT_EQ(m_frame->Router().GetPlaybackPosition(0), 5);
    EXPECT_GE(m_probe.Count(WM_VORN_CAPTUREPOSITION), 1);
    QImage saved(QString::fromStdString((m_dir / "report" / "WF0000.jpg").string()));
    EXPECT_FALSE(saved.isNull());
}

namespace {

// How much of a circle of radius 24 around the point is drawn in the highlight's colour
// (the cyan a capture starts with, paled by the JPEG; the data's palette is red to brown), 0 to 1.
double HighlightRingAt(const platform::CImage& image, int cx, int cy)
{
    auto highlight = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= image.GetWidth() || y >= image.GetHeight())
            return false;
        const platform::RGBColor c = image.GetPixelColor(x, y);
        return c.g > 140 && c.g > c.r + 25 && c.b > 100;
    };
    const int samples = 24;
    int found = 0;
    for (int k = 0; k < samples; ++k) {
        const double a = 2 * M_PI * k / samples;
        const int x = cx + static_cast<int>(std::lround(24 * std::cos(a)));
        const int y = cy + static_cast<int>(std::lround(24 * std::sin(a)));
        bool hit = false;
        for (int dy = -1; dy <= 1 && !hit; ++dy)
            for (int dx = -1; dx <= 1 && !hit; ++dx)
                hit = highlight(x + dx, y + dy);
        found += hit ? 1 : 0;
    }
    return double(found) / samples;
}

} // namespace

// The report's captures, read back from the saved JPEGs: each shows its own marker with the
// highlight around it, on pings of several rows each, whether the picture gets there by
// stepping or by a rebuild; and the waterfalls' clocks show that ping's time as it is taken.
TEST(FrameReportCaptures, EachCaptureShowsItsOwnMarkerHighlightedAndItsTime)
{
    ClearFrameRegistry();
    testsupport::TempDir dir;
    auto frame = std::make_unique<CMainFrame>();
    SetMainWindow(frame.get());
    ASSERT_TRUE(frame->Create());
    frame->show();
    frame->resize(1000, 700);
    QApplication::processEvents();
    CWaterfallView* view = frame->GetWaterfallView();
    ASSERT_NE(view, nullptr);
    const int width = view->Raster().Width();
    const int height = view->Raster().Height();
    ASSERT_GT(width, 200);
    ASSERT_GT(height, 200);

    // 50 m a side on both sides: a pixel is 100 / width metres across; pings three times
    // that apart take three rows each.
    const double spacing = 3 * 100.0 / width;
    const int rows = 3;
    // Marker 1 a sixth of a screen of pings on (half a screen of rows: marker 0 is still on
    // the picture), marker 2 most of a screen of pings further.
    const int elements[] = {100, 100 + height / 6, 100 + height / 6 + height * 4 / 5};
    const auto survey = surveybuild::CSyntheticSurvey()
                            .Pings(elements[2] + 200)
                            .Samples(100)
                            .RangeMetres(50)
                            .IntervalMs(100)
                            .Spacing(spacing)
                            .Sample([](int, bool, int) { return 30; });
    CDataManager dm;
    {
        CSurvey record;
        record.SetName("S1");
        record.SetFolder(dir.path().string());
        ASSERT_TRUE(dm.NewSurvey(record));
        const sdsbuild::Bytes all = survey.Build();
        for (std::size_t at = 0; at + 16 <= all.size();) {
            std::uint32_t length;
            std::memcpy(&length, all.data() + at, 4);
            dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(all.data() + at), all.data() + at + 16);
            at += 16 + length;
        }
        ASSERT_TRUE(WaitUntil([&] { return dm.GetSonarElementCount() >= survey.PingCount(); }, 20000));
    }
    frame->SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    for (int e : elements) {
        TMarker m;
        m.SonarElementIndex = e;
        m.Time = dm.GetSonarElement(e)->pingTime;
        m.SonarChannel = 2;
        m.Range = 25.0;
        // The jump puts the marker's ping 20 pings below the top of the picture.
        m.Height = 20.5 * spacing;
        m.Width = 10.0;
        ASSERT_GE(frame->SendMessage(WM_VORN_MARKEREVENT_ADD, reinterpret_cast<WPARAM>(&m)), 0);
    }
    QApplication::processEvents();

    // A capture brings both waterfalls to its ping, also Waterfall View 2 when it plays on its
    // own: both clocks are read as each capture is taken.
    auto* view2 = frame->findChild<CWaterfallFrame*>();
    ASSERT_NE(view2, nullptr);
    ASSERT_NE(view2->GetToolBar(), nullptr);
    view2->SetSyncWithMaster(false);
    struct ClockWatch : CDataManagerReportSource {
        using CDataManagerReportSource::CDataManagerReportSource;
        CMainFrame* frame = nullptr;
        std::vector<QLineEdit*> clocks;
        std::vector<int> captured;                  // the ping each capture shows
        std::vector<std::vector<std::string>> shown;
        void CaptureMarkerImage(int index) override
        {
            CDataManagerReportSource::CaptureMarkerImage(index);
            captured.push_back(frame->Router().GetPlaybackPosition(0));
            shown.emplace_back();
            for (QLineEdit* clock : clocks)
                shown.back().push_back(clock->text().toStdString());
        }
    } source(&dm);
    source.frame = frame.get();
    source.clocks = {frame->GetWaterfallToolbar()->TimeBox(), view2->GetToolBar()->TimeBox()};
    ASSERT_NE(source.clocks[0], nullptr);
    ASSERT_NE(source.clocks[1], nullptr);
    CSurveyReport report(source);
    ASSERT_TRUE(report.Write());
    ASSERT_EQ(source.shown.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The marker's ping a little below the top one, which the clock gives as always.
        EXPECT_GE(source.captured[i], elements[i]);
        EXPECT_LE(source.captured[i], elements[i] + 21);
        const CSonarElement* top = dm.GetSonarElement(source.captured[i]);
        ASSERT_NE(top, nullptr);
        const std::string time = FormatDuration(top->pingTime - dm.GetFirstSyncTime());
        EXPECT_EQ(source.shown[i], (std::vector<std::string>{time, time}));
    }

    const QPoint origin = view->mapTo(frame.get(), QPoint(0, 0));
    // Starboard 25 m of 50: three quarters across; the marker's ping 20 pings of 3 rows down.
    const QPoint expected = origin + QPoint(width * 3 / 4, 20 * rows);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        platform::CImage image;
        ASSERT_TRUE(image.Load(dir / "report" / platform::Format("WF%04i.jpg", i), platform::ImageFormat::Jpeg));
        ASSERT_EQ(image.GetWidth(), frame->width());
        // The top ping may show only some of its rows.
        double best = 0;
        for (int dy = -rows; dy <= rows; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                best = std::max(best, HighlightRingAt(image, expected.x() + dx, expected.y() + dy));
        EXPECT_GT(best, 0.4);
    }
    // Marker 0 is still on the picture of marker 1, without the highlight.
    platform::CImage second;
    ASSERT_TRUE(second.Load(dir / "report" / "WF0001.jpg", platform::ImageFormat::Jpeg));
    const QPoint below = expected + QPoint(0, (elements[1] - elements[0]) * rows);
    EXPECT_LT(HighlightRingAt(second, below.x(), below.y()), 0.2);

    frame->SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
    dm.Close();
    frame.reset();
    SetMainWindow(nullptr);
    ClearFrameRegistry();
}
