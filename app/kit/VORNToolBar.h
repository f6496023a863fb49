#pragma once
// Base of the program's toolbars: buttons made from one bitmap strip with a transparent
// colour, looked up by index and by command, and controls hosted in a button's place.
#include "platform/Types.h"

#include <QToolBar>

#include <vector>

class QAction;

class CVORNToolBar : public QToolBar {
public:
    explicit CVORNToolBar(const QString& title = QString(), QWidget* parent = nullptr);

    // One button per command, its image the next square (strip height) of the strip; a
    // command of 0 is a separator. Replaces the current buttons. False for an empty strip
    // or one with fewer images than buttons.
    bool LoadToolBar(const QPixmap& strip, const std::vector<UINT>& commands, COLORREF transparent);

    int GetButtonsCount() const;
    QAction* GetButton(int index) const;
    UINT GetButtonID(int index) const;
    // The index of the button of that command, -1 when none.
    int CommandToIndex(UINT command) const;
    // Puts the control in the button's place; the toolbar takes the control.
    bool SetButtonCtrl(int index, QWidget* control);
    QWidget* GetButtonCtrl(int index) const;
};
