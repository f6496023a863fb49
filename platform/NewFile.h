#pragma once
// A file that must never take the place of another: written whole beside its name first, on
// the disk before it appears under that name, and never over anything already there.
#include <cstddef>
#include <string>

namespace platform {

// The bytes as a new file at path: 0, EEXIST when something (a dangling link too) holds the
// name, or the errno of the failed step. Nothing is left behind on failure.
int WriteNewFile(const std::string& path, const void* data, std::size_t size);

// Why no new file can be made in folder with the rights this program writes with (also when
// it runs as another user): the system's reason; empty when one can.
std::string WhyNoNewFileIn(const std::string& folder);

// Removes the file at path if it is still the empty file open as fd (never one that has a
// byte in it, nor another file put under its name since); closes fd. True when it went.
bool RemoveIfSameEmptyFile(int fd, const std::string& path);

} // namespace platform
