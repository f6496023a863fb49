/*
 * Builds the button strip of a waterfall view from one table and sends each press on as a
 * WM_COMMAND, to the view for the tools and to the window holding the toolbar for the rest. Create
 * makes the buttons, the three controls and the blink timer; the time box and read-out setters do
 * nothing until then. The time box colour has two writers, SetElapsedTime and the blink timer, and
 * m_live and m_recording decide which of them has it. Messages above WM_USER are handed on to the
 * palette bar.
 */
#include "waterfall/WaterfallToolbar.h"

#include "app/kit/Messages.h"
#include "app/kit/Utilities.h"
#include "platform/Trace.h"
#include "res/Resource.h"
#include "waterfall/PaletteDisplayStatic.h"
#include "waterfall/WaterfallIcons.h"
#include "waterfall/WaterfallView.h"

#include <QAction>
#include <QActionGroup>
#include <QLineEdit>

namespace {

struct Button {
    UINT id;
    const char* tip;
    const char* prompt;   // the status-bar text, where the command has one
};

// The order here is the order on screen, and id 0 makes a separator. Commands() is derived from
// this table, so a button is added, moved or removed here alone.
const Button kButtons[] = {
    {CWaterfallToolbar::ID_TIME_BOX, "Current Displayed Time", nullptr},
    {0, nullptr, nullptr},
    {ID_PLAYBACK_REVERSE, "Reverse", "Reverse"},
    {ID_PLAYBACK_STOP, "Stop", "Stop"},
    {ID_PLAYBACK_FAST_FORWARD, "Fast Forward", "Fast Forward"},
    {0, nullptr, nullptr},
    {ID_PLAYBACK_HOME, "Home", "Goto the most recent sonar data \"HOME\""},
    {ID_PLAYBACK_JUMP_TO, "Jump To", "Jump to a particular time."},
    {0, nullptr, nullptr},
    {32788, "Length Tool", nullptr},
    {32789, "Area Tool", nullptr},
    {32790, "Height Tool", nullptr},
    {0, nullptr, nullptr},
    {32793, "Marker Tool", nullptr},
    {CWaterfallToolbar::ID_PALETTE_BUTTON, "Current Sonar Color Palette", nullptr},
    {CWaterfallView::ID_ZOOM_TOOL, "Zoom Tool", nullptr},
    {0, nullptr, nullptr},
    {CWaterfallToolbar::ID_READOUT_BOX, "Measurement Results", nullptr},
    {0, nullptr, nullptr},
    {ID_CHANNEL_PORT, "PORT Channel", "PORT Channel"},
    {ID_CHANNEL_BOTH, "Both Channels", "Both Channels"},
    {ID_CHANNEL_STBD, "STBD Channel", "STBD Channel"},
};

// Commands the view handles; the rest are its frame's.
bool IsViewCommand(UINT id)
{
    return id == 32788 || id == 32789 || id == 32790 || id == 32793 || id == CWaterfallView::ID_ZOOM_TOOL;
}


} // namespace

CWaterfallToolbar::CWaterfallToolbar() : CVORNToolBar("Waterfall Toolbar") {}

CWaterfallToolbar::~CWaterfallToolbar()
{
    // Stopped while the object is still a whole toolbar: after this destructor a tick would no
    // longer reach this class's OnTimer.
    KillTimer(kBlinkTimer);
    DestroyHandle();
}

const std::vector<UINT>& CWaterfallToolbar::Commands()
{
    // Built once, on the first call, so the returned reference stays good for the rest of the run.
    static const std::vector<UINT> commands = [] {
        std::vector<UINT> c;
        for (const Button& b : kButtons)
            c.push_back(b.id);
        return c;
    }();
    return commands;
}

