/*
 * Keeps one survey: its folder and name, the settings of its ".xvy" XML document and the ordered
 * list of its data files. SetFolder and SetName come first, since the paths for loading, saving
 * and ownership checks are built from them. Load fills the fields and the file list and records
 * the text it would write itself; SaveIfChanged compares a new BuildDocument with that text and
 * calls Save only on a difference. Entries that the reading order does not reach are collected
 * apart from the list, and Save refuses a document that is not understood whole. The other methods
 * name new data files, keep sessions and repeated entries consistent, and tell whether a path
 * belongs to a survey.
 */
#include "recording/Survey.h"

#include "data/ReferenceTime.h"
#include "events/MarkerTypes.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "recording/DataFileName.h"
#include "recording/XmlWriter.h"
#include "recording/XtfSurvey.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

namespace {

const char* const kMarkerFile = "marker.xml";
const char* const kGainElementsFile = "gain.elements";
const char* const kLaybackFile = "layback.xml";
const char* const kFilePrefix = "FILE";

// The cast keeps the low 32 bits of the time, so two surveys made at the same time value get the
// same id.
std::uint32_t NewSurveyID()
{
    return static_cast<std::uint32_t>(CReferenceTime().GetTime());
}

std::string Lower(std::string s)
{
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127;
    // hence the cast to unsigned char first.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Exact, case-sensitive match. A null node has another type than node_element, so it gives false
// without a check by the caller.
bool IsElement(pugi::xml_node node, const char* name)
{
    return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// The next element after node in document order below top, not entering node's own children
// when skipChildren is set.
pugi::xml_node NextInDocument(pugi::xml_node node, pugi::xml_node top, bool skipChildren)
{
    // Going down comes first, which makes the walk visit a parent ahead of its children.
    if (!skipChildren && node.first_child())
        return node.first_child();
    // Climbs until some ancestor has a following sibling. From the last file of a run, skipping
    // its children, this stops at the run and goes on with whatever follows the run.
    while (node != top && !node.next_sibling())
        node = node.parent();
    // Arriving at top means that everything below it was visited; the null node ends the caller's
    // loop.
    return node == top ? pugi::xml_node() : node.next_sibling();
}

// The data file entries of the document: those of every run that the reading order meets
// from cursor on, in order, into files; the names of all others, at any depth, into unplaced.
void ReadFileList(pugi::xml_node project, pugi::xml_node cursor, std::vector<CSurveyFile>& files,
                  std::vector<std::string>& unplaced)
{
    // Nodes are remembered by pugixml's hash value, which comes from the node's address, so two
    // entries with equal text remain distinct.
    std::unordered_set<std::size_t> placed;   // the file and filename elements read
    while (pugi::xml_node run = xmldoc::FindNext(project, cursor, "run")) {
        // The first file of each run starts a session, the reverse of BuildDocument, which opens a
        // run at such an entry. A run without files leaves no trace in the list.
        bool first = true;
        for (pugi::xml_node f = run.child("file"); f; f = f.next_sibling("file")) {
            CSurveyFile entry;
            entry.SetStartsSession(first);
            first = false;
            // A cursor of its own for each file: the name is searched first, then the status after
            // it.
            pugi::xml_node at;
            pugi::xml_node name = xmldoc::FindNext(f, at, "filename");
            // A file without a name still becomes an entry, with an empty name, so it keeps its
            // place in the order.
            entry.SetFileName(name ? xmldoc::Content(name) : std::string());
            pugi::xml_node status = xmldoc::FindNext(f, at, "status");
            // Ahead of the name it is still the file's status, and is written back.
            if (!status)
                status = f.child("status");
            entry.SetStatusText(status ? xmldoc::Content(status) : std::string());
            files.push_back(entry);
            placed.insert(f.hash_value());
            placed.insert(name.hash_value());
        }
    }
    // Second pass over the whole project, for what the first one missed: files in runs ahead of
    // the cursor, files outside a run, and extra names. A file that was read is still entered, so
    // a second filename inside it is found too.
    for (pugi::xml_node n = project.first_child(); n;) {
        std::string unread;
        bool entry = false;
        if (IsElement(n, "file") && !placed.count(n.hash_value())) {
            entry = true;
            // The name is searched at any depth below the file; without one, an empty string is
            // still reported, so the count of unread entries stays right.
            if (pugi::xml_node name = n.find_node([](pugi::xml_node d) { return IsElement(d, "filename"); }))
                unread = xmldoc::Content(name);
        } else if (IsElement(n, "filename") && !placed.count(n.hash_value())) {
            entry = true;
            unread = xmldoc::Content(n);
        }
        if (entry)
            unplaced.push_back(unread);
        // An entry just reported is not entered, or its filename would be reported a second time.
        n = NextInDocument(n, project, entry);
    }
}

} // namespace

CSurvey::CSurvey()
{
    // Set here because SetDefaults leaves the open flag alone.
    m_open = false;
    SetDefaults();
}

// Puts back everything but m_open, and draws a new id on each call. With m_lastDocumentText
// cleared, the next SaveIfChanged goes on to Save.
void CSurvey::SetDefaults()
{
    m_folder.clear();
    m_version = 1;
    m_id = NewSurveyID();
    m_temporary = false;
    m_markerFile = kMarkerFile;
    m_description = "TODO";
    m_filePrefix = kFilePrefix;
    m_name = "SURVEY";
    m_gainElementsFile = kGainElementsFile;
    m_laybackFile = kLaybackFile;
    m_files.clear();
    m_unplacedFiles.clear();
    m_loadError.clear();
    m_lastDocumentText.clear();
}

void CSurvey::Assign(const CSurvey& other)
{
    // The open flag belongs to this object and not to the data copied, so it is kept across the
    // assignment.
    const bool open = m_open;
    *this = other;
    m_open = open;
}

void CSurvey::SetFolder(const std::string& path)
{
    // A folder that is not empty ends in '/' from here on, because paths are made by plain
    // concatenation: "/data/s1" becomes "/data/s1/". An empty one stays empty, or it would turn
    // into the root.
    m_folder = path;
    if (!m_folder.empty() && m_folder.back() != '/')
        m_folder += '/';
}

void CSurvey::SetName(const std::string& name)
{
    // The name is held without its extension, since GetDocumentFileName adds it: "Lake.XVY" gives
    // "Lake". The size check keeps the subtraction from wrapping on shorter names.
    if (name.size() >= 4 && Lower(name.substr(name.size() - 4)) == ".xvy")
        m_name = name.substr(0, name.size() - 4);
    else
        m_name = name;
}

std::string CSurvey::GetDocumentFileName() const
{
    return platform::Format("%s.xvy", m_name.c_str());
}

std::string CSurvey::GetDocumentPath() const
{
    std::string path = m_folder + GetDocumentFileName();
    // Documents made on systems that ignore case may be "NAME.XVY": use the one that exists.
    std::error_code ec;
    // Without a folder there is nothing to search, and the bare file name is returned.
    if (m_folder.empty() || std::filesystem::exists(path, ec))
        return path;
    // Only the extension may differ in case: for "Lake" the file "Lake.XVY" is taken, "LAKE.XVY"
    // is not.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.size() == m_name.size() + 4 && file.compare(0, m_name.size(), m_name) == 0 &&
            Lower(file.substr(m_name.size())) == ".xvy")
            return m_folder + file;
    }
    // No document exists yet, so this is the path where a first save creates it.
    return path;
}

