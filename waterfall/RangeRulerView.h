#pragma once
// The range ruler above a waterfall view: a tick every tenth of the range of the ping on
// display, labelled in the operator's length unit, laid out like the view's channels. A
// ruler marked as the second follows Waterfall View 2.
#include "platform/Wnd.h"
#include "settings/UnitSettings.h"
#include "settings/WaterfallFeatureSettings.h"
#include "waterfall/RangeRulerLayout.h"

#include <QWidget>

class CSonarElement;

class CRangeRulerView : public QWidget, public CWnd {
public:
    static constexpr UINT_PTR kRefreshTimer = 100;

    explicit CRangeRulerView(QWidget* parent = nullptr);
    ~CRangeRulerView() override;

    void SetSecondView(bool second) { m_secondView = second; }
    bool IsSecondView() const { return m_secondView; }
    bool IsAdvancedMode() const { return m_advancedMode; }

    // Subscribes to the main frame (unless the view's frame passes the broadcasts on) and
    // starts the refresh timer.
    void OnInitialUpdate(bool subscribe = true);
    void Refresh();
    void ShowSides(bool port, bool starboard);
    // The range and delay the ruler is laid out for now.
    void CurrentRange(double* range, double* delay);
    // The layout for the client size and current range.
    CRangeRulerLayout::Layout CurrentLayout();

    const CSonarElement* GetElement() const { return m_element; }
    const CUnitSettings& GetUnitSettings() const { return m_units; }
    bool IsPortShown() const { return m_portShown; }
    bool IsStarboardShown() const { return m_starboardShown; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void paintEvent(QPaintEvent* event) override;

private:
    CUnitSettings m_units;
    CWaterfallFeatureSettings m_features;
    const CSonarElement* m_element = nullptr;
    bool m_secondView = false;
    bool m_advancedMode = false;
    bool m_portShown = true;
    bool m_starboardShown = true;
    double m_rangeDrawn = 0.0;
    double m_delayDrawn = 0.0;
};
