#pragma once
// The settings page of the altitude source: which altitude the program uses for a ping, and
// the bottom tracker's sensitivity, blanking and least altitude.
#include "app/kit/PageSettings.h"
#include "app/kit/SettingsPage.h"
#include "settings/AltitudeSourcePageModel.h"
#include "settings/AltitudeSourceSettings.h"
#include "settings/UnitSettings.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

class CAltitudeSourcePage : public CSettingsPage {
public:
    CAltitudeSourcePage();
    ~CAltitudeSourcePage() override;

    bool OnSetActive() override;
    bool OnApply() override;

    const CAltitudeSourceSettings& GetSettings() const { return m_settings.Get(); }
    QComboBox* GetSourceBox() const { return m_source; }
    QSpinBox* GetSensitivityBox() const { return m_sensitivity; }
    QDoubleSpinBox* GetBlankingBox() const { return m_blanking; }
    QDoubleSpinBox* GetLeastAltitudeBox() const { return m_least; }

private:
    void ShowSettings();

    CPageSettings<WM_VORN_GETALTITUDESOURCESETTINGS> m_settings;
    CUnitSettings m_units;
    QComboBox* m_source;
    QSpinBox* m_sensitivity;
    QDoubleSpinBox* m_blanking;
    QDoubleSpinBox* m_least;
    QLabel* m_blankingUnit;
    QLabel* m_leastUnit;
};
