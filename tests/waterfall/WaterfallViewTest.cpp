// Waterfall View windows on the offscreen platform: the picture of a known survey pixel by
// pixel, the first-view and second-view messages, settings that are never sent back, the
// toolbar, the palette bar and the magnifier. The view's timers are driven by hand.
#include "waterfall/MagnWnd.h"
#include "waterfall/PaletteDisplayStatic.h"
#include "waterfall/WaterfallToolbar.h"
#include "waterfall/WaterfallView.h"

#include "recording/DataManager.h"
#include "res/Resource.h"
#include "support/SurveyBuilder.h"
#include "support/TestSupport.h"
#include "ViewFixture.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using surveybuild::CSyntheticSurvey;
using viewtest::CFrameStub;
using viewtest::CMainStub;

namespace {

int Gray(const QImage& image, int x, int y)
{
    return qGreen(image.pixel(x, y));
}

void Click(QWidget* w, Qt::MouseButton button)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Counts the context menu events that reach any object but the given one, and eats them:
// a toolbar's own menu would open modally.
class CContextMenuWatch : public QObject {
public:
    explicit CContextMenuWatch(QObject* own) : own_(own) { qApp->installEventFilter(this); }
    ~CContextMenuWatch() override { qApp->removeEventFilter(this); }
    int elsewhere = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ContextMenu || watched == own_)
            return false;
        ++elsewhere;
        return true;
    }

private:
    QObject* own_;
};

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override { SetMainWindow(&main); }
    void TearDown() override { SetMainWindow(nullptr); }

    // A view of width x height in its frame's splitter, initialised and shown.
    CWaterfallView* MakeView(CFrameStub& frame, bool second, int width = 200, int height = 100)
    {
        auto* view = new CWaterfallView;
        view->SetSecondView(second);
        frame.splitter->addWidget(view);
        frame.resize(width, height);
        frame.splitter->setGeometry(0, 0, width, height);
        frame.show();
        QApplication::processEvents();
        view->OnInitialUpdate();
        return view;
    }

    void Tick(CWaterfallView* view) { DispatchToWindow(view, WM_TIMER, CWaterfallView::kFollowTimer, 0); }

    testsupport::TempDir tmp;
    CDataManager dm;
    CMainStub main;
};

// Port: bright near the nadir (samples below 100), dark beyond; starboard: 10 + 5 x ping.
CSyntheticSurvey KnownSurvey()
{
    CSyntheticSurvey s;
    s.Pings(30).Samples(200).Sample([](int ping, bool port, int sample) {
        return port ? (sample < 100 ? 240 : 30) : 10 + 5 * ping;
    });
    return s;
}

} // namespace

