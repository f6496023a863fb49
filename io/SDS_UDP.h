#pragma once
// SDS packets over UDP: a receiver reassembles datagrams into packets in a ring of 512
// slots (receive thread) and hands them in order to its sink (dispatch thread); a sender
// splits each packet into datagrams.
#include "data/SDSCallback.h"
#include "io/ReceiveSocket.h"
#include "io/SocketUtil.h"
#include "platform/Types.h"
#include "platform/Wnd.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace io {
// The largest SDS packet, header included.
constexpr int kMaxSDSPacket = 264188;
constexpr int kMaxSDSPayload = kMaxSDSPacket - 16;
// The receive buffer asked for: the sonar's largest burst, a ping of 32 packets of the
// largest size, arriving while the receive thread is not scheduled.
constexpr int kSDSReceiveBurstBytes = 32 * kMaxSDSPacket;
}

class SDSPacketRing;

// One packet under assembly or waiting for dispatch. The full flag hands the slot from the
// receive thread (sets it once the packet is complete) to the dispatch thread (clears it
// once it has reset the slot). The buffer grows as packets need it, so that a ring of small
// packets holds little memory; datagrams are received straight into it. A dispatched
// slot gives its buffer back to the ring, which hands the latest returned one out first:
// while the sink keeps up, a few buffers warm in the cache carry every packet.
struct SDSPacketSlot {
    SDSPacketRing* owner = nullptr;
    std::atomic<std::uint8_t> full{0};
    std::unique_ptr<BYTE[]> buffer;
    int capacity = 0;
    int assembled = 0;   // bytes of the current packet received so far
    int datagrams = 0;   // datagrams they came in
    bool started = false;

    // What happened to datagrams and packets on their way through a slot.
    struct Counts {
        std::uint64_t invalid = 0;  // datagrams that neither began nor continued a packet
        std::uint64_t broken = 0;   // packets dropped incomplete or failing their checks
    };

    void Reset();
    // Where the next datagram goes, with room for maxLen bytes there; null when the memory
    // cannot be had.
    BYTE* ReceiveArea(int maxLen);
    // Takes the datagram of len bytes that was received at ReceiveArea(); true when it
    // completes a packet that passed its checks.
    bool Take(int len, Counts& counts);
    const SDSHeader* Header() const { return reinterpret_cast<const SDSHeader*>(buffer.get()); }
    const BYTE* Payload() const { return buffer.get() + sizeof(SDSHeader); }
    static bool IsHeaderValid(const BYTE* header);
    // A valid header that can begin a packet: its length fits the largest packet.
    static bool CanStartPacket(const BYTE* data, int len);
};

class SDSPacketRing {
public:
    static constexpr int kCapacity = 512;
    SDSPacketRing();
    void Reset();      // empty, write index 0, read index 511
    // Bytes of packet memory the ring holds now.
    std::size_t GetAllocatedBytes() const { return m_nAllocated.load(std::memory_order_relaxed); }
    // A returned buffer for a slot that has none (the receive thread).
    void TakeBuffer(SDSPacketSlot& slot);
    void CountAllocated(std::size_t bytes) { m_nAllocated.fetch_add(bytes, std::memory_order_relaxed); }

    SDSPacketSlot* GetWriteSlot();      // null while the ring is full
    void CommitWrite();                 // marks the write slot full and moves on when it can
    SDSPacketSlot* GetReadSlot();       // the next completed slot, or null
    void ReleaseReadSlot(SDSPacketSlot* slot);
    SDSPacketSlot& Slot(int i) { return m_Slots[static_cast<size_t>(i)]; }
    int GetWriteIndex() const { return m_nWrite.load(std::memory_order_acquire); }
    int GetReadIndex() const { return m_nRead.load(std::memory_order_acquire); }

private:
    std::vector<SDSPacketSlot> m_Slots;
    std::atomic<int> m_nWrite{0};
    std::atomic<int> m_nRead{kCapacity - 1};
    struct Buffer {
        std::unique_ptr<BYTE[]> data;
        int capacity = 0;
    };
    std::mutex m_PoolLock;
    std::vector<Buffer> m_Pool;  // returned buffers, the latest last
    std::atomic<std::size_t> m_nAllocated{0};
};

