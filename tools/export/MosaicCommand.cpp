// `mosaic`: the surveys' pings as one georeferenced picture, a Cloud-Optimised GeoTIFF at PATH,
// as Tools > Survey to GeoTIFF writes it, processed with the stored image adjustment and placed
// with the altitude the stored altitude source chooses, unless told; the sonar's own pattern
// and gains divided out unless --normalize none.
#include "AltitudeOptions.h"
#include "ExportCommon.h"

#include "mosaic/JoinedXtfSource.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "platform/Format.h"
#include "recording/SurveyDataManager.h"
#include "recording/SurveyToXtf.h"
#include "settings/SettingsReg.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

namespace {

// What the command line asked of the picture, as its options hold it.
struct Asked {
    const std::optional<double>& resolution;
    const std::optional<std::string>& overlap;
    const std::optional<std::string>& normalize;
    const std::optional<std::string>& tables;
    const bool& palette;
    const std::optional<bool>& tvg;
};

// The resolution, overlap and brightness rules asked for; false with why.
bool ReadRules(const Asked& asked, MosaicOptions* chosen, std::string* why)
{
    if (asked.resolution) {
        if (!(*asked.resolution > 0) || !std::isfinite(*asked.resolution)) {
            *why = "--resolution must be a finite number of metres above 0";
            return false;
        }
        chosen->resolution = *asked.resolution;
    }
    if (asked.overlap) {
        const std::pair<const char*, MosaicOverlap> rules[] = {{"best", MosaicOverlap::BetterLook},
                                                               {"newest", MosaicOverlap::Newest},
                                                               {"brightest", MosaicOverlap::Brightest},
                                                               {"mean", MosaicOverlap::Mean}};
        const auto* rule = std::find_if(std::begin(rules), std::end(rules),
                                        [&](const auto& r) { return *asked.overlap == r.first; });
        if (rule == std::end(rules)) {
            *why = "--overlap is best, newest, brightest or mean, not \"" + *asked.overlap + "\"";
            return false;
        }
        chosen->overlap = rule->second;
    }
    if (asked.normalize) {
        if (*asked.normalize != "grazing" && *asked.normalize != "none") {
            *why = "--normalize is grazing or none, not \"" + *asked.normalize + "\"";
            return false;
        }
        chosen->normalize = *asked.normalize == "none" ? MosaicNormalize::None : MosaicNormalize::GrazingAngle;
    }
    if (asked.tables && chosen->normalize == MosaicNormalize::None) {
        *why = "--tables goes with a normalised mosaic, not with --normalize none";
        return false;
    }
    return true;
}

// The main waterfall view's image adjustment and palette, and the altitude source, as the
// program keeps them, with what the command line gives over them.
void ReadStored(const Asked& asked, const CAltitudeSourceSettings& altitude, MosaicOptions* chosen)
{
    CImageAdjustmentSettingsReg adjustment;
    adjustment.SetRegistryPath(ImageAdjustmentRegistryPath(0));
    adjustment.Load();
    chosen->imageAdjustment = adjustment;
    if (asked.tvg)
        chosen->imageAdjustment.ViewRawData = !*asked.tvg;
    chosen->altitudeSource = altitude.GetSource();
    chosen->trackParams = altitude.TrackParams();
    if (asked.palette) {
        CPaletteSettingsReg stored;
        stored.SetRegistryPath(PaletteRegistryPath(0));
        stored.Load();
        chosen->palette = stored.PaletteIndex;
        chosen->invertPalette = stored.InvertPalette;
    }
}

// The picture and its tables may be written where asked; false with why.
bool MayWrite(const exportcli::Output& output, const std::string& path, const std::optional<std::string>& tables,
              std::string* why)
{
    if (!output.MayWrite(path, why)) {
        *why = platform::Format("The mosaic could not be written to %s: %s.", path.c_str(), why->c_str());
        return false;
    }
    if (tables && !output.MayWrite(*tables, why)) {
        *why = platform::Format("The brightness tables could not be written to %s: %s.", tables->c_str(), why->c_str());
        return false;
    }
    return true;
}

// The surveys read as one: the first, and those after it opened as it was.
struct Surveys {
    std::vector<std::unique_ptr<exportcli::OpenedSurvey>> others;
    std::vector<std::unique_ptr<CDataManagerXTFSource>> sources;
    std::vector<CXTFSource*> each;
    std::unique_ptr<CJoinedXTFSource> joined;

