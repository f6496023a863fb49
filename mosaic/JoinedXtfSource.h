#pragma once
// Several surveys read as one, for one picture of them all: their pings one after another,
// the surveys in the order they were recorded. A packet's index carries its survey (index
// times the surveys plus the survey's place), so that no survey's packets need counting. The
// towfish's position at a time (and the runs and left-out fixes about it) is asked of the
// survey whose ping this thread read last, in that survey's own times: the engine asks for a
// ping's position right after reading it, and surveys recorded at the same hours by two
// vessels keep their own navigation. A ping whose packet index would not fit once joined is
// not read.
#include "formats/XtfWriter.h"

#include <vector>

class CJoinedXTFSource : public CXTFSource {
public:
    explicit CJoinedXTFSource(std::vector<CXTFSource*> sources);

    int GetSonarElementCount() override { return m_total; }
    bool GetSonarElement(int index, CSonarElement* out) override;
    bool GetSDSHeader(int index, void* header) override;
    bool GetSDSData(int index, void* buffer, int size, std::size_t capacity) override;
    bool GetSDSPacket(int index, void* buffer, std::size_t capacity) override;
    double GetFirstSyncTime() override;
    bool GetPacketFileIndex(int headerIndex, int* fileIndex) override;
    bool GetTowfishPositionAtTime(double time, CNavElement* towfish) override;
    bool GetSmoothedTowfishPosition(double time, CNavElement* towfish, bool* smoothed) override;
    bool GetTowfishPositionInRun(double time, double runTime, CNavElement* towfish) override;
    bool GetFixesLeftOutAt(double time, LeftOutStretch* stretch) override;
    bool GetLaybackEventAtTime(double time, CLaybackEvent* event) override;
    CAltitudeUsed GetAltitudeUsed(int index, AltitudeSource source, const CBottomTrackParams& params) override;

    // The survey (its place in the list given) of element index; -1 beyond them.
    int SurveyOf(int index) const;

private:
    // The survey of index and the index within it; false beyond them.
    bool Local(int index, int* survey, int* local) const;
    bool Packet(int index, CXTFSource** source, int* local) const;
    CXTFSource* Current() const;

    std::vector<CXTFSource*> m_sources;   // in the order recorded
    std::vector<int> m_given;             // each one's place in the list given
    std::vector<int> m_first;             // each one's first element here
    int m_total = 0;
};
