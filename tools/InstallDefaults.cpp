// Sets up what an installer would on a new machine. Without arguments: the defaults the
// program also writes itself at its first start (the simulator), only where no sonar
// interface has been configured yet. With --enable: the installer's choice of kinds.
#include "app/SonarInterfaceTable.h"
#include "platform/Registry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The kinds are listed from SonarManagerKinds() at run time, so no names are repeated here. The
// stream is the caller's choice: stdout for --help, stderr for errors.
void Usage(std::FILE* out)
{
    std::fprintf(out, "usage: ondrell-install-defaults [--enable KIND[,KIND...]]\n"
                      "Sonar interface kinds (registry name or display name, any case):\n");
    for (const auto& [flag, display] : SonarManagerKinds())
        std::fprintf(out, "  %-12s %s\n", flag.c_str(), display.c_str());
}

// Spaces around a name are trimmed, inner ones kept, and empty parts dropped: "a, ,b c" gives "a"
// and "b c".
std::vector<std::string> SplitList(const std::string& list)
{
    std::vector<std::string> parts;
    std::string part;
    // The added comma closes the last part, which would otherwise be lost when the loop ends.
    for (char c : list + ",") {
        if (c != ',') {
            part += c;
            continue;
        }
        while (!part.empty() && part.front() == ' ')
            part.erase(part.begin());
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        if (!part.empty())
            parts.push_back(part);
        part.clear();
    }
    return parts;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> kinds;
    bool enable = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        std::string list;
        // A trailing --enable without a value fails this test and ends in the usage error.
        if (arg == "--enable" && i + 1 < argc)
            list = argv[++i];
        else if (arg.rfind("--enable=", 0) == 0)
            list = arg.substr(std::strlen("--enable="));
        else {
            Usage(stderr);
            return 2;
        }
        // Set even for an empty list, so that "--enable=" is refused below instead of installing
        // the defaults. Repeated options add up.
        enable = true;
        for (const std::string& kind : SplitList(list))
            kinds.push_back(kind);
    }
    if (!enable) {
        if (InstallSonarManagerDefaults())
            std::printf("Enabled the simulator interface in %s\n", platform::Registry::FilePath().c_str());
        // The status depends on what the registry holds now, so a machine configured earlier also
        // gives 0.
        return platform::Registry::ValueNames("Sonar Managers").empty() ? 1 : 0;
    }
    if (kinds.empty()) {
        Usage(stderr);
        return 2;
    }
    std::string error;
    if (!EnableSonarManagers(kinds, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        Usage(stderr);
        return 1;
    }
    for (const std::string& kind : kinds)
        std::printf("Enabled %s in %s\n", kind.c_str(), platform::Registry::FilePath().c_str());
    return 0;
}
