#include "mosaic/CogFile.h"

#include "mosaic/CogDirectory.h"
#include "mosaic/CogTileStore.h"
#include "mosaic/RunDeflate.h"
#include "mosaic/WorkerPool.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

using cog::CTileStore;
using cog::Segment;

constexpr int kTile = CCogFile::kFileTile;
constexpr int kHalf = kTile / 2;
constexpr int kCanvas = CogPicture::kTileSize;
static_assert(kTile % kCanvas == 0, "a file tile is whole canvas tiles");
constexpr std::size_t kTileBytes = std::size_t(kTile) * kTile;
// Each tile in the file: its size before it, its last four bytes again after it.
constexpr std::uint32_t kFrame = 8;

// A tile halved into a quarter of one (kHalf rows of kHalf, a row every kTile bytes of out):
// each pixel the mean of the painted pixels of the two by two below it (for palette indexes
// the first painted one), nodata where none was.
void Halve(const std::uint8_t* in, std::uint8_t* out, bool nearest)
{
    // (sum + n / 2) / n for sums up to 4 x 255 + 2, exactly, as a multiply: no division a pixel.
    static constexpr std::uint32_t kPer[5] = {0, 65536, 32768, 21846, 16384};
    for (int y = 0; y < kHalf; ++y) {
        const std::uint8_t* r0 = in + std::size_t(2 * y) * kTile;
        const std::uint8_t* r1 = r0 + kTile;
        std::uint8_t* o = out + std::size_t(y) * kTile;
        if (nearest) {
            for (int x = 0; x < kHalf; ++x) {
                const std::uint8_t p0 = r0[2 * x], p1 = r0[2 * x + 1], p2 = r1[2 * x], p3 = r1[2 * x + 1];
                o[x] = p0 ? p0 : p1 ? p1 : p2 ? p2 : p3;
            }
            continue;
        }
        for (int x = 0; x < kHalf; ++x) {
            const std::uint32_t p0 = r0[2 * x], p1 = r0[2 * x + 1], p2 = r1[2 * x], p3 = r1[2 * x + 1];
            const std::uint32_t n = (p0 != 0) + (p1 != 0) + (p2 != 0) + (p3 != 0);
            o[x] = static_cast<std::uint8_t>(((p0 + p1 + p2 + p3 + n / 2) * kPer[n]) >> 16);
        }
    }
}

// A deflater and its output for each worker.
struct Deflater {
    libdeflate_compressor* compressor = nullptr;
    std::vector<std::uint8_t> out;
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater()
    {
        if (compressor)
            libdeflate_free_compressor(compressor);
    }
    bool Make()
    {
        // Level 2: on mosaics no slower than level 1 (on their long runs of alike pixels, faster
        // by a third) and smaller.
        compressor = libdeflate_alloc_compressor(2);
        if (!compressor)
            return false;
        out.resize(libdeflate_zlib_compress_bound(compressor, kTileBytes) + kFrame);
        return true;
    }
    // The tile framed: its size, the stream, the stream's last four bytes; 0 when it failed.
    std::uint32_t Compress(const std::uint8_t* tile)
    {
        // Mostly long runs: walked run by run, many times faster than looking for matches.
        std::size_t n = RunDeflate(tile, kTileBytes, out.data() + 4, out.size() - kFrame);
        if (n == 0)
            n = libdeflate_zlib_compress(compressor, tile, kTileBytes, out.data() + 4, out.size() - kFrame);
        if (n < 4)
            return 0;
        const auto size = static_cast<std::uint32_t>(n);
        for (int i = 0; i < 4; ++i)
            out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
        std::memcpy(out.data() + 4 + n, out.data() + n, 4);
        return size + kFrame;
    }
};

