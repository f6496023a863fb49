#pragma once
// The packet decoder of the recorder: sensor and status packets update the working sonar
// element, NAV packets the navigation history, sonar packets complete pings. It owns the two
// element lists that every view reads. Decoding runs on one reader thread at a time; the
// accessors run on any thread under the lists' locks.
#include "data/DetrendedAverage.h"
#include "data/HeaderIndexList.h"
#include "data/NavElement.h"
#include "data/NavElementList.h"
#include "data/PlausibleFixes.h"
#include "data/SDSPayloads.h"
#include "data/SonarElement.h"
#include "data/SonarElementList.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

// Markers and layback events, linked to pings as they are built.
class IPingEvents {
public:
    // The marker and layback event ids of the ping with this element index (-1 for none).
    virtual void LinkEvents(int elementIndex, int* markerId, int* laybackEventId) = 0;

protected:
    ~IPingEvents() = default;
};

class CElementDecoder {
public:
    explicit CElementDecoder(IPingEvents& events);
    CElementDecoder(const CElementDecoder&) = delete;
    CElementDecoder& operator=(const CElementDecoder&) = delete;

    // The decoder of the entry's tag; the result as each decoder gives it (0 for a null
    // payload or a tag that is not decoded).
    int Decode(int index, const SDSIndexEntry* entry, const void* payload);

    int DecodeSNR2(int index, const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeSNR(int index, const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeZell(int index, const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeQOLT(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeTEV(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeStatusPacket(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodePressureTemperature(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeFAT(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeMAG(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeORNT(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeCOT1(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeNAV(const SDSIndexEntry* entry, const BYTE* payload);

    // Empties both lists (each under its lock) and forgets every value carried from packet
    // to packet: the next source starts with an empty history. Not while decoding runs.
    void Clear();
    // Takes the lists' first memory (reader thread, before the first packet), so that the
    // first pings of a survey do not wait for it.
    void Ready(platform::Fill fill);

    int GetSonarElementCount() const { return m_sonarElementCount.load(); }
    CSonarElement* GetSonarElement(int i);
    int FindSonarElementIndex(double time);
    double GetLastSonarElementTime();
    int GetNavElementCount() const { return m_navElementCount.load(); }
    CNavElement* GetNavElement(int i);
    int FindNavElementIndex(double time);
    // Under one lock: the fix at *index (looked up by time when below 0, and written back)
    // and the first fix at least minSpacing seconds from it on the side of time. A time at
    // most maxAge seconds after the last fix has that fix as its base. False when there is no
    // such base fix; *hasNeighbour says whether the second was found.
    // near: a fix index thought to be close to the time (-1 none), to start the search from.
    // Both fixes belong to the recording session of sessionTime (the time itself, mostly).
    // Fixes no vessel could have made (CPlausibleFixes, over each run) are passed over.
    // smoothed (optional): both fixes as the run's fixes about them make good over the
    // receiver's scatter (position, course and speed), and whether they were.
    bool GetNavBracket(double time, double minSpacing, double maxAge, int* index, CNavElement* base,
                       CNavElement* neighbour, bool* hasNeighbour, int near, double sessionTime,
                       bool* smoothed = nullptr);
    // A recording session after the first begins at this time (reader thread): the fix and
    // speed carried from packet to packet are dropped, so that its pings before its own first
    // fix have none.
    void StartSession(double time);
    // The times [*start, *end) of the session that holds the time; unbounded ends without one.
    void GetSessionSpan(double time, double* start, double* end);
    double GetLastNavTime();
    // The stretch of fixes left out that holds the time, in the session of sessionTime: no
    // position is told there. A run is a session's fixes up to a pause longer than maxAge.
    bool GetLeftOutAt(double time, double sessionTime, double maxAge, LeftOutStretch* stretch);
    // The fix repeated for long (a stall bridged to the next fix, or a stale fix) that holds
    // the time, in the session of sessionTime.
    bool GetStallAt(double time, double sessionTime, double maxAge, FixStall* stall);
    // Where the fixes step and stay (a change of positioning source), in time order.
    std::vector<PositionStep> GetSteps(double maxAge);
    // Fixes judged so far, each time counted: the cost of judging a run as it grows.
    long long GetFixesJudged() const { return m_fixesJudged.load(); }
    // The newest fixes of a run judged again as fixes come; those before them are decided.
    static constexpr int kJudgedAgain = 3000;

    // The ping being assembled and the navigation state (reader thread, or tests).
    const CSonarElement& GetWorkingElement() const { return m_workElement; }
    const CNavElement& GetCurrentNavigation() const { return m_currentNav; }

private:
    void FinishPing();
    int AppendWorkingElement();
    double LastSonarTime();   // reader thread only, without the list's lock

    IPingEvents& m_events;
    CNavElement m_currentNav;
    int m_lastNavIndex = -1;
    CSonarElementList m_sonarElements;
    CNavElementList m_navElements;
    CDetrendedAverage m_magDetrender;
    double m_lastPort1Frequency = NO_VALUE_D;
    double m_lastStbd1Frequency = NO_VALUE_D;
    double m_lastSlotFrequency[4] = {NO_VALUE_D, NO_VALUE_D, NO_VALUE_D, NO_VALUE_D};
    double m_lastSpeedOverGround = NO_VALUE_D;
    CWorkingPing m_workElement;
    // The latest status records, kept as the packets gave them.
    std::array<SDSZellChannelRecord, 4> m_lastZell{};
    std::array<SDSQoltChannel, 4> m_lastQolt{};

    std::recursive_mutex m_csSonarElements;
    std::recursive_mutex m_csNavElements;
    std::atomic<int> m_sonarElementCount{0};
    std::atomic<int> m_navElementCount{0};
    // Where each later session begins, ascending; under m_csNavElements.
    std::vector<double> m_sessionStarts;
    // Each fix kept or left out, judged over its run as fixes come; the stretches left out.
    // Under m_csNavElements.
    void JudgeFixes(double maxAge);
    bool SameRun(const CNavElement& a, const CNavElement& b, double maxAge) const;
    bool Kept(int i) const { return i >= 0 && i < static_cast<int>(m_fixKept.size()) && m_fixKept[i]; }
    std::vector<std::uint8_t> m_fixKept;
    // Each fix on the line its run's fixes about it make good, where they scatter (no numbers
    // where not). Under m_csNavElements.
    void SmoothFixes(int from, int to, double maxAge);
    void Smoothed(int i, CNavElement* fix) const;
    std::vector<SmoothedFix> m_smoothed;
    std::vector<LeftOutStretch> m_leftOut;
    std::vector<FixStall> m_stalls;
    std::vector<PositionStep> m_steps;
    // The fix each record is: itself, or the one whose position it repeats (-1: no position).
    // A look-up brackets fixes, never their repeats.
    std::vector<int> m_origin;
    int Origin(int i) const;
    int m_judged = 0;
    double m_judgedAge = -1;
    // Added to under the fixes' lock, read by anyone without it.
    std::atomic<long long> m_fixesJudged{0};
};
