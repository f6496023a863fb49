#include "app/SubscriberList.h"

CSubscriberList::CSubscriberList() : slots_(new Slot[kSlotCount]) {}

CSubscriberList::~CSubscriberList()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (int i = 0; i < kSlotCount; ++i)
        slots_[i] = Slot{};
}

bool CSubscriberList::Subscribe(CWnd* wnd)
{
    // Without a handle the broadcast could not tell a live window from a freed one.
    if (!wnd || !wnd->GetSafeHwnd())
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (int i = 0; i < kSlotCount; ++i) {
        if (slots_[i].wnd == wnd) {
            // A new object at a freed address, or a window that has made a new handle since.
            slots_[i].hwnd = wnd->GetSafeHwnd();
            return true;
        }
    }
    for (int i = 0; i < kSlotCount; ++i) {
        if (!slots_[i].wnd) {
            slots_[i].wnd = wnd;
            slots_[i].hwnd = wnd->GetSafeHwnd();
            return true;
        }
    }
    return false;
}

bool CSubscriberList::Unsubscribe(CWnd* wnd)
{
    if (!wnd)
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (int i = 0; i < kSlotCount; ++i) {
        if (slots_[i].wnd == wnd) {
            slots_[i] = Slot{};
            return true;
        }
    }
    return false;
}

bool CSubscriberList::SendToAll(UINT msg, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    int answered = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        // One slot at a time: handlers may change the list while the loop runs.
        Slot& slot = slots_[i];
        if (!slot.wnd || !slot.hwnd)
            continue;
        CWnd* wnd = CWnd::FromHandle(slot.hwnd);
        if (wnd != slot.wnd)
            continue;
        if (wnd->SendMessage(msg, wParam, lParam) != 0)
            ++answered;
    }
    return answered > 0;
}

bool CSubscriberList::Contains(CWnd* wnd) const
{
    if (!wnd)
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (int i = 0; i < kSlotCount; ++i)
        if (slots_[i].wnd == wnd)
            return true;
    return false;
}

int CSubscriberList::GetCount() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    int n = 0;
    for (int i = 0; i < kSlotCount; ++i)
        if (slots_[i].wnd)
            ++n;
    return n;
}
