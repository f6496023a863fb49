#include "recording/TargetFormats.h"

#include "data/PlausibleFixes.h"
#include "platform/Format.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace targetformats {
namespace {

// The driver GDAL names for each format.
constexpr FormatRow kFormats[] = {
    {TargetFormat::Csv, "csv", "CSV", "csv", "CSV", false},
    // GDAL's LIBKML writer takes minutes for a few thousand placemarks and half an hour for
    // ten thousand; the KML driver writes them at once.
    {TargetFormat::Kml, "kml", "KML", "kml", "KML", true},
    {TargetFormat::Kmz, "kmz", "KMZ", "kmz", "KML", true},   // its KML, zipped with the snapshots
    {TargetFormat::GeoJson, "geojson", "GeoJSON", "geojson", "GeoJSON", true},
    {TargetFormat::GeoPackage, "gpkg", "GeoPackage", "gpkg", "GPKG", true},
    {TargetFormat::Shapefile, "shp", "Shapefile", "shp", "ESRI Shapefile", false},
};

} // namespace

const FormatRow& RowOf(TargetFormat format)
{
    for (const FormatRow& r : kFormats)
        if (r.format == format)
            return r;
    return kFormats[0];
}

} // namespace targetformats

using namespace targetformats;

const char* CTargetExport::FormatName(TargetFormat format)
{
    return RowOf(format).name;
}

const char* CTargetExport::FormatExtension(TargetFormat format)
{
    return RowOf(format).extension;
}

const char* CTargetExport::FormatKey(TargetFormat format)
{
    return RowOf(format).key;
}

bool CTargetExport::ParseFormat(const std::string& key, TargetFormat* format)
{
    for (const FormatRow& r : kFormats)
        if (key == r.key) {
            *format = r.format;
            return true;
        }
    return false;
}

bool CTargetExport::TakesTracks(TargetFormat format)
{
    return RowOf(format).tracks;
}

std::string CTargetExport::IsoTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0.0 || seconds > 253402300799.0)
        return std::string();
    const long long ms = std::llround(seconds * 1000.0);
    const std::time_t whole = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    if (!gmtime_r(&whole, &tm))
        return std::string();
    return platform::Format("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                            tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
}

const char* CTargetExport::ChannelName(int channelId)
{
    switch (channelId) {
    case 1: return "PORT 1";
    case 2: return "STBD 1";
    case 16: return "PORT 2";
    case 32: return "STBD 2";
    default: return "";
    }
}

std::vector<std::string> CTargetExport::OutputFiles(const std::string& path, const TargetExportOptions& options)
{
    const fs::path p(path);
    std::vector<std::string> files;
    if (options.format == TargetFormat::Shapefile) {
        for (const char* ext : kShapefileParts)
            files.push_back(fs::path(p).replace_extension(ext).string());
        return files;
    }
    files.push_back(path);
    auto beside = [&](const char* layer) {
        files.push_back((p.parent_path() / (p.stem().string() + "_" + layer + p.extension().string())).string());
    };
    if (options.format == TargetFormat::GeoJson && options.tracks)
        for (const char* layer : kTrackLayers)
            beside(layer);
    if (options.format == TargetFormat::GeoJson && options.coverage)
        beside(kCoverageLayer);
    if (options.format == TargetFormat::GeoJson && options.coverage && options.coverageGaps)
        beside(kGapsLayer);
    return files;
}

std::vector<std::string> TargetExportResult::Notes(TargetFormat format) const
{
    std::vector<std::string> notes;
    if (withoutPosition > 0 && format != TargetFormat::Csv)
        notes.push_back(platform::Format("%d of %d targets have no position and are not in the %s.", withoutPosition,
                                         targets, CTargetExport::FormatName(format)));
    if (withoutPosition > 0 && format == TargetFormat::Csv)
        notes.push_back(platform::Format("%d of %d targets have no position; their coordinates are empty in the CSV.",
                                         withoutPosition, targets));
    if (textsCut > 0)
        notes.push_back(platform::Format("%d of %d targets have texts longer than a Shapefile holds (%zu bytes); "
                                         "they are cut in the Shapefile.",
                                         textsCut, targets, kDbfTextBytes));
    if (textsReplaced > 0)
        notes.push_back(platform::Format("%d of %d targets have characters in their texts that the %s cannot hold; "
                                         "they are replaced there.",
                                         textsReplaced, targets, CTargetExport::FormatName(format)));
    if (trackLeftOut.Pings() > 0)
        notes.push_back(trackLeftOut.Note());
    notes.insert(notes.end(), trackNotes.begin(), trackNotes.end());
    return notes;
}
