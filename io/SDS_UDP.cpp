#include "io/SDS_UDP.h"

#include "io/DatagramLoss.h"
#include "io/WorkerThread.h"
#include "platform/Trace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// --- SDSPacketSlot ---

namespace {

const char* const kLinkName = "SDS over UDP";

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The tags producers send. Inside a packet a datagram is taken for the next packet's first
// one only when it opens with one of these: a payload (a run of zero samples, say) can
// pass the header checksum, but hardly with a known tag as well.
bool IsKnownTag(std::uint32_t tag)
{
    switch (tag) {
    case SDS_TAG_SYNC: case SDS_TAG_SNR: case SDS_TAG_SNR2: case SDS_TAG_NAV: case SDS_TAG_NMEA:
    case SDS_TAG_ORNT: case SDS_TAG_FAT: case SDS_TAG_MAG: case SDS_TAG_PT: case SDS_TAG_TEV:
    case SDS_TAG_WYR: case SDS_TAG_WYQ: case SDS_TAG_QOLT: case SDS_TAG_ZELL: case SDS_TAG_COT1:
    case SDS_TAG_MARK:
        return true;
    default:
        return false;
    }
}

std::uint32_t LengthOf(const BYTE* header)
{
    std::uint32_t length;
    std::memcpy(&length, header, sizeof length);
    return length;
}

std::uint32_t TagOf(const BYTE* header)
{
    std::uint32_t tag;
    std::memcpy(&tag, header + 8, sizeof tag);
    return tag;
}

} // namespace

void SDSPacketSlot::Reset()
{
    assembled = 0;
    datagrams = 0;
    started = false;
}

bool SDSPacketSlot::IsHeaderValid(const BYTE* h)
{
    if (SDSChecksum(h, 15) != h[15])
        return false;
    if (TagOf(h) == SDS_TAG_SYNC)
        return h[12] == 0xAA && h[13] == 0xAA && h[14] == 0xAA && LengthOf(h) == 6;
    return true;
}

bool SDSPacketSlot::CanStartPacket(const BYTE* data, int len)
{
    // A shorter datagram would be judged partly by bytes an earlier packet left in the slot.
    return len >= static_cast<int>(sizeof(SDSHeader)) && IsHeaderValid(data) && LengthOf(data) <= io::kMaxSDSPayload;
}

BYTE* SDSPacketSlot::ReceiveArea(int maxLen)
{
    const int offset = started ? assembled : 0;
    const std::int64_t need = std::int64_t(offset) + maxLen;
    if (!buffer && owner)
        owner->TakeBuffer(*this);
    const int have = capacity;
    if (need > have) {
        // Doubling keeps the copies of a growing packet few; no packet needs more than the
        // largest one plus a datagram.
        std::int64_t grown = std::max<std::int64_t>(need, std::min<std::int64_t>(std::int64_t(have) * 2,
                                                                                io::kMaxSDSPacket + maxLen));
        grown = (grown + 4095) & ~std::int64_t(4095);
        std::unique_ptr<BYTE[]> bigger(new (std::nothrow) BYTE[static_cast<std::size_t>(grown)]);
        if (!bigger)
            return nullptr;
        if (offset > 0)
            std::memcpy(bigger.get(), buffer.get(), static_cast<std::size_t>(offset));
        buffer = std::move(bigger);
        capacity = static_cast<int>(grown);
        if (owner)
            owner->CountAllocated(static_cast<std::size_t>(grown - have));
    }
    return buffer.get() + offset;
}

bool SDSPacketSlot::Take(int len, Counts& counts)
{
    if (len <= 0) {
        ++counts.invalid;
        return false;
    }
    BYTE* data = buffer.get() + (started ? assembled : 0);
    if (started && CanStartPacket(data, len) && IsKnownTag(TagOf(data))) {
        // The rest of the packet in progress was lost: give up on it, not on this one too.
        ++counts.broken;
        std::memmove(buffer.get(), data, static_cast<std::size_t>(len));
        Reset();
        data = buffer.get();
    }
    if (started) {
        assembled += len;
        ++datagrams;
    } else if (CanStartPacket(data, len)) {
        assembled = len;
        datagrams = 1;
        started = true;
    } else {
        ++counts.invalid;
        return false;
    }
    const std::int64_t total = std::int64_t(LengthOf(buffer.get())) + std::int64_t(sizeof(SDSHeader));
    if (assembled < total)
        return false;
    // A packet that arrived whole was judged by its header alone; one pieced together from
    // several datagrams may hold pieces of others, and must pass its payload checksum too.
    if (datagrams > 1 && !IsSDSPayloadValid(Header())) {
        ++counts.broken;
        Reset();
        return false;
    }
    return true;
}

