// What navigation tells of the fixes it left out, bridged or held, in words.
#include "data/PlausibleFixes.h"

#include "platform/Format.h"

#include <algorithm>
#include <cmath>

namespace {

// Stretches told one by one in a note; the rest are counted.
constexpr std::size_t kStretchesTold = 20;

// The unit is chosen before rounding: 1234 gives "1.2 km", 12345 gives "12 km", and 9999.6 still
// takes the middle branch and reads "10.0 km".
std::string Metres(double metres)
{
    if (metres >= 10000)
        return platform::Format("%.0f km", metres / 1000);
    if (metres >= 1000)
        return platform::Format("%.1f km", metres / 1000);
    return platform::Format("%.0f m", metres);
}

std::string SecondsText(double seconds)
{
    // The switch is at 9.5, not 10, so that tenths stop where whole seconds already round to 10:
    // 9.4 reads "9.4 s", 9.6 reads "10 s".
    return platform::Format(seconds < 9.5 ? "%.1f s" : "%.0f s", seconds);
}

} // namespace

std::string CountOf(int count, const char* one, const char* many)
{
    return platform::Format("%d %s", count, count == 1 ? one : many);
}

std::string TimeOfDayText(double seconds)
{
    // Flooring first keeps the last fraction of a day from rounding up to 24:00:00. fmod keeps the
    // sign, so a time before zero gets a day added: -1 becomes 86399, told as 23:59:59. A time
    // that is not finite reads 00:00:00.
    const double day = std::fmod(std::floor(std::isfinite(seconds) ? seconds : 0), 86400.0);
    const int whole = static_cast<int>(day < 0 ? day + 86400.0 : day);
    return platform::Format("%02d:%02d:%02d", whole / 3600, whole / 60 % 60, whole % 60);
}

std::string StepNote(const PositionStep& step)
{
    return platform::Format("The positions step %s at %s and stay: check the positioning source.",
                            Metres(step.metres).c_str(), TimeOfDayText(step.time).c_str());
}

// Takes one call per ping left out. Pings belong to the same stretch when its start is exactly
// equal, so the start must stay the same from ping to ping; the stretch's other values are kept
// from its first ping.
void CFixesLeftOut::Add(const LeftOutStretch& stretch)
{
    ++m_pings;
    auto met = std::find_if(m_stretches.begin(), m_stretches.end(),
                            [&](const Met& m) { return m.stretch.start == stretch.start; });
    if (met == m_stretches.end()) {
        m_stretches.push_back({stretch});
        // push_back may move the elements, so the iterator is taken afresh.
        met = m_stretches.end() - 1;
        // The first stretch sets the nearest distance outright, so its starting value never enters
        // the minimum.
        m_nearest = m_stretches.size() == 1 ? stretch.metres : std::min(m_nearest, stretch.metres);
        m_furthest = std::max(m_furthest, stretch.metres);
    }
    ++met->pings;
    // A ping without a finite time still counts but leaves the span alone.
    if (std::isfinite(stretch.ping)) {
        met->first = std::min(met->first, stretch.ping);
        met->last = std::max(met->last, stretch.ping);
    }
}

double CFixesLeftOut::SecondsOf(const Met& m)
{
    // The fixes may run on past the last ping, or begin before the first.
    const double span = m.last - m.first;
    // n pings span only n - 1 intervals, so the span is widened by one: 5 pings from 10 s to 14 s
    // span 4 s and count as 4 * 5 / 4 = 5 s. A single ping has no interval to go by, so the length
    // of the stretch itself is used.
    return m.pings > 1 && span > 0 ? span * m.pings / (m.pings - 1) : m.stretch.end - m.stretch.start;
}

double CFixesLeftOut::Seconds() const
{
    double seconds = 0;
    for (const Met& m : m_stretches)
        seconds += SecondsOf(m);
    return seconds;
}

std::string CFixesLeftOut::Note() const
{
    if (m_pings <= 0)
        return {};
    const std::string pings = CountOf(m_pings, "ping", "pings");
    const std::string seconds = SecondsText(Seconds());
    std::string where = Metres(m_furthest);
    // The texts are compared, not the numbers: 1210 m and 1240 m both read "1.2 km" and are told
    // once, not as a range from a figure to itself.
    if (Metres(m_nearest) != where)
        where = Metres(m_nearest) + " to " + where;
    if (m_stretches.size() == 1)
        return platform::Format("The positions of %s over %s were left out: their fixes lie %s from the rest of "
                                "the run, further than a vessel can move. The stretch begins at %s.",
                                pings.c_str(), seconds.c_str(), where.c_str(),
                                TimeOfDayText(m_stretches.front().stretch.start).c_str());
    std::string note = platform::Format(
        "The positions of %s over %s in %s were left out: their fixes lie %s from the rest of their runs, further "
        "than a vessel can move:",
        pings.c_str(), seconds.c_str(), CountOf(static_cast<int>(m_stretches.size()), "stretch", "stretches").c_str(),
        where.c_str());
    for (std::size_t i = 0; i < m_stretches.size() && i < kStretchesTold; ++i) {
        const Met& m = m_stretches[i];
        note += platform::Format("%s %s, %s over %s, %s off", i == 0 ? "" : ";",
                                 TimeOfDayText(m.stretch.start).c_str(), CountOf(m.pings, "ping", "pings").c_str(),
                                 SecondsText(SecondsOf(m)).c_str(), Metres(m.stretch.metres).c_str());
    }
    // With 23 stretches, 20 are told and the note ends "; and 3 stretches more." The totals at its
    // head still cover all 23.
    if (m_stretches.size() > kStretchesTold)
        note += "; and " + CountOf(static_cast<int>(m_stretches.size() - kStretchesTold), "stretch", "stretches") + " more";
    return note + ".";
}

// Called once per ping, matched by start as in CFixesLeftOut::Add. For a stale stall the stored
// end moves out to the latest ping, and Note takes its length from that.
void CFixStalls::Add(const FixStall& stall)
{
    auto met = std::find_if(m_stalls.begin(), m_stalls.end(), [&](const Met& m) { return m.stall.start == stall.start; });
    if (met == m_stalls.end()) {
        m_stalls.push_back({stall});
        met = m_stalls.end() - 1;
    }
    ++met->pings;
    // A stale fix lasts as long as pings are held on it.
    if (stall.Stale() && std::isfinite(stall.ping))
        met->stall.end = std::max(met->stall.end, stall.ping);
}

int CFixStalls::Pings() const
{
    int pings = 0;
    for (const Met& m : m_stalls)
        pings += m.pings;
    return pings;
}

// Gives one sentence per stall in the order they were first met, and an empty text when there are
// none. A stale stall has no next fix to measure to, so only the other kind tells a distance.
std::string CFixStalls::Note() const
{
    std::string note;
    for (const Met& m : m_stalls) {
        const std::string pings = CountOf(m.pings, "ping", "pings");
        const std::string seconds = SecondsText(m.stall.end - m.stall.start);
        const std::string at = TimeOfDayText(m.stall.start);
        if (!note.empty())
            note += " ";
        if (m.stall.Stale())
            note += platform::Format("The receiver repeated one fix for %s from %s and sent no other: the positions "
                                     "of %s are that stale fix's.",
                                     seconds.c_str(), at.c_str(), pings.c_str());
        else
            note += platform::Format("The receiver repeated one fix for %s from %s: the positions of %s lie "
                                     "between it and the next fix, %s on.",
                                     seconds.c_str(), at.c_str(), pings.c_str(), Metres(m.stall.metres).c_str());
    }
    return note;
}