bool CWaterfallToolbar::Create(const QString& name, QWidget* parentFrame, UINT barId)
{
    // A non-zero m_barId marks a finished toolbar. It is set only after the buttons have loaded.
    if (m_barId != 0 || !CreateHandle())
        return false;
    setParent(parentFrame);
    setWindowTitle(name);
    // QMainWindow saves and restores toolbar places by object name, so the name has to stay the
    // same from run to run and differ between bars.
    setObjectName(QString("Bar%1").arg(barId));
    setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
    setToolButtonStyle(Qt::ToolButtonIconOnly);

    // The pictures and the ids come from the same list, so picture and command stay in step.
    if (!LoadToolBar(MakeWaterfallToolbarStrip(Commands()), Commands(), RGB(192, 192, 192))) {
        TRACE("Failed to load IDR_TOOLBAR_WATERFALL\n");
        return false;
    }
    if (GetButtonsCount() < 1) {
        TRACE("Not Enough buttons in the CWaterfallToolbar");
        return false;
    }
    m_barId = barId;

    // A QActionGroup is exclusive by default: checking one channel button unchecks the other two,
    // which ShowChannels relies on.
    auto* channels = new QActionGroup(this);
    for (int i = 0; i < GetButtonsCount(); ++i) {
        QAction* a = GetButton(i);
        const UINT id = GetButtonID(i);
        if (!a || a->isSeparator())
            continue;
        const Button* b = nullptr;
        for (const Button& candidate : kButtons)
            if (candidate.id == id)
                b = &candidate;
        a->setToolTip(b ? b->tip : QString());
        if (b && b->prompt)
            a->setStatusTip(b->prompt);
        a->setObjectName(QString("Command%1").arg(id));
        if (id == ID_CHANNEL_PORT || id == ID_CHANNEL_BOTH || id == ID_CHANNEL_STBD) {
            a->setCheckable(true);
            channels->addAction(a);
            // Both channels to begin with, as the raster starts in channel mode 2.
            a->setChecked(id == ID_CHANNEL_BOTH);
        }
        if (IsViewCommand(id))
            a->setCheckable(true);
        // triggered comes from a user's press and not from setChecked, so SetCommandChecked can
        // follow a state without sending the command again.
        QObject::connect(a, &QAction::triggered, this, [this, id] { OnButton(id); });
    }

    m_paletteBar = new CPaletteDisplayStatic(this);
    // The flag is handed over only here, which is why SetSecondView has to come before Create.
    m_paletteBar->SetSecondView(m_secondView);
    m_paletteBar->CreateBitmap();
    m_paletteBar->SetInteractive(true);
    m_paletteBar->setToolTip("Current Sonar Color Palette");

    m_readoutBox = new QLineEdit(this);
    m_readoutBox->setObjectName("ReadoutBox");
    m_readoutBox->setReadOnly(true);
    m_readoutBox->setFrame(false);
    m_readoutBox->setFixedWidth(96);
    m_readoutBox->setToolTip("Measurement Results");
    SetButtonCtrl(CommandToIndex(ID_READOUT_BOX), m_readoutBox);
    m_readoutBox->setText("0.00m");

    SetButtonCtrl(CommandToIndex(ID_PALETTE_BUTTON), m_paletteBar);

    m_timeBox = new QLineEdit(this);
    m_timeBox->setObjectName("TimeBox");
    m_timeBox->setReadOnly(true);
    m_timeBox->setFrame(false);
    m_timeBox->setAlignment(Qt::AlignCenter);
    m_timeBox->setFixedWidth(72);
    m_timeBox->setToolTip("Current Displayed Time");
    SetButtonCtrl(CommandToIndex(ID_TIME_BOX), m_timeBox);
    // Made before any survey: no ping to be live.
    ShowNoPing();

    SetTimer(kBlinkTimer, 500);
    return true;
}

QAction* CWaterfallToolbar::FindAction(UINT command) const
{
    return GetButton(CommandToIndex(command));
}

