#pragma once
// The settings page of the data output: whether recorded packets are forwarded over UDP, to
// which address and port, and which packet groups go. Applying sends the group to the frame,
// which saves it and reconnects the output. It follows settings/UnitsPage: its own copy of
// the group, fetched at every activation; what it offers and checks lives in
// CDataOutputPageModel.
#include "app/kit/PageSettings.h"
#include "app/kit/SettingsPage.h"
#include "settings/DataOutputPageModel.h"
#include "settings/DataOutputSettings.h"

#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class cDataOutputSettingsPage : public CSettingsPage {
public:
    cDataOutputSettingsPage();
    ~cDataOutputSettingsPage() override;

    void FillChoices();
    void ShowSettings(const CDataOutputSettings* settings);
    void ReadSettings(CDataOutputSettings* settings) const;
    void OnSetDefaults();
    // A partial address or a port outside 1..65535 is refused with a message, and the sheet
    // stays on this page.
    bool OnApply() override;

    // The page's copy, as the last activation or apply left it.
    const CDataOutputSettings& GetSettings() const { return m_settings.Get(); }
    QComboBox* AddressChoices() const { return m_addressChoices; }
    QComboBox* PortChoices() const { return m_portChoices; }
    QLineEdit* Address() const { return m_address; }
    QLineEdit* Port() const { return m_port; }

protected:
    bool OnInitDialog() override;

private:
    CPageSettings<WM_VORN_GETDATAOUTPUTSETTINGS> m_settings;
    QCheckBox* m_enable;
    QLineEdit* m_address;
    QComboBox* m_addressChoices;
    QLineEdit* m_port;
    QComboBox* m_portChoices;
    std::array<QCheckBox*, 7> m_include{};
    QPushButton* m_defaults;
};
