/*
 * Appends time-stamped lines to a log in the data folder. Open closes any earlier log, resolves
 * the name through PathOf and writes a start marker; until it succeeds, Line drops its text
 * silently. The open stream is the only state these methods share.
 */
#include "sonar/SonarLogFile.h"

#include "data/ReferenceTime.h"
#include "platform/Format.h"
#include "platform/Paths.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* kStartLine =
    "START ------------------------------------------------------------------------------------------------------>";

} // namespace

std::filesystem::path CSonarLogFile::PathOf(const std::string& fileName)
{
    // An empty path means refusal: a name with folders in it could lead outside the data folder.
    const std::filesystem::path folder = platform::DataFolder();
    if (folder.empty() || !platform::IsBareFileName(fileName))
        return {};
    return folder / fileName;
}

bool CSonarLogFile::Open(const std::string& fileName)
{
    Close();
    const std::filesystem::path path = PathOf(fileName);
    if (path.empty())
        return false;
    // A link planted where the log goes must not redirect the writes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    m_file = ::fdopen(fd, "a");
    // Once fdopen succeeds, fclose also closes the descriptor; on failure it still has to be
    // closed here.
    if (!m_file) {
        ::close(fd);
        return false;
    }
    Line(kStartLine);
    return true;
}

void CSonarLogFile::Close()
{
    if (m_file)
        std::fclose(m_file);
    // Null makes a second Close harmless and turns Line into a no-op.
    m_file = nullptr;
}

std::string CSonarLogFile::LocalTimeText(std::time_t seconds)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    // The question marks match the normal width, as in "Thu Jan  1 00:00:00 1970", so columns stay
    // aligned.
    if (!localtime_r(&seconds, &t) || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11)
        return std::string(24, '?');
    return platform::Format("%s %s %2d %02d:%02d:%02d %04d", kDays[t.tm_wday], kMonths[t.tm_mon], t.tm_mday,
                            t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
}

void CSonarLogFile::Line(const std::string& text)
{
    if (!m_file)
        return;
    const std::string line =
        LocalTimeText(static_cast<std::time_t>(CReferenceTime().GetTime())) + " - " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), m_file);
    // Flushed per line, so text already logged survives a crash of the program.
    std::fflush(m_file);
}
