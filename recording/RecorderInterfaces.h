#pragma once
// What the recorder's writer and reader know of each other: the writer lists the data files
// and wakes the reader; the reader hands every packet it reads on.
#include "data/HeaderIndexList.h"
#include "platform/FreshMemory.h"
#include "platform/Wnd.h"

#include <cstdint>
#include <string>

// The survey's data files as the reader walks them.
class IDataFileList {
public:
    // The path of data file i; *listed is false while the survey holds no such file (yet).
    // A listed file whose name cannot be used gives an empty path and is skipped.
    virtual std::string DataFilePath(int fileIndex, bool* listed) = 0;
    // Changes whenever the list may have: the reader, caught up at a file's end, asks for
    // the next file only then, and keeps off the list's lock the rest of the time.
    virtual std::uint32_t FileListVersion() const = 0;
    // Whether data file i is the first of a recording session.
    virtual bool StartsSession(int fileIndex) = 0;
    // How much of data file i holds whole packets: a write that fails part-way is cut back
    // out of the file, and a reader that took its first bytes would lose its place. Any
    // thread; everything written before the follower was last told is within it.
    virtual std::uint64_t WrittenBytes(int /*fileIndex*/) const { return UINT64_MAX; }

protected:
    ~IDataFileList() = default;
};

// Where every packet read back goes, in file order, on the reader's thread. The payload is
// valid only during the call and lies right behind its packet's header; index is -1 when the
// header index refused the entry.
class IPacketHandler {
public:
    virtual void OnPacketRead(int index, const SDSIndexEntry& entry, const BYTE* payload) = 0;
    // Ahead of the first packet of a recording session after the first: a later session's
    // first data file, a data file whose clocks do not carry on from the one before, or a
    // stream clock that stepped back and was joined on. Nothing read before it is to be taken
    // as navigation after it.
    virtual void OnSessionStart(const SDSIndexEntry& entry) = 0;
    // How long (ms) a fix stays current, read at the start of each data file: where packets
    // either side of it lie further apart, a session begins.
    virtual int GetFixAgeLimit() const = 0;
    // On the reader's thread when it starts, before it reads: memory the first packets need
    // is best taken now, for packets that come as `fill` says.
    virtual void OnReaderStart(platform::Fill fill) = 0;

protected:
    ~IPacketHandler() = default;
};

// What the writer needs of the reader: a wake-up after each packet written, and the offset
// the header-index clock adds to the stamps (-1 while none is in force).
class IWriteFollower {
public:
    virtual void OnPacketWritten() = 0;
    virtual std::int64_t GetStampOffset() const = 0;

protected:
    ~IWriteFollower() = default;
};