// Threads of our own, each with its deflater. Too few threads to be had only makes it slower.
class CWorkers {
public:
    CWorkers()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            try {
                auto d = std::make_unique<Deflater>();
                if (!d->Make())
                    break;
                m_deflaters.push_back(std::move(d));
            } catch (const std::bad_alloc&) {
                break;
            }
        }
        // This thread's, or no export.
        if (m_deflaters.empty())
            throw std::bad_alloc();
        const int started =
            m_threads.Start(static_cast<int>(m_deflaters.size()) - 1, [this](int i) { Loop(static_cast<unsigned>(i) + 1); });
        m_deflaters.resize(static_cast<std::size_t>(started) + 1);
    }
    ~CWorkers() { m_threads.Stop(m_lock, m_stop, m_start); }
    CWorkers(const CWorkers&) = delete;
    CWorkers& operator=(const CWorkers&) = delete;

    unsigned Count() const { return static_cast<unsigned>(m_threads.Size()) + 1; }
    Deflater& DeflaterOf(unsigned worker) { return *m_deflaters[worker]; }
    // serve(worker) on every worker, and on this thread as worker 0 once lead() has returned;
    // back when all have. Neither may throw.
    void Run(const std::function<void()>& lead, const std::function<void(unsigned)>& serve)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_serve = &serve;
            m_busy = static_cast<std::size_t>(m_threads.Size());
            ++m_round;
        }
        m_start.notify_all();
        lead();
        serve(0);
        std::unique_lock<std::mutex> lock(m_lock);
        m_done.wait(lock, [&] { return m_busy == 0; });
        m_serve = nullptr;
    }

private:
    void Loop(unsigned id)
    {
        std::uint64_t seen = 0;
        for (;;) {
            const std::function<void(unsigned)>* serve;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_start.wait(lock, [&] { return m_stop || m_round != seen; });
                if (m_stop)
                    return;
                seen = m_round;
                serve = m_serve;
            }
            (*serve)(id);
            std::lock_guard<std::mutex> lock(m_lock);
            if (--m_busy == 0)
                m_done.notify_one();
        }
    }

    std::vector<std::unique_ptr<Deflater>> m_deflaters;
    std::mutex m_lock;
    std::condition_variable m_start, m_done;
    const std::function<void(unsigned)>* m_serve = nullptr;
    std::size_t m_busy = 0;
    std::uint64_t m_round = 0;
    bool m_stop = false;
    CWorkerPool m_threads;
};

// The workers for one export. The process keeps one set once made (making the threads and their
// deflaters' tables took about as long as compressing a small picture), for one export at a
// time: another at the same time, or one in a forked child, which has none of its parent's
// threads, makes its own.
class CWorkersLease {
public:
    CWorkersLease() : m_held(SharedLock(), std::try_to_lock)
    {
        static const pid_t maker = getpid();
        if (m_held.owns_lock() && maker == getpid()) {
            // Never destroyed: idle threads at exit cost nothing, and an export may run then.
            static CWorkers* shared = new CWorkers;
            m_workers = shared;
        } else {
            m_own = std::make_unique<CWorkers>();
            m_workers = m_own.get();
        }
    }
    CWorkers& operator*() const { return *m_workers; }
    CWorkers* operator->() const { return m_workers; }

private:
    static std::mutex& SharedLock()
    {
        static std::mutex lock;
        return lock;
    }
    std::unique_lock<std::mutex> m_held;
    std::unique_ptr<CWorkers> m_own;
    CWorkers* m_workers = nullptr;
};

// Tiles of a kTile square, reused.
class CTilePool {
public:
    // Cleared when asked: a full picture's tile is written whole as it is read.
    std::uint8_t* Get(bool cleared)
    {
        std::uint8_t* t;
        if (m_free.empty()) {
            m_all.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kTileBytes));
            // Room for every tile to come back: Put, on a worker, must not throw.
            m_free.reserve(m_all.size());
            t = m_all.back().get();
        } else {
            t = m_free.back();
            m_free.pop_back();
        }
        if (cleared)
            std::memset(t, 0, kTileBytes);
        return t;
    }
    void Put(std::uint8_t* t) { m_free.push_back(t); }

