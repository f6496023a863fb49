// The data manager's answers about where the boat and the towfish were, and the edits of the
// survey's markers and layback events that keep the pings' event ids right.
#include "recording/DataManager.h"

#include "data/SDSDefs.h"
#include "events/MarkerImagePath.h"
#include "platform/Format.h"
#include "platform/NewFile.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Fixes closer together than this are taken as one: interpolating between them would
// magnify their noise.
constexpr double kMinFixSpacing = 0.1;
// Snapshot numbers tried before a marker is kept without its picture.
constexpr int kSnapshotNameAttempts = 100;

} // namespace

// ---------------------------------------------------------------------------------------------
// Navigation
// ---------------------------------------------------------------------------------------------

bool CDataManager::GetNavAtTime(double time, CNavElement* out, int* indexHint)
{
    return NavAtTimeNear(time, out, indexHint, -1, time);
}

bool CDataManager::NavAtTimeNear(double time, CNavElement* out, int* indexHint, int near, double sessionTime,
                                 bool* smoothed)
{
    if (!out || !std::isfinite(time))
        return false;
    int localHint = -1;
    int& hint = indexHint ? *indexHint : localHint;
    const double maxAge = GetFixAgeLimit() / 1000.0;
    // Between the fixes about a stretch left out lies no track to interpolate along.
    if (m_decoder.GetLeftOutAt(time, sessionTime, maxAge, nullptr))
        return false;
    CNavElement base, other;
    bool hasNeighbour = false;
    // Elements never move once listed; the end of the list ends the search for a neighbour.
    if (!m_decoder.GetNavBracket(time, kMinFixSpacing, maxAge, &hint, &base, &other, &hasNeighbour, near, sessionTime,
                                 smoothed))
        return false;
    const CNavElement* neighbour = hasNeighbour ? &other : nullptr;

    CNavElement result;
    if (!neighbour) {
        // Only forward from a fix still fresh. A fix without speed or course (GGA or GLL
        // alone, or sent after they aged out) still says where the boat was.
        if (!(time >= base.time && dataage::IsAgeFresh(time - base.time, maxAge)))
            return false;
        if (!CNavElement::DeadReckon(&result, time, base)) {
            if (!base.IsPositionValid())
                return false;
            result = base;
        }
    } else {
        // A value missing in either fix keeps the first one's.
        const bool after = time >= other.time;
        const CNavElement& first = after ? other : base;
        const CNavElement& second = after ? base : other;
        result = first;
        CNavElement::Interpolate(&result, time, first, second);
    }
    *out = result;
    return true;
}

void CDataManager::LaybackOffsetsAt(double time, const CLaybackEvent& event, double& across, double& along)
{
    double cableOut = NO_VALUE_D;
    double towfishDepth = NO_VALUE_D;
    // The ping's values count only where the event takes them.
    const bool measured = event.AutoCableOut || event.AutoDepth;
    if (const CSonarElement* e = measured ? GetSonarElement(FindSonarElementIndex(time)) : nullptr) {
        cableOut = e->sensors->cableOut;
        towfishDepth = e->sensors->towfishDepth;
    }
    event.GetLaybackOffsets(across, along, cableOut, towfishDepth);
}

bool CDataManager::GetTowfishPosition(double time, CNavElement* boat, CNavElement* towfish, bool* laybackApplied)
{
    return GetTowfishPositionInRun(time, time, boat, towfish, laybackApplied);
}

double CDataManager::GetSessionStart(double time)
{
    double start = 0, end = 0;
    m_decoder.GetSessionSpan(time, &start, &end);
    return start;
}

bool CDataManager::GetFixesLeftOutAt(double time, LeftOutStretch* stretch)
{
    return m_decoder.GetLeftOutAt(time, time, GetFixAgeLimit() / 1000.0, stretch);
}

bool CDataManager::GetFixStallAt(double time, FixStall* stall)
{
    return m_decoder.GetStallAt(time, time, GetFixAgeLimit() / 1000.0, stall);
}

