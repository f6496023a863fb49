#pragma once
// The settings page of a waterfall view's magnifier (shape, size, magnification and
// smoothing); one per view.
#include "app/kit/PageSettings.h"
#include "app/kit/SettingsPage.h"
#include "settings/ZoomPageModel.h"
#include "settings/ZoomSettings.h"

#include <array>
#include <vector>

class QRadioButton;
class QSlider;

class CZoomPage : public CSettingsPage {
public:
    CZoomPage();
    ~CZoomPage() override;

    // Which view the page edits (0 view 1, else view 2); before it is added to the sheet.
    void SetViewIndex(int view);
    bool IsFirstView() const { return m_view == 0; }

    bool OnSetActive() override;
    bool OnApply() override;
    // Reads the controls into the copy, validates it and sends it to the view.
    void ReadControls();

    const CZoomSettings& GetSettings() const { return m_settings.Get(); }
    QRadioButton* GetButton(CZoomPageModel::Set set, int button) const { return m_buttons[set][button]; }
    QSlider* GetSmoothingSlider() const { return m_smoothing; }

private:
    void ShowSettings();
    void OnButtonClicked(CZoomPageModel::Set set, int button);

    int m_view = 0;
    CPageSettings<WM_VORN_GETZOOMSETTINGS> m_settings;
    std::array<std::vector<QRadioButton*>, CZoomPageModel::SET_COUNT> m_buttons;
    QSlider* m_smoothing;
};