std::string CSurvey::GetPlanFileName() const
{
    // stem() drops only the last extension, so a survey named "a.b" gets "a.b.plan.geojson". Built
    // on the path found on disk, like the line events name.
    return std::filesystem::path(GetDocumentPath()).stem().string() + ".plan.geojson";
}

std::string CSurvey::GetLineEventsFileName() const
{
    return std::filesystem::path(GetDocumentPath()).stem().string() + ".lines.xml";
}

// Looks for survey documents beside the path and asks each survey in turn whether the path is its
// own; empty when none claims it. The documents are not loaded: the surveys have only a folder, a
// name and the default settings, so data files listed in them and marker, layback or gain files
// under other names are not recognised by name.
std::string CSurvey::WhatSurveyFileIn(const std::string& path)
{
    namespace fs = std::filesystem;
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    int looked = 0;
    // The limit counts every directory entry, not only documents, which bounds the time spent in a
    // crowded folder. A directory error ends the loop as if nothing more were there.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && looked < 1000; it.increment(ec), ++looked) {
        const fs::path entry = it->path();
        if (Lower(entry.extension().string()) != ".xvy")
            continue;
        CSurvey survey;
        survey.SetFolder(folder.string());
        survey.SetName(entry.stem().string());
        std::string what = survey.WhatOwnFile(path, false);
        if (!what.empty()) {
            const std::string whose = "the survey's ";
            // Names the survey, as several can share the folder: "the survey's plan" becomes
            // "survey Lake's plan". Texts that start otherwise, such as "a temporary file of the
            // survey's plan", stay as they are.
            if (what.rfind(whose, 0) == 0)
                what = "survey " + entry.stem().string() + "'s " + what.substr(whose.size());
            return what;
        }
    }
    return {};
}