std::vector<PositionStep> CDataManager::GetPositionSteps()
{
    return m_decoder.GetSteps(GetFixAgeLimit() / 1000.0);
}

bool CDataManager::GetTowfishPositionInRun(double time, double runTime, CNavElement* boat, CNavElement* towfish,
                                           bool* laybackApplied, bool* smoothed)
{
    if (!boat)
        return false;
    CNavElement boatNav;
    int boatIndex = -1;
    if (!NavAtTimeNear(time, &boatNav, &boatIndex, -1, runTime, smoothed))
        return false;

    bool applied = false;
    CNavElement fish = boatNav;
    CLaybackEvent event;
    if (towfish && GetLaybackEventAtTime(time, &event)) {
        double across = 0, along = 0;
        LaybackOffsetsAt(time, event, across, along);
        applied = true;
        bool followed = false;
        // A boat standing still or without speed has no track to follow back.
        if (boatNav.IsSpeedValid() && boatNav.speed > 0) {
            const double t2 = time - along / boatNav.speed;
            // The same lookup as any other, started from the boat's fix: t2 is a few seconds back,
            // on the boat's track of this session only.
            int fishIndex = -1;
            bool fishSmoothed = false;   // asked for as the boat's was
            if (std::isfinite(t2) &&
                NavAtTimeNear(t2, &fish, &fishIndex, boatIndex, runTime, smoothed ? &fishSmoothed : nullptr)) {
                MoveAcross(&fish, across);
                followed = true;
                if (smoothed)
                    *smoothed = *smoothed && fishSmoothed;
            }
        }
        if (!followed)
            ProjectTowfishAstern(boatNav, event, &fish);
    }

    *boat = boatNav;
    if (towfish)
        *towfish = fish;
    if (laybackApplied)
        *laybackApplied = applied;
    return true;
}

void CDataManager::ProjectTowfishAstern(const CNavElement& boat, const CLaybackEvent& event, CNavElement* towfish)
{
    if (!towfish)
        return;
    CNavElement fish = boat;
    double across = 0, along = 0;
    LaybackOffsetsAt(boat.time, event, across, along);
    // Astern is the reciprocal of the course, else of the heading; with neither the towfish
    // stays on the boat rather than going off along a bearing that is no number.
    if (fish.IsPositionValid() && (fish.IsCourseValid() || fish.IsHeadingValid())) {
        const double ahead = fish.IsCourseValid() ? fish.course : fish.heading;
        CLocation position;
        CNavElement::ProjectLocation(&position, CLocation(boat.latitude, boat.longitude), along, ahead + 180.0);
        fish.latitude = position.GetLatitude();
        fish.longitude = position.GetLongitude();
    }
    MoveAcross(&fish, across);
    *towfish = fish;
}

void CDataManager::MoveAcross(CNavElement* fish, double across)
{
    if (!fish->IsPositionValid() || !(fish->IsHeadingValid() || fish->IsCourseValid()))
        return;
    const double direction = fish->IsHeadingValid() ? fish->heading : fish->course;
    fish->MovePosition(direction + 90.0, across);
}

bool CDataManager::GetTowfishPositionAtTime(double time, CNavElement* towfish)
{
    CNavElement boat;
    bool applied = false;
    return GetTowfishPosition(time, &boat, towfish, &applied);
}

bool CDataManager::GetTowfishPositionForElement(int elementIndex, CNavElement* towfish)
{
    const CSonarElement* e = GetSonarElement(elementIndex);
    if (!e)
        return false;
    return GetTowfishPositionAtTime(e->pingTime, towfish);
}

// ---------------------------------------------------------------------------------------------
// Survey events
// ---------------------------------------------------------------------------------------------

// The reader links events to pings as it builds them; it never writes an id into a ping
// already listed, so these writes need no element lock.
void CDataManager::SetElementMarkerId(int elementIndex, int id)
{
    if (CSonarElement* e = GetSonarElement(elementIndex))
        e->markerId = id;
}

