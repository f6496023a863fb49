/*
 * Connects the settings groups held by the message router to the registry and supplies the frame's
 * start-up values. At start the paths are set first, then the startup choice is read, and
 * depending on it either LoadSettings or SetDefaultSettings fills the same master copies. Index 0
 * and index 1 select the copy for the first and the second view.
 */
#include "app/FrameSettings.h"

#include "app/MessageRouter.h"
#include "app/SonarInterfaceTable.h"
#include "platform/Format.h"
#include "settings/RegistryDword.h"
#include "settings/RegistryKey.h"

// Only a stored value of exactly 1 counts for either flag. ResetDefaults 1 gives loadSettings
// false, while 0 or 2 gives true; Advanced Mode 2 leaves the mode off.
StartupChoice ReadStartupChoice()
{
    StartupChoice choice;
    CRegistryDword resetDefaults(RegistryPath("ResetDefaults"), 0, true);
    CRegistryDword advancedMode(RegistryPath("Advanced Mode"), 0, true);
    choice.loadSettings = static_cast<DWORD>(resetDefaults) != 1;
    choice.advancedMode = static_cast<DWORD>(advancedMode) == 1;
    // Cleared only after loadSettings has been worked out from it; done earlier, the reset request
    // would be lost.
    resetDefaults = 0;
    return choice;
}

// Each path ends in a backslash, because the value names are appended to it. Groups of the second
// view need paths of their own, here below "SlaveView\\", or the two views would overwrite each
// other's values.
void SetRegistryPaths(CMessageRouter& router)
{
    router.SonarSettings().SetRegistryPath(RegistryPath("Sonar Settings\\"));
    router.PaletteSettings(0).SetRegistryPath(PaletteRegistryPath(0));
    router.ZoomSettings(0).SetRegistryPath(RegistryPath("Zoom Settings\\"));
    router.SonarResolutionSettings().SetRegistryPath(RegistryPath("Sonar Resolution Settings\\"));
    router.ZellTowedSettings().SetRegistryPath(RegistryPath("Zell Towed Sonar Settings\\"));
    router.ImageAdjustmentSettings(0).SetRegistryPath(ImageAdjustmentRegistryPath(0));
    router.PlotterSettings().SetRegistryPath(RegistryPath("Plotter Settings\\"));
    router.UnitSettings().SetRegistryPath(RegistryPath("Unit Settings\\"));
    router.WaterfallFeatureSettings(0).SetRegistryPath(RegistryPath("Waterfall Feature Settings\\"));
    router.ApplicationSettings().SetRegistryPath(RegistryPath("Application Settings\\"));
    router.MagnetometerSettings().SetRegistryPath(RegistryPath("Magnetometer Settings\\"));
    router.AlarmsSettings().SetRegistryPath(RegistryPath("Alarm Settings\\"));
    router.AltitudeSourceSettings().SetRegistryPath(AltitudeSourceRegistryPath());
    router.SurveyLinesSettings().SetRegistryPath(RegistryPath("Survey Lines\\"));
    router.ImageAdjustmentSettings(1).SetRegistryPath(ImageAdjustmentRegistryPath(1));
    router.WaterfallFeatureSettings(1).SetRegistryPath(RegistryPath("SlaveView\\Waterfall Feature Settings\\"));
    router.ZoomSettings(1).SetRegistryPath(RegistryPath("SlaveView\\Zoom Settings\\"));
    router.PaletteSettings(1).SetRegistryPath(PaletteRegistryPath(1));
}

// The order of the groups follows no dependency visible here, but the interface selection comes
// after all of them. A null table skips only that last step.
void LoadSettings(CMessageRouter& router, CSonarInterfaceTable* table)
{
    router.PaletteSettings(0).Load();
    router.ZoomSettings(0).Load();
    router.ImageAdjustmentSettings(0).Load();
    router.SonarResolutionSettings().Load();
    router.PlotterSettings().Load();
    router.SonarSettings().Load();
    router.UnitSettings().Load();
    router.WaterfallFeatureSettings(0).Load();
    router.ApplicationSettings().Load();
    router.DataOutputSettings().Load();
    router.AlarmsSettings().Load();
    router.AltitudeSourceSettings().Load();
    router.SurveyLinesSettings().Load();
    router.ZellTowedSettings().Load();
    router.ImageAdjustmentSettings(1).Load();
    router.WaterfallFeatureSettings(1).Load();
    router.ZoomSettings(1).Load();
    router.PaletteSettings(1).Load();
    if (table)
        table->LoadSonarInterfaceSelection();
}

