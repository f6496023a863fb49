// The instrument windows on the offscreen platform: the A-mode row's picture and its
// first-view and second-view messages, the signal statistics window's texts, and the image
// adjustment window: settings shown from the frame never go back, a locked drag moves both
// histograms with one send per move, and its settings change a waterfall view's picture.
#include "waterfall/AModeView.h"
#include "waterfall/HistogramCtrl.h"
#include "waterfall/ImageAdjustmentDlg.h"
#include "waterfall/RangeRulerView.h"
#include "waterfall/SignalStatisticsDlg.h"
#include "waterfall/WaterfallView.h"

#include "data/SonarElement.h"
#include "recording/DataManager.h"
#include "res/Resource.h"
#include "support/SurveyBuilder.h"
#include "support/TestSupport.h"
#include "ViewFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>

#include <string>

#include <gtest/gtest.h>

using surveybuild::CSyntheticSurvey;
using viewtest::CMainStub;

namespace {

class InstrumentViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMainWindow(&main);
        CSyntheticSurvey survey;
        survey.Pings(10).Samples(100).Sample([](int, bool port, int s) { return port ? (s < 50 ? 255 : 0) : 128; });
        ASSERT_TRUE(survey.Open(dm, tmp / "instruments.sds"));
    }
    void TearDown() override { SetMainWindow(nullptr); }

    void Mouse(QWidget* w, QEvent::Type type, int x, int y)
    {
        QMouseEvent e(type, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

    testsupport::TempDir tmp;
    CDataManager dm;
    CMainStub main;
};

} // namespace

TEST_F(InstrumentViewTest, AModeDrawsItsOwnViewsPingAndGoesBlackWhenTheSurveyCloses)
{
    CAModeView first;
    CAModeView second;
    second.SetSecondView(true);
    for (CAModeView* v : {&first, &second}) {
        v->resize(200, 40);
        v->show();
    }
    QApplication::processEvents();
    first.OnInitialUpdate();
    EXPECT_EQ(main.Count(WM_VORN_SUBSCRIBE), 1);
    CSonarElement* e = dm.GetSonarElement(3);
    const LPARAM element = reinterpret_cast<LPARAM>(e);
    // Each acts on its own view's messages only.
    EXPECT_EQ(first.SendMessage(WM_VORN_PLAYBACKPOSITION, 3, element), 1);
    EXPECT_EQ(second.SendMessage(WM_VORN_PLAYBACKPOSITION, 3, element), 0);
    EXPECT_EQ(second.SendMessage(WM_VORN_PLAYBACKPOSITION2, 3, element), 1);
    EXPECT_EQ(first.SendMessage(WM_VORN_SETCHANNELS2, 2, 0), 0);
    EXPECT_EQ(second.SendMessage(WM_VORN_SETCHANNELS2, 2, 0), 1);
    EXPECT_EQ(first.GetElement(), e);

    first.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    DispatchToWindow(&first, WM_TIMER, CAModeView::kRefreshTimer, 0);
    QImage image = first.grab().toImage();
    // Port (raw: the stub's settings) is full height near the nadir, nothing far out; starboard half height.
    EXPECT_EQ(image.pixel(90, 1), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(10, 38), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(150, 30), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(150, 10), qRgb(0, 0, 0));

    // Starboard alone across the whole width after the next refresh.
    second.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    DispatchToWindow(&second, WM_TIMER, CAModeView::kRefreshTimer, 0);
    image = second.grab().toImage();
    EXPECT_EQ(image.pixel(5, 30), qRgb(0, 255, 0));
    EXPECT_EQ(second.Trace().Bars().size(), 200u);

    first.SendMessage(WM_VORN_CLEARDATAMANAGER, 0, 0);
    image = first.grab().toImage();
    EXPECT_EQ(image.pixel(90, 30), qRgb(0, 0, 0));
    EXPECT_EQ(first.GetElement(), nullptr);
}

TEST_F(InstrumentViewTest, RangeRulerFollowsItsViewsRangeAndUnits)
{
    CRangeRulerView ruler;
    ruler.SetSecondView(true);
    ruler.resize(400, 32);
    ruler.show();
    QApplication::processEvents();
    double range, delay;
    ruler.CurrentRange(&range, &delay);
    EXPECT_EQ(range, 10.0);   // no element: 10 m
    const LPARAM element = reinterpret_cast<LPARAM>(dm.GetSonarElement(2));
    EXPECT_EQ(ruler.SendMessage(WM_VORN_PLAYBACKPOSITION, 2, element), 0);
    EXPECT_EQ(ruler.SendMessage(WM_VORN_PLAYBACKPOSITION2, 2, element), 1);
    ruler.CurrentRange(&range, &delay);
    EXPECT_NEAR(range, 50.0, 0.01);
    CUnitSettings feet;
    feet.SetLengthDisplayUnit(1);
    ruler.SendMessage(WM_VORN_SETUNITSETTINGS, reinterpret_cast<WPARAM>(&feet), 0);
    main.units = feet;   // the frame's copy, which the refresh takes again
    EXPECT_EQ(ruler.CurrentLayout().unitText, "ft");
    EXPECT_FALSE(ruler.grab().toImage().isNull());
}

