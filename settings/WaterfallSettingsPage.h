#pragma once
// The settings page of a waterfall view's display features; one per view.
#include "app/kit/PageSettings.h"
#include "app/kit/SettingsPage.h"
#include "settings/WaterfallFeatureSettings.h"
#include "settings/WaterfallSettingsPageModel.h"

#include <array>

class QCheckBox;
class QComboBox;

class CWaterfallSettingsPage : public CSettingsPage {
public:
    CWaterfallSettingsPage();
    ~CWaterfallSettingsPage() override;

    // Which view the page edits (0 view 1, else view 2); before it is added to the sheet.
    void SetViewIndex(int view);
    bool IsFirstView() const { return m_view == 0; }

    bool OnSetActive() override;
    bool OnApply() override;

    const CWaterfallFeatureSettings& GetSettings() const { return m_settings.Get(); }
    QComboBox* GetChannelsBox() const { return m_channels; }
    QCheckBox* GetFlagBox(CWaterfallSettingsPageModel::Flag flag) const { return m_flags[flag]; }

private:
    void ShowSettings();

    int m_view = 0;
    CPageSettings<WM_VORN_GETWATERFALLFEATURESETTINGS> m_settings;
    QComboBox* m_channels;
    std::array<QCheckBox*, CWaterfallSettingsPageModel::FLAG_COUNT> m_flags{};
};
