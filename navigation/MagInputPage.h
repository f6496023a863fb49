#pragma once
// "Navigation & Fathometer::Mag Input": the magnetometer type, serial port and baud rate.
// Apply sends the settings to the frame and reopens the magnetometer manager's port. It
// follows settings/UnitsPage: its own copy of the group, fetched at every activation; what it
// lists and how a choice becomes the group live in CMagInputPageModel.
#include "app/kit/PageSettings.h"
#include "app/kit/SettingsPage.h"
#include "io/SerialPortList.h"
#include "settings/MagnetometerSettings.h"

class CMagInputManager;
class QComboBox;
class QListWidget;
class QPushButton;

class CMagInputPage : public CSettingsPage {
public:
    explicit CMagInputPage(QWidget* parent = nullptr);
    ~CMagInputPage() override;

    bool OnSetActive() override;
    void OnOK() override;
    void OnCancel() override;

    void OnTest();
    void RefreshPortList();
    void EnableByType();

    CMagInputManager* GetManager() const { return m_manager; }
    CSerialPortList& PortList() { return m_ports; }
    const CMagnetometerSettings& Edited() const { return m_settings.Get(); }
    QComboBox* TypeCombo() const { return m_type; }
    QComboBox* BaudCombo() const { return m_baud; }
    QListWidget* PortListBox() const { return m_portList; }
    QPushButton* TestButton() const { return m_test; }
    QPushButton* RefreshButton() const { return m_refresh; }

private:
    CSerialPortList m_ports;
    CPageSettings<WM_VORN_GETMAGNETOMETERSETTINGS> m_settings;
    CMagnetometerSettings m_atActivation;
    CMagInputManager* m_manager = nullptr;
    QComboBox* m_type = nullptr;
    QComboBox* m_baud = nullptr;
    QListWidget* m_portList = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_test = nullptr;
};
