/*
 * Defines the filter texts, which the extern declarations of the header make visible to other
 * files although they are const, and gathers them in one list.
 */
#include "app/kit/FileFilters.h"

namespace filefilter {

const char* const kSurveysAndStreams =
    "Surveys (*.xvy)|*.xvy|Streaming Data File (*.sds)|*.sds|XTF Files of Any Sonar (*.xtf)|*.xtf||";
const char* const kSurveys = "Surveys (*.xvy)|*.xvy||";
const char* const kSurveysAndData = "Survey Documents (*.xvy)|*.xvy|Data Files (*.sds)|*.sds|All Files (*.*)|*.*||";
const char* const kStream = "SDS (*.SDS)|*.SDS||";
const char* const kImages = "JPEG (*.jpg)|*.jpg|Bitmap (*.bmp)|*.bmp||";
const char* const kCsv = "CSV (*.csv)|*.csv||";
const char* const kVectorFiles = "Vector files (*.geojson;*.json;*.kml;*.gpx;*.csv;*.gpkg;*.shp)|"
                                 "*.geojson;*.json;*.kml;*.gpx;*.csv;*.gpkg;*.shp|All files (*.*)|*.*||";
const char* const kGeoTiff = "GeoTIFF (*.tif)|*.tif|All Files (*.*)|*.*||";

std::string One(const std::string& name, const std::string& ext)
{
    // One("CSV", "csv") gives "CSV (*.csv)|*.csv||", the same text as kCsv.
    return name + " (*." + ext + ")|*." + ext + "||";
}

const std::vector<const char*>& All()
{
    // Built at the first call and shared after it; a filter added above must also be entered here
    // to be in the list.
    static const std::vector<const char*> all = {kSurveysAndStreams, kSurveys, kSurveysAndData, kStream,
                                                 kImages, kCsv, kVectorFiles, kGeoTiff};
    return all;
}

} // namespace filefilter
