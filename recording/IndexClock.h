#pragma once
// The header index's clock: the two times of every packet's entry, in the order the reader
// finds the packets. A survey of version 0 keeps one wall-clock line that is rebased where its
// SYNCs break; a newer survey keeps the sender's millisecond line and joins a step back on with
// an offset of one SYNC interval. Whoever wants a packet's time, the reader or a look at a
// file's head before the reader comes to it, asks a clock of its own.
#include "data/HeaderIndexList.h"
#include "platform/Types.h"

#include <atomic>
#include <cstdint>

class CIndexClock {
public:
    explicit CIndexClock(int surveyVersion = 0) : m_versionZero(surveyVersion == 0) {}
    CIndexClock(const CIndexClock&) = delete;
    CIndexClock& operator=(const CIndexClock&) = delete;

    // Back to no packet timed.
    void Reset();
    // The clock of a survey of this version, from the next packet on.
    void SetVersion(int surveyVersion) { m_versionZero = surveyVersion == 0; }

    // The entry of a packet (header and payload in one buffer) at a file offset, which moves
    // the clock on; its file index is 0.
    SDSIndexEntry Entry(const BYTE* packet, std::uint64_t offset);

    // Whether a data file's first packet carries on from the last packet timed.
    bool Follows(const BYTE* packet, double limitSeconds) const;
    // The next SYNC begins a session: it is joined on after everything timed before it.
    void BeginSession() { m_sessionStart = true; }
    // Whether the last entry joined on a clock that stepped back; asked once.
    bool TakeJoined()
    {
        const bool joined = m_joined;
        m_joined = false;
        return joined;
    }

    // Offset added to the stamps of a newer survey after its clock stepped back; -1 while none
    // is in force. Any thread.
    std::int64_t StampOffset() const { return m_stampOffset.load(); }

private:
    // The header's stamp on the stream clock: with the offset of the last join in force.
    std::uint32_t StreamStamp(std::uint32_t raw) const;

    bool m_versionZero;
    std::uint32_t m_baseRefTime = 0;
    std::uint32_t m_baseStamp = 0;
    std::uint32_t m_interval = 0;
    bool m_rebase = true;
    std::uint32_t m_lastSyncRefTime = 0;
    std::uint32_t m_lastStamp = 0;   // the last SYNC's
    // The last packet's stamp and reference time, and the highest stamp since the last SYNC
    // (its own included): packets stamped on the computer's estimate of the sender's clock may
    // lie a little ahead of the SYNC after them.
    bool m_anyPacket = false;
    std::uint32_t m_lastPacketStamp = 0;
    double m_lastPacketRefTime = 0;
    std::uint32_t m_highStamp = 0;
    bool m_sessionStart = false;
    bool m_joined = false;
    std::atomic<std::int64_t> m_stampOffset{-1};
};
