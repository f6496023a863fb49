#pragma once
// The button strip of a waterfall view: playback and channel buttons for the view's frame,
// tool buttons for the view, and three controls of its own in button slots: the time box
// (the elapsed survey time of the displayed ping; green live, blinking green and red while a
// recording runs behind the display, else white), the palette bar and the read-out box.
#include "app/kit/VORNToolBar.h"
#include "platform/Wnd.h"

#include <vector>

class CPaletteDisplayStatic;
class CWaterfallView;
class QLineEdit;

class CWaterfallToolbar : public CVORNToolBar, public CWnd {
public:
    static constexpr UINT_PTR kBlinkTimer = 500;
    static constexpr UINT ID_TIME_BOX = 32784;
    static constexpr UINT ID_PALETTE_BUTTON = 32792;
    static constexpr UINT ID_READOUT_BOX = 32803;

    CWaterfallToolbar();
    ~CWaterfallToolbar() override;

    // Before Create: the toolbar of Waterfall View 2.
    void SetSecondView(bool second) { m_secondView = second; }
    bool IsSecondView() const { return m_secondView; }

    // Creates the toolbar in the frame with its name and bar id. False when it exists or its
    // buttons cannot be made; true without the controls that could not be made.
    bool Create(const QString& name, QWidget* parentFrame, UINT barId);
    UINT GetBarId() const { return m_barId; }
    // The view whose tools the tool buttons drive; the frame's own commands go to the
    // window that holds the toolbar.
    void SetView(CWaterfallView* view) { m_view = view; }

    // The time box: "hh:mm:ss" of the seconds; live paints it green, not live and not
    // recording white, not live while recording leaves it to the blink.
    void SetElapsedTime(double seconds, bool live);
    void SetRecording(bool recording);
    // No ping on display (nothing open, or a new survey before its first ping): zero, white.
    void ShowNoPing();
    void SetReadout(const QString& text);
    void Redraw();
    void SetCommandChecked(UINT command, bool checked);

    // The commands of the buttons in order, 0 for a separator.
    static const std::vector<UINT>& Commands();
    QAction* FindAction(UINT command) const;
    QLineEdit* TimeBox() const { return m_timeBox; }
    QLineEdit* ReadoutBox() const { return m_readoutBox; }
    CPaletteDisplayStatic* PaletteBar() const { return m_paletteBar; }
    bool IsLive() const { return m_live; }
    bool IsRecording() const { return m_recording; }
    // The colour of the time box (0xRRGGBB), -1 without one.
    long TimeBoxColour() const;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

private:
    void OnButton(UINT command);
    void SetTimeBoxColour(int red, int green, int blue);
    void ShowChannels(WPARAM channels);

    CPaletteDisplayStatic* m_paletteBar = nullptr;
    QLineEdit* m_timeBox = nullptr;
    QLineEdit* m_readoutBox = nullptr;
    CWaterfallView* m_view = nullptr;
    UINT m_barId = 0;
    bool m_live = false;
    bool m_blinkPhase = true;
    bool m_recording = false;
    bool m_secondView = false;
};