// --- SDSPacketRing ---

SDSPacketRing::SDSPacketRing() : m_Slots(kCapacity)
{
    for (auto& s : m_Slots)
        s.owner = this;
    m_Pool.reserve(kCapacity);
}

void SDSPacketRing::TakeBuffer(SDSPacketSlot& slot)
{
    std::lock_guard<std::mutex> guard(m_PoolLock);
    if (m_Pool.empty())
        return;
    slot.buffer = std::move(m_Pool.back().data);
    slot.capacity = m_Pool.back().capacity;
    m_Pool.pop_back();
}

void SDSPacketRing::Reset()
{
    for (auto& s : m_Slots) {
        s.Reset();
        s.full.store(0, std::memory_order_release);
    }
    m_nWrite.store(0, std::memory_order_release);
    m_nRead.store(kCapacity - 1, std::memory_order_release);
}

SDSPacketSlot* SDSPacketRing::GetWriteSlot()
{
    SDSPacketSlot& s = m_Slots[static_cast<size_t>(m_nWrite.load(std::memory_order_relaxed))];
    return s.full.load(std::memory_order_acquire) ? nullptr : &s;
}

void SDSPacketRing::CommitWrite()
{
    const int w = m_nWrite.load(std::memory_order_relaxed);
    m_Slots[static_cast<size_t>(w)].full.store(1, std::memory_order_release);
    const int next = (w + 1) % kCapacity;
    if (next != m_nRead.load(std::memory_order_acquire))
        m_nWrite.store(next, std::memory_order_release);
}

SDSPacketSlot* SDSPacketRing::GetReadSlot()
{
    const int next = (m_nRead.load(std::memory_order_relaxed) + 1) % kCapacity;
    if (next == m_nWrite.load(std::memory_order_acquire))
        return nullptr;
    SDSPacketSlot& s = m_Slots[static_cast<size_t>(next)];
    if (!s.full.load(std::memory_order_acquire))
        return nullptr;
    m_nRead.store(next, std::memory_order_release);
    return &s;
}

void SDSPacketRing::ReleaseReadSlot(SDSPacketSlot* slot)
{
    slot->Reset();
    if (slot->buffer) {
        std::lock_guard<std::mutex> guard(m_PoolLock);
        m_Pool.push_back({std::move(slot->buffer), slot->capacity});
        slot->capacity = 0;
    }
    slot->full.store(0, std::memory_order_release);
}

// --- CSDS_UDP ---

CSDS_UDP::CSDS_UDP() = default;

CSDS_UDP::~CSDS_UDP()
{
    // The threads work on this object's ring and sink: they end before it goes.
    Close();
}

