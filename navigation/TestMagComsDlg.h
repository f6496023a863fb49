/*
 * Declares the magnetometer test dialog, which reads a manager it does not own and exposes its
 * labels, list and timer through accessors.
 */
#pragma once
// "Test Magnetometer Coms": the last lines received, the last reading and the reading count,
// refreshed every 500 ms.
#include "navigation/MagInputManager.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QTimer;

class CTestMagComsDlg : public QDialog {
public:
    static constexpr int kTimerMs = 500;
    static constexpr int kMaxLines = 9;

    explicit CTestMagComsDlg(QWidget* parent = nullptr);
    ~CTestMagComsDlg() override;

    // Needed again before each reopening, since closeEvent clears the pointer.
    void SetManager(CMagInputManager* manager) { m_manager = manager; }
    void Refresh();

    QLabel* PortLabel() const { return m_port; }
    QLabel* BaudLabel() const { return m_baud; }
    QLabel* ValueLabel() const { return m_value; }
    QLabel* CountLabel() const { return m_count; }
    QListWidget* Lines() const { return m_lines; }
    QTimer* Timer() const { return m_timer; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CMagInputManager* m_manager = nullptr;
    // The lineTime of the line last put in the list; Refresh adds a row only when the reading's
    // time differs from it.
    int m_lineTimeShown = 0;
    QLabel* m_port = nullptr;
    QLabel* m_baud = nullptr;
    QLabel* m_value = nullptr;
    QLabel* m_count = nullptr;
    QListWidget* m_lines = nullptr;
    QTimer* m_timer = nullptr;
};
