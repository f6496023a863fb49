/*
 * Checks the nine typed values and turns the accepted clip length into a start and an end around a
 * ping. The calculations read only m_accepted, which begins as the 10 second default and changes
 * only when ValidateAndAccept finds no error.
 */
#include "settings/ClipCalculation.h"

#include "platform/Format.h"

#include <cstdlib>

double CClipCalculation::ReadNumber(const std::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

bool CClipCalculation::ValidateAndAccept(const Values& values, std::string* errors)
{
    struct Limit {
        const char* name;
        double max;
        const char* unit;
        const char* reduce;
    };
    static const Limit kLimits[3] = {
        {"Hours", 24, "hrs", "Hours > 24hrs, reduce setting \r\n"},
        {"Minutes", 59.9, "min", "Minutes > 59.9, reduce setting \r\n"},
        {"Seconds", 59.9, "s", "Seconds > 59.9, reduce setting \r\n"},
    };
    std::string lines;
    for (int row = 0; row < 3; ++row) {
        for (int i = 0; i < 3; ++i) {
            const double v = values[static_cast<std::size_t>(row * 3 + i)];
            const Limit& l = kLimits[i];
            if (v < 0 || v > l.max)
                lines += platform::Format("%s %s%s%4.2lf%s %s%4.2lf%s %s%4.2lf%s \r\n", "Out of range: ", l.name, " = ", v,
                                          l.unit, " min = ", 0.0, l.unit, " max= ", l.max, l.unit);
        }
        // A second pass puts a row's advice after its range lines. A negative value gets a range
        // line but no advice, since reducing it would not help.
        for (int i = 0; i < 3; ++i)
            if (values[static_cast<std::size_t>(row * 3 + i)] > kLimits[i].max)
                lines += kLimits[i].reduce;
    }
    // Written on success too, so the caller's old text is cleared; a null pointer skips it.
    if (errors)
        *errors = lines;
    if (!lines.empty())
        return false;
    m_accepted = values;
    return true;
}

double CClipCalculation::GetHalfClipLength() const
{
    // Slots 3 to 5 are the length row. A length of 0:1:30 gives 0 + 30 + 15 = 45 seconds.
    const double h = m_accepted[3] * 3600;
    const double m = m_accepted[4] * 60;
    const double s = m_accepted[5];
    return (h - h / 2) + (m - m / 2) + (s - s / 2);
}

double CClipCalculation::CalculateStart(double pingTime, double firstSyncTime) const
{
    const double start = pingTime - firstSyncTime - GetHalfClipLength();
    return start < 0 ? 0 : start;
}

double CClipCalculation::CalculateEnd(double pingTime, double firstSyncTime, double lastSyncTime) const
{
    double end = pingTime - firstSyncTime + GetHalfClipLength();
    // With the last SYNC 60 s after the first, a ping at 58 s and a half length of 5 s, the end of
    // 63 s lies past the data and becomes 59 s.
    if (end > lastSyncTime - firstSyncTime)
        end = lastSyncTime - firstSyncTime - 1;
    return end;
}
