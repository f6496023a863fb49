#pragma once
// The waterfall toolbar of the main frame: the playback and channel buttons, the elapsed-time
// box and the palette colour bar.
#include "app/VORNToolBar.h"
#include "platform/Wnd.h"

class CPaletteDisplayStatic;
class QLabel;
class QTimer;

class CWaterfallToolbar : public CVORNToolBar, public CWnd {
public:
    CWaterfallToolbar();
    ~CWaterfallToolbar() override;

    // Creates the toolbar in the frame with its name and bar id; false when it exists.
    bool Create(const QString& name, QWidget* parentFrame, UINT barId);
    UINT GetBarId() const { return barId_; }

    // Shows the time (a duration) in the time box; live gives it a green background, else
    // it turns white unless recording.
    void SetElapsedTime(double seconds, bool live);
    // While recording and not live the time box blinks.
    void SetRecording(bool recording);

    QLabel* TimeBox() const { return timeBox_; }
    CPaletteDisplayStatic* PaletteBar() const { return paletteBar_; }
    bool IsLive() const { return live_; }
    bool IsRecording() const { return recording_; }
    bool IsBlinking() const;

private:
    void ApplyTimeBoxColour();

    UINT barId_ = 0;
    QLabel* timeBox_ = nullptr;
    CPaletteDisplayStatic* paletteBar_ = nullptr;
    QTimer* blink_ = nullptr;
    bool live_ = false;
    bool recording_ = false;
    bool blinkOn_ = false;
};
