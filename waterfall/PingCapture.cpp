/*
 * Turns the ping's channels into columns and writes them as comma-separated text.
 * ReadPingCaptureColumns reads, decodes and processes one channel after another; WritePingCapture
 * writes to the temporary path that CExportLanding stages and lands it once the writing has
 * succeeded.
 */
#include "waterfall/PingCapture.h"

#include "data/SonarElement.h"
#include "data/SonarRecord.h"
#include "settings/ImageAdjustmentSettings.h"
#include "recording/ExportLanding.h"
#include "waterfall/PingReader.h"

#include <cstdio>

namespace {

// The row order is the column order in the file. slot finds the channel's header entry in the
// element, channel selects it when the packet is decoded.
const struct {
    int slot;
    int channel;
    const char* name;
} kColumns[] = {
    {1, 1, "PORT Channel Waterfall View 1"},
    {0, 2, "STBD Channel Waterfall View 1"},
    {3, 16, "PORT Channel Waterfall View 2"},
    {2, 32, "STBD Channel Waterfall View 2"},
};

} // namespace

std::vector<PingCaptureColumn> ReadPingCaptureColumns(CDataManager* dm, const CSonarElement& element,
                                                      const CImageAdjustmentSettings& adjust)
{
    std::vector<PingCaptureColumn> columns;
    CPingReader reader;
    CSonarRecord record;
    for (const auto& c : kColumns) {
        const int entry = element.GetChannelHeaderIndex(c.slot);
        // A channel that is absent or unreadable gets no column at all, so later columns move
        // left.
        if (entry < 0 || !reader.Read(dm, entry) || !reader.Decode(record, c.channel))
            continue;
        if (adjust.ViewRawData)
            record.ResetProcessed();
        else
            ApplyImageAdjustment(record, adjust);
        const double* samples = record.GetProcessedData();
        const int count = samples ? record.GetSampleCount() : 0;
        // Copies the samples, because the next round decodes into the same record.
        columns.push_back({c.name, std::vector<double>(samples, samples + count)});
    }
    return columns;
}

PingCaptureResult WritePingCapture(const std::string& path, const std::vector<PingCaptureColumn>& columns)
{
    // Landed as every export lands: a failed write leaves the file that was there.
    CExportLanding landing;
    std::string temporary;
    int error = 0;
    if (!landing.Stage(path, &temporary, &error))
        return PingCaptureResult::CreateFailed;
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f)
        return PingCaptureResult::CreateFailed;
    bool ok = true;
    std::size_t lines = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        ok = ok && std::fprintf(f, "%s%s", c ? "," : "", columns[c].name.c_str()) >= 0;
        lines = std::max(lines, columns[c].samples.size());
    }
    ok = ok && std::fputc('\n', f) != EOF;
    for (std::size_t i = 0; ok && i < lines; ++i) {
        for (std::size_t c = 0; ok && c < columns.size(); ++c) {
            if (c)
                ok = std::fputc(',', f) != EOF;
            // The comma above is written even when the column has ended: columns of 2 and 1
            // samples give a second line that ends in a comma.
            if (ok && i < columns[c].samples.size())
                ok = std::fprintf(f, "%f", columns[c].samples[i]) >= 0;
        }
        ok = ok && std::fputc('\n', f) != EOF;
    }
    ok = ok && std::fflush(f) == 0 && !std::ferror(f);
    // Buffered output can still fail at flush or close, so both count; fclose stands first in the
    // expression so that it also runs after an earlier error.
    ok = std::fclose(f) == 0 && ok;
    std::string failed;
    if (!ok || !landing.Land(&failed, &error))
        return PingCaptureResult::WriteFailed;
    return PingCaptureResult::Saved;
}
