#pragma once
// Where the reader is in what it reads: the open data file, how much of it is read, and what is
// known of the next file.
#include "formats/InputFormat.h"
#include "platform/FreshMemory.h"
#include "platform/Types.h"
#include "recording/RecorderInterfaces.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

class CReadHandles;

// What a reader reads from its next start: a survey's data files (through the file list) or
// one stream file, with the survey version that selects the clock, and whether its packets
// come live (a recording) or are there to be read in bulk, which is how the memory of its
// index and element lists is filled.
struct ReaderSource {
    enum class Kind { Survey, StreamFile };

    static ReaderSource Survey(int surveyVersion, platform::Fill fill)
    {
        return {Kind::Survey, std::string(), surveyVersion, fill};
    }
    static ReaderSource StreamFile(const std::string& path, int surveyVersion, platform::Fill fill)
    {
        return {Kind::StreamFile, path, surveyVersion, fill};
    }
    bool IsSurvey() const { return kind == Kind::Survey; }

    Kind kind;
    std::string streamPath;   // a stream file's
    int surveyVersion;
    platform::Fill fill;
};

class CFileCursor {
public:
    enum Next { AT_END, READ_AGAIN, NEXT_LISTED };

    // Each file entered is registered with the read handles.
    CFileCursor(IDataFileList& files, const ReaderSource& source, CReadHandles& handles)
        : m_files(files), m_source(source), m_handles(handles)
    {
    }
    ~CFileCursor();
    CFileCursor(const CFileCursor&) = delete;
    CFileCursor& operator=(const CFileCursor&) = delete;

    // A survey starts at its first file even before that is listed; a stream file must open.
    bool OpenFirst();

    int File() const { return m_file; }
    std::uint64_t Offset() const { return m_offset; }

    // Never past the whole packets of the file being written.
    ssize_t Read(BYTE* into, std::size_t bytes) const;
    // Whether the current file's format gives its packets (inputformat::IndexStreamPackets)
    // rather than bytes to frame; only a file that gets no more bytes.
    bool GivesPackets() const;
    ssize_t ReadPackets(BYTE* into, std::size_t bytes, std::vector<inputformat::IndexedPacket>* packets) const;

    // A read of a regular file comes back short only at its end: it holds every packet written
    // before the wake-up count told was taken, and a look is worth a read only once the count
    // moved on.
    bool Drained(std::uint64_t told) const { return m_drained && m_drainedAt == told; }
    void Took(ssize_t bytes, std::size_t wanted, std::uint64_t told);
    void ReachedEnd(std::uint64_t told);

    // Whether the current file gets no more bytes: a stream file, or a survey's file that the
    // writer is not writing (it listed the file only once it was writing it).
    bool Finished() const;

    // At the end of the current file: whether the survey lists the next one, or the current
    // one is to be read to its end once more first.
    Next LookForNext();
    // After NEXT_LISTED: on to the next file; one that does not open is skipped.
    void MoveToNext();

    // Whether the survey's file list changed since the next file was last found missing.
    bool ListChanged() const;

private:
    int Open(const std::string& path, int index);
    // Where the current file's format gives packets, its walk and those of the next listed
    // files that get no more bytes run ahead, each on its own thread: the files' records are
    // walked side by side while the reader indexes them in order.
    void WalkAhead();

    // How many files after the current one are walked ahead.
    static constexpr int kFilesAhead = 2;

    IDataFileList& m_files;
    const ReaderSource& m_source;
    CReadHandles& m_handles;
    int m_fd = -1;
    int m_file = 0;
    std::uint64_t m_offset = 0;   // bytes read from the current file
    bool m_endSeenOnce = false;
    bool m_drained = false;
    std::uint64_t m_drainedAt = 0;
    // The list version at which the next file was last found missing.
    bool m_nextMissing = false;
    std::uint32_t m_missingAt = 0;
    std::string m_next;   // its path once listed
    // The streams held open for the files walked ahead, by file index: the current file's
    // opening shares their source.
    std::vector<std::pair<int, int>> m_ahead;
};
