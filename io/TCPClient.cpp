#include "io/TCPClient.h"

#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/socket.h>

namespace {

int ErrorCode(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError: return ECONNRESET;
    case QAbstractSocket::HostNotFoundError: return EHOSTUNREACH;
    case QAbstractSocket::SocketAccessError: return EACCES;
    case QAbstractSocket::SocketTimeoutError: return ETIMEDOUT;
    case QAbstractSocket::NetworkError: return ENETUNREACH;
    default: return EIO;
    }
}

} // namespace

CTCPClient::CTCPClient() = default;

CTCPClient::~CTCPClient()
{
    Close();
    if (m_pSocket) {
        QObject::disconnect(m_pSocket, nullptr, nullptr, nullptr);
        m_pSocket->abort();
        delete m_pSocket;
        m_pSocket = nullptr;
    }
}

void CTCPClient::Release()
{
    if (!m_pSocket)
        return;
    // May run inside one of the socket's own signals: the object goes once they return.
    QObject::disconnect(m_pSocket, nullptr, nullptr, nullptr);
    m_pSocket->abort();
    m_pSocket->deleteLater();
    m_pSocket = nullptr;
}

BOOL CTCPClient::Connect(const char* host, int port)
{
    if (m_bConnected || m_bConnecting)
        return TRUE;
    if (!host || port <= 0 || port > 65535)
        return FALSE;
    m_bConnected = false;
    Release();
    m_pSocket = new QTcpSocket();
    QTcpSocket* s = m_pSocket;
    QObject::connect(s, &QTcpSocket::connected, s, [this] { OnConnect(0); });
    QObject::connect(s, &QTcpSocket::errorOccurred, s, [this](QAbstractSocket::SocketError e) { HandleError(ErrorCode(e)); });
    QObject::connect(s, &QTcpSocket::disconnected, s, [this] {
        if (m_bConnected)
            OnClose(0);
    });
    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
        // The socket reports new bytes once; keep handing them on while the handler takes some.
        while (m_pSocket == s && m_bConnected && s->bytesAvailable() > 0) {
            const qint64 before = s->bytesAvailable();
            OnReceive(0);
            if (m_pSocket != s || s->bytesAvailable() >= before)
                break;
        }
    });
    QObject::connect(s, &QTcpSocket::bytesWritten, s, [this](qint64) { OnSend(0); });
    m_bConnecting = true;
    m_nLastError = 0;
    s->connectToHost(QString::fromUtf8(host), static_cast<quint16>(port));
    return TRUE;
}

void CTCPClient::HandleError(int code)
{
    m_nLastError = code;
    if (m_bConnected)
        OnClose(code);
    else if (m_bConnecting)
        OnConnect(code);
}

void CTCPClient::Close()
{
    // A connection still being made is abandoned too, so that it never comes up after a close.
    if (!m_bConnected && !m_bConnecting)
        return;
    m_bConnected = false;
    m_bConnecting = false;
    Release();
}

void CTCPClient::CloseAfterSending(int timeoutMs)
{
    if (m_bConnected && m_pSocket) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        auto left = [&] {
            return static_cast<int>(
                std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                                           .count()));
        };
        QTcpSocket* s = m_pSocket;
        while (m_pSocket == s && s->bytesToWrite() > 0 && left() > 0)
            s->waitForBytesWritten(left());
        if (m_pSocket == s && s->bytesToWrite() == 0) {
            // The end of our data; then read (and drop) what the peer still sends until it
            // closes: closing with unread data would reset the link and lose what is in flight.
            const qintptr fd = s->socketDescriptor();
            if (fd >= 0)
                ::shutdown(static_cast<int>(fd), SHUT_WR);
            m_bConnected = false;  // no more hand-ons to the reader
            while (m_pSocket == s && s->state() == QAbstractSocket::ConnectedState && left() > 0) {
                if (s->waitForReadyRead(left()))
                    s->readAll();
                else if (s->state() == QAbstractSocket::ConnectedState && left() > 0)
                    break;  // an error or time-out ends the wait
            }
            if (m_pSocket == s)
                s->readAll();
            m_bConnected = true;
        }
    }
    Close();
}

int CTCPClient::ReceiveData(void* buffer, int n, int flags)
{
    if (!m_bConnected || !m_pSocket)
        return 0;
    if (!buffer || n <= 0)
        return 0;
    qint64 r = (flags & MSG_PEEK) ? m_pSocket->peek(static_cast<char*>(buffer), n)
                                  : m_pSocket->read(static_cast<char*>(buffer), n);
    return static_cast<int>(r);
}

int CTCPClient::SendData(const void* data, int n, int /*flags*/)
{
    if (!m_bConnected || !m_pSocket)
        return 0;
    if (!data || n <= 0)
        return 0;
    qint64 r = m_pSocket->write(static_cast<const char*>(data), n);
    if (r < 0) {
        m_nLastError = ErrorCode(m_pSocket->error());
        return -1;
    }
    m_pSocket->flush();
    return static_cast<int>(r);
}

void CTCPClient::OnReceive(int /*error*/) {}

void CTCPClient::OnSend(int /*error*/) {}

void CTCPClient::OnConnect(int error)
{
    if (error == 0) {
        m_bConnected = true;
        m_bConnecting = false;
        return;
    }
    // The attempt is over: the next Connect starts afresh with a new socket.
    m_bConnected = false;
    m_bConnecting = false;
    Release();
}

void CTCPClient::OnClose(int /*error*/)
{
    Close();
    m_bConnected = false;
    m_bConnecting = false;
}
