#pragma once
// Makes the stream's SYNC packet once a second for links whose sonar sends none: sets the
// stream clock from it and hands it to a packet sink.
#include "data/ReferenceTime.h"
#include "data/SDSCallback.h"
#include "sonar/MultimediaTimers.h"

#include <atomic>
#include <cstdint>

class CSoftSyncGen {
public:
    static constexpr std::uint32_t kPacketSize = 22;
    static constexpr WORD kInterval = 1000;

    CSoftSyncGen();
    virtual ~CSoftSyncGen();
    CSoftSyncGen(const CSoftSyncGen&) = delete;
    CSoftSyncGen& operator=(const CSoftSyncGen&) = delete;

    // Null allowed: nothing is delivered then.
    void SetCallback(CSDSCallback* sink);
    // Emits at the start of every reference second; the timer id, 0 when it cannot run.
    UINT_PTR Start();
    // No packet is emitted once Stop has returned.
    void Stop();
    bool IsRunning() const { return m_timers.IsRunning(); }

    // Builds and delivers one packet. Its time stamp is the tick at which the reported
    // reference second began, so times derived from it are not early by the part of the
    // second already gone.
    void EmitSync();

private:
    void OnTimer();
    unsigned DelayToNextSecond() const;

    CReferenceTime m_referenceTime;
    BYTE m_packet[kPacketSize] = {};
    std::atomic<CSDSCallback*> m_sink{nullptr};
    CMultimediaTimers m_timers;
    std::uint64_t m_lastSecond = 0;
};
