#pragma once
// The signal statistics window, hosted in its docking bar: ten times a second, the channel,
// frequency and sample minimum, maximum and average of the four slots of the ping on display
// in Waterfall View 1, each optionally after the view's processing.
#include "app/kit/BarDialog.h"
#include "settings/ImageAdjustmentSettings.h"
#include "waterfall/SignalStatistics.h"

class CDataManager;
class QCheckBox;
class QLabel;

class CSignalStatisticsDlg : public CBarDialog {
public:
    static constexpr UINT_PTR kRefreshTimer = 1234;

    explicit CSignalStatisticsDlg(QWidget* parent = nullptr);
    ~CSignalStatisticsDlg() override;

    bool Create(UINT templateId, QWidget* parent) override;
    void OnTimer(UINT_PTR id) override;

    // The value static of a block (0..3) by row: 0 channel, 1 frequency, 2 average, 3 minimum,
    // 4 maximum.
    QLabel* Value(int block, int row) const { return m_values[block][row]; }
    QCheckBox* ProcessBox(int block) const { return m_process[block]; }
    const CSignalStatistics& Statistics() const { return m_statistics; }
    CDataManager* GetDataManager() const { return m_dm; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void Show();

    CSignalStatistics m_statistics;
    CImageAdjustmentSettings m_adjust;
    CDataManager* m_dm = nullptr;
    QLabel* m_values[CSignalStatistics::kBlocks][5] = {};
    QCheckBox* m_process[CSignalStatistics::kBlocks] = {};
};
