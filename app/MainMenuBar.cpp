/*
 * Gives the menu bar a window handle of its own, with an id and object name set at creation.
 */
#include "app/MainMenuBar.h"

CMainMenuBar::CMainMenuBar(QWidget* parent) : CVORNMenuBar(parent) {}

CMainMenuBar::~CMainMenuBar()
{
    DestroyHandle();
}

bool CMainMenuBar::Create(QWidget* frame, UINT barId)
{
    if (barId_ != 0 || !CreateHandle())
        return false;
    if (frame)
        setParent(frame);
    setObjectName(QString("Bar%1").arg(barId));
    barId_ = barId;
    return true;
}
