/*
 * Keeps the line events in memory and mirrors them as XML. Open sets the path, loads what is there
 * and decides whether an unreadable file must be moved before the next write; Add then numbers an
 * event, stores it and writes the list anew. Text and Open are two halves of one format and name
 * the elements in the same order, so a change to one needs the same change in the other.
 */
#include "events/LineEventLog.h"

#include "events/EventStore.h"
#include "events/UnreadFile.h"
#include "platform/Format.h"
#include "recording/XmlWriter.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* kList = "LineEvents";
constexpr const char* kItem = "LineEvent";

} // namespace

std::string CLineEventLog::PathFor(const std::string& documentPath)
{
    // Only the last extension is dropped: "/data/run.xml" gives "/data/run.lines.xml".
    const fs::path document(documentPath);
    return (document.parent_path() / (document.stem().string() + ".lines.xml")).string();
}

std::string CLineEventLog::Text(const std::vector<CLineEvent>& events)
{
    return eventstore::ListText(kList, {}, kItem, events, [](CXmlWriter& xml, const CLineEvent& e) {
        xml.Element("Kind", e.KindText());
        xml.Element("Line", e.LineName);
        xml.Element("Number", platform::Format("%d", e.LineNumber));
        xml.Element("Time", platform::Format("%.3f", e.Time));
        xml.Element("RealTime", platform::Format("%.3f", e.RealTime));
        xml.Element("Ping", platform::Format("%d", e.SonarElementIndex));
        xml.Element("Latitude", platform::Format("%.9f", e.Latitude));
        xml.Element("Longitude", platform::Format("%.9f", e.Longitude));
    });
}

bool CLineEventLog::Open(const std::string& documentPath, std::string* why)
{
    // Everything of the former survey goes before the early return below, since Close is an Open
    // with an empty path and relies on this.
    m_events.clear();
    m_path = documentPath.empty() ? std::string() : PathFor(documentPath);
    m_unread.Forget();
    m_aside.clear();
    std::error_code ec;
    // No file yet is a success with an empty list. The link itself is looked at, so a link to a
    // missing target counts as present and fails in the read instead of passing for a new survey.
    if (m_path.empty() || !fs::exists(fs::symlink_status(m_path, ec)))
        return true;
    std::string bytes, error;
    pugi::xml_document doc;
    bool read = xmldoc::ReadFileBytes(m_path, bytes, &error) &&
                xmldoc::Parse(xmldoc::DecodeFileBytes(bytes), doc, error) == xmldoc::ParseStatus::Ok;
    if (read && !doc.child(kList)) {
        error = "it holds no line events";
        read = false;
    }
    if (!read) {
        // Kept for the operator to look at: moved aside before the first event is written, as
        // the survey's other event files are; written over, its events would be lost.
        m_aside = CUnreadFile::FreeAsidePath(m_path);
        m_unread.KeepAside(m_aside);
        if (why)
            *why = error;
        return false;
    }
    for (pugi::xml_node item = doc.child(kList).child(kItem); item; item = item.next_sibling(kItem)) {
        CLineEvent e;
        eventstore::ChildReader read(item);
        std::string text;
        if (read.Next("Kind", text)) {
            // One word carries two fields: "End" gives a completed end, "Left" an end that was not
            // completed.
            e.kind = text == "Start" ? CLineEvent::Kind::Start : CLineEvent::Kind::End;
            e.completed = text == "End";
        }
        read.Next("Line", e.LineName);
        if (read.Next("Number", text))
            e.LineNumber = xmldoc::ParseInt32(text.c_str());
        if (read.Next("Time", text))
            e.Time = xmldoc::ParseNumber(text.c_str());
        if (read.Next("RealTime", text))
            e.RealTime = xmldoc::ParseNumber(text.c_str());
        if (read.Next("Ping", text))
            e.SonarElementIndex = xmldoc::ParseInt32(text.c_str());
        if (read.Next("Latitude", text))
            e.Latitude = xmldoc::ParseNumber(text.c_str());
        if (read.Next("Longitude", text))
            e.Longitude = xmldoc::ParseNumber(text.c_str());
        e.id = static_cast<int>(m_events.size());
        m_events.push_back(e);
    }
    return true;
}

bool CLineEventLog::Add(CLineEvent event, std::string* why)
{
    event.id = static_cast<int>(m_events.size());
    m_events.push_back(event);
    // With no survey open the event stays in memory and that counts as success.
    if (m_path.empty())
        return true;
    std::string reason;
    // The way is cleared before the replacement, which would otherwise destroy the unread file. A
    // failure here is made good by the next Add that succeeds, as it writes the whole list.
    if (!m_unread.ClearWay(m_path)) {
        reason = "\"" + m_path + "\" could not be read and there is no free name to move it aside to";
    } else {
        int error = 0;
        if (!xmldoc::ReplaceFile(m_path, Text(m_events), &error))
            reason = "\"" + m_path + "\" could not be written: " + std::strerror(error);
    }
    if (!reason.empty() && why)
        *why = reason;
    return reason.empty();
}
