/*
 * Carries the main view's row flags and heights between the registry and the running view. Load
 * fills the fields, IdealHeight turns them into the height for each row, and Save writes the flags
 * with the heights its caller passes in. A hidden row keeps its last height, so it can come back
 * at that size.
 */
#include "app/MainViewLayout.h"

#include "settings/RegistryDword.h"
#include "settings/RegistryKey.h"

#include <string>

void MainViewLayout::Load()
{
    CRegistryDword rulerHeight(RegistryPath("MainView", "RangeRulerHeight"), 0, true);
    CRegistryDword aModeHeight(RegistryPath("MainView", "AModeHeight"), 0, true);
    CRegistryDword waterfallHeight(RegistryPath("MainView", "WaterfallHeight"), 100, true);
    CRegistryDword rulerVisible(RegistryPath("MainView", "RangeRulerVisible"), 1, true);
    CRegistryDword aModeShown(RegistryPath("MainView", "AModeVisible"), 1, true);
    rowHeights[0] = static_cast<int>(static_cast<DWORD>(rulerHeight));
    rowHeights[1] = static_cast<int>(static_cast<DWORD>(aModeHeight));
    rowHeights[2] = static_cast<int>(static_cast<DWORD>(waterfallHeight));
    // Only an exact 1 means shown; a stored 2 reads as hidden.
    rangeRulerVisible = static_cast<DWORD>(rulerVisible) == 1;
    aModeVisible = static_cast<DWORD>(aModeShown) == 1;
}

void MainViewLayout::Save(const int currentHeights[3]) const
{
    CRegistryDword rulerVisible(RegistryPath("MainView", "RangeRulerVisible"), 1, true);
    rulerVisible = rangeRulerVisible ? 1 : 0;
    CRegistryDword rulerHeight(RegistryPath("MainView", "RangeRulerHeight"), 0, true);
    // With the ruler shown, a current 40 replaces a kept 32; hidden or dragged to 0, the 32 is
    // stored again.
    rulerHeight = static_cast<DWORD>(rangeRulerVisible && currentHeights[0] > 0 ? currentHeights[0] : rowHeights[0]);
    CRegistryDword aModeShown(RegistryPath("MainView", "AModeVisible"), 1, true);
    aModeShown = aModeVisible ? 1 : 0;
    CRegistryDword aModeHeight(RegistryPath("MainView", "AModeHeight"), 0, true);
    aModeHeight = static_cast<DWORD>(aModeVisible && currentHeights[1] > 0 ? currentHeights[1] : rowHeights[1]);
    CRegistryDword waterfallHeight(RegistryPath("MainView", "WaterfallHeight"), 100, true);
    // A negative height would wrap into a huge DWORD: -1 would be stored as 4294967295.
    waterfallHeight = static_cast<DWORD>(currentHeights[2] < 0 ? 0 : currentHeights[2]);
}

int MainViewLayout::IdealHeight(int row) const
{
    switch (row) {
    case 0: return rangeRulerVisible ? rowHeights[0] : 0;
    case 1: return aModeVisible ? rowHeights[1] : 0;
    default: return rowHeights[2];
    }
}
