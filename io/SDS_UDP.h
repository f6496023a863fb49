#pragma once
// SDS packets over UDP: a receiver reassembles datagrams into packets in a ring of 512
// slots (receive thread) and hands them in order to its sink (dispatch thread); a sender
// splits each packet into datagrams.
#include "io/SocketUtil.h"
#include "platform/Types.h"
#include "platform/Wnd.h"
#include "recording/SDSCallback.h"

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
}

// One packet under assembly or waiting for dispatch. The full flag hands the slot from the
// receive thread (sets it once the packet is complete) to the dispatch thread (clears it
// once it has reset the slot).
struct SDSPacketSlot {
    std::atomic<std::uint8_t> full{0};
    std::unique_ptr<BYTE[]> buffer;
    BYTE* fill = nullptr;
    int assembled = 0;
    bool started = false;

    void Allocate();
    void Reset();
    // Appends one datagram; true when it completes the packet.
    bool Append(const BYTE* data, int len);
    const SDSHeader* Header() const { return reinterpret_cast<const SDSHeader*>(buffer.get()); }
    const BYTE* Payload() const { return buffer.get() + sizeof(SDSHeader); }
    static bool IsHeaderValid(const BYTE* header);
};

class SDSPacketRing {
public:
    static constexpr int kCapacity = 512;
    SDSPacketRing();
    void Allocate();   // the slots' buffers; done once, by the first Listen
    bool IsAllocated() const { return m_bAllocated; }
    void Reset();      // empty, write index 0, read index 511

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
    bool m_bAllocated = false;
};

class CSDS_UDP {
public:
    CSDS_UDP();
    virtual ~CSDS_UDP();
    CSDS_UDP(const CSDS_UDP&) = delete;
    CSDS_UDP& operator=(const CSDS_UDP&) = delete;

    int Listen(int port);
    int Connect(const std::string& ip, int port);
    int SetCallback(CSDSCallback* sink);
    int Send(const char* data, int length);
    int Close();

    DWORD GetSenderAddress() const { return m_dwSender.load(std::memory_order_acquire); }
    bool HasSenderAddress() const { return GetSenderAddress() != 0; }

    // Once the sonar's address is known (host byte order; 0 = accept every sender),
    // datagrams from any other address are dropped and counted.
    void SetSourceFilter(DWORD address) { m_dwSourceFilter.store(address, std::memory_order_release); }
    DWORD GetSourceFilter() const { return m_dwSourceFilter.load(std::memory_order_acquire); }
    std::uint64_t GetFilteredCount() const { return m_nFiltered.load(); }
    // Datagrams dropped because every slot of the ring held a packet.
    std::uint64_t GetDroppedCount() const { return m_nDropped.load(); }
    int GetMaxMessageSize() const { return m_nMaxMsgSize; }
    bool IsListening() const { return m_bReceiveRunning.load() || m_bDispatchRunning.load(); }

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

    // Wakes the dispatch thread when a packet is ready, so that it need not sleep out 10 ms.
    std::mutex m_WakeLock;
    std::condition_variable m_Wake;
};
