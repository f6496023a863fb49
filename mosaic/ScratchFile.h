#pragma once
// Scratch files for work that outgrows memory: nameless from the start (or unlinked at once
// where the file system cannot make them so), so that nothing is left behind however the
// process ends.
#include <string>

namespace scratch {

// The folder for scratch of the program's own work, such as the live layer's: TMPDIR, else /tmp.
std::string TempFolder();

// The folder of a file: its parent, "." for a bare name. An export's scratch goes there, on the
// disk that has room for the export.
std::string FolderOf(const std::string& path);

// A scratch file in folder, open for reading and writing; -1 with errno set when the folder
// cannot take one.
int Open(const std::string& folder);

} // namespace scratch