// Writes straight into the master copies, so it has to run before windows and pages read them.
// Groups not set here, such as the alarms, keep what their copies already hold.
void SetDefaultSettings(CMessageRouter& router, CSonarInterfaceTable* table)
{
    for (int view = 0; view < 2; ++view) {
        CPaletteSettings& palette = router.PaletteSettings(view);
        palette.PaletteIndex = 2;
        palette.InvertPalette = false;
    }
    for (int view = 0; view < 2; ++view) {
        CZoomSettings& zoom = router.ZoomSettings(view);
        zoom.ZoomShape = 1;
        zoom.ZoomSize = 300;
        zoom.ZoomMagnification = 25;
        zoom.SmoothingFactor = 1.5f;
        // Called once all four fields are set, so the check sees the complete set and not a mix of
        // old and new values. The image settings below follow the same order.
        zoom.Validate();
    }
    for (int view = 0; view < 2; ++view) {
        CImageAdjustmentSettings& image = router.ImageAdjustmentSettings(view);
        image.ViewRawData = false;
        image.Fraction = 0.125;
        image.SubSampleType = 0;
        image.Validate();
    }

    CSonarResolutionSettings& resolution = router.SonarResolutionSettings();
    resolution.AcrossTrackResolution = 1024;
    resolution.UseMaxAlongTrackResolution = false;
    resolution.VirtualAcrossTrackResolution = 256;

    // Guarded as in LoadSettings: without a table the remaining defaults are still applied.
    if (table)
        table->LoadSonarInterfaceSelection();

    CPlotterSettings& plotter = router.PlotterSettings();
    plotter.SetCenter(CLocation(DEFAULT_PLOTTER_CENTER_LATITUDE, DEFAULT_PLOTTER_CENTER_LONGITUDE));
    plotter.Range = 1609.344;
    plotter.CoverageHistory = 600;
    plotter.AutoCenter = true;
    plotter.DrawLatLongGrid = true;
    plotter.DrawLatLongLabels = true;
    plotter.DrawBoatIcon = true;
    plotter.PlotterChart = 2;
    plotter.DrawSwath = true;
    plotter.DrawMapBearingLine = true;
    plotter.ShowSimplifiedChart = false;
    plotter.ShowDepthSoundings = true;
    plotter.ShowLights = true;
    plotter.ShowImportantText = true;
    plotter.ShowOtherText = false;
    plotter.SafetyDepth = 5.0;
    plotter.ShallowContour = 2.0;
    plotter.SafetyContour = 20.0;
    plotter.DeepContour = 30.0;

    CSonarSettings& sonar = router.SonarSettings();
    sonar.Range = 5.0;
    sonar.RangeDelay = 0.0;
    sonar.PingRate = 1.0;
    sonar.LeftTransducerIndex = 1;
    sonar.RightTransducerIndex = 1;

    CZellTowedSettings& towed = router.ZellTowedSettings();
    towed.HFRange = 30.0;
    towed.LFRange = 30.0;
    towed.HFRangeDelay = 0.0;
    towed.LFRangeDelay = 0.0;

    router.AltitudeSourceSettings().Reset();
    router.SurveyLinesSettings().Reset();

    // Replaces the display units chosen in the frame's constructor. The codes 0 are the same as
    // the data units set there for distance, length and depth, so after a reset these show in
    // metres instead of miles and feet. Speed keeps code 9, knots. The data units are not touched.
    CUnitSettings& units = router.UnitSettings();
    units.SetDistanceDisplayUnit(0);
    units.SetLengthDisplayUnit(0);
    units.SetDepthDisplayUnit(0);
    units.SetSpeedDisplayUnit(9);
    units.SetLocationType(1);
    units.SetLocationDigits(4);

    CWaterfallFeatureSettings& features = router.WaterfallFeatureSettings(0);
    features.DrawPercentLines = true;
    features.SpeedOverGroundCorrection = false;
    features.SlantRangeCorrection = false;
    features.DrawDataEvents = true;
    features.SyncWithMaster = true;

    // Read by the frame right after the toolbar is created, so it must be set before that.
    router.ApplicationSettings().LargeToolbarButtons = false;
    router.DataOutputSettings().Reset();
}

// The text is passed as an argument and not as the format, so a percent sign in it, as in a file
// name, is harmless. "Ready" gives "Ondrell Survey - Ready".
std::string MakeFrameTitle(const std::string& text)
{
    return platform::Format("Ondrell Survey - %s", text.c_str());
}