TEST_F(ViewTest, PictureOfAKnownSurveyFollowsThePositionAndThePalette)
{
    ASSERT_TRUE(KnownSurvey().Open(dm, tmp / "known.sds"));
    // The picture alone: no lines drawn over it.
    main.features[0].DrawPercentLines = false;
    main.features[0].DrawDataEvents = false;
    CFrameStub frame;
    CWaterfallView* view = MakeView(frame, false);
    ASSERT_EQ(view->size(), QSize(200, 100));
    EXPECT_EQ(main.Count(WM_VORN_SUBSCRIBE), 1);

    view->SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    view->SendMessage(WM_VORN_PLAYBACKPOSITION, 20, 0);
    Tick(view);
    QImage image = view->grab().toImage();
    // Port on the left half, mirrored: nadir bright at the centre, far range dark at the edge.
    EXPECT_NEAR(Gray(image, 10, 0), 30, 1);
    EXPECT_NEAR(Gray(image, 90, 0), 240, 1);
    // Starboard: the newest ping at the top, older ones below.
    EXPECT_NEAR(Gray(image, 150, 0), 110, 1);
    EXPECT_NEAR(Gray(image, 150, 1), 105, 1);
    EXPECT_NEAR(Gray(image, 199, 20), 10, 1);   // ping 0
    EXPECT_EQ(image.pixel(150, 21), qRgb(0, 0, 0));   // before the first ping: blank

    // Five pings on: the picture moved down five rows.
    view->SendMessage(WM_VORN_PLAYBACKPOSITION, 25, 0);
    Tick(view);
    image = view->grab().toImage();
    EXPECT_NEAR(Gray(image, 150, 0), 135, 1);
    EXPECT_NEAR(Gray(image, 150, 5), 110, 1);

    // The palette follows the settings: inverted Gray.
    CPaletteSettings inverted;
    inverted.PaletteIndex = 0;
    inverted.InvertPalette = true;
    view->SendMessage(WM_VORN_SETPALETTESETTINGS, reinterpret_cast<WPARAM>(&inverted), 0);
    image = view->grab().toImage();
    EXPECT_NEAR(Gray(image, 150, 0), 255 - 135, 1);

    // Channels: starboard alone fills the view.
    EXPECT_EQ(view->SendMessage(WM_VORN_SETCHANNELS, 2, 0), 1);
    image = view->grab().toImage();
    EXPECT_NEAR(Gray(image, 5, 0), 255 - 135, 1);

    // 1895: the rows of an element on screen are repainted; one off screen is not there.
    CImageAdjustmentSettings processed;
    view->SendMessage(WM_VORN_SETIMAGEADJUSTMENTSETTINGS, reinterpret_cast<WPARAM>(&processed), 0);
    EXPECT_EQ(view->SendMessage(WM_VORN_REFRESHELEMENTROWS, 24, 0), 1);
    EXPECT_EQ(view->SendMessage(WM_VORN_REFRESHELEMENTROWS, 29, 0), 0);

    // Without a data manager the picture is black and stays so.
    view->SendMessage(WM_VORN_CLEARDATAMANAGER, 0, 0);
    Tick(view);
    image = view->grab().toImage();
    for (QPoint p : {QPoint(60, 0), QPoint(150, 0), QPoint(199, 99)})   // the towfish symbol sits at (0, 0)
        EXPECT_EQ(image.pixel(p), qRgb(0, 0, 0));

    // A row collapsed to height 0 is no failure; the next size paints again.
    frame.splitter->setSizes({0});
    view->resize(200, 0);
    QApplication::processEvents();
    EXPECT_FALSE(view->Raster().HasImage());
    view->SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    Tick(view);
    view->resize(200, 50);
    Tick(view);
    EXPECT_TRUE(view->Raster().HasImage());
}

