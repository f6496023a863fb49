#pragma once
// Chart cells for tests made from the S-57 test cells: the same cells moved east, their
// longitudes folded into [-180, 180) the way a cell across 180 degrees holds them. Every
// position of an S-57 cell is in the 2-D and 3-D coordinate fields (SG2D, SG3D) of its
// ISO 8211 records, as integers scaled by the coordinate factor of the cell's parameter field
// (DSPM, COMF); the walk below follows the records' own leaders and directories and rewrites
// those integers in place, so the files keep their layout byte for byte otherwise.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

namespace s57detail {

inline long Number(const std::string& b, std::size_t at, std::size_t width)
{
    if (at + width > b.size())
        throw std::runtime_error("ISO 8211 record runs past the end of the file");
    long v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const char c = b[at + i];
        if (c < '0' || c > '9')
            throw std::runtime_error("ISO 8211 leader or directory holds a non-digit");
        v = v * 10 + (c - '0');
    }
    return v;
}

struct Field {
    std::string tag;
    std::size_t at;       // in the file
    std::size_t length;   // with its terminator
};

// Every field of every data record (the descriptive record first is skipped).
inline std::vector<Field> Fields(const std::string& b)
{
    std::vector<Field> out;
    std::size_t record = static_cast<std::size_t>(Number(b, 0, 5));
    while (record < b.size()) {
        const std::size_t length = static_cast<std::size_t>(Number(b, record, 5));
        if (length < 25 || record + length > b.size())
            throw std::runtime_error("ISO 8211 record length out of the file");
        const std::size_t base = static_cast<std::size_t>(Number(b, record + 12, 5));
        const std::size_t lenWidth = static_cast<std::size_t>(Number(b, record + 20, 1));
        const std::size_t posWidth = static_cast<std::size_t>(Number(b, record + 21, 1));
        const std::size_t tagWidth = static_cast<std::size_t>(Number(b, record + 23, 1));
        for (std::size_t e = record + 24; e < record + length && b[e] != '\x1e'; e += tagWidth + lenWidth + posWidth) {
            Field f{b.substr(e, tagWidth), 0, 0};
            f.length = static_cast<std::size_t>(Number(b, e + tagWidth, lenWidth));
            f.at = record + base + static_cast<std::size_t>(Number(b, e + tagWidth + lenWidth, posWidth));
            if (f.at + f.length > record + length)
                throw std::runtime_error("ISO 8211 field runs past its record");
            out.push_back(f);
        }
        record += length;
    }
    return out;
}

inline std::int32_t Int32(const std::string& b, std::size_t at)
{
    std::uint32_t u = 0;
    for (int i = 3; i >= 0; --i)
        u = u << 8 | static_cast<unsigned char>(b[at + i]);
    return static_cast<std::int32_t>(u);
}

inline void PutInt32(std::string& b, std::size_t at, std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(u >> (8 * i) & 0xFF);
}

inline std::string Read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace s57detail

// The coordinate factor of a base cell (its DSPM field's COMF subfield, the 17th to 20th
// bytes of the field).
inline std::int32_t S57CoordinateFactor(const std::string& cell)
{
    for (const auto& f : s57detail::Fields(cell))
        if (f.tag == "DSPM" && f.length >= 21)
            return s57detail::Int32(cell, f.at + 16);
    throw std::runtime_error("no DSPM field in the cell");
}

// Moves every longitude of a base cell or update file east; returns how many were moved.
inline int MoveS57Longitudes(std::string& file, double degreesEast, std::int32_t comf)
{
    const std::int64_t shift = static_cast<std::int64_t>(degreesEast * comf + (degreesEast >= 0 ? 0.5 : -0.5));
    const std::int64_t half = 180LL * comf, turn = 360LL * comf;
    int moved = 0;
    for (const auto& f : s57detail::Fields(file)) {
        const std::size_t stride = f.tag == "SG2D" ? 8 : f.tag == "SG3D" ? 12 : 0;
        if (!stride)
            continue;
        for (std::size_t p = f.at; p + stride <= f.at + f.length - 1; p += stride) {
            std::int64_t x = s57detail::Int32(file, p + 4) + shift;
            while (x >= half)
                x -= turn;
            while (x < -half)
                x += turn;
            s57detail::PutInt32(file, p + 4, static_cast<std::int32_t>(x));
            ++moved;
        }
    }
    return moved;
}

// Writes every cell and update file of a folder into another, moved east; returns the number
// of longitudes moved.
inline int WriteMovedS57Cells(const std::filesystem::path& from, const std::filesystem::path& to, double degreesEast)
{
    namespace fs = std::filesystem;
    fs::create_directories(to);
    int moved = 0;
    for (const auto& entry : fs::directory_iterator(from)) {
        const fs::path& p = entry.path();
        if (p.extension() != ".000")
            continue;
        std::string base = s57detail::Read(p);
        const std::int32_t comf = S57CoordinateFactor(base);
        std::vector<std::pair<fs::path, std::string>> files{{p, base}};
        for (int n = 1; n < 1000; ++n) {
            char ext[8];
            std::snprintf(ext, sizeof ext, ".%03d", n);
            fs::path update = p;
            update.replace_extension(ext);
            if (!fs::exists(update))
                break;
            files.emplace_back(update, s57detail::Read(update));
        }
        for (auto& [file, bytes] : files) {
            moved += MoveS57Longitudes(bytes, degreesEast, comf);
            std::ofstream out(to / file.filename(), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out)
                throw std::runtime_error("cannot write " + (to / file.filename()).string());
        }
    }
    return moved;
}

} // namespace testsupport
