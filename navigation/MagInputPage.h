#pragma once
// "Navigation & Fathometer::Mag Input": the magnetometer type, serial port and baud rate.
// Apply sends the settings to the frame and reopens the magnetometer manager's port.
#include "app/PageSettings.h"
#include "app/SettingsPage.h"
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

    CMagInputManager* GetManager() const { return m_pManager; }
    CSerialPortList& PortList() { return m_Ports; }
    const CMagnetometerSettings& Edited() const { return m_Edited.Get(); }
    QComboBox* TypeCombo() const { return m_type; }
    QComboBox* BaudCombo() const { return m_baud; }
    QListWidget* PortListBox() const { return m_portList; }
    QPushButton* TestButton() const { return m_test; }
    QPushButton* RefreshButton() const { return m_refresh; }

private:
    CSerialPortList m_Ports;
    CPageSettings<WM_VORN_GETMAGNETOMETERSETTINGS> m_Edited;
    CMagnetometerSettings m_AtActivation;
    CMagInputManager* m_pManager = nullptr;
    QComboBox* m_type = nullptr;
    QComboBox* m_baud = nullptr;
    QListWidget* m_portList = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_test = nullptr;
};
