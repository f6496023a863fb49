/*
 * Ignores each close event, so the menu bar stays open.
 */
#include "app/kit/VORNMenuBar.h"

#include <QCloseEvent>

CVORNMenuBar::CVORNMenuBar(QWidget* parent) : QMenuBar(parent) {}

void CVORNMenuBar::closeEvent(QCloseEvent* event)
{
    event->ignore();
}
