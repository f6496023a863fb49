#include "io/SDS_UDP.h"

#include "io/WorkerThread.h"
#include "platform/Trace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// --- SDSPacketSlot ---

void SDSPacketSlot::Allocate()
{
    if (!buffer)
        buffer.reset(new BYTE[io::kMaxSDSPacket]);  // not zeroed: pages are taken as packets use them
    Reset();
}

void SDSPacketSlot::Reset()
{
    fill = buffer.get();
    assembled = 0;
    started = false;
}

bool SDSPacketSlot::IsHeaderValid(const BYTE* h)
{
    if (SDSChecksum(h, 15) != h[15])
        return false;
    SDSHeader hdr;
    std::memcpy(&hdr, h, sizeof hdr);
    if (hdr.tag == SDS_TAG_SYNC)
        return h[12] == 0xAA && h[13] == 0xAA && h[14] == 0xAA && hdr.length == 6;
    return true;
}

bool SDSPacketSlot::Append(const BYTE* data, int len)
{
    if (len <= 0 || len > io::kMaxSDSPacket)
        return false;
    if (started && assembled > 0) {
        if (len + assembled > io::kMaxSDSPacket) {
            Reset();  // the partial packet cannot grow: take this datagram as a new one
        } else {
            std::memcpy(fill, data, static_cast<size_t>(len));
            assembled += len;
            fill += len;
        }
    }
    if (!started) {
        // Only a datagram that holds a whole valid header starts a packet; a shorter one
        // would be judged by bytes an earlier packet left in the slot.
        if (len < static_cast<int>(sizeof(SDSHeader)) || !IsHeaderValid(data))
            return false;
        std::memcpy(buffer.get(), data, static_cast<size_t>(len));
        assembled = len;
        fill = buffer.get() + len;
        started = true;
    }
    const std::uint64_t total = static_cast<std::uint64_t>(Header()->length) + sizeof(SDSHeader);
    return static_cast<std::uint64_t>(assembled) >= total;
}

// --- SDSPacketRing ---

SDSPacketRing::SDSPacketRing() : m_Slots(kCapacity) {}

void SDSPacketRing::Allocate()
{
    if (m_bAllocated)
        return;
    for (auto& s : m_Slots)
        s.Allocate();
    m_bAllocated = true;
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
    int one = 1;
    ::setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Room for a burst of datagrams while the receive thread is not scheduled (the system
    // caps the size it grants).
    int bytes = 8 * 1024 * 1024;
    ::setsockopt(m_Socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(m_Socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 0;
    m_nMaxMsgSize = UDP_MAX_MSG_SIZE;
    // Only a receiver needs the ring; packets left from an earlier session are not handed on.
    m_Ring.Allocate();
    m_Ring.Reset();
    if (!m_pReceiveBuffer)
        m_pReceiveBuffer.reset(new BYTE[io::kMaxSDSPacket]);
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
            if (m_Ring.GetWriteSlot()) {
                std::lock_guard<std::mutex> guard(m_WakeLock);
                m_Wake.notify_one();
            }
        }
        if (r > 0 && (p.revents & POLLIN))
            ReadDatagrams();
        else if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // being closed
    }
    return 8008;
}

void CSDS_UDP::ReadDatagrams()
{
    BYTE* buf = m_pReceiveBuffer.get();
    while (m_bReceiveRunning.load(std::memory_order_acquire)) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t len = ::recvfrom(m_Socket, buf, static_cast<size_t>(m_nMaxMsgSize), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (len <= 0)
            return;
        const DWORD source = ntohl(from.sin_addr.s_addr);
        const DWORD filter = m_dwSourceFilter.load(std::memory_order_acquire);
        if (filter != 0 && source != filter) {
            m_nFiltered.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // Only a datagram that opens with a valid header tells where the sonar is.
        if (len >= static_cast<ssize_t>(sizeof(SDSHeader)) && SDSPacketSlot::IsHeaderValid(buf))
            m_dwSender.store(source, std::memory_order_release);
        SDSPacketSlot* slot = m_Ring.GetWriteSlot();
        if (!slot) {
            // The ring was full: move on if the dispatch thread has made room since.
            m_Ring.CommitWrite();
            slot = m_Ring.GetWriteSlot();
        }
        if (!slot) {
            m_nDropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (slot->Append(buf, static_cast<int>(len))) {
            m_Ring.CommitWrite();
            std::lock_guard<std::mutex> guard(m_WakeLock);
            m_Wake.notify_one();
        }
    }
}

int CSDS_UDP::DispatchPackets()
{
    while (m_bDispatchRunning.load(std::memory_order_acquire)) {
        SDSPacketSlot* slot = m_Ring.GetReadSlot();
        if (!slot) {
            std::unique_lock<std::mutex> guard(m_WakeLock);
            m_Wake.wait_for(guard, std::chrono::milliseconds(10), [this] {
                if (!m_bDispatchRunning.load(std::memory_order_acquire))
                    return true;
                const int next = (m_Ring.GetReadIndex() + 1) % SDSPacketRing::kCapacity;
                return next != m_Ring.GetWriteIndex() && m_Ring.Slot(next).full.load(std::memory_order_acquire);
            });
            continue;
        }
        if (CSDSCallback* sink = m_pSink.load(std::memory_order_acquire))
            sink->AddSDSPacket(slot->Header(), slot->Payload());
        m_Ring.ReleaseReadSlot(slot);
    }
    return 9009;
}
