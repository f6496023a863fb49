#include "recording/DataManager.h"

#include "app/kit/MessageArgs.h"
#include "io/DatagramLoss.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/NewFile.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "recording/ClipWriter.h"
#include "recording/DataFileName.h"
#include "recording/DataOutput.h"
#include "recording/Survey.h"
#include "recording/XmlWriter.h"
#include "events/UnreadFile.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Why the file cannot be read as a data file or a document; empty when it can. A size above
// maxBytes (when not negative) counts as unreadable too.
std::string WhyUnreadable(const std::string& path, long long maxBytes = -1)
{
    // Not blocking: a FIFO in a file's place must not hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    const int error = errno;
    ::close(fd);
    if (!statted)
        return std::strerror(error);
    if (S_ISDIR(st.st_mode))
        return "a folder, not a file";
    if (S_ISFIFO(st.st_mode))
        return "a pipe, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "a device, not a regular file";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (maxBytes >= 0 && st.st_size > maxBytes)
        return platform::Format("larger than %lld MB", maxBytes >> 20);
    return std::string();
}

// A name the survey's recorder gives its data files (its own numbering or a typed name's).
bool IsRecorderDataFileName(const CSurvey& survey, const std::string& name)
{
    return datafilename::IsRecorderName(name, survey.GetNewFilePrefix(), [&survey] {
        std::vector<std::string> names;
        for (int i = 0; i < survey.GetFileCount(); ++i)
            names.push_back(survey.GetFile(i).GetFileName());
        return names;
    });
}

// Opens the file at path when it is an empty regular file that no recorder holds (it locks
// the file it writes); -1 otherwise. The lock is held until the descriptor is closed.
int OpenUnheldEmptyFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat held {};
    // Checked again under the lock: only a file still empty goes.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_size == 0 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && held.st_size == 0)
        return fd;
    ::close(fd);
    return -1;
}

// The survey's file names in small letters: a name on disk is listed whatever its case, as the
// disks surveys are carried on ignore it.
std::unordered_set<std::string> ListedNames(const CSurvey& survey)
{
    std::unordered_set<std::string> names;
    for (int i = 0; i < survey.GetFileCount(); ++i)
        names.insert(datafilename::InSmallLetters(survey.GetFile(i).GetFileName()));
    return names;
}

// Clears away the empty data files that a recorder made and never wrote: files a kill left
// between making and listing them, files made ahead for a rotation that never came, a
// continued session that recorded nothing. The document stops listing them; they leave the
// disk unless another document in the folder may list them. Never a file with bytes in it,
// never a link, never one a recorder holds.
void RemoveEmptyDataFiles(CSurvey& survey)
{
    // A document whose list could not all be read may list such a file; a temporary survey
    // groups files of a folder that is not its own.
    if (!survey.IsUnderstoodWhole() || survey.GetFolder().empty() || survey.IsTemporary())
        return;
    std::error_code ec;
    bool otherDocument = false;
    std::vector<std::string> unlisted;
    const std::unordered_set<std::string> listedNames = ListedNames(survey);
    const std::string document = fs::path(survey.GetDocumentPath()).filename().string();
    for (const auto& entry : fs::directory_iterator(survey.GetFolder(), ec)) {
        const std::string name = entry.path().filename().string();
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (extension == ".xvy" && name != document)
            otherDocument = true;
        if (IsRecorderDataFileName(survey, name) && !listedNames.count(datafilename::InSmallLetters(name)))
            unlisted.push_back(name);
    }

    // A listed file leaves the disk only once a document without it is there: a kill or a
    // full disk in between must never leave a document that lists a file that is gone. A
    // document that cannot be written as it names its files keeps listing them all.
    const CSurvey asFound = survey;
    std::vector<std::pair<int, std::string>> dropped;   // held open (and locked) until decided
    const int listed = survey.WhyNamesNotWritten().empty() ? survey.GetFileCount() : 0;
    for (int i = listed - 1; i >= 0; --i) {
        const std::string path = survey.GetDataFilePath(i);
        if (path.empty())
            continue;
        const int fd = OpenUnheldEmptyFile(path);
        if (fd < 0)
            continue;
        survey.RemoveFile(i);
        dropped.emplace_back(fd, path);
    }
    int error = 0;
    if (!dropped.empty() && !survey.Save(&error)) {
        TRACE("CDataManager::OpenSurvey - \"%s\" cannot be saved without its empty data files (%s); they stay "
              "listed\n",
              survey.GetDocumentPath().c_str(), std::strerror(error));
        survey = asFound;
        for (const auto& [fd, path] : dropped)
            ::close(fd);
        dropped.clear();
    }
    for (const auto& [fd, path] : dropped) {
        TRACE("CDataManager::OpenSurvey - \"%s\" is empty: no longer listed\n", path.c_str());
        if (otherDocument)
            ::close(fd);
        else
            platform::RemoveIfSameEmptyFile(fd, path);
    }
    if (otherDocument)
        return;
    for (const std::string& name : unlisted) {
        const fs::path path = fs::path(survey.GetFolder()) / name;
        if (const int fd = OpenUnheldEmptyFile(path); fd >= 0 && platform::RemoveIfSameEmptyFile(fd, path.string()))
            TRACE("CDataManager::OpenSurvey - removed \"%s\": empty and not listed\n", path.c_str());
    }
}

