/*
 * Builds the version, build stamp and notice strings from compile-time values and the clock. The
 * functions share no state, and the two formatters taking arguments depend on those alone.
 */
#include "app/Version.h"

#include "platform/Format.h"

#include <ctime>

namespace {

constexpr const char* kNotice = "Copyright VORN";

} // namespace

FileVersion GetFileVersion()
{
    FileVersion version;
#if defined(ONDRELL_VERSION_MAJOR)
    // Depends on the major macro alone; the minor and build macros must be defined along with it
    // or the next lines do not compile.
    version.present = true;
    version.major = ONDRELL_VERSION_MAJOR;
    version.minor = ONDRELL_VERSION_MINOR;
    version.build = ONDRELL_VERSION_BUILD;
#endif
    return version;
}

std::string FormatSplashVersion(const FileVersion& version)
{
    if (!version.present)
        return "0.0.0";
    return platform::Format("v%d.%d.%d", version.major, version.minor, version.build);
}

std::string FormatNotice(long long unixSeconds)
{
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    // tm_year counts from 1900, so 0 seconds gives 70 + 1900 = 1970.
    return platform::Format("%s %u", kNotice, static_cast<unsigned>(static_cast<unsigned short>(utc.tm_year + 1900)));
}

std::string CurrentNotice()
{
    return FormatNotice(static_cast<long long>(std::time(nullptr)));
}

std::string BuildStamp()
{
    return platform::Format("Built On %s %s", __DATE__, __TIME__);
}
