/*
 * Cuts a bitmap strip into square icons and makes one action per command, with the command number
 * kept in the action's data. Positions count separators too, and lookups go through that data, so
 * a button replaced by a control is still found by its command.
 */
#include "app/kit/VORNToolBar.h"

#include <QAction>
#include <QBitmap>
#include <QIcon>
#include <QPixmap>
#include <QWidgetAction>

CVORNToolBar::CVORNToolBar(const QString& title, QWidget* parent) : QToolBar(title, parent)
{
    setObjectName(title);
}

bool CVORNToolBar::LoadToolBar(const QPixmap& strip, const std::vector<UINT>& commands, COLORREF transparent)
{
    if (strip.isNull() || strip.height() <= 0)
        return false;
    const int side = strip.height();
    std::size_t images = 0;
    for (UINT c : commands)
        if (c != 0)
            ++images;
    // Checked before clear(), so a strip that is too short leaves the old buttons in place. A 64
    // by 16 strip holds four images.
    if (static_cast<std::size_t>(strip.width() / side) < images)
        return false;

    QPixmap masked = strip;
    QColor key(GetRValue(transparent), GetGValue(transparent), GetBValue(transparent));
    masked.setMask(strip.createMaskFromColor(key, Qt::MaskInColor));

    clear();
    setIconSize(QSize(side, side));
    // Counts images apart from commands, because a separator uses none.
    int image = 0;
    for (UINT c : commands) {
        if (c == 0) {
            addSeparator();
            continue;
        }
        QAction* a = addAction(QIcon(masked.copy(image * side, 0, side, side)), QString());
        a->setData(c);
        ++image;
    }
    return true;
}

int CVORNToolBar::GetButtonsCount() const
{
    return static_cast<int>(actions().size());
}

QAction* CVORNToolBar::GetButton(int index) const
{
    const auto list = actions();
    if (index < 0 || index >= list.size())
        return nullptr;
    return list[index];
}

UINT CVORNToolBar::GetButtonID(int index) const
{
    QAction* a = GetButton(index);
    return a ? a->data().toUInt() : 0;
}

int CVORNToolBar::CommandToIndex(UINT command) const
{
    // 0 stands for a separator in the command list.
    if (command == 0)
        return -1;
    const auto list = actions();
    for (int i = 0; i < list.size(); ++i)
        if (!list[i]->isSeparator() && list[i]->data().toUInt() == command)
            return i;
    return -1;
}

bool CVORNToolBar::SetButtonCtrl(int index, QWidget* control)
{
    QAction* old = GetButton(index);
    if (!old || !control)
        return false;
    // Inserted before the old action, which is then removed, so the control takes over the same
    // index.
    QAction* hosted = insertWidget(old, control);
    hosted->setData(old->data());
    removeAction(old);
    old->deleteLater();
    return true;
}

QWidget* CVORNToolBar::GetButtonCtrl(int index) const
{
    QAction* a = GetButton(index);
    // Plain buttons also have a widget, so only actions made by insertWidget count.
    return qobject_cast<QWidgetAction*>(a) ? widgetForAction(a) : nullptr;
}
