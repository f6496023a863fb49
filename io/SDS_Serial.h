/*
 * Declares a serial port that decodes what it receives into packets for a CSDSCallback. The sink,
 * the decoder choice, the sync state and the frame counts are atomic, so other threads can set or
 * read them while the poll thread decodes; the parser, codec and buffers have no such protection.
 */
#pragma once
// SDS packets from a sonar deck unit over a serial line, byte-stuffed (default) or raw.
#include "data/SDS.h"
#include "data/SDSCallback.h"
#include "io/Serial.h"
#include "io/SlipCodec.h"

#include <atomic>
#include <memory>

class CSDS_Serial : public CSerial {
public:
    // Equal to io::kMaxSDSPacket, the largest packet with its header; it sizes both buffers and
    // the codec.
    static constexpr int kBufferSize = 264188;

    CSDS_Serial();
    ~CSDS_Serial() override;

    BOOL Open(const char* name, int baud, bool useFTDI);
    BOOL Close();
    int SetCallback(CSDSCallback* sink);
    void SetSlipEncoding(bool on) { m_bSlip.store(on); }
    bool GetSlipEncoding() const { return m_bSlip.load(); }
    void GetFrameCounts(int* good, int* bad) const;
    void ResetCounters();
    bool IsSynced() const { return m_bSynced.load(); }

    void OnRxChar(int bytesQueued) override;

    // The two decoders, on the poll thread.
    void ParseSlip(const BYTE* data, int n);
    void ParseRaw(const BYTE* data, int n);

    static bool IsFrameValid(const BYTE* frame, int length);
    static bool IsSyncFrame(const BYTE* frame, int length);

private:
    CSDS m_Parser;
    CSlipCodec m_Codec;
    std::atomic<int> m_nBadFrames{0};
    std::atomic<int> m_nGoodFrames{0};
    // Written by whichever decoder runs: ParseSlip decides it, ParseRaw copies it from m_Parser.
    std::atomic<bool> m_bSynced{false};
    std::atomic<bool> m_bSlip{true};
    std::unique_ptr<BYTE[]> m_pReceiveBuffer;
    std::unique_ptr<BYTE[]> m_pPacketBuffer;
    std::atomic<CSDSCallback*> m_pSink{nullptr};
};
