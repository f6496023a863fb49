#pragma once
// The common behaviour of settings pages that needs no widget: a page talks to the frame
// only through messages to the application's main window, keeps its own copy of the group
// it edits, and ignores the change notifications its own filling causes.
#include "platform/Wnd.h"

// Sends to the application's main window, looked up at the moment of sending; 0 without one.
LRESULT SendToMainWindow(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
bool PostToMainWindow(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
bool HasMainWindow();

// A page's own copy of one settings group, filled from the frame's master copy by the
// getter and handed back with the setter. Whatever the page does not edit travels back
// unchanged.
template <class Group>
class CPageSettings {
public:
    CPageSettings(UINT getter, UINT setter) : getter_(getter), setter_(setter) {}

    // Copies the frame's master copy. False, leaving the copy as it was, without a main
    // window or when the getter answers 0.
    bool Fetch()
    {
        if (!HasMainWindow())
            return false;
        LRESULT answer = SendToMainWindow(getter_);
        if (answer == 0)
            return false;
        // The frame answers a getter with its group's own pointer (app/MessageArgs.h).
        copy_ = *reinterpret_cast<const Group*>(answer);
        return true;
    }

    // Sends the copy with the setter. False without a main window (nothing sent).
    bool Send(LPARAM lParam = 0)
    {
        if (!HasMainWindow())
            return false;
        // Packed as the group's own pointer, as the frame unpacks a setter (app/MessageArgs.h).
        SendToMainWindow(setter_, reinterpret_cast<WPARAM>(&copy_), lParam);
        return true;
    }

    Group& Get() { return copy_; }
    const Group& Get() const { return copy_; }
    UINT GetterMessage() const { return getter_; }
    UINT SetterMessage() const { return setter_; }

private:
    UINT getter_;
    UINT setter_;
    Group copy_;
};

// Set while a page fills its controls from code.
class CFillingFlag {
public:
    bool IsSet() const { return depth_ > 0; }

    class Scope {
    public:
        explicit Scope(CFillingFlag& flag) : flag_(flag) { ++flag_.depth_; }
        ~Scope() { --flag_.depth_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    private:
        CFillingFlag& flag_;
    };

private:
    int depth_ = 0;
};
