#pragma once
// What the main frame's status bar shows after its message pane: the texts and background
// colours of panes 1 to 10, worked out on every tick of the status timer from view 1's
// current element, the sonar link state, the playback state and the alarm limits.
#include "data/AltitudeSource.h"
#include "platform/Types.h"

#include <optional>
#include <string>

class CAlarmsSettings;
class CSonarElement;
class CUnitSettings;

// Pane background colours (0x00BBGGRR).
inline constexpr COLORREF STATUS_GREEN = 0x00FF00;
inline constexpr COLORREF STATUS_YELLOW = 0x00FFFF;
inline constexpr COLORREF STATUS_RED = 0x0000FF;
inline constexpr COLORREF STATUS_GREY = 0x808080;

struct StatusBarInputs {
    const CSonarElement* element = nullptr;   // view 1's current element
    std::optional<CAltitudeUsed> altitude;     // the altitude used for it; none: its altimeter's
    bool dataManagerAttached = false;
    bool attachedRecording = false;            // the attached data manager records
    double recordingDuration = 0.0;            // s between the survey's first and last SYNC
    int viewChannels = 0;                      // view 1's View Channels setting
    int linkState = 0;                         // of the master sonar settings
    int virtualAcrossTrackResolution = 256;
    const CUnitSettings* units = nullptr;      // display units; required
    const CAlarmsSettings* alarms = nullptr;   // the applied limits (metres); none: no limits
    int playbackSpeed = 0;
    bool waterfallViewExists = false;
    double positionErrorEstimate = 99999.9921875;   // m; NO_VALUE without an NMEA manager or estimate
};

struct StatusPane {
    UINT id = 0;
    std::string text;
    std::string tooltip;
    int width = 0;
    std::optional<COLORREF> colour;   // none: the bar's own background
};

class CStatusBarPanes {
public:
    static constexpr int kPaneCount = 10;

    // The panes as created: ids, widths, tooltips, first texts and the grey SOG pane.
    CStatusBarPanes();

    // Sets every pane's text, and the colours the inputs decide; the navigation pane keeps
    // its colour while nothing records.
    void Update(const StatusBarInputs& in);

    const StatusPane& Pane(int index) const { return panes_[index]; }
    // The pane with that id, or null.
    const StatusPane* FindPane(UINT id) const;

private:
    StatusPane& ById(UINT id);
    void UpdateStatePanes(const StatusBarInputs& in);
    void UpdateNavigationPanes(const StatusBarInputs& in);
    StatusPane panes_[kPaneCount];
};

// The frequency the status bar shows for a slot of an element, in kHz truncated; 0 without
// a valid slot. A 287 kHz channel is announced as 300.
int DisplayFrequencyKHz(const CSonarElement* element, int slot);
// The slot's frequency in kHz; 0 when the slot does not exist or is not valid.
float GetChannelFrequencyKHz(const CSonarElement* element, int slot);
// The fastest speed (m/s) at which the towfish still advances at most one across-track cell
// per ping: 1 / (range / soundSpeed x 2 + 0.005) x (range / resolution).
double ComputeMaxSurveySpeed(int virtualAcrossTrackResolution, double range, double soundSpeed);