// The survey's folder as the operator knows it (without the trailing separator).
std::string FolderOf(const CSurvey& survey)
{
    std::string folder = survey.GetFolder();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder.empty() ? std::string(".") : folder;
}

// A data file's name as the operator is told it.
std::string Shown(const std::string& name)
{
    return name.empty() ? std::string("(no name)") : name;
}

// The first lines of a list for a message, one a line, then how many more there are; the
// whole list goes to the trace when it is cut.
std::string ShortList(const std::vector<std::string>& lines, const char* what)
{
    constexpr std::size_t kShown = 10;
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < kShown; ++i)
        text += lines[i] + "\n";
    if (lines.size() > kShown) {
        text += platform::Format("... and %zu more\n", lines.size() - kShown);
        std::string all = platform::Format("CDataManager::OpenSurvey - %s:\n", what);
        for (const std::string& line : lines)
            all += line + "\n";
        platform::TraceText(all);
    }
    return text;
}

// The names in one line, "A, B and 7 more"; the whole list goes to the trace when it is cut.
std::string ShortNameList(const std::vector<std::string>& names, const char* what)
{
    constexpr std::size_t kShown = 5;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i)
        text += (i == 0 ? "" : ", ") + Shown(names[i]);
    if (names.size() > kShown) {
        text += platform::Format(" and %zu more", names.size() - kShown);
        std::string all = platform::Format("CDataManager::OpenSurvey - %s:\n", what);
        for (const std::string& name : names)
            all += Shown(name) + "\n";
        platform::TraceText(all);
    }
    return text;
}

// "name: why" for each data file the document lists that cannot be read: those it lists
// where no place among the others can be given them, then the missing and unusable ones.
std::vector<std::string> DescribeUnreadableDataFiles(const CSurvey& survey)
{
    std::vector<std::string> lines;
    for (const std::string& name : survey.GetUnplacedFileNames())
        lines.push_back(Shown(name) + ": listed where its place among the survey's files cannot be told");
    for (int i = 0; i < survey.GetFileCount(); ++i) {
        const CSurveyFile file = survey.GetFile(i);
        // Told apart: the file is read where it is first listed.
        if (file.RepeatsEarlierEntry())
            continue;
        const std::string path = survey.GetDataFilePath(i);
        const std::string why = path.empty() ? std::string("not a plain file name") : WhyUnreadable(path);
        if (!why.empty())
            lines.push_back(platform::Format("%s: %s", Shown(file.GetFileName()).c_str(), why.c_str()));
    }
    return lines;
}

// What the list of data files holds that is played other than the operator may expect: files
// listed twice (played once) and numbered files listed out of order (played as listed).
std::string DescribeListingOddities(const CSurvey& survey)
{
    std::vector<std::string> repeated;
    std::unordered_set<std::string> told;
    for (int i = 0; i < survey.GetFileCount(); ++i) {
        const CSurveyFile file = survey.GetFile(i);
        if (file.RepeatsEarlierEntry() && told.insert(file.GetFileName()).second)
            repeated.push_back(Shown(file.GetFileName()));
    }
    std::vector<std::string> outOfOrder;
    for (const auto& [earlier, later] : survey.FindEntriesOutOfOrder())
        outOfOrder.push_back(platform::Format("%s after %s", Shown(survey.GetFile(later).GetFileName()).c_str(),
                                              Shown(survey.GetFile(earlier).GetFileName()).c_str()));
    std::string text;
    if (!repeated.empty())
        text += "\nListed more than once, and played once where first listed:\n\n" +
                ShortList(repeated, "data files listed more than once");
    if (!outOfOrder.empty())
        text += "\nListed out of order, and played as listed:\n\n" +
                ShortList(outOfOrder, "data files listed out of order");
    return text;
}