// Says in words what the path is to this survey, or returns an empty string if it is nothing of
// its own. Files that exist are compared by identity first; names are compared afterwards, which
// also covers files that do not exist yet.
std::string CSurvey::WhatOwnFile(const std::string& path, bool open) const
{
    namespace fs = std::filesystem;
    if (m_folder.empty() || path.empty())
        return {};
    const std::string whose = open ? "the open survey's " : "the survey's ";
    const std::string survey = open ? "the open survey" : "the survey";
    // The document stands here twice: under the name it would be given and under the one found on
    // disk, which may differ in the case of the extension.
    std::vector<std::pair<std::string, std::string>> own = {
        {GetDocumentFileName(), whose + "document"},
        {fs::path(GetDocumentPath()).filename().string(), whose + "document"},
        {GetPlanFileName(), whose + "plan"},
        {GetLineEventsFileName(), whose + "line events"},
        {kXtfSourcesName, whose + "list of the XTF files it was made from"},
        {kXtfHeadersName, whose + "list of what the XTF files' headers name"},
        {kContactDecisionsName, whose + "contact decisions"},
    };
    const std::pair<const std::string*, const char*> events[] = {
        {&m_markerFile, "marker file"}, {&m_laybackFile, "layback file"}, {&m_gainElementsFile, "gain file"}};
    for (const auto& [name, what] : events)
        if (platform::IsBareFileName(*name))
            own.emplace_back(*name, whose + what);
    // Entries without a usable path, such as repeats, come back empty and are left out.
    for (int i = 0; i < GetFileCount(); ++i)
        if (const std::string data = GetDataFilePath(i); !data.empty())
            own.emplace_back(fs::path(data).filename().string(), "a data file of " + survey);

    std::error_code ec;
    const fs::path target(path);
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    // The same file under another name (a link, "./", a folder reached another way) is the same.
    if (fs::exists(target, ec))
        for (const auto& [name, what] : own)
            if (fs::equivalent(target, fs::path(m_folder) / name, ec))
                return what;
    // A survey made of XTF files lists them in its folder: those are only ever read.
    if (fs::exists(target, ec))
        for (const std::string& xtf : XtfSourcesOf(m_folder))
            if (fs::equivalent(target, xtf, ec))
                return "an XTF file " + survey + " was made from";
    // From here on only names are compared, and an equal name means something only inside the
    // survey's own folder. If either folder cannot be examined, the answer is no.
    if (!fs::equivalent(folder, fs::path(m_folder), ec))
        return {};
    const std::string file = target.filename().string();
    auto endsWith = [&](const char* tail) {
        const std::size_t n = std::strlen(tail);
        return file.size() > n && file.compare(file.size() - n, n, tail) == 0;
    };
    for (const auto& [name, what] : own) {
        // The names are tried in the order of the list, so where two entries are equal the earlier
        // description is given.
        if (file == name)
            return what;
        // A rewrite's temporary ("NAME.….tmp") or an export's (".NAME.….part", its journal).
        const bool rewrite = file.size() > name.size() + 1 && file.compare(0, name.size() + 1, name + ".") == 0 &&
                             endsWith(".tmp");
        // The same with a leading dot: ".marker.xml.7.part" starts with ".marker.xml.", two
        // characters longer than the name.
        const bool landing = file.size() > name.size() + 2 && file.compare(0, name.size() + 2, "." + name + ".") == 0 &&
                             (endsWith(".part") || endsWith(".landing"));
        if (rewrite || landing)
            return "a temporary file of " + what;
    }
    return {};
}

// Returns a copy, so changing it does not change the survey. An index out of range gives a default
// entry.
CSurveyFile CSurvey::GetFile(int i) const
{
    if (i < 0 || i >= GetFileCount())
        return CSurveyFile();
    return m_files[i];
}