TEST_F(ViewTest, EachViewActsOnItsOwnMessagesAndBothOnTheSharedOnes)
{
    main.palette[1].PaletteIndex = 7;
    CFrameStub frame1, frame2;
    CWaterfallView* views[2] = {MakeView(frame1, false), MakeView(frame2, true)};
    EXPECT_EQ(views[0]->GetPaletteSettings().PaletteIndex, 0);
    EXPECT_EQ(views[1]->GetPaletteSettings().PaletteIndex, 7);
    EXPECT_EQ(main.Count(WM_VORN_GETPALETTESETTINGS2), 1);

    CPaletteSettings palette;
    palette.PaletteIndex = 10;
    CImageAdjustmentSettings adjust;
    adjust.SubSampleType = 1;
    CWaterfallFeatureSettings features;
    features.DrawPercentLines = !features.DrawPercentLines;
    CZoomSettings zoom;
    zoom.ZoomSize = 50;           // validated to 100
    zoom.ZoomMagnification = 0;   // validated to 15
    const auto W = [](const CSettings& s) { return reinterpret_cast<WPARAM>(&s); };
    const struct {
        UINT msg;
        WPARAM wParam;
        int view;   // the view that acts on it
    } messages[] = {
        {WM_VORN_PLAYBACKPOSITION, 12, 0},
        {WM_VORN_PLAYBACKPOSITION2, 13, 1},
        {WM_VORN_SETPALETTESETTINGS, W(palette), 0},
        {WM_VORN_SETPALETTESETTINGS2, W(palette), 1},
        {WM_VORN_SETIMAGEADJUSTMENTSETTINGS, W(adjust), 0},
        {WM_VORN_SETIMAGEADJUSTMENTSETTINGS2, W(adjust), 1},
        {WM_VORN_SETWATERFALLFEATURESETTINGS, W(features), 0},
        {WM_VORN_SETWATERFALLFEATURESETTINGS2, W(features), 1},
        {WM_VORN_SETZOOMSETTINGS, W(zoom), 0},
        {WM_VORN_SETZOOMSETTINGS2, W(zoom), 1},
    };
    auto state = [&](CWaterfallView* v) {
        return std::vector<int>{v->GetTargetElement(), v->GetPaletteSettings().PaletteIndex,
                                v->GetImageAdjustment().SubSampleType, v->GetFeatureSettings().DrawPercentLines,
                                v->GetMagnifier()->GetZoomSettings().ZoomSize};
    };
    for (const auto& m : messages) {
        const auto before0 = state(views[0]);
        const auto before1 = state(views[1]);
        for (CWaterfallView* v : views)
            v->SendMessage(m.msg, m.wParam, 0);
        EXPECT_EQ(state(views[0]) != before0, m.view == 0) << m.msg;
        EXPECT_EQ(state(views[1]) != before1, m.view == 1) << m.msg;
    }
    EXPECT_EQ(views[1]->GetMagnifier()->GetZoomSettings().ZoomSize, 100);
    EXPECT_EQ(views[1]->GetMagnifier()->GetZoomSettings().ZoomMagnification, 15);

    // Channels: each view answers only its own message; 0 or an unknown value means both.
    const struct {
        UINT msg;
        WPARAM channels;
        LRESULT answer[2];
        int mode[2];
    } channels[] = {
        {WM_VORN_SETCHANNELS, 1, {1, 0}, {0, 2}},
        {WM_VORN_SETCHANNELS2, 2, {0, 1}, {0, 1}},
        {WM_VORN_SETCHANNELS, 0, {1, 0}, {2, 1}},
        {WM_VORN_SETCHANNELS2, 7, {0, 1}, {2, 2}},
    };
    for (const auto& c : channels)
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(views[i]->SendMessage(c.msg, c.channels, 0), c.answer[i]) << c.msg << " view " << i;
            EXPECT_EQ(views[i]->Raster().GetChannelMode(), c.mode[i]) << c.msg << " view " << i;
        }

    // Shared by both: the data manager, advanced mode and units.
    CUnitSettings units;
    units.SetDepthDisplayUnit(1);
    ASSERT_EQ(units.GetDepthDisplayUnit(), 1);
    for (CWaterfallView* v : views) {
        v->SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
        v->SendMessage(WM_VORN_SETADVANCEDMODE, 1, 0);
        v->SendMessage(WM_VORN_SETUNITSETTINGS, W(units), 0);
        EXPECT_EQ(v->Raster().GetDataManager(), &dm);
        EXPECT_TRUE(v->IsAdvancedMode());
        EXPECT_EQ(v->GetUnitSettings().GetDepthDisplayUnit(), 1);
    }

    // The wheel goes to the view's own frame; pausing says which view.
    views[1]->SendMessage(WM_MOUSEWHEEL, WPARAM(120) << 16, 0);
    ASSERT_FALSE(frame2.received.empty());
    EXPECT_EQ(frame2.received.back().msg, WM_VORN_WHEELSPEED);
    views[1]->EnableUpdates(false);
    EXPECT_EQ(frame2.received.back().msg, WM_VORN_PAUSEPLAYBACK);
    EXPECT_EQ(frame2.received.back().wParam, 1u);
    EXPECT_EQ(frame2.received.back().lParam, 1);
    EXPECT_TRUE(frame1.received.empty());

    // The zoom sizes of the menu go back as the view's own message, the size checked.
    main.zoom[1].ZoomSize = 200;
    std::unique_ptr<QMenu> menu(views[1]->CreateContextMenu());
    QAction* checked = nullptr;
    for (QAction* a : menu->findChildren<QAction*>())
        if (a->isChecked())
            checked = a;
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(checked->text(), "200");
    views[1]->OnCommand(CWaterfallView::ID_ZOOM_SIZE_400);
    const auto* sent = main.Last(WM_VORN_SETZOOMSETTINGS2);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(main.Count(WM_VORN_SETZOOMSETTINGS), 0);
    views[1]->OnCommand(139);
    EXPECT_EQ(main.Last(WM_VORN_SHOWSETTINGSPAGE)->wParam, 139u);
    EXPECT_EQ(main.Last(WM_VORN_SHOWSETTINGSPAGE)->lParam, 1);
}

