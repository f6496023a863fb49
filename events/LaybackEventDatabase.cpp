/*
 * Keeps layback events in memory and saves them to an XML file. m_events holds the records, each
 * at the slot equal to its id, while m_index lists ids in time order; lookups by time and the walk
 * from GetFirstEvent through GetNextEvent use the index, saving uses the slots. ReplaceEvent and
 * DeleteEvent rewrite the whole file at once, AddEvent when asked to. Their results tell of the
 * change in memory; a failed save shows in m_fileSaved.
 */
#include "events/LaybackEventDatabase.h"

#include <algorithm>
#include <cmath>

#include "events/EventStore.h"
#include "platform/Format.h"
#include "platform/Trace.h"
#include "recording/XmlWriter.h"

namespace {
const char* const kDefaultFile = "layback.xml";

const char* Flag(bool b) { return b ? "TRUE" : "FALSE"; }
// Tests the first four characters alone: text after TRUE is ignored, and lower-case true reads as
// false.
bool ReadFlag(const std::string& text) { return text.compare(0, 4, "TRUE") == 0; }
} // namespace

CLaybackEventDatabase::CLaybackEventDatabase()
    : m_filePath(kDefaultFile), m_surveyID(0)
{
}

CLaybackEventDatabase::~CLaybackEventDatabase()
{
    RemoveAllEvents();
    m_filePath = kDefaultFile;
    m_surveyID = 0;
}

void CLaybackEventDatabase::SetFileName(const std::string& path)
{
    m_filePath = path;
    m_unread.Forget();
}

void CLaybackEventDatabase::RemoveFromIndex(int id)
{
    eventstore::RemoveFromIndex(m_index, id);
}

void CLaybackEventDatabase::InsertIntoIndex(int id, double t)
{
    // The id must not be in the index already, or it would be listed twice. With times 10, 20, 20
    // a new 20 goes to position 1.
    eventstore::InsertIntoIndex(m_index, m_events, id, t, &CVORNEvent::Time);
}

int CLaybackEventDatabase::FindInsertPosition(double t) const
{
    // A new event goes before those of equal Time.
    return eventstore::FindInsertPosition(m_index, m_events, t, &CVORNEvent::Time);
}

int CLaybackEventDatabase::FindEventAtTime(double t) const
{
    // Comparisons with NaN are false, so without this test the search would run to the end and
    // answer the last event.
    if (m_index.empty() || std::isnan(t))
        return -1;
    // The index is in time order: the last event at or before t is in force.
    auto after = std::upper_bound(m_index.begin(), m_index.end(), t,
                                  [this](double time, int id) { return time < m_events[id].Time; });
    if (after == m_index.begin())
        return -1;
    // With times 10, 20, 20, 30 and t = 20, after points at 30 and the second 20 is answered; of
    // equal times that is the one that entered the index first.
    return *(after - 1);
}

int CLaybackEventDatabase::AddEvent(CLaybackEvent* e, bool save)
{
    if (!e)
        return -1;
    // Deleting keeps the slot, so the vector's size is an id not yet in use. The caller's record
    // receives it too.
    const int id = static_cast<int>(m_events.size());
    e->id = id;
    m_events.push_back(*e);
    InsertIntoIndex(id, e->Time);
    if (save)
        WriteDatabaseFile();
    return id;
}

bool CLaybackEventDatabase::ReplaceEvent(int id, const CLaybackEvent* e)
{
    // Filled only to learn whether the slot exists. A deleted event's slot still counts, so
    // replacing it puts the id back in the index.
    CLaybackEvent old;
    if (!e || id < 0 || !GetEvent(id, &old))
        return false;
    RemoveFromIndex(id);
    m_events[id] = *e;
    m_events[id].id = id;
    WriteDatabaseFile();
    // Follows the removal of the old entry, since the new time may belong elsewhere in the order.
    // The save before it does not read the index.
    InsertIntoIndex(id, e->Time);
    return true;
}

bool CLaybackEventDatabase::DeleteEvent(int id)
{
    CLaybackEvent old;
    if (id < 0 || !GetEvent(id, &old))
        return false;
    // Erasing would shift the later records away from their ids, so the slot stays with a default
    // record.
    m_events[id] = CLaybackEvent();
    WriteDatabaseFile();
    RemoveFromIndex(id);
    return true;
}

bool CLaybackEventDatabase::GetEvent(int id, CLaybackEvent* out) const
{
    return eventstore::Get(m_events, id, out);
}

bool CLaybackEventDatabase::GetEventAtTime(double t, CLaybackEvent* out) const
{
    return GetEvent(FindEventAtTime(t), out);
}

bool CLaybackEventDatabase::GetFirstEvent(CLaybackEvent* out) const
{
    return eventstore::GetFirst(m_index, m_events, out);
}

bool CLaybackEventDatabase::GetNextEvent(CLaybackEvent* inout, int id) const
{
    return eventstore::GetNext(m_index, m_events, inout, id);
}

void CLaybackEventDatabase::RemoveAllEvents()
{
    // The file is left alone and keeps its events; ids start at 0 again.
    m_fileSaved = true;
    m_events.clear();
    m_index.clear();
}

