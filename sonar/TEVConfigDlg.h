#pragma once
// "TEV Advanced Settings": the identities of the topside, sonar, transducers and auxiliary
// device, the advanced transmit settings of both channels, the altimeter range and the
// pressure zero. Owned by the TEV manager, which hides and shows it.
#include "platform/Wnd.h"
#include "sonar/TEVSonarManager.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

class CTEVConfigDlg : public QDialog, public CWnd, public ITEVConfigView {
public:
    static constexpr UINT IDD = 185;

    explicit CTEVConfigDlg(QWidget* parent = nullptr);
    ~CTEVConfigDlg() override;

    // Makes the manager's configuration window this dialog.
    static void Register();

    void SetManager(CTEVSonarManager* manager) { m_pManager = manager; }
    void Refresh();
    void SetAdvancedMode(bool on) override;
    bool IsAdvanced() const { return m_bAdvanced; }
    void SetControls(const CTEVChannelConfig& port, const CTEVChannelConfig& stbd);
    void ReadControls(CTEVChannelConfig& port, CTEVChannelConfig& stbd);
    void UpdateSystemInfo();
    void ApplyAltimeterRange();
    void OnApply();
    void OnZeroPressure();

    // ITEVConfigView
    void ShowView(bool show) override;
    void RefreshFromManager() override { Refresh(); }
    void Detach() override { m_pManager = nullptr; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Channel {
        QGroupBox* group;
        QComboBox *freqAdjust, *mode, *bandwidth, *cycles, *duty;
        QCheckBox *txEnable, *chirpUp, *useFilter, *adaptive;
    };
    Channel MakeChannel(const char* title, const int ids[9]);
    static void Select(QComboBox* box, int data);
    static int Data(QComboBox* box);

    CTEVSonarManager* m_pManager = nullptr;
    bool m_bAdvanced = false;
    Channel m_Port{}, m_Stbd{};
    QCheckBox* m_pMaxPingRate = nullptr;
    QCheckBox* m_pSecurity = nullptr;
    QCheckBox* m_pAutoDuty = nullptr;
    QPushButton* m_pApply = nullptr;
    QComboBox* m_pAltimeter = nullptr;
    QPushButton* m_pZero = nullptr;
    QLabel *m_pTcuVersion, *m_pTcuSerial, *m_pSonarVersion, *m_pPortXducer, *m_pStbdXducer, *m_pAuxSerial,
        *m_pAuxConfig, *m_pAuxVersion;
};
