#pragma once
// A TCP client whose notifications (connect, receive, send, close) arrive as calls on the
// thread that connected it, from that thread's Qt event loop.
#include "platform/Types.h"

class QTcpSocket;

class CTCPClient {
public:
    CTCPClient();
    virtual ~CTCPClient();
    CTCPClient(const CTCPClient&) = delete;
    CTCPClient& operator=(const CTCPClient&) = delete;

    BOOL Connect(const char* host, int port);
    bool IsConnected() const { return m_bConnected; }
    bool IsConnecting() const { return m_bConnecting; }
    virtual void Close();
    // Hands what is still buffered to the peer, waiting at most timeoutMs for it to be
    // written and for the peer to close, then closes without a reset; Close when not connected.
    void CloseAfterSending(int timeoutMs);

    // 0 when not connected, else what the socket gives (-1 on an error).
    int ReceiveData(void* buffer, int n, int flags = 0);
    int SendData(const void* data, int n, int flags = 0);
    // errno-style code of the socket's last error, 0 when none.
    int GetLastError() const { return m_nLastError; }

    virtual void OnReceive(int error);
    virtual void OnSend(int error);
    virtual void OnConnect(int error);
    virtual void OnClose(int error);

private:
    void Release();
    void HandleError(int code);

    QTcpSocket* m_pSocket = nullptr;
    bool m_bConnected = false;
    bool m_bConnecting = false;
    int m_nLastError = 0;
};
