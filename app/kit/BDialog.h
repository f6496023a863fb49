#pragma once
// A dialog with a background bitmap drawn tiled, centred or stretched.
#include "platform/Types.h"

#include <QDialog>
#include <QPixmap>

class CBDialog : public QDialog {
public:
    CBDialog(UINT templateId, QWidget* parent = nullptr);

    UINT GetTemplateId() const { return templateId_; }
    // 0 tile, 1 centre, 2 stretch; any other value leaves the mode unchanged.
    void SetBitmapMode(int mode);
    int GetBitmapMode() const { return mode_; }
    // Loads bitmap resource ":/bitmaps/<id>.bmp"; 0 when loaded, 1 when it cannot be (the
    // dialog keeps its plain background).
    int SetBitmap(UINT bitmapId);
    int SetBitmap(const QPixmap& bitmap);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    UINT templateId_;
    int mode_ = 0;
    QPixmap bitmap_;
};
