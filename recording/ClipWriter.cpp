/*
 * Cuts a time span out of a recording by copying its packets unchanged into a new file. Save turns
 * the times into a range of header index entries with FindSpan, and Cut copies that range.
 * Neighbouring entries are gathered into runs, read in one go, checked against the index and
 * written to a temporary file, which gets the clip's name only once writing and closing have
 * succeeded. Packets that cannot be read or do not match are counted in m_skipped and left out
 * rather than ending the cut.
 */
#include "recording/ClipWriter.h"

#include "data/HeaderIndexList.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "platform/Trace.h"
#include "platform/WriteAll.h"
#include "recording/DataManager.h"
#include "recording/ExportLanding.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The copy takes its size from the index, so a header giving another length would not fit the
// bytes written after it.
bool HeaderMatches(const std::uint8_t* packet, const SDSIndexEntry& entry)
{
    SDSHeader header;
    std::memcpy(&header, packet, sizeof header);
    return header.length == entry.length && header.tag == entry.tag;
}

} // namespace

// Returns false every time, so that a caller can record the reason and leave in one statement.
bool CClipWriter::Fail(const std::string& why)
{
    m_error = why;
    TRACE("CClipWriter - %s\n", why.c_str());
    return false;
}

bool CClipWriter::Save(const std::string& path, double start, double end)
{
    int first = -1;
    int last = -1;
    if (!FindSpan(start, end, &first, &last))
        return false;
    return Cut(path, first, last);
}

// Both times are seconds after the first SYNC. The outputs are set only on success.
bool CClipWriter::FindSpan(double start, double end, int* syncEntry, int* lastEntry)
{
    const double firstSync = m_dm.GetFirstSyncTime();
    int startPing = m_dm.FindSonarElementIndex(firstSync + start);
    // The clip dialog starts a clip near the beginning at the first SYNC, a moment before the
    // first ping.
    if (startPing < 0 && start >= 0.0 && m_dm.GetSonarElementCount() > 0 && m_dm.GetSonarElement(0) &&
        firstSync + start < m_dm.GetSonarElement(0)->pingTime)
        startPing = 0;
    if (startPing < 0)
        return Fail("the start lies outside the pings");
    const int count = m_dm.GetSonarElementCount();
    int endPing = m_dm.FindSonarElementIndex(firstSync + end);
    // An end that matches no ping means the last one, so a clip may ask for more than was
    // recorded.
    if (endPing < 0 || endPing >= count)
        endPing = count - 1;
    const CSonarElement* startElement = m_dm.GetSonarElement(startPing);
    const CSonarElement* endElement = m_dm.GetSonarElement(endPing);
    if (!startElement || !endElement)
        return Fail("no element at the start or end");
    const int from = startElement->pingRecordIndex;
    const int to = endElement->pingRecordIndex;
    if (from < 0 || to < from)
        return Fail("the end comes before the start");

    // The tags are in memory: a header that cannot be read again does not end the walk.
    SDSIndexEntry entry;
    // Walks back from the ping's own entry to the nearest SYNC, so the clip opens with one: a ping
    // at entry 120 with a SYNC at 112 starts the clip at 112.
    int i = from;
    for (; i >= 0; --i)
        if (m_dm.CopyHeaderIndexEntry(i, &entry) && entry.tag == SDS_TAG_SYNC)
            break;
    if (i < 0)
        return Fail("no SYNC packet before the start");
    *syncEntry = i;
    *lastEntry = to;
    return true;
}

bool CClipWriter::IsSourceFile(const std::string& path)
{
    std::error_code ec;
    if (!fs::exists(path, ec))
        return false;
    // Compares the files themselves, not their names, so a link or another spelling of the path is
    // recognised too. A comparison that fails counts as different.
    auto same = [&](const fs::path& source) {
        std::error_code e;
        return !source.empty() && fs::equivalent(path, source, e);
    };
    if (m_dm.GetSourceType() == SourceType::StreamFile)
        return same(m_dm.GetStreamFilePath());
    const fs::path folder(m_dm.GetSurveyFolder());
    for (int i = 0; i < m_dm.GetFileCount(); ++i)
        if (same(folder / m_dm.GetFileName(static_cast<unsigned>(i))))
            return true;
    return false;
}

