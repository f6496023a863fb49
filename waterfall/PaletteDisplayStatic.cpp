/*
 * Keeps a copy of one view's palette settings and paints the colour table built from it. Settings
 * come in through SetSettings, a fetch from the main window or the view's set message;
 * RebuildPalette turns them into m_colours and asks for a paint. The first paint that fetches
 * successfully sets m_initialised, and until then Refresh does nothing. Clicks on an interactive
 * bar go the other way, to the main window.
 */
#include "waterfall/PaletteDisplayStatic.h"

#include "app/kit/MessageArgs.h"
#include "res/Resource.h"

#include <QImage>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

CPaletteDisplayStatic::CPaletteDisplayStatic(QWidget* parent) : QWidget(parent)
{
    setObjectName("PaletteDisplay");
    setFixedSize(96, 20);
    CreateHandle();
    RebuildPalette();
}

CPaletteDisplayStatic::~CPaletteDisplayStatic()
{
    DestroyHandle();
}

void CPaletteDisplayStatic::SetInteractive(bool interactive)
{
    m_interactive = interactive;
    update();
}

void CPaletteDisplayStatic::SetSettings(const CPaletteSettings* settings)
{
    if (!settings)
        return;
    m_settings = *settings;
    RebuildPalette();
}

void CPaletteDisplayStatic::CreateBitmap()
{
    m_haveBitmap = true;
    Refresh();
}

void CPaletteDisplayStatic::Refresh()
{
    if (m_initialised && FetchSettings())
        RebuildPalette();
}

bool CPaletteDisplayStatic::FetchSettings()
{
    CWnd* main = GetMainWindow();
    if (!main)
        return false;
    // Both views' getters answer the same group.
    const CPaletteSettings* settings = MsgResult<WM_VORN_GETPALETTESETTINGS>(
        main->SendMessage(m_secondView ? WM_VORN_GETPALETTESETTINGS2 : WM_VORN_GETPALETTESETTINGS));
    // CopyFrom's own result counts as well as the answer, so Refresh skips the rebuild when either
    // is missing.
    return settings && m_settings.CopyFrom(settings);
}

void CPaletteDisplayStatic::SendPaletteSettings()
{
    if (CWnd* main = GetMainWindow())
        main->SendMessage(m_secondView ? WM_VORN_SETPALETTESETTINGS2 : WM_VORN_SETPALETTESETTINGS,
                          MsgW<WM_VORN_SETPALETTESETTINGS>(&m_settings), 0);
}

void CPaletteDisplayStatic::RebuildPalette()
{
    CDisplayParms parms;
    parms.ApplyPalette(m_colours, m_settings.PaletteIndex, m_settings.InvertPalette, false);
    update();
}

LRESULT CPaletteDisplayStatic::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Each view has its own set message, so a bar for view 1 ignores a change to view 2's palette.
    const UINT mine = m_secondView ? WM_VORN_SETPALETTESETTINGS2 : WM_VORN_SETPALETTESETTINGS;
    if (msg == mine) {
        // Our own settings relayed back copy onto themselves: nothing changes, nothing is sent.
        if (m_settings.CopyFrom(MsgW<WM_VORN_SETPALETTESETTINGS>(wParam))) {
            RebuildPalette();
            repaint();
        }
    }
    // The message goes on to CWnd whether or not it was used here.
    return CWnd::WindowProc(msg, wParam, lParam);
}

void CPaletteDisplayStatic::paintEvent(QPaintEvent*)
{
    if (!m_initialised) {
        // Without settings nothing is drawn; the flag stays unset and the next paint tries again.
        if (!FetchSettings())
            return;
        m_initialised = true;
        RebuildPalette();
    }
    QPainter p(this);
    // Entries 0..254 from left to right, stretched over the bar.
    QImage ramp(255, 1, QImage::Format_RGB32);
    auto* row = reinterpret_cast<std::uint32_t*>(ramp.scanLine(0));
    for (int x = 0; x < 255; ++x)
        row[x] = m_colours[static_cast<std::size_t>(x)];
    p.drawImage(rect(), ramp);
    QFont font("Arial");
    font.setPixelSize(10);
    p.setFont(font);
    p.setPen(palette().color(QPalette::WindowText));
    const int h = height();
    // Both labels sit in boxes 16 wide and 4 in from the ends: at a width of 96, "Hi" starts at 76
    // and ends at 92.
    p.drawText(QRect(4, 3, 16, h - 6), Qt::AlignLeft | Qt::AlignVCenter, "Lo");
    p.drawText(QRect(width() - 20, 3, 16, h - 6), Qt::AlignRight | Qt::AlignVCenter, "Hi");
}

void CPaletteDisplayStatic::OnLeftClick()
{
    if (!m_interactive)
        return;
    // Changes and shows the local copy before sending, so the settings already match when they are
    // relayed back.
    m_settings.InvertPalette = !m_settings.InvertPalette;
    RebuildPalette();
    SendPaletteSettings();
}

void CPaletteDisplayStatic::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        OnLeftClick();
    } else if (event->button() == Qt::RightButton && m_interactive) {
        // The last argument names the view whose page should open, 0 or 1; accepting the event
        // afterwards keeps it from the parent widget.
        if (CWnd* main = GetMainWindow())
            main->SendMessage(WM_VORN_SHOWSETTINGSPAGE, IDD_IMAGE_ADJUSTMENT_PAGE, m_secondView ? 1 : 0);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CPaletteDisplayStatic::contextMenuEvent(QContextMenuEvent* event)
{
    // The right click opened the page: the toolbar under the bar must not add its own menu.
    if (m_interactive) {
        event->accept();
        return;
    }
    QWidget::contextMenuEvent(event);
}

void CPaletteDisplayStatic::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLeftClick();
    QWidget::mouseDoubleClickEvent(event);
}
