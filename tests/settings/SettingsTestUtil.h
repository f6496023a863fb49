#pragma once
// Text fingerprints of the settings groups (every member), so that tests can compare whole
// groups, and a registry cleaner for tests that share the process's registry file.
#include "settings/SettingsReg.h"
#include "settings/SonarCaps.h"
#include "settings/SonarManagerSettings.h"

#include <string>

namespace settingstest {

std::string Dump(const CSonarSettings& s);
std::string Dump(const CZellTowedSettings& s);
std::string Dump(const CSonarCaps& s);
std::string Dump(const CSonarResolutionSettings& s);
std::string Dump(const CSonarManagerSettings& s);
std::string Dump(const CUnitSettings& s);
std::string Dump(const CImageAdjustmentSettings& s);
std::string Dump(const CPaletteSettings& s);
std::string Dump(const CZoomSettings& s);
std::string Dump(const CWaterfallFeatureSettings& s);
std::string Dump(const CAltitudeSourceSettings& s);
std::string Dump(const CSurveyLinesSettings& s);
std::string Dump(const CPlotterSettings& s);
std::string Dump(const CApplicationSettings& s);
std::string Dump(const CAlarmsSettings& s);
std::string Dump(const CClipSettings& s);
std::string Dump(const CDataOutputSettings& s);
std::string Dump(const CMagnetometerSettings& s);

// Removes every value and key the settings groups and these tests use.
void ClearRegistry();

} // namespace settingstest
