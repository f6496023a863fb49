#pragma once
// The program's version, build stamp and notice line.
#include <string>

struct FileVersion {
    bool present = false;
    int major = 0;
    int minor = 0;
    int build = 0;
};

// The version the program was built with; absent when the build gave none.
FileVersion GetFileVersion();
// "v%d.%d.%d", or "0.0.0" without a version.
std::string FormatSplashVersion(const FileVersion& version);
// The notice text followed by a blank and the year (UTC) of seconds since 1970.
std::string FormatNotice(long long unixSeconds);
// The same for the current time.
std::string CurrentNotice();
// "Built On %s %s" with the compiler's date and time of the build.
std::string BuildStamp();
