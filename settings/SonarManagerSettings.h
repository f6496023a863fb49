#pragma once
// The table of sonar managers the frame created and the operator's choice among them.
// Read in place through the getter's pointer; never copied.
#include "settings/Settings.h"

#include <string>

class CSonarManager;

constexpr int MAX_SONAR_MANAGERS = 16;

class CSonarManagerSettings : public CSettings {
public:
    CSonarManagerSettings();
    CSonarManagerSettings(const CSonarManagerSettings&) = default;
    CSonarManagerSettings& operator=(const CSonarManagerSettings&) = default;
    ~CSonarManagerSettings() override;

    // Both copies refuse: the table is only read in place.
    DECLARE_SETTINGS_COPY(CSonarManagerSettings);

    // Clears the slots, index and name; the managers belong to the frame.
    void Reset();

    CSonarManager* Managers[MAX_SONAR_MANAGERS];  // borrowed, in creation order
    int CurrentIndex;                              // -1 for none
    std::string CurrentName;
};
