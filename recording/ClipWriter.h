#pragma once
// Cuts a clip out of the data a data manager has indexed: the packets from the SYNC packet at
// or before the start ping's first packet up to and including the end ping's first packet, in
// index order, as a stream file that plays on its own.
//
// The SYNC is found on the index entries in memory. Packets are copied in runs that lie back to
// back in one data file, a buffer at a time, and each packet's header in the buffer is checked
// against its index entry; a packet that does not match or is longer than a packet buffer holds
// is left out. The clip lands as every export lands: written under a temporary and renamed over
// the target only when every write and the close succeeded; on failure nothing is left behind.
#include <cstddef>
#include <cstdint>
#include <string>

class CDataManager;

class CClipWriter {
public:
    // Header and the longest payload a packet buffer holds.
    static constexpr std::size_t kPacketCapacity = 264188;
    static constexpr std::size_t kCopyBufferBytes = 1u << 20;

    explicit CClipWriter(CDataManager& dm) : m_dm(dm) {}

    // Start and end in seconds after the first SYNC.
    bool Save(const std::string& path, double start, double end);

    // The index entries of a clip: the SYNC entry and the end ping's first entry. False when
    // the start ping is not found, no SYNC precedes it, or the end comes before it.
    bool FindSpan(double start, double end, int* syncEntry, int* lastEntry);
    // Writes entries first..last to the path.
    bool Cut(const std::string& path, int firstEntry, int lastEntry);

    int GetPacketsWritten() const { return m_written; }
    int GetPacketsSkipped() const { return m_skipped; }
    const std::string& GetLastError() const { return m_error; }

private:
    bool Fail(const std::string& why);
    // Whether the path names one of the files the data is read from.
    bool IsSourceFile(const std::string& path);

    CDataManager& m_dm;
    int m_written = 0;
    int m_skipped = 0;
    std::string m_error;
};
