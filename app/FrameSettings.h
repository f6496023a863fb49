#pragma once
// The main frame's side of the settings groups: where each master copy lives in the registry,
// the choice at start between the stored settings and the frame's own start-up defaults, and
// those defaults.
#include "settings/RegistryKey.h"

#include <string>

class CMessageRouter;
class CSonarInterfaceTable;

struct StartupChoice {
    bool loadSettings = true;   // false: the frame's defaults, and no saved bar layout
    bool advancedMode = false;
};

// Reads "ResetDefaults" and "Advanced Mode" and writes "ResetDefaults" = 0, so a reset lasts
// one run.
StartupChoice ReadStartupChoice();

// Gives the registry-backed master copies their paths; before any of them is read.
void SetRegistryPaths(CMessageRouter& router);
// Loads every group the frame loads at start (not the magnetometer and clip groups), then the
// sonar interface selection into the table when there is one.
void LoadSettings(CMessageRouter& router, CSonarInterfaceTable* table);
// The frame's start-up defaults in the master copies; nothing is saved. The sonar interface
// selection is read all the same.
void SetDefaultSettings(CMessageRouter& router, CSonarInterfaceTable* table);

// The frame's fixed plotter centre of its start-up defaults (degrees).
inline constexpr double DEFAULT_PLOTTER_CENTER_LATITUDE = 41.5253;
inline constexpr double DEFAULT_PLOTTER_CENTER_LONGITUDE = -70.6722;

// "Ondrell Survey - %s".
std::string MakeFrameTitle(const std::string& text);
