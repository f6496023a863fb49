#include "settings/AlarmsPage.h"

#include "res/Resource.h"

namespace {

// "Bare Towfish", metres and degrees: depth warning, depth alarm, altitude warning, altitude
// alarm, roll alarm, pitch alarm.
constexpr double kBareTowfish[6] = {200.0, 250.0, 6.0, 3.0, 20.0, 18.5};

} // namespace

CAlarmsPage::CAlarmsPage() : CSettingsPage(IDD_ALARMS_PAGE, "Sonar Alarms and Warnings")
{
    for (int i = 0; i < 6; ++i)
        applied_[i] = i < 4 ? units_.DepthToDisplay(kBareTowfish[i]) : kBareTowfish[i];
}

CAlarmsPage::~CAlarmsPage() = default;