    bool Open(exportcli::Invocation& invocation, CSurveyDataManager& first, exportcli::Output& output,
              std::string* why)
    {
        sources.push_back(std::make_unique<CDataManagerXTFSource>(&first));
        for (std::size_t i = 1; i < invocation.Surveys().size(); ++i) {
            auto& other = others.emplace_back(std::make_unique<exportcli::OpenedSurvey>());
            other->SetXtfPortNearFirst(invocation.PortNearFirst());
            if (!other->Open(invocation.Surveys()[i], why))
                return false;
            for (const std::string& note : other->Notes())
                invocation.Count(note);
            sources.push_back(std::make_unique<CDataManagerXTFSource>(&other->DataManager()));
            output.AlsoRead(other.get());
        }
        for (const auto& s : sources)
            each.push_back(s.get());
        joined = std::make_unique<CJoinedXTFSource>(each);
        return true;
    }
    CXTFSource& Source() { return each.size() > 1 ? static_cast<CXTFSource&>(*joined) : *each.front(); }
};

// The picture written, and what was left out counted.
int WriteMosaic(exportcli::Invocation& invocation, CXTFSource& source, const MosaicOptions& chosen,
                const std::vector<XTFConversionEntry>& files, const std::optional<std::string>& tables,
                const exportcli::Output& output)
{
    const std::string path = invocation.Out();
    CSurveyToGeoTIFF exporter(source, chosen);
    if (tables)
        exporter.WriteTablesTo(*tables);
    if (!invocation.Files().empty()) {
        std::vector<int> indexes;
        for (const XTFConversionEntry& f : files)
            indexes.push_back(f.fileIndex);
        exporter.LimitToFiles(indexes);
    }
    exportcli::Progress progress(invocation);
    // The export lands its file itself, as the dialog's does.
    const MosaicExportResult result = exporter.Write(path, [&](double done) {
        progress.Show(static_cast<long long>(done * 1000), 1000);
        return true;
    });
    if (!result.written)
        return invocation.Fail(result.error);
    for (const std::string& note : CSurveyToGeoTIFF::Notes(result.counts))
        invocation.Count(note);
    if (tables)
        output.Written({path, *tables});
    else
        output.Written({path});
    return exportcli::kExitWritten;
}

} // namespace

int RunMosaic(exportcli::Invocation& invocation)
{
    exportcli::Options options;
    const Asked asked{
        options.Number("resolution", "METRES", "metres per pixel; default: automatic"),
        options.Value("overlap", "RULE", "where pings overlap: best (default: the better look), newest, brightest or mean"),
        options.Value("normalize", "HOW", "the sonar's pattern and gains: grazing (default: divided out) or none"),
        options.Value("tables", "FILE.csv", "write the brightness tables there"),
        options.Flag("palette", "in Waterfall View 1's palette instead of grey"),
        options.Switch("tvg", "apply the image adjustment; default: as the stored one says"),
    };
    const exportcli::AltitudeOptions altitude(options);
    invocation.TakesSeveralSurveys();
    if (!invocation.Parse(options))
        return exportcli::kExitUsage;
    CAltitudeSourceSettings altitudeSource;
    std::string why;
    MosaicOptions chosen;
    if (!altitude.Read(&altitudeSource, &why) || !ReadRules(asked, &chosen, &why))
        return invocation.UsageError(why);
    ReadStored(asked, altitudeSource, &chosen);

    exportcli::OpenedSurvey survey;
    std::vector<XTFConversionEntry> files;
    if (!survey.OpenFiles(invocation, &files, &why))
        return invocation.Fail(why);
    exportcli::Output output(invocation, &survey);
    if (!MayWrite(output, invocation.Out(), asked.tables, &why))
        return invocation.Fail(why);
    Surveys surveys;
    // The other surveys' files are known only once they are open.
    if (!surveys.Open(invocation, survey.DataManager(), output, &why) ||
        (surveys.others.size() > 0 && !MayWrite(output, invocation.Out(), asked.tables, &why)))
        return invocation.Fail(why);
    return WriteMosaic(invocation, surveys.Source(), chosen, files, asked.tables, output);
}
