/*
 * Stateless helpers for bytes, paths, ranges and times stand beside two pieces of shared state,
 * each behind its own mutex: the function that starts the desktop opener, and the open trace file.
 * Opening a target turns it into a URL, copies the current launcher under the lock and calls the
 * copy after releasing it. A trace message is formatted first, then the file is opened on demand,
 * written and flushed under the trace lock. The time helpers do their own clamping, so odd input
 * gives a defined result instead of an error.
 */
#include "app/kit/Utilities.h"

#include "data/MovingAverage.h"
#include "settings/UnitSettings.h"
#include "platform/Format.h"
#include "platform/Paths.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <mutex>
#include <unistd.h>

BYTE ComputeChecksum(const void* data, int count)
{
    if (!data || count <= 0)
        return 0;
    const auto* bytes = static_cast<const BYTE*>(data);
    // The sum may wrap at 32 bits without harm, because 256 divides 2^32. Bytes 200 and 100 add up
    // to 300, which leaves 44.
    unsigned sum = 0;
    for (int i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<BYTE>(sum & 0xFF);
}

namespace {

// Index of the last separator, or -1; the paths come from either system.
long LastSeparator(const std::string& path)
{
    for (long i = static_cast<long>(path.size()) - 1; i >= 0; --i)
        if (path[i] == '\\' || path[i] == '/')
            return i;
    return -1;
}

} // namespace

std::string GetFileNameFromPath(const std::string& path)
{
    if (path.size() <= 2)
        return {};
    // Without a separator the index is -1, so the cut starts at 0 and the whole path is returned.
    // For "a/b.txt" the separator is at 1 and the name starts at 2.
    return path.substr(static_cast<std::size_t>(LastSeparator(path) + 1));
}

std::string GetFolderFromPath(const std::string& path)
{
    if (path.size() <= 2)
        return {};
    // Cut the name off the end; never search for it elsewhere in the path.
    return path.substr(0, static_cast<std::size_t>(LastSeparator(path) + 1));
}

namespace {

// Guards g_launcher, which may be replaced while another thread opens a target.
std::mutex g_launcherLock;
ProcessLauncher g_launcher;

bool StartDetached(const std::string& program, const std::vector<std::string>& args)
{
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    return QProcess::startDetached(QString::fromStdString(program), list);
}

} // namespace

void SetDefaultHandlerLauncher(ProcessLauncher launcher)
{
    std::lock_guard<std::mutex> guard(g_launcherLock);
    g_launcher = std::move(launcher);
}

std::intptr_t OpenWithDefaultHandler(const std::string& target)
{
    if (target.empty())
        return 0;
    QString text = QString::fromStdString(target);
    QUrl url;
    // A leading '/' marks a local path even if "://" occurs later in it. Text without "://" is
    // also taken as a path and made absolute against the current directory.
    if (!text.startsWith('/') && text.contains("://"))
        url = QUrl(text, QUrl::TolerantMode);
    else
    {
        std::error_code ec;
        std::filesystem::path full = std::filesystem::absolute(target, ec);
        if (ec)
            return 0;
        url = QUrl::fromLocalFile(QString::fromStdString(full.string()));
    }
    if (!url.isValid())
        return 0;
    // A URL never begins with '-', so the opener cannot take it for an option.
    std::string arg = url.toString(QUrl::FullyEncoded).toStdString();
    // The launcher is copied and then called without the lock. Called under it, a slow launcher
    // would block other callers, and one that calls SetDefaultHandlerLauncher would lock the same
    // non-recursive mutex twice.
    ProcessLauncher launcher;
    {
        std::lock_guard<std::mutex> guard(g_launcherLock);
        launcher = g_launcher;
    }
    bool started = launcher ? launcher("xdg-open", {arg}) : StartDetached("xdg-open", {arg});
    // 33 is the smallest result that meets the "greater than 32" promise to callers.
    return started ? 33 : 0;
}

std::vector<std::string> BuildRangeList(double* range, double* minimum, double* maximum, double* step,
                                        const CUnitSettings& units, int* selected)
{
    const bool feet = units.GetLengthDisplayUnit() == UNIT_FEET;
    const int lo = feet ? 10 : 5;
    const int hi = feet ? 2950 : 900;
    const int inc = feet ? 10 : 5;
    if (minimum)
        *minimum = lo;
    if (maximum)
        *maximum = hi;
    if (step)
        *step = inc;

    const std::string unit = units.GetLengthUnitName(true);
    std::vector<std::string> entries;
    // Both bounds are multiples of the step, so the list includes them: 295 entries in feet, 180
    // otherwise.
    for (int v = lo; v <= hi; v += inc)
        entries.push_back(platform::Format("%d %s", v, unit.c_str()));

    // Without a range the lowest entry is selected.
    int d = lo;
    if (range) {
        double shown = units.LengthToDisplay(*range);
        // Cut toward zero; values no int can hold fall to the bounds like any other.
        if (std::isnan(shown) || shown <= -1.0e9)
            d = lo - 1;
        else if (shown >= 1.0e9)
            d = hi + 1;
        else
            d = static_cast<int>(shown);
        // Values outside the list are moved to the nearer bound and written back in metres. The
        // bounds are multiples of the step, so the rounding below leaves them alone.
        if (d < lo) {
            d = lo;
            *range = units.LengthFromDisplay(lo);
        } else if (d > hi) {
            d = hi;
            *range = units.LengthFromDisplay(hi);
        }
        // Only a whole part that is off the step is rounded and written back. In feet, 119.99 is
        // cut to 119 and goes through RoundToMultiple, while 120.7 is cut to 120 and leaves the
        // caller's range untouched.
        if (d % inc != 0) {
            d = RoundToMultiple(d, inc);
            *range = units.LengthFromDisplay(d);
        }
    }

    // The first entry that begins with the text, without regard to case; else the first.
    const std::string wanted = platform::Format("%d %s", d, unit.c_str());
    int found = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& e = entries[i];
        // The space after the number belongs to the compared text, so "10 ft" cannot match "100
        // ft".
        if (e.size() >= wanted.size() &&
            std::equal(wanted.begin(), wanted.end(), e.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                   std::tolower(static_cast<unsigned char>(b)); })) {
            found = static_cast<int>(i);
            break;
        }
    }
    if (selected)
        *selected = found;
    return entries;
}

