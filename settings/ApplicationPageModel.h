#pragma once
// The application page's decisions, without a widget: what a click on "Enable Advanced Mode"
// sends, whether an apply sends the application group, and the reset to defaults, which
// stores the request for the next start and confirms it before the program restarts.
#include "platform/Types.h"

class CApplicationSettings;

// Where the reset request is kept for the next start.
class IResetDefaultsStore {
public:
    virtual ~IResetDefaultsStore() = default;
    // False when the value could not be written.
    virtual bool WriteResetFlag() = 0;
    // The stored value, read back from the store.
    virtual bool ReadResetFlag() = 0;
    // Withdraws a request that could not be confirmed, so that no later write of the store
    // carries it to the next start behind the operator's back.
    virtual void ClearResetFlag() {}
};

// "ResetDefaults" = 1 under the program's registry root.
class CRegistryResetDefaultsStore : public IResetDefaultsStore {
public:
    bool WriteResetFlag() override;
    bool ReadResetFlag() override;
    void ClearResetFlag() override;
};

class CApplicationPageModel {
public:
    struct TAdvancedModeClick {
        bool send;       // whether 1632 is sent at all
        WPARAM mode;     // its wParam: 1 on, 0 off
        bool keepChecked;
    };
    // The box has already toggled to checked. The pass-phrase dialog runs only for a checked
    // box; dialogAccepted and phraseValid are its outcome.
    static TAdvancedModeClick OnAdvancedModeClicked(bool checked, bool dialogAccepted, bool phraseValid,
                                                    bool sending, bool haveMainWindow);

    // An apply sends the group only once the large-toolbar box was clicked; true when it
    // changed the copy to send.
    static bool ApplyLargeToolbar(bool changed, bool checked, CApplicationSettings* settings);

    // Stores the reset request and reads it back; true only when the store holds it, so the
    // program restarts only when the next start will find it. Otherwise the request is
    // withdrawn.
    static bool StoreResetRequest(IResetDefaultsStore& store);
};
