#include "recording/KmlText.h"

#include <cpl_vsi.h>

#include <cstdint>
#include <string_view>

namespace kmltext {

// A file of GDAL's virtual file system copied to another; false when it could not be.
bool CopyVsi(const std::string& from, const std::string& to)
{
    VSILFILE* in = VSIFOpenL(from.c_str(), "rb");
    if (!in)
        return false;
    VSILFILE* out = VSIFOpenL(to.c_str(), "wb");
    bool ok = out != nullptr;
    char buffer[65536];
    while (ok) {
        const std::size_t n = VSIFReadL(buffer, 1, sizeof buffer, in);
        if (n == 0)
            break;
        ok = VSIFWriteL(buffer, 1, n, out) == n;
    }
    VSIFCloseL(in);
    if (out && VSIFCloseL(out) != 0)
        ok = false;
    return ok;
}

// The snapshot as each placemark's icon. The KML driver writes no icon of a feature's own,
// so it goes in ahead of the placemark's data, from the snapshot's name as GDAL wrote it there
// (already escaped).
std::string WithIcons(const std::string& kml)
{
    static const std::string placemark = "<Placemark>", end = "</Placemark>", data = "<ExtendedData>",
                             snapshot = "<SimpleData name=\"snapshot\">";
    std::string out;
    out.reserve(kml.size() + kml.size() / 4);
    std::size_t copied = 0;
    for (std::size_t p = kml.find(placemark); p != std::string::npos; p = kml.find(placemark, p + 1)) {
        const std::size_t stop = kml.find(end, p);
        if (stop == std::string::npos)
            break;
        // Each search within the placemark alone, or a file of many would be read over and over.
        const std::string_view one(kml.data() + p, stop - p);
        const std::size_t d = one.find(data);
        const std::size_t f = one.find(snapshot);
        if (d == std::string_view::npos || f == std::string_view::npos)
            continue;
        const std::size_t v = f + snapshot.size();
        const std::size_t ve = one.find('<', v);
        if (ve == v || ve == std::string_view::npos)
            continue;
        out.append(kml, copied, p + d - copied);
        out += "<Style><IconStyle><Icon><href>";
        out.append(one.substr(v, ve - v));
        out += "</href></Icon></IconStyle></Style>";
        copied = p + d;
    }
    out.append(kml, copied, std::string::npos);
    return out;
}

// A CR in a text reaches the KML as it is, and every XML reader takes CR LF there for LF: a
// reference keeps it.
bool KeepCarriageReturns(const std::string& kml, std::string* why)
{
    vsi_l_offset size = 0;
    const GByte* bytes = VSIGetMemFileBuffer(kml.c_str(), &size, FALSE);
    const std::string_view text(reinterpret_cast<const char*>(bytes), bytes ? size : 0);
    if (text.find('\r') == std::string_view::npos)
        return true;
    std::string kept;
    kept.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\r')
            kept += "&#13;";
        else
            kept += c;
    }
    VSILFILE* f = VSIFOpenL(kml.c_str(), "wb");
    const bool written = f && VSIFWriteL(kept.data(), 1, kept.size(), f) == kept.size();
    if (!f || VSIFCloseL(f) != 0 || !written) {
        *why = "the KML could not be finished";
        return false;
    }
    return true;
}

// GDAL dates every entry of a zip it writes 1980-00-00: each is given when instead, in local
// time as zip readers take it. A zip past 4 GB (sizes and offsets elsewhere) keeps GDAL's dates.
void DateZipEntries(GByte* zip, std::size_t size, std::time_t when)
{
    std::tm tm{};
    if (!localtime_r(&when, &tm) || tm.tm_year < 80)
        return;
    const auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    const auto date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    auto u16 = [&](std::size_t at) { return std::uint32_t(zip[at]) | std::uint32_t(zip[at + 1]) << 8; };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto stamp = [&](std::size_t at) {
        zip[at] = static_cast<GByte>(time);
        zip[at + 1] = static_cast<GByte>(time >> 8);
        zip[at + 2] = static_cast<GByte>(date);
        zip[at + 3] = static_cast<GByte>(date >> 8);
    };
    constexpr std::size_t kEnd = 22, kCentral = 46, kLocal = 30;
    if (size < kEnd)
        return;
    // The end record, behind a comment of up to 64 KB.
    std::size_t end = size - kEnd;
    while (u32(end) != 0x06054b50u) {
        if (end == 0 || size - end >= kEnd + 0xFFFF)
            return;
        --end;
    }
    std::size_t at = u32(end + 16);
    for (std::uint32_t i = 0, n = u16(end + 10); i < n; ++i) {
        if (at > end || end - at < kCentral || u32(at) != 0x02014b50u)
            return;
        const std::size_t local = u32(at + 42);
        if (local > at || at - local < kLocal || u32(local) != 0x04034b50u)
            return;
        stamp(at + 12);
        stamp(local + 10);
        at += kCentral + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
}

} // namespace kmltext
