// `contacts`: the objects standing proud of the seabed found in the surveys' pings, as points in
// the targets' formats, a snapshot of each in a KMZ.
#include "ExportCommon.h"

#include "contacts/ContactSearch.h"
#include "contacts/ContactStates.h"
#include "formats/XtfWriter.h"
#include "platform/Format.h"
#include "recording/SurveyDataManager.h"
#include "recording/TargetExport.h"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

// Heads each failure told once the surveys are open; the reason follows after a colon.
const char* const kFailed = "Failed to export the contacts";

using Kind = TargetPointLayer::Kind;
using Cell = TargetPointLayer::Cell;

// The fields after latitude and longitude, in this order.
const std::vector<TargetPointLayer::Field> kContactFields = {
    {"contact", "contact", Kind::Integer},  {"time_utc", "time_utc", Kind::Text}, {"file", "file", Kind::Text},
    {"ping", "ping", Kind::Integer},        {"side", "side", Kind::Text},         {"sample", "sample", Kind::Integer},
    {"length_m", "length_m", Kind::Real},   {"width_m", "width_m", Kind::Real},   {"height_m", "height_m", Kind::Real},
    {"score", "score", Kind::Real},         {"state", "state", Kind::Text},
};

// A contact found, with the survey it came from.
struct Found {
    TFoundContact contact;
    // Left empty when the contact has no file index, and its cell in the row is then left empty
    // too.
    std::string file;
    // Not owned: it points into the list of sources in RunContacts, which must live until the
    // snapshots are made.
    CXTFSource* source = nullptr;
    ContactState state = ContactState::Proposed;
};

// The cells follow kContactFields one for one, so a field added or moved there has to be added or
// moved here as well. The extra snapshot field of a KMZ gets no cell; RunContacts sets the point's
// image instead.
TargetPointLayer::Point PointOf(const Found& f, int number)
{
    const CContact& c = f.contact.contact;
    TargetPointLayer::Point p;
    p.placed = f.contact.placed;
    p.lat = f.contact.latitude;
    p.lon = f.contact.longitude;
    const std::string time = CTargetExport::IsoTime(f.contact.time);
    p.cells = {Cell::Integer(number),
               time.empty() ? Cell() : Cell::Text(time),
               f.file.empty() ? Cell() : Cell::Text(f.file),
               Cell::Integer(c.ping),
               Cell::Text(c.starboard ? "starboard" : "port"),
               Cell::Integer(c.sample),
               Cell::Real(c.length),
               Cell::Real(c.width),
               Cell::Real(c.height),
               Cell::Real(c.score),
               Cell::Text(ContactStateName(f.state))};
    return p;
}

// Every contact of one survey, in its pings' order, as the operator left it in the Contacts
// window; the rejected only when all are asked for.
bool Search(exportcli::Invocation& invocation, exportcli::OpenedSurvey& survey, CXTFSource& source,
            const ContactSearchOptions& options, bool all, exportcli::Progress& progress, std::vector<Found>* out)
{
    CContactStates states;
    std::string why;
    const std::string folder = survey.DataManager().GetSurveyFolder();
    // Decisions that cannot be read do not stop the export: the user is told and the search goes
    // on. Without a survey folder there is nothing to load.
    if (!folder.empty() && !states.Load(folder, &why))
        invocation.Count(platform::Format("\"%s\" could not be read (%s): every contact of its survey is written "
                                          "as proposed",
                                          (std::filesystem::path(folder) / CContactStates::kFileName).string().c_str(),
                                          why.c_str()));
    CContactSearch search(source, options);
    std::vector<TFoundContact> found;
    const int count = source.GetSonarElementCount();
    // The callback answers true each time, so showing progress never stops the search.
    if (!search.Run(count, &found, [&](int done, int total) {
            progress.Show(done, total);
            return true;
        }))
        return false;
    search.Finish(&found);
    CSurveyDataManager& dm = survey.DataManager();
    for (const TFoundContact& f : found) {
        Found each{f, {}, &source};
        // A contact without a stored decision keeps the state it starts with, Proposed.
        if (const TContactEntry* decided = states.Find(f))
            each.state = decided->state;
        if (each.state == ContactState::Rejected && !all)
            continue;
        if (f.fileIndex >= 0)
            each.file = survey.ShownName(dm.GetFileName(static_cast<unsigned>(f.fileIndex)));
        out->push_back(each);
    }
    return true;
}

} // namespace

