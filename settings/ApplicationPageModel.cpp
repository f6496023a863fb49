#include "settings/ApplicationPageModel.h"

#include "platform/Registry.h"
#include "settings/ApplicationSettings.h"
#include "settings/RegistryDword.h"

namespace {

// Below the program's root, as the frame reads it at start.
constexpr const char* kResetDefaults = "Software\\VORN\\Ondrell Survey\\ResetDefaults";

} // namespace

bool CRegistryResetDefaultsStore::WriteResetFlag()
{
    CRegistryDword flag(kResetDefaults, 1, true);
    flag = 1;
    // The assignment keeps no status of its own: a flush that failed leaves the value only
    // in memory, where the next start would not find it.
    return platform::Registry::Flush();
}

bool CRegistryResetDefaultsStore::ReadResetFlag()
{
    CRegistryDword flag(kResetDefaults, 0, true);
    return static_cast<DWORD>(flag) == 1;
}

void CRegistryResetDefaultsStore::ClearResetFlag()
{
    CRegistryDword flag(kResetDefaults, 0, true);
    flag = 0;
}

CApplicationPageModel::TAdvancedModeClick CApplicationPageModel::OnAdvancedModeClicked(
    bool checked, bool dialogAccepted, bool phraseValid, bool sending, bool haveMainWindow)
{
    if (sending || !haveMainWindow)
        return {false, 0, checked};
    if (!checked)
        return {true, 0, false};
    if (dialogAccepted && phraseValid)
        return {true, 1, true};
    return {true, 0, false};
}

bool CApplicationPageModel::ApplyLargeToolbar(bool changed, bool checked, CApplicationSettings* settings)
{
    if (!changed || !settings)
        return false;
    settings->LargeToolbarButtons = checked;
    return true;
}

bool CApplicationPageModel::StoreResetRequest(IResetDefaultsStore& store)
{
    const bool written = store.WriteResetFlag();
    if (written && store.ReadResetFlag())
        return true;
    store.ClearResetFlag();
    return false;
}
