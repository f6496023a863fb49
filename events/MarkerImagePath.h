#pragma once
// The one way to turn a marker's stored image file name into a path: only a bare file name
// is accepted, and the joined path must stay inside the folder it is joined to. And the one
// way to name and number the snapshots that markers made on the waterfall keep beside the
// survey.
#include <string>

// folder joined with fileName, or empty when fileName is empty, holds '/', '\', ':' or "..",
// is "No File Defined", or the canonical result (symbolic links followed) lies outside the
// canonical folder. The file itself need not exist.
std::string MarkerImagePath(const std::string& folder, const std::string& fileName);

// The marker made with snapshot number n is named "MARK%04d" and its picture "MARK%04d.gif".
std::string SnapshotMarkerName(int number);
std::string SnapshotFileName(int number);
// The number of a "MARK<digits>" name (any case, anything after the digits), INT_MAX for a
// larger one; -1 for any other name.
int ParseSnapshotNumber(const std::string& name);

// One past the highest number of the "MARK<digits>" names in the folder (the marker snapshots
// and whatever else took such a name), 0 without any.
int NextSnapshotNumber(const std::string& folder);
