#pragma once
// What the first bytes of a data file say before the reader comes to it: whether it plays at
// all, and the time the header index will give its first SYNC. Both read the file as the reader
// does, with its parser's rules for a file and its clock.
#include <cstddef>
#include <optional>
#include <string>

namespace datafilehead {

// How far into a file the head is looked at.
constexpr std::size_t PROBE_BYTES = 1u << 20;

// Whether the file is a regular file in whose head the reader finds a whole packet; anything
// else would play nothing.
bool OpensAsDataFile(const std::string& path);

// The time the index gives the first SYNC of a survey's first file, or of a stream file, in a
// survey of this version; none when the head holds no such SYNC.
std::optional<double> FirstSyncTime(const std::string& path, int surveyVersion);

} // namespace datafilehead
