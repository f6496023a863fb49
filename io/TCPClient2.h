#pragma once
// A TCP client on plain sockets for request-and-reply links driven from the caller's thread,
// with a select thread that marks the client connected once the socket is writable.
#include "io/SocketUtil.h"
#include "platform/Types.h"
#include "platform/Wnd.h"

#include <atomic>
#include <netinet/in.h>

class CTCPClient2 {
public:
    CTCPClient2();
    virtual ~CTCPClient2();
    CTCPClient2(const CTCPClient2&) = delete;
    CTCPClient2& operator=(const CTCPClient2&) = delete;

    BOOL Connect(const char* host, int port, int eventMask, int nonBlocking);
    BOOL Disconnect(bool forget);
    int IsConnected() const { return m_nConnected.load(); }
    int Receive(void* buffer, int n);
    int Send(const void* data, int n);

    int GetLastError() const { return m_nLastError; }
    const char* GetHost() const { return m_szHost; }
    int GetPort() const { return m_nPort; }
    int GetEventMask() const { return m_nEventMask; }
    SOCKET GetSocket() const { return m_Socket; }

    virtual void OnReceive(int /*error*/) {}
    virtual void OnSend(int /*error*/) {}
    virtual void OnError(int /*error*/) {}

protected:
    int Run();  // the select thread, exit code 2006

private:
    bool CreateSocket();
    void StartSelectThread();
    void StopSelectThread();

    std::atomic<int> m_nConnected{0};
    SOCKET m_Socket = INVALID_SOCKET;
    char m_szHost[16] = "127.0.0.1";
    int m_nPort = 6500;
    int m_nEventMask = 0;
    int m_nLastError = 0;
    sockaddr_in m_Peer{};
    int m_nNonBlocking = 0;
    int m_nConnectTimeoutMs = 1000;
    int m_nReceiveTimeoutMs = 100;
    int m_nSendTimeoutMs = 100;
    std::atomic<bool> m_bSelectRunning{false};
    CThread m_SelectThread;
};
