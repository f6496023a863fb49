// ondrell-export: the exports of the Tools menu without a screen. One row per command below;
// each command's work is the core code its Tools-menu dialog calls.
#include "ExportCommon.h"

// These declarations stand outside the unnamed namespace below because the definitions, such as
// RunMosaic in MosaicCommand.cpp, have external linkage; declared inside it they would name
// different functions and the table would not link. Each must keep the signature of Command::run,
// and its result is an ExitCode value.
int RunXtf(exportcli::Invocation& invocation);
int RunPings(exportcli::Invocation& invocation);
int RunMosaic(exportcli::Invocation& invocation);
int RunTargets(exportcli::Invocation& invocation);
int RunContacts(exportcli::Invocation& invocation);

namespace {

// A row's usage text is separate from the options its function declares: mosaic's --overlap is
// spelled here and again in RunMosaic, so a changed option needs both edits. Adjacent literals
// join with nothing between them, hence the space ending each piece that continues. Options common
// to the commands are left to the head in main.
const exportcli::Command kCommands[] = {
    {"xtf", "xtf SURVEY [--split] [--[no-]tvg] [--[no-]layback] [--[no-]cable-out] [--[no-]altitude-used] "
            "[--plan PLAN] --out FOLDER",
     RunXtf},
    {"pings", "pings SURVEY [--altitude-source altimeter|track|either] [--sensitivity N] [--blanking M] "
              "[--least-altitude M] [--plan PLAN] --out FILE.csv",
     RunPings},
    {"mosaic", "mosaic SURVEY [SURVEY ...] [--resolution METRES] [--overlap best|newest|brightest|mean] "
               "[--normalize grazing|none] [--tables FILE.csv] [--palette] [--[no-]tvg] "
               "[--altitude-source altimeter|track|either] [--sensitivity N] [--blanking M] [--least-altitude M] "
               "--out FILE.tif",
     RunMosaic},
    {"targets", "targets SURVEY --format csv|kml|kmz|geojson|gpkg|shp [--track] [--coverage [--plan PLAN]] "
                "[--guard-formulas] "
                "[--altitude-source altimeter|track|either] [--sensitivity N] [--blanking M] [--least-altitude M] "
                "--out FILE",
     RunTargets},
    {"contacts", "contacts SURVEY [SURVEY ...] [--format csv|kml|kmz|geojson|gpkg|shp] [--height M] [--all] --out FILE",
     RunContacts},
};

} // namespace

int main(int argc, char** argv)
{
    // The array converts to a span that carries its length, so a new row needs no count changed
    // here.
    return exportcli::RunProgram(argc, argv, "ondrell-export",
                                 "usage: ondrell-export COMMAND SURVEY [options] --out PATH\n"
                                 "  SURVEY: a survey document (.xvy), one data file (.sds), or XTF files (one, several, or a folder, taken\n"
                                 "    together in time order); it is only read.\n"
                                 "  common options: [--files A,B] [--port-near-first] [--force] [--verbose | --quiet]\n",
                                 kCommands);
}
