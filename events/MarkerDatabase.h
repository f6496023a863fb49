#pragma once
// The open survey's markers and waypoints, by id (= slot), with an index of the markers
// (not the waypoints) in ping order, mirrored whole in the survey's marker file after every
// change. No lock of its own: the owner keeps changes and index walks apart.
#include "events/Marker.h"
#include "events/UnreadFile.h"

#include <cstdint>
#include <string>
#include <vector>

class CMarkerDatabase {
public:
    CMarkerDatabase();
    ~CMarkerDatabase();
    CMarkerDatabase(const CMarkerDatabase&) = default;
    CMarkerDatabase& operator=(const CMarkerDatabase&) = default;

    // A new path starts the snapshot numbers past the MARK files in its folder.
    void SetFileName(const std::string& path);
    const std::string& GetFileName() const { return m_filePath; }
    std::uint32_t GetSurveyID() const { return m_surveyID; }
    void SetSurveyID(std::uint32_t id) { m_surveyID = id; }

    // The new id (written into m too), or -1 for a null record.
    int AddMarker(TMarker* m, bool save);
    bool ReplaceMarker(int id, const TMarker* m);
    bool DeleteMarker(int id);
    bool GetMarker(int id, TMarker* out) const;
    int GetMarkerCount() const { return static_cast<int>(m_markers.size()); }
    bool GetFirstMarker(TMarker* out) const;
    // The marker after id in the index (id -1: inout's own); false at the end.
    bool GetNextMarker(TMarker* inout, int id = -1) const;
    // Numbers the snapshot images "MARK%04d.gif"; returns the number, then counts on.
    int GetNextMarkerID();
    void RemoveAllMarkers();

    bool WriteDatabaseFile();
    // False from a failed rewrite of the file until one succeeds: the store then holds more
    // than the file.
    bool IsFileSaved() const { return m_fileSaved; }
    // Appends the file's markers to the store; the file is not rewritten. Snapshot numbers go
    // on past both the file's and the folder's. On failure GetReadError says why.
    bool ReadDatabaseFile();
    const std::string& GetReadError() const { return m_readError; }
    void UpdateNextID();
    // Snapshot numbers from here on are at least number.
    void RaiseNextID(int number);

    // The file at the path was not read: before the store writes it, it is renamed to a free
    // aside name, aside (a full path) when that is still free; while no name is free every
    // write is refused. A new path forgets this.
    void KeepAsideBeforeWrite(const std::string& aside) { m_unread.KeepAside(aside); }
    bool IsWriteHeldBack() const { return m_unread.IsPending(); }
    bool RefusesWrites() const { return !m_unread.CanClearWay(m_filePath); }

private:
    void RemoveFromIndex(int id);
    template <typename Key>
    void InsertIntoIndex(int id, Key key, Key CVORNEvent::*field);

    int m_nextID;
    std::string m_filePath;
    std::uint32_t m_surveyID;
    std::vector<TMarker> m_markers;
    std::vector<int> m_index;
    bool m_fileSaved = true;
    std::string m_readError;
    CUnreadFile m_unread;
};