TEST_F(ViewTest, PaletteBarSendsItsViewsSettingsOnceAndNothingComesBack)
{
    CFrameStub frame;
    CWaterfallView* view = MakeView(frame, false);
    auto* toolbar = new CWaterfallToolbar;
    ASSERT_TRUE(toolbar->Create("Waterfall Toolbar", &frame, IDR_WATERFALL_TOOLBAR));
    view->SetToolBar(toolbar);
    CPaletteDisplayStatic* bar = toolbar->PaletteBar();
    ASSERT_NE(bar, nullptr);
    main.palette[0].PaletteIndex = 3;
    bar->grab();   // the first paint fetches the view's settings
    EXPECT_EQ(bar->GetPaletteIndex(), 3);
    EXPECT_EQ(bar->GetColourTable()[255], 0xFFFFFEFFu);   // Gold's top entry

    Click(bar, Qt::LeftButton);
    ASSERT_EQ(main.Count(WM_VORN_SETPALETTESETTINGS), 1);
    const WPARAM sent = main.Last(WM_VORN_SETPALETTESETTINGS)->wParam;
    EXPECT_EQ(sent, reinterpret_cast<WPARAM>(&bar->GetSettings()));
    EXPECT_TRUE(bar->IsInverted());
    // The frame relays the sender's own object: through the view and toolbar it reaches the
    // bar again, which copies it onto itself and sends nothing.
    view->SendMessage(WM_VORN_SETPALETTESETTINGS, sent, 0);
    EXPECT_TRUE(view->GetPaletteSettings().InvertPalette);
    EXPECT_TRUE(bar->IsInverted());
    EXPECT_EQ(main.Count(WM_VORN_SETPALETTESETTINGS), 1);
    // Settings that came from the frame are shown, never sent back.
    main.palette[0].PaletteIndex = 5;
    view->SendMessage(WM_VORN_SETPALETTESETTINGS, reinterpret_cast<WPARAM>(&main.palette[0]), 0);
    EXPECT_EQ(bar->GetPaletteIndex(), 5);
    EXPECT_EQ(main.Count(WM_VORN_SETPALETTESETTINGS), 0 + 1);
    // View 2's palette message is not this bar's.
    CPaletteSettings other;
    other.PaletteIndex = 9;
    toolbar->SendMessage(WM_VORN_SETPALETTESETTINGS2, reinterpret_cast<WPARAM>(&other), 0);
    EXPECT_EQ(bar->GetPaletteIndex(), 5);

    Click(bar, Qt::RightButton);
    EXPECT_EQ(main.Last(WM_VORN_SHOWSETTINGSPAGE)->wParam, 139u);
    EXPECT_EQ(main.Last(WM_VORN_SHOWSETTINGSPAGE)->lParam, 0);
    {
        // The right click's menu request stays with the bar: the toolbar opens no menu of its own.
        CContextMenuWatch watch(bar);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), bar->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(bar, &menu);
        EXPECT_EQ(watch.elsewhere, 0);
    }

    // A bar that is not interactive (the page's) ignores clicks.
    CPaletteDisplayStatic page;
    const std::size_t before = main.received.size();
    Click(&page, Qt::LeftButton);
    Click(&page, Qt::RightButton);
    EXPECT_EQ(main.received.size(), before);
    delete toolbar;
}

