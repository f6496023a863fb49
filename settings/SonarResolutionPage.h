#pragma once
// The settings page of the sonar resolution: the samples per channel asked of the sonar and
// the along-track choice between high speed and high resolution. Applying it makes the
// across-track resolution the sonar's sample count (the frame sends that to the sonar).
#include "app/kit/PageSettings.h"
#include "app/kit/SettingsPage.h"
#include "settings/SonarResolutionSettings.h"

class QComboBox;
class QSlider;

class CSonarResolutionPage : public CSettingsPage {
public:
    CSonarResolutionPage();
    ~CSonarResolutionPage() override;

    bool OnSetActive() override;
    // Refuses an across-track resolution that is not a number above 0 (a message, false).
    bool OnApply() override;

    // The page's copy, as the next apply sends it.
    const CSonarResolutionSettings& GetSettings() const { return m_settings.Get(); }
    QComboBox* GetAcrossTrackBox() const { return m_acrossTrack; }
    QSlider* GetAlongTrackSlider() const { return m_alongTrack; }

private:
    void OnAlongTrackMoved(int position);

    CPageSettings<WM_VORN_GETSONARRESOLUTIONSETTINGS> m_settings;
    QComboBox* m_acrossTrack;
    QSlider* m_alongTrack;
};
