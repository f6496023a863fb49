#include "events/LaybackEventDatabase.h"

#include "platform/Format.h"
#include "platform/Trace.h"
#include "recording/XmlWriter.h"

#include <algorithm>

namespace {
const char* const kDefaultFile = "layback.xml";

const char* Flag(bool b) { return b ? "TRUE" : "FALSE"; }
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
}

void CLaybackEventDatabase::RemoveFromIndex(int id)
{
    auto it = std::find(m_index.begin(), m_index.end(), id);
    if (it != m_index.end())
        m_index.erase(it);
}

void CLaybackEventDatabase::InsertIntoIndex(int id, double t)
{
    m_index.insert(m_index.begin() + FindInsertPosition(t), id);
}

int CLaybackEventDatabase::FindInsertPosition(double t) const
{
    // After the last entry strictly earlier: a new event goes before those of equal Time.
    for (int k = static_cast<int>(m_index.size()) - 1; k >= 0; --k) {
        if (m_events[m_index[k]].Time < t)
            return k + 1;
    }
    return 0;
}

int CLaybackEventDatabase::FindEventAtTime(double t) const
{
    const int n = static_cast<int>(m_index.size());
    if (n == 0)
        return -1;
    auto time = [&](int k) { return m_events[m_index[k]].Time; };
    if (t < time(0))
        return -1;
    if (t >= time(n - 1))
        return m_index[n - 1];
    for (int k = 1; k < n; ++k) {
        if (time(k - 1) <= t && t < time(k))
            return m_index[k - 1];
    }
    return -1;
}

int CLaybackEventDatabase::AddEvent(CLaybackEvent* e, bool save)
{
    if (!e)
        return -1;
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
    CLaybackEvent old;
    if (!e || id < 0 || !GetEvent(id, &old))
        return false;
    RemoveFromIndex(id);
    m_events[id] = *e;
    m_events[id].id = id;
    WriteDatabaseFile();
    InsertIntoIndex(id, e->Time);
    return true;
}

bool CLaybackEventDatabase::DeleteEvent(int id)
{
    CLaybackEvent old;
    if (id < 0 || !GetEvent(id, &old))
        return false;
    m_events[id] = CLaybackEvent();
    WriteDatabaseFile();
    RemoveFromIndex(id);
    return true;
}

bool CLaybackEventDatabase::GetEvent(int id, CLaybackEvent* out) const
{
    if (id < 0 || !out || m_events.empty() || id >= static_cast<int>(m_events.size()))
        return false;
    *out = m_events[id];
    return true;
}

bool CLaybackEventDatabase::GetEventAtTime(double t, CLaybackEvent* out) const
{
    return GetEvent(FindEventAtTime(t), out);
}

bool CLaybackEventDatabase::GetFirstEvent(CLaybackEvent* out) const
{
    if (!out || m_index.empty())
        return false;
    *out = m_events[m_index.front()];
    return true;
}

bool CLaybackEventDatabase::GetNextEvent(CLaybackEvent* inout, int id) const
{
    if (!inout || m_index.empty())
        return false;
    if (id == -1)
        id = inout->id;
    auto it = std::find(m_index.begin(), m_index.end(), id);
    if (it == m_index.end() || it + 1 == m_index.end())
        return false;
    *inout = m_events[*(it + 1)];
    return true;
}

void CLaybackEventDatabase::RemoveAllEvents()
{
    m_events.clear();
    m_index.clear();
}

bool CLaybackEventDatabase::WriteDatabaseFile()
{
    CXmlWriter xml;
    const auto rootAttributes = CXmlWriter::Attributes{
        {"survey_id", platform::Format("%lu", static_cast<unsigned long>(m_surveyID))}};
    const bool any = std::any_of(m_events.begin(), m_events.end(), [](const CLaybackEvent& e) { return e.IsValid(); });
    if (!any) {
        xml.EmptyTag("laybackevent_list", rootAttributes);
    } else {
        xml.StartTag("laybackevent_list", rootAttributes);
        for (const CLaybackEvent& e : m_events) {
            if (!e.IsValid())
                continue;
            xml.StartTag("event");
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
            xml.EndTag("event");
        }
        xml.EndTag("laybackevent_list");
    }
    if (!WriteFile(m_filePath, xml.GetText())) {
        TRACE("CLaybackEventDatabase::WriteDatabaseFile() - failed to write the layback event file.\n");
        return false;
    }
    return true;
}

bool CLaybackEventDatabase::LoadFile(const std::string& path, std::string& text)
{
    std::string bytes;
    if (!xmldoc::ReadFileBytes(path, bytes))
        return false;
    text = xmldoc::DecodeFileBytes(bytes);
    return true;
}

bool CLaybackEventDatabase::WriteFile(const std::string& path, const std::string& bytes)
{
    return xmldoc::ReplaceFile(path, bytes);
}

bool CLaybackEventDatabase::ReadDatabaseFile()
{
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
        return false;
    case xmldoc::ParseStatus::Malformed:
        TRACE("CLaybackEventDatabase::ReadDatabaseFile - cannot parse the layback event file: %s\n", error.c_str());
        return false;
    }
    pugi::xml_node root = doc.child("laybackevent_list");
    if (!root) {
        TRACE("CLaybackEventDatabase::ReadDatabaseFile - failed to find the laybackevent_list element.\n");
        return false;
    }
    m_surveyID = xmldoc::ParseUInt32(root.attribute("survey_id").value());

    for (pugi::xml_node node = root.child("event"); node; node = node.next_sibling("event")) {
        CLaybackEvent e;
        pugi::xml_node cursor;
        auto next = [&](const char* name, std::string& content) {
            pugi::xml_node found = xmldoc::FindNext(node, cursor, name);
            if (found)
                content = xmldoc::Content(found);
            return static_cast<bool>(found);
        };
        std::string v;
        if (next("sonarindex", v))
            e.SonarElementIndex = xmldoc::ParseInt32(v.c_str());
        if (next("timestamp", v))
            e.Time = xmldoc::ParseNumber(v.c_str());
        if (next("x_offset", v))
            e.XOffset = xmldoc::ParseNumber(v.c_str());
        if (next("y_offset", v))
            e.YOffset = xmldoc::ParseNumber(v.c_str());
        if (next("z_offset", v))
            e.ZOffset = xmldoc::ParseNumber(v.c_str());
        if (next("cable_out", v))
            e.CableOut = xmldoc::ParseNumber(v.c_str());
        if (next("auto_cable_out", v))
            e.AutoCableOut = ReadFlag(v);
        if (next("catenary_adjustment", v))
            e.CatenaryAdjustment = xmldoc::ParseNumber(v.c_str());
        if (next("depth_below_water", v))
            e.DepthBelowWater = xmldoc::ParseNumber(v.c_str());
        if (next("auto_depth", v))
            e.AutoDepth = ReadFlag(v);
        AddEvent(&e, false);
    }
    return true;
}
