// The main frame's answers to the marker and layback messages and the marker report capture,
// on a real data manager recording a survey.
#include "FrameFixture.h"
#include "app/MainFrame.h"
#include "app/kit/Messages.h"
#include "events/LaybackEvent.h"
#include "events/Marker.h"
#include "recording/Survey.h"

#include <QImage>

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
