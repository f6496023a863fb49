#include "navigation/NMEAManager.h"

#include "app/Messages.h"
#include "data/SDSDefs.h"

CNMEAManager::CNMEAManager() = default;

CNMEAManager::~CNMEAManager()
{
    DestroyHandle();
}

bool CNMEAManager::Create(CWnd* parent, CDataManager* sink)
{
    parent_ = parent;
    sink_ = sink;
    return CreateHandle();
}

int CNMEAManager::OpenPort(const std::string& name, int baud)
{
    if (name.empty())
        return -1;
    for (int slot = 0; slot < kPortSlots; ++slot) {
        if (ports_[slot].name.empty()) {
            ports_[slot] = {name, baud};
            return slot;
        }
    }
    return -1;
}

std::string CNMEAManager::GetPortName(int slot) const
{
    return slot >= 0 && slot < kPortSlots ? ports_[slot].name : std::string();
}

int CNMEAManager::GetPortBaud(int slot) const
{
    return slot >= 0 && slot < kPortSlots ? ports_[slot].baud : 0;
}

int CNMEAManager::GetOpenPortCount() const
{
    int count = 0;
    for (const auto& port : ports_)
        if (!port.name.empty())
            ++count;
    return count;
}

void CNMEAManager::SetDataTimeout(int ms)
{
    if (ms <= 0)
        ms = 1000;
    if (ms > 60000)
        ms = 60000;
    dataTimeout_ = ms;
}

double CNMEAManager::GetPositionErrorEstimate() const
{
    // No fix has been received.
    return NO_VALUE_D;
}

void CNMEAManager::Destroy()
{
    sink_ = nullptr;
    if (parent_ && parent_->GetSafeHwnd())
        parent_->SendMessage(WM_VORN_UNSUBSCRIBE, reinterpret_cast<WPARAM>(static_cast<CWnd*>(this)), 0);
    for (auto& port : ports_)
        port = PortSlot{};
    DestroyHandle();
}

LRESULT CNMEAManager::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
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
