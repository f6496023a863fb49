#pragma once
// The survey document (<name>.xvy in the survey folder): identity, event file names, data
// file prefix, description and the ordered list of data files. No lock of its own: the
// recorder's writer guards the survey it records under its survey lock (CDataWriter::m_csSurvey),
// where a producer's switch grows the list, and lends only copies.
#include "recording/SurveyFile.h"
#include "recording/XmlWriter.h"

#include <cstdint>
#include <string>
#include <utility>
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
    // The prefix as the document gives it, kept as it is.
    const std::string& GetFilePrefix() const { return m_filePrefix; }
    // The prefix new data files are named with: the document's, or the reading default when
    // no data file can take that (datafilename::WhyRefused; another tool's "P:Q").
    std::string GetNewFilePrefix() const;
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
    // The files kept beside the document under its name: the plan ("<stem>.plan.geojson") and
    // the line events ("<stem>.lines.xml").
    std::string GetPlanFileName() const;
    std::string GetLineEventsFileName() const;
    // What of this survey path is, when an export would replace it: its document, a data file,
    // its markers, layback, gains, plan or line events, or a temporary of one of them; empty
    // for a file of its own. open: said as "the open survey's".
    std::string WhatOwnFile(const std::string& path, bool open) const;
    // The same for every survey whose document lies in path's folder, as its name gives its
    // files (the document is not read); empty when path is no survey's.
    static std::string WhatSurveyFileIn(const std::string& path);

    // A copy of entry i; a new entry when i is out of range.
    CSurveyFile GetFile(int i) const;
    // Folder joined with the name of entry i; empty when i is out of range, the name names no
    // file of the folder itself (platform::IsNameInFolder) or an earlier entry has it (such an
    // entry is never opened).
    std::string GetDataFilePath(int i) const;

    // Whether the pointer refers to a survey.
    static bool IsValid(const CSurvey* survey) { return survey != nullptr; }

    // The new file prefix's automatic name numbered after the listed files: the file count
    // plus one, or past the highest number of the prefix's own series listed when that is more.
    std::string GetNextDataFileName() const;
    // Every earlier entry becomes complete, as no file before the one being written is still
    // written (a status text read that is not known here stays as it is); the new one is
    // appended as current.
    void AddFile(const std::string& name, bool startsSession = false);
    // Recording ended: the file it wrote, the last entry, is complete.
    void CompleteCurrentFile();
    // A file made for the next rotation and not yet written: listed after the others with
    // status none, the file being written left as it is. One that begins a session begins a run
    // in every document that lists it, not only once the survey names it.
    void ListFileAhead(const std::string& name, bool startsSession = false);
    // Drops entry i (a file that holds nothing); a session it began begins at the next entry.
    void RemoveFile(int i);
    // Pairs of entries (earlier, later) named alike whose numbers go down ("FILE0003.sds"
    // listed before "FILE0002.sds"): what can be told of files listed out of order.
    std::vector<std::pair<int, int>> FindEntriesOutOfOrder() const;
    // The name for a data file started by hand under a typed name ("line.sds"); empty when
    // nothing stands before the extension.
    std::string MakeUniqueFileName(const std::string& typedName) const;
    // Why no data file can be made under name (as MakeUniqueFileName gave it), in words for
    // the operator; empty when one can (datafilename::WhyRefused).
    static std::string WhyNoDataFileNamed(const std::string& name);

    // Folder and name must be set; they and the open flag are not read from the document.
    bool Load();
    // Why the last Load failed, in words for the operator; empty after a success.
    const std::string& GetLoadError() const { return m_loadError; }
    // Refuses (false) to write a document that was not understood whole, or that would name a
    // file otherwise than the survey does (WhyNamesNotWritten). On failure *error,
    // when given, holds the system's error where the write failed (0 for a refusal).
    // A landing, when given, puts the written document in place (xmldoc::ReplaceFile).
    bool Save(int* error = nullptr, const xmldoc::Landing& landing = {});
    // Saves only when the document would differ from the one last loaded or saved; the same
    // document lands as it is, without a write.
    bool SaveIfChanged(int* error = nullptr, const xmldoc::Landing& landing = {});
    // A copy of this survey was saved: that is the document on disk now.
    void NoteSaved(const CSurvey& saved) { m_lastDocumentText = saved.m_lastDocumentText; }
    // The names of the data file entries of the document last loaded that stand where no
    // place in the list can be given them: in a run inside another, outside any run, in a
    // run the reading order passed over. They are not read, and such a document is never
    // rewritten, which would drop them.
    const std::vector<std::string>& GetUnplacedFileNames() const { return m_unplacedFiles; }
    bool IsUnderstoodWhole() const { return m_unplacedFiles.empty(); }
    // Why no document of this survey is written: it names a file (a data file, or its marker,
    // layback or gain file) under a name the document's text cannot carry as it is
    // (xmldoc::WhyNotCarried), and a document written would name another file. In words for
    // the operator, naming the first such file; empty when every name is carried.
    std::string WhyNamesNotWritten() const;
    // On failure the reason, in words for the operator, goes to error when it is given.
    bool ReadDocumentText(std::string& text, std::string* error = nullptr);

private:
    // Only Save writes the document: no other way around its refusals.
    bool WriteDocumentText(const std::string& bytes, int* error, const xmldoc::Landing& landing);
    std::string BuildDocument() const;
    bool FailLoad(const std::string& why);
    void MarkRepeatedEntries();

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
    std::vector<std::string> m_unplacedFiles;
    std::string m_loadError;
    std::string m_lastDocumentText;   // as last loaded (rebuilt) or saved; empty = never
};

// A survey made of XTF files lists them in its folder, a line a file: its size, its time of
// change in nanoseconds and its path, apart by tabs.
inline constexpr const char* kXtfSourcesName = "XTF sources.txt";
// What the operator accepted and rejected of the contacts found.
inline constexpr const char* kContactDecisionsName = "contacts.xml";
std::string XtfSourcePath(const std::string& line);
// The paths of the XTF files the survey in folder was made of; none where it keeps no list.
std::vector<std::string> XtfSourcesOf(const std::string& folder);
