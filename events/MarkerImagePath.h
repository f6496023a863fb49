#pragma once
// The one way to turn a marker's stored image file name into a path: only a bare file name
// is accepted, and the joined path must stay inside the folder it is joined to.
#include <string>

// folder joined with fileName, or empty when fileName is empty, holds '/', '\', ':' or "..",
// is "No File Defined", or the canonical result (symbolic links followed) lies outside the
// canonical folder. The file itself need not exist.
std::string MarkerImagePath(const std::string& folder, const std::string& fileName);

// One past the highest number of the "MARK<digits>" names in the folder (any case, any
// extension: the marker snapshots and whatever else took such a name), 0 without any.
int NextSnapshotNumber(const std::string& folder);
