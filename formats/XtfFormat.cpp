#include "formats/XtfFormat.h"

#include "data/SDSDefs.h"
#include "data/SDSPayloads.h"
#include "formats/FormatNotes.h"
#include "formats/XtfPackets.h"
#include "platform/Trace.h"
#include "recording/ReadHandles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<XtfPortOrder> g_portOrder{XtfPortOrder::FarRangeFirst};

constexpr std::uint8_t kXtfFileFormat = 123;
constexpr std::size_t kXtfHeaderBlock = 1024;

// A record that gave packets: where it lies in the file, where its packets lie in the stream,
// and the state of the mapping and the clock they were made after.
struct Chunk {
    std::uint64_t streamAt;
    std::uint64_t xtfAt;
    double lastPingTime;   // the reader's, for reading the record again
    CXtfPingMapper mapper;
    CXtfStreamClock clock;
    std::uint32_t bytes;
};

// How far the walk on a thread of its own runs ahead of the index: the packets given but not
// yet taken, and the packets it hands over at a time.
constexpr std::size_t kAheadBytes = 4 << 20;
constexpr std::size_t kAheadBatchBytes = 16 << 10;
// Packets taken are dropped from the walked piece once this many bytes of them lie in front.
constexpr std::size_t kDropBytes = 64 << 10;

class CXtfPacketSource : public IPacketSource {
public:
    CXtfPacketSource(const IInputFormat& format, std::string path, XtfPortOrder order)
        : m_format(format), m_path(std::move(path)), m_order(order)
    {
    }

    ~CXtfPacketSource() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_ahead.joinable())
            m_ahead.join();
    }

    bool Start(std::string* why)
    {
        m_walker.ReadSamples(false);
        m_walker.ReadInWindows(true);
        m_walking = m_walker.Open(m_path, m_order);
        if (m_walking)
            return true;
        if (why)
            *why = m_walker.Error();
        return false;
    }

    ssize_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override
    {
        return Read(offset, buffer, size, false);
    }

    ssize_t IndexAt(std::uint64_t offset, void* buffer, std::size_t size) override
    {
        return Read(offset, buffer, size, true);
    }

    void WalkAhead() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_aheadOn || m_walkEnded || !m_walking)
            return;
        try {
            m_ahead = std::thread([this] { WalkOnItsOwn(); });
            m_aheadOn = true;
        } catch (const std::system_error&) {
            // No thread to be had: the reads walk as they need.
        }
    }

    void Rest() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The walk's place is what cannot be taken again: it is kept until the walk ended.
        if (m_walkEnded)
            m_walker.Close();
        m_walking = m_walking && !m_walkEnded;
        m_picker.Close();
        m_picking = false;
    }

    void KeepQuiet() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quiet = true;
    }

    bool Holds() const override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_walking || m_picking;
    }

    const IInputFormat& Format() const override { return m_format; }

    bool GivesPackets() const override { return true; }

    ssize_t IndexPackets(std::uint64_t offset, BYTE* buffer, std::size_t size,
                         std::vector<inputformat::IndexedPacket>* packets) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        DropTaken(offset);
        std::uint64_t next = offset;
        std::size_t used = 0;
        Given given = Given::All;
        // Waits for the walk only while nothing is given: what is there goes to the index now.
        for (const Piece* piece; given == Given::All && (piece = Hold(lock, next, true, next == offset));)
            given = piece->Give(&next, buffer, size, &used, packets);
        if (next == offset && (m_failed || given == Given::Misplaced)) {
            errno = m_failed ? EIO : EINVAL;
            return -1;
        }
        return static_cast<ssize_t>(next - offset);
    }