// An empty result means there is nothing to read for this entry: a bad index, a name that is not
// one of the folder, or a repeat. Callers have to check for it; the index itself stays valid.
std::string CSurvey::GetDataFilePath(int i) const
{
    if (i < 0 || i >= GetFileCount())
        return {};
    const std::string& name = m_files[i].GetFileName();
    // Another system's path ("C:x.sds", "a\b.sds") is a name of this folder here.
    if (!platform::IsNameInFolder(name)) {
        TRACE("CSurvey::GetDataFilePath - data file name \"%s\" names no file of the folder; skipped\n", name.c_str());
        return {};
    }
    if (m_files[i].RepeatsEarlierEntry()) {
        TRACE("CSurvey::GetDataFilePath - data file \"%s\" is listed again; read once\n", name.c_str());
        return {};
    }
    // A survey of XTF files read in place lists them by name; where they lie is its sources list.
    if (datafilename::InSmallLetters(std::filesystem::path(name).extension().string()) == ".xtf")
        for (const std::string& xtf : XtfSourcesOf(m_folder))
            if (std::filesystem::path(xtf).filename() == name)
                return xtf;
    return (std::filesystem::path(m_folder) / name).string();
}

std::string CSurvey::GetNextDataFileName() const
{
    // Past every number of the prefix's own series listed: never back below one of them.
    std::vector<std::string> names;
    names.reserve(m_files.size());
    for (const CSurveyFile& f : m_files)
        names.push_back(f.GetFileName());
    const std::string prefix = GetNewFilePrefix();
    // With no numbered file of the prefix this is 1, and the entry count then decides.
    const long long past = datafilename::HighestAutomatic(prefix, names).value_or(0) + 1;
    // The larger number wins: 3 entries with a highest number of 7 give 8, while 5 entries with a
    // highest of 2 give 6.
    return datafilename::Automatic(prefix, std::max<long long>(GetFileCount() + 1, past));
}

std::string CSurvey::GetNewFilePrefix() const
{
    // Only the prefix used for new names falls back; m_filePrefix is unchanged and goes back into
    // the document as it was read.
    return datafilename::WhyRefused(m_filePrefix, datafilename::NameOf::Prefix).empty() ? m_filePrefix
                                                                                        : std::string(kFilePrefix);
}

// Adds the file now being recorded. Earlier entries are set complete first, so that it alone is
// current; a status text that is not known is left as it stands.
void CSurvey::AddFile(const std::string& name, bool startsSession)
{
    // A kill between a switch and the next document leaves more than one entry current.
    for (CSurveyFile& f : m_files)
        if (!f.HasUnknownStatusText())
            f.SetComplete();
    CSurveyFile file;
    file.SetFileName(name);
    file.SetCurrent();
    // The first entry starts a session whatever the caller says, matching the run that
    // BuildDocument opens ahead of it.
    file.SetStartsSession(startsSession || m_files.empty());
    m_files.push_back(file);
}

void CSurvey::CompleteCurrentFile()
{
    // Acts only on the last entry, and only if it is current, so a second call does nothing.
    if (!m_files.empty() && m_files.back().GetStatus() == CSurveyFile::STATUS_CURRENT)
        m_files.back().SetComplete();
}

// Unlike AddFile, this neither makes the new entry current nor completes the others, so a
// recording in progress keeps its status.
void CSurvey::ListFileAhead(const std::string& name, bool startsSession)
{
    CSurveyFile file;
    file.SetFileName(name);
    file.SetStartsSession(startsSession || m_files.empty());
    m_files.push_back(file);
}

// Takes the entry out of the list only; the data file on disk is not touched.
void CSurvey::RemoveFile(int i)
{
    if (i < 0 || i >= GetFileCount())
        return;
    const bool starts = m_files[static_cast<std::size_t>(i)].StartsSession();
    m_files.erase(m_files.begin() + i);
    // The next entry inherits the session start. With A and B in one session and C and D in the
    // next, removing C makes D start the session; otherwise D would be written into the run of A
    // and B.
    if (starts && i < GetFileCount())
        m_files[static_cast<std::size_t>(i)].SetStartsSession(true);
    // If the first of several equal names was removed, the next one is no longer a repeat and must
    // become readable.
    MarkRepeatedEntries();
}

