#pragma once
// "Test Communications": the NMEA manager's statistics, refreshed once a second.
#include "navigation/NMEAManager.h"

#include <QDialog>

#include <map>

class QLabel;
class QTimer;

class CTestCommunicationsDlg : public QDialog {
public:
    static constexpr int kTimerMs = 1000;

    explicit CTestCommunicationsDlg(QWidget* parent = nullptr);
    ~CTestCommunicationsDlg() override;

    void SetManager(CNMEAManager* manager) { m_pManager = manager; }
    // One tick of the timer: copies the statistics and shows them.
    void Refresh();
    // The value label of a control id (1112 to 1140), null for an unknown id.
    QLabel* Value(int id) const;
    QTimer* Timer() const { return m_pTimer; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    CNMEAManager* m_pManager = nullptr;
    TNMEAStatistics m_Stats;
    std::map<int, QLabel*> m_Values;
    QTimer* m_pTimer = nullptr;
};
