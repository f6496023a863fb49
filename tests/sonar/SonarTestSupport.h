#pragma once
// A packet sink that keeps copies of what it is given, and a frame stand-in that records
// the sonar messages it receives and answers the master sonar settings.
#include "app/kit/Messages.h"
#include "data/SDSCallback.h"
#include "data/SDSDefs.h"
#include "platform/Clock.h"
#include "platform/Wnd.h"
#include "recording/DataManager.h"
#include "settings/SonarCaps.h"
#include "settings/SonarSettings.h"
#include "sonar/MultimediaTimers.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct CapturedPacket {
    SDSHeader header{};
    std::vector<BYTE> bytes;  // header followed by the payload, as one packet
    const BYTE* Payload() const { return bytes.data() + SDS_HEADER_SIZE; }
    template <class T>
    T At(std::size_t payloadOffset) const
    {
        T v{};
        std::memcpy(&v, Payload() + payloadOffset, sizeof v);
        return v;
    }
};

// Keeps copies of the packets it is given. Base is the sink interface, or the data manager
// itself where a test hands the sink over as the data manager the messages carry.
template <class Base>
class TRecordingSink : public Base {
public:
    int answer = 1;
    std::atomic<int> synced{0}, lost{0}, errors{0};
    // Called inside AddSDSPacket (on the producer's thread) before the packet is kept.
    std::function<void(const SDSHeader&)> onPacket;
    std::atomic<bool> inside{false};

    int AddSDSPacket(const SDSHeader* header, const void* payload) override
    {
        inside.store(true);
        if (onPacket)
            onPacket(*header);
        CapturedPacket p;
        p.header = *header;
        p.bytes.resize(SDS_HEADER_SIZE + header->length);
        std::memcpy(p.bytes.data(), header, SDS_HEADER_SIZE);
        std::memcpy(p.bytes.data() + SDS_HEADER_SIZE, payload, header->length);
        {
            std::lock_guard<std::mutex> g(lock_);
            packets_.push_back(std::move(p));
        }
        inside.store(false);
        return answer;
    }
    void OnSDSSynced() override { ++synced; }
    void OnSDSSyncLost() override { ++lost; }
    void OnSDSError() override { ++errors; }

    std::vector<CapturedPacket> Packets() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return packets_;
    }
    std::vector<CapturedPacket> Packets(std::uint32_t tag) const
    {
        std::vector<CapturedPacket> out;
        for (auto& p : Packets())
            if (p.header.tag == tag)
                out.push_back(p);
        return out;
    }
    std::size_t Count(std::uint32_t tag) const { return Packets(tag).size(); }
    std::size_t Count() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return packets_.size();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        packets_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<CapturedPacket> packets_;
};
using CRecordingSink = TRecordingSink<CSDSCallback>;
using CRecordingDataManager = TRecordingSink<CDataManager>;

// Stands in for the main frame: answers the sonar settings getter from its master copy and
// keeps what the managers report.
class CFrameStub : public CWnd {
public:
    CSonarSettings master;
    bool answerMaster = true;
    std::vector<UINT> messages;
    WPARAM lastW = 0;
    LPARAM lastL = 0;
    std::vector<CSonarSettings> reported;  // 1635
    std::vector<CSonarCaps> caps;          // 1654
    std::vector<WPARAM> selections;        // 1717: the table index asked for, each time
    std::function<void(UINT, WPARAM)> onMessage;

    CFrameStub() { CreateHandle(); }

    std::vector<int> LinkStates() const
    {
        std::vector<int> out;
        for (const auto& s : reported)
            out.push_back(s.LinkState);
        return out;
    }

protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override
    {
        if (msg < WM_USER)
            return CWnd::WindowProc(msg, w, l);
        messages.push_back(msg);
        lastW = w;
        lastL = l;
        if (msg == WM_VORN_SONARSETTINGSCHANGED && w)
            reported.push_back(*reinterpret_cast<const CSonarSettings*>(w));
        if (msg == WM_VORN_SELECTSONARINTERFACE)
            selections.push_back(w);
        if (msg == WM_VORN_SETSONARCAPS && w)
            caps.push_back(*reinterpret_cast<const CSonarCaps*>(w));
        if (onMessage)
            onMessage(msg, w);
        if (msg == WM_VORN_GETSONARSETTINGS)
            return answerMaster ? reinterpret_cast<LRESULT>(&master) : 0;
        return 1;
    }
};

// Manual timers on a manual tick for the length of a test; the real clocks come back after.
class ManualClock {
public:
    explicit ManualClock(std::uint64_t start = 10'000'000)
    {
        platform::ManualTick::Set(start);
        platform::SetTickSource(&platform::ManualTick::Read);
        CMultimediaTimers::SetManualMode(true);
    }
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    void Advance(std::uint64_t ms) { CMultimediaTimers::AdvanceManual(ms); }
};

template <class T>
WPARAM AsW(T* p)
{
    return reinterpret_cast<WPARAM>(p);
}