namespace {

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "June",
                               "July", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Whole seconds, cut toward zero; negative and unrepresentable values give 0.
std::int64_t WholeSeconds(double seconds)
{
    // Written as a negated comparison so that NaN also gives 0. The upper limit lies below 2^53,
    // where a double still holds every whole second exactly.
    if (!(seconds > 0) || seconds >= 9.0e15)
        return 0;
    return static_cast<std::int64_t>(seconds);
}

} // namespace

std::string FormatGmtDateTime(double seconds)
{
    std::uint32_t whole = 0;
    // The seconds are held at the 32-bit maximum, since converting a larger double to uint32_t is
    // undefined. NaN fails the comparison and leaves 0.
    if (seconds > 0)
        whole = seconds >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(seconds);
    int ms = 0;
    double fraction = (seconds > 0 ? seconds : 0.0) - whole;
    // Milliseconds are cut, not rounded, so 1.25 gives "00:00:01.250 Thu 1 Jan 1970 GMT". When the
    // seconds were clamped, the difference can exceed 1; the modulo keeps three digits, and the
    // limit keeps the conversion to int64_t in range.
    if (fraction > 0 && fraction < 1.0e9)
        ms = static_cast<int>(static_cast<std::int64_t>(fraction * 1000.0) % 1000);
    std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return platform::Format("%02d:%02d:%02d.%03d %s %d %s %04d GMT", tm.tm_hour, tm.tm_min, tm.tm_sec, ms,
                            kWeekdays[tm.tm_wday % 7], tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900);
}

std::string FormatTimeOfDay(double seconds)
{
    // 90061 seconds are 25 hours, 1 minute and 1 second, shown here as "01:01:01" and by
    // FormatDuration as "25:01:01".
    std::int64_t n = WholeSeconds(seconds);
    return platform::Format("%02d:%02d:%02d", static_cast<int>((n / 3600) % 24), static_cast<int>((n / 60) % 60),
                            static_cast<int>(n % 60));
}

std::string FormatDuration(double seconds)
{
    std::int64_t n = WholeSeconds(seconds);
    return platform::Format("%02lld:%02d:%02d", static_cast<long long>(n / 3600), static_cast<int>((n / 60) % 60),
                            static_cast<int>(n % 60));
}

