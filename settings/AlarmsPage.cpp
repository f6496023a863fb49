#include "settings/AlarmsPage.h"

#include "res/Resource.h"

namespace {

// "Bare Towfish", metres and degrees: depth warning, depth alarm, altitude warning, altitude
// alarm, roll alarm, pitch alarm.
constexpr CAlarmsSettings::Limits kBareTowfish = {200.0, 250.0, 6.0, 3.0, 20.0, 18.5};

} // namespace

CAlarmsPage::CAlarmsPage() : CSettingsPage(IDD_ALARMS_PAGE, "Sonar Alarms and Warnings")
{
    // The preset's own values: the limits are held in metres whatever unit is shown.
    CUnitSettings metres;
    metres.SetDepthDisplayUnit(UNIT_METERS);
    m_applied.SetLimitsFromDisplay(kBareTowfish, metres);
}

CAlarmsPage::~CAlarmsPage() = default;
