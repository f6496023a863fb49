#pragma once
// Registry persistence of the settings groups. Each registry class is its group plus the
// CSettingsReg mix-in, so a pointer to it serves wherever the group is expected.
#include "settings/AlarmsSettings.h"
#include "settings/AltitudeSourceSettings.h"
#include "settings/ApplicationSettings.h"
#include "settings/ClipSettings.h"
#include "settings/DataOutputSettings.h"
#include "settings/ImageAdjustmentSettings.h"
#include "settings/MagnetometerSettings.h"
#include "settings/PaletteSettings.h"
#include "settings/PlotterSettings.h"
#include "settings/RegistryKey.h"
#include "settings/SonarResolutionSettings.h"
#include "settings/SonarSettings.h"
#include "settings/SurveyLinesSettings.h"
#include "settings/UnitSettings.h"
#include "settings/WaterfallFeatureSettings.h"
#include "settings/ZellTowedSettings.h"
#include "settings/ZoomSettings.h"

#include <string>

class CSettingsReg {
public:
    CSettingsReg();
    virtual ~CSettingsReg();

    // Writes every stored member of the group.
    virtual void Save();
    // Reads every stored member, a missing value giving its registry default.
    virtual void Load();

    // A key below HKEY_CURRENT_USER ending with a backslash; the root until set.
    void SetRegistryPath(const std::string& path);
    const std::string& GetRegistryPath() const { return m_registryPath; }

protected:
    std::string m_registryPath;
};

// Where the master copies of the groups kept per waterfall view live (0 the main view, 1 the
// second), and of the altitude source group: whatever reads them stored reads them there.
std::string PaletteRegistryPath(int view);
std::string ImageAdjustmentRegistryPath(int view);
std::string AltitudeSourceRegistryPath();

class CSonarSettingsReg : public CSonarSettings, public CSettingsReg {
public:
    ~CSonarSettingsReg() override;
    void Save() override;
    void Load() override;
};

class CZellTowedSettingsReg : public CZellTowedSettings, public CSettingsReg {
public:
    ~CZellTowedSettingsReg() override;
    void Save() override;
    void Load() override;
};

// Values directly under the root, whatever the path.
class CSonarResolutionSettingsReg : public CSonarResolutionSettings, public CSettingsReg {
public:
    ~CSonarResolutionSettingsReg() override;
    void Save() override;
    void Load() override;
};

class CImageAdjustmentSettingsReg : public CImageAdjustmentSettings, public CSettingsReg {
public:
    ~CImageAdjustmentSettingsReg() override;
    void Save() override;
    void Load() override;
};

class CPaletteSettingsReg : public CPaletteSettings, public CSettingsReg {
public:
    ~CPaletteSettingsReg() override;
    void Save() override;
    void Load() override;
};

class CZoomSettingsReg : public CZoomSettings, public CSettingsReg {
public:
    ~CZoomSettingsReg() override;
    void Save() override;
    void Load() override;
};

class CWaterfallFeatureSettingsReg : public CWaterfallFeatureSettings, public CSettingsReg {
public:
    ~CWaterfallFeatureSettingsReg() override;
    void Save() override;
    void Load() override;
};

class CPlotterSettingsReg : public CPlotterSettings, public CSettingsReg {
public:
    ~CPlotterSettingsReg() override;
    void Save() override;
    void Load() override;
};

// Values directly under the root, whatever the path.
class CUnitSettingsReg : public CUnitSettings, public CSettingsReg {
public:
    ~CUnitSettingsReg() override;
    void Save() override;
    void Load() override;
};

class CApplicationSettingsReg : public CApplicationSettings, public CSettingsReg {
public:
    ~CApplicationSettingsReg() override;
    void Save() override;
    void Load() override;
};

class CAlarmsSettingsReg : public CAlarmsSettings, public CSettingsReg {
public:
    ~CAlarmsSettingsReg() override;
    void Save() override;
    void Load() override;
};

// Values directly under the root.
class CClipSettingsReg : public CClipSettings, public CSettingsReg {
public:
    ~CClipSettingsReg() override;
    void Save() override;
    void Load() override;
};

// Carries its own path, root + "DataOutput\".
class CDataOutputSettingsReg : public CDataOutputSettings, public CSettingsReg {
public:
    CDataOutputSettingsReg();
    ~CDataOutputSettingsReg() override;
    void Save() override;
    void Load() override;
};

class CMagnetometerSettingsReg : public CMagnetometerSettings, public CSettingsReg {
public:
    ~CMagnetometerSettingsReg() override;
    void Save() override;
    void Load() override;
};

class CAltitudeSourceSettingsReg : public CAltitudeSourceSettings, public CSettingsReg {
public:
    ~CAltitudeSourceSettingsReg() override;
    void Save() override;
    void Load() override;
};

class CSurveyLinesSettingsReg : public CSurveyLinesSettings, public CSettingsReg {
public:
    ~CSurveyLinesSettingsReg() override;
    void Save() override;
    void Load() override;
};
