/*
 * Maps the zoom settings to button indexes and a slider position, and back. kSets holds the value
 * of each button, and ValueOf picks the field a set edits, so reading and writing share one
 * mapping. Smoothing goes apart from the sets because it is a float shown on whole steps.
 */
#include "settings/ZoomPageModel.h"

#include "app/kit/Messages.h"
#include "settings/ZoomSettings.h"

#include <algorithm>
#include <cmath>

namespace {

// Indexed by Set. The rows hold vectors, so the table is filled during static initialisation and
// must not be read from a static initialiser in another file.
const CZoomPageModel::TSet kSets[CZoomPageModel::SET_COUNT] = {
    {147, "Shape", {{1059, "Rectangular", 0}, {1060, "Round", 1}}},
    {149, "Size", {{1061, "100", 100}, {151, "200", 200}, {152, "300", 300}, {153, "400", 400}}},
    // Magnification in tenths.
    {154, "Zoom", {{155, "X1.5", 15}, {156, "X2", 20}, {157, "X2.5", 25}, {158, "X3", 30}}},
};

// Deduces const or non-const settings, so CheckedButton can read and ApplyButton can assign
// through the same switch.
template <class Settings>
auto& ValueOf(CZoomPageModel::Set set, Settings& s)
{
    switch (set) {
    case CZoomPageModel::SHAPE: return s.ZoomShape;
    case CZoomPageModel::SIZE: return s.ZoomSize;
    default: return s.ZoomMagnification;
    }
}

} // namespace

const CZoomPageModel::TSet& CZoomPageModel::GetSet(Set set)
{
    return kSets[set];
}

int CZoomPageModel::CheckedButton(Set set, const CZoomSettings& settings)
{
    // A magnification of 25 gives index 2, the X2.5 button; a 40 matches none and gives -1.
    const int value = ValueOf(set, settings);
    const std::vector<TButton>& buttons = kSets[set].buttons;
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].value == value)
            return static_cast<int>(i);
    return -1;
}

void CZoomPageModel::ApplyButton(Set set, int button, CZoomSettings* settings)
{
    const std::vector<TButton>& buttons = kSets[set].buttons;
    if (!settings || button < 0 || button >= static_cast<int>(buttons.size()))
        return;
    ValueOf(set, *settings) = buttons[button].value;
}

int CZoomPageModel::SmoothingPosition(const CZoomSettings& settings)
{
    const float s = settings.SmoothingFactor;
    // Written as a negated comparison so that a NaN also ends here and never reaches the cast to
    // int, which would be undefined.
    if (!(s > kMinSmoothing))
        return kMinSmoothing;
    if (s > kMaxSmoothing)
        return kMaxSmoothing;
    // The cast drops the fraction: 2.9 is shown as 2.
    return static_cast<int>(s);
}

void CZoomPageModel::ApplySmoothing(int position, CZoomSettings* settings)
{
    if (!settings)
        return;
    settings->SmoothingFactor = static_cast<float>(std::clamp(position, kMinSmoothing, kMaxSmoothing));
}

UINT CZoomPageModel::GetterOf(int view)
{
    return view == 0 ? WM_VORN_GETZOOMSETTINGS : WM_VORN_GETZOOMSETTINGS2;
}

UINT CZoomPageModel::SetterOf(int view)
{
    return view == 0 ? WM_VORN_SETZOOMSETTINGS : WM_VORN_SETZOOMSETTINGS2;
}
