/*
 * Pairs a widget with a message handle: Create makes the handle for the matching template id and
 * refuses while one exists, and the destructor releases it.
 */
#include "app/kit/BarDialog.h"

CBarDialog::CBarDialog(UINT templateId, const QString& caption, QWidget* parent)
    : QWidget(parent), templateId_(templateId)
{
    setWindowTitle(caption);
    setObjectName(QString("Dialog%1").arg(templateId));
}

CBarDialog::~CBarDialog()
{
    DestroyHandle();
}

bool CBarDialog::Create(UINT templateId, QWidget* parent)
{
    if (templateId != templateId_ || IsCreated())
        return false;
    // A null parent keeps the one given at construction.
    if (parent)
        setParent(parent);
    return CreateHandle();
}
