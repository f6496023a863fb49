#pragma once
// A UDP socket with a thread of its own that calls OnReceive whenever a datagram waits.
#include "io/ReceiveSocket.h"
#include "io/SocketUtil.h"
#include "io/WorkerThread.h"

#include <atomic>
#include <cstdint>
#include <string>

class CUDP : public CWorkerThread {
public:
    CUDP() = default;
    ~CUDP() override;

    int Bind(int port);                        // 1 bound and thread started, 0 failed
    // The port the socket is bound to (the one the system chose for port 0); 0 when not bound.
    int GetLocalPort() const { return m_nLocalPort.load(); }
    int Connect(const std::string& ip, int port);  // 1/0; a sender, no thread
    int SetBroadcast(bool on);
    // Never below the burst size asked for at Bind; the size granted goes to the trace.
    bool SetReceiveBufferSize(int bytes);
    // Before Bind: the receiver's name for its reports and the receive buffer its sender's
    // largest burst needs (0: the system's default).
    void SetReceiveBurst(const char* link, int bytes)
    {
        m_pLinkName = link;
        m_nBurstBytes = bytes;
    }
    // recvfrom on the bound socket that counts, and reports, the datagrams the system
    // dropped because the receive buffer was full. The thread that receives only.
    ssize_t ReceiveFrom(void* buffer, int size, int flags, sockaddr_in* from);
    std::uint64_t GetOverflowCount() const { return m_nOverflow.load(); }
    int Receive(char* buffer, int size);       // one datagram, 0, or SOCKET_ERROR
    int Read(char* buffer, int n);             // n bytes from successive datagrams
    int Send(const char* data, int length);    // 1 all sent, 0 otherwise
    int Close();                               // always 1

    int Run() override;                        // exit code 8008
    virtual void OnReceive() {}

    SOCKET GetSocket() const { return m_Socket; }
    int GetMaxMessageSize() const { return m_nMaxMsgSize; }

protected:
    SOCKET m_Socket = INVALID_SOCKET;
    int m_nMaxMsgSize = 0;

private:
    const char* m_pLinkName = "UDP";
    int m_nBurstBytes = 0;
    io::CSocketDrops m_Drops;
    std::atomic<std::uint64_t> m_nOverflow{0};
    std::atomic<int> m_nLocalPort{0};
};
