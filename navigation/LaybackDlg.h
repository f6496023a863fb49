#pragma once
// The layback window: the towing geometry of the moment, logged as a new layback event
// stamped with the ping on display ("Apply Now"), and the number of events the survey holds.
#include "app/kit/BarDialog.h"

class CLaybackForm;
class QLabel;
class QPushButton;

class CLaybackDlg : public CBarDialog {
public:
    static constexpr UINT IDD = 176;

    explicit CLaybackDlg(QWidget* parent = nullptr);
    ~CLaybackDlg() override;

    bool Create(UINT templateId, QWidget* parent) override;

    void OnApplyNow();

    CLaybackForm* Form() const { return m_form; }
    QLabel* CountLabel() const { return m_count; }
    QPushButton* ApplyButton() const { return m_apply; }
    double GetElementTime() const { return m_elementTime; }
    int GetElementIndex() const { return m_elementIndex; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void ShowCount();

    CLaybackForm* m_form;
    QLabel* m_count;
    QPushButton* m_apply;
    double m_elementTime = 0;
    int m_elementIndex = -1;
};
