/*
 * Stores markers in a vector where the slot is the id, and writes the list as XML after changes.
 * SetFileName comes before ReadDatabaseFile, which takes its path from there and appends through
 * AddMarker with saving off. Writing and reading share one element order and one number format,
 * and MarkerAsKept runs a record's numbers through that format without touching a file. The
 * snapshot counter m_nextID is separate from the ids: it is drawn from the file, the markers' file
 * names and the survey folder, whichever is furthest on.
 */
#include "events/MarkerDatabase.h"

#include "events/EventStore.h"
#include "events/MarkerImagePath.h"
#include "events/MarkerKept.h"
#include "data/SDSDefs.h"
#include "platform/Format.h"
#include "platform/Trace.h"
#include "recording/XmlWriter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>

namespace {
const char* const kDefaultFile = "marker.xml";
const char* const kDefaultSizeText = "0.0 m";

std::string Number(double v) { return platform::Format("%f", v); }

// -180 to 180 however many turns away the value is; a missing value stays missing.
double IntoLongitudeRange(double longitude)
{
    if (!IsValue(longitude) || !std::isfinite(longitude))
        return longitude;
    // The remainder keeps the sign of the value, hence the two corrections: 190 becomes -170, -190
    // becomes 170, and 725 is 5 at once. Both 180 and -180 stay as they are.
    double r = std::fmod(longitude, 360.0);
    if (r > 180.0)
        r -= 360.0;
    else if (r < -180.0)
        r += 360.0;
    return r;
}
std::string Number(int v) { return platform::Format("%d", v); }
} // namespace

CMarkerDatabase::CMarkerDatabase()
    : m_nextID(0), m_filePath(kDefaultFile), m_surveyID(0)
{
}

CMarkerDatabase::~CMarkerDatabase()
{
    RemoveAllMarkers();
    m_filePath = kDefaultFile;
    m_surveyID = 0;
    m_nextID = 0;
}

void CMarkerDatabase::SetFileName(const std::string& path)
{
    m_filePath = path;
    m_unread.Forget();
    // Another survey's snapshots are numbered from that survey's own folder.
    m_nextID = NextSnapshotNumber(std::filesystem::path(path).parent_path().string());
}

void CMarkerDatabase::RemoveFromIndex(int id)
{
    eventstore::RemoveFromIndex(m_index, id);
}

template <typename Key>
void CMarkerDatabase::InsertIntoIndex(int id, Key key, Key CVORNEvent::*field)
{
    eventstore::InsertIntoIndex(m_index, m_markers, id, key, field);
}

// The id is the slot about to be filled, and is set in the caller's record before the copy so that
// both carry it. Waypoints are stored and written like markers but stay out of the index, so the
// first/next walk does not meet them.
int CMarkerDatabase::AddMarker(TMarker* m, bool save)
{
    if (!m)
        return -1;
    const int id = static_cast<int>(m_markers.size());
    m->id = id;
    m_markers.push_back(*m);
    if (save)
        WriteDatabaseFile();
    if (!m->IsWaypoint())
        InsertIntoIndex(id, m->SonarElementIndex, &CVORNEvent::SonarElementIndex);
    return id;
}

// The old index entry is dropped first and a new one made only for a non-waypoint, so a marker
// turned into a waypoint leaves the walk. True means the store was changed; whether the file
// followed is told by IsFileSaved.
bool CMarkerDatabase::ReplaceMarker(int id, const TMarker* m)
{
    if (!m || id < 0 || id >= static_cast<int>(m_markers.size()))
        return false;
    RemoveFromIndex(id);
    m_markers[id] = *m;
    // The slot decides the id, whatever the record carries.
    m_markers[id].id = id;
    WriteDatabaseFile();
    if (!m->IsWaypoint())
        InsertIntoIndex(id, m->Time, &CVORNEvent::Time);
    return true;
}

bool CMarkerDatabase::DeleteMarker(int id)
{
    if (id < 0 || id >= static_cast<int>(m_markers.size()))
        return false;
    // The slot is blanked, not erased, because erasing would shift the later records away from
    // their ids. After deleting 1 out of 0, 1 and 2, marker 2 is still in slot 2 and the count is
    // still 3.
    m_markers[id].SetDefaults();
    WriteDatabaseFile();
    RemoveFromIndex(id);
    return true;
}

bool CMarkerDatabase::GetMarker(int id, TMarker* out) const
{
    return eventstore::Get(m_markers, id, out);
}

bool CMarkerDatabase::GetFirstMarker(TMarker* out) const
{
    return eventstore::GetFirst(m_index, m_markers, out);
}

