#pragma once
// The palette bar: a small window showing one view's palette as a colour ramp from "Lo" to
// "Hi". On a waterfall toolbar it is interactive: a click inverts the view's palette (through
// the main frame), a right click opens the view's image adjustment page.
#include "platform/Wnd.h"
#include "settings/PaletteSettings.h"
#include "waterfall/DisplayParms.h"

#include <QWidget>

class CPaletteDisplayStatic : public QWidget, public CWnd {
public:
    explicit CPaletteDisplayStatic(QWidget* parent = nullptr);
    ~CPaletteDisplayStatic() override;

    // Before the bar is shown: which view's settings it fetches, sends and follows.
    void SetSecondView(bool second) { m_secondView = second; }
    bool IsSecondView() const { return m_secondView; }
    void SetInteractive(bool interactive);
    bool IsInteractive() const { return m_interactive; }

    // Copies the settings (ignored when null) and rebuilds the ramp.
    void SetSettings(const CPaletteSettings* settings);
    const CPaletteSettings& GetSettings() const { return m_settings; }
    void CreateBitmap();
    void Refresh();
    bool FetchSettings();
    void SendPaletteSettings();
    void RebuildPalette();

    int GetPaletteIndex() const { return m_settings.PaletteIndex; }
    bool IsInverted() const { return m_settings.InvertPalette; }
    bool IsInitialised() const { return m_initialised; }
    // The colours the ramp shows, left to right (palette entries 0..254).
    const ColourTable& GetColourTable() const { return m_colours; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnLeftClick();

    CPaletteSettings m_settings;
    ColourTable m_colours{};
    bool m_interactive = false;
    bool m_initialised = false;
    bool m_secondView = false;
    bool m_haveBitmap = false;
};