private:
    enum class Given { All, Full, Misplaced };

    // Stream bytes made from records: their packets whole, or (the walk's) without the samples
    // of their sonar packets, which are zeros where the stream is read through it.
    struct Piece {
        std::vector<BYTE> bytes;
        std::uint64_t at = 0;
        std::uint64_t size = 0;   // of the stream
        bool heads = false;
        // The bytes in front of this are let go: they are moved out only once they are as many
        // as those behind them, so that moving them costs no more than taking them did.
        std::size_t skip = 0;
        bool Has(std::uint64_t offset) const { return offset >= at && offset - at < size; }
        std::size_t Held() const { return bytes.size() - skip; }
        void Compact()
        {
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(skip));
            skip = 0;
        }

        // Its packets' places: in the stream and in bytes, and how much of each bytes holds.
        template <class F>
        void ForEachPacket(F&& f) const
        {
            std::uint64_t stream = at;
            for (std::size_t pos = skip; pos + SDS_HEADER_SIZE <= bytes.size();) {
                SDSHeader h;
                std::memcpy(&h, bytes.data() + pos, sizeof h);
                const std::uint64_t whole = SDS_HEADER_SIZE + static_cast<std::uint64_t>(h.length);
                const std::size_t held = heads && h.tag == SDS_TAG_SNR2 ? SonarHeadBytes(pos) : static_cast<std::size_t>(whole);
                if (held > bytes.size() - pos || !f(stream, whole, pos, held))
                    return;
                stream += whole;
                pos += held;
            }
        }

        // The packets that end before offset are let go: all of them at once, else once they
        // are many, so that a walk far ahead is not moved for every packet taken.
        void DropBefore(std::uint64_t offset)
        {
            if (offset <= at)
                return;
            if (offset - at >= size) {
                bytes.clear();
                skip = 0;
                at += size;
                size = 0;
                return;
            }
            std::size_t cut = skip;
            std::uint64_t from = at;
            ForEachPacket([&](std::uint64_t stream, std::uint64_t whole, std::size_t pos, std::size_t) {
                cut = pos;
                from = stream;
                return stream + whole <= offset;
            });
            if (cut - skip < kDropBytes)
                return;
            size -= from - at;
            at = from;
            skip = cut;
            if (skip >= bytes.size() / 2)
                Compact();
        }

        // A sonar packet's header, head and descriptors; past the bytes when they hold no head.
        std::size_t SonarHeadBytes(std::size_t pos) const
        {
            const std::size_t count = pos + SDS_HEADER_SIZE;
            if (count + SDS_SNR2_HEAD_SIZE > bytes.size())
                return bytes.size() - pos + 1;
            return SDS_HEADER_SIZE + SDS_SNR2_HEAD_SIZE + sizeof(SDSChannelDescriptor) * bytes[count];
        }

        // The stream's bytes from offset, zeros for the samples left out; how many were copied.
        std::size_t CopyOut(std::uint64_t offset, BYTE* out, std::size_t size) const
        {
            const std::uint64_t end = std::min<std::uint64_t>(offset + size, at + this->size);
            std::uint64_t covered = offset;
            ForEachPacket([&](std::uint64_t stream, std::uint64_t whole, std::size_t pos, std::size_t held) {
                if (stream + whole <= offset)
                    return true;
                const std::uint64_t from = std::max(offset, stream), to = std::min(end, stream + whole);
                covered = std::max(covered, to);
                for (std::uint64_t k = from; k < to;) {
                    const std::uint64_t in = k - stream;
                    const std::uint64_t run = in < held ? std::min<std::uint64_t>(held, to - stream) - in : to - k;
                    if (in < held)
                        std::memcpy(out + (k - offset), bytes.data() + pos + in, static_cast<std::size_t>(run));
                    else
                        std::memset(out + (k - offset), 0, static_cast<std::size_t>(run));
                    k += run;
                }
                return stream + whole < end;
            });
            return static_cast<std::size_t>(covered - offset);
        }

        // Its packets from *next on, each without its samples, into the buffer as they fit.
        Given Give(std::uint64_t* next, BYTE* buffer, std::size_t size, std::size_t* used,
                   std::vector<inputformat::IndexedPacket>* packets) const
        {
            Given given = Given::All;
            ForEachPacket([&](std::uint64_t stream, std::uint64_t whole, std::size_t pos, std::size_t held) {
                if (stream + whole <= *next)
                    return true;
                const std::size_t kept = SonarCut(pos, held);
                if (stream != *next)
                    given = Given::Misplaced;
                else if (kept > size - *used)
                    given = Given::Full;
                else {
                    std::memcpy(buffer + *used, bytes.data() + pos, kept);
                    packets->push_back({stream, static_cast<std::uint32_t>(*used), static_cast<std::uint32_t>(kept)});
                    *used += kept;
                    *next = stream + whole;
                }
                return given == Given::All;
            });
            return given;
        }

        // A whole sonar packet's bytes up to its samples.
        std::size_t SonarCut(std::size_t pos, std::size_t held) const
        {
            SDSHeader h;
            std::memcpy(&h, bytes.data() + pos, sizeof h);
            return h.tag == SDS_TAG_SNR2 ? std::min(held, SonarHeadBytes(pos)) : held;
        }
    };

    ssize_t Read(std::uint64_t offset, void* buffer, std::size_t size, bool toIndex)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (toIndex)
            DropTaken(offset);
        std::size_t done = 0;
        while (done < size) {
            const std::uint64_t at = offset + done;
            const Piece* piece = Hold(lock, at, toIndex, true);
            if (!piece)
                break;
            const std::size_t n = piece->CopyOut(at, static_cast<BYTE*>(buffer) + done, size - done);
            if (n == 0)
                break;
            done += n;
        }
        if (done == 0 && m_failed) {
            errno = EIO;
            return -1;
        }
        return static_cast<ssize_t>(done);
    }

    // The index has taken the stream up to offset. Under m_lock.
    void DropTaken(std::uint64_t offset)
    {
        const std::size_t before = m_walked.Held();
        m_walked.DropBefore(offset);
        if (m_walkEnded && m_walked.Held() == 0 && m_walked.bytes.capacity() > 0) {
            // Taken whole: the room the walk ran ahead in is not kept for the survey's life.
            std::vector<BYTE>().swap(m_walked.bytes);
            m_walked.skip = 0;
        }
        if (m_walked.Held() < before)
            m_changed.notify_all();
    }

    // The piece that holds the stream's byte at: for the index, the walk's as it made it (its
    // samples not read), else its record made again whole. Null past the stream's end or when
    // the record cannot be read again, and where the walk on its own thread is not there yet
    // unless told to wait for it. Under m_lock, which that wait lets go.
    const Piece* Hold(std::unique_lock<std::mutex>& lock, std::uint64_t at, bool toIndex, bool wait)
    {
        if (toIndex && m_walked.Has(at))
            return &m_walked;
        if (m_piece.Has(at))
            return &m_piece;
        while (at >= m_streamEnd) {
            if (m_walkEnded)
                return nullptr;
            if (!toIndex) {
                // A packet read far ahead of the index: what the walk holds for the index is
                // made again when asked for, rather than the walk stopped for want of room.
                m_walked.DropBefore(at);
                m_changed.notify_all();
            }
            if (!m_aheadOn) {
                if (!Walk())
                    return nullptr;
            } else if (!wait) {
                return nullptr;
            } else {
                m_changed.wait(lock);
            }
        }
        if (toIndex && m_walked.Has(at))
            return &m_walked;
        const auto next = std::upper_bound(m_chunks.begin(), m_chunks.end(), at,
                                           [](std::uint64_t a, const Chunk& c) { return a < c.streamAt; });
        if (next == m_chunks.begin() || !Remake(*(next - 1)))
            return nullptr;
        return &m_piece;
    }

    // The walk's next record that gives packets: its packets, without their samples, appended
    // to into and its chunk, for the stream at streamAt, to chunks; the stream bytes it gives,
    // 0 at the walk's end. Only the walk's own state is touched: on the walk's thread it runs
    // outside m_lock.
    std::uint64_t WalkRecord(std::vector<BYTE>* into, std::uint64_t streamAt, std::vector<Chunk>* chunks)
    {
        if (!m_mapper)
            m_mapper.emplace(m_walker.Header(), nullptr);
        double lastPingTime = m_walker.LastPingTime();
        for (CXtfReader::Record kind; (kind = m_walker.Next()) != CXtfReader::Record::None;) {
            const std::size_t from = into->size();
            if (kind == CXtfReader::Record::Ping || kind == CXtfReader::Record::Navigation) {
                chunks->push_back(Chunk{streamAt, RecordOffset(m_walker, kind), lastPingTime, *m_mapper, m_clock, 0});
                XtfRecordPackets(m_walker, kind, *m_mapper, m_clock, m_walkScratch, into, false);
                if (into->size() > from) {
                    const std::uint64_t size = StreamBytesOf(*into, from);
                    chunks->back().bytes = static_cast<std::uint32_t>(size);
                    return size;
                }
                chunks->pop_back();
            } else {
                XtfRecordPackets(m_walker, kind, *m_mapper, m_clock, m_walkScratch, into, false);
            }
            lastPingTime = m_walker.LastPingTime();
        }
        return 0;
    }

    // The stream bytes of the walk's packets in bytes from from on.
    static std::uint64_t StreamBytesOf(const std::vector<BYTE>& bytes, std::size_t from)
    {
        std::uint64_t size = 0;
        for (std::size_t pos = from; pos + SDS_HEADER_SIZE <= bytes.size();) {
            SDSHeader h;
            std::memcpy(&h, bytes.data() + pos, sizeof h);
            const std::uint64_t whole = SDS_HEADER_SIZE + static_cast<std::uint64_t>(h.length);
            std::size_t held = static_cast<std::size_t>(whole);
            if (h.tag == SDS_TAG_SNR2)
                held = pos + SDS_HEADER_SIZE + SDS_SNR2_HEAD_SIZE > bytes.size()
                           ? bytes.size() - pos + 1
                           : SDS_HEADER_SIZE + SDS_SNR2_HEAD_SIZE + sizeof(SDSChannelDescriptor) * bytes[pos + SDS_HEADER_SIZE];
            if (held > bytes.size() - pos)
                break;
            size += whole;
            pos += held;
        }
        return size;
    }

    // The next record of the walk that gives packets joins the walked piece; false at the end.
    // The walk reads the pings' headers only: their samples are read when a ping is. Under
    // m_lock, with no walk on a thread of its own.
    bool Walk()
    {
        if (m_walkEnded)
            return false;
        const std::uint64_t size = WalkRecord(&m_walked.bytes, m_streamEnd, &m_chunks);
        if (size == 0) {
            EndWalk();
            return false;
        }
        m_walked.size += size;
        m_streamEnd += size;
        return true;
    }

    // The walk on a thread of its own, a batch of records at a time, never more than
    // kAheadBytes ahead of the index.
    void WalkOnItsOwn()
    {
        std::vector<BYTE> batch;
        batch.reserve(2 * kAheadBatchBytes);
        std::vector<Chunk> chunks;
        std::uint64_t streamAt = 0;
        {
            // The room it may run ahead in, at once: grown by doubling, each larger block would
            // be copied into and faulted in anew.
            std::lock_guard<std::mutex> guard(m_lock);
            m_walked.bytes.reserve(kAheadBytes + 2 * kAheadBatchBytes);
        }
        for (bool ended = false; !ended;) {
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_changed.wait(lock, [this] { return m_stop || m_walked.Held() < kAheadBytes; });
                if (m_stop)
                    return;
                streamAt = m_streamEnd;
            }
            batch.clear();
            chunks.clear();
            std::uint64_t size = 0;
            while (!ended && batch.size() < kAheadBatchBytes && !m_stop) {
                const std::uint64_t n = WalkRecord(&batch, streamAt + size, &chunks);
                ended = n == 0;
                size += n;
            }
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_walked.bytes.size() + batch.size() > m_walked.bytes.capacity())
                m_walked.Compact();
            m_walked.bytes.insert(m_walked.bytes.end(), batch.begin(), batch.end());
            m_walked.size += size;
            m_streamEnd += size;
            if (m_chunks.size() + chunks.size() > m_chunks.capacity() && m_walker.Position() > 0) {
                // Room for the whole file's records at once, as its share walked gives them,
                // rather than the chunks moved each time the list doubles.
                const double records = static_cast<double>(m_chunks.size() + chunks.size());
                const double whole = records * static_cast<double>(m_walker.FileSize()) / static_cast<double>(m_walker.Position());
                m_chunks.reserve(std::max(2 * m_chunks.capacity(), static_cast<std::size_t>(whole * 1.05) + 16));
            }
            for (Chunk& chunk : chunks)
                m_chunks.push_back(std::move(chunk));
            if (ended)
                EndWalk();
            m_changed.notify_all();
        }
    }

    // Under m_lock.
    void EndWalk()
    {
        m_walkEnded = true;
        if (!m_quiet && !m_stop) {
            for (const std::string& note : m_walker.Notes())
                inputformat::Tell(note);
            if (m_mapper)
                for (const std::string& note : m_mapper->Notes(m_path))
                    inputformat::Tell(note);
            if (!m_walker.Error().empty())
                inputformat::Tell(m_walker.Error() + " The pings before it are played.");
        }
        m_walker.Close();
        m_walking = false;
    }

    // The file's one sample scale, found when its first samples are asked for.
    bool MakeScale()
    {
        if (m_scale)
            return true;
        auto scale = std::make_shared<XtfSampleScale>();
        std::string why;
        if (!XtfFileScale(m_path, m_order, m_stop, scale.get(), &why)) {
            TRACE("CXtfPacketSource - %s\n", why.c_str());
            return false;
        }
        m_scale = std::move(scale);
        return true;
    }

    bool Remake(const Chunk& chunk)
    {
        if (!MakeScale() || (!m_picking && !(m_picking = m_picker.Open(m_path, m_order)))) {
            m_failed = true;
            return false;
        }
        const CXtfReader::Record kind = m_picker.Reread(chunk.xtfAt, chunk.lastPingTime);
        CXtfPingMapper mapper = chunk.mapper;
        mapper.SetScale(m_scale);
        CXtfStreamClock clock = chunk.clock;
        m_piece.bytes.clear();
        if (kind != CXtfReader::Record::None && RecordOffset(m_picker, kind) == chunk.xtfAt)
            XtfRecordPackets(m_picker, kind, mapper, clock, m_scratch, &m_piece.bytes);
        if (m_piece.bytes.size() != chunk.bytes) {
            // The file changed under the survey: nothing is made of it rather than other packets.
            m_piece.bytes.clear();
            m_piece.size = 0;
            m_failed = true;
            return false;
        }
        m_piece.at = chunk.streamAt;
        m_piece.size = m_piece.bytes.size();
        return true;
    }

    static std::uint64_t RecordOffset(const CXtfReader& reader, CXtfReader::Record kind)
    {
        switch (kind) {
        case CXtfReader::Record::Ping: return reader.Ping().offset;
        case CXtfReader::Record::Navigation: return reader.Navigation().offset;
        case CXtfReader::Record::Attitude: return reader.Attitude().offset;
        case CXtfReader::Record::Note: return reader.Note().offset;
        case CXtfReader::Record::None: break;
        }
        return 0;
    }

    const IInputFormat& m_format;
    const std::string m_path;
    const XtfPortOrder m_order;
    mutable std::mutex m_lock;
    // The walk's thread waits on it for room, the reads for the walk.
    std::condition_variable m_changed;
    // The walk: its reader, mapping (without a scale: it maps no samples), clock and scratch,
    // touched by one thread at a time (the walk's own, once it has one).
    CXtfReader m_walker;
    std::optional<CXtfPingMapper> m_mapper;
    CXtfStreamClock m_clock;
    XtfPingPackets m_walkScratch;
    CXtfReader m_picker;
    std::atomic<bool> m_stop{false};
    std::shared_ptr<const XtfSampleScale> m_scale;
    XtfPingPackets m_scratch;
    std::vector<Chunk> m_chunks;
    std::uint64_t m_streamEnd = 0;
    std::thread m_ahead;
    bool m_aheadOn = false;
    bool m_walking = false;
    bool m_picking = false;
    bool m_walkEnded = false;
    bool m_failed = false;
    bool m_quiet = false;
    Piece m_walked{{}, 0, 0, true};
    Piece m_piece;
};

} // namespace

