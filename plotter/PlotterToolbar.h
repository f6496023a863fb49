#pragma once
// The plotter's toolbar: the tool, zoom and track buttons and the "Tool Readout" box in which
// the length tool shows its result.
#include "app/kit/VORNToolBar.h"

#include <QColor>

class QLabel;

class CPlotterToolbar : public CVORNToolBar {
public:
    static constexpr UINT ID_TOOLBAR = 108;
    static constexpr int kZoomInButton = 4;
    static constexpr int kZoomOutButton = 5;

    CPlotterToolbar();
    ~CPlotterToolbar() override;

    // Buttons and readout in the frame; false when the buttons cannot be made.
    bool Create(QWidget* parentFrame);
    // The readout's text in colour (0xBBGGRR), or in its own colour for 0.
    void SetReadout(const QString& text, COLORREF colour);
    QLabel* GetReadout() const { return m_readout; }
    void SetCommandChecked(UINT command, bool checked);
    QAction* FindAction(UINT command) const;
    static const std::vector<UINT>& Commands();

private:
    QLabel* m_readout = nullptr;
    QColor m_defaultColour;
};
