/*
 * Gives the base class's answers: copying is refused, and GetSettings returns the object itself.
 */
#include "settings/Settings.h"

CSettings::~CSettings() = default;

bool CSettings::CopyFrom(const CSettings* source)
{
    return CopyFromBase(source);
}

bool CSettings::CopyFromBase(const CSettings*)
{
    return false;
}

CSettings* CSettings::GetSettings()
{
    return this;
}
