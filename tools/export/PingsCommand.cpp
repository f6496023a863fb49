// `pings`: one CSV row per ping of the survey with the bottom tracker's picks and the altitude
// used, written to the file PATH.
#include "AltitudeOptions.h"
#include "ExportCommon.h"

#include "platform/Format.h"
#include "recording/PingsExport.h"
#include "recording/SurveyDataManager.h"
#include "recording/SurveyToXtf.h"

#include <fstream>

namespace {

const char* const kFailed = "Failed to write the pings";

} // namespace

int RunPings(exportcli::Invocation& invocation)
{
    exportcli::Options options;
    const exportcli::AltitudeOptions altitude(options);
    if (!invocation.Parse(options))
        return exportcli::kExitUsage;
    CAltitudeSourceSettings source;
    std::string why;
    if (!altitude.Read(&source, &why))
        return invocation.UsageError(why);

    exportcli::OpenedSurvey survey;
    std::vector<XTFConversionEntry> files;
    if (!survey.OpenFiles(invocation, &files, &why))
        return invocation.Fail(why);
    CSurveyDataManager& dm = survey.DataManager();
    PingsExportOptions choice;
    choice.source = source.GetSource();
    choice.track = source.TrackParams();
    if (!invocation.Files().empty())
        for (const XTFConversionEntry& f : files)
            choice.files.push_back(f.fileIndex);

    exportcli::Output output(invocation);
    const std::string path = invocation.Out();
    if (!output.MayWrite(path, &why))
        return invocation.Fail(platform::Format("%s: %s.", kFailed, why.c_str()));
    std::string temporary;
    if (!output.Stage(path, &temporary, &why))
        return invocation.Fail(platform::Format("%s: \"%s\" could not be written: %s.", kFailed, path.c_str(), why.c_str()));
    PingsExportResult result;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        exportcli::Progress progress(invocation);
        const bool written = out && CPingsExport::Write(dm, choice, out, &result,
                                                        [&](int done, int total) { progress.Show(done, total); });
        out.close();
        if (!written || out.fail())
            return invocation.Fail(platform::Format("%s: \"%s\" could not be written.", kFailed, path.c_str()));
    }
    if (!output.Commit(&why))
        return invocation.Fail(platform::Format("%s: %s.", kFailed, why.c_str()));
    if (result.withoutPosition > 0)
        invocation.Count(platform::Format("%d pings without a position", result.withoutPosition));
    return exportcli::kExitWritten;
}
