/*
 * Received bytes pass one at a time through the assembler, and each sentence it completes is
 * pushed into a ring that readers share under m_Lock. A start number, set again at each successful
 * connect and each close, lets readers tell new sentences from those of an earlier connection.
 * Sending uses neither: the sentence is formatted, checked for length and written to the socket.
 */
#include "io/NMEA_TCP.h"

#include "data/ReferenceTime.h"
#include "platform/Trace.h"

CNMEA_TCP::CNMEA_TCP()
{
    m_Ring.Allocate(kSlots, kBufferSize);
}

CNMEA_TCP::~CNMEA_TCP()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_Ring.Free();
}

int CNMEA_TCP::GetConnectionStart()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_nConnectionStart;
}

void CNMEA_TCP::MarkConnectionStart()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // The next sentence pushed is numbered one above the write index: with the index at 7, the
    // connection starts at 8.
    m_nConnectionStart = m_Ring.GetWriteIndex() + 1;
    // A sentence cut off by the end of a connection does not run into the next one.
    m_Assembler.Reset();
}

void CNMEA_TCP::Close()
{
    CTCPClient::Close();
    MarkConnectionStart();
}

void CNMEA_TCP::OnConnect(int error)
{
    CTCPClient::OnConnect(error);
    if (IsConnected())
        MarkConnectionStart();
}

void CNMEA_TCP::OnReceive(int error)
{
    if (error != 0 || !IsConnected())
        return;
    int n = ReceiveData(m_ReceiveBuffer, kBufferSize, 0);
    if (n <= 0)
        return;
    const CSentenceAssembler::Sink push = [this](const char* text, BYTE received, BYTE computed) {
        // Taken per sentence, not per read, so that readers can get at the ring between two
        // pushes.
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        m_Ring.Push(text, GetStreamTime(), received, computed, 1, 1, SENTENCE_SOURCE_TCP);
    };
    for (int i = 0; i < n; ++i)
        m_Assembler.Put(m_ReceiveBuffer[i], push);
}

int CNMEA_TCP::SendSentence(const char* sentence)
{
    if (!sentence)
        return 0;
    std::string out = io::FormatSentence(sentence);
    // The send buffer holds 5000 bytes with the checksum, CR LF and NUL.
    if (out.size() + 1 > static_cast<size_t>(kBufferSize)) {
        TRACE("CNMEA_TCP::SendSentence - sentence of %zu characters is too long\n", out.size());
        return 0;
    }
    // At most 4999 characters get here; the NUL counted above is not sent.
    int sent = SendData(out.data(), static_cast<int>(out.size()), 0);
    if (sent < static_cast<int>(out.size()))
        TRACE("Failed to write data NMEA TCP Server. Error(%u)\n", static_cast<unsigned>(GetLastError()));
    return sent;
}