TEST_F(ViewTest, ToolbarButtonsTimeBoxAndGuardedControls)
{
    CFrameStub frame;
    CWaterfallView* view = MakeView(frame, false);
    CWaterfallToolbar toolbar;
    ASSERT_TRUE(toolbar.Create("Waterfall Toolbar", &frame, IDR_WATERFALL_TOOLBAR));
    view->SetToolBar(&toolbar);

    // 22 entries; every button an icon with its command's text as tooltip.
    EXPECT_EQ(toolbar.GetButtonsCount(), 22);
    EXPECT_EQ(toolbar.toolButtonStyle(), Qt::ToolButtonIconOnly);
    for (UINT id : {ID_PLAYBACK_REVERSE, ID_PLAYBACK_STOP, ID_PLAYBACK_FAST_FORWARD, ID_PLAYBACK_HOME,
                    ID_PLAYBACK_JUMP_TO, UINT(32788), UINT(32789), UINT(32790), UINT(32793),
                    CWaterfallView::ID_ZOOM_TOOL, ID_CHANNEL_PORT, ID_CHANNEL_BOTH, ID_CHANNEL_STBD}) {
        QAction* a = toolbar.FindAction(id);
        ASSERT_NE(a, nullptr) << id;
        EXPECT_FALSE(a->icon().isNull()) << id;
        EXPECT_FALSE(a->toolTip().isEmpty()) << id;
    }
    EXPECT_EQ(toolbar.FindAction(ID_PLAYBACK_HOME)->toolTip(), "Home");
    // The frame's commands say what they do in the status bar; the tools have no prompt.
    const struct {
        UINT id;
        const char* prompt;
    } prompts[] = {
        {ID_PLAYBACK_HOME, "Goto the most recent sonar data \"HOME\""},
        {ID_PLAYBACK_JUMP_TO, "Jump to a particular time."},
        {ID_PLAYBACK_FAST_FORWARD, "Fast Forward"},
        {ID_PLAYBACK_REVERSE, "Reverse"},
        {ID_PLAYBACK_STOP, "Stop"},
        {ID_CHANNEL_PORT, "PORT Channel"},
        {ID_CHANNEL_STBD, "STBD Channel"},
        {ID_CHANNEL_BOTH, "Both Channels"},
        {CWaterfallView::ID_LENGTH_TOOL, ""},
    };
    for (const auto& p : prompts)
        EXPECT_EQ(toolbar.FindAction(p.id)->statusTip(), p.prompt) << p.id;
    {
        QMainWindow window;
        auto* docked = new CWaterfallToolbar;
        ASSERT_TRUE(docked->Create("Waterfall Toolbar", &window, IDR_WATERFALL_TOOLBAR));
        window.addToolBar(docked);
        QStatusBar* status = window.statusBar();
        window.show();
        EXPECT_TRUE(docked->FindAction(ID_PLAYBACK_JUMP_TO)->showStatusText(docked));
        EXPECT_EQ(status->currentMessage(), "Jump to a particular time.");
    }
    EXPECT_EQ(toolbar.ReadoutBox()->text(), "0.00m");
    EXPECT_EQ(toolbar.TimeBox()->text(), "00:00:00");

    // Playback buttons go to the frame, tools to the view.
    toolbar.FindAction(ID_PLAYBACK_HOME)->trigger();
    ASSERT_FALSE(frame.received.empty());
    EXPECT_EQ(frame.received.back().msg, UINT(WM_COMMAND));
    EXPECT_EQ(frame.received.back().wParam, ID_PLAYBACK_HOME);
    toolbar.FindAction(CWaterfallView::ID_ZOOM_TOOL)->trigger();
    EXPECT_TRUE(view->IsZoomActive());
    EXPECT_TRUE(toolbar.FindAction(CWaterfallView::ID_ZOOM_TOOL)->isChecked());
    // The channel in force is shown pressed.
    view->SendMessage(WM_VORN_SETCHANNELS, 1, 0);
    EXPECT_TRUE(toolbar.FindAction(ID_CHANNEL_PORT)->isChecked());
    EXPECT_FALSE(toolbar.FindAction(ID_CHANNEL_BOTH)->isChecked());

    // The time box: live green, stopped white, blinking green and red while recording.
    auto blink = [&] { DispatchToWindow(&toolbar, WM_TIMER, CWaterfallToolbar::kBlinkTimer, 0); };
    toolbar.SetElapsedTime(90061.9, true);
    EXPECT_EQ(toolbar.TimeBox()->text(), "25:01:01");
    EXPECT_EQ(toolbar.TimeBoxColour(), 0x00FF00);
    toolbar.SetRecording(true);
    blink();
    EXPECT_EQ(toolbar.TimeBoxColour(), 0x00FF00);   // live: steady
    toolbar.SetRecording(false);
    toolbar.SetElapsedTime(-3, false);
    EXPECT_EQ(toolbar.TimeBox()->text(), "00:00:00");
    EXPECT_EQ(toolbar.TimeBoxColour(), 0xFFFFFF);
    blink();
    EXPECT_EQ(toolbar.TimeBoxColour(), 0xFFFFFF);
    toolbar.SetRecording(true);
    toolbar.SetElapsedTime(5, false);
    EXPECT_EQ(toolbar.TimeBoxColour(), 0xFFFFFF);   // left to the blink
    std::vector<long> colours;
    for (int i = 0; i < 4; ++i) {
        blink();
        colours.push_back(toolbar.TimeBoxColour());
    }
    EXPECT_EQ(colours, (std::vector<long>{0x00FF00, 0xFF0000, 0x00FF00, 0xFF0000}));
    // Recording stops while blinking: the last colour stays until the next time.
    toolbar.SetRecording(false);
    blink();
    EXPECT_EQ(toolbar.TimeBoxColour(), 0xFF0000);
    toolbar.SetElapsedTime(5, false);
    EXPECT_EQ(toolbar.TimeBoxColour(), 0xFFFFFF);

    // A toolbar whose controls do not exist takes every call without them.
    CWaterfallToolbar bare;
    bare.SetElapsedTime(12, false);
    bare.SetRecording(true);
    bare.SetReadout("1.00m");
    bare.Redraw();
    DispatchToWindow(&bare, WM_TIMER, CWaterfallToolbar::kBlinkTimer, 0);
    DispatchToWindow(&bare, WM_VORN_SETPALETTESETTINGS, 0, 0);
    EXPECT_FALSE(bare.IsLive());
    EXPECT_EQ(bare.TimeBoxColour(), -1);
    view->SetToolBar(nullptr);
}