// Points the store at the survey's events file and reads it; false when a file there was not
// read. Such a file is never written over: the store's first save moves it aside under a free
// name, which the note gives.
template <class Store>
bool ReadEventFile(const CSurvey& survey, const std::string& file, Store& db, const char* lost, const char* what,
                   bool folderWritable, std::string* notes)
{
    if (!platform::IsBareFileName(file))
        return true;
    const fs::path folder(survey.GetFolder());
    const std::string path = (folder / file).string();
    db.SetFileName(path);
    // A file that is not there yet is no loss.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
        return true;
    std::string why = WhyUnreadable(path, xmldoc::kMaxDocumentBytes);
    if (why.empty()) {
        if (db.ReadDatabaseFile())
            return true;
        why = db.GetReadError();
    }
    const std::string asidePath = CUnreadFile::FreeAsidePath(path);
    const std::string aside = fs::path(asidePath).filename().string();
    db.KeepAsideBeforeWrite(asidePath);
    if (!folderWritable)
        *notes += platform::Format("%s: %s; %s, and no %s can be saved in this survey while its folder is not writable\n",
                                   file.c_str(), why.c_str(), lost, what);
    else if (aside.empty())
        *notes += platform::Format("%s: %s; %s, and no %s can be saved in this survey while it is there\n",
                                   file.c_str(), why.c_str(), lost, what);
    else
        *notes += platform::Format("%s: %s; %s; it will be renamed %s before the first %s is saved\n",
                                   file.c_str(), why.c_str(), lost, aside.c_str(), what);
    return false;
}

// Every choice an opening of a survey makes that depends on what it is opened for.
struct SurveyUsePlan {
    // Recording on takes a new data file beside the others.
    bool needsWritableFolder;
    // Recording on rewrites the document's file list, which would lose a data file not read.
    bool refusesUnreadableData;
    SurveyRecording recording;
    // Datagrams lost while recording are told to the operator.
    bool watchesLoss;
    // A survey recorded on keeps small pages: its earlier packets are read once, the new ones
    // come live for hours.
    platform::Fill fill;
    // Nothing is written into the survey's folder: no sweep of the empty data files a recorder
    // left (which saves the document), and a temporary survey's document stays at the close.
    bool leavesFolderAsFound = false;
};

SurveyUsePlan PlanFor(SurveyUse use)
{
    switch (use) {
    case SurveyUse::Continue:
        return {.needsWritableFolder = true,
                .refusesUnreadableData = true,
                .recording = SurveyRecording::Appended,
                .watchesLoss = true,
                .fill = platform::Fill::Live};
    case SurveyUse::Export:
        return {.needsWritableFolder = false,
                .refusesUnreadableData = false,
                .recording = SurveyRecording::None,
                .watchesLoss = false,
                .fill = platform::Fill::Bulk,
                .leavesFolderAsFound = true};
    case SurveyUse::Playback:
        break;
    }
    return {.needsWritableFolder = false,
            .refusesUnreadableData = false,
            .recording = SurveyRecording::None,
            .watchesLoss = false,
            .fill = platform::Fill::Bulk};
}

// The open's one message: the files skipped (data files, then the events files' notes), then
// what of the list is played otherwise than it reads; empty when there is nothing to tell.
std::string ComposeOpenNotes(const CSurvey& survey, const std::vector<std::string>& unreadable,
                             const std::string& eventNotes, bool recordingRefused)
{
    const std::string skipped = ShortList(unreadable, "data files skipped") + eventNotes;
    const std::string oddities = DescribeListingOddities(survey);
    std::string text;
    if (!skipped.empty()) {
        text = platform::Format("Some files of the survey \"%s\" cannot be read and were skipped:\n\n%s",
                                survey.GetName().c_str(), skipped.c_str());
        if (recordingRefused)
            text += "\nRecording cannot continue in this survey while a data file it lists cannot be read.\n";
    } else if (!oddities.empty()) {
        text = platform::Format("The survey \"%s\" lists some of its data files oddly:\n", survey.GetName().c_str());
    }
    return text + oddities;
}

