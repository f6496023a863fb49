#pragma once
// The fields the layback window and the layback event list share: three offsets, cable out,
// catenary adjustment and depth with their unit labels, spins and "Auto" boxes, the
// "Worksheet" button and the depth pick from the waterfall. Each window gives its own
// control ids; the form keeps the values the fields show.
#include "navigation/LaybackFields.h"
#include "platform/Types.h"
#include "settings/UnitSettings.h"

#include <QWidget>

#include <functional>
#include <map>

class CSonarElement;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

struct TLaybackFormIds {
    int xLabel, xEdit, xUnit;
    int yLabel, yEdit, yUnit;
    int zLabel, zEdit, zUnit;
    int worksheet;
    int cableSpin, cableEdit, cableUnit, cableAuto;
    int catenaryLabel, catenaryEdit, catenarySpin;
    int depthSpin, depthEdit, depthUnit, depthAuto;
    int pick, pickMode;
    int offsetsGroup, cableGroup, depthGroup;
    const char* depthGroupTitle;
};

class CLaybackForm : public QWidget {
public:
    CLaybackForm(const TLaybackFormIds& ids, QWidget* parent = nullptr);

    // Control by id (edits, labels, buttons, boxes); null for an id the form does not have.
    template <class T>
    T* Control(int id) const
    {
        auto it = m_controls.find(id);
        return it == m_controls.end() ? nullptr : qobject_cast<T*>(it->second);
    }

    // save: reads every field into the values; a field that holds no number is refused with
    // a message, focused, and nothing is read (false). Otherwise shows every value.
    bool UpdateData(bool save);
    TLaybackFields& Values() { return m_values; }
    const TLaybackFields& Values() const { return m_values; }
    void SetValues(const TLaybackFields& v);

    const CUnitSettings& Units() const { return m_units; }
    // New display units: the values keep their meaning.
    bool ChangeUnits(const CUnitSettings& units);
    void SetUnits(const CUnitSettings& units) { m_units = units; ShowUnitLabels(); }
    void ShowUnitLabels();

    void SetAutoDepth(bool on);
    void SetAutoCableOut(bool on);
    void EnableForAutoFlags();

    // A spin arrow: positionChange < 0 for the up arrow.
    void OnSpin(int spinId, int positionChange);
    // Opens the worksheet on the three offsets; true when it ended with OK.
    bool OnWorksheet();
    // "Get Depth From Waterfall".
    void OnPickButton();
    bool IsPicking() const { return m_picking; }
    const QString& TipText() const { return m_tipText; }
    int PickMode() const;
    // A pick arrived: false (nothing done) unless picking. Sets the depth from the slant
    // range (metres) and ends picking.
    bool OnDepthPicked(double slantRangeMetres, const CSonarElement* element);
    void StopPicking();

    // Called when the operator edits one of the six value fields.
    void SetEditedCallback(std::function<void()> f) { m_onEdited = std::move(f); }
    // Called after the worksheet closed with OK.
    void SetWorksheetCallback(std::function<void()> f) { m_onWorksheet = std::move(f); }

private:
    QLineEdit* AddEdit(int id);
    QLabel* AddLabel(int id, const QString& text);
    QWidget* AddSpin(int id);

    TLaybackFormIds m_ids;
    std::map<int, QObject*> m_controls;
    TLaybackFields m_values;
    CUnitSettings m_units;
    bool m_picking = false;
    bool m_showing = false;
    QString m_tipText;
    std::function<void()> m_onEdited;
    std::function<void()> m_onWorksheet;
};
