#include "navigation/MagInputManager.h"

#include "app/Messages.h"

CMagInputManager::CMagInputManager() = default;

CMagInputManager::~CMagInputManager()
{
    DestroyHandle();
}

bool CMagInputManager::Create(CWnd* mainWnd)
{
    DestroyHandle();
    mainWnd_ = mainWnd;
    return CreateHandle();
}

bool CMagInputManager::OpenPort(const std::string& name, int baud, int type)
{
    if (name.empty() || type <= 0)
        return false;
    portName_ = name;
    baud_ = baud;
    type_ = type;
    return true;
}

void CMagInputManager::Destroy()
{
    portName_.clear();
    baud_ = 0;
    type_ = 0;
    sink_ = nullptr;
    if (mainWnd_ && mainWnd_->GetSafeHwnd())
        mainWnd_->SendMessage(WM_VORN_UNSUBSCRIBE, reinterpret_cast<WPARAM>(static_cast<CWnd*>(this)), 0);
    DestroyHandle();
}

LRESULT CMagInputManager::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_SETDATAMANAGER:
        sink_ = reinterpret_cast<CDataManager*>(wParam);
        return 1;
    case WM_VORN_CLEARDATAMANAGER:
        sink_ = nullptr;
        return 1;
    default:
        return CWnd::WindowProc(msg, wParam, lParam);
    }
}