TEST_F(ViewTest, MagnifierLensFollowsItsOwnViewsSettings)
{
    // The lens rectangle: centred, shrinking past an edge (size 400, view 1000 x 800).
    const struct {
        QPoint at;
        QRect lens;
    } lenses[] = {
        {{500, 400}, {300, 200, 400, 400}},
        {{0, 400}, {-200, 200, 400, 400}},      // on the left edge: half the lens shows
        {{-100, 400}, {-200, 200, 300, 400}},   // past it: narrower
        {{-300, 400}, {-200, 200, 200, 400}},   // more than half outside: h wide
        {{1100, 900}, {800, 600, 400, 400}},    // the far edges: never wider than the lens
        {{1500, 400}, {800, 200, 200, 400}},
    };
    for (const auto& l : lenses)
        EXPECT_EQ(CMagnWnd::LensRect(l.at, 400, 1000, 800), l.lens) << l.at.x() << "," << l.at.y();
    EXPECT_EQ(CMagnWnd::SourceSide(400, 15), 260);
    EXPECT_EQ(CMagnWnd::SourceSide(400, 25), 160);
    EXPECT_EQ(CMagnWnd::SourceSide(400, 100), 40);
    EXPECT_EQ(CMagnWnd::SourceSide(400, 0), 4000);

    // Port black, starboard 200: a lens across the centre line.
    CSyntheticSurvey survey;
    survey.Pings(120).Samples(100).Sample([](int, bool port, int) { return port ? 0 : 200; });
    ASSERT_TRUE(survey.Open(dm, tmp / "lens.sds"));
    for (auto& z : main.zoom) {
        z.ZoomSize = 100;
        z.ZoomMagnification = 20;   // a source square of 50
        z.SmoothingFactor = 0;
    }
    main.zoom[0].ZoomSize = 300;   // view 1's: must not be what view 2's lens uses
    CFrameStub frame;
    CWaterfallView* view = MakeView(frame, true);
    view->SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    view->SendMessage(WM_VORN_PLAYBACKPOSITION2, 119, 0);
    Tick(view);
    view->OnCommand(CWaterfallView::ID_ZOOM_TOOL);
    ASSERT_TRUE(view->IsZoomActive());
    // The lens shows while the left button is held and follows the pointer.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(130, 50), view->mapToGlobal(QPointF(130, 50)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(130, 50), view->mapToGlobal(QPointF(130, 50)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    CMagnWnd* lens = view->GetMagnifier();
    EXPECT_TRUE(lens->isVisible());
    lens->grab();   // the first paint fetches the settings
    EXPECT_TRUE(lens->IsInitialised());
    EXPECT_GE(main.Count(WM_VORN_GETZOOMSETTINGS2), 1);
    EXPECT_EQ(main.Count(WM_VORN_GETZOOMSETTINGS), 0);
    EXPECT_EQ(lens->GetZoomSettings().ZoomSize, 100);
    lens->MoveToPoint(QPoint(130, 50));
    EXPECT_EQ(lens->geometry(), QRect(80, 0, 100, 100));

    // Round: the corner shows the picture beneath (port, black), the centre the magnified
    // starboard side.
    QImage round = lens->grab().toImage();
    EXPECT_EQ(qGreen(round.pixel(3, 3)), 0);
    EXPECT_NEAR(qGreen(round.pixel(50, 50)), 200, 1);
    // Square: the corner is magnified too (source starts at column 105: starboard).
    CZoomSettings square = main.zoom[1];
    square.ZoomShape = 0;
    view->SendMessage(WM_VORN_SETZOOMSETTINGS2, reinterpret_cast<WPARAM>(&square), 0);
    QImage squared = lens->grab().toImage();
    EXPECT_NEAR(qGreen(squared.pixel(5, 5)), 200, 1);
    EXPECT_EQ(squared.pixel(0, 0), qRgb(0, 0, 0));   // the frame line

    // The right button ends the tool and hides the lens.
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(130, 50), view->mapToGlobal(QPointF(130, 50)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(view, &right);
    EXPECT_FALSE(view->IsZoomActive());
    EXPECT_FALSE(lens->isVisible());
}
