#pragma once
// A picture of one byte a pixel written as a Cloud-Optimised GeoTIFF: 512-pixel tiles deflated
// side by side on threads of our own, overviews each the level below halved, the directories
// first and the tiles after them smallest level first, each tile with its size before it and
// its last four bytes after it, and the note at the file's head that says so (what GDAL and
// the readers of such files look for). Nodata is 0. The picture is read a few tiles of the
// canvas at a time, on the workers side by side, and memory stays bounded however large it is:
// the compressed tiles beyond a share of the budget wait in a scratch file until their turn.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CogPicture {
    // The picture in tiles of tileSize pixels a side; width and height are theirs.
    static constexpr int kTileSize = 256;
    int tilesX = 0, tilesY = 0;
    // Tile (tx, ty) into out, a row every stride bytes; false when nothing was painted there
    // (out may then be left as it was: it is taken as nodata). Called on several threads at
    // once, each for a tile of its own, and once for each tile.
    std::function<bool(int tx, int ty, std::uint8_t* out, std::ptrdiff_t stride)> readTile;
    // Palette indexes halve to the first painted pixel (a mean of indexes is another colour);
    // grey levels to the mean of the painted ones.
    bool palette = false;
    // The palette's 256 colours as red, green, blue bytes; grey when empty.
    std::vector<std::uint8_t> colours;
    // The top left corner of the picture in the grid, metres per pixel, and the grid's EPSG code.
    double originX = 0, originY = 0, resolution = 1;
    int epsg = 0;
    std::size_t memoryBudget = std::size_t(96) << 20;
    // Where the tiles beyond the budget wait: beside the output, on the disk that has room for
    // it; TMPDIR when empty.
    std::string scratchFolder;
    // The larger format even for a small file (otherwise only when the file needs it).
    bool bigTiff = false;
    // What the values are, as GDAL's metadata XML (its band description among them); none when empty.
    std::string metadata;
};

class CCogFile {
public:
    static constexpr int kFileTile = 512;
    // Fraction done, 0..1; false stops the writing.
    using Progress = std::function<bool(double done)>;

    // Writes the picture into fd (an empty file open for writing) from its start. False with
    // why (in the operator's words, after "could not be written: ") on a failure, or with
    // cancelled set when the progress said stop; what was written is then the caller's to remove.
    static bool Write(int fd, const CogPicture& picture, const Progress& progress, std::string* why, bool* cancelled);
};
