#pragma once
// "Chart Configuration": how the S-57 chart background is drawn. Works on a copy of the
// plotter settings and shows the depths in the operator's depth unit; the caller takes the
// copy back when the dialog ends with OK.
#include "settings/PlotterSettings.h"
#include "settings/UnitSettings.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

class CENCConfig : public QDialog {
public:
    explicit CENCConfig(QWidget* parent = nullptr);
    ~CENCConfig() override;

    void SetSettings(const CPlotterSettings* settings);
    void SetUnitSettings(const CUnitSettings* units);
    void GetSettings(CPlotterSettings* out) const;

    // Settings to controls; run when the dialog is shown.
    void ShowSettings();
    // Controls to settings, then OK.
    void OnOK();

    QCheckBox* SimplifiedCheck() const { return m_simplified; }
    QCheckBox* SoundingsCheck() const { return m_soundings; }
    QCheckBox* AidsCheck() const { return m_aids; }
    QCheckBox* ImportantTextCheck() const { return m_importantText; }
    QCheckBox* OtherTextCheck() const { return m_otherText; }
    QLabel* DepthUnitLabel() const { return m_depthUnit; }
    QLineEdit* SafetyDepthEdit() const { return m_safetyDepth; }
    QLineEdit* ShallowContourEdit() const { return m_shallowContour; }
    QLineEdit* SafetyContourEdit() const { return m_safetyContour; }
    QLineEdit* DeepContourEdit() const { return m_deepContour; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    CPlotterSettings m_settings;
    CUnitSettings m_units;
    bool m_shown = false;
    QCheckBox* m_simplified;
    QCheckBox* m_soundings;
    QCheckBox* m_aids;
    QCheckBox* m_importantText;
    QCheckBox* m_otherText;
    QLabel* m_depthUnit;
    QLineEdit* m_safetyDepth;
    QLineEdit* m_shallowContour;
    QLineEdit* m_safetyContour;
    QLineEdit* m_deepContour;
};

// Makes "Configure" on the plotter settings page run this dialog modally.
void InstallChartConfigDialog();
