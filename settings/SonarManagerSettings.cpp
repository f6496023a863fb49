/*
 * Keeps a table that is shared by pointer: both copies report failure and change nothing, while
 * GetSettings hands out the object itself.
 */
#include "settings/SonarManagerSettings.h"

CSonarManagerSettings::CSonarManagerSettings()
{
    Reset();
}

CSonarManagerSettings::~CSonarManagerSettings() = default;

bool CSonarManagerSettings::CopyFrom(const CSettings*)
{
    return false;
}

bool CSonarManagerSettings::CopyFrom(const CSonarManagerSettings*)
{
    return false;
}

CSonarManagerSettings* CSonarManagerSettings::GetSettings()
{
    return this;
}

void CSonarManagerSettings::Reset()
{
    for (CSonarManager*& m : Managers)
        m = nullptr;
    // Slot 0 is valid, so -1 marks none.
    CurrentIndex = -1;
    CurrentName.clear();
}