private:
    std::vector<std::unique_ptr<std::uint8_t[]>> m_all;
    std::vector<std::uint8_t*> m_free;
};

// Writes all of iov (count of them) to fd, however the kernel splits it.
bool WriteAll(int fd, iovec* iov, int count)
{
    while (count > 0) {
        const ssize_t n = writev(fd, iov, std::min(count, IOV_MAX));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        auto left = static_cast<std::size_t>(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<std::uint8_t*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

// Z order of a grid: a parent's four children come one after another, so that a level's tile is
// made as soon as its part of the picture has been read, and few wait half-made.
std::uint32_t Compact(std::uint64_t m)
{
    m &= 0x5555555555555555ull;
    m = (m | (m >> 1)) & 0x3333333333333333ull;
    m = (m | (m >> 2)) & 0x0F0F0F0F0F0F0F0Full;
    m = (m | (m >> 4)) & 0x00FF00FF00FF00FFull;
    m = (m | (m >> 8)) & 0x0000FFFF0000FFFFull;
    m = (m | (m >> 16)) & 0x00000000FFFFFFFFull;
    return static_cast<std::uint32_t>(m);
}

// The sizes of the levels: the picture, then each halved (rounding up) until one tile holds it.
std::vector<std::pair<int, int>> Levels(int width, int height)
{
    std::vector<std::pair<int, int>> levels{{width, height}};
    while (levels.back().first > kTile || levels.back().second > kTile)
        levels.emplace_back((levels.back().first + 1) / 2, (levels.back().second + 1) / 2);
    return levels;
}


// The picture's levels, the full one first, and where each of their tiles waits, compressed,
// for its turn in the file.
struct Pyramid {
    std::vector<std::pair<int, int>> levels;   // pixels a level
    std::vector<int> nx, ny;                   // tiles a level
    std::vector<std::vector<Segment>> segments;

    explicit Pyramid(const CogPicture& p) : levels(Levels(p.tilesX * kCanvas, p.tilesY * kCanvas))
    {
        for (const auto& [w, h] : levels) {
            nx.push_back((w + kTile - 1) / kTile);
            ny.push_back((h + kTile - 1) / kTile);
            segments.emplace_back(static_cast<std::size_t>(nx.back()) * static_cast<std::size_t>(ny.back()));
        }
    }
    int Top() const { return static_cast<int>(levels.size()) - 1; }
    Segment& At(int level, int x, int y)
    {
        const auto k = static_cast<std::size_t>(level);
        return segments[k][static_cast<std::size_t>(y) * nx[k] + x];
    }
};

// Tiles with nothing painted are all alike: compressed once.
Segment EmptyTile(CWorkers& workers)
{
    static const std::vector<std::uint8_t> emptyTile = [&] {
        const std::vector<std::uint8_t> zeros(kTileBytes, 0);
        Deflater& d = workers.DeflaterOf(0);
        const std::uint32_t n = d.Compress(zeros.data());
        if (n == 0)
            throw std::bad_alloc();
        return std::vector<std::uint8_t>(d.out.begin(), d.out.begin() + n);
    }();
    return Segment{emptyTile.data(), -1, static_cast<std::uint32_t>(emptyTile.size())};
}

// The share of the progress that reading and making the tiles takes; the file's writing the rest.
constexpr double kReadShare = 0.85;

// Every level's tiles made: the full picture's handed out here in Z order, the workers reading
// each (side by side: reading the canvas out took as long as compressing it), halving it into
// its parent's quarter and compressing it into its place. A parent is queued once its last
// child is halved, so that the levels above are made while the full one is still read; a few
// full tiles are in hand at a time, so that memory stays bounded. Cancelled or failed, the rest
// is left unmade.
class CTileMaker {
public:
    CTileMaker(const CogPicture& p, Pyramid& pyramid, CWorkers& workers, CTileStore& store,
               const CCogFile::Progress& progress)
        : m_picture(p), m_pyramid(pyramid), m_workers(workers), m_store(store), m_progress(progress),
          m_empty(EmptyTile(workers)), m_top(pyramid.Top()), m_nearest(p.palette),
          m_mostInHand(4 * std::size_t(workers.Count()))
    {
    }

    // False with why, or with cancelled set when the progress said stop.
    bool Make(std::string* why, bool* cancelled)
    {
        m_workers.Run([this] { Lead(); }, [this](unsigned worker) { Serve(worker); });
        if (m_outOfMemory) {
            *why = "no memory for the picture's tiles.";
            return false;
        }
        if (m_cancelled) {
            *cancelled = true;
            return false;
        }
        if (m_failedBecause) {
            *why = m_failedBecause;
            if (m_failedErrno)
                *why += std::string(": ") + std::strerror(m_failedErrno);
            *why += ".";
            return false;
        }
        return true;
    }

private:
    // A tile to make: read (the full picture's), halved into its parent's quarter, then
    // compressed into its place.
    struct Job {
        int level, x, y;
        std::uint8_t* tile;   // null when nothing was painted in it
        std::uint8_t* parentQuarter;
        bool unread = false;  // the full picture's, its tile still to be read into
    };
    struct Parent {
        std::uint8_t* tile;
        int expected, received;
        bool any;
    };
    static std::uint64_t Key(int level, int x, int y)
    {
        return (std::uint64_t(level) << 48) | (std::uint64_t(x) << 24) | std::uint64_t(y);
    }

    // Whatever happens here, the workers are told that nothing more is coming.
    void Lead()
    {
        try {
            ReadAll();
        } catch (const std::exception&) {
            std::lock_guard<std::mutex> held(m_lock);
            m_outOfMemory = true;
            m_stop = true;
        }
        std::lock_guard<std::mutex> held(m_lock);
        m_reading = false;
        m_wake.notify_all();
    }
    void ReadAll()
    {
        std::uint32_t side = 1;
        while (side < static_cast<std::uint32_t>(std::max(m_pyramid.nx[0], m_pyramid.ny[0])))
            side *= 2;
        const std::uint64_t cells = std::uint64_t(side) * side;
        const std::size_t fullTiles = m_pyramid.segments[0].size();
        const std::size_t reportEvery = std::max<std::size_t>(fullTiles / 50, 1);
        std::size_t read = 0;
        for (std::uint64_t m = 0; m < cells; ++m) {
            const int x = static_cast<int>(Compact(m)), y = static_cast<int>(Compact(m >> 1));
            if (x >= m_pyramid.nx[0] || y >= m_pyramid.ny[0])
                continue;
            std::uint8_t* tile = TileInHand();
            if (!tile)
                return;
            Queue(Job{0, x, y, tile, nullptr, true});
            if (++read % reportEvery == 0 && m_progress &&
                !m_progress(kReadShare * static_cast<double>(read) / static_cast<double>(fullTiles))) {
                std::lock_guard<std::mutex> held(m_lock);
                m_cancelled = true;
                m_stop = true;
                return;
            }
        }
    }
    // A tile for the next full one once fewer than the most are in hand; null once stopped. No
    // room: a job made here rather than waited for (there may be no worker but this thread).
    std::uint8_t* TileInHand()
    {
        std::unique_lock<std::mutex> held(m_lock);
        while (m_fullInHand >= m_mostInHand && !m_stop) {
            if (m_queue.empty()) {
                m_room.wait(held);
                continue;
            }
            Job j = m_queue.front();
            m_queue.pop_front();
            held.unlock();
            MakeJob(j, m_workers.DeflaterOf(0));
            held.lock();
        }
        if (m_stop)
            return nullptr;
        std::uint8_t* tile = m_tiles.Get(false);
        ++m_fullInHand;
        return tile;
    }
    // The full picture's tile (x, y) from its four canvas tiles; false when none was painted.
    bool ReadFull(int x, int y, std::uint8_t* tile)
    {
        bool painted = false;
        for (int q = 0; q < 4; ++q) {
            const int cx = 2 * x + (q & 1), cy = 2 * y + (q >> 1);
            std::uint8_t* corner = tile + std::size_t(q >> 1) * kCanvas * kTile + std::size_t(q & 1) * kCanvas;
            if (cx < m_picture.tilesX && cy < m_picture.tilesY && m_picture.readTile(cx, cy, corner, kTile)) {
                painted = true;
                continue;
            }
            for (int r = 0; r < kCanvas; ++r)
                std::memset(corner + std::size_t(r) * kTile, 0, kCanvas);
        }
        return painted;
    }
    // A full tile handed to the workers to read.
    void Queue(Job j)
    {
        {
            std::lock_guard<std::mutex> held(m_lock);
            QuarterOf(j);
            m_queue.push_back(j);
            ++m_active;
        }
        m_wake.notify_one();
    }

    void Serve(unsigned worker)
    {
        Deflater& d = m_workers.DeflaterOf(worker);
        for (;;) {
            Job j;
            {
                std::unique_lock<std::mutex> held(m_lock);
                m_wake.wait(held, [&] { return !m_queue.empty() || (!m_reading && m_active == 0); });
                if (m_queue.empty())
                    return;
                j = m_queue.front();
                m_queue.pop_front();
            }
            MakeJob(j, d);
        }
    }
    // A job made: its parent one child nearer whole (and queued once it is, so that the levels
    // above are made while this one is still compressing), then compressed.
    void MakeJob(Job& j, Deflater& d)
    {
        if (j.unread)
            Read(j);
        if (j.tile && j.parentQuarter)
            Halve(j.tile, j.parentQuarter, m_nearest);
        try {
            std::lock_guard<std::mutex> held(m_lock);
            if (j.level < m_top)
                ChildHalved(j);
        } catch (const std::exception&) {
            Fail("no memory for the picture's tiles", ENOMEM);
        }
        Compress(j, d);
        std::lock_guard<std::mutex> held(m_lock);
        if (j.tile)
            m_tiles.Put(j.tile);
        if (j.level == 0) {
            --m_fullInHand;
            m_room.notify_one();
        }
        if (--m_active == 0 && !m_reading)
            m_wake.notify_all();
    }
    // The job's full tile read; its tile given back when nothing was painted in it, or once the
    // making stopped.
    void Read(Job& j)
    {
        bool painted = false;
        try {
            painted = !m_stop && ReadFull(j.x, j.y, j.tile);
        } catch (const std::exception&) {
            std::lock_guard<std::mutex> held(m_lock);
            m_outOfMemory = true;
            m_stop = true;
        }
        if (painted)
            return;
        std::lock_guard<std::mutex> held(m_lock);
        m_tiles.Put(j.tile);
        j.tile = nullptr;
    }
    // The job's parent one child nearer whole, queued once it is. Under m_lock.
    void ChildHalved(const Job& j)
    {
        const std::uint64_t at = Key(j.level + 1, j.x / 2, j.y / 2);
        Parent& parent = m_parents.at(at);
        parent.any = parent.any || j.tile;
        if (++parent.received != parent.expected)
            return;
        Job next{j.level + 1, j.x / 2, j.y / 2, parent.tile, nullptr};
        if (!parent.any) {
            m_tiles.Put(parent.tile);
            next.tile = nullptr;
        }
        m_parents.erase(at);
        QuarterOf(next);
        m_queue.push_back(next);
        ++m_active;
        m_wake.notify_one();
    }
    // The job's place in its parent, the parent made when it is the first child's. Under m_lock.
    void QuarterOf(Job& j)
    {
        j.parentQuarter = nullptr;
        if (j.level >= m_top)
            return;
        const int px = j.x / 2, py = j.y / 2;
        const auto k = static_cast<std::size_t>(j.level);
        auto [it, made] = m_parents.try_emplace(Key(j.level + 1, px, py), Parent{nullptr, 0, 0, false});
        if (made) {
            it->second.tile = m_tiles.Get(true);
            it->second.expected = (std::min(2 * px + 2, m_pyramid.nx[k]) - 2 * px) *
                                  (std::min(2 * py + 2, m_pyramid.ny[k]) - 2 * py);
        }
        j.parentQuarter = it->second.tile + std::size_t(j.y & 1) * kHalf * kTile + std::size_t(j.x & 1) * kHalf;
    }
    // The job's tile compressed into its place, unless the making stopped.
    void Compress(const Job& j, Deflater& d)
    {
        Segment& s = m_pyramid.At(j.level, j.x, j.y);
        if (!j.tile) {
            s = m_empty;
        } else if (!m_stop) {
            const std::uint32_t n = d.Compress(j.tile);
            const char* because = n == 0 ? "the picture could not be compressed" : m_store.Put(d.out.data(), n, &s);
            if (because)
                Fail(because, n == 0 ? 0 : errno);
        }
    }
    void Fail(const char* because, int error)
    {
        std::lock_guard<std::mutex> held(m_lock);
        if (!m_failedBecause) {
            m_failedBecause = because;
            m_failedErrno = error;
        }
        m_stop = true;
    }

    const CogPicture& m_picture;
    Pyramid& m_pyramid;
    CWorkers& m_workers;
    CTileStore& m_store;
    const CCogFile::Progress& m_progress;
    const Segment m_empty;
    const int m_top;
    const bool m_nearest;
    const std::size_t m_mostInHand;
    // Under m_lock: the queue, the parents, the tiles and how the making stands.
    std::mutex m_lock;
    std::condition_variable m_wake, m_room;
    std::deque<Job> m_queue;
    std::unordered_map<std::uint64_t, Parent> m_parents;
    CTilePool m_tiles;
    std::size_t m_active = 0;       // jobs queued or being made
    std::size_t m_fullInHand = 0;   // the full picture's tiles read and not yet made
    bool m_reading = true;
    std::atomic<bool> m_stop{false};   // read unlocked by a worker about to compress
    const char* m_failedBecause = nullptr;
    int m_failedErrno = 0;
    bool m_outOfMemory = false, m_cancelled = false;
};

// The file's head: its directories, with every tile placed after them, smallest level first,
// each level row by row; the larger format when asked or when the file needs it. total: the
// file's bytes.
std::vector<std::uint8_t> LayOut(const CogPicture& p, const Pyramid& pyramid, std::uint64_t* total)
{
    const std::vector<std::pair<int, int>>& levels = pyramid.levels;
    std::uint64_t data = 0;
    for (const auto& level : pyramid.segments)
        for (const Segment& s : level)
            data += s.bytes;
    std::vector<std::vector<std::uint64_t>> offsets(levels.size()), counts(levels.size());
    for (std::size_t k = 0; k < levels.size(); ++k) {
        offsets[k].assign(pyramid.segments[k].size(), 0);
        counts[k].assign(pyramid.segments[k].size(), 0);
    }
    bool big = p.bigTiff;
    std::size_t head = cog::Directories(p, levels, offsets, counts, big).size();
    if (!big && head + data > 0xFFFFFFFFull) {
        big = true;
        head = cog::Directories(p, levels, offsets, counts, big).size();
    }
    std::uint64_t at = head;
    for (int k = pyramid.Top(); k >= 0; --k)
        for (std::size_t i = 0; i < pyramid.segments[static_cast<std::size_t>(k)].size(); ++i) {
            const Segment& s = pyramid.segments[static_cast<std::size_t>(k)][i];
            offsets[static_cast<std::size_t>(k)][i] = at + 4;
            counts[static_cast<std::size_t>(k)][i] = s.bytes - kFrame;
            at += s.bytes;
        }
    *total = at;
    return cog::Directories(p, levels, offsets, counts, big);
}

// The head and the tiles into fd, in runs of about kRun bytes, each told to the progress: the
// bar moves by the bytes written, and a cancel is heard within a run however slow the disk,
// for tiles from memory and from the scratch file alike.
bool WriteFile(int fd, const std::vector<std::uint8_t>& head, std::uint64_t total, const Pyramid& pyramid,
               const CTileStore& store, const CCogFile::Progress& progress, std::string* why, bool* cancelled)
{
    constexpr std::uint64_t kRun = std::uint64_t(1) << 20;
    std::uint64_t written = 0, reported = 0;
    std::size_t pending = 0;
    std::vector<iovec> iov;
    std::vector<std::uint8_t> bounce;
    auto unwritten = [&] {
        *why = std::strerror(errno ? errno : EIO) + std::string(".");
        return false;
    };
    std::uint64_t flushed = 0;
    auto flush = [&]() {
        if (!WriteAll(fd, iov.data(), static_cast<int>(iov.size())))
            return false;
        // The disk starts on what was written while the rest is: the landing's fsync that
        // publishes the file then waits for the tail alone. Only a hint: the fsync still
        // says whether it all reached the disk.
        if (written > flushed)
            ::sync_file_range(fd, static_cast<off_t>(flushed), static_cast<off_t>(written - flushed),
                              SYNC_FILE_RANGE_WRITE);
        flushed = written;
        iov.clear();
        pending = 0;
        return true;
    };
    iov.push_back({const_cast<std::uint8_t*>(head.data()), head.size()});
    written += head.size();
    for (int k = pyramid.Top(); k >= 0; --k)
        for (const Segment& s : pyramid.segments[static_cast<std::size_t>(k)]) {
            if (s.memory) {
                iov.push_back({const_cast<std::uint8_t*>(s.memory), s.bytes});
                pending += s.bytes;
            } else {
                if (!flush())
                    return unwritten();
                bounce.resize(s.bytes);
                errno = 0;
                const ssize_t got = pread(store.ScratchFd(), bounce.data(), s.bytes, s.scratchAt);
                if (got != static_cast<ssize_t>(s.bytes)) {
                    // Not the output's fault: said as the scratch's.
                    *why = store.Unread();
                    return false;
                }
                iov.push_back({bounce.data(), s.bytes});
                if (!flush())
                    return unwritten();
            }
            written += s.bytes;
            if ((iov.size() >= IOV_MAX || pending >= kRun) && !flush())
                return unwritten();
            if (written - reported >= kRun) {
                reported = written;
                if (progress &&
                    !progress(kReadShare + (1 - kReadShare) * static_cast<double>(written) / static_cast<double>(total))) {
                    *cancelled = true;
                    return false;
                }
            }
        }
    if (!flush())
        return unwritten();
    if (progress && !progress(1.0)) {
        *cancelled = true;
        return false;
    }
    return true;
}

} // namespace

bool CCogFile::Write(int fd, const CogPicture& p, const Progress& progress, std::string* why, bool* cancelled)
{
    *cancelled = false;
    try {
        Pyramid pyramid(p);
        CWorkersLease workers;
        CTileStore store(std::max<std::size_t>(p.memoryBudget / 4, kTileBytes), p.scratchFolder);
        if (!CTileMaker(p, pyramid, *workers, store, progress).Make(why, cancelled))
            return false;
        std::uint64_t total = 0;
        const std::vector<std::uint8_t> head = LayOut(p, pyramid, &total);
        return WriteFile(fd, head, total, pyramid, store, progress, why, cancelled);
    } catch (const std::bad_alloc&) {
        *why = "no memory for the picture's tiles.";
        return false;
    } catch (const std::system_error& e) {
        *why = std::string(e.what()) + ".";
        return false;
    }
}
