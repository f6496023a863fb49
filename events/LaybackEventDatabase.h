#pragma once
// The open survey's layback events, by id (= slot), with an index ordered by Time, mirrored
// whole in the survey's layback file after every change. No lock of its own: the owner
// keeps changes and index walks apart.
#include "events/LaybackEvent.h"
#include "events/UnreadFile.h"

#include <cstdint>
#include <string>
#include <vector>

class CLaybackEventDatabase {
public:
    CLaybackEventDatabase();
    ~CLaybackEventDatabase();
    CLaybackEventDatabase(const CLaybackEventDatabase&) = default;
    CLaybackEventDatabase& operator=(const CLaybackEventDatabase&) = default;

    void SetFileName(const std::string& path);
    const std::string& GetFileName() const { return m_filePath; }
    std::uint32_t GetSurveyID() const { return m_surveyID; }
    void SetSurveyID(std::uint32_t id) { m_surveyID = id; }

    // The new id (written into e too), or -1 for a null record.
    int AddEvent(CLaybackEvent* e, bool save);
    bool ReplaceEvent(int id, const CLaybackEvent* e);
    bool DeleteEvent(int id);
    bool GetEvent(int id, CLaybackEvent* out) const;
    // The event in force at time t; false before the first one.
    bool GetEventAtTime(double t, CLaybackEvent* out) const;
    int FindEventAtTime(double t) const;
    int FindInsertPosition(double t) const;

    int GetEventCount() const { return static_cast<int>(m_events.size()); }
    int GetIndexedEventCount() const { return static_cast<int>(m_index.size()); }
    bool GetFirstEvent(CLaybackEvent* out) const;
    // The event after id in time order (id -1: inout's own); false at the end.
    bool GetNextEvent(CLaybackEvent* inout, int id = -1) const;
    void RemoveAllEvents();

    bool WriteDatabaseFile();
    // False from a failed rewrite of the file until one succeeds: the store then holds more
    // than the file.
    bool IsFileSaved() const { return m_fileSaved; }
    // Appends the file's events to the store; the file is not rewritten. On failure
    // GetReadError says why.
    bool ReadDatabaseFile();
    const std::string& GetReadError() const { return m_readError; }
    // The file at the path was not read: before the store writes it, it is renamed to a free
    // aside name, aside (a full path) when that is still free; while no name is free every
    // write is refused. A new path forgets this.
    void KeepAsideBeforeWrite(const std::string& aside) { m_unread.KeepAside(aside); }
    bool IsWriteHeldBack() const { return m_unread.IsPending(); }
    bool RefusesWrites() const { return !m_unread.CanClearWay(m_filePath); }
    // The file's text as the program holds it.
    bool LoadFile(const std::string& path, std::string& text);
    // Replaces the file whole with the bytes.
    bool WriteFile(const std::string& path, const std::string& bytes);

private:
    void RemoveFromIndex(int id);
    void InsertIntoIndex(int id, double t);

    std::string m_filePath;
    std::uint32_t m_surveyID;
    std::vector<CLaybackEvent> m_events;
    std::vector<int> m_index;
    bool m_fileSaved = true;
    std::string m_readError;
    CUnreadFile m_unread;
};
