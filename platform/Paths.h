#pragma once
#include <filesystem>
#include <string>

namespace platform {

// The per-user data folder (logs, trace file), created on demand; empty when it cannot be.
std::filesystem::path DataFolder();
// The folder of the running executable.
std::filesystem::path ProgramFolder();
// The full path of the running executable.
std::filesystem::path ProgramPath();
std::filesystem::path WorkingDirectory();

// True when a name taken from a file or the wire is a bare file name: no separator,
// no "..", not absolute, not empty. Only such names are joined to a folder. Also refused is
// what would be a path on the system the files come from ('\', "C:name").
bool IsBareFileName(const std::string& name);
// True when the name, joined to a folder, names an entry of that folder itself: not empty,
// not "." or "..", no '/' and no NUL. Here '\' and a second character ':' are part of a name.
bool IsNameInFolder(const std::string& name);

} // namespace platform
