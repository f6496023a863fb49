#pragma once
// What a waterfall settings page offers and how the operator's choice becomes the view's
// feature settings, without a widget.
#include "platform/Types.h"

#include <string>
#include <vector>

class CWaterfallFeatureSettings;

class CWaterfallSettingsPageModel {
public:
    struct TEntry {
        std::string text;
        int data;   // view channels
    };
    // The check boxes, in the order of TFlags.
    enum Flag { SOG_CORRECTION, DRAW_10_PERCENT_LINES, DRAW_DATA_EVENTS, SYNC_WITH_MASTER, JUMP_TO_NEW_MARKER, DRAW_BOTTOM_LINE,
                FLAG_COUNT };
    struct TFlagBox {
        UINT id;
        const char* text;
        bool viewTwoOnly;   // shown only on the view-2 page
        bool textLeft;      // the text stands left of the box
    };

    static std::vector<TEntry> ChannelEntries();
    // The entry that shows a group's view channels (the first for any value without one).
    static int ChannelEntryOf(const CWaterfallFeatureSettings& settings);
    static const TFlagBox& GetFlagBox(Flag flag);
    static bool GetFlag(Flag flag, const CWaterfallFeatureSettings& settings);
    static void SetFlag(Flag flag, bool on, CWaterfallFeatureSettings* settings);
    // The view channels of a chosen entry (0 for no entry).
    static void ApplyChannelEntry(int entry, CWaterfallFeatureSettings* settings);

    static bool ShowsFlag(Flag flag, int view) { return view != 0 || !GetFlagBox(flag).viewTwoOnly; }
    static UINT GetterOf(int view);
    static UINT SetterOf(int view);
};