bool CMarkerDatabase::GetNextMarker(TMarker* inout, int id) const
{
    return eventstore::GetNext(m_index, m_markers, inout, id);
}

int CMarkerDatabase::GetNextMarkerID()
{
    const int id = m_nextID;
    // At INT_MAX the counter stands still, as counting on would overflow. The advanced counter
    // reaches the file with the next write, not here.
    if (m_nextID < INT_MAX)
        ++m_nextID;
    return id;
}

void CMarkerDatabase::RemoveAllMarkers()
{
    // An emptied store holds nothing that the file lacks, so an earlier failed write no longer
    // counts. The file itself and m_nextID are left alone.
    m_fileSaved = true;
    m_markers.clear();
    m_index.clear();
}

void CMarkerDatabase::UpdateNextID()
{
    // Acts only on a negative counter, which ReadDatabaseFile sets when the file names no next
    // number. With 7 as the highest number among the file names and three markers the result is 8;
    // with no markers at all it is 0.
    if (m_nextID >= 0)
        return;
    int highest = m_nextID;
    for (const TMarker& m : m_markers)
        highest = std::max(highest, ParseSnapshotNumber(m.Filename));
    m_nextID = highest < INT_MAX ? highest + 1 : INT_MAX;
    m_nextID = std::max(m_nextID, GetMarkerCount());
}

void CMarkerDatabase::RaiseNextID(int number)
{
    m_nextID = std::max(m_nextID, number);
}

// The survey id and the snapshot counter travel as attributes of the root element, so both survive
// a reload.
bool CMarkerDatabase::WriteDatabaseFile()
{
    const CXmlWriter::Attributes rootAttributes{
        {"id", platform::Format("%lu", static_cast<unsigned long>(m_surveyID))},
        {"NextID", platform::Format("%d", m_nextID)}};
    const std::string text = eventstore::ListText(
        "MarkerList", rootAttributes, "Marker", m_markers, [](CXmlWriter& xml, const TMarker& m) {
            xml.Element("Time", Number(m.Time));
            xml.Element("RealTime", Number(m.RealTime));
            xml.Element("SonarElementIndex", Number(m.SonarElementIndex));
            xml.Element("Range", Number(m.Range));
            xml.Element("SonarChannel", Number(m.SonarChannel));
            xml.Element("Name", m.Name);
            xml.Element("Description", m.Description);
            xml.Element("Filename", m.Filename);
            xml.Element("HeightMeters", Number(m.Height));
            // A size known only as text (from an older file) is kept beside the empty value.
            if (!IsValue(m.Height) && m.HeightText != kDefaultSizeText)
                xml.Element("Height", m.HeightText);
            xml.Element("WidthMeters", Number(m.Width));
            if (!IsValue(m.Width) && m.WidthText != kDefaultSizeText)
                xml.Element("Width", m.WidthText);
            xml.Element("LatitudeDegrees", Number(m.Location.GetLatitude()));
            xml.Element("LongitudeDegrees", Number(m.Location.GetLongitude()));
            xml.Element("COG", Number(m.COG));
            xml.Element("SOG", Number(m.SOG));
            xml.Element("Altitude", Number(m.Altitude));
            // Two elements share one name and are told apart by their order alone: the sonar's
            // depth first, then the water's. ReadDatabaseFile asks for them in the same order.
            xml.Element("Depth", Number(m.SonarDepth));
            xml.Element("Depth", Number(m.WaterDepth));
            xml.Element("Type", Number(m.Type));
        });
    // Must come before the replacement, which would otherwise overwrite a file that was never
    // read.
    if (!m_unread.ClearWay(m_filePath)) {
        TRACE("CMarkerDatabase::WriteDatabaseFile() - the unread marker file \"%s\" stays as it is; not written.\n",
              m_filePath.c_str());
        m_fileSaved = false;
        return false;
    }
    if (!xmldoc::ReplaceFile(m_filePath, text)) {
        TRACE("CMarkerDatabase::WriteDatabaseFile() - failed to write the marker file.\n");
        m_fileSaved = false;
        return false;
    }
    m_fileSaved = true;
    return true;
}

// Gives the marker the numbers it would have after being written and read back. Six decimals
// survive, so a Range of 12.3456789 becomes 12.345679, and the longitude is brought into range as
// on loading. Texts and whole numbers pass unchanged.
TMarker MarkerAsKept(const TMarker& m)
{
    const auto kept = [](double v) { return xmldoc::ParseNumber(Number(v).c_str()); };
    TMarker s = m;
    for (double* v : {&s.Time, &s.RealTime, &s.Range, &s.Height, &s.Width, &s.COG, &s.SOG, &s.Altitude, &s.SonarDepth,
                      &s.WaterDepth})
        *v = kept(*v);
    s.Location.SetLatitude(kept(m.Location.GetLatitude()));
    s.Location.SetLongitude(IntoLongitudeRange(kept(m.Location.GetLongitude())));
    return s;
}

