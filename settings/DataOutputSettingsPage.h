#pragma once
// The settings page of the data output: whether recorded packets are forwarded over UDP, to
// which address and port, and which packet groups go. Applying sends the group to the frame,
// which saves it and reconnects the output.
#include "app/SettingsPage.h"
#include "settings/DataOutputSettings.h"

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

constexpr UINT IDC_DATA_OUTPUT_ENABLE = 14531;
constexpr UINT IDC_DATA_OUTPUT_ADDRESS = 1769;
constexpr UINT IDC_DATA_OUTPUT_ADDRESS_CHOICES = 1439;
constexpr UINT IDC_DATA_OUTPUT_PORT = 1770;
constexpr UINT IDC_DATA_OUTPUT_PORT_CHOICES = 1440;
constexpr UINT IDC_DATA_OUTPUT_SONAR = 1776;
constexpr UINT IDC_DATA_OUTPUT_NAV = 1771;
constexpr UINT IDC_DATA_OUTPUT_FATHO = 1772;
constexpr UINT IDC_DATA_OUTPUT_NMEA = 1773;
constexpr UINT IDC_DATA_OUTPUT_ORIENTATION = 1774;
constexpr UINT IDC_DATA_OUTPUT_MAG = 1778;
constexpr UINT IDC_DATA_OUTPUT_CUSTOM = 1775;
constexpr UINT IDC_DATA_OUTPUT_DEFAULTS = 1303;

class cDataOutputSettingsPage : public CSettingsPage {
public:
    cDataOutputSettingsPage();
    ~cDataOutputSettingsPage() override;

    void FillChoices();
    void ShowSettings(const CDataOutputSettings* settings);
    void ReadSettings(CDataOutputSettings* settings) const;
    void OnSetDefaults();
    // A port outside 1..65535 is refused with a message, and the sheet stays on this page.
    bool OnApply() override;

    QComboBox* AddressChoices() const { return m_addressChoices; }
    QComboBox* PortChoices() const { return m_portChoices; }
    QLineEdit* Address() const { return m_address; }
    QLineEdit* Port() const { return m_port; }

protected:
    bool OnInitDialog() override;

private:
    void Changed();

    bool m_filling = false;
    std::vector<std::string> m_adapterAddresses;
    std::vector<std::string> m_adapterMasks;
    QCheckBox* m_enable;
    QLineEdit* m_address;
    QComboBox* m_addressChoices;
    QLineEdit* m_port;
    QComboBox* m_portChoices;
    QCheckBox* m_include[7];
    QPushButton* m_defaults;
};
