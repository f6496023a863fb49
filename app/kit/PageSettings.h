#pragma once
// The common behaviour of settings pages that needs no widget: a page talks to the frame
// only through messages to the application's main window, keeps its own copy of the group
// it edits, and ignores the change notifications its own filling causes.
#include "app/kit/MessageArgs.h"
#include "platform/Wnd.h"

#include <type_traits>

// Sends to the application's main window, looked up at the moment of sending; 0 without one.
LRESULT SendToMainWindow(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
bool PostToMainWindow(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
bool HasMainWindow();

// A page's own copy of one settings group, filled from the frame's master copy by the
// getter and handed back with the setter. The group is the one the getter's row in
// app/kit/MessageArgs.h answers, and the setter is the row's pair. Whatever the page does not
// edit travels back unchanged.
template <UINT Getter>
class CPageSettings {
public:
    using Group = std::remove_pointer_t<typename TMessageArgs<Getter>::R>;
    static constexpr UINT kSetter = TSettingsSetter<Getter>::value;

    CPageSettings() = default;

    // Takes the pair of one of the named getters (a second view's, picked at run time); each
    // must answer the same group. False, keeping the pair, for a message not named.
    template <UINT... Getters>
    bool UseOneOf(UINT getter)
    {
        static_assert((std::is_same_v<typename TMessageArgs<Getters>::R, Group*> && ...),
                      "a getter that answers another group");
        return ((getter == Getters ? (Take(Getters, TSettingsSetter<Getters>::value), true) : false) || ...);
    }

    // Copies the frame's master copy. False, leaving the copy as it was, without a main
    // window or when the getter answers 0.
    bool Fetch()
    {
        if (!HasMainWindow())
            return false;
        // Every pair this copy may use answers the same group (UseOneOf), so the row of the
        // primary getter unpacks them all.
        const Group* answer = MsgResult<Getter>(SendToMainWindow(getter_));
        if (!answer)
            return false;
        copy_ = *answer;
        return true;
    }

    // Sends the copy with the setter. False without a main window (nothing sent).
    bool Send(LPARAM lParam = 0)
    {
        if (!HasMainWindow())
            return false;
        SendToMainWindow(setter_, MsgW<kSetter>(&copy_), lParam);
        return true;
    }

    Group& Get() { return copy_; }
    const Group& Get() const { return copy_; }
    UINT GetterMessage() const { return getter_; }
    UINT SetterMessage() const { return setter_; }

private:
    void Take(UINT getter, UINT setter)
    {
        getter_ = getter;
        setter_ = setter;
    }

    UINT getter_ = Getter;
    UINT setter_ = kSetter;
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
