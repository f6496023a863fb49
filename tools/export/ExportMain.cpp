// ondrell-export: the exports of the Tools menu without a screen. One row per command below;
// each command's work is the core code its Tools-menu dialog calls.
#include "ExportCommon.h"

#include <QCoreApplication>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int RunXtf(exportcli::Invocation& invocation);
int RunPings(exportcli::Invocation& invocation);
int RunMosaic(exportcli::Invocation& invocation);
int RunTargets(exportcli::Invocation& invocation);

namespace {

struct Command {
    const char* name;
    const char* usage;   // the command's line of the usage, after the program's name
    int (*run)(exportcli::Invocation&);
};

const Command kCommands[] = {
    {"xtf", "xtf SURVEY [--split] [--[no-]tvg] [--[no-]layback] [--[no-]cable-out] [--[no-]altitude-used] --out FOLDER",
     RunXtf},
    {"pings", "pings SURVEY [--altitude-source altimeter|track|either] [--sensitivity N] [--blanking M] "
              "[--least-altitude M] --out FILE.csv",
     RunPings},
    {"mosaic", "mosaic SURVEY [--resolution METRES] [--overlap newest|brightest|mean] [--palette] [--[no-]tvg] "
               "[--altitude-source altimeter|track|either] [--sensitivity N] [--blanking M] [--least-altitude M] "
               "--out FILE.tif",
     RunMosaic},
    {"targets", "targets SURVEY --format csv|kml|kmz|geojson|gpkg|shp [--track] [--coverage [--plan PLAN]] "
                "[--guard-formulas] "
                "[--altitude-source altimeter|track|either] [--sensitivity N] [--blanking M] [--least-altitude M] "
                "--out FILE",
     RunTargets},
};

std::string Usage()
{
    std::string text = "usage: ondrell-export COMMAND SURVEY [options] --out PATH\n"
                       "  SURVEY: a survey document (.xvy) or one data file (.sds); it is only read.\n"
                       "  common options: [--files A,B] [--force] [--verbose | --quiet]\n"
                       "commands:\n";
    for (const Command& c : kCommands)
        text += std::string("  ondrell-export ") + c.usage + "\n";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string usage = Usage();
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage.c_str(), stdout);
        return exportcli::kExitWritten;
    }
    const Command* command = nullptr;
    for (const Command& c : kCommands)
        if (argc >= 2 && std::strcmp(argv[1], c.name) == 0)
            command = &c;
    if (!command) {
        if (argc < 2)
            std::fprintf(stderr, "ondrell-export: no COMMAND is named\n%s", usage.c_str());
        else
            std::fprintf(stderr, "ondrell-export: unknown command \"%s\"\n%s", argv[1], usage.c_str());
        return exportcli::kExitUsage;
    }
    exportcli::InstallSignalHandlers();
    // At a file-size limit a write must fail like any other and be told, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // Qt's own arguments are not this program's: the application is made with none.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    // Qt adopts the user's locale on Unix; stored numbers keep their decimal point.
    std::setlocale(LC_NUMERIC, "C");
    exportcli::Invocation invocation(command->name, std::vector<std::string>(argv + 2, argv + argc), usage);
    return command->run(invocation);
}
