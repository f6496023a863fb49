/*
 * Presents several surveys as one source, ordered by the time of their first ping. Elements are
 * numbered end to end and packets interleaved; Local and Packet turn a joined index back into a
 * survey and its own index. Lookups by time carry no index, so they go to the survey whose ping
 * the calling thread read last: GetSonarElement has to come before them on that thread.
 */
#include "mosaic/JoinedXtfSource.h"

#include "data/SonarElement.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>

namespace {

// The survey this thread read a ping of last, and of which joined source.
thread_local const CJoinedXTFSource* tReader = nullptr;
thread_local int tSurvey = 0;

} // namespace

CJoinedXTFSource::CJoinedXTFSource(std::vector<CXTFSource*> sources)
{
    std::vector<double> firstPing(sources.size(), 0.0);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        CSonarElement e;
        firstPing[i] = sources[i]->GetSonarElementCount() > 0 && sources[i]->GetSonarElement(0, &e) ? e.pingTime : 0.0;
    }
    std::vector<int> order(sources.size());
    std::iota(order.begin(), order.end(), 0);
    // Surveys with equal times keep the order given. One without a readable first element counts
    // as time 0.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return firstPing[a] < firstPing[b]; });
    for (const int i : order) {
        m_sources.push_back(sources[static_cast<std::size_t>(i)]);
        m_given.push_back(i);
        m_first.push_back(m_total);
        // Elements past what an index can count are never reached.
        const int count = std::max(0, sources[static_cast<std::size_t>(i)]->GetSonarElementCount());
        m_total += std::min(count, std::numeric_limits<int>::max() - m_total);
    }
}

bool CJoinedXTFSource::Local(int index, int* survey, int* local) const
{
    if (index < 0 || index >= m_total)
        return false;
    // Finds the last start at or below index. With counts 0, 5 and 3 the starts are 0, 0 and 5:
    // index 0 gives survey 1, past the empty one, and index 6 gives survey 2, local 1.
    const auto at = std::upper_bound(m_first.begin(), m_first.end(), index) - m_first.begin() - 1;
    *survey = static_cast<int>(at);
    *local = index - m_first[static_cast<std::size_t>(at)];
    return true;
}

// The answer is the place in the list given to the constructor, not in the sorted one; -1 when
// index is out of range.
int CJoinedXTFSource::SurveyOf(int index) const
{
    int survey, local;
    return Local(index, &survey, &local) ? m_given[static_cast<std::size_t>(survey)] : -1;
}

// Undoes the numbering GetSonarElement gives, local * n + survey. With 3 surveys, packet 7 of
// survey 2 is 23, and 23 % 3 is 2, 23 / 3 is 7.
bool CJoinedXTFSource::Packet(int index, CXTFSource** source, int* local) const
{
    const int n = static_cast<int>(m_sources.size());
    if (index < 0 || n == 0)
        return false;
    *source = m_sources[static_cast<std::size_t>(index % n)];
    *local = index / n;
    return true;
}

CXTFSource* CJoinedXTFSource::Current() const
{
    if (m_sources.empty())
        return nullptr;
    // A survey noted for another joined source means nothing here, so the earliest one serves
    // until this thread has read a ping of this source.
    return m_sources[static_cast<std::size_t>(tReader == this ? tSurvey : 0)];
}

bool CJoinedXTFSource::GetSonarElement(int index, CSonarElement* out)
{
    int survey, local;
    if (!Local(index, &survey, &local) || !m_sources[static_cast<std::size_t>(survey)]->GetSonarElement(local, out))
        return false;
    const std::int64_t n = static_cast<std::int64_t>(m_sources.size());
    // Checked in 64 bits for all channels before one is rewritten; a number too large fails the
    // call. Negative entries are left as they are.
    for (const std::int32_t packet : out->channelRecordIndex)
        if (packet >= 0 && packet * n + survey > std::numeric_limits<std::int32_t>::max())
            return false;
    for (std::int32_t& packet : out->channelRecordIndex)
        if (packet >= 0)
            packet = static_cast<std::int32_t>(packet * n + survey);
    // Noted only on success, so a failed read leaves the thread's survey as it was.
    tReader = this;
    tSurvey = survey;
    out->elementIndex = index;
    return true;
}

bool CJoinedXTFSource::GetSDSHeader(int index, void* header)
{
    CXTFSource* source;
    int local;
    return Packet(index, &source, &local) && source->GetSDSHeader(local, header);
}

bool CJoinedXTFSource::GetSDSData(int index, void* buffer, int size, std::size_t capacity)
{
    CXTFSource* source;
    int local;
    return Packet(index, &source, &local) && source->GetSDSData(local, buffer, size, capacity);
}

bool CJoinedXTFSource::GetSDSPacket(int index, void* buffer, std::size_t capacity)
{
    CXTFSource* source;
    int local;
    return Packet(index, &source, &local) && source->GetSDSPacket(local, buffer, capacity);
}

double CJoinedXTFSource::GetFirstSyncTime()
{
    return m_sources.empty() ? 0.0 : m_sources.front()->GetFirstSyncTime();
}

bool CJoinedXTFSource::GetPacketFileIndex(int headerIndex, int* fileIndex)
{
    CXTFSource* source;
    int local;
    return Packet(headerIndex, &source, &local) && source->GetPacketFileIndex(local, fileIndex);
}

bool CJoinedXTFSource::GetTowfishPositionAtTime(double time, CNavElement* towfish)
{
    CXTFSource* source = Current();
    return source && source->GetTowfishPositionAtTime(time, towfish);
}

bool CJoinedXTFSource::GetSmoothedTowfishPosition(double time, CNavElement* towfish, bool* smoothed)
{
    *smoothed = false;
    CXTFSource* source = Current();
    return source && source->GetSmoothedTowfishPosition(time, towfish, smoothed);
}

bool CJoinedXTFSource::GetTowfishPositionInRun(double time, double runTime, CNavElement* towfish)
{
    CXTFSource* source = Current();
    return source && source->GetTowfishPositionInRun(time, runTime, towfish);
}

bool CJoinedXTFSource::GetFixesLeftOutAt(double time, LeftOutStretch* stretch)
{
    CXTFSource* source = Current();
    return source && source->GetFixesLeftOutAt(time, stretch);
}

bool CJoinedXTFSource::GetLaybackEventAtTime(double time, CLaybackEvent* event)
{
    CXTFSource* source = Current();
    return source && source->GetLaybackEventAtTime(time, event);
}

// The index itself names the survey, so the ping read last plays no part and stays noted.
CAltitudeUsed CJoinedXTFSource::GetAltitudeUsed(int index, AltitudeSource source, const CBottomTrackParams& params)
{
    int survey, local;
    if (!Local(index, &survey, &local))
        return {};
    return m_sources[static_cast<std::size_t>(survey)]->GetAltitudeUsed(local, source, params);
}
