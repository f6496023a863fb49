#pragma once
// "Navigation & Fathometer::NMEA Data Input": opens and closes the NMEA manager's ports at
// once, edits the data time-out, the magnetic variation and the two switches, and on OK
// stores them in the registry.
#include "app/kit/SettingsPage.h"
#include "io/SerialPortList.h"

class CNMEAManager;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

class CNMEAPage : public CSettingsPage {
public:
    explicit CNMEAPage(QWidget* parent = nullptr);
    ~CNMEAPage() override;

    bool OnSetActive() override;
    void OnOK() override;

    void OnAdd();
    void OnRemove();
    void OnTest();
    void RefreshAvailablePorts();
    void RefreshOpenPorts();

    CNMEAManager* GetManager() const { return m_manager; }
    CSerialPortList& PortList() { return m_Ports; }
    QListWidget* AvailableList() const { return m_available; }
    QListWidget* OpenList() const { return m_open; }
    QComboBox* BaudCombo() const { return m_baud; }
    // A device path typed by the operator (a pseudo-terminal, a by-id link); a chosen
    // available port shows its name here.
    QLineEdit* DeviceEdit() const { return m_device; }
    QLineEdit* TimeoutEdit() const { return m_timeout; }
    QLineEdit* VariationEdit() const { return m_variation; }
    QCheckBox* AutoVariationBox() const { return m_autoVariation; }
    QCheckBox* SyncZdaBox() const { return m_syncZda; }

private:
    // The reason a port did not open, for the line under the box's first.
    std::string OpenFailureReason(const std::string& name, int error);

    CNMEAManager* m_manager = nullptr;
    CSerialPortList m_Ports;
    QListWidget* m_available = nullptr;
    QListWidget* m_open = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_refresh = nullptr;
    QComboBox* m_baud = nullptr;
    QLineEdit* m_device = nullptr;
    QLineEdit* m_timeout = nullptr;
    QLineEdit* m_variation = nullptr;
    QCheckBox* m_autoVariation = nullptr;
    QCheckBox* m_syncZda = nullptr;
};
