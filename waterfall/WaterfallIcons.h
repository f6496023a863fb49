#pragma once
// The waterfall toolbar's button images, drawn for this program: one square per command on a
// strip whose background is the toolbar's transparent colour RGB(192, 192, 192).
#include "platform/Types.h"

#include <QPixmap>

#include <vector>

// A strip of side x side squares, one per non-zero command, in order.
QPixmap MakeWaterfallToolbarStrip(const std::vector<UINT>& commands, int side = 32);
