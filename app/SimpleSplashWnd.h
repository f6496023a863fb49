#pragma once
// The splash window shown while the main frame is created: the product picture with the
// program's version, a notice line with the year and a one-line progress text.
#include "platform/Wnd.h"

#include <QPixmap>
#include <QWidget>

#include <string>

class CSimpleSplashWnd : public QWidget, public CWnd {
public:
    CSimpleSplashWnd();
    ~CSimpleSplashWnd() override;

    // Loads the picture and shows the window centred in the work area; false when the
    // picture cannot be had.
    bool Create(QWidget* owner, UINT bitmapId);
    // Replaces the progress text and repaints at once; the same text again does nothing.
    void SetStatusText(const char* text);
    const std::string& GetStatusText() const { return status_; }
    // Hides the window, lets pending events run once, then destroys it.
    void DestroyWindow();

    // The window's top-left corner: centred in the work area, measured from the screen origin.
    static QPoint CenteredOrigin(const QSize& workArea, const QSize& picture);

    // The texts drawn over the picture.
    std::string GetVersionText() const;
    std::string GetNoticeText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPixmap picture_;
    std::string status_ = "Initializing ...";
};
