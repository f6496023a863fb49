#pragma once
// The windows that receive the messages the main frame relays: a fixed table of 256 slots
// under one re-entrant lock, so a subscriber may subscribe, unsubscribe or cause another
// broadcast from inside its handler.
#include "platform/Wnd.h"

#include <memory>
#include <mutex>

class CSubscriberList {
public:
    static constexpr int kSlotCount = 256;

    CSubscriberList();
    virtual ~CSubscriberList();
    CSubscriberList(const CSubscriberList&) = delete;
    CSubscriberList& operator=(const CSubscriberList&) = delete;

    // False for a null window, one without a handle or a full list; true when added or
    // already present.
    bool Subscribe(CWnd* wnd);
    // False for a null window or one that is not in the list.
    bool Unsubscribe(CWnd* wnd);
    // Sends to every subscriber whose window still exists, in slot order; true when at
    // least one answered non-zero.
    bool SendToAll(UINT msg, WPARAM wParam, LPARAM lParam);

    bool Contains(CWnd* wnd) const;
    int GetCount() const;

private:
    struct Slot {
        CWnd* wnd = nullptr;
        // The window's handle when it subscribed; the broadcast addresses the window by it,
        // so a window destroyed without unsubscribing is skipped, never touched.
        HWND hwnd = nullptr;
    };
    std::unique_ptr<Slot[]> slots_;
    mutable std::recursive_mutex lock_;
};
