// ondrell-plan: survey lines without a screen. `block` makes the block of parallel lines that
// Tools > Survey Lines makes, through the same plan library, and writes it as a plan file.
#include "ExportCommon.h"

#include "plan/PlanBlockAsk.h"
#include "plan/PlanFile.h"
#include "platform/Format.h"
#include "settings/RegistryKey.h"
#include "settings/SettingsReg.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <utility>
#include <system_error>

namespace {

const char* const kFailed = "Failed to make the block of lines";

// AREA names a polygon file when one is there, else it gives the corners.
bool TakeArea(const std::string& area, PlanBlockAsk* ask, std::string* why)
{
    // With the error code passed, a path that cannot be looked up counts as no file instead of
    // throwing, and the text then goes on to the corner test.
    std::error_code ec;
    if (std::filesystem::exists(area, ec)) {
        ask->areaFile = area;
        return true;
    }
    // Corners need a comma between latitude and longitude, so text without one can only be a file
    // name that was not found: "area.kml" is reported as missing, while
    // "54.1,10.2;54.2,10.3;54.1,10.4" is kept as corners for the request builder to read.
    if (area.find(',') == std::string::npos) {
        *why = platform::Format("\"%s\" cannot be read: %s.", area.c_str(), std::strerror(ENOENT));
        return false;
    }
    ask->corners = area;
    return true;
}

// A number that is none, or is endless, said as what it is before any rule on its size: "less
// than zero" or "more than zero" would be no reason for it. Empty when every one is a number.
std::string NotANumber(std::initializer_list<std::pair<const char*, const std::optional<double>*>> numbers)
{
    // The first bad number in the caller's order is the one named. Options that were not given are
    // skipped, as their absence is judged elsewhere.
    for (const auto& [what, number] : numbers) {
        if (!number->has_value() || std::isfinite(**number))
            continue;
        return std::isnan(**number) ? platform::Format("The %s is not a number.", what)
                                    : platform::Format("The %s cannot be infinite.", what);
    }
    return {};
}

// Works in two stages: missing or contradictory options end as usage errors, then the values
// themselves are tried and end as failures with a reason. Nothing is written until the whole block
// has been made.
int RunBlock(exportcli::Invocation& invocation)
{
    invocation.TakesNoSurvey();
    // The options below are held by reference because Parse fills them in later; a copy taken here
    // would stay unset.
    exportcli::Options options;
    const auto& area = options.Value("area", "AREA", "a polygon file GDAL reads, or LAT,LON;LAT,LON;LAT,LON[;...]");
    // Taken as text: a heading that is no number is refused with the reason, not a usage error.
    const auto& heading = options.Value("heading", "DEG", "degrees true, the direction of line 1");
    const auto& spacing = options.Number("spacing", "M", "metres between neighbouring lines");
    const auto& range = options.Number("range", "M", "the sonar's range a side, to work the spacing out from");
    const auto& coverage = options.Value("coverage", "100|200", "the coverage asked for, with --range");
    const auto& crossTrack = options.Number("cross-track-error", "M",
                                            "the cross-track error allowed for 100 % coverage; default: stored");
    const auto& runIn = options.Number("run-in", "M", "metres added before each line (0)");
    const auto& runOut = options.Number("run-out", "M", "metres added after each line (0)");
    const auto& prefix = options.Value("prefix", "NAME", "the lines' names begin with it (L)");
    if (!invocation.Parse(options))
        return exportcli::kExitUsage;
    if (!area)
        return invocation.UsageError("--area AREA is missing");
    if (!heading)
        return invocation.UsageError("--heading DEG is missing");
    // Equal sides mean both ways or neither were given. Either of --range and --coverage counts as
    // the second way, so --spacing 40 with --coverage 200 is refused (true == true), and so is
    // giving none of the three (false == false).
    if (spacing.has_value() == (range.has_value() || coverage.has_value()))
        return invocation.UsageError("give --spacing, or --range with --coverage");
    // At least one of the two is present here, so the message names the other.
    if (!spacing && (!range || !coverage))
        return invocation.UsageError(range ? "--coverage 100|200 is missing" : "--range M is missing");
    // Compared as text, so "100.0" is refused too.
    if (coverage && *coverage != "100" && *coverage != "200")
        return invocation.UsageError("--coverage takes 100 or 200, not \"" + *coverage + "\"");
    PlanFormat format = PlanFormat::GeoJson;
    if (!PlanFormatFor(invocation.Out(), &format))
        return invocation.UsageError("--out names a .geojson, .kml, .gpx or .csv file");

    PlanBlockAsk ask;
    // These reasons, like TakeArea's, end with their own full stop, so the message adds none; the
    // one from MayWrite below gets it there.
    std::string why = NotANumber({{"line spacing", &spacing},
                                  {"sonar's range", &range},
                                  {"allowed cross-track error", &crossTrack},
                                  {"run-in", &runIn},
                                  {"run-out", &runOut}});
    if (!why.empty())
        return invocation.Fail(platform::Format("%s: %s", kFailed, why.c_str()));
    if (!TakeArea(*area, &ask, &why))
        return invocation.Fail(platform::Format("%s: %s", kFailed, why.c_str()));
    // Not a number: the block's own check refuses it with the reason.
    if (!exportcli::ParseNumber(*heading, &ask.heading))
        ask.heading = std::nan("");
    if (spacing) {
        ask.spacing = *spacing;
    } else {
        // The checks above leave both --range and --coverage set when --spacing is absent, so they
        // can be dereferenced here.
        ask.spacingFromRange = true;
        ask.range = *range;
        ask.coverage = *coverage == "200" ? 200 : 100;
        if (crossTrack) {
            ask.crossTrack = *crossTrack;
        } else {
            // The stored setting is loaded only when the spacing is worked out from the range and
            // no error was given; a value on the command line wins.
            CSurveyLinesSettingsReg stored;
            stored.SetRegistryPath(RegistryPath("Survey Lines\\"));
            stored.Load();
            ask.crossTrack = stored.AllowedCrossTrack;
        }
    }
    ask.runIn = runIn.value_or(0.0);
    ask.runOut = runOut.value_or(0.0);
    // Without --prefix the request keeps the default that PlanBlockAsk starts with.
    if (prefix)
        ask.prefix = *prefix;
    PlanBlockRequest request;
    if (!BuildPlanBlockRequest(ask, &request, &why))
        return invocation.Fail(platform::Format("%s: %s", kFailed, why.c_str()));
    // A spacing the user did not type is reported with the figures it came from, including a
    // cross-track error that may be the stored one.
    if (ask.spacingFromRange)
        invocation.Count(platform::Format("spacing %.2f m (range %g m, %d %% coverage, cross-track error %g m)",
                                          request.spacing, ask.range, ask.coverage, ask.crossTrack));
    CSurveyPlan plan;
    if (!MakePlanBlock(request, &plan, &why))
        return invocation.Fail(platform::Format("%s: %s", kFailed, why.c_str()));

    exportcli::Output output(invocation);
    const std::string& path = invocation.Out();
    if (!output.MayWrite(path, &why))
        return invocation.Fail(platform::Format("%s: %s.", kFailed, why.c_str()));
    if (!WritePlanFile(path, plan, format, &why))
        return invocation.Fail(platform::Format("%s: %s", kFailed, why.c_str()));
    // Recorded only after the plan file has been written successfully.
    output.Written({path});
    return exportcli::kExitWritten;
}

// The usage text is kept by hand, so an option added to or renamed in RunBlock has to be changed
// here as well.
const exportcli::Command kCommands[] = {
    {"block", "block --area AREA --heading DEG (--spacing M | --range M --coverage 100|200 "
              "[--cross-track-error M]) [--run-in M] [--run-out M] [--prefix NAME] --out PLAN.geojson",
     RunBlock},
};

} // namespace

int main(int argc, char** argv)
{
    return exportcli::RunProgram(argc, argv, "ondrell-plan",
                                 "usage: ondrell-plan COMMAND [options] --out PATH\n"
                                 "  common options: [--force] [--verbose | --quiet]\n",
                                 kCommands);
}
