#pragma once
// Listens for the TEV topside units' announcements and keeps the list of units heard, in
// order of first arrival, with a flag raised when a unit appears.
#include "io/UDP.h"
#include "platform/Types.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CAnnounce : public CUDP {
public:
    static constexpr int DEFAULT_PORT = 10000;
    static constexpr int ANNOUNCEMENT_SIZE = 36;

#pragma pack(push, 1)
    struct ANNOUNCEMENT {
        DWORD address;  // host order once taken
        char name[32];
    };
#pragma pack(pop)
    struct TCU_ENTRY {
        ANNOUNCEMENT announcement;
        DWORD lastSeen;  // ms of the system tick
    };

    CAnnounce();
    ~CAnnounce() override;

    bool Listen();
    void StopListening();
    void OnReceive() override;

    // One datagram from sourceAddress (host order): the socket thread's path, and the tests'.
    void TakeDatagram(const BYTE* data, int length, std::uint32_t sourceAddress);

    void Clear();
    void ClearNewBox() { m_bNewBox.store(false); }
    bool HasNewBox() const { return m_bNewBox.load(); }
    int GetCount() const { return m_nCount.load(); }
    bool GetEntry(int index, ANNOUNCEMENT& out) const;
    bool GetAddressText(int index, std::string& text) const;
    bool GetName(int index, std::string& text) const;

    // Tests listen on a free port; nothing is stored.
    void SetListenPort(int port) { m_nListenPort = port; }
    std::uint64_t GetDroppedCount() const { return m_nDropped.load(); }

private:
    mutable std::mutex m_Lock;
    std::vector<TCU_ENTRY> m_Units;
    std::atomic<int> m_nCount{0};
    std::atomic<bool> m_bNewBox{false};
    int m_nAgeLimitMs = 2000;  // kept; units are never aged out
    int m_nListenPort = DEFAULT_PORT;
    std::atomic<std::uint64_t> m_nDropped{0};
};