bool CClipWriter::Cut(const std::string& path, int firstEntry, int lastEntry)
{
    m_written = 0;
    m_skipped = 0;
    if (path.empty() || firstEntry < 0 || lastEntry < firstEntry)
        return Fail("nothing to cut");
    if (IsSourceFile(path))
        return Fail("the clip would replace a file it is cut from");

    // Landed as every export lands: a kill leaves a temporary the next export clears away.
    CExportLanding landing;
    std::string temp;
    int error = 0;
    if (!landing.Stage(path, &temp, &error))
        return Fail(std::string("cannot create the clip: ") + std::strerror(error));
    // Without O_CREAT the staged file must already be there, and O_NOFOLLOW refuses a link in its
    // place.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Fail(std::string("cannot create the clip: ") + std::strerror(errno));

    std::vector<std::uint8_t> buffer(kCopyBufferBytes);
    bool ok = true;

    // A run of entries back to back in one file, read at once.
    std::vector<SDSIndexEntry> run;
    std::size_t runBytes = 0;
    auto flush = [&]() -> bool {
        if (run.empty())
            return true;
        const bool whole = m_dm.ReadDataBytes(run.front().fileIndex, run.front().offset, buffer.data(), runBytes);
        std::size_t pos = 0;
        // Matching packets side by side are held back and written together; a bad one ends the
        // stretch. With packets of 100, 200 and 50 bytes and the middle one bad, 100 bytes are
        // written from position 0 and 50 from position 300.
        std::size_t pendingFrom = 0;
        std::size_t pendingBytes = 0;
        for (const SDSIndexEntry& e : run) {
            const std::size_t size = SDS_HEADER_SIZE + e.length;
            std::uint8_t* packet = buffer.data() + pos;
            // A run that could not be read whole is taken packet by packet.
            const bool read = whole || m_dm.ReadDataBytes(e.fileIndex, e.offset, packet, size);
            if (read && HeaderMatches(packet, e)) {
                if (pendingBytes == 0)
                    pendingFrom = pos;
                pendingBytes += size;
                ++m_written;
            } else {
                if (pendingBytes && !platform::WriteAll(fd, buffer.data() + pendingFrom, pendingBytes))
                    return false;
                pendingBytes = 0;
                ++m_skipped;
            }
            pos += size;
        }
        run.clear();
        runBytes = 0;
        return pendingBytes == 0 || platform::WriteAll(fd, buffer.data() + pendingFrom, pendingBytes);
    };

    SDSIndexEntry entry;
    for (int i = firstEntry; ok && i <= lastEntry; ++i) {
        // The length is widened before the header size is added, so the sum cannot wrap. The run
        // below takes an entry even after a flush, so kPacketCapacity must not exceed the copy
        // buffer.
        if (!m_dm.CopyHeaderIndexEntry(i, &entry) || SDS_HEADER_SIZE + std::size_t{entry.length} > kPacketCapacity) {
            ++m_skipped;
            continue;
        }
        const std::size_t size = SDS_HEADER_SIZE + entry.length;
        // True when this packet starts at the byte where the last one ends, in the same file. A
        // skipped entry leaves a gap in the offsets and so breaks the run by itself.
        const bool follows = !run.empty() && run.back().fileIndex == entry.fileIndex &&
                             run.back().offset + static_cast<std::int64_t>(SDS_HEADER_SIZE + run.back().length) ==
                                 entry.offset;
        if ((!run.empty() && !follows) || runBytes + size > buffer.size())
            ok = flush();
        run.push_back(entry);
        runBytes += size;
    }
    // The loop flushes only when a later entry forces it, so the last run is still waiting here.
    if (ok)
        ok = flush();
    // Saved because close may overwrite errno.
    const int writeErrno = errno;
    // The close comes first in the condition so that it also happens after a failed write. Its
    // result counts, since some file systems report a write error only then.
    if (::close(fd) != 0 && ok) {
        ok = false;
        Fail(std::string("closing the clip failed: ") + std::strerror(errno));
    } else if (!ok) {
        Fail(std::string("writing the clip failed: ") + std::strerror(writeErrno));
    }
    // Checked again: the target could have been made a link to a source file meanwhile.
    if (ok && IsSourceFile(path)) {
        ok = false;
        Fail("the clip would replace a file it is cut from");
    }
    std::string failed;
    if (ok && !landing.Land(&failed, &error)) {
        ok = false;
        Fail(std::string("cannot name the clip: ") + std::strerror(error));
    }
    return ok;
}
