#pragma once
// The open survey's line events in the order they happened, kept beside its document as
// "<document stem>.lines.xml" and rewritten whole at every event. A file that cannot be read
// is moved aside (".unread") before the first event is written, as the survey's other event
// files are. User-interface thread only.
#include "events/LineEvent.h"
#include "events/UnreadFile.h"

#include <string>
#include <vector>

class CLineEventLog {
public:
    // The survey whose document is at documentPath opened (empty: none, nothing kept). Its
    // events are read; false, why telling the reason, when the file could not be (it is then
    // moved aside to AsidePath() before the first event is written).
    bool Open(const std::string& documentPath, std::string* why);
    void Close() { Open(std::string(), nullptr); }

    const std::string& FilePath() const { return m_path; }
    // Where an unreadable file is to go; empty when none was free or the file was read.
    const std::string& AsidePath() const { return m_aside; }
    const std::vector<CLineEvent>& Events() const { return m_events; }

    // Adds the event (its id is given here) and rewrites the file; false, why telling the
    // reason, when the file could not be written (the event is kept all the same).
    bool Add(CLineEvent event, std::string* why);

    static std::string PathFor(const std::string& documentPath);
    // The file's text for the events.
    static std::string Text(const std::vector<CLineEvent>& events);

private:
    std::string m_path;
    CUnreadFile m_unread;
    std::string m_aside;
    std::vector<CLineEvent> m_events;
};