namespace {

// A main window that also answers View 1's displayed element.
class CMainWithElement : public CMainStub {
public:
    CSonarElement* element = nullptr;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_VORN_GETPLAYBACKELEMENT) {
            received.push_back({msg, wParam, lParam});
            return reinterpret_cast<LRESULT>(element);
        }
        return CMainStub::WindowProc(msg, wParam, lParam);
    }
};

} // namespace

TEST_F(InstrumentViewTest, SignalStatisticsShowTheDisplayedPingPerSlot)
{
    CMainWithElement withElement;
    SetMainWindow(&withElement);
    CSignalStatisticsDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_SIGNAL_STATISTICS_DLG, nullptr));
    EXPECT_EQ(dlg.Value(0, 0)->text(), "NA");
    dlg.OnTimer(CSignalStatisticsDlg::kRefreshTimer);   // hidden: nothing asked
    EXPECT_EQ(withElement.Count(WM_VORN_GETDATAMANAGER), 0);
    dlg.show();
    QApplication::processEvents();
    dlg.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    withElement.element = dm.GetSonarElement(4);
    dlg.OnTimer(CSignalStatisticsDlg::kRefreshTimer);
    EXPECT_EQ(dlg.Value(0, 0)->text(), "PORT 1");
    EXPECT_EQ(dlg.Value(1, 0)->text(), "STBD 1");
    EXPECT_EQ(dlg.Value(0, 1)->text(), "400 kHz");
    EXPECT_EQ(dlg.Value(1, 3)->text(), QString::number(static_cast<int>(128 / 255.0 * 65535.0)));
    EXPECT_EQ(dlg.Value(2, 2)->text(), "NA");

    // "Process Data" on the port block: at the next tick its figures are those of the
    // processed samples; the starboard block's stay as they were.
    withElement.adjust[0].ViewRawData = false;
    withElement.adjust[0].LeftColorScaleMax = 0.5;
    withElement.adjust[0].RightColorScaleMax = 0.5;
    dlg.OnTimer(CSignalStatisticsDlg::kRefreshTimer);
    std::string before[2][3];
    for (int b = 0; b < 2; ++b)
        for (int row = 2; row <= 4; ++row)
            before[b][row - 2] = dlg.Value(b, row)->text().toStdString();
    dlg.ProcessBox(0)->click();
    EXPECT_TRUE(dlg.Statistics().GetProcessData(0));
    dlg.OnTimer(CSignalStatisticsDlg::kRefreshTimer);
    EXPECT_NE(dlg.Value(0, 2)->text().toStdString(), before[0][0]);
    for (int row = 2; row <= 4; ++row)
        EXPECT_EQ(dlg.Value(1, row)->text().toStdString(), before[1][row - 2]) << row;
    SetMainWindow(&main);
}

TEST_F(InstrumentViewTest, ImageAdjustmentCaptionsEachHistogram)
{
    CImageAdjustmentDlg dlg;
    dlg.resize(600, 300);
    dlg.OnInitDialog();
    dlg.KillTimer(CImageAdjustmentDlg::kTickTimer);
    dlg.show();
    QApplication::processEvents();
    std::vector<QLabel*> captions;
    for (QLabel* l : dlg.findChildren<QLabel*>())
        if (l->text() == "Data Histogram" && l->isVisible())
            captions.push_back(l);
    ASSERT_EQ(captions.size(), 2u);
    // One above each histogram, within its width.
    for (CHistogramCtrl* h : {dlg.PortHistogram(), dlg.StarboardHistogram()}) {
        int over = 0;
        for (QLabel* l : captions) {
            const QRect c = l->geometry();
            over += c.bottom() < h->geometry().top() && c.left() >= h->geometry().left() &&
                    c.left() < h->geometry().right();
        }
        EXPECT_EQ(over, 1) << h->objectName().toStdString();
    }
}

