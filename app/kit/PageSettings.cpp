/*
 * Looks the main window up afresh on every call, so without one a send yields 0 and a post yields
 * false.
 */
#include "app/kit/PageSettings.h"

LRESULT SendToMainWindow(UINT msg, WPARAM wParam, LPARAM lParam)
{
    CWnd* main = GetMainWindow();
    return main ? main->SendMessage(msg, wParam, lParam) : 0;
}

bool PostToMainWindow(UINT msg, WPARAM wParam, LPARAM lParam)
{
    CWnd* main = GetMainWindow();
    return main && main->PostMessage(msg, wParam, lParam);
}

bool HasMainWindow()
{
    return GetMainWindow() != nullptr;
}