void TellCannotOpen(const std::string& documentPath, const std::string& why)
{
    const std::string text = platform::Format("The survey document \"%s\" cannot be opened: %s.",
                                              documentPath.c_str(), why.c_str());
    TRACE("CDataManager::OpenSurvey - %s\n", text.c_str());
    platform::AfxMessageBox(text, platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

std::string WhyNotUnderstoodWhole(const CSurvey& survey)
{
    return platform::Format("its document lists data files where their place among the others cannot be told (%s), "
                            "and adding a file would rewrite it without them",
                            ShortNameList(survey.GetUnplacedFileNames(), "data files that cannot be placed").c_str());
}

void TellCannotContinue(const std::string& survey, const std::string& why)
{
    const std::string text =
        platform::Format("The survey \"%s\" cannot be continued: %s.\n\nIt can still be opened for playback (File > Open).",
                         survey.c_str(), why.c_str());
    TRACE("CDataManager::OpenSurvey - %s\n", text.c_str());
    platform::AfxMessageBox(text, platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

// A survey recorded on whose document's prefix no new data file can take.
void TellPrefixTaken(const std::string& survey, const std::string& refused, const std::string& used,
                     const std::string& firstFile)
{
    std::string why = datafilename::WhyRefused(refused, datafilename::NameOf::Prefix);
    if (!why.empty() && why.back() == '.')
        why.pop_back();
    if (!why.empty())
        why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    const std::string text = platform::Format(
        "The survey \"%s\" names its data files with the prefix \"%s\", which no new data file can take (%s). "
        "New data files of this recording are named with the prefix \"%s\", beginning with \"%s\"; the survey "
        "document keeps its prefix \"%s\".",
        survey.c_str(), refused.c_str(), why.c_str(), used.c_str(), firstFile.c_str(), refused.c_str());
    TRACE("CDataManager::OpenSurvey - %s\n", text.c_str());
    platform::AfxMessageBox(text, platform::MB_OK | platform::MB_ICONINFORMATION);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------------------------

CDataManager::CDataManager()
{
    Close();
}

CDataManager::CDataManager(IDocumentDestination& documents) : m_writer(m_reader, documents)
{
    Close();
}

CDataManager::~CDataManager()
{
    m_ending = true;
    Close();
}

void CDataManager::WhileDrawn(const std::function<void()>& step)
{
    CWnd* main = GetMainWindow();
    CThread thread;
    if (m_ending || !main || !main->GetSafeHwnd() || !thread.Start(step)) {
        step();
        return;
    }
    WaitForThreadEndDrawn(thread);
}

void CDataManager::Close()
{
    ++m_closeCount;
    m_writer.ResetFileNaming();

    CWnd* main = GetMainWindow();
    if (main && !main->GetSafeHwnd())
        main = nullptr;
    if (main)
        main->SendMessage(WM_VORN_SETSURVEY, 0, 0);

    // The reader must be gone before any handle or list it uses is touched.
    m_reader.Stop();
    m_reader.Clear();
    // Everything of the survey but the writer's part goes before the wait for its last
    // document, so that a view's timer or the playback's finds no survey meanwhile.
    m_decoder.Clear();
    m_sourceType = SourceType::None;
    m_streamFilePath.clear();
    m_markersEnabled = true;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        m_markerDb.RemoveAllMarkers();
        m_laybackDb.RemoveAllEvents();
        // Without a survey the stores have no file: nothing lands in the working folder.
        m_markerDb.SetFileName(std::string());
        m_laybackDb.SetFileName(std::string());
        m_pendingMarker.SetDefaults();
        m_pendingLayback.SetDefaults();
    }

    const bool wasRecording = m_writer.IsRecording();
    // The writer writes the survey's last document (only a changed one: a survey that was
    // only played back stays as it was found) and tells a failure.
    std::unique_ptr<CSurvey> survey;
    if (m_writer.HasSurvey()) {
        if (main)
            main->SendMessage(WM_SETMESSAGESTRING, 0, MsgL<WM_SETMESSAGESTRING>(kClosingSurvey));
        WhileDrawn([&] { survey = m_writer.EndSurvey(); });
        if (main)
            main->SendMessage(WM_SETMESSAGESTRING, 0, MsgL<WM_SETMESSAGESTRING>(""));
    } else {
        survey = m_writer.EndSurvey();
    }
    if (wasRecording)
        io::EndDatagramLossWatch();

    if (survey && survey->IsTemporary() && !m_leavesFolderAsFound) {
        std::error_code ec;
        fs::remove(fs::path(survey->GetDocumentPath()), ec);
    }
    m_leavesFolderAsFound = false;
}

bool CDataManager::NewSurvey(const CSurvey& record)
{
    Close();

    auto survey = std::make_unique<CSurvey>();
    survey->Assign(record);
    m_surveyVersion = survey->GetVersion();
    // Open before the writer has it; what is needed of it is taken now, as it is the writer's
    // from then on.
    survey->SetOpen();
    const std::string folder = survey->GetFolder();
    const std::string markerFile = survey->GetMarkerFile();
    const std::string laybackFile = survey->GetLaybackFile();
    const std::string surveyName = survey->GetName();

    std::string name;
    std::string why;
    // Nothing of the program has the survey before this returns: the source is none and no
    // window was handed the manager, so what runs while the windows are drawn finds no survey.
    bool begun = false;
    WhileDrawn([&] { begun = m_writer.BeginSurvey(std::move(survey), SurveyRecording::New, &name, &why); });
    if (!begun) {
        // Nothing of the failed survey is kept or written.
        Close();
        const std::string text = platform::Format("The survey \"%s\" cannot be recorded: %s.\n\nNothing is recorded.",
                                                  surveyName.c_str(), why.c_str());
        TRACE("CDataManager::NewSurvey - %s\n", text.c_str());
        platform::AfxMessageBox(text, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return false;
    }
    io::BeginDatagramLossWatch();
    m_streamFilePath = (fs::path(folder) / name).string();
    m_sourceType = SourceType::Survey;

    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        if (platform::IsBareFileName(markerFile))
            m_markerDb.SetFileName((fs::path(folder) / markerFile).string());
        if (platform::IsBareFileName(laybackFile))
            m_laybackDb.SetFileName((fs::path(folder) / laybackFile).string());
        m_markerDb.WriteDatabaseFile();
    }

    m_reader.SetSource(ReaderSource::Survey(m_surveyVersion.load(), platform::Fill::Live));
    m_reader.Start();
    if (CWnd* main = GetMainWindow()) {
        // The windows see a copy: the writer's survey gains files on the producers' threads.
        CSurvey shown;
        if (m_writer.CopySurvey(&shown))
            main->SendMessage(WM_VORN_SETSURVEY, MsgW<WM_VORN_SETSURVEY>(&shown), 0);
    }
    return true;
}

bool CDataManager::OpenSurvey(const std::string& documentPath, SurveyUse use)
{
    Close();
    const SurveyUsePlan plan = PlanFor(use);
    m_leavesFolderAsFound = plan.leavesFolderAsFound;

    auto owned = std::make_unique<CSurvey>();
    CSurvey* const survey = owned.get();   // the writer's once begun
    fs::path doc(documentPath);
    survey->SetName(doc.filename().string());
    survey->SetFolder(doc.parent_path().string());
    if (!survey->Load()) {
        TellCannotOpen(documentPath, survey->GetLoadError());
        Close();
        return false;
    }
    m_surveyVersion = survey->GetVersion();
    m_markersEnabled = !survey->IsTemporary();

    // Recording on needs a new data file beside the others: refused before anything is read
    // or promised.
    const std::string notWritable = platform::WhyNoNewFileIn(FolderOf(*survey));
    if (plan.needsWritableFolder && !notWritable.empty()) {
        TellCannotContinue(survey->GetName(), platform::Format("its folder \"%s\" is not writable (%s)",
                                                               FolderOf(*survey).c_str(), notWritable.c_str()));
        Close();
        return false;
    }
    // Recording on would rewrite the document without the entries it could not place.
    if (plan.recording != SurveyRecording::None && !survey->IsUnderstoodWhole()) {
        TellCannotContinue(survey->GetName(), WhyNotUnderstoodWhole(*survey));
        Close();
        return false;
    }
    // Or with a file named otherwise.
    if (const std::string why = survey->WhyNamesNotWritten(); plan.recording != SurveyRecording::None && !why.empty()) {
        TellCannotContinue(survey->GetName(), why);
        Close();
        return false;
    }
    if (!plan.leavesFolderAsFound)
        RemoveEmptyDataFiles(*survey);

    // What is skipped or played otherwise than listed is told in one message; recording on
    // into a survey whose data cannot all be read is refused.
    const std::vector<std::string> unreadable = DescribeUnreadableDataFiles(*survey);
    const bool dataUnreadable = !unreadable.empty();
    const std::string text = ComposeOpenNotes(*survey, unreadable, OpenEventFiles(*survey, notWritable.empty()),
                                              plan.refusesUnreadableData && dataUnreadable);
    if (!text.empty()) {
        TRACE("CDataManager::OpenSurvey - %s\n", text.c_str());
        platform::AfxMessageBox(text, platform::MB_OK | platform::MB_ICONEXCLAMATION);
    }
    if (plan.refusesUnreadableData && dataUnreadable) {
        Close();
        return false;
    }

    // The writer frees the survey when it fails.
    const std::string name = survey->GetName();
    const std::string documentPrefix = survey->GetFilePrefix();
    const std::string prefix = survey->GetNewFilePrefix();
    // Open before the writer has it: its preparer copies it from then on.
    survey->SetOpen();
    std::string why;
    std::string firstFile;
    if (!m_writer.BeginSurvey(std::move(owned), plan.recording, &firstFile, &why)) {
        Close();
        TellCannotContinue(name, why + "; nothing is recorded");
        return false;
    }
    if (plan.recording != SurveyRecording::None && prefix != documentPrefix)
        TellPrefixTaken(name, documentPrefix, prefix, firstFile);
    if (plan.watchesLoss)
        io::BeginDatagramLossWatch();

    m_sourceType = SourceType::Survey;
    m_reader.SetSource(ReaderSource::Survey(m_surveyVersion.load(), plan.fill));
    m_reader.Start();

    if (CWnd* main = GetMainWindow()) {
        CSurvey shown;
        if (m_writer.CopySurvey(&shown))
            main->SendMessage(WM_VORN_SETSURVEY, MsgW<WM_VORN_SETSURVEY>(&shown), 0);
        main->PostMessage(WM_VORN_SAVESURVEY, 0, 0);
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        for (int i = 0; i < m_laybackDb.GetEventCount(); ++i)
            main->PostMessage(WM_VORN_LAYBACKEVENT_CHANGED, MsgW<WM_VORN_LAYBACKEVENT_CHANGED>(i), 1);
        for (int j = 0; j < m_markerDb.GetMarkerCount(); ++j) {
            TMarker marker;
            if (m_markerDb.GetMarker(j, &marker))
                main->PostMessage(WM_VORN_MARKEREVENT_CHANGED, MsgW<WM_VORN_MARKEREVENT_CHANGED>(marker.id), 1);
        }
    }
    return true;
}

std::string CDataManager::OpenEventFiles(const CSurvey& survey, bool folderWritable)
{
    std::lock_guard<std::recursive_mutex> guard(m_csEvents);
    std::string notes;
    // Pointing the marker store at its file also numbers new snapshots past every MARK file
    // in the folder, and past the file's own numbers once it is read.
    ReadEventFile(survey, survey.GetMarkerFile(), m_markerDb, "no markers were loaded", "marker", folderWritable,
                  &notes);
    ReadEventFile(survey, survey.GetLaybackFile(), m_laybackDb, "no layback events were loaded", "layback event",
                  folderWritable, &notes);
    return notes;
}

bool CDataManager::OpenStreamFile(const std::string& path)
{
    const int probe = CDataReader::OpenDataFileForReading(path);
    if (probe < 0)
        return false;
    ::close(probe);

    Close();
    m_markersEnabled = true;
    m_streamFilePath = path;
    // A single file carries no document version; it keeps the original clock.
    m_surveyVersion = 0;
    m_sourceType = SourceType::StreamFile;
    m_reader.SetSource(ReaderSource::StreamFile(path, 0, platform::Fill::Bulk));
    m_reader.Start();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Write path
// ---------------------------------------------------------------------------------------------

int CDataManager::AddSDSPacket(const SDSHeader* header, const void* payload)
{
    CNavRecord fix;
    bool announce = false;
    const int result = m_writer.AddPacket(header, payload, &fix, &announce);
    // A copy is posted: a producer never waits for the user-interface thread, which may be
    // busy while datagrams queue up behind this packet.
    if (announce) {
        if (!QCoreApplication::instance())
            TRACE("AddSDSPacket: Disconnected from MainFrame!\n");
        else if (CWnd* main = GetMainWindow())
            main->PostCopy(WM_VORN_NAVRECORD, fix);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Reading and decoding
// ---------------------------------------------------------------------------------------------

void CDataManager::CLinks::OnPacketRead(int index, const SDSIndexEntry& entry, const BYTE* payload)
{
    m_owner.m_decoder.Decode(index, &entry, payload);
    // Recorded packets go on to the data output from here.
    if (m_owner.IsRecording())
        CDataOutput::Instance().Send(reinterpret_cast<const SDSHeader*>(payload - sizeof(SDSHeader)), payload);
}

void CDataManager::CLinks::OnSessionStart(const SDSIndexEntry& entry)
{
    m_owner.m_decoder.StartSession(entry.time);
}

void CDataManager::CLinks::OnReaderStart(platform::Fill fill)
{
    m_owner.m_decoder.Ready(fill);
}

void CDataManager::CLinks::LinkEvents(int elementIndex, int* markerId, int* laybackEventId)
{
    m_owner.LinkEvents(elementIndex, markerId, laybackEventId);
}

int CDataManager::DecodePacket(int index, const SDSIndexEntry* entry, const void* payload)
{
    SDSIndexEntry copy;
    if (!entry) {
        if (!m_reader.CopyHeaderIndexEntry(index, &copy))
            return 0;
        entry = &copy;
    }
    return m_decoder.Decode(index, entry, payload);
}

// Markers and layback events carry the index of the ping they were made on; each is linked
// when that ping is built again. One that can never be met (no ping, or a ping already
// passed) is stepped over so that it does not hold back those after it.
void CDataManager::LinkEvents(int elementIndex, int* markerId, int* laybackEventId)
{
    std::lock_guard<std::recursive_mutex> guard(m_csEvents);
    if (m_markersEnabled.load()) {
        if (!m_pendingMarker.IsValid() && !m_markerDb.GetFirstMarker(&m_pendingMarker))
            m_pendingMarker.SetDefaults();
        while (m_pendingMarker.IsValid() && m_pendingMarker.SonarElementIndex < elementIndex) {
            TMarker next = m_pendingMarker;
            if (!m_markerDb.GetNextMarker(&next))
                break;
            m_pendingMarker = next;
        }
        if (m_pendingMarker.IsValid() && m_pendingMarker.SonarElementIndex == elementIndex) {
            *markerId = m_pendingMarker.id;
            TMarker next = m_pendingMarker;
            if (m_markerDb.GetNextMarker(&next))
                m_pendingMarker = next;
        }
    }

    if (!m_pendingLayback.IsValid() && !m_laybackDb.GetFirstEvent(&m_pendingLayback))
        m_pendingLayback.SetDefaults();
    while (m_pendingLayback.IsValid() && m_pendingLayback.SonarElementIndex < elementIndex) {
        CLaybackEvent next = m_pendingLayback;
        if (!m_laybackDb.GetNextEvent(&next))
            break;
        m_pendingLayback = next;
    }
    if (m_pendingLayback.IsValid() && m_pendingLayback.SonarElementIndex == elementIndex) {
        *laybackEventId = m_pendingLayback.id;
        CLaybackEvent next = m_pendingLayback;
        if (m_laybackDb.GetNextEvent(&next))
            m_pendingLayback = next;
    }
}

// ---------------------------------------------------------------------------------------------
// Sources
// ---------------------------------------------------------------------------------------------

std::string CDataManager::GetSourceName()
{
    switch (m_sourceType.load()) {
    case SourceType::StreamFile: return m_streamFilePath;
    case SourceType::Survey: return GetSurveyDocumentPath();
    default: return std::string();
    }
}

std::string CDataManager::GetFileName(unsigned i)
{
    switch (m_sourceType.load()) {
    case SourceType::StreamFile: return fs::path(m_streamFilePath).filename().string();
    case SourceType::Survey: return m_writer.GetFileName(i);
    default: return "None";
    }
}

bool CDataManager::SaveClip(const std::string& path, double start, double end)
{
    return CClipWriter(*this).Save(path, start, end);
}