TEST_F(InstrumentViewTest, ImageAdjustmentSendsOperatorChangesOnlyAndChangesTheViewsPicture)
{
    CImageAdjustmentDlg dlg;
    dlg.resize(600, 300);
    dlg.OnInitDialog();
    // Ticks by hand only: a window tick coming in while events are processed would show the
    // frame's settings again or send, at a moment that depends on the machine's load.
    dlg.KillTimer(CImageAdjustmentDlg::kTickTimer);
    dlg.show();
    QApplication::processEvents();
    main.adjust[0].ViewRawData = false;
    main.adjust[0].ColorScalesLocked = true;
    main.adjust[0].LeftColorScaleMax = 0.8;
    main.adjust[0].RightColorScaleMax = 0.6;
    dlg.OnTick();   // first tick: the frame's settings shown, nothing sent
    ASSERT_TRUE(dlg.IsInitialised());
    EXPECT_EQ(main.Count(WM_VORN_SETIMAGEADJUSTMENTSETTINGS), 0);
    // Locked: the starboard scale ends on both histograms.
    EXPECT_DOUBLE_EQ(dlg.PortHistogram()->upperLevel(), 0.6);
    EXPECT_EQ(dlg.LevelText(1080)->text(), "60");

    // Settings relayed from the frame move the controls without a send.
    CImageAdjustmentSettings other = main.adjust[0];
    other.ManualVideoGain = true;
    other.LeftVideoGain = 30;
    dlg.SendMessage(WM_VORN_SETIMAGEADJUSTMENTSETTINGS, reinterpret_cast<WPARAM>(&other), 0);
    EXPECT_EQ(dlg.GainSlider(true)->value(), 70);
    EXPECT_TRUE(dlg.GainSlider(true)->isEnabled());
    EXPECT_EQ(main.Count(WM_VORN_SETIMAGEADJUSTMENTSETTINGS), 0);
    EXPECT_EQ(dlg.SendMessage(WM_VORN_SETIMAGEADJUSTMENTSETTINGS2, reinterpret_cast<WPARAM>(&other), 0), 0);

    // A locked drag of the port upper marker: the starboard follows, one send per move.
    CHistogramCtrl* port = dlg.PortHistogram();
    const int y = port->height() - 20;
    Mouse(port, QEvent::MouseButtonPress, port->Model().MarkerX(port->upperLevel()), y);
    ASSERT_EQ(port->Model().Dragging(), CHistogramModel::Marker::Upper);
    const int x = port->Model().MarkerX(0.3);
    Mouse(port, QEvent::MouseMove, x, y);
    Mouse(port, QEvent::MouseMove, x + 1, y);
    Mouse(port, QEvent::MouseButtonRelease, x + 1, y);
    EXPECT_EQ(main.Count(WM_VORN_SETIMAGEADJUSTMENTSETTINGS), 2);
    EXPECT_DOUBLE_EQ(dlg.StarboardHistogram()->upperLevel(), port->upperLevel());
    const CImageAdjustmentSettings* sent =
        MsgW<WM_VORN_SETIMAGEADJUSTMENTSETTINGS>(main.Last(WM_VORN_SETIMAGEADJUSTMENTSETTINGS)->wParam);
    EXPECT_DOUBLE_EQ(sent->RightColorScaleMax, port->upperLevel());
    EXPECT_EQ(sent->LeftVideoGain, 30);

    // "Reset" and "Apply To All Data".
    dlg.OnCommand(1318);
    for (UINT id : {1078u, 1081u})
        EXPECT_EQ(dlg.LevelText(id)->text(), "0");
    for (UINT id : {1080u, 1083u})
        EXPECT_EQ(dlg.LevelText(id)->text(), "100");
    dlg.OnCommand(1201);
    EXPECT_EQ(main.Last(WM_VORN_SETIMAGEADJUSTMENTSETTINGS)->lParam, 1);

    // The histograms fill from the displayed ping; a failed read leaves them as they were.
    dlg.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    CSonarElement* e = dm.GetSonarElement(5);
    dlg.LoadPings(e->GetChannelHeaderIndex(1), 1, e->GetChannelHeaderIndex(0), 2);
    const auto bins = dlg.PortHistogram()->Model().Bins();
    EXPECT_GT(*std::max_element(bins.begin(), bins.end()), 0.0);
    dlg.LoadPings(-1, 1, 1 << 30, 2);
    EXPECT_EQ(dlg.PortHistogram()->Model().Bins(), bins);

    // The settings the window sends, relayed as the frame does, change the view's picture.
    viewtest::CFrameStub frame;
    auto* view = new CWaterfallView;
    frame.splitter->addWidget(view);
    frame.resize(200, 60);
    frame.splitter->setGeometry(0, 0, 200, 60);
    frame.show();
    QApplication::processEvents();
    view->OnInitialUpdate();
    view->SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    view->SendMessage(WM_VORN_PLAYBACKPOSITION, 9, 0);
    DispatchToWindow(view, WM_TIMER, CWaterfallView::kFollowTimer, 0);
    const QImage before = view->grab().toImage();
    Mouse(port, QEvent::MouseButtonPress, port->Model().MarkerX(port->upperLevel()), y);
    Mouse(port, QEvent::MouseMove, port->Model().MarkerX(0.2), y);
    Mouse(port, QEvent::MouseButtonRelease, port->Model().MarkerX(0.2), y);
    view->SendMessage(WM_VORN_SETIMAGEADJUSTMENTSETTINGS, main.Last(WM_VORN_SETIMAGEADJUSTMENTSETTINGS)->wParam, 1);
    const QImage after = view->grab().toImage();
    EXPECT_NE(before, after);
}
