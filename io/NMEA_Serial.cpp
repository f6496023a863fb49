#include "io/NMEA_Serial.h"

#include "data/ReferenceTime.h"

#include <chrono>
#include <thread>

CNMEA_Serial::CNMEA_Serial()
{
    SetTracePrefix("CNMEA_Serial::");
    m_Ring.Allocate(kSlots, kTextSize);
}

CNMEA_Serial::~CNMEA_Serial()
{
    // The poll thread pushes into the ring: it ends before the ring goes.
    Close();
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_Ring.Free();
}

BOOL CNMEA_Serial::Open(const char* name, int baud, bool useFTDI)
{
    // A port reopened from its own thread is not a case: Close stops that thread first.
    CSerial::Close();
    m_Assembler.Reset();
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        m_Ring.Allocate(kSlots, kTextSize);
    }
    return CSerial::Open(name, baud, 8, NOPARITY, ONESTOPBIT, EV_RXCHAR | EV_ERR, false, false, useFTDI, true);
}

BOOL CNMEA_Serial::Close()
{
    return CSerial::Close();
}

int CNMEA_Serial::OnReceive()
{
    int n = Read(m_ReadBuffer, kTextSize);
    if (n <= 0)
        return 0;
    const DWORD now = GetStreamTime();
    // Waiting for the reader is bounded per read, whatever it does.
    int waitSteps = 250;
    const auto pushWithFlags = [&](const char* text, BYTE received, BYTE computed, int flagB) {
        for (;;) {
            {
                std::lock_guard<std::recursive_mutex> guard(m_Lock);
                const bool full = m_Ring.GetWriteIndex() - m_Ring.GetReadIndex() >= m_Ring.GetCapacity();
                if (!full || !m_PushNotify || waitSteps <= 0) {
                    m_Ring.Push(text, now, received, computed, 1, flagB, SENTENCE_SOURCE_SERIAL);
                    break;
                }
            }
            if (!m_PushNotify()) {
                waitSteps = 0;
            } else {
                --waitSteps;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        if (m_PushNotify)
            m_PushNotify();
    };
    const CSentenceAssembler::Sink push = [&](const char* text, BYTE received, BYTE computed) {
        pushWithFlags(text, received, computed, 1);
    };
    // A sentence cut short by the next one goes to the reader as incomplete (second flag
    // clear), so that it is counted among the bad ones and never used.
    const CSentenceAssembler::Sink incomplete = [&](const char* text, BYTE received, BYTE computed) {
        pushWithFlags(text, received, computed, 0);
    };
    for (int i = 0; i < n; ++i)
        m_Assembler.Put(m_ReadBuffer[i], push, &incomplete);
    return n;
}

int CNMEA_Serial::SendSentence(const char* sentence)
{
    if (!sentence)
        return 0;
    std::string out = io::FormatSentence(sentence);
    return Write(out.data(), static_cast<int>(out.size()));
}