void CDataManager::SetElementLaybackEventId(int elementIndex, int id)
{
    if (CSonarElement* e = GetSonarElement(elementIndex))
        e->laybackEventId = id;
}

int CDataManager::AddMarker(TMarker* marker)
{
    if (!marker || !m_markersEnabled.load())
        return -1;
    int id = -1;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        // The survey's marker file was not read and cannot be kept aside.
        if (m_markerDb.RefusesWrites())
            return -1;
        id = m_markerDb.AddMarker(marker, true);
        // The reader's place in the store may name a record that just moved in the index.
        m_pendingMarker.SetDefaults();
    }
    if (id < 0)
        return -1;
    SetElementMarkerId(marker->SonarElementIndex, id);
    return id;
}

std::string CDataManager::WhyMarkersCannotBeSaved()
{
    const std::string folder = GetSurveyFolder();
    if (!IsSurveyOpen() || folder.empty())
        return "there is no survey loaded";
    if (!m_markersEnabled.load())
        return "files played back without their survey keep no markers";
    std::string file;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        file = m_markerDb.GetFileName();
        if (file.empty())
            return "the survey names no marker file";
        if (m_markerDb.RefusesWrites())
            return platform::Format("the survey's marker file \"%s\" could not be read, and there is no free "
                                    "name to keep it aside under",
                                    file.c_str());
    }
    const std::string notWritable = platform::WhyNoNewFileIn(folder);
    if (!notWritable.empty())
        return platform::Format("the survey folder \"%s\" is not writable (%s)", folder.c_str(),
                                notWritable.c_str());
    return std::string();
}

MarkerAddResult CDataManager::AddMarkerWithSnapshot(TMarker* marker, const std::vector<BYTE>& gif,
                                                    const std::string& whyNoGif, const MarkerStore& store)
{
    MarkerAddResult result;
    if (!marker) {
        result.reason = "there is no marker";
        return result;
    }
    result.reason = WhyMarkersCannotBeSaved();
    if (!result.reason.empty())
        return result;

    const std::string folder = GetSurveyFolder();
    std::string why = gif.empty() ? (whyNoGif.empty() ? std::string("there is no picture") : whyNoGif) : std::string();
    std::string written;
    int number = GetNextMarkerID();
    for (int attempt = 1; !gif.empty(); ++attempt) {
        // Only a path the one marker-image rule accepts is ever written.
        const std::string path = MarkerImagePath(folder, SnapshotFileName(number));
        if (path.empty()) {
            why = SnapshotFileName(number) + " is not a file name in the survey folder";
            break;
        }
        const int error = platform::WriteNewFile(path, gif.data(), gif.size());
        if (error == 0) {
            written = path;
            break;
        }
        if (error != EEXIST) {
            why = std::strerror(error);
            break;
        }
        // A name taken since the survey was opened gives way to the next number.
        if (attempt == kSnapshotNameAttempts) {
            why = "every name tried was taken";
            break;
        }
        number = GetNextMarkerID();
    }
    marker->Name = SnapshotMarkerName(number);
    marker->Description = platform::Format("%d", number);
    marker->Filename = written.empty() ? "No File Defined" : SnapshotFileName(number);

    const int id = store ? store(marker) : AddMarker(marker);
    if (id < 0) {
        // The picture was made under a name nobody else had: it goes with the refused marker.
        std::error_code ec;
        if (!written.empty())
            std::filesystem::remove(written, ec);
        result.reason = WhyMarkersCannotBeSaved();
        if (result.reason.empty())
            result.reason = "the survey's marker store did not take it";
        return result;
    }
    result.id = id;
    result.kind = written.empty() ? MarkerAddResult::AddedWithoutPicture : MarkerAddResult::Added;
    result.reason = written.empty() ? why : std::string();
    return result;
}