void CXtfFormat::SetPortOrder(XtfPortOrder order)
{
    g_portOrder = order;
}

XtfPortOrder CXtfFormat::PortOrder()
{
    return g_portOrder.load();
}

bool CXtfFormat::Identifies(const std::string& path) const
{
    const int fd = CReadHandles::OpenForReading(path);
    if (fd < 0)
        return false;
    std::uint8_t head[kXtfHeaderBlock];
    struct stat st {};
    bool is = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= sizeof head &&
              ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && head[0] == kXtfFileFormat;
    if (is) {
        // Six channels' entries fit in the first block, the rest in blocks of eight.
        const int channels = (head[166] | head[167] << 8) + (head[168] | head[169] << 8);
        const std::uint64_t records = kXtfHeaderBlock * (1 + static_cast<std::uint64_t>(std::max(0, channels - 6) + 7) / 8);
        std::uint8_t mark[2] = {0, 0};
        if (records + 2 <= static_cast<std::uint64_t>(st.st_size))
            is = ::pread(fd, mark, 2, static_cast<off_t>(records)) == 2 && mark[0] == 0xCE && mark[1] == 0xFA;
    }
    ::close(fd);
    return is;
}

std::unique_ptr<IPacketSource> CXtfFormat::Open(const std::string& path, std::string* why) const
{
    auto source = std::make_unique<CXtfPacketSource>(*this, path, PortOrder());
    if (!source->Start(why))
        return nullptr;
    return source;
}
