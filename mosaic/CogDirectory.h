#pragma once
// The head of the picture's GeoTIFF file: the header, the note that tells readers how the file
// is laid out, and every level's directory, little-endian.
#include "mosaic/CogFile.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace cog {

// levels: each level's size, the full picture first; offsets and counts: where each level's
// tiles lie in the file and their sizes, row by row. big: the larger format.
std::vector<std::uint8_t> Directories(const CogPicture& p, const std::vector<std::pair<int, int>>& levels,
                                      const std::vector<std::vector<std::uint64_t>>& offsets,
                                      const std::vector<std::vector<std::uint64_t>>& counts, bool big);

} // namespace cog
