#pragma once
// The picture of the range and bearing window: a heading-up dial with the north mark, the
// target's direction, its name, range, bearing and time to come abreast, over a panel that
// shows where the target lies against the sonar swath. It follows the navigation records,
// the ping on display and the shared marker selection that the main frame relays.
#include "platform/Wnd.h"
#include "plotter/RangeBearing.h"
#include "settings/UnitSettings.h"

#include <QImage>
#include <QWidget>

class CDataManager;
class QPainter;

class CRangeBearingCtrl : public QWidget, public CWnd {
public:
    explicit CRangeBearingCtrl(QWidget* parent = nullptr);
    ~CRangeBearingCtrl() override;

    bool Create();
    // Redraws the picture now when shown (or forced), else marks it stale.
    void Refresh(bool force = false);
    // The picture as it would be shown (tests, captures).
    const QImage& Picture() const { return m_picture; }
    bool IsStale() const { return m_stale; }
    const CRangeBearing& Model() const { return m_model; }
    CDataManager* GetDataManager() const { return m_dataManager; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Recompute();
    void SelectMarker(int id);
    void DrawSwathPanel(QPainter& p);
    void DrawDial(QPainter& p);

    QImage m_picture;
    bool m_stale = false;
    CDataManager* m_dataManager = nullptr;
    CUnitSettings m_units;
    CRangeBearing m_model;
};
