// `targets`: the survey's targets as points for a GIS, as Tools > Export Targets writes them,
// with the towfish's and the boat's tracks and the covered swath on request.
#include "AltitudeOptions.h"
#include "ExportCommon.h"

#include "mosaic/MosaicCoverage.h"
#include "plan/PlanFile.h"
#include "plan/PlanGaps.h"
#include "platform/Format.h"
#include "recording/SurveyDataManager.h"
#include "recording/SurveyToXtf.h"
#include "recording/TargetExport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>

namespace {

const char* const kFailed = "Failed to export the targets";
// The gaps' least width, metres: the coverage's pixel.
constexpr double kLeastWidth = 1.0;

// The plan given, read on a thread of its own while the survey is opened and its swath placed,
// and its area worked out there as soon as the sonar's range is known: a block's corridors take
// as long to measure and merge as the swath takes to place.
struct PlanAside {
    std::string why;          // why the plan cannot be read; empty when it can
    CPlanGaps gaps;           // its area, once made
    std::string gapsWhy;      // why its area cannot be made
    std::atomic<long long> done{0}, total{0};   // how far the area's making is
    std::future<bool> made;   // the plan read, and its area made when it could be
    // Last, so that it goes first: a thread still waiting for the range then hears that none
    // comes, before the future's end waits for it.
    std::promise<double> range;
};

std::shared_ptr<PlanAside> ReadAside(const std::string& path)
{
    auto aside = std::make_shared<PlanAside>();
    aside->made = std::async(std::launch::async, [path, aside = aside.get(), range = aside->range.get_future()]() mutable {
        CSurveyPlan plan;
        try {
            if (!ReadPlanFile(path, &plan, &aside->why))
                return false;
        } catch (const std::exception& e) {
            aside->why = std::string("it could not be read: ") + e.what() + ".";
            return false;
        }
        try {
            const double lone = range.get();
            aside->gaps.SetPlan(plan, lone, &aside->gapsWhy, [aside](long long done, long long total) {
                aside->total = total;
                aside->done = done;
            });
            aside->gaps.Smooth(kLeastWidth);
        } catch (const std::exception& e) {
            // No range came (the run ended first), or the area was too big to be made.
            aside->gaps = CPlanGaps();
            aside->gapsWhy = std::string("The area the lines ask to cover could not be worked out: ") + e.what() + ".";
        }
        return true;
    });
    return aside;
}

// The reason a plan read aside cannot be used; empty when it can. Waits for it.
std::string Unusable(PlanAside& aside, const std::string& path)
{
    if (aside.made.valid() && !aside.made.get() && aside.why.empty())
        aside.why = "it could not be read.";
    return aside.why.empty() ? std::string()
                             : platform::Format("the plan \"%s\" cannot be used: %s", path.c_str(), aside.why.c_str());
}

// What of the plan's area the covered swath leaves. A line with no neighbour asks for what its
// own swath reaches: the sonar's range. Asked once: the area is the plan's until it is.
// A big plan's corridors take seconds to measure and merge: they have a bar of their own.
TargetExportOptions::CoverageGaps GapsOf(std::shared_ptr<PlanAside> aside, const std::string& path,
                                         CSurveyDataManager& dm, const exportcli::Invocation& invocation)
{
    double range = 0;
    for (int i = 0, n = dm.GetSonarElementCount(); i < n; ++i)
        if (const CSonarElement* element = dm.GetSonarElement(i))
            range = std::max(range, element->GetMaxTotalRangeMetres());
    aside->range.set_value(range);
    return [aside, path, &invocation](const std::vector<TargetCoveragePolygon>& covered,
                                      std::vector<TargetCoveragePolygon>* gaps, std::string* reason) {
        {
            exportcli::Progress merging(invocation);
            while (aside->made.valid() && aside->made.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
                merging.Show(aside->done, aside->total);
        }
        if (std::string unusable = Unusable(*aside, path); !unusable.empty()) {
            *reason = std::move(unusable);
            return false;
        }
        if (!aside->gaps.HasPlan()) {
            *reason = aside->gapsWhy;
            return false;
        }
        aside->gaps.Subtract(covered);
        *gaps = aside->gaps.Gaps(kLeastWidth);
        return true;
    };
}

// --files: the targets made on the pings of those data files; false (why says why) when a file
// named is not the survey's.
bool TargetsOfFiles(const std::vector<std::string>& asked, CSurveyDataManager& dm, CMosaicTargetSource& source,
                    std::vector<int>* only, std::string* why)
{
    std::vector<std::string> names;
    for (const XTFConversionEntry& f : CSurveyToXTF::FilesOf(dm))
        names.push_back(f.fileName);
    std::vector<int> picked;
    if (!exportcli::OpenedSurvey::Select(names, asked, &picked, why))
        return false;
    for (int id = 0, n = source.GetMarkerCount(); id < n; ++id) {
        TMarker m;
        std::string file;
        if (!source.GetMarker(id, &m) || !source.GetPingFile(m.SonarElementIndex, &file))
            continue;
        for (int i : picked)
            if (names[static_cast<std::size_t>(i)] == file)
                only->push_back(id);
    }
    // None of those files' pings carries a target: nothing is asked for, not everything.
    if (only->empty())
        only->push_back(-1);
    return true;
}

} // namespace

int RunTargets(exportcli::Invocation& invocation)
{
    exportcli::Options options;
    const auto& formatName = options.Value("format", "csv|kml|kmz|geojson|gpkg|shp", "the file's format");
    const bool& track = options.Flag("track", "the towfish's and the boat's tracks as lines (not csv, shp)");
    const bool& coverage = options.Flag("coverage", "the swath the pings covered as polygons (not csv, shp)");
    const auto& planPath = options.Value("plan", "PLAN", "with --coverage: what of the plan's area it leaves, as a "
                                                         "layer of its own");
    const bool& guard = options.Flag("guard-formulas", "csv: text cells that begin with = + - @ kept as text");
    const exportcli::AltitudeOptions altitude(options);
    if (!invocation.Parse(options))
        return exportcli::kExitUsage;
    CAltitudeSourceSettings altitudeSource;
    std::string why;
    if (!altitude.Read(&altitudeSource, &why))
        return invocation.UsageError(why);
    TargetExportOptions chosen;
    if (!formatName)
        return invocation.UsageError("--format is needed");
    if (!CTargetExport::ParseFormat(*formatName, &chosen.format))
        return invocation.UsageError(platform::Format("unknown format \"%s\"", formatName->c_str()));
    if (track && !CTargetExport::TakesTracks(chosen.format))
        return invocation.UsageError("--track needs kml, kmz, geojson or gpkg");
    if (coverage && !CTargetExport::TakesTracks(chosen.format))
        return invocation.UsageError("--coverage needs kml, kmz, geojson or gpkg");
    if (planPath && !coverage)
        return invocation.UsageError("--plan needs --coverage");
    if (guard && chosen.format != TargetFormat::Csv)
        return invocation.UsageError("--guard-formulas is for csv");
    chosen.tracks = track;
    chosen.coverage = coverage;
    chosen.guardFormulas = guard;

    // A big plan is read while the survey is opened and its swath placed: the gaps wait for it.
    std::shared_ptr<PlanAside> plan;
    if (planPath)
        plan = ReadAside(*planPath);

    exportcli::OpenedSurvey survey;
    survey.SetXtfPortNearFirst(invocation.PortNearFirst());
    if (!survey.Open(invocation.Surveys(), &why))
        return invocation.Fail(why);
    for (const std::string& note : survey.Notes())
        invocation.Count(note);
    CSurveyDataManager& dm = survey.DataManager();
    if (plan)
        chosen.coverageGaps = GapsOf(plan, *planPath, dm, invocation);
    // The swath is placed with the altitude used, as the mosaic places it.
    MosaicOptions placing;
    placing.altitudeSource = altitudeSource.GetSource();
    placing.trackParams = altitudeSource.TrackParams();
    CMosaicTargetSource source(&dm, placing);

    if (!invocation.Files().empty() && !TargetsOfFiles(invocation.Files(), dm, source, &chosen.only, &why))
        return invocation.Fail(why);

    exportcli::Output output(invocation, &survey);
    for (const std::string& file : CTargetExport::OutputFiles(invocation.Out(), chosen))
        if (!output.MayWrite(file, &why))
            return invocation.Fail(platform::Format("%s: %s.", kFailed, why.c_str()));

    exportcli::Progress progress(invocation);
    CTargetExport exporter(source, chosen);
    const TargetExportResult result = exporter.WriteStaged(
        invocation.Out(),
        output.Stager(), progress.Reporter());
    // A plan that cannot be used fails the run in its own words, whatever it stopped.
    if (const std::string unusable = plan ? Unusable(*plan, *planPath) : ""; !unusable.empty())
        return invocation.Fail(platform::Format("%s: %s", kFailed, unusable.c_str()));
    if (!result.ok)
        return invocation.Fail(platform::Format("%s: %s.", kFailed, result.error.c_str()));
    if (!output.Commit(&why))
        return invocation.Fail(platform::Format("%s: %s.", kFailed, why.c_str()));
    for (const std::string& note : result.Notes(chosen.format))
        invocation.Count(note);
    return exportcli::kExitWritten;
}