std::int64_t SystemTimeToUnixTime(const SYSTEMTIME& time)
{
    if (time.wYear < 1970 || time.wMonth < 1 || time.wMonth > 12)
        return -1;
    // Signed: January and February become months 11 and 12 of the year before.
    std::int64_t y = time.wYear;
    // Counting months from March puts the leap day at the end of the year, so the month term below
    // needs no leap-year case.
    std::int64_t m = static_cast<std::int64_t>(time.wMonth) - 2;
    if (m <= 0) {
        m += 12;
        y -= 1;
    }
    // For 1 January 1970, y is 1969 and m is 11: 477 leap days + 336 + 1 + 718685 - 719499 = 0.
    // The day and the clock fields are not range-checked but carry over, so 32 January counts as 1
    // February.
    std::int64_t days = y / 4 - y / 100 + y / 400 + 367 * m / 12 + time.wDay + 365 * y - 719499;
    std::int64_t result = ((days * 24 + time.wHour) * 60 + time.wMinute) * 60 + time.wSecond;
    if (result < 0 || result > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        return -1;
    return result;
}

void UnixTimeToSystemTime(std::int64_t seconds, SYSTEMTIME* time)
{
    if (!time)
        return;
    // Only the low 32 bits count, so the -1 that SystemTimeToUnixTime returns on failure would
    // come out as 7 February 2106, 06:28:15. Check for it before converting back.
    auto t = static_cast<std::uint32_t>(seconds & 0xFFFFFFFF);
    std::uint32_t ofDay = t % 86400;
    time->wMilliseconds = 0;
    time->wSecond = static_cast<WORD>(ofDay % 60);
    time->wMinute = static_cast<WORD>((ofDay % 3600) / 60);
    time->wHour = static_cast<WORD>(ofDay / 3600);
    std::uint32_t days = t / 86400;
    unsigned year = 1970;
    auto leap = [](unsigned y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
    // Whole years are taken off until the rest fits in one; the 32-bit input limits this to 136
    // steps.
    for (;;) {
        unsigned len = leap(year) ? 366 : 365;
        if (days < len)
            break;
        days -= len;
        ++year;
    }
    static const unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned month = 0;
    // Stops at index 11 so the table is not overrun. Day 59 of 1970 loses 31 and 28, leaving month
    // index 2 and day 0, which is 1 March.
    while (month < 11) {
        unsigned len = kMonthDays[month] + ((month == 1 && leap(year)) ? 1 : 0);
        if (days < len)
            break;
        days -= len;
        ++month;
    }
    time->wYear = static_cast<WORD>(year);
    time->wMonth = static_cast<WORD>(month + 1);
    time->wDay = static_cast<WORD>(days + 1);
}

std::size_t WriteStringToFile(std::string text, FILE* file)
{
    if (!file || text.empty())
        return 0;
    return std::fwrite(text.data(), 1, text.size(), file);
}

namespace {

std::mutex g_traceLock;
FILE* g_traceFile = nullptr;

// The caller must hold g_traceLock. The mutex is not recursive, which is why TraceToFile uses this
// function and not OpenTraceFile.
void OpenTraceFileLocked()
{
    if (g_traceFile)
        return;
    std::filesystem::path folder = platform::DataFolder();
    if (folder.empty())
        return;
    std::filesystem::path path = folder / "trace.txt";
    // A link planted in the data folder must not redirect the writes.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // On success the stream owns the descriptor and fclose closes it; on failure it must be closed
    // here or it leaks.
    FILE* f = ::fdopen(fd, "a");
    if (!f) {
        ::close(fd);
        return;
    }
    g_traceFile = f;
    // Each successful opening adds a rule of 100 dashes, which separates one session's messages
    // from the next.
    std::fputc('\n', f);
    std::fputs(std::string(100, '-').c_str(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

} // namespace

void OpenTraceFile()
{
    std::lock_guard<std::mutex> guard(g_traceLock);
    OpenTraceFileLocked();
}

void CloseTraceFile()
{
    std::lock_guard<std::mutex> guard(g_traceLock);
    if (g_traceFile) {
        std::fclose(g_traceFile);
        g_traceFile = nullptr;
    }
}

void TraceToFile(const char* fmt, ...)
{
    if (!fmt)
        return;
    va_list args;
    va_start(args, fmt);
    // Formatting happens before the lock is taken, so other threads wait only for the file work.
    std::string text = platform::FormatV(fmt, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(g_traceLock);
    // Opens the file on first use, again after CloseTraceFile, and retries on each message while
    // opening fails.
    OpenTraceFileLocked();
    if (!g_traceFile)
        return;
    std::fwrite(text.data(), 1, text.size(), g_traceFile);
    std::fflush(g_traceFile);
}