// Returns pairs of entry indices, earlier one first, where a file's number is lower than that of
// the file before it in the same series. Series are kept apart by head and extension, ignoring
// case. Repeats and names without a number take no part.
std::vector<std::pair<int, int>> CSurvey::FindEntriesOutOfOrder() const
{
    std::vector<std::pair<int, int>> found;
    std::unordered_map<std::string, std::pair<long long, int>> last;   // series -> number, entry
    for (int i = 0; i < GetFileCount(); ++i) {
        const datafilename::Parts parts = datafilename::Split(m_files[i].GetFileName());
        const std::optional<long long> number = datafilename::Number(parts.digits);
        if (m_files[i].RepeatsEarlierEntry() || !number)
            continue;
        // '/' stands in no bare file name.
        auto [it, fresh] =
            last.try_emplace(datafilename::InSmallLetters(parts.head + "/" + parts.extension), *number, i);
        if (fresh)
            continue;
        if (*number < it->second.first)
            found.emplace_back(it->second.second, i);
        // The comparison is with the previous file, not with the highest so far: numbers 1, 5, 3,
        // 4 give the single pair (1, 2), because 4 is measured against 3.
        it->second = {*number, i};
    }
    return found;
}

// The first entry with a name stays unmarked and later ones are marked. Names are compared
// exactly, case included. Flags are also cleared, so it can be run again after the list changes.
void CSurvey::MarkRepeatedEntries()
{
    std::unordered_set<std::string> seen;
    for (CSurveyFile& f : m_files)
        f.SetRepeatsEarlierEntry(!seen.insert(f.GetFileName()).second);
}

// Makes a data file name from what the user typed: the stem in small letters, a number, and an
// extension. Empty if there is no stem to build on.
std::string CSurvey::MakeUniqueFileName(const std::string& typedName) const
{
    const datafilename::Parts typed = datafilename::Split(typedName);
    const std::string stem = datafilename::InSmallLetters(typed.Stem());
    // ".sds" alone names nothing.
    if (stem.empty())
        return {};
    std::string extension = typed.extension;
    long long number = 1;
    // The newest file of the stem's series decides, not the highest number.
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) {
        // Found from the end of the list: if the newest file of the series has number 7, counting
        // starts at 8, and its extension replaces the typed one. With no such file, the number is
        // 1 and the typed extension stays.
        if (const std::optional<long long> n = datafilename::NumberInSeries(stem, it->GetFileName())) {
            number = *n + 1;
            extension = datafilename::InSmallLetters(datafilename::Split(it->GetFileName()).extension);
            break;
        }
    }
    // Case is ignored, so that names differing only in case do not meet on a file system that
    // treats them as one.
    auto taken = [this](const std::string& name) {
        const std::string lower = datafilename::InSmallLetters(name);
        return std::any_of(m_files.begin(), m_files.end(),
                           [&](const CSurveyFile& f) { return datafilename::InSmallLetters(f.GetFileName()) == lower; });
    };
    // A number from a file listed out of order can be an earlier file's. Past the highest
    // number a series carries the name is refused (WhyNoDataFileNamed), never one reused.
    std::string result = datafilename::Typed(stem, number, extension);
    // Starting at 8 with 8 and 9 already listed, this ends at 10.
    while (taken(result))
        result = datafilename::Typed(stem, ++number, extension);
    return result;
}

// An empty answer means that the name is accepted.
std::string CSurvey::WhyNoDataFileNamed(const std::string& name)
{
    return datafilename::WhyRefused(name);
}

// The elements are written in the order in which Load searches for them. Each search goes on after
// the last element found, so a change of order here has to be made there too.
std::string CSurvey::BuildDocument() const
{
    CXmlWriter xml;
    xml.StartTag("project", {{"id", platform::Format("%lu", static_cast<unsigned long>(m_id))},
                             {"temporary", m_temporary ? "true" : "false"},
                             {"version", platform::Format("%d", m_version)}});
    xml.Element("MarkerFile", m_markerFile);
    // These names are part of the text compared by SaveIfChanged, so renaming one of the four
    // types written is enough to cause a rewrite.
    xml.StartTag("MarkerTypes");
    // The waypoint type's name is not kept in the document.
    for (int type = 0; type < 4; ++type)
        xml.Element("type", GetMarkerTypeName(type), {{"id", platform::Format("%d", type)}});
    xml.EndTag("MarkerTypes");
    xml.Element("gain_elements_file", m_gainElementsFile);
    xml.Element("layback_file", m_laybackFile);
    xml.Element("fileprefix", m_filePrefix);
    xml.Element("description", m_description);
    if (m_files.empty()) {
        xml.EmptyTag("run");
    } else {
        // Each recording session is a run of its own.
        xml.StartTag("run");
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            const CSurveyFile& f = m_files[i];
            // The first run is already open, hence the check on i. Entries A, B and C, where A and
            // C start sessions, give one run with A and B and another with C.
            if (i > 0 && f.StartsSession()) {
                xml.EndTag("run");
                xml.StartTag("run");
            }
            xml.StartTag("file");
            xml.Element("filename", f.GetFileName());
            xml.Element("status", f.GetDocumentStatusText());
            xml.EndTag("file");
        }
        xml.EndTag("run");
    }
    xml.EndTag("project");
    return xml.GetText();
}

