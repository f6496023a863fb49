#include "waterfall/PaletteDisplayStatic.h"

#include "app/Messages.h"
#include "settings/PaletteSettings.h"

CPaletteDisplayStatic::CPaletteDisplayStatic(QWidget* parent) : QWidget(parent)
{
    setObjectName("PaletteDisplay");
    setFixedSize(96, 16);
    CreateHandle();
}

CPaletteDisplayStatic::~CPaletteDisplayStatic()
{
    DestroyHandle();
}

LRESULT CPaletteDisplayStatic::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_VORN_SETPALETTESETTINGS) {
        // Posted with the frame's master copy, which outlives the post.
        if (const auto* settings = reinterpret_cast<const CPaletteSettings*>(wParam)) {
            paletteIndex_ = settings->PaletteIndex;
            inverted_ = settings->InvertPalette;
            update();
        }
        return 1;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
