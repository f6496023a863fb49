#pragma once
// The frame of Waterfall View 2 inside its docking bar: its own toolbar, a status bar with the
// speed, frequency and range read-outs, and a three-row splitter (range ruler, A-mode,
// waterfall) whose row heights are kept across restarts. While "Sync With Master" is set the
// view follows Waterfall View 1; otherwise the frame plays it on its own 99 ms clock.
#include "data/UnitConverter.h"
#include "platform/Wnd.h"
#include "waterfall/WaterfallPlayback.h"

#include <QMainWindow>

class CAModeView;
class CRangeRulerView;
class CWaterfallToolbar;
class CWaterfallView;
class FixedHeightSplitterWnd;
class QLabel;
class TMarker;

class CWaterfallFrame : public QMainWindow, public CWnd {
public:
    static constexpr UINT_PTR kStatusTimer = 1001;
    static constexpr UINT_PTR kStepTimer = 1002;
    static constexpr UINT_PTR kDecayTimer = 250;
    static constexpr UINT kPaneIds[5] = {59155, 32899, 32901, 32900, 32902};

    explicit CWaterfallFrame(QWidget* parent = nullptr);
    ~CWaterfallFrame() override;

    // Toolbar, status bar, splitter and views; false when one cannot be made.
    bool Create();

    bool SetPlaybackPosition(int index);
    bool StepPlayback(int step);
    bool JumpToTime(double time);
    bool JumpToMarker(const TMarker* marker);
    void UpdateElapsedTime(const CSonarElement& element);
    void UpdateStatusBar();
    void OnWheelSpeed(WPARAM wParam);
    void SetSyncWithMaster(bool synced);
    void SetChannels(bool port, bool starboard);
    void SetPlaybackSpeed(int speed) { m_playback.SetPlaybackSpeed(speed); }
    void OnCommand(UINT id);

    void LoadSlaveViewLayout();
    void SaveSlaveViewLayout();
    void ShowAModeRow(bool show);
    void ShowRangeRulerRow(bool show);

    LRESULT SendToViews(UINT msg, WPARAM wParam, LPARAM lParam);

    bool IsSynced() const { return m_synced; }
    int GetChannels() const { return m_channels; }
    const CWaterfallPlayback& Playback() const { return m_playback; }
    CWaterfallView* GetWaterfallView() const { return m_waterfall; }
    CAModeView* GetAModeView() const { return m_amode; }
    CRangeRulerView* GetRangeRulerView() const { return m_ruler; }
    CWaterfallToolbar* GetToolBar() const { return m_toolbar; }
    FixedHeightSplitterWnd* GetSplitter() const { return m_splitter; }
    QLabel* Pane(UINT id) const;
    bool IsAModeRowShown() const { return m_amodeShown; }
    bool IsRangeRulerRowShown() const { return m_rulerShown; }
    int GetStoredHeight(int row) const { return m_heights[row]; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

private:
    void UpdateCommandStates();
    void ShowRow(int row, bool show, bool& shown, int minimum);

    CWaterfallView* m_waterfall = nullptr;
    CAModeView* m_amode = nullptr;
    CRangeRulerView* m_ruler = nullptr;
    CWaterfallToolbar* m_toolbar = nullptr;
    QLabel* m_panes[5] = {};
    CUnitConverter m_lengthConverter;
    FixedHeightSplitterWnd* m_splitter = nullptr;
    bool m_amodeShown = false;
    bool m_rulerShown = false;
    int m_heights[3] = {0, 0, 100};
    int m_channels = 3;
    bool m_jumpToNewMarker = true;
    int m_viewChannels = 0;
    bool m_synced = true;
    CWaterfallPlayback m_playback;
    bool m_layoutSaved = false;
};
