#pragma once
// The "Extended Sonar Status" window: a modeless engineering window that exists while
// advanced mode is on and shows the displayed ping's housekeeping four times a second.
#include "platform/Wnd.h"
#include "settings/UnitSettings.h"

#include <QDialog>
#include <QString>
#include <map>

class QLabel;
class CSonarElement;
class CDataManager;

class CExtStatusDlg : public QDialog, public CWnd {
public:
    static constexpr UINT_PTR kTimer = 250;

    explicit CExtStatusDlg(QWidget* parent = nullptr);
    ~CExtStatusDlg() override;

    // Creates the window from its template, owned by owner, and shows it; true on success.
    bool Create(UINT templateId, QWidget* owner);

    void ResetReadouts();
    void UpdateReadouts(const CSonarElement* element);
    void UpdateSensorReadouts(const CSonarElement* element);
    void UpdateWaveformReadouts(const CSonarElement* element);
    void UpdateChannelEntries(const CSonarElement* element);
    void UpdatePowerReadouts(const CSonarElement* element);
    // The text of a readout by its control id (empty for an unknown id).
    QString Readout(int id) const;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

private:
    void Set(int id, const QString& text);

    std::map<int, QLabel*> m_Readouts;
    CDataManager* m_pDataManager = nullptr;
    CUnitSettings m_UnitSettings;
};