int RunContacts(exportcli::Invocation& invocation)
{
    // Has to come before Parse, whose check of the command line otherwise takes several SURVEYs
    // only as XTF files to be read as one.
    invocation.TakesSeveralSurveys();
    exportcli::Options options;
    // These references point into options and are filled by Parse, so they mean nothing until it
    // has returned true.
    const auto& formatName = options.Value("format", "csv|kml|kmz|geojson|gpkg|shp", "the file's format (csv)");
    const auto& height = options.Number("height", "M", "the least height of a contact (0.5 m)");
    const bool& all = options.Flag("all", "rejected contacts too");
    if (!invocation.Parse(options))
        return exportcli::kExitUsage;
    TargetExportOptions chosen;
    if (formatName && !CTargetExport::ParseFormat(*formatName, &chosen.format))
        return invocation.UsageError(platform::Format("unknown format \"%s\"", formatName->c_str()));
    ContactSearchOptions search;
    if (height) {
        // Written as "not above 0" so that NaN, which ParseNumber lets through, is refused too. A
        // height of exactly 100 passes, 100.5 does not.
        if (!(*height > 0) || *height > 100)
            return invocation.UsageError("--height is a height in metres above 0");
        search.params.leastHeight = *height;
    }

    std::string why;
    std::vector<std::unique_ptr<exportcli::OpenedSurvey>> surveys;
    for (const std::string& path : invocation.Surveys()) {
        // Each survey is held by pointer because its address must not change as the list grows:
        // its message handler and the Output both keep it.
        auto& survey = surveys.emplace_back(std::make_unique<exportcli::OpenedSurvey>());
        // Before Open, which reads the choice when it picks or builds the survey of XTF files.
        survey->SetXtfPortNearFirst(invocation.PortNearFirst());
        if (!survey->Open(path, &why))
            return invocation.Fail(why);
        for (const std::string& note : survey->Notes())
            invocation.Count(note);
    }
    exportcli::Output output(invocation, surveys.front().get());
    // MayWrite asks each survey it knows whether a path is one of its own files, so the further
    // ones are handed over before the first check.
    for (std::size_t i = 1; i < surveys.size(); ++i)
        output.AlsoRead(surveys[i].get());
    // Checked before the search, so that a refusal comes at once and not after all the pings have
    // been read.
    for (const std::string& file : CTargetExport::OutputFiles(invocation.Out(), chosen))
        if (!output.MayWrite(file, &why))
            return invocation.Fail(platform::Format("%s: %s.", kFailed, why.c_str()));

    exportcli::Progress progress(invocation);
    // Declared after the surveys and so destroyed before them, since each source points to its
    // survey's data manager.
    std::vector<std::unique_ptr<CDataManagerXTFSource>> sources;
    std::vector<Found> found;
    for (auto& survey : surveys) {
        sources.push_back(std::make_unique<CDataManagerXTFSource>(&survey->DataManager()));
        Search(invocation, *survey, *sources.back(), search, all, progress, &found);
    }
    // Contacts of equal time stay in the order of the SURVEYs on the command line. The numbers are
    // given after this, so contact 1 is the earliest of all surveys.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.contact.time < b.contact.time; });

    TargetPointLayer layer;
    layer.name = "contacts";
    layer.fields = kContactFields;
    const bool kmz = chosen.format == TargetFormat::Kmz;
    if (kmz) {
        layer.fields.push_back({"snapshot", "snapshot", Kind::Text});
        // The index of the field just added: 11, after the eleven of kContactFields.
        layer.snapshotField = static_cast<int>(layer.fields.size()) - 1;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        TargetPointLayer::Point p = PointOf(found[i], static_cast<int>(i) + 1);
        // The image is named only where a snapshot could be made; the first contact's is
        // contact_1.jpg.
        if (kmz && ContactSnapshot(*found[i].source, found[i].contact, &p.image))
            p.imageName = platform::Format("contact_%d.jpg", static_cast<int>(i) + 1);
        layer.points.push_back(std::move(p));
    }
    const TargetExportResult result = CTargetExport::WritePoints(
        std::move(layer), chosen, invocation.Out(),
        output.Stager(), progress.Reporter());
    if (!result.ok)
        return invocation.Fail(platform::Format("%s: %s.", kFailed, result.error.c_str()));
    // Up to here the files exist only as temporaries. A return before this point leaves them to
    // the destructor of output, which takes them away.
    if (!output.Commit(&why))
        return invocation.Fail(platform::Format("%s: %s.", kFailed, why.c_str()));
    if (result.withoutPosition > 0 && chosen.format != TargetFormat::Csv)
        invocation.Count(platform::Format("%d contacts without a position left out", result.withoutPosition));
    return exportcli::kExitWritten;
}
