/*
 * Shows a fixed-size picture with text while the caller keeps the thread busy. Because no event
 * loop may be running then, Create and DestroyWindow process pending events themselves and
 * SetStatusText repaints directly. All drawing is in paintEvent, which puts the picture down first
 * and the texts over it at fixed pixel positions.
 */
#include "app/SimpleSplashWnd.h"

#include "app/ResourceBitmaps.h"
#include "app/Version.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

CSimpleSplashWnd::CSimpleSplashWnd()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("SimpleSplashWnd");
    setWindowTitle("Initizlizing ...");
    setCursor(Qt::WaitCursor);
    // Qt need not clear the background first: the window has exactly the picture's size, so the
    // picture covers it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CSimpleSplashWnd::~CSimpleSplashWnd()
{
    DestroyHandle();
}

QPoint CSimpleSplashWnd::CenteredOrigin(const QSize& workArea, const QSize& picture)
{
    // A 640 x 320 picture in a 1920 x 1040 work area goes to (640, 360). A picture larger than the
    // work area gives negative coordinates.
    return QPoint((workArea.width() - picture.width()) / 2, (workArea.height() - picture.height()) / 2);
}

bool CSimpleSplashWnd::Create(QWidget* owner, UINT bitmapId)
{
    picture_ = LoadResourceBitmap(bitmapId);
    if (picture_.isNull() || picture_.width() <= 0 || picture_.height() <= 0)
        return false;
    QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    const QSize workArea = screen ? screen->availableGeometry().size() : picture_.size();
    setFixedSize(picture_.size());
    move(CenteredOrigin(workArea, picture_.size()));
    if (!CreateHandle()) {
        picture_ = QPixmap();
        return false;
    }
    show();
    raise();
    // Lets the window appear before the caller goes on. User input is held back so that no click
    // or key is handled in the middle of start-up.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return true;
}

void CSimpleSplashWnd::SetStatusText(const char* text)
{
    // Null counts as empty text, and with empty text paintEvent leaves out the status bar.
    const std::string next = text ? text : "";
    if (next == status_)
        return;
    status_ = next;
    // The frame goes on with its work on this thread: show the text now.
    if (isVisible())
        repaint();
}

void CSimpleSplashWnd::DestroyWindow()
{
    hide();
    // Run between hiding and destroying, so the hide and the repaints it causes are handled while
    // the handle still exists.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    DestroyHandle();
}

std::string CSimpleSplashWnd::GetVersionText() const
{
    return FormatSplashVersion(GetFileVersion());
}

std::string CSimpleSplashWnd::GetNoticeText() const
{
    return CurrentNotice();
}

void CSimpleSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawPixmap(0, 0, picture_);
    p.setBackgroundMode(Qt::TransparentMode);
    const QFont standard = QApplication::font();

    if (!status_.empty()) {
        p.setPen(Qt::white);
        p.setBrush(Qt::white);
        // A QRect made from two points includes both corners, so this one is 309 pixels wide and
        // 16 high.
        p.drawRect(QRect(QPoint(171, 284), QPoint(479, 299)));
        p.setPen(Qt::black);
        p.setFont(standard);
        p.drawText(QRect(QPoint(175, 284), QPoint(479, 298)), Qt::AlignCenter | Qt::TextSingleLine,
                   QString::fromStdString(status_ + "..."));
    }

    QFont version("Arial");
    version.setPixelSize(36);
    version.setWeight(QFont::Black);
    // Narrows the glyphs to 80 percent of their normal width, where the font supports it.
    version.setStretch(80);
    p.setFont(version);
    p.setPen(QColor(0xFF, 0x00, 0x00));
    p.drawText(QRect(QPoint(400, 120), QPoint(619, 155)), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
               QString::fromStdString(GetVersionText()));

    p.setFont(standard);
    p.setPen(QColor(0x00, 0x00, 0x99));
    p.drawText(QRect(QPoint(524, 299), QPoint(634, 312)), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
               QString::fromStdString(GetNoticeText()));
}

void CSimpleSplashWnd::closeEvent(QCloseEvent* event)
{
    // Only the frame ends the splash window.
    event->ignore();
}
