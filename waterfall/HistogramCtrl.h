#pragma once
// The histogram control of the image adjustment window: the bins of one channel's ping and
// two draggable level markers; every drag step and resize tells the parent window with
// WM_VORN_HISTOGRAMCHANGED.
#include "platform/Registry.h"
#include "platform/Wnd.h"
#include "waterfall/HistogramModel.h"

#include <QWidget>

#include <optional>

class CSonarRecord;

class CHistogramCtrl : public QWidget, public CWnd {
public:
    CHistogramCtrl(CWnd* parentWnd, UINT id, QWidget* parent = nullptr);
    ~CHistogramCtrl() override;

    void SetData(const CSonarRecord* record);
    void SetNormalised(const CSonarRecord& record);
    // Markers follow the levels; notify tells the parent.
    void UpdateMarkers(bool notify);

    CHistogramModel& Model() { return m_model; }
    const CHistogramModel& Model() const { return m_model; }
    double& upperLevel() { return m_model.upperLevel; }
    double& lowerLevel() { return m_model.lowerLevel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CHistogramModel m_model;
    CWnd* m_parentWnd;
    // Every move stores the settings; the registry file is written once, when the drag ends.
    std::optional<platform::RegistryBatch> m_dragBatch;
};
