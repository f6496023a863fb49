/*
 * Writes the pings of a recording as a CSV table. Write prints the header, then goes through the
 * pings by index and joins for each one its time, file, towfish position, bottom pick and chosen
 * altitude into a row. A value that is unknown becomes an empty cell, so the columns stay in line
 * with the header. The other methods format single pieces and keep no state.
 */
#include "recording/PingsExport.h"

#include "data/NavElement.h"
#include "data/SonarElement.h"
#include "platform/Format.h"
#include "recording/DataManager.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

// The data file of a ping: that of its first channel's packet; -1 unknown.
int FileOf(CDataManager& dm, const CSonarElement& e)
{
    for (int slot = 0; slot < SONAR_SLOT_COUNT; ++slot) {
        const int entry = e.GetChannelHeaderIndex(slot);
        // A slot without a packet is passed over, so a ping that lacks its first channel still
        // finds its file through a later one.
        if (entry < 0)
            continue;
        if (const SDSIndexEntry* index = dm.GetHeaderIndexEntry(entry))
            return static_cast<int>(index->fileIndex);
    }
    return -1;
}

std::string Metres(double v) { return platform::Format("%.3f", v); }

} // namespace

std::string CPingsExport::Header(const CPingColumns* columns)
{
    // Write appends its cells in exactly this order; a column added or moved here must be added or
    // moved there too.
    std::string header = "time_utc,file,ping,towfish_lat,towfish_lon,heading_deg,altitude_sonar_m,bottom_port_m,"
                         "bottom_stbd_m,bottom_quality,altitude_used_m,altitude_source";
    if (columns)
        for (const std::string& name : columns->Names())
            header += ',' + Field(name);
    return header;
}

std::string CPingsExport::Field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote inside the text is doubled: a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string CPingsExport::UtcTime(double seconds)
{
    // The upper bound is the last second of the year 9999, the end of what a four-digit year can
    // show. NaN and infinities are turned away before the rounding, which has no defined result
    // for them.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 253402300799.0)
        return {};
    // Milliseconds rounded first, so that .9996 s carries into the next second.
    const long long ms = std::llround(seconds * 1000.0);
    const std::time_t whole = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    if (!gmtime_r(&whole, &tm))
        return {};
    return platform::Format("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                            tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
}

bool CPingsExport::Write(CDataManager& dm, const PingsExportOptions& options, std::ostream& out,
                         PingsExportResult* result, const Progress& progress)
{
    PingsExportResult r;
    out << Header(options.columns) << "\r\n";
    const int count = dm.GetSonarElementCount();
    CBottomTrack& track = dm.GetBottomTrack();
    // Stops at the first failed write. The index is also the ping number in the row, so pings left
    // out leave gaps in the numbering.
    for (int i = 0; i < count && out; ++i) {
        if (progress)
            progress(i, count);
        const CSonarElement* e = dm.GetSonarElement(i);
        if (!e)
            continue;
        const int file = FileOf(dm, *e);
        // A ping whose file is unknown has -1 here and drops out as soon as a list without -1 is
        // given.
        if (!options.files.empty() && std::find(options.files.begin(), options.files.end(), file) == options.files.end())
            continue;
        const CBottomPick pick = track.Pick(i, options.track);
        const CAltitudeUsed used = ChooseAltitude(options.source, e, &pick);
        CNavElement fish;
        const bool located = dm.GetTowfishPositionForElement(i, &fish) && fish.IsPositionValid();
        r.withoutPosition += located ? 0 : 1;

        std::string row = UtcTime(e->pingReferenceTime);
        std::string name = file >= 0 ? dm.GetFileName(static_cast<unsigned>(file)) : std::string();
        if (file >= 0 && options.fileName)
            name = options.fileName(name);
        row += ',' + Field(name);
        row += ',' + std::to_string(i);
        row += ',' + (located ? platform::Format("%.8f", fish.latitude) : std::string());
        row += ',' + (located ? platform::Format("%.8f", fish.longitude) : std::string());
        row += ',' + (located && fish.IsHeadingValid() ? platform::Format("%.2f", fish.heading) : std::string());
        row += ',' + (e->IsAltitudeValid() ? Metres(e->sensors->altitude) : std::string());
        // True is the port side, held in the first slant range; false is starboard, held in the
        // second.
        row += ',' + (pick.HasSide(true) ? Metres(pick.slantMetres[0]) : std::string());
        row += ',' + (pick.HasSide(false) ? Metres(pick.slantMetres[1]) : std::string());
        row += ',' + std::string(BottomQualityName(pick.quality));
        row += ',' + (used.valid ? Metres(used.metres) : std::string());
        row += ',' + std::string(used.source);
        // The cells are asked for even when the position is unknown, so the added columns keep
        // their places.
        if (options.columns)
            for (const std::string& cell : options.columns->Cells(e->pingTime, located, fish.latitude, fish.longitude))
                row += ',' + Field(cell);
        out << row << "\r\n";
        ++r.rows;
    }
    if (progress)
        progress(count, count);
    // Flushed before the state is tested, so that a failure to write buffered rows also shows in
    // the return value. The counts are handed over on failure too.
    out.flush();
    if (result)
        *result = r;
    return static_cast<bool>(out);
}
