#pragma once
// The status window, hosted in its docking bar: ten times a second, while visible, the
// readouts of the sonar element at the playback position, with depth, altitude, roll and
// pitch coloured against the alarms page's limits. It pulls everything it shows.
#include "app/kit/BarDialog.h"
#include "settings/UnitSettings.h"

#include <QColor>

#include <map>

class CAlarmsPage;
class CDataManager;
class CSonarElement;
class QLabel;

class CStatusDlg : public CBarDialog {
public:
    static constexpr UINT_PTR ID_TIMER_READOUTS = 100;

    explicit CStatusDlg(QWidget* parent = nullptr);
    ~CStatusDlg() override;

    bool Create(UINT templateId, QWidget* parent) override;

    void UpdateReadouts(const CSonarElement* element, const CAlarmsPage* alarms);
    void ResetReadouts();

    // A label by its control id (value or caption); null for an unknown id.
    QLabel* Label(int id) const;
    // The colour a value label was given; invalid for the theme's own.
    QColor LabelColour(int id) const;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

private:
    void SetText(int id, const std::string& text);
    void SetColour(int id, const QColor& colour);

    CUnitSettings m_Units;
    CDataManager* m_pDataManager = nullptr;
    std::map<int, QLabel*> m_Labels;
    std::map<int, QColor> m_Colours;
};
