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

#include <cmath>
#include <filesystem>
#include <memory>

int RunMosaic(exportcli::Invocation& invocation)
{
    exportcli::Options options;
    const auto& resolution = options.Number("resolution", "METRES", "metres per pixel; default: automatic");
    const auto& overlap =
        options.Value("overlap", "RULE", "where pings overlap: best (default: the better look), newest, brightest or mean");
    const auto& normalize = options.Value("normalize", "HOW",
                                          "the sonar's pattern and gains: grazing (default: divided out) or none");
    const auto& tables = options.Value("tables", "FILE.csv", "write the brightness tables there");
    const bool& palette = options.Flag("palette", "in Waterfall View 1's palette instead of grey");
    const auto& tvg = options.Switch("tvg", "apply the image adjustment; default: as the stored one says");
    const exportcli::AltitudeOptions altitude(options);
    invocation.TakesSeveralSurveys();
    if (!invocation.Parse(options))
        return exportcli::kExitUsage;
    CAltitudeSourceSettings altitudeSource;
    std::string why;
    if (!altitude.Read(&altitudeSource, &why))
        return invocation.UsageError(why);

    MosaicOptions chosen;
    if (resolution) {
        if (!(*resolution > 0) || !std::isfinite(*resolution))
            return invocation.UsageError("--resolution must be a finite number of metres above 0");
        chosen.resolution = *resolution;
    }
    if (overlap) {
        if (*overlap == "best")
            chosen.overlap = MosaicOverlap::BetterLook;
        else if (*overlap == "newest")
            chosen.overlap = MosaicOverlap::Newest;
        else if (*overlap == "brightest")
            chosen.overlap = MosaicOverlap::Brightest;
        else if (*overlap == "mean")
            chosen.overlap = MosaicOverlap::Mean;
        else
            return invocation.UsageError("--overlap is best, newest, brightest or mean, not \"" + *overlap + "\"");
    }
    if (normalize) {
        if (*normalize == "grazing")
            chosen.normalize = MosaicNormalize::GrazingAngle;
        else if (*normalize == "none")
            chosen.normalize = MosaicNormalize::None;
        else
            return invocation.UsageError("--normalize is grazing or none, not \"" + *normalize + "\"");
    }
    if (tables && chosen.normalize == MosaicNormalize::None)
        return invocation.UsageError("--tables goes with a normalised mosaic, not with --normalize none");
    // The main waterfall view's image adjustment and palette, as the program keeps them.
    CImageAdjustmentSettingsReg adjustment;
    adjustment.SetRegistryPath(ImageAdjustmentRegistryPath(0));
    adjustment.Load();
    chosen.imageAdjustment = adjustment;
    if (tvg)
        chosen.imageAdjustment.ViewRawData = !*tvg;
    chosen.altitudeSource = altitudeSource.GetSource();
    chosen.trackParams = altitudeSource.TrackParams();
    if (palette) {
        CPaletteSettingsReg stored;
        stored.SetRegistryPath(PaletteRegistryPath(0));
        stored.Load();
        chosen.palette = stored.PaletteIndex;
        chosen.invertPalette = stored.InvertPalette;
    }

    exportcli::OpenedSurvey survey;
    std::vector<XTFConversionEntry> files;
    if (!survey.OpenFiles(invocation, &files, &why))
        return invocation.Fail(why);
    CSurveyDataManager& dm = survey.DataManager();

    const std::string path = invocation.Out();
    exportcli::Output output(invocation, &survey);
    const auto mayWrite = [&]() {
        if (!output.MayWrite(path, &why)) {
            why = platform::Format("The mosaic could not be written to %s: %s.", path.c_str(), why.c_str());
            return false;
        }
        if (tables && !output.MayWrite(*tables, &why)) {
            why = platform::Format("The brightness tables could not be written to %s: %s.", tables->c_str(),
                                   why.c_str());
            return false;
        }
        return true;
    };
    if (!mayWrite())
        return invocation.Fail(why);

    // The surveys after the first, each opened as the first is.
    std::vector<std::unique_ptr<exportcli::OpenedSurvey>> others;
    std::vector<std::unique_ptr<CDataManagerXTFSource>> sources;
    sources.push_back(std::make_unique<CDataManagerXTFSource>(&dm));
    for (std::size_t i = 1; i < invocation.Surveys().size(); ++i) {
        auto& other = others.emplace_back(std::make_unique<exportcli::OpenedSurvey>());
        other->SetXtfPortNearFirst(invocation.PortNearFirst());
        if (!other->Open(invocation.Surveys()[i], &why))
            return invocation.Fail(why);
        for (const std::string& note : other->Notes())
            invocation.Count(note);
        sources.push_back(std::make_unique<CDataManagerXTFSource>(&other->DataManager()));
        output.AlsoRead(other.get());
    }
    // The other surveys' files are known only now they are open.
    if (others.size() > 0 && !mayWrite())
        return invocation.Fail(why);
    std::vector<CXTFSource*> each;
    for (const auto& s : sources)
        each.push_back(s.get());
    CJoinedXTFSource joined(each);
    CXTFSource& source = each.size() > 1 ? static_cast<CXTFSource&>(joined) : *each.front();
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