// Describes the first name that XML text could not give back unchanged, data files ahead of the
// three event files. Empty when all can be written.
std::string CSurvey::WhyNamesNotWritten() const
{
    auto why = [](const char* what, const std::string& name) -> std::string {
        const std::string wrong = xmldoc::WhyNotCarried(name);
        if (wrong.empty())
            return wrong;
        return platform::Format("the %s \"%s\" has a name that no survey document this program writes can carry as it "
                                "is (%s)",
                                what, xmldoc::ShowUncarried(name).c_str(), wrong.c_str());
    };
    for (const CSurveyFile& f : m_files)
        if (std::string text = why("data file", f.GetFileName()); !text.empty())
            return text;
    for (const auto& [what, name] : {std::pair<const char*, const std::string*>{"marker file", &m_markerFile},
                                     {"layback file", &m_laybackFile},
                                     {"gain file", &m_gainElementsFile}})
        if (std::string text = why(what, *name); !text.empty())
            return text;
    return {};
}

bool CSurvey::Save(int* error, const xmldoc::Landing& landing)
{
    // Cleared before the checks: when Save refuses to write, it returns false with the error still
    // 0.
    if (error)
        *error = 0;
    if (!IsUnderstoodWhole()) {
        TRACE("CSurvey::Save - \"%s\" lists %zu data files where they cannot be read; not rewritten\n",
              GetDocumentPath().c_str(), m_unplacedFiles.size());
        return false;
    }
    // Written, the document would name another file.
    if (const std::string why = WhyNamesNotWritten(); !why.empty()) {
        TRACE("CSurvey::Save - \"%s\" not rewritten: %s\n", GetDocumentPath().c_str(), why.c_str());
        return false;
    }
    std::string text = BuildDocument();
    if (!WriteDocumentText(text, error, landing)) {
        TRACE("CSurvey::Save - cannot write the survey document \"%s\"\n", GetDocumentPath().c_str());
        return false;
    }
    // Remembered only after the write succeeded. After a failure the older text stays, so
    // SaveIfChanged still sees the difference and tries again.
    m_lastDocumentText = std::move(text);
    return true;
}

bool CSurvey::SaveIfChanged(int* error, const xmldoc::Landing& landing)
{
    if (error)
        *error = 0;
    // An empty text means that nothing was loaded or saved since the defaults were set, so the
    // document has to be written. Without a change, a landing given by the caller is still run,
    // with a step that does nothing and succeeds, and its result is returned.
    if (!m_lastDocumentText.empty() && BuildDocument() == m_lastDocumentText)
        return !landing || landing([] { return true; });
    return Save(error, landing);
}

bool CSurvey::WriteDocumentText(const std::string& bytes, int* error, const xmldoc::Landing& landing)
{
    // The path is the one found on disk, so a document "NAME.XVY" is replaced and does not get a
    // second one beside it.
    return xmldoc::ReplaceFile(GetDocumentPath(), bytes, error, landing);
}

// Reads and decodes in two steps; text is set only if the bytes could be read.
bool CSurvey::ReadDocumentText(std::string& text, std::string* error)
{
    std::string bytes;
    if (!xmldoc::ReadFileBytes(GetDocumentPath(), bytes, error))
        return false;
    text = xmldoc::DecodeFileBytes(bytes);
    return true;
}

// Returns false so that Load can record the reason and leave in a single statement.
bool CSurvey::FailLoad(const std::string& why)
{
    m_loadError = why;
    TRACE("CSurvey::Load - \"%s\": %s\n", GetDocumentPath().c_str(), why.c_str());
    return false;
}