bool CLaybackEventDatabase::WriteDatabaseFile()
{
    const auto rootAttributes = CXmlWriter::Attributes{
        {"survey_id", platform::Format("%lu", static_cast<unsigned long>(m_surveyID))}};
    // The element order matters, because ReadDatabaseFile searches forward only: a child moved
    // here but not there would be passed over and keep its default.
    const std::string text = eventstore::ListText(
        "laybackevent_list", rootAttributes, "event", m_events, [](CXmlWriter& xml, const CLaybackEvent& e) {
            xml.Element("sonarindex", platform::Format("%d", e.SonarElementIndex));
            xml.Element("timestamp", platform::Format("%f", e.Time));
            xml.Element("x_offset", platform::Format("%f", e.XOffset));
            xml.Element("y_offset", platform::Format("%f", e.YOffset));
            xml.Element("z_offset", platform::Format("%f", e.ZOffset));
            xml.Element("cable_out", platform::Format("%f", e.CableOut));
            xml.Element("auto_cable_out", Flag(e.AutoCableOut));
            xml.Element("catenary_adjustment", platform::Format("%f", e.CatenaryAdjustment));
            xml.Element("depth_below_water", platform::Format("%f", e.DepthBelowWater));
            xml.Element("auto_depth", Flag(e.AutoDepth));
        });
    if (!m_unread.ClearWay(m_filePath)) {
        TRACE("CLaybackEventDatabase::WriteDatabaseFile() - the unread layback event file \"%s\" stays as it is; not written.\n",
              m_filePath.c_str());
        m_fileSaved = false;
        return false;
    }
    if (!WriteFile(m_filePath, text)) {
        TRACE("CLaybackEventDatabase::WriteDatabaseFile() - failed to write the layback event file.\n");
        m_fileSaved = false;
        return false;
    }
    m_fileSaved = true;
    return true;
}

bool CLaybackEventDatabase::LoadFile(const std::string& path, std::string& text)
{
    std::string bytes;
    if (!xmldoc::ReadFileBytes(path, bytes, &m_readError))
        return false;
    text = xmldoc::DecodeFileBytes(bytes);
    return true;
}

bool CLaybackEventDatabase::WriteFile(const std::string& path, const std::string& bytes)
{
    return xmldoc::ReplaceFile(path, bytes);
}

// Each failure returns before an event is added, so the store keeps what it had. On success the
// file's events join those already held.
bool CLaybackEventDatabase::ReadDatabaseFile()
{
    m_readError.clear();
    std::string text;
    if (!LoadFile(m_filePath, text)) {
        TRACE("LoadFile() failed.\n");
        return false;
    }
    pugi::xml_document doc;
    std::string error;
    switch (xmldoc::Parse(text, doc, error)) {
    case xmldoc::ParseStatus::Ok:
        break;
    case xmldoc::ParseStatus::NoRoot:
        TRACE("CLaybackEventDatabase::ReadDatabaseFile() -> m_xml.IsWellFormed() failed. There is probably no root element in the document.\n");
        m_readError = error;
        return false;
    case xmldoc::ParseStatus::Malformed:
        TRACE("CLaybackEventDatabase::ReadDatabaseFile - cannot parse the layback event file: %s\n", error.c_str());
        m_readError = "not well-formed XML (" + error + ")";
        return false;
    }
    pugi::xml_node root = doc.child("laybackevent_list");
    if (!root) {
        TRACE("CLaybackEventDatabase::ReadDatabaseFile - failed to find the laybackevent_list element.\n");
        m_readError = "no laybackevent_list element";
        return false;
    }
    m_surveyID = xmldoc::ParseUInt32(root.attribute("survey_id").value());

    for (pugi::xml_node node = root.child("event"); node; node = node.next_sibling("event")) {
        // A fresh record per element, so a missing child keeps its default, such as 0.05 for
        // catenary_adjustment.
        CLaybackEvent e;
        eventstore::ChildReader child(node);
        std::string v;
        if (child.Next("sonarindex", v))
            e.SonarElementIndex = xmldoc::ParseInt32(v.c_str());
        if (child.Next("timestamp", v))
            e.Time = xmldoc::ParseNumber(v.c_str());
        if (child.Next("x_offset", v))
            e.XOffset = xmldoc::ParseNumber(v.c_str());
        if (child.Next("y_offset", v))
            e.YOffset = xmldoc::ParseNumber(v.c_str());
        if (child.Next("z_offset", v))
            e.ZOffset = xmldoc::ParseNumber(v.c_str());
        if (child.Next("cable_out", v))
            e.CableOut = xmldoc::ParseNumber(v.c_str());
        if (child.Next("auto_cable_out", v))
            e.AutoCableOut = ReadFlag(v);
        if (child.Next("catenary_adjustment", v))
            e.CatenaryAdjustment = xmldoc::ParseNumber(v.c_str());
        if (child.Next("depth_below_water", v))
            e.DepthBelowWater = xmldoc::ParseNumber(v.c_str());
        if (child.Next("auto_depth", v))
            e.AutoDepth = ReadFlag(v);
        // Saving here would rewrite the file for each event read. The id comes from the order of
        // adding, as the file holds none.
        AddEvent(&e, false);
    }
    return true;
}
