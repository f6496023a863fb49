#pragma once
// A UDP socket with a thread of its own that calls OnReceive whenever a datagram waits.
#include "io/SocketUtil.h"
#include "io/WorkerThread.h"

#include <string>

class CUDP : public CWorkerThread {
public:
    CUDP() = default;
    ~CUDP() override;

    int Bind(int port);                        // 1 bound and thread started, 0 failed
    int Connect(const std::string& ip, int port);  // 1/0; a sender, no thread
    int SetBroadcast(bool on);
    bool SetReceiveBufferSize(int bytes);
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
};