// Each failure returns before the first marker is added, so the store, its survey id and its
// counter are then as they were.
bool CMarkerDatabase::ReadDatabaseFile()
{
    m_readError.clear();
    std::string bytes;
    if (!xmldoc::ReadFileBytes(m_filePath, bytes, &m_readError)) {
        TRACE("CMarkerDatabase::ReadDatabaseFile - cannot read \"%s\"\n", m_filePath.c_str());
        return false;
    }
    pugi::xml_document doc;
    std::string error;
    const xmldoc::ParseStatus parsed = xmldoc::Parse(xmldoc::DecodeFileBytes(bytes), doc, error);
    if (parsed != xmldoc::ParseStatus::Ok) {
        TRACE("CMarkerDatabase::ReadDatabaseFile - \"%s\": %s\n", m_filePath.c_str(), error.c_str());
        m_readError = parsed == xmldoc::ParseStatus::Malformed ? "not well-formed XML (" + error + ")" : error;
        return false;
    }
    pugi::xml_node root = doc.child("MarkerList");
    if (!root) {
        TRACE("CMarkerDatabase::ReadDatabaseFile - no MarkerList element in \"%s\"\n", m_filePath.c_str());
        m_readError = "no MarkerList element";
        return false;
    }
    m_surveyID = xmldoc::ParseUInt32(root.attribute("id").value());
    // The folder is looked at now, whatever ran before: snapshots may have been made since the
    // path was set.
    const int pastFolder =
        std::max(m_nextID, NextSnapshotNumber(std::filesystem::path(m_filePath).parent_path().string()));
    pugi::xml_attribute nextID = root.attribute("NextID");
    // A missing or empty attribute becomes -1, the sign for UpdateNextID to work the number out
    // from the markers.
    m_nextID = nextID && *nextID.value() ? xmldoc::ParseInt32(nextID.value()) : -1;

    for (pugi::xml_node node = root.child("Marker"); node; node = node.next_sibling("Marker")) {
        TMarker m;
        eventstore::ChildReader child(node);
        std::string v;
        auto next = [&](const char* name) { return child.Next(name, v); };
        auto real = [&]() { return xmldoc::ParseNumber(v.c_str()); };
        auto integer = [&]() { return xmldoc::ParseInt32(v.c_str()); };

        if (next("Time"))
            m.Time = real();
        // A record without a RealTime takes its Time instead, which is why Time is read first.
        m.RealTime = next("RealTime") ? real() : m.Time;
        if (next("SonarElementIndex"))
            m.SonarElementIndex = integer();
        if (next("Range"))
            m.Range = real();
        if (next("SonarChannel"))
            m.SonarChannel = integer();
        if (next("Name"))
            m.Name = v;
        if (next("Description"))
            m.Description = v;
        if (next("Filename"))
            m.Filename = v;
        if (next("HeightMeters"))
            m.Height = real();
        if (next("Height"))
            m.HeightText = v;
        if (next("WidthMeters"))
            m.Width = real();
        if (next("Width"))
            m.WidthText = v;
        // The position comes as a plain number or, failing that, as text under another name that
        // the location parses itself.
        if (next("LatitudeDegrees"))
            m.Location.SetLatitude(real());
        else if (next("Latitude"))
            m.Location.ParseLatitude(v);
        if (next("LongitudeDegrees"))
            m.Location.SetLongitude(real());
        else if (next("Longitude"))
            m.Location.ParseLongitude(v);
        // A value beyond one turn either side would otherwise move by a turn on every load.
        m.Location.SetLongitude(IntoLongitudeRange(m.Location.GetLongitude()));
        if (next("COG"))
            m.COG = real();
        if (next("SOG"))
            m.SOG = real();
        if (next("Altitude"))
            m.Altitude = real();
        if (next("Depth"))
            m.SonarDepth = real();
        if (next("Depth"))
            m.WaterDepth = real();
        if (next("Type"))
            m.Type = integer();
        // Saving is off because a write at this point would replace the file with a partly loaded
        // list.
        AddMarker(&m, false);
    }
    // Runs after the loop because it scans the loaded markers. A file saying 12 keeps its 12 here,
    // and if the folder is already at 15 the next step lifts it to 15.
    UpdateNextID();
    // An older copy of the file does not know the snapshots made since.
    RaiseNextID(pastFolder);
    return true;
}
