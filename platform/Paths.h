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
// no "..", not absolute, not empty. Only such names are joined to a folder.
bool IsBareFileName(const std::string& name);

} // namespace platform
