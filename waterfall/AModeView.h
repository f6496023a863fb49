#pragma once
// The A-mode row above a waterfall view: the amplitude of the ping on display across the
// range, port in red from the centre to the left, starboard in green to the right. It reads
// the ping itself every 100 ms; a view marked as the second follows Waterfall View 2.
#include "platform/Wnd.h"
#include "settings/ImageAdjustmentSettings.h"
#include "settings/WaterfallFeatureSettings.h"
#include "waterfall/AModeTrace.h"

#include <QWidget>

class CDataManager;
class CSonarElement;

class CAModeView : public QWidget, public CWnd {
public:
    static constexpr UINT_PTR kRefreshTimer = 100;
    // The colour (0xRRGGBB) the bottom pick is marked in.
    static constexpr unsigned kBottomMarkRgb = 0xFFFF00;

    explicit CAModeView(QWidget* parent = nullptr);
    ~CAModeView() override;

    void SetSecondView(bool second) { m_secondView = second; }
    bool IsSecondView() const { return m_secondView; }
    bool IsAdvancedMode() const { return m_advancedMode; }

    // Subscribes to the main frame (unless the view's frame passes the broadcasts on) and
    // starts the refresh timer.
    void OnInitialUpdate(bool subscribe = true);
    void Refresh();

    const CAModeTrace& Trace() const { return m_trace; }
    const CSonarElement* GetElement() const { return m_element; }
    CDataManager* GetDataManager() const { return m_dm; }
    const CImageAdjustmentSettings& GetImageAdjustment() const { return m_adjust; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CAModeTrace m_trace;
    CDataManager* m_dm = nullptr;
    const CSonarElement* m_element = nullptr;
    CImageAdjustmentSettings m_adjust;
    CWaterfallFeatureSettings m_features;
    bool m_secondView = false;
    bool m_advancedMode = false;
};