void CWaterfallToolbar::OnButton(UINT command)
{
    // A tool press without a view is dropped. The holding window is looked up at each press, and
    // one that is not a CWnd gets nothing.
    if (IsViewCommand(command)) {
        if (m_view)
            m_view->SendMessage(WM_COMMAND, command, 0);
        return;
    }
    if (CWnd* frame = dynamic_cast<CWnd*>(parentWidget()))
        frame->SendMessage(WM_COMMAND, command, 0);
}

void CWaterfallToolbar::SetCommandChecked(UINT command, bool checked)
{
    if (QAction* a = FindAction(command); a && a->isCheckable())
        a->setChecked(checked);
}

void CWaterfallToolbar::ShowChannels(WPARAM channels)
{
    // 1 is port, 2 is starboard, and any other value shows as both.
    const UINT id = channels == 1 ? ID_CHANNEL_PORT : (channels == 2 ? ID_CHANNEL_STBD : ID_CHANNEL_BOTH);
    SetCommandChecked(id, true);
}

void CWaterfallToolbar::SetTimeBoxColour(int red, int green, int blue)
{
    if (!m_timeBox)
        return;
    const QColor colour(red, green, blue);
    QPalette p = m_timeBox->palette();
    // Called for each displayed position, so an unchanged colour must not cost a new palette and a
    // repaint.
    if (p.color(QPalette::Base) == colour)
        return;
    p.setColor(QPalette::Base, colour);
    p.setColor(QPalette::Text, Qt::black);
    m_timeBox->setPalette(p);
}

long CWaterfallToolbar::TimeBoxColour() const
{
    if (!m_timeBox)
        return -1;
    // rgb() carries alpha in its top byte; the mask drops it, so green reads as 0x00FF00.
    return static_cast<long>(m_timeBox->palette().color(QPalette::Base).rgb() & 0xFFFFFF);
}

void CWaterfallToolbar::SetElapsedTime(double seconds, bool live)
{
    if (m_timeBox) {
        // A recording can pass a day: a duration, not a time of day.
        const QString text = QString::fromStdString(FormatDuration(seconds));
        if (m_timeBox->text() != text)
            m_timeBox->setText(text);
        if (live)
            SetTimeBoxColour(0, 255, 0);
        else if (!m_recording)
            SetTimeBoxColour(255, 255, 255);
    }
    m_live = live;
}

void CWaterfallToolbar::SetRecording(bool recording)
{
    // Only the flag changes; the colour follows at the next SetElapsedTime or blink tick.
    m_recording = recording;
}

void CWaterfallToolbar::ShowNoPing()
{
    // A recording that has no ping yet has none to fall behind: no blink either.
    m_recording = false;
    // The flag has to be cleared first: with m_recording still set, a time that is not live keeps
    // its old colour instead of turning white.
    SetElapsedTime(0.0, false);
}

void CWaterfallToolbar::SetReadout(const QString& text)
{
    if (m_readoutBox)
        m_readoutBox->setText(text);
}

void CWaterfallToolbar::Redraw()
{
    update();
}

void CWaterfallToolbar::OnTimer(UINT_PTR)
{
    // Blinking: a recording runs while the display shows older data.
    if (m_live || !m_recording || !m_timeBox)
        return;
    // The phase starts true, so the first tick paints green and the next red; at 500 ms a tick the
    // full cycle takes one second.
    if (m_blinkPhase)
        SetTimeBoxColour(0, 255, 0);
    else
        SetTimeBoxColour(255, 0, 0);
    m_blinkPhase = !m_blinkPhase;
}

LRESULT CWaterfallToolbar::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg > WM_USER && m_paletteBar && m_paletteBar->GetSafeHwnd())
        m_paletteBar->SendMessage(msg, wParam, lParam);
    // Each toolbar answers only the channel message of its own view.
    if (msg == (m_secondView ? WM_VORN_SETCHANNELS2 : WM_VORN_SETCHANNELS))
        ShowChannels(wParam);
    return CWnd::WindowProc(msg, wParam, lParam);
}
