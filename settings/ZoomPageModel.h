#pragma once
// What the zoom page offers and how the operator's choice becomes the zoom group, without a
// widget: the three sets of buttons and the values they stand for, and the smoothing
// trackbar. A value no button stands for (a size of 500) checks no button and travels back
// unchanged unless a button is clicked.
#include "platform/Types.h"

#include <vector>

class CZoomSettings;

class CZoomPageModel {
public:
    enum Set { SHAPE, SIZE, ZOOM, SET_COUNT };

    struct TButton {
        UINT id;
        const char* text;
        int value;
    };
    struct TSet {
        UINT groupId;
        const char* title;
        std::vector<TButton> buttons;
    };

    static const TSet& GetSet(Set set);
    // The button that shows the group's value; -1 when none does.
    static int CheckedButton(Set set, const CZoomSettings& settings);
    // Sets the value of the checked button; -1 (none checked) leaves the group as it was.
    static void ApplyButton(Set set, int button, CZoomSettings* settings);

    static constexpr int kMinSmoothing = 0;
    static constexpr int kMaxSmoothing = 4;
    // The trackbar position: the smoothing cut to a whole number, limited to the trackbar.
    static int SmoothingPosition(const CZoomSettings& settings);
    // The trackbar's position becomes the smoothing, limited to the trackbar: a stored 1.5
    // shown as 1 is applied as 1.0.
    static void ApplySmoothing(int position, CZoomSettings* settings);

    // The messages of a view's page (0 view 1, else view 2).
    static UINT GetterOf(int view);
    static UINT SetterOf(int view);
};
