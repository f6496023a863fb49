#pragma once
// The settings page of the application: large toolbar buttons, advanced mode (unlocked by
// the pass-phrase dialog, in effect at once), the order of the port channel in XTF files of
// other sonars (for the next opening) and the reset of every setting to its defaults followed
// by a restart.
#include "app/kit/PageSettings.h"
#include "app/kit/SettingsPage.h"
#include "settings/ApplicationPageModel.h"
#include "settings/ApplicationSettings.h"

#include <functional>
#include <memory>

class QCheckBox;
class QPushButton;

class CApplicationPage : public CSettingsPage {
public:
    CApplicationPage();
    ~CApplicationPage() override;

    bool OnSetActive() override;
    void OnOK() override;

    // Runs the pass-phrase dialog; true when it ended with OK and the phrase was right.
    // Replaceable so that a caller may run the dialog its own way.
    void SetPassPhrasePrompt(std::function<bool()> prompt) { m_prompt = std::move(prompt); }
    // Where the reset request is stored (the registry by default); the page owns it.
    void SetResetDefaultsStore(std::unique_ptr<IResetDefaultsStore> store) { m_store = std::move(store); }

    // "Load Application Default Settings".
    void OnLoadDefaults();

    const CApplicationSettings& GetSettings() const { return m_settings.Get(); }
    QCheckBox* GetLargeToolbarBox() const { return m_largeToolbar; }
    QCheckBox* GetAdvancedModeBox() const { return m_advancedMode; }
    QPushButton* GetLoadDefaultsButton() const { return m_loadDefaults; }
    QCheckBox* GetXtfPortNearFirstBox() const { return m_xtfPortNearFirst; }

private:
    void OnAdvancedModeClicked();
    bool RunPassPhraseDialog();

    CPageSettings<WM_VORN_GETAPPLICATIONSETTINGS> m_settings;
    QCheckBox* m_largeToolbar;
    QCheckBox* m_advancedMode;
    QPushButton* m_loadDefaults;
    QCheckBox* m_xtfPortNearFirst;
    bool m_xtfChanged = false;
    // Set once the large-toolbar box was clicked; from then on every apply sends the group.
    bool m_changed = false;
    bool m_sending = false;
    std::function<bool()> m_prompt;
    std::unique_ptr<IResetDefaultsStore> m_store;
};
