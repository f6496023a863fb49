// The program's own source of targets, tracks and coverage: the open survey's data manager.
#include "recording/TargetExport.h"

#include "data/NavElement.h"
#include "data/PlausibleFixes.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "events/MarkerKept.h"
#include "formats/XtfWriter.h"
#include "recording/DataManager.h"

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;


std::string CDataManagerTargetSource::GetSurveyFolder()
{
    if (!m_dm)
        return std::string();
    if (m_dm->GetSourceType() == SourceType::StreamFile)
        return fs::path(m_dm->GetStreamFilePath()).parent_path().string();
    return m_dm->GetSurveyFolder();
}

int CDataManagerTargetSource::GetMarkerCount()
{
    return m_dm ? m_dm->GetMarkerCount() : 0;
}

bool CDataManagerTargetSource::GetMarker(int id, TMarker* out)
{
    // As the survey's marker file keeps it: the window's export of a marker made in this
    // session then writes what the command, reading the file, writes.
    if (!m_dm || !m_dm->GetMarker(id, out))
        return false;
    *out = MarkerAsKept(*out);
    return true;
}

namespace {

bool FileIndexOf(CDataManager* dm, const CSonarElement& e, int* fileIndex)
{
    return CDataManagerXTFSource(dm).GetPingFileIndex(e, fileIndex);
}

bool Placed(const CNavElement& nav)
{
    return nav.IsPositionValid() && std::isfinite(nav.latitude) && std::isfinite(nav.longitude);
}

} // namespace

bool CDataManagerTargetSource::GetPingFile(int elementIndex, std::string* fileName)
{
    const CSonarElement* e = m_dm ? m_dm->GetSonarElement(elementIndex) : nullptr;
    int file = -1;
    if (!e || !FileIndexOf(m_dm, *e, &file) || file < 0)
        return false;
    *fileName = m_dm->GetFileName(static_cast<unsigned>(file));
    return true;
}

bool CDataManagerTargetSource::GetTowfishPosition(int elementIndex, double time, double* lat, double* lon)
{
    if (!m_dm)
        return false;
    CNavElement fish;
    const bool found = m_dm->GetSonarElement(elementIndex) ? m_dm->GetTowfishPositionForElement(elementIndex, &fish)
                                                            : m_dm->GetTowfishPositionAtTime(time, &fish);
    if (!found || !Placed(fish))
        return false;
    *lat = fish.latitude;
    *lon = fish.longitude;
    return true;
}

bool CTargetSource::GetCoverage(std::vector<TargetCoveragePolygon>* areas, std::string* why)
{
    areas->clear();
    *why = "the covered swath is not known without the mosaic";
    return false;
}

namespace {

// A position of a track at a ping, and the run of the survey the ping belongs to.
struct TrackFix {
    int run = 0;
    int file = -1;
    double lon = 0, lat = 0;
};

// A line per run, of the positions in order; a run with one position draws no line.
void LinesOf(CDataManager* dm, const std::vector<TrackFix>& fixes, std::vector<TargetTrackLine>* lines)
{
    int run = -1;
    for (const TrackFix& f : fixes) {
        if (lines->empty() || f.run != run)
            lines->push_back({f.file >= 0 ? dm->GetFileName(static_cast<unsigned>(f.file)) : std::string(), {}});
        run = f.run;
        auto& points = lines->back().lonLat;
        const std::pair<double, double> p{f.lon, f.lat};
        if (points.empty() || points.back() != p)
            points.push_back(p);
    }
    std::erase_if(*lines, [](const TargetTrackLine& l) { return l.lonLat.size() < 2; });
}

} // namespace

void CDataManagerTargetSource::GetTracks(std::vector<TargetTrackLine>* towfish, std::vector<TargetTrackLine>* boat)
{
    towfish->clear();
    boat->clear();
    if (!m_dm)
        return;
    // Every ping's positions first, then the lines: the recording goes on without a break
    // until a ping comes after a gap, its clock went back or a new session began (a survey
    // continued, the reader joining it on to the last), whatever file it is in.
    std::vector<TrackFix> fish, ship;
    int run = 0;
    double lastTime = 0, lastSession = 0;
    bool any = false;
    // The fixes no vessel makes are left out at the source, as for the mosaic and its coverage.
    m_trackLeftOut = CFixesLeftOut();
    CFixStalls stalls;
    const int count = m_dm->GetSonarElementCount();
    for (int i = 0; i < count; ++i) {
        const CSonarElement* e = m_dm->GetSonarElement(i);
        int file = -1;
        if (!e || !FileIndexOf(m_dm, *e, &file))
            continue;
        const double session = m_dm->GetSessionStart(e->pingTime);
        if (any && (e->pingStatus == PING_STATUS_GAP || e->pingTime < lastTime || session != lastSession))
            ++run;
        any = true;
        lastTime = e->pingTime;
        lastSession = session;
        CNavElement boatNav, fishNav;
        bool applied = false, smoothed = false;
        // The track the picture is painted along: the fixes as they make good over their scatter.
        if (!m_dm->GetTowfishPositionInRun(e->pingTime, e->pingTime, &boatNav, &fishNav, &applied, &smoothed)) {
            LeftOutStretch stretch;
            if (m_dm->GetFixesLeftOutAt(e->pingTime, &stretch))
                m_trackLeftOut.Add(stretch);
            continue;
        }
        if (FixStall stall; m_dm->GetFixStallAt(e->pingTime, &stall))
            stalls.Add(stall);
        if (Placed(fishNav))
            fish.push_back({run, file, fishNav.longitude, fishNav.latitude});
        if (Placed(boatNav))
            ship.push_back({run, file, boatNav.longitude, boatNav.latitude});
    }
    LinesOf(m_dm, fish, towfish);
    LinesOf(m_dm, ship, boat);
    m_trackNotes.clear();
    if (stalls.Stalls() > 0)
        m_trackNotes.push_back(stalls.Note());
    for (const PositionStep& step : m_dm->GetPositionSteps())
        m_trackNotes.push_back(StepNote(step));
}