int CSDS_UDP::Listen(int port)
{
    if (m_Socket != INVALID_SOCKET || IsListening())
        Close();
    m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_Socket == INVALID_SOCKET)
        return 0;
    m_dwSender.store(0);
    // Address reuse is for taking a named port back at once; with it, a port the system
    // chooses may be one another reusing socket holds already.
    if (port != 0) {
        int one = 1;
        ::setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    // Room for a burst of datagrams while the receive thread is not scheduled (the system
    // caps the size it grants); what overflows it is counted.
    m_nReceiveBuffer = io::PrepareReceiveSocket(m_Socket, io::kSDSReceiveBurstBytes);
    io::LogReceiveBuffer(kLinkName, io::kSDSReceiveBurstBytes, m_nReceiveBuffer);
    m_SocketDrops.Reset();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(m_Socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 0;
    socklen_t length = sizeof addr;
    if (::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        m_nLocalPort.store(ntohs(addr.sin_port));
    m_nMaxMsgSize = UDP_MAX_MSG_SIZE;
    // Packets left from an earlier session are not handed on. The slots take memory as
    // packets need it; the spare buffer only catches datagrams while the ring is full.
    m_Ring.Reset();
    if (!m_pReceiveBuffer)
        m_pReceiveBuffer.reset(new BYTE[static_cast<std::size_t>(m_nMaxMsgSize)]);
    StartReceiveThread();
    StartDispatchThread();
    return 1;
}

int CSDS_UDP::Connect(const std::string& ip, int port)
{
    if (IsListening())
        Close();
    io::CloseSocket(m_Socket);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (!io::ParseIPv4(ip, &addr.sin_addr.s_addr)) {
        errno = EINVAL;
        return 0;
    }
    m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_Socket == INVALID_SOCKET)
        return 0;
    if (::connect(m_Socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // A broadcast destination (the data output's default) needs SO_BROADCAST first.
        if (errno != EACCES)
            return 0;
        int one = 1;
        if (::setsockopt(m_Socket, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
            ::connect(m_Socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return 0;
    }
    m_nMaxMsgSize = UDP_MAX_MSG_SIZE;
    return 1;
}

int CSDS_UDP::SetCallback(CSDSCallback* sink)
{
    if (!sink)
        return 0;
    m_pSink.store(sink, std::memory_order_release);
    return 1;
}

int CSDS_UDP::Send(const char* data, int length)
{
    return io::SendInDatagrams(m_Socket, data, length, m_nMaxMsgSize);
}

int CSDS_UDP::Close()
{
    m_nLocalPort.store(0);
    // Shutting down wakes the receive thread; the descriptor is closed once no thread uses it.
    if (m_Socket != INVALID_SOCKET)
        ::shutdown(m_Socket, SHUT_RDWR);
    StopDeviceThread(m_ReceiveThread, m_bReceiveRunning, 1000, "CSDS_UDP::Close");
    m_bDispatchRunning.store(false);
    {
        std::lock_guard<std::mutex> guard(m_WakeLock);
    }
    m_Wake.notify_all();
    StopDeviceThread(m_DispatchThread, m_bDispatchRunning, 1000, "CSDS_UDP::Close");
    io::CloseSocket(m_Socket);
    return 1;
}

void CSDS_UDP::StartReceiveThread()
{
    if (m_bReceiveRunning.load())
        return;
    if (m_ReceiveThread.Joinable())
        m_ReceiveThread.Join();
    m_bReceiveRunning.store(true);
    m_ReceiveThread.Start([this] { ProcessEvents(); });
}

void CSDS_UDP::StartDispatchThread()
{
    if (m_bDispatchRunning.load())
        return;
    if (m_DispatchThread.Joinable())
        m_DispatchThread.Join();
    m_bDispatchRunning.store(true);
    m_DispatchThread.Start([this] { DispatchPackets(); });
}

int CSDS_UDP::ProcessEvents()
{
    while (m_bReceiveRunning.load(std::memory_order_acquire)) {
        if (m_Socket == INVALID_SOCKET) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pollfd p{m_Socket, POLLIN, 0};
        int r = ::poll(&p, 1, 10);
        if (r < 0 && errno != EINTR)
            TRACE("CSDS_UDP:ProcessEvents - select error %u\n", static_cast<unsigned>(errno));
        // A packet completed while the ring was full stays at the write index until the
        // dispatch thread has made room; move on as soon as it has.
        if (!m_Ring.GetWriteSlot()) {
            m_Ring.CommitWrite();
            if (m_Ring.GetWriteSlot())
                WakeDispatch();
        }
        if (r > 0 && (p.revents & POLLIN))
            ReadDatagrams();
        else if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // being closed
    }
    return 8008;
}

void CSDS_UDP::WakeDispatch()
{
    // Pairs with the fence in DispatchPackets: either it sees the packet before it waits, or
    // this sees it waiting.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_bDispatchWaiting.load(std::memory_order_relaxed)) {
        // Passing through the lock orders the packet before the waiter's check; notifying
        // after it lets the woken thread take the lock without blocking on this one.
        { std::lock_guard<std::mutex> guard(m_WakeLock); }
        m_Wake.notify_one();
    }
}

bool CSDS_UDP::HasPacketReady()
{
    const int next = (m_Ring.GetReadIndex() + 1) % SDSPacketRing::kCapacity;
    return next != m_Ring.GetWriteIndex() && m_Ring.Slot(next).full.load(std::memory_order_acquire);
}

bool CSDS_UDP::AwaitPacketBriefly()
{
    // Packets of a busy stream come microseconds apart: watching for the next one a little
    // while saves both threads a futex call and a context switch per packet.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    do {
        for (int i = 0; i < 64; ++i) {
            if (HasPacketReady())
                return true;
            CpuRelax();
        }
    } while (m_bDispatchRunning.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until);
    return false;
}

void CSDS_UDP::ReadDatagrams()
{
    SDSPacketSlot::Counts counts;
    while (m_bReceiveRunning.load(std::memory_order_acquire)) {
        SDSPacketSlot* slot = m_Ring.GetWriteSlot();
        if (!slot) {
            // The ring was full: move on if the dispatch thread has made room since.
            m_Ring.CommitWrite();
            slot = m_Ring.GetWriteSlot();
        }
        // Datagrams land in their slot at once; a full ring (or no memory) takes them into
        // the spare buffer only to drop them.
        BYTE* at = slot ? slot->ReceiveArea(m_nMaxMsgSize) : nullptr;
        BYTE* buf = at ? at : m_pReceiveBuffer.get();
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t len = m_SocketDrops.Receive(m_Socket, buf, static_cast<size_t>(m_nMaxMsgSize), MSG_DONTWAIT, &from,
                                            &fromLen);
        // No sender address with no bytes: the socket was shut down, not an empty datagram.
        if (len < 0 || (len == 0 && fromLen == 0))
            break;
        if (const std::uint64_t lost = m_SocketDrops.TakeNew()) {
            m_nOverflow.fetch_add(lost, std::memory_order_relaxed);
            io::CountDatagramLoss(kLinkName, io::DatagramLoss::SocketOverflow, lost);
        }
        const DWORD source = ntohl(from.sin_addr.s_addr);
        DWORD sonar = m_dwSourceFilter.load(std::memory_order_acquire);
        if (sonar == 0)
            sonar = m_dwSender.load(std::memory_order_relaxed);
        if (sonar != 0 && source != sonar) {
            m_nFiltered.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // Only a datagram that can begin a packet tells where the sonar is.
        if (sonar == 0 && SDSPacketSlot::CanStartPacket(buf, static_cast<int>(len)))
            m_dwSender.store(source, std::memory_order_release);
        if (!at) {
            m_nDropped.fetch_add(1, std::memory_order_relaxed);
            io::CountDatagramLoss(kLinkName, io::DatagramLoss::RingFull, 1);
            continue;
        }
        const bool complete = slot->Take(static_cast<int>(len), counts);
        // Counted before the next packet can reach the sink (drops are rare).
        if (counts.invalid | counts.broken) {
            m_nInvalid.fetch_add(counts.invalid, std::memory_order_relaxed);
            m_nBroken.fetch_add(counts.broken, std::memory_order_relaxed);
            io::CountDatagramLoss(kLinkName, io::DatagramLoss::BrokenPacket, counts.broken);
            counts = {};
        }
        if (complete) {
            m_Ring.CommitWrite();
            WakeDispatch();
        }
    }
}

int CSDS_UDP::DispatchPackets()
{
    while (m_bDispatchRunning.load(std::memory_order_acquire)) {
        SDSPacketSlot* slot = m_Ring.GetReadSlot();
        if (!slot) {
            if (AwaitPacketBriefly())
                continue;
            std::unique_lock<std::mutex> guard(m_WakeLock);
            m_bDispatchWaiting.store(true, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            m_Wake.wait_for(guard, std::chrono::milliseconds(10), [this] {
                return !m_bDispatchRunning.load(std::memory_order_acquire) || HasPacketReady();
            });
            m_bDispatchWaiting.store(false, std::memory_order_relaxed);
            continue;
        }
        if (CSDSCallback* sink = m_pSink.load(std::memory_order_acquire))
            sink->AddSDSPacket(slot->Header(), slot->Payload());
        m_Ring.ReleaseReadSlot(slot);
    }
    return 9009;
}
