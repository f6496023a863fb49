/*
 * Steps a reader through a survey's data files, or through one stream file, keeping the open
 * stream, the byte offset in it and what is known of the next file. After OpenFirst the caller
 * reads at that offset with Read or ReadPackets and reports the outcome through Took or
 * ReachedEnd; the reads themselves do not move the offset. At the end of a file LookForNext tells
 * whether to wait, read once more or go on, and MoveToNext relies on the path that a NEXT_LISTED
 * answer left in m_next.
 */
#include "recording/FileCursor.h"

#include "formats/InputFormat.h"
#include "platform/Trace.h"
#include "recording/ReadHandles.h"

#include <algorithm>

// m_fd holds the file's packet stream (formats/InputFormat), shared with the read handles.
CFileCursor::~CFileCursor()
{
    if (m_fd >= 0)
        inputformat::CloseStream(m_fd);
    for (const auto& [index, stream] : m_ahead)
        inputformat::CloseStream(stream);
}

bool CFileCursor::OpenFirst()
{
    if (m_source.IsSurvey()) {
        bool exists = false;
        m_fd = Open(m_files.DataFilePath(0, &exists), 0);
        WalkAhead();
        return true;
    }
    m_fd = Open(m_source.streamPath, 0);
    WalkAhead();
    return m_fd >= 0;
}

ssize_t CFileCursor::Read(BYTE* into, std::size_t bytes) const
{
    if (m_fd < 0)
        return 0;
    if (m_source.IsSurvey()) {
        const std::uint64_t written = m_files.WrittenBytes(m_file);
        if (written <= m_offset)
            return 0;
        // With 1000 bytes written and an offset of 900, a request for 4096 is cut to 100. A
        // finished survey file reports UINT64_MAX, so nothing is cut there.
        bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, written - m_offset));
    }
    // The walk indexes: a ping's samples are read when it is.
    return inputformat::IndexStream(m_fd, m_offset, into, bytes);
}

bool CFileCursor::GivesPackets() const
{
    return m_fd >= 0 && Finished() && inputformat::StreamGivesPackets(m_fd);
}

ssize_t CFileCursor::ReadPackets(BYTE* into, std::size_t bytes, std::vector<inputformat::IndexedPacket>* packets) const
{
    packets->clear();
    return m_fd < 0 ? 0 : inputformat::IndexStreamPackets(m_fd, m_offset, into, bytes, packets);
}

void CFileCursor::Took(ssize_t bytes, std::size_t wanted, std::uint64_t told)
{
    m_offset += static_cast<std::uint64_t>(bytes);
    m_endSeenOnce = false;
    m_drained = static_cast<std::size_t>(bytes) < wanted;
    m_drainedAt = told;
}

void CFileCursor::ReachedEnd(std::uint64_t told)
{
    m_drained = true;
    m_drainedAt = told;
}

bool CFileCursor::Finished() const
{
    return !m_source.IsSurvey() || m_files.WrittenBytes(m_file) == UINT64_MAX;
}

CFileCursor::Next CFileCursor::LookForNext()
{
    bool exists = false;
    if (m_source.IsSurvey()) {
        // Taken before the lookup: a file listed in between leaves a newer version behind, so the
        // next call looks again instead of trusting the remembered miss.
        const std::uint32_t version = m_files.FileListVersion();
        if (!m_nextMissing || version != m_missingAt) {
            m_next = m_files.DataFilePath(m_file + 1, &exists);
            m_nextMissing = !exists;
            m_missingAt = version;
        }
    }
    if (!exists)
        return AT_END;
    // The writer finished this file before it listed the next one; read to its end once
    // more so that no packet written meanwhile is missed.
    if (!m_endSeenOnce && m_fd >= 0) {
        m_endSeenOnce = true;
        m_drained = false;
        return READ_AGAIN;
    }
    // A current file that failed to open has no stream to read again and comes here at once.
    return NEXT_LISTED;
}

void CFileCursor::MoveToNext()
{
    m_endSeenOnce = false;
    m_drained = false;
    m_nextMissing = false;
    const int nextFd = Open(m_next, m_file + 1);
    // Counted even when the open failed: m_fd is then -1, Read gives 0 bytes and LookForNext goes
    // on to the file after it.
    ++m_file;
    m_offset = 0;
    if (nextFd < 0)
        TRACE("CDataReader::ThreadProc - skipping data file %d\n", m_file);
    if (m_fd >= 0)
        inputformat::CloseStream(m_fd);
    m_fd = nextFd;
    // The current file's opening shares the source walked ahead: its own stream is let go.
    while (!m_ahead.empty() && m_ahead.front().first <= m_file) {
        inputformat::CloseStream(m_ahead.front().second);
        m_ahead.erase(m_ahead.begin());
    }
    WalkAhead();
}

void CFileCursor::WalkAhead()
{
    if (!GivesPackets())
        return;
    inputformat::WalkStreamAhead(m_fd);
    if (!m_source.IsSurvey())
        return;
    for (int index = m_file + 1; index <= m_file + kFilesAhead; ++index) {
        // Indexes in m_ahead ascend, so the last one tells what is already held: after a move from
        // file 3 to 4, file 5 is there and only 6 is opened.
        if (!m_ahead.empty() && m_ahead.back().first >= index)
            continue;
        bool exists = false;
        const std::string path = m_files.DataFilePath(index, &exists);
        if (!exists || m_files.WrittenBytes(index) != UINT64_MAX)
            return;
        const int stream = inputformat::OpenStream(path);
        if (stream < 0)
            return;
        if (!inputformat::StreamGivesPackets(stream)) {
            inputformat::CloseStream(stream);
            return;
        }
        inputformat::WalkStreamAhead(stream);
        m_ahead.emplace_back(index, stream);
    }
}

bool CFileCursor::ListChanged() const
{
    return m_source.IsSurvey() && m_files.FileListVersion() != m_missingAt;
}

int CFileCursor::Open(const std::string& path, int index)
{
    const int stream = path.empty() ? -1 : inputformat::OpenStream(path);
    if (stream < 0)
        return -1;
    // A stream that cannot be registered with the read handles is closed again, and the file
    // counts as not opened.
    if (!m_handles.Register(index, path)) {
        inputformat::CloseStream(stream);
        return -1;
    }
    return stream;
}
