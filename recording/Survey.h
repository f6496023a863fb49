#pragma once
// The survey document (<name>.xvy in the survey folder): identity, event file names, data
// file prefix, description and the ordered list of data files. No lock: the data manager
// keeps readers of the list from racing its growth.
#include "recording/SurveyFile.h"

#include <cstdint>
#include <string>
#include <vector>

class CSurvey {
public:
    CSurvey();
    CSurvey(const CSurvey&) = default;
    CSurvey& operator=(const CSurvey&) = default;

    // Every field but the open flag.
    void Assign(const CSurvey& other);
    // Back to a new survey's values, with a fresh id.
    void SetDefaults();

    // Stored with a trailing separator (an empty path stays empty).
    void SetFolder(const std::string& path);
    // A trailing ".xvy" (any case) is dropped.
    void SetName(const std::string& name);
    void SetDescription(const std::string& text) { m_description = text; }
    void SetFilePrefix(const std::string& prefix) { m_filePrefix = prefix; }
    void SetTemporary(bool temporary) { m_temporary = temporary; }
    void SetOpen() { m_open = true; }

    const std::string& GetFolder() const { return m_folder; }
    const std::string& GetName() const { return m_name; }
    const std::string& GetDescription() const { return m_description; }
    const std::string& GetFilePrefix() const { return m_filePrefix; }
    const std::string& GetMarkerFile() const { return m_markerFile; }
    const std::string& GetLaybackFile() const { return m_laybackFile; }
    const std::string& GetGainElementsFile() const { return m_gainElementsFile; }
    std::uint32_t GetID() const { return m_id; }
    std::int32_t GetVersion() const { return m_version; }
    bool IsTemporary() const { return m_temporary; }
    bool IsOpen() const { return m_open; }
    int GetFileCount() const { return static_cast<int>(m_files.size()); }
    std::string GetDocumentFileName() const;
    std::string GetDocumentPath() const;

    // A copy of entry i; a new entry when i is out of range.
    CSurveyFile GetFile(int i) const;
    // Folder joined with the name of entry i; empty when i is out of range or the name is
    // not a bare file name (such an entry is never opened).
    std::string GetDataFilePath(int i) const;

    // Whether the pointer refers to a survey.
    static bool IsValid(const CSurvey* survey) { return survey != nullptr; }

    std::string GetNextDataFileName() const;
    // The last entry becomes complete; the new one is appended as current.
    void AddFile(const std::string& name, bool startsSession = false);
    // The name for a data file started by hand under a typed name ("line.sds").
    std::string MakeUniqueFileName(const std::string& typedName) const;

    // Folder and name must be set; they and the open flag are not read from the document.
    bool Load();
    // Refuses (false) to write fewer data files than the document listed when it was loaded.
    bool Save();
    // Saves only when the document would differ from the one last loaded or saved.
    bool SaveIfChanged();
    // Data file entries in every "run" of the document last loaded, also those the reading
    // order passed over.
    int GetListedFileCount() const { return m_listedFileCount; }
    bool ReadDocumentText(std::string& text);
    bool WriteDocumentText(const std::string& bytes);

private:
    std::string BuildDocument() const;

    std::string m_folder;
    std::int32_t m_version;
    std::uint32_t m_id;
    bool m_temporary;
    std::string m_markerFile;
    std::string m_description;
    std::string m_filePrefix;
    std::string m_name;
    std::string m_gainElementsFile;
    std::string m_laybackFile;
    std::vector<CSurveyFile> m_files;
    bool m_open;
    int m_listedFileCount = 0;
    std::string m_lastDocumentText;   // as last loaded (rebuilt) or saved; empty = never
};
