#pragma once
// The simulator's helm along a plan's lines: it starts at the first line's first point, steers
// the course the helm window gives to come back onto the line being run, and turns onto the
// next line in the order to run once that one is run to its end.
#include "plan/LineGuidance.h"
#include "sonar/SimSonarManager.h"

#include <string>

class CSimLineHelm : public ISimHelm {
public:
    // False (why says why) for a plan that cannot be used.
    bool SetPlan(const CSurveyPlan& plan, std::string* why);
    int ActiveLine() const { return m_active; }

    void Begin(double* lat, double* lon, double* course) override;
    double Steer(double lat, double lon) override;
    bool SameLines(const ISimHelm& other) const override;

private:
    CSurveyPlan m_plan;
    CLineGuide m_guide;
    int m_active = 0;
};

// Lets the simulator steer along plans: a plan file, or the plan kept beside the open survey.
void InstallSimLineHelm();
