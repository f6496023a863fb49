/*
 * Keeps survey lines in the order they are to be run and judges whether they can be used as a
 * plan. The edits by index check what they are given first and return false with the list
 * untouched; whatever changes a line's place ends in Renumber, so number stays index + 1. SetLines
 * and Add take lines unchecked, so a clashing name or a bad position can get in that way, and
 * Problem is what finds it: call it before a plan is relied on.
 */
#include "plan/SurveyPlan.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

// An empty name passes here, so Rename tests for that itself.
bool IsText(const std::string& name)
{
    // UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing past U+10FFFF, and no
    // control characters, which no name is written with.
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t n = name.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = s[i];
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f)
                return false;
            ++i;
            continue;
        }
        std::size_t more = 0;
        unsigned code = 0, least = 0;
        // The first byte gives how many bytes follow, which of its bits count, and the smallest
        // code that needs that length. 0xc0 and 0xc1 could start only overlong forms, so the range
        // begins at 0xc2.
        if (c >= 0xc2 && c <= 0xdf) {
            more = 1, code = c & 0x1f, least = 0x80;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2, code = c & 0x0f, least = 0x800;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3, code = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end of the name before s is read past it: 0xe2 at i =
        // 0 needs two more bytes, and with n = 2, 0 + 2 >= 2.
        if (i + more >= n)
            return false;
        for (std::size_t k = 1; k <= more; ++k) {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            // Six bits from each following byte: 0xc3 0xa9 gives 0x03, then (0x03 << 6) | 0x29 =
            // 0xe9.
            code = (code << 6) | (s[i + k] & 0x3f);
        }
        // 0x80 to 0x9f are control characters too, written in two bytes.
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) || (code >= 0x80 && code < 0xa0))
            return false;
        i += more + 1;
    }
    return true;
}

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
    if (index < 0 || index >= Count() || name.empty() || !IsText(name))
        return false;
    // A name says which line a ping was on: two lines of one name could not be told apart.
    if (const int other = Find(name); other >= 0 && other != index)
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
    // The line is already out of the list, so to is its final index: moving 0 to 2 in A B C gives
    // B C A.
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

// Gives the first match; names can repeat after SetLines or Add.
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

// Stops at the first fault, going through the lines in order.
std::string CSurveyPlan::Problem() const
{
    if (m_lines.empty())
        return "The plan holds no lines.";
    std::unordered_set<std::string> names;
    names.reserve(m_lines.size());
    for (const PlanLine& line : m_lines) {
        if (!IsText(line.name))
            return "The name of line " + std::to_string(line.number) + " is not text.";
        // Lines without a name are left out of the comparison, so several may have none.
        if (!line.name.empty() && !names.insert(line.name).second)
            return "Two lines are named " + line.name + ": a line's name must be its own.";
        // Worded only for the line at fault: a block of 100,000 lines is checked on every read.
        auto which = [&line] { return line.name.empty() ? "Line " + std::to_string(line.number) : "Line " + line.name; };
        if (line.points.size() < 2)
            return which() + " has fewer than two points.";
        for (std::size_t i = 0; i < line.points.size(); ++i) {
            const PlanPoint& p = line.points[i];
            // NaN compares false with everything, so the range tests alone would let it through.
            if (!std::isfinite(p.lat) || !std::isfinite(p.lon) || std::fabs(p.lat) > 90 || std::fabs(p.lon) > 180)
                return which() + " has a point that is not a position.";
            // Guidance works on a local plane, which a pole or the date line tears apart.
            if (std::fabs(p.lat) >= 89.9)
                return which() + " reaches a pole.";
            // From 179.5 to -179.5 the difference is 359, though the points lie one degree apart.
            if (i > 0 && std::fabs(p.lon - line.points[i - 1].lon) >= 180)
                return which() + " crosses 180 degrees of longitude.";
        }
        // A line with no length has no direction to steer or to measure along.
        const PlanPoint& first = line.points.front();
        // A line that leaves its first point and comes back to it still passes.
        if (std::all_of(line.points.begin(), line.points.end(),
                        [&](const PlanPoint& p) { return p.lat == first.lat && p.lon == first.lon; }))
            return which() + " has no length.";
    }
    return {};
}
