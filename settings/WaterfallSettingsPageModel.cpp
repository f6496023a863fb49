/*
 * Holds the texts and rules behind the waterfall settings page: a table of check boxes, the
 * channel list, and the messages that belong to each view. Flags are read and written through
 * FlagOf, the single place that ties a Flag to its field. Channel values are limited to the listed
 * entries both when shown and when applied.
 */
#include "settings/WaterfallSettingsPageModel.h"

#include "app/kit/Messages.h"
#include "settings/WaterfallFeatureSettings.h"

namespace {

// Indexed by Flag, so the rows follow the enum's order. The two bools are viewTwoOnly and
// textLeft: synchronizing and jumping to markers appear only on the page of view 2.
constexpr CWaterfallSettingsPageModel::TFlagBox kFlags[CWaterfallSettingsPageModel::FLAG_COUNT] = {
    {1754, "SOG Correction On:", false, true},
    {1752, "Draw 10% Line:", false, false},
    {1373, "Draw Data Events:", false, false},
    {1750, "Synchronize with Waterfall View 1:", true, false},
    {1751, "Jump to New Marker Event", true, false},
    {1757, "Draw Bottom Line:", false, false},
};

// The position of a text is the ViewChannels value it stands for.
constexpr const char* kChannels[] = {"Automatically Select", "PORT 1 & STBD 1", "PORT 2 & STBD 2"};

// Settings is deduced as const or non-const, so one switch gives GetFlag a read-only reference and
// SetFlag one it can assign through.
template <class Settings>
auto& FlagOf(CWaterfallSettingsPageModel::Flag flag, Settings& s)
{
    switch (flag) {
    case CWaterfallSettingsPageModel::SOG_CORRECTION: return s.SpeedOverGroundCorrection;
    case CWaterfallSettingsPageModel::DRAW_10_PERCENT_LINES: return s.DrawPercentLines;
    case CWaterfallSettingsPageModel::DRAW_DATA_EVENTS: return s.DrawDataEvents;
    case CWaterfallSettingsPageModel::SYNC_WITH_MASTER: return s.SyncWithMaster;
    case CWaterfallSettingsPageModel::DRAW_BOTTOM_LINE: return s.DrawBottomLine;
    // Covers JUMP_TO_NEW_MARKER and also any value outside the enum, which is why SetFlag checks
    // the range before it writes.
    default: return s.JumpToNewMarkerEvent;
    }
}

} // namespace

std::vector<CWaterfallSettingsPageModel::TEntry> CWaterfallSettingsPageModel::ChannelEntries()
{
    std::vector<TEntry> entries;
    for (int i = 0; i < static_cast<int>(std::size(kChannels)); ++i)
        entries.push_back({kChannels[i], i});
    return entries;
}

int CWaterfallSettingsPageModel::ChannelEntryOf(const CWaterfallFeatureSettings& settings)
{
    // 1 and 2 show themselves; a 3 or a -1 shows entry 0.
    return settings.ViewChannels == 1 || settings.ViewChannels == 2 ? settings.ViewChannels : 0;
}

const CWaterfallSettingsPageModel::TFlagBox& CWaterfallSettingsPageModel::GetFlagBox(Flag flag)
{
    return kFlags[flag];
}

bool CWaterfallSettingsPageModel::GetFlag(Flag flag, const CWaterfallFeatureSettings& settings)
{
    return FlagOf(flag, settings);
}

void CWaterfallSettingsPageModel::SetFlag(Flag flag, bool on, CWaterfallFeatureSettings* settings)
{
    if (settings && flag >= 0 && flag < FLAG_COUNT)
        FlagOf(flag, *settings) = on;
}

void CWaterfallSettingsPageModel::ApplyChannelEntry(int entry, CWaterfallFeatureSettings* settings)
{
    // With three entries a 2 is stored as it is, while a 3 or a -1 becomes 0.
    if (settings)
        settings->ViewChannels = entry >= 0 && entry < static_cast<int>(std::size(kChannels)) ? entry : 0;
}

UINT CWaterfallSettingsPageModel::GetterOf(int view)
{
    return view == 0 ? WM_VORN_GETWATERFALLFEATURESETTINGS : WM_VORN_GETWATERFALLFEATURESETTINGS2;
}

UINT CWaterfallSettingsPageModel::SetterOf(int view)
{
    return view == 0 ? WM_VORN_SETWATERFALLFEATURESETTINGS : WM_VORN_SETWATERFALLFEATURESETTINGS2;
}
