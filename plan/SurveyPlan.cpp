#include "plan/SurveyPlan.h"

#include <algorithm>
#include <cmath>
#include <utility>

void CSurveyPlan::SetLines(std::vector<PlanLine> lines)
{
    m_lines = std::move(lines);
    Renumber();
}

void CSurveyPlan::Add(PlanLine line)
{
    m_lines.push_back(std::move(line));
    Renumber();
}

bool CSurveyPlan::Rename(int index, const std::string& name)
{
    if (index < 0 || index >= Count() || name.empty())
        return false;
    m_lines[static_cast<std::size_t>(index)].name = name;
    return true;
}

bool CSurveyPlan::Move(int from, int to)
{
    if (from < 0 || from >= Count() || to < 0 || to >= Count())
        return false;
    PlanLine line = std::move(m_lines[static_cast<std::size_t>(from)]);
    m_lines.erase(m_lines.begin() + from);
    m_lines.insert(m_lines.begin() + to, std::move(line));
    Renumber();
    return true;
}

bool CSurveyPlan::Reverse(int index)
{
    if (index < 0 || index >= Count())
        return false;
    auto& points = m_lines[static_cast<std::size_t>(index)].points;
    std::reverse(points.begin(), points.end());
    return true;
}

bool CSurveyPlan::Remove(int index)
{
    if (index < 0 || index >= Count())
        return false;
    m_lines.erase(m_lines.begin() + index);
    Renumber();
    return true;
}

int CSurveyPlan::Find(const std::string& name) const
{
    for (int i = 0; i < Count(); ++i)
        if (m_lines[static_cast<std::size_t>(i)].name == name)
            return i;
    return -1;
}

void CSurveyPlan::Renumber()
{
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        m_lines[i].number = static_cast<int>(i) + 1;
}

std::string CSurveyPlan::Problem() const
{
    if (m_lines.empty())
        return "The plan holds no lines.";
    for (const PlanLine& line : m_lines) {
        const std::string which = line.name.empty() ? "Line " + std::to_string(line.number) : "Line " + line.name;
        if (line.points.size() < 2)
            return which + " has fewer than two points.";
        for (std::size_t i = 0; i < line.points.size(); ++i) {
            const PlanPoint& p = line.points[i];
            if (!std::isfinite(p.lat) || !std::isfinite(p.lon) || std::fabs(p.lat) > 90 || std::fabs(p.lon) > 180)
                return which + " has a point that is not a position.";
            // Guidance works on a local plane, which a pole or the date line tears apart.
            if (std::fabs(p.lat) >= 89.9)
                return which + " reaches a pole.";
            if (i > 0 && std::fabs(p.lon - line.points[i - 1].lon) >= 180)
                return which + " crosses 180 degrees of longitude.";
        }
        // A line with no length has no direction to steer or to measure along.
        const PlanPoint& first = line.points.front();
        if (std::all_of(line.points.begin(), line.points.end(),
                        [&](const PlanPoint& p) { return p.lat == first.lat && p.lon == first.lon; }))
            return which + " has no length.";
    }
    return {};
}
