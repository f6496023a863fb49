#pragma once
// What the target export does to GDAL's KML and KMZ after the driver wrote them: the snapshot
// as each placemark's icon, a CR kept, a zip's entries dated.
#include <cpl_port.h>

#include <cstddef>
#include <ctime>
#include <string>

namespace kmltext {

// A file of GDAL's virtual file system copied to another; false when it could not be.
bool CopyVsi(const std::string& from, const std::string& to);

// The KML with each placemark that names a snapshot showing it as its icon.
std::string WithIcons(const std::string& kml);

// The KML memory file named with each CR kept as a character reference; false (why says why)
// when it could not be rewritten.
bool KeepCarriageReturns(const std::string& kml, std::string* why);

// Every entry of the zip in memory dated when, in local time as zip readers take it.
void DateZipEntries(GByte* zip, std::size_t size, std::time_t when);

} // namespace kmltext
