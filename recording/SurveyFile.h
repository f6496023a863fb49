#pragma once
// One data file of a survey: its name (no folder), whether it is being written, and whether
// it is the first file of a recording session (each Continue Survey begins one).
#include <cstdint>
#include <string>

class CSurveyFile {
public:
    enum : std::int32_t { STATUS_NONE = 0, STATUS_CURRENT = 1, STATUS_COMPLETE = 2 };

    CSurveyFile() = default;
    virtual ~CSurveyFile() = default;
    CSurveyFile(const CSurveyFile&) = default;
    CSurveyFile& operator=(const CSurveyFile&) = default;

    const std::string& GetFileName() const { return m_fileName; }
    void SetFileName(const std::string& name) { m_fileName = name; }
    std::int32_t GetStatus() const { return m_status; }
    void SetCurrent() { m_status = STATUS_CURRENT; m_unknownStatusText.clear(); }
    void SetComplete() { m_status = STATUS_COMPLETE; m_unknownStatusText.clear(); }
    // "current", "complete" or "none".
    std::string GetStatusText() const;
    // Exact, case-sensitive: "current" is current; "none" and an empty text are none; any
    // other text is taken as complete and kept for the document.
    void SetStatusText(const std::string& text);
    // The text the document gets: a status text read that meant nothing here is written back
    // as it stood.
    std::string GetDocumentStatusText() const;
    bool HasUnknownStatusText() const { return !m_unknownStatusText.empty(); }
    // Navigation never reaches across the start of a session: the sonar or the computer may
    // have restarted in between, and the boat moved on.
    bool StartsSession() const { return m_startsSession; }
    void SetStartsSession(bool starts) { m_startsSession = starts; }
    // The same name stands at an earlier entry: the file is read there, once.
    bool RepeatsEarlierEntry() const { return m_repeat; }
    void SetRepeatsEarlierEntry(bool repeat) { m_repeat = repeat; }

private:
    std::string m_fileName = "FILE0000.sds";
    std::int32_t m_status = STATUS_NONE;
    std::string m_unknownStatusText;
    bool m_startsSession = false;
    bool m_repeat = false;
};
