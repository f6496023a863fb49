// `xtf`: the survey's data files as XTF files in the folder PATH, as Tools > Survey to XTF
// writes them, with the options as the operator last left them unless given here.
#include "AltitudeOptions.h"
#include "ExportCommon.h"

#include "plan/PingLinesAside.h"
#include "platform/Format.h"
#include "recording/SurveyDataManager.h"
#include "recording/SurveyToXtf.h"
#include "settings/SettingsReg.h"

#include <filesystem>
#include <memory>

namespace {

const char* const kFailed = "Failed to generate the XTF files";

// The line names of the plan kept beside the survey; one that cannot be read is said and the
// files are written without line names, as the survey still plays without it.
XTFLineName KeptLineNames(CSurveyDataManager& dm, exportcli::Invocation& invocation)
{
    if (dm.GetSourceType() != SourceType::Survey)
        return {};
    std::string why;
    const std::shared_ptr<CPingLines> lines = CPingLines::KeptFor(dm, &why);
    if (!why.empty())
        invocation.Count("the survey's plan could not be read, no line names are written: " + why);
    return lines ? CPingLines::NamesFor(lines) : XTFLineName();
}

// Where the pings of the parts were, as the files' writing asks their lines: gathered while a
// big plan is still being read, so that its lines are then found all at once.
std::vector<CPingLinesAside::Place> PlacesOf(CXTFSource& source, const std::vector<XTFOutputPart>& parts)
{
    std::vector<CPingLinesAside::Place> places;
    CSonarElement e;
    CNavElement fish;
    for (const XTFOutputPart& part : parts)
        for (int i = part.first; i <= part.last && places.size() < CPingLinesAside::kHeldPlaces; ++i)
            if (source.GetSonarElement(i, &e) && source.GetTowfishPositionAtTime(e.pingTime, &fish) &&
                fish.IsPositionValid())
                places.push_back({e.pingTime, fish.latitude, fish.longitude});
    return places;
}

} // namespace

int RunXtf(exportcli::Invocation& invocation)
{
    exportcli::Options options;
    const bool& split = options.Flag("split", "one file per run of pings between gaps (Split Files)");
    const auto& tvg = options.Switch("tvg", "apply the image adjustment (Process TVG); default: the stored one's");
    const auto& layback = options.Switch("layback", "Process Layback; default: as last chosen in Survey to XTF");
    const auto& cableOut = options.Switch("cable-out", "Include Cable Out; default: as last chosen");
    const auto& altitudeUsed =
        options.Switch("altitude-used", "the altitude used as the sensor altitude; default: as last chosen");
    const exportcli::AltitudeOptions altitude(options);
    const auto& planPath = options.Value("plan", "PLAN", "the plan whose line names the pings carry; default: the "
                                                         "plan kept beside the survey");
    if (!invocation.Parse(options))
        return exportcli::kExitUsage;
    CAltitudeSourceSettings altitudeSource;
    std::string why;
    if (!altitude.Read(&altitudeSource, &why))
        return invocation.UsageError(why);
    // A big plan is read while the survey is opened and walked: the files wait for it only
    // once their first ping is written.
    std::shared_ptr<CPingLinesAside> given;
    if (planPath)
        given = std::make_shared<CPingLinesAside>(*planPath);

    exportcli::OpenedSurvey survey;
    std::vector<XTFConversionEntry> entries;
    if (!survey.OpenFiles(invocation, &entries, &why))
        return invocation.Fail(why);
    CSurveyDataManager& dm = survey.DataManager();
    if (given && !given->TakeSurvey(dm, &why))
        invocation.Count("the survey's line events could not be read, the pings are placed by their positions: " + why);
    const XTFLineName kept = given ? XTFLineName() : KeptLineNames(dm, invocation);

    // The main waterfall view's image adjustment, as the program keeps it.
    CImageAdjustmentSettingsReg adjustment;
    adjustment.SetRegistryPath(ImageAdjustmentRegistryPath(0));
    adjustment.Load();
    XTFConversionOptions chosenOptions = CSurveyToXTF::StoredOptions(&adjustment);
    chosenOptions.splitFiles = split;
    if (tvg)
        chosenOptions.processTvg = *tvg;
    if (layback)
        chosenOptions.processLayback = *layback;
    if (cableOut)
        chosenOptions.includeCableOut = *cableOut;
    if (altitudeUsed)
        chosenOptions.altitudeUsed = *altitudeUsed;
    chosenOptions.altitudeSource = altitudeSource.GetSource();
    chosenOptions.trackParams = altitudeSource.TrackParams();

    CDataManagerXTFSource source(&dm);
    std::vector<XTFOutputPart> parts;
    if (!CSurveyToXTF(source, adjustment, chosenOptions).Plan(entries, &parts))
        return invocation.Fail(platform::Format("%s: the survey could not be read to its end.", kFailed));
    if (parts.empty())
        return invocation.Fail(platform::Format("%s: the data files chosen hold no pings.", kFailed));
    chosenOptions.lineName = given ? CPingLinesAside::NamesFor(given, PlacesOf(source, parts)) : kept;
    CSurveyToXTF conversion(source, adjustment, chosenOptions);

    exportcli::Output output(invocation, &survey);
    const std::string folder = invocation.Out();
    if (!output.UseFolder(folder, &why))
        return invocation.Fail(platform::Format("Failed to create the folder \"%s\": %s.", folder.c_str(), why.c_str()));
    // Refused before anything is written: no file of the run is left behind another's refusal.
    for (const XTFOutputPart& part : parts)
        if (!output.MayWrite((std::filesystem::path(folder) / part.name).string(), &why))
            return invocation.Fail(platform::Format("%s: %s.", kFailed, why.c_str()));

    exportcli::Progress progress(invocation);
    // A plan that could not be read stops the run before any file lands.
    std::string unread;
    const XTFConversionResult result =
        conversion.Convert(folder, entries, [&progress, &given, &unread](int position, int count) {
        progress.Show(position + 1, count);
        return !given || given->Wait(&unread);
    });
    if (!unread.empty())
        return invocation.Fail(platform::Format("%s: %s", kFailed, unread.c_str()));
    if (result.aborted)
        return invocation.Fail(platform::Format("%s: the survey could not be read to its end.", kFailed));
    if (!result.AllWritten())
        return invocation.Fail(platform::Format("%s: %s.", kFailed, result.error.c_str()));
    std::vector<std::string> written;
    for (const std::string& name : result.outputs)
        written.push_back((std::filesystem::path(folder) / name).string());
    output.Written(written);
    output.Keep();
    return exportcli::kExitWritten;
}
