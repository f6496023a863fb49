#pragma once
// The settings page of the measurement units: the display unit of four quantities and the
// way positions are written. The model every settings page follows:
// - it edits its own copy of the group (CPageSettings), fetched from the frame at every
//   activation and sent back on apply;
// - what it offers and how a choice changes the group live in a class without widgets
//   (CUnitsPageModel), tested as tables;
// - showing the group blocks the controls' signals, so only the operator's changes reach
//   the change handlers.
#include "app/kit/PageSettings.h"
#include "app/kit/SettingsPage.h"
#include "settings/UnitSettings.h"
#include "settings/UnitsPageModel.h"

#include <array>

class QComboBox;

class CUnitsPage : public CSettingsPage {
public:
    CUnitsPage();
    ~CUnitsPage() override;

    bool OnSetActive() override;
    void OnOK() override;

    // The page's copy, as the next apply sends it.
    const CUnitSettings& GetSettings() const { return m_settings.Get(); }
    QComboBox* GetBox(CUnitsPageModel::Box box) const { return m_boxes[box]; }

private:
    void ShowSettings();
    void OnSelectionChanged(CUnitsPageModel::Box box);

    CPageSettings<WM_VORN_GETUNITSETTINGS> m_settings;
    std::array<QComboBox*, CUnitsPageModel::BOX_COUNT> m_boxes{};
};
