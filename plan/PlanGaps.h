#pragma once
// What of a plan's area no swath has covered yet. A plan keeps lines only, so the area it asks
// to cover is the union of its lines' corridors: each line widened to each side by half the
// distance to its nearest neighbouring line on that side, over the line's length. On a side
// with no neighbour (a lone line's, a block's outer lines' outer side) it takes the half-width it
// is given: the sonar's largest range, what its own swath reaches, as the pings' lines do
// (plan/PingLines), so that a ping counted on a line lies in that line's area.
//
// The gaps are that area less the covered polygons, worked out on the plan's own plane. They
// shrink by the coverage handed in, as often as it grows; each call costs what the area left
// and the new coverage hold, not what was covered before.
#include "plan/LineIndex.h"
#include "plan/SurveyPlan.h"
#include "recording/TargetExport.h"

#include <memory>
#include <string>
#include <vector>

class CPlanGaps {
public:
    CPlanGaps();
    ~CPlanGaps();
    CPlanGaps(CPlanGaps&&) noexcept;
    CPlanGaps& operator=(CPlanGaps&&) noexcept;

    // The plan's area, all of it a gap until coverage comes in. False (why says why, no plan
    // kept) for a plan that cannot be used, or one with a side without a neighbour while the
    // half-width given is not above zero. progress hears how far the corridors' measuring and
    // merging are, which a big plan takes seconds for.
    bool SetPlan(const CSurveyPlan& plan, double loneHalfWidth, std::string* why, const PlanProgress& progress = {});
    bool HasPlan() const;

    // Takes the covered areas (rings of longitude, latitude, which may run on past 180
    // degrees) out of what is left.
    void Subtract(const std::vector<TargetCoveragePolygon>& covered);

    // What is left: valid polygons, their holes kept, each on the turn from -180 to 180 (an
    // area across 180 degrees cut into a part on either side), rings of (longitude,
    // latitude). A gap or hole less than a square metre, or on average narrower than
    // leastWidth metres (the coverage's pixel, a metre at the least), is none.
    std::vector<TargetCoveragePolygon> Gaps(double leastWidth = 1.0) const;
    // The area left smoothed now as Gaps(leastWidth) smooths it (its steps finer than the least
    // width, within a share of it), so that coverage taken out of a block's outline of hundreds
    // of thousands of steps costs what its shape holds, not its steps; Gaps then smooths it only
    // as much further as it asks, so that an outline moves no more than once smoothed.
    void Smooth(double leastWidth);
    // Square metres left, slivers included.
    double AreaLeft() const;
    // Each line's half-widths (metres to port, then to starboard), in the plan's order.
    const std::vector<std::pair<double, double>>& HalfWidths() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The gaps of a plan under a coverage, at once; false (why says why) for a plan that cannot
// be used.
bool FindPlanGaps(const CSurveyPlan& plan, double loneHalfWidth, const std::vector<TargetCoveragePolygon>& covered,
                  double leastWidth, std::vector<TargetCoveragePolygon>* gaps, std::string* why,
                  const PlanProgress& progress = {});
