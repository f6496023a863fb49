#pragma once
// The program's pictures by resource id: the splash picture (640 x 320) and the about box's
// picture. Drawn when first asked for; a null pixmap for an unknown id.
#include "platform/Types.h"

#include <QPixmap>

QPixmap LoadResourceBitmap(UINT id);
