/*
 * Picks the format a recording is read by and keeps the table of open packet streams. OpenStream
 * turns a path into a number, and streams of the same unchanged file share one source. The read
 * calls look the number up under the table's lock, mark the file as used, which may make another
 * source give its descriptor back, and then read with the lock released. CloseStream drops one
 * holder, and the source goes with its last. The table holds sources weakly by file and strongly
 * by stream.
 */
#include "formats/InputFormat.h"

#include "formats/SdsFormat.h"
#include "formats/XtfFormat.h"
#include "recording/ReadHandles.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <sys/stat.h>

namespace inputformat {

namespace {

const CSdsFormat kSds;
const CXtfFormat kXtf;

// The open streams, and the file each source reads, so that its holders share it.
struct StreamTable {
    struct File {
        std::weak_ptr<IPacketSource> source;
        std::uint64_t lastUse = 0;
    };
    struct Stream {
        std::shared_ptr<IPacketSource> source;
        std::string file;
    };

    std::mutex lock;
    int next = 0;
    std::unordered_map<int, Stream> streams;
    std::map<std::string, File> files;
    // A clock that ticks once per read, so that the smallest lastUse belongs to the file read
    // longest ago.
    std::uint64_t uses = 0;

    // Under lock: the source of a stream about to read; the one least read lately gives its
    // descriptors back when this one takes some and the budget is spent.
    void Use(const Stream& stream)
    {
        File& file = files[stream.file];
        file.lastUse = ++uses;
        // A source that still holds its descriptor adds none, so nothing has to give way.
        if (stream.source->Holds())
            return;
        int holding = 0;
        std::shared_ptr<IPacketSource> oldest;
        std::uint64_t oldestUse = 0;
        for (auto& [key, other] : files) {
            std::shared_ptr<IPacketSource> s = other.source.lock();
            if (!s || s == stream.source || !s->Holds())
                continue;
            ++holding;
            if (!oldest || other.lastUse < oldestUse) {
                oldest = s;
                oldestUse = other.lastUse;
            }
        }
        // The count leaves this stream's source out. With MAX_OPEN - 1 others holding descriptors,
        // one rests first, and this source's own brings the total back to MAX_OPEN - 1.
        if (holding >= CReadHandles::MAX_OPEN - 1 && oldest)
            oldest->Rest();
    }

    // Under lock.
    void ForgetClosedFiles()
    {
        for (auto it = files.begin(); it != files.end();)
            it = it->second.source.expired() ? files.erase(it) : std::next(it);
    }
};

StreamTable& Table()
{
    static StreamTable table;
    return table;
}

// A file as it stands: a file replaced or written on under the same path is another.
std::string FileKey(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return path;
    // A recording that has grown since it was opened gets a new key, so a later OpenStream gives
    // it a source that starts from its present size.
    return path + '\n' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) +
           ':' + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
}

} // namespace

const IInputFormat& Own()
{
    return kSds;
}

const std::vector<const IInputFormat*>& All()
{
    static const std::vector<const IInputFormat*> formats{&kSds, &kXtf};
    return formats;
}

const IInputFormat* Of(const std::string& path)
{
    // The program's own last: its parser finds a packet's likeness in much of anything.
    for (const IInputFormat* format : All())
        if (format != &Own() && format->Identifies(path))
            return format;
    return Own().Identifies(path) ? &Own() : nullptr;
}

std::unique_ptr<IPacketSource> Open(const std::string& path, std::string* why)
{
    // The first format to identify the file decides: when its Open fails, null is returned and the
    // program's own format is not tried on the file.
    for (const IInputFormat* format : All())
        if (format != &Own() && format->Identifies(path))
            return format->Open(path, why);
    return Own().Open(path, why);
}

int OpenStream(const std::string& path)
{
    StreamTable& table = Table();
    const std::string key = FileKey(path);
    std::shared_ptr<IPacketSource> source;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        if (const auto it = table.files.find(key); it != table.files.end())
            source = it->second.source.lock();
    }
    if (!source) {
        // Opened outside the lock: a format looks into the file.
        std::shared_ptr<IPacketSource> made = Open(path);
        if (!made)
            return -1;
        // Another thread may have opened the same file meanwhile. Its source is then the one
        // shared, and the one made here is dropped.
        std::lock_guard<std::mutex> guard(table.lock);
        StreamTable::File& file = table.files[key];
        source = file.source.lock();
        if (!source)
            file.source = source = std::move(made);
    }
    std::lock_guard<std::mutex> guard(table.lock);
    const int stream = table.next++;
    table.streams[stream] = StreamTable::Stream{std::move(source), key};
    return stream;
}

namespace {
// The stream's source, marked as read now; null with errno for none.
std::shared_ptr<IPacketSource> SourceToRead(int stream)
{
    // The shared pointer returned keeps the source alive through the read, even if another thread
    // closes the stream once the lock is released.
    StreamTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.streams.find(stream);
    if (it == table.streams.end()) {
        errno = EBADF;
        return nullptr;
    }
    table.Use(it->second);
    return it->second.source;
}
} // namespace

ssize_t ReadStream(int stream, std::uint64_t offset, void* buffer, std::size_t size)
{
    // The read itself runs without the table's lock, so a slow file does not hold up the other
    // streams. Should the source be told to rest in between, its read takes the descriptor again.
    const std::shared_ptr<IPacketSource> source = SourceToRead(stream);
    return source ? source->ReadAt(offset, buffer, size) : -1;
}

ssize_t IndexStream(int stream, std::uint64_t offset, void* buffer, std::size_t size)
{
    const std::shared_ptr<IPacketSource> source = SourceToRead(stream);
    return source ? source->IndexAt(offset, buffer, size) : -1;
}

bool StreamGivesPackets(int stream)
{
    StreamTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.streams.find(stream);
    return it != table.streams.end() && it->second.source->GivesPackets();
}

ssize_t IndexStreamPackets(int stream, std::uint64_t offset, BYTE* buffer, std::size_t size,
                           std::vector<IndexedPacket>* packets)
{
    const std::shared_ptr<IPacketSource> source = SourceToRead(stream);
    return source ? source->IndexPackets(offset, buffer, size, packets) : -1;
}

// Does not count as a read: the file's lastUse stays, and no other source is made to rest.
void WalkStreamAhead(int stream)
{
    std::shared_ptr<IPacketSource> source;
    {
        StreamTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        const auto it = table.streams.find(stream);
        if (it == table.streams.end())
            return;
        source = it->second.source;
    }
    source->WalkAhead();
}

const IInputFormat* StreamFormat(int stream)
{
    StreamTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.streams.find(stream);
    return it == table.streams.end() ? nullptr : &it->second.source->Format();
}

void CloseStream(int stream)
{
    StreamTable& table = Table();
    // Declared before the guard, so it is destroyed after the guard has released the lock.
    std::shared_ptr<IPacketSource> last;
    std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.streams.find(stream);
    if (it == table.streams.end())
        return;
    // Freed outside the lock.
    last = std::move(it->second.source);
    table.streams.erase(it);
    table.ForgetClosedFiles();
}

} // namespace inputformat