// Reads the document named by the folder and name set before. Until the project element is found,
// only the load error changes, so after a failed load the earlier settings and files are still
// there.
bool CSurvey::Load()
{
    m_loadError.clear();
    std::string text;
    std::string error;
    if (!ReadDocumentText(text, &error))
        return FailLoad(error);
    pugi::xml_document doc;
    if (xmldoc::Parse(text, doc, error) != xmldoc::ParseStatus::Ok)
        return FailLoad(error);
    pugi::xml_node project = doc.child("project");
    if (!project)
        return FailLoad(platform::Format("not a survey document (its first element is \"%s\", not \"project\")",
                                         doc.document_element().name()));
    m_id = xmldoc::ParseUInt32(project.attribute("id").value());
    // Only the exact text "true" counts; a missing attribute reads as empty and gives false.
    m_temporary = std::string(project.attribute("temporary").value()) == "true";
    m_version = xmldoc::ParseInt32(project.attribute("version").value());

    // Children are searched in the written order, each search after the last one found.
    pugi::xml_node cursor;
    // The default is put in first, so a field never keeps a value from an earlier load when its
    // element is missing.
    auto read = [&](const char* name, std::string& field, const char* def) {
        field = def;
        if (pugi::xml_node n = xmldoc::FindNext(project, cursor, name))
            field = xmldoc::Content(n);
    };
    // A file name from the document is used only as a bare name in the survey folder.
    auto keepBare = [](const char* what, std::string& field, const char* def) {
        if (!platform::IsBareFileName(field)) {
            TRACE("CSurvey::Load - %s \"%s\" is not a bare file name; \"%s\" is used\n", what, field.c_str(), def);
            field = def;
        }
    };

    read("MarkerFile", m_markerFile, kMarkerFile);
    // Checked right after reading, because the name is used further down to clear temporary files.
    keepBare("marker file", m_markerFile, kMarkerFile);
    if (pugi::xml_node types = xmldoc::FindNext(project, cursor, "MarkerTypes")) {
        for (pugi::xml_node t = types.child("type"); t; t = t.next_sibling("type"))
            SetMarkerTypeName(xmldoc::ParseInt32(t.attribute("id").value()), xmldoc::Content(t));
    }
    read("gain_elements_file", m_gainElementsFile, kGainElementsFile);
    read("layback_file", m_laybackFile, kLaybackFile);
    keepBare("layback file", m_laybackFile, kLaybackFile);
    // Another tool's prefix stays in the document, whatever it is: new files are named with
    // one they can carry (GetNewFilePrefix).
    read("fileprefix", m_filePrefix, kFilePrefix);
    // The text for a missing description differs from the one SetDefaults gives to a new survey.
    read("description", m_description, "empty");

    m_files.clear();
    m_unplacedFiles.clear();
    // Has to follow the reads above: the cursor they leave is where the search for runs begins,
    // and a run ahead of it counts as unplaced.
    ReadFileList(project, cursor, m_files, m_unplacedFiles);
    // The repeat marks are not in the document; they are worked out from the names.
    MarkRepeatedEntries();
    // Holds what this program would write, not the text of the file. A document that differs only
    // in layout is therefore not rewritten until a value changes.
    m_lastDocumentText = BuildDocument();
    // Rewrites cut short by a kill leave their temporary files behind.
    xmldoc::RemoveStaleTempFiles(std::filesystem::path(GetDocumentPath()).parent_path(),
                                 {GetDocumentFileName(), m_markerFile, m_laybackFile, GetLineEventsFileName(),
                                  kXtfSourcesName, kXtfHeadersName, kContactDecisionsName});
    return true;
}

// Takes the path from a line of the sources list: what follows the second tab, or the whole line
// if it has fewer than two. Later tabs stay part of the path.
std::string XtfSourcePath(const std::string& line)
{
    const std::size_t first = line.find('\t');
    // The check for npos matters: npos + 1 wraps to 0, and the search would start again at the
    // beginning of the line.
    const std::size_t tab = first == std::string::npos ? first : line.find('\t', first + 1);
    return tab == std::string::npos ? line : line.substr(tab + 1);
}

// Gives the paths in the order of the list, skipping empty lines. If the list cannot be opened,
// the first getline fails and the result is empty, as for a survey not made from XTF files.
std::vector<std::string> XtfSourcesOf(const std::string& folder)
{
    std::vector<std::string> paths;
    std::ifstream in(std::filesystem::path(folder) / kXtfSourcesName);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            paths.push_back(XtfSourcePath(line));
    return paths;
}
