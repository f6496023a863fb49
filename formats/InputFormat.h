#pragma once
// The formats recordings are read from. A format knows its files by their content, and reads
// one as the stream of packets the program's recorder writes: the recorder's reader walks that
// stream in order and indexes every packet by its place in it (CHeaderIndexList), and any
// reader reads a packet again by that place. The program's own data files are that stream as
// they lie on the disk; another format makes it from its own records, each when it is asked
// for, reading its file in place and writing nothing.
#include "platform/Types.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

class IInputFormat;

namespace inputformat {
// A packet of the stream as IPacketSource::IndexPackets gives it.
struct IndexedPacket {
    std::uint64_t offset;   // in the stream
    std::uint32_t at;       // in the buffer
    std::uint32_t bytes;    // there: all of it, or a sonar packet's up to its samples
};
} // namespace inputformat

// One file read as a packet stream. Any thread; reads may overlap.
class IPacketSource {
public:
    virtual ~IPacketSource() = default;
    // Bytes of the stream from offset: how many were read, 0 at its end (a file still being
    // written may grow), -1 with errno on failure.
    virtual ssize_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
    // As ReadAt, for the reader that indexes the stream, which keeps where its packets lie and
    // decodes all but their samples: the samples of sonar packets may come as zeros, so that a
    // format whose samples lie elsewhere indexes its file without reading them.
    virtual ssize_t IndexAt(std::uint64_t offset, void* buffer, std::size_t size) { return ReadAt(offset, buffer, size); }
    // Whether the source gives the indexing reader its packets (IndexPackets) rather than bytes:
    // a format that makes the stream from records of its own, whose sonar packets it need not
    // make whole for the index.
    virtual bool GivesPackets() const { return false; }
    // The packets from offset (where one begins) on, as many as the buffer holds, each whole
    // but for a sonar packet's samples, which are left out (its header still gives its whole
    // length); appended to packets. The stream bytes they cover, 0 at the end, -1 with errno on
    // failure.
    virtual ssize_t IndexPackets(std::uint64_t /*offset*/, BYTE* /*buffer*/, std::size_t /*size*/,
                                 std::vector<inputformat::IndexedPacket>* /*packets*/)
    {
        errno = ENOTSUP;
        return -1;
    }
    // The reader that indexes the file is on its way: a format that makes its packets may make
    // them ahead of the reads, on a thread of its own, a bounded amount at a time.
    virtual void WalkAhead() {}
    // What reading it meets from now on (damage, pings left out) is not told: for a look at a
    // file's head, which the reading of the whole file tells again.
    virtual void KeepQuiet() {}
    // Gives the file's descriptor back until the next read, which takes it again: a survey of
    // any number of files stays within the process's file limit. What the source knows of its
    // file (its index) is kept.
    virtual void Rest() = 0;
    // Whether it holds a descriptor now.
    virtual bool Holds() const = 0;
    virtual const IInputFormat& Format() const = 0;
};

class IInputFormat {
public:
    virtual ~IInputFormat() = default;
    // For the operator and the trace: "XTF".
    virtual const char* Name() const = 0;
    // Whether the file at path is one of this format, by what it holds (not its name).
    virtual bool Identifies(const std::string& path) const = 0;
    // The file's packet stream; null with *why (when given) when it cannot be read.
    virtual std::unique_ptr<IPacketSource> Open(const std::string& path, std::string* why) const = 0;
};

namespace inputformat {

// The program's own data files: the stream as it lies, also a file the recorder has only begun.
const IInputFormat& Own();
// Every format, the program's own first.
const std::vector<const IInputFormat*>& All();
// The format that identifies the file, the program's own asked last; null for none.
const IInputFormat* Of(const std::string& path);
// The file read by its format; a file no other format identifies is read as the program's own
// (a data file being recorded may hold nothing yet).
std::unique_ptr<IPacketSource> Open(const std::string& path, std::string* why = nullptr);

// Packet streams held under a number, as files are under descriptors, by the recorder's reader
// and its read handles: every holder of the same file in the process reads one source (one
// index of an XTF file). The sources together keep at most a set number of descriptors: the
// one least read lately gives its own back when another needs one.
int OpenStream(const std::string& path);   // -1 when it does not open
ssize_t ReadStream(int stream, std::uint64_t offset, void* buffer, std::size_t size);
// IPacketSource::IndexAt of the stream's source.
ssize_t IndexStream(int stream, std::uint64_t offset, void* buffer, std::size_t size);
// IPacketSource::GivesPackets and IndexPackets of the stream's source.
bool StreamGivesPackets(int stream);
ssize_t IndexStreamPackets(int stream, std::uint64_t offset, BYTE* buffer, std::size_t size,
                           std::vector<IndexedPacket>* packets);
// IPacketSource::WalkAhead of the stream's source.
void WalkStreamAhead(int stream);
const IInputFormat* StreamFormat(int stream);
void CloseStream(int stream);

} // namespace inputformat