class CSDS_UDP {
public:
    CSDS_UDP();
    virtual ~CSDS_UDP();
    CSDS_UDP(const CSDS_UDP&) = delete;
    CSDS_UDP& operator=(const CSDS_UDP&) = delete;

    int Listen(int port);  // 0: a port the system chooses, read back with GetLocalPort
    int Connect(const std::string& ip, int port);
    int SetCallback(CSDSCallback* sink);
    int Send(const char* data, int length);
    int Close();

    DWORD GetSenderAddress() const { return m_dwSender.load(std::memory_order_acquire); }
    bool HasSenderAddress() const { return GetSenderAddress() != 0; }

    // The sonar's address (host byte order) when the owner knows it; 0 = learn it from the
    // first datagram that begins a packet. Once the address is set or learnt, datagrams from
    // any other address are dropped and counted, and never change it.
    void SetSourceFilter(DWORD address) { m_dwSourceFilter.store(address, std::memory_order_release); }
    DWORD GetSourceFilter() const { return m_dwSourceFilter.load(std::memory_order_acquire); }
    std::uint64_t GetFilteredCount() const { return m_nFiltered.load(); }
    // Datagrams dropped because every slot of the ring held a packet.
    std::uint64_t GetDroppedCount() const { return m_nDropped.load(); }
    // Datagrams the system dropped because the socket's receive buffer was full.
    std::uint64_t GetOverflowCount() const { return m_nOverflow.load(); }
    // The receive buffer the system granted at the last Listen (bytes for data).
    int GetReceiveBufferSize() const { return m_nReceiveBuffer; }
    // Datagrams that neither began nor continued a packet (too short, bad header, declared
    // length beyond the largest packet, empty).
    std::uint64_t GetInvalidCount() const { return m_nInvalid.load(); }
    // Packets lost after they began: cut short by the next packet's first datagram, or
    // assembled from several datagrams and failing the payload checksum.
    std::uint64_t GetBrokenCount() const { return m_nBroken.load(); }
    int GetMaxMessageSize() const { return m_nMaxMsgSize; }
    bool IsListening() const { return m_bReceiveRunning.load() || m_bDispatchRunning.load(); }
    // The port listened on (the one the system chose for port 0); 0 when not listening.
    int GetLocalPort() const { return m_nLocalPort.load(); }

protected:
    int ProcessEvents();     // receive thread, exit code 8008
    int DispatchPackets();   // dispatch thread, exit code 9009
    void StartReceiveThread();
    void StartDispatchThread();
    void ReadDatagrams();

    SDSPacketRing m_Ring;
    std::atomic<DWORD> m_dwSender{0};
    std::atomic<DWORD> m_dwSourceFilter{0};
    std::atomic<CSDSCallback*> m_pSink{nullptr};
    std::unique_ptr<BYTE[]> m_pReceiveBuffer;
    std::atomic<bool> m_bReceiveRunning{false};
    std::atomic<bool> m_bDispatchRunning{false};
    CThread m_ReceiveThread;
    CThread m_DispatchThread;
    SOCKET m_Socket = INVALID_SOCKET;
    int m_nMaxMsgSize = 0;
    std::atomic<std::uint64_t> m_nFiltered{0};
    std::atomic<std::uint64_t> m_nDropped{0};
    std::atomic<std::uint64_t> m_nInvalid{0};
    std::atomic<std::uint64_t> m_nBroken{0};
    std::atomic<std::uint64_t> m_nOverflow{0};
    io::CSocketDrops m_SocketDrops;  // receive thread
    int m_nReceiveBuffer = 0;
    std::atomic<int> m_nLocalPort{0};

    // Wakes the dispatch thread when a packet is ready, so that it need not sleep out 10 ms.
    // The receive thread takes the lock to notify only while the dispatch thread waits.
    std::mutex m_WakeLock;
    std::condition_variable m_Wake;
    std::atomic<bool> m_bDispatchWaiting{false};
    void WakeDispatch();
    bool HasPacketReady();
    bool AwaitPacketBriefly();
};