int CDataManager::AddLaybackEvent(CLaybackEvent* event)
{
    if (!event)
        return -1;
    int id = -1;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        if (m_laybackDb.RefusesWrites())
            return -1;
        id = m_laybackDb.AddEvent(event, true);
        m_pendingLayback.SetDefaults();
    }
    if (id >= 0)
        SetElementLaybackEventId(event->SonarElementIndex, id);
    return id;
}

bool CDataManager::SetMarker(int id, TMarker* marker)
{
    if (!marker)
        return false;
    TMarker stored;
    bool replaced = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        if (!m_markerDb.GetMarker(id, &stored))
            return false;
        replaced = m_markerDb.ReplaceMarker(id, marker);
        m_pendingMarker.SetDefaults();
    }
    const bool moved = stored.SonarElementIndex != marker->SonarElementIndex;
    if (moved)
        SetElementMarkerId(stored.SonarElementIndex, -1);
    if (replaced && moved)
        SetElementMarkerId(marker->SonarElementIndex, id);
    return replaced;
}

bool CDataManager::SetLaybackEvent(int id, CLaybackEvent* event)
{
    if (!event)
        return false;
    CLaybackEvent stored;
    bool replaced = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        if (!m_laybackDb.GetEvent(id, &stored))
            return false;
        replaced = m_laybackDb.ReplaceEvent(id, event);
        m_pendingLayback.SetDefaults();
    }
    const bool moved = stored.SonarElementIndex != event->SonarElementIndex;
    if (moved)
        SetElementLaybackEventId(stored.SonarElementIndex, -1);
    if (replaced && moved)
        SetElementLaybackEventId(event->SonarElementIndex, id);
    return replaced;
}

bool CDataManager::DeleteMarker(int id)
{
    TMarker stored;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        if (!m_markerDb.GetMarker(id, &stored))
            return false;
        SetElementMarkerId(stored.SonarElementIndex, -1);
        if (!m_markerDb.DeleteMarker(id))
            return false;
        m_pendingMarker.SetDefaults();
    }
    // Only a name that stays inside the survey folder is ever removed; a missing image does
    // not undo the deletion.
    const std::string path = MarkerImagePath(GetSurveyFolder(), stored.Filename);
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_regular_file(path, ec))
        std::filesystem::remove(path, ec);
    return true;
}

bool CDataManager::DeleteLaybackEvent(int id)
{
    std::lock_guard<std::recursive_mutex> guard(m_csEvents);
    CLaybackEvent stored;
    if (m_laybackDb.GetEvent(id, &stored))
        SetElementLaybackEventId(stored.SonarElementIndex, -1);
    const bool deleted = m_laybackDb.DeleteEvent(id);
    m_pendingLayback.SetDefaults();
    return deleted;
}

bool CDataManager::GetMarker(int id, TMarker* out)
{
    std::lock_guard<std::recursive_mutex> guard(m_csEvents);
    return m_markerDb.GetMarker(id, out);
}

int CDataManager::GetMarkerCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_csEvents);
    return m_markerDb.GetMarkerCount();
}

int CDataManager::GetNextMarkerID()
{
    std::lock_guard<std::recursive_mutex> guard(m_csEvents);
    return m_markerDb.GetNextMarkerID();
}

bool CDataManager::GetLaybackEvent(int id, CLaybackEvent* out)
{
    std::lock_guard<std::recursive_mutex> guard(m_csEvents);
    return m_laybackDb.GetEvent(id, out);
}

bool CDataManager::GetLaybackEventAtTime(double time, CLaybackEvent* out)
{
    double start = 0, end = 0;
    m_decoder.GetSessionSpan(time, &start, &end);
    CLaybackEvent event;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        if (!m_laybackDb.GetEventAtTime(time, &event))
            return false;
    }
    // A towing set up in an earlier session is not known to hold in this one.
    if (event.Time < start)
        return false;
    if (out)
        *out = event;
    return true;
}

int CDataManager::GetLaybackEventCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_csEvents);
    return m_laybackDb.GetEventCount();
}

int CDataManager::GetLaybackTimeIndexCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_csEvents);
    return m_laybackDb.GetIndexedEventCount();
}
