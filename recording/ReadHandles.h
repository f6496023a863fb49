#pragma once
// The reader's handles for single packet reads: one per data file, opened as the reader enters
// the file, for every other reader (views, exports, the clip writer) to read through.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class CReadHandles {
public:
    // Handles kept open at once; older ones are closed and opened again on demand, so that a
    // survey of any number of data files stays within the process's file limit.
    static constexpr int MAX_OPEN = 64;

    CReadHandles() = default;
    ~CReadHandles() { Clear(); }
    CReadHandles(const CReadHandles&) = delete;
    CReadHandles& operator=(const CReadHandles&) = delete;

    // Opens a data file for reading: only a regular file, checked on the opened descriptor,
    // and without blocking so that a FIFO cannot hang the caller. -1 on failure.
    static int OpenForReading(const std::string& path);

    // Data file i lies at path from now on; false when it does not open.
    bool Register(int fileIndex, const std::string& path);
    // Bytes of data file i from an offset; false on a short read. Any thread.
    bool Read(int fileIndex, std::int64_t offset, void* buffer, std::size_t size);
    // The handle of data file i, never closed before Clear; null when it does not open.
    FILE* HandOut(int fileIndex);
    // Closes every handle and forgets the files.
    void Clear();

private:
    struct ReadFile {
        std::string path;
        FILE* fp = nullptr;
        std::uint64_t lastUse = 0;
        bool handedOut = false;
    };

    // Under m_lock.
    FILE* Handle(int fileIndex);

    std::recursive_mutex m_lock;
    std::vector<ReadFile> m_files;
    int m_open = 0;
    std::uint64_t m_uses = 0;
};
