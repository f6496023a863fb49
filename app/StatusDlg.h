#pragma once
// The status window, hosted in its docking bar: ten times a second, while visible, the
// readouts of the sonar element at the playback position, with depth, altitude, roll and
// pitch coloured against the alarms page's limits. It pulls everything it shows but the active
// survey line and the towfish's cross-track error, which the frame gives at every navigation
// update: red, with the alarm's sound as it rises, while the towfish is off the line by more
// than allowed.
#include "app/kit/BarDialog.h"
#include "settings/UnitSettings.h"

#include <QColor>

#include <functional>

#include <map>

class CAlarmsPage;
class CDataManager;
class CSonarElement;
class QLabel;
struct HelmFigures;

class CStatusDlg : public CBarDialog {
public:
    static constexpr UINT_PTR ID_TIMER_READOUTS = 100;
    // The readouts of the active survey line and its group.
    static constexpr int ID_LINE_GROUP = 1634;
    static constexpr int ID_LINE_VALUE = 1766;
    static constexpr int ID_CROSS_TRACK_VALUE = 1768;

    explicit CStatusDlg(QWidget* parent = nullptr);
    ~CStatusDlg() override;

    bool Create(UINT templateId, QWidget* parent) override;

    void UpdateReadouts(const CSonarElement* element, const CAlarmsPage* alarms);
    void UpdateAttitudeReadouts(const CSonarElement* element, const CAlarmsPage* alarms);
    void UpdateFileReadouts(const CSonarElement* element);
    void ResetReadouts();
    // The active line's figures (not valid: no line, the alarm cleared).
    void ShowLineGuidance(const HelmFigures& figures);
    bool IsCrossTrackAlarm() const { return m_crossTrackAlarm; }
    // What sounds as an alarm rises (the system's bell by default; tests count it).
    static void SetAlarmSound(std::function<void()> sound);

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
    bool m_crossTrackAlarm = false;
};
