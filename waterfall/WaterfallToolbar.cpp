#include "waterfall/WaterfallToolbar.h"

#include "app/Utilities.h"
#include "res/Resource.h"
#include "waterfall/PaletteDisplayStatic.h"

#include <QAction>
#include <QLabel>
#include <QTimer>

namespace {

struct Button {
    UINT id;
    const char* text;
    const char* tip;
};

// The playback and channel commands are not available yet: shown, but disabled.
const Button kButtons[] = {
    {ID_PLAYBACK_HOME, "Home", "Goto the most recent sonar data \"HOME\""},
    {ID_PLAYBACK_JUMP_TO, "Jump To", "Jump to a particular time."},
    {ID_PLAYBACK_REVERSE, "Reverse", "Reverse"},
    {ID_PLAYBACK_STOP, "Stop", "Stop"},
    {ID_PLAYBACK_FAST_FORWARD, "Fast Forward", "Fast Forward"},
    {0, nullptr, nullptr},
    {ID_CHANNEL_PORT, "PORT", "PORT Channel"},
    {ID_CHANNEL_BOTH, "Both", "Both Channels"},
    {ID_CHANNEL_STBD, "STBD", "STBD Channel"},
};

} // namespace

CWaterfallToolbar::CWaterfallToolbar() : CVORNToolBar("Waterfall Toolbar") {}

CWaterfallToolbar::~CWaterfallToolbar()
{
    DestroyHandle();
}

bool CWaterfallToolbar::Create(const QString& name, QWidget* parentFrame, UINT barId)
{
    if (barId_ != 0 || !CreateHandle())
        return false;
    setParent(parentFrame);
    setWindowTitle(name);
    setObjectName(QString("Bar%1").arg(barId));
    setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    barId_ = barId;

    for (const Button& b : kButtons) {
        if (b.id == 0) {
            addSeparator();
            continue;
        }
        QAction* a = addAction(b.text);
        a->setData(b.id);
        a->setToolTip(b.tip);
        a->setEnabled(false);
    }
    addSeparator();
    timeBox_ = new QLabel(this);
    timeBox_->setObjectName("TimeBox");
    timeBox_->setAutoFillBackground(true);
    timeBox_->setMinimumWidth(80);
    timeBox_->setAlignment(Qt::AlignCenter);
    timeBox_->setText(QString::fromStdString(FormatDuration(0)));
    addWidget(timeBox_);
    addSeparator();
    paletteBar_ = new CPaletteDisplayStatic(this);
    addWidget(paletteBar_);

    blink_ = new QTimer(this);
    blink_->setInterval(500);
    QObject::connect(blink_, &QTimer::timeout, this, [this] {
        blinkOn_ = !blinkOn_;
        ApplyTimeBoxColour();
    });
    ApplyTimeBoxColour();
    return true;
}

void CWaterfallToolbar::SetElapsedTime(double seconds, bool live)
{
    if (!timeBox_)
        return;
    live_ = live;
    // A recording can pass a day: a duration, not a time of day.
    const QString text = QString::fromStdString(FormatDuration(seconds));
    if (timeBox_->text() != text)
        timeBox_->setText(text);
    ApplyTimeBoxColour();
}

void CWaterfallToolbar::SetRecording(bool recording)
{
    recording_ = recording;
    ApplyTimeBoxColour();
}

bool CWaterfallToolbar::IsBlinking() const
{
    return blink_ && blink_->isActive();
}

void CWaterfallToolbar::ApplyTimeBoxColour()
{
    if (!timeBox_)
        return;
    const bool blink = recording_ && !live_;
    if (blink && !blink_->isActive())
        blink_->start();
    else if (!blink && blink_->isActive())
        blink_->stop();
    QColor colour = Qt::white;
    if (live_)
        colour = Qt::green;
    else if (blink && blinkOn_)
        colour = Qt::red;
    if (timeBox_->palette().color(QPalette::Window) == colour)
        return;
    QPalette p = timeBox_->palette();
    p.setColor(QPalette::Window, colour);
    timeBox_->setPalette(p);
}
