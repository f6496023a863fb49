#pragma once
// The "Jump to Time" dialog: a time since the start of the data as hours, minutes and seconds.
// Minutes and seconds typed beyond 0..59 are taken as the nearest limit, text that is not a
// number as 0.
#include <QDialog>

#include <functional>

class QLineEdit;

class CJumpToTimeDlg : public QDialog {
public:
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

    explicit CJumpToTimeDlg(QWidget* parent = nullptr);

    void SetTimeSeconds(double seconds);
    double GetTimeSeconds() const;
    int GetHours() const { return m_hours; }
    int GetMinutes() const { return m_minutes; }
    int GetSeconds() const { return m_seconds; }
    QLineEdit* Edit(int i) const { return m_edits[i]; }

    // Shows the dialog modally: IDOK for "Jump". Tests replace the runner.
    static int RunModal(CJumpToTimeDlg& dialog);
    using Runner = std::function<int(CJumpToTimeDlg&)>;
    static void SetRunner(Runner runner);

private:
    void Refresh();
    void OnEdited(int i);

    int m_hours = 0;
    int m_minutes = 0;
    int m_seconds = 0;
    QLineEdit* m_edits[3] = {};
};
