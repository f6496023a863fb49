#pragma once
// A dialog hosted in a docking bar of the main frame: a widget that is also a message
// endpoint. Create makes its window inside the bar.
#include "platform/Wnd.h"

#include <QWidget>

class CBarDialog : public QWidget, public CWnd {
public:
    // caption: the dialog's own caption, shown as its window title.
    CBarDialog(UINT templateId, const QString& caption, QWidget* parent = nullptr);
    ~CBarDialog() override;

    // Creates the dialog's window from its template as a child of parent; true on success.
    virtual bool Create(UINT templateId, QWidget* parent);
    UINT GetTemplateId() const { return templateId_; }
    bool IsCreated() const { return GetSafeHwnd() != nullptr; }

private:
    UINT templateId_;
};
