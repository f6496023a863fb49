#pragma once
// The "Extended Sonar Status" window: a modeless engineering window that exists while
// advanced mode is on.
#include "platform/Wnd.h"

#include <QDialog>

class CExtStatusDlg : public QDialog, public CWnd {
public:
    explicit CExtStatusDlg(QWidget* parent = nullptr);
    ~CExtStatusDlg() override;

    // Creates the window from its template, owned by owner, and shows it; true on success.
    bool Create(UINT templateId, QWidget* owner);

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
};
