#pragma once
// The "Helm Window": the active line's figures in large type, to be read from the wheel. The
// frame gives the figures at every navigation update; the window follows the lines in force
// and the units relayed to it, and chooses the line to run (sent to the frame as the lines in
// force).
#include "app/kit/BarDialog.h"
#include "plan/HelmWatch.h"
#include "settings/UnitSettings.h"

class QComboBox;
class QLabel;

class CHelmWindow : public CBarDialog {
public:
    explicit CHelmWindow(QWidget* parent = nullptr);
    ~CHelmWindow() override;

    void ShowFigures(const HelmFigures& figures);
    // The line the operator chose (-1 none) becomes the active one; a refusal is told.
    bool OnChooseLine(int line);

    const HelmFigures& Figures() const { return m_figures; }
    const HelmTexts& Shown() const { return m_shown; }
    QLabel* Figure(const char* name) const;
    QComboBox* LineChoice() const { return m_choice; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void FillChoice();
    void SetFigure(QLabel* label, const std::string& text);

    TSurveyLines m_lines;
    CUnitSettings m_units;
    HelmFigures m_figures;
    HelmTexts m_shown;
    bool m_red = false;
    QComboBox* m_choice;
    QLabel* m_line;
    QLabel* m_towfish;
    QLabel* m_boat;
    QLabel* m_steer;
    QLabel* m_toEnd;
    QLabel* m_timeToEnd;
    QLabel* m_along;
};
