#include "recording/DataWriter.h"

#include "app/kit/MessageArgs.h"
#include "data/SDSPayloads.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Trace.h"
#include "platform/Wnd.h"
#include "recording/DataFileName.h"
#include "recording/Survey.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>

#include <unistd.h>

namespace {

std::string Reason(int error)
{
    return error ? std::strerror(error) : std::string("unknown error");
}

// A reason in words as part of a longer message: "The prefix ..." becomes "the prefix ...".
std::string Clause(std::string sentence)
{
    if (!sentence.empty() && sentence.back() == '.')
        sentence.pop_back();
    if (!sentence.empty())
        sentence[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sentence[0])));
    return sentence;
}

// Why a new survey is not recorded under its names: its prefix names every data file, and its
// name its folder and document. A survey recorded on keeps the names it has, and names its new
// files with a prefix they can carry (CSurvey::GetNewFilePrefix).
std::string WhyNamesRefused(const CSurvey& survey, SurveyRecording recording)
{
    if (recording != SurveyRecording::New)
        return std::string();
    std::string why = datafilename::WhyRefused(survey.GetFilePrefix(), datafilename::NameOf::Prefix);
    if (why.empty())
        why = datafilename::WhyRefused(survey.GetName(), datafilename::NameOf::Survey);
    return Clause(why);
}

} // namespace

// Tells the operator, on the user-interface thread where producers and the writer's threads
// post it: failures in a message box, one at a time, and news on the main window's status line.
class CDataWriter::CNotifier : public CWnd {
public:
    static constexpr UINT MSG_NOTICE = WM_USER + 1;
    CNotifier() { CreateHandle(); }

    void Tell(std::string text) { Queue({std::move(text), true}); }
    void Status(std::string text) { Queue({std::move(text), false}); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg != MSG_NOTICE)
            return CWnd::WindowProc(msg, wParam, lParam);
        // A box runs its own event loop: what is posted meanwhile waits for it to close.
        if (m_boxUp)
            return 1;
        while (auto notice = Next()) {
            if (!notice->box) {
                if (CWnd* main = GetMainWindow(); main && main->GetSafeHwnd())
                    main->SendMessage(WM_SETMESSAGESTRING, 0, MsgL<WM_SETMESSAGESTRING>(notice->text.c_str()));
                continue;
            }
            m_boxUp = true;
            platform::AfxMessageBox(notice->text, platform::MB_OK | platform::MB_ICONERROR);
            m_boxUp = false;
        }
        return 1;
    }

private:
    struct Notice {
        std::string text;
        bool box;
    };
    void Queue(Notice notice)
    {
        {
            std::lock_guard<std::mutex> lock(m_csQueue);
            m_queue.push_back(std::move(notice));
        }
        PostMessage(MSG_NOTICE, 0, 0);
    }
    std::optional<Notice> Next()
    {
        std::lock_guard<std::mutex> lock(m_csQueue);
        if (m_queue.empty())
            return std::nullopt;
        Notice n = std::move(m_queue.front());
        m_queue.pop_front();
        return n;
    }

    std::mutex m_csQueue;
    std::deque<Notice> m_queue;
    bool m_boxUp = false;
};

// ---------------------------------------------------------------------------------------------
// Survey and files
// ---------------------------------------------------------------------------------------------

CDataWriter::CDataWriter(IWriteFollower& follower, IDocumentDestination& documents)
    : m_follower(follower), m_documents(documents), m_notifier(std::make_unique<CNotifier>())
{
}

CDataWriter::~CDataWriter()
{
    m_preparer.Stop();
    m_keeper.Stop();
    EndSurvey();
}

bool CDataWriter::WriteDocument(CSurvey& document, const xmldoc::Landing& landing, int* error)
{
    return m_documents.Write(document, landing, error);
}

bool CDataWriter::BeginSurvey(std::unique_ptr<CSurvey> survey, SurveyRecording recording, std::string* fileName,
                              std::string* why)
{
    std::string reason;
    if (!why)
        why = &reason;
    why->clear();
    if (recording == SurveyRecording::None) {
        // A write of another survey's document still under way is no longer its own.
        const CDocumentKeeper::Turn turn = m_keeper.TakeTurn();
        m_keeper.Bar(turn);
        SetSurvey(std::move(survey));
        return true;
    }
    // A document whose file list could not all be read would lose entries when it is written
    // again with the new file.
    if (!survey->IsUnderstoodWhole()) {
        *why = "its document lists data files whose place cannot be told";
        return false;
    }
    // Nor can one that would name a listed file otherwise.
    if (*why = survey->WhyNamesNotWritten(); !why->empty())
        return false;
    // No caller records under a name the document would not carry as it is.
    if (*why = WhyNamesRefused(*survey, recording); !why->empty())
        return false;
    const std::string folder = survey->GetFolder();
    // Held throughout: no document of this survey is written but the one below until it has
    // begun or been given up, and one given up ends in the turn, as at EndSurvey. A write under
    // way is not waited for: it is of a survey that ended, and never lands.
    const CDocumentKeeper::Turn turn = m_keeper.TakeTurn();
    m_keeper.Bar(turn);
    SetSurvey(std::move(survey));
    CNextFile first;
    if (*why = ListFirstFile(turn, folder, &first); !why->empty()) {
        // The file made, never listed, leaves the disk.
        m_preparer.End();
        m_preparer.Release();
        SetSurvey(nullptr);
        return false;
    }
    if (fileName)
        *fileName = first.name;
    int left = -1;
    {
        CFileAppender::Held held(m_appender);
        left = StartRecordingInto(held, std::move(first));
    }
    CloseDataFile(left);
    // The keeper's document then says the file is being written and that a session begins
    // there (a failure told and retried, the one on disk listing the file already): the
    // interface thread writes only the document recording cannot begin without.
    m_keeper.RequestSave();
    return true;
}

void CDataWriter::SetSurvey(std::unique_ptr<CSurvey> survey)
{
    std::lock_guard<std::mutex> lock(m_csSurvey);
    m_survey = std::move(survey);
    ++m_fileListVersion;
}

std::string CDataWriter::ListFirstFile(const CDocumentKeeper::Turn& turn, const std::string& folder,
                                       CNextFile* first)
{
    // Ready before the first packet: a producer already streaming may count its way near a
    // rotation as soon as the file is open.
    int error = 0;
    if (!m_keeper.Start(&error))
        return platform::Format("the recorder could not start its thread that saves the survey document (%s), "
                                "without which no data file it records would be listed",
                                Reason(error).c_str());
    if (!m_preparer.Begin(folder, &error))
        return platform::Format("the recorder could not start its thread that makes the next data file ahead (%s), "
                                "without which no new data file could be started",
                                Reason(error).c_str());
    // The session's first file goes as a rotation's does: made, listed by a document on disk,
    // taken. No packet goes into it before the document is there.
    std::string wanted;
    if (!m_preparer.MakeFirst(&error, &wanted))
        // A used-up series is told in words, not as the system's number.
        return platform::Format("no new data file could be made in its folder \"%s\" (%s)", folder.c_str(),
                                WhyNoFirstDataFile(folder, wanted, error).c_str());
    if (!m_keeper.Save(turn, &error))
        return platform::Format("its document \"%s\" could not be saved (%s)", GetSurveyDocumentPath().c_str(),
                                Reason(error).c_str());
    if (!m_preparer.TakeFirst(first))
        return "the recorder lost track of its first data file";
    return std::string();
}

std::unique_ptr<CSurvey> CDataWriter::EndSurvey()
{
    // Held to the end: the keeper writes nothing more for this survey, and a write of its
    // under way is not waited for: it never lands, the last document below is the survey's.
    const CDocumentKeeper::Turn turn = m_keeper.TakeTurn();
    m_keeper.Bar(turn);
    m_preparer.End();
    bool wasRecording = false;
    int left = -1;
    {
        CFileAppender::Held held(m_appender);
        wasRecording = m_appender.IsOpen();
        left = m_appender.Close(held);
        m_navRecord.Reset();
    }
    CloseDataFile(left);
    // The file recorded last is no longer written; one whose recording a kill cut short stays
    // current. (One that got nothing is cleared away by the next opening.)
    std::string document;
    {
        std::lock_guard<std::mutex> lock(m_csSurvey);
        if (m_survey && wasRecording)
            m_survey->CompleteCurrentFile();
        if (m_survey)
            document = m_survey->GetDocumentPath();
    }
    if (m_statusShown.exchange(false))
        m_notifier->Status(std::string());
    // The survey's last document, written once; it lists no file made ahead. The files made
    // ahead then leave the disk; those it could not unlist stay, empty, for the next opening.
    int error = 0;
    const bool saved = document.empty() || m_keeper.Save(turn, &error);
    if (!saved)
        m_notifier->Tell(platform::Format(
            "Data write fail: the survey document \"%s\" could not be saved as the survey was closed (%s). The "
            "document on disk, as last saved, lists every data file recorded; what changed in the survey since "
            "then is not in it.",
            document.c_str(), Reason(error).c_str()));
    m_preparer.Release();
    m_keeper.Forget(turn);

    std::lock_guard<std::mutex> lock(m_csSurvey);
    ++m_fileListVersion;
    return std::move(m_survey);
}

bool CDataWriter::StartNewFile()
{
    // Refused here, with the reason, rather than failing when the file is made.
    if (IsRecording()) {
        const bool automatic = m_preparer.CountsSyncs();
        // Not under the survey's lock: the preparer's lock is never taken under it.
        const std::string typed = automatic ? std::string() : m_preparer.GetNextFileName();
        // A typed name names one file: once that file is taken, the next needs a name of its own.
        if (!automatic && typed.empty()) {
            m_notifier->Tell(platform::Format(
                "A new data file cannot be started: automatic file naming is off and no name is typed for it%s. "
                "Type a name in the File Control window and press Start New File there. Recording goes on in the "
                "current data file.",
                m_preparer.TypedNameUsed() ? " (a typed name names one file, and the last one was used)" : ""));
            return false;
        }
        std::string wanted;
        {
            std::lock_guard<std::mutex> lock(m_csSurvey);
            if (m_survey)
                wanted = automatic ? m_survey->GetNextDataFileName() : m_survey->MakeUniqueFileName(typed);
        }
        if (const std::string why = datafilename::WhyRefused(wanted); !why.empty()) {
            m_notifier->Tell(platform::Format("A new data file cannot be started: %s. Recording goes on in the "
                                              "current data file.",
                                              Clause(why).c_str()));
            return false;
        }
    }
    if (!m_preparer.RequestNewFile())
        return false;
    m_statusShown = true;
    // No new file starts before a document on disk lists it.
    m_notifier->Status(m_keeper.IsSavePending()
                           ? "A new data file is asked for; it starts at the next SYNC once the survey document can "
                             "be saved again."
                           : "A new data file is being made; it starts at the next SYNC.");
    return true;
}

std::string CDataWriter::GetNextDataFileName()
{
    std::lock_guard<std::mutex> lock(m_csSurvey);
    return m_survey ? m_survey->GetNextDataFileName() : std::string("None");
}

void CDataWriter::SetNextFileName(const std::string& name)
{
    m_preparer.SetNextFileName(datafilename::TypedFileName(name));
}

std::string CDataWriter::GetNextTypedFileName()
{
    // Not under the survey's lock: the preparer's lock is never taken under it.
    const std::string typed = m_preparer.GetNextFileName();
    if (typed.empty())
        return {};
    std::lock_guard<std::mutex> lock(m_csSurvey);
    return m_survey ? m_survey->MakeUniqueFileName(typed) : std::string();
}

std::string CDataWriter::MakeDataFileName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_csSurvey);
    return m_survey ? m_survey->MakeUniqueFileName(datafilename::TypedFileName(name)) : name;
}

bool CDataWriter::SaveSurveyDocument()
{
    if (!HasSurvey())
        return false;
    if (std::string why; !StartKeeper(&why)) {
        m_notifier->Tell(platform::Format("Data write fail: the survey document could not be saved: %s.", why.c_str()));
        return false;
    }
    // Playback writes the document only when something in it changed, and tells nobody: it
    // changes nothing recorded.
    m_keeper.RequestSave(!IsRecording());
    return true;
}

bool CDataWriter::SetSurveyDescription(const std::string& text, std::string* why)
{
    std::string notStarted;
    if (!StartKeeper(&notStarted)) {
        if (why)
            *why = notStarted;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_csSurvey);
        if (!m_survey) {
            if (why)
                *why = "no survey is open";
            return false;
        }
        // A document that is never rewritten keeps the description it has.
        if (std::string refused = m_survey->IsUnderstoodWhole() ? m_survey->WhyNamesNotWritten()
                                                                : std::string("its document lists data files where they cannot be read");
            !refused.empty()) {
            if (why)
                *why = refused;
            return false;
        }
        m_survey->SetDescription(text);
    }
    // The keeper writes it, and tells and retries a failure as it does every other.
    m_keeper.RequestSave();
    return true;
}

bool CDataWriter::StartKeeper(std::string* why)
{
    int error = 0;
    if (m_keeper.Start(&error))
        return true;
    *why = platform::Format("the recorder could not start its thread that saves it (%s)", Reason(error).c_str());
    return false;
}

// ---------------------------------------------------------------------------------------------
// Write path
// ---------------------------------------------------------------------------------------------

int CDataWriter::AddPacket(const SDSHeader* header, const void* payload, CNavRecord* fix, bool* announce)
{
    *announce = false;
    if (!header || !payload)
        return 0;

    int result = 0;
    AppendFailure failure;
    std::string started;
    int left = -1;
    {
        CFileAppender::Held held(m_appender);
        if (!m_appender.IsOpen())
            return 0;

        if (header->tag == SDS_TAG_SYNC) {
            const unsigned count = m_preparer.CountsSyncs() ? m_appender.CountSync(held) : 0;
            CNextFile next;
            switch (m_preparer.OnSync(count, &next)) {
            case CRotationPreparer::AtSync::Switch:
                // The SYNC that rotated is written next; should it be refused, one made for the
                // moment opens the file ahead of what follows, never the refused one.
                started = next.name;
                left = StartRecordingInto(held, std::move(next));
                break;
            case CRotationPreparer::AtSync::GiveUp:
                m_appender.ResetSyncCount(held);
                break;
            case CRotationPreparer::AtSync::Write:
                break;
            }
        }

        if (header->tag == SDS_TAG_NAV && UpdateNavRecord(header, payload)) {
            *fix = m_navRecord;
            *announce = true;
        }
        result = m_appender.Append(held, header, payload, &failure);
    }
    CloseDataFile(left);

    if (!started.empty()) {
        // The document on disk lists the file already, as not yet written: now it is.
        m_keeper.RequestSave();
        m_statusShown = true;
        m_notifier->Status(platform::Format("Recording into the data file \"%s\".", started.c_str()));
    }
    if (failure.startsEpisode)
        m_notifier->Tell(platform::Format(
            "Data write fail: packets could not be written to the data file \"%s\" (%s). Recording goes on in "
            "that file and recovers by itself once the disk takes data again; the packets that failed are lost.",
            failure.path.c_str(), Reason(failure.error).c_str()));
    if (result)
        m_follower.OnPacketWritten();
    return result;
}

bool CDataWriter::UpdateNavRecord(const SDSHeader* header, const void* payload)
{
    // The one decode of the fix on the write path.
    SDSNavPayload nav;
    if (!SDSDecodePayload(header, payload, &nav))
        return false;
    bool any = false;
    if (IsValue(nav.latitude)) { m_navRecord.SetLatitude(nav.latitude); any = true; }
    if (IsValue(nav.longitude)) { m_navRecord.SetLongitude(nav.longitude); any = true; }
    if (IsValue(nav.speed)) { m_navRecord.SetSpeed(nav.speed); any = true; }
    if (IsValue(nav.course)) { m_navRecord.SetCourse(nav.course); any = true; }
    if (IsValue(nav.heading)) { m_navRecord.SetHeading(nav.heading); any = true; }
    if (!any)
        return false;

    std::uint32_t stamp = header->timeStamp;
    const std::int64_t offset = m_follower.GetStampOffset();
    if (offset >= 0)
        stamp += static_cast<std::uint32_t>(offset);
    m_navRecord.SetTimeStamp(stamp);
    return true;
}

int CDataWriter::StartRecordingInto(const CFileAppender::Held& held, CNextFile&& file)
{
    const int left = m_appender.Open(held, file.fd.Release(), file.path, GetFileCount());
    if (m_seams.beforeNaming)
        m_seams.beforeNaming();
    // Named first, let go of after: a document built between the two finds the file in the
    // survey and among the preparer's files alike. The other way round, one built between them
    // would find it in neither (the listing rule, RotationPreparer.h).
    AddSurveyFile(file.name, file.startsSession);
    if (m_seams.beforeLettingGo)
        m_seams.beforeLettingGo();
    m_preparer.NoteNamed(file.serial);
    return left;
}

// The file left is named by the survey, as is the one recorded into now: closed with the write
// lock let go, so that no other producer waits for it.
void CDataWriter::CloseDataFile(int fd)
{
    if (fd < 0)
        return;
    CFileAppender::GiveBackUnused(fd);
    if (m_seams.closeDataFile)
        m_seams.closeDataFile(fd);
    else
        ::close(fd);
}

void CDataWriter::AddSurveyFile(const std::string& name, bool startsSession)
{
    std::lock_guard<std::mutex> lock(m_csSurvey);
    m_survey->AddFile(name, startsSession);
    ++m_fileListVersion;
}

// ---------------------------------------------------------------------------------------------
// The preparer's and the keeper's questions
// ---------------------------------------------------------------------------------------------

std::string CDataWriter::NextAutoFileName()
{
    std::lock_guard<std::mutex> lock(m_csSurvey);
    return m_survey ? m_survey->GetNextDataFileName() : std::string();
}

std::string CDataWriter::UniqueFileName(const std::string& typedName)
{
    std::lock_guard<std::mutex> lock(m_csSurvey);
    return m_survey ? m_survey->MakeUniqueFileName(typedName) : std::string();
}

void CDataWriter::OnNextFileFailed(const std::string& folder, const std::string& name, int error, bool byHand,
                                   bool automatic)
{
    // A failed attempt starts the count to the next automatic file again.
    const char* const again = !byHand   ? "a new file is tried again after another hour."
                              : automatic ? "press \"Start New File\" to try again; otherwise a new file is tried "
                                            "again after another hour."
                                          : "press \"Start New File\" to try again.";
    m_notifier->Tell(platform::Format(
        "Data write fail: the next data file \"%s\" could not be made in \"%s\" (%s). Recording goes on in the "
        "current data file; %s",
        name.c_str(), folder.c_str(), WhyNoDataFile(name, error).c_str(), again));
}

// The survey as its document is to be: the files made ahead, and those taken and not yet named,
// listed after it, each that begins a session beginning a run.
bool CDataWriter::TakeDocument(CSurvey* document, std::vector<unsigned>* listedSerials)
{
    // Asked for before the survey is copied: a file the survey names between the two is in the
    // copy (and listed once). Asked for after, a file named between the two would be in
    // neither, as the preparer lets it go once named (the listing rule, RotationPreparer.h).
    const std::vector<CFileAhead> ahead = m_preparer.FilesToList();
    std::lock_guard<std::mutex> lock(m_csSurvey);
    if (!m_survey)
        return false;
    *document = *m_survey;
    for (const CFileAhead& f : ahead) {
        listedSerials->push_back(f.serial);
        bool listed = false;
        for (int i = 0; i < document->GetFileCount() && !listed; ++i)
            listed = document->GetFile(i).GetFileName() == f.name;
        if (!listed)
            document->ListFileAhead(f.name, f.startsSession);
    }
    return true;
}

void CDataWriter::OnDocumentWriteEnded(const CSurvey& document, const std::vector<unsigned>& listedSerials,
                                       bool written)
{
    if (written) {
        std::lock_guard<std::mutex> lock(m_csSurvey);
        if (m_survey)
            m_survey->NoteSaved(document);
    }
    m_preparer.OnDocumentWriteEnded(listedSerials, written);
}

void CDataWriter::OnDocumentFailing(const std::string& path, int error)
{
    // Played back only: a description edit, and nothing recorded waits for it.
    if (!IsRecording()) {
        m_notifier->Tell(platform::Format("Data write fail: the survey document \"%s\" could not be saved (%s). It "
                                          "is saved again by itself until it succeeds.",
                                          path.c_str(), Reason(error).c_str()));
        return;
    }
    m_notifier->Tell(platform::Format(
        "Data write fail: the survey document \"%s\" could not be saved (%s). Recording goes on; the document "
        "is saved again by itself until it succeeds. Until then packets go only into data files the document on "
        "disk lists: a file it lists already may still start at the next SYNC, but no other new data file is "
        "started.",
        path.c_str(), Reason(error).c_str()));
}

// ---------------------------------------------------------------------------------------------
// Lent to other threads
// ---------------------------------------------------------------------------------------------

bool CDataWriter::StartsSession(int fileIndex)
{
    std::lock_guard<std::mutex> lock(m_csSurvey);
    return m_survey && fileIndex >= 0 && fileIndex < m_survey->GetFileCount() &&
           m_survey->GetFile(fileIndex).StartsSession();
}

bool CDataWriter::SessionStartsAfter(int fileIndex)
{
    std::lock_guard<std::mutex> lock(m_csSurvey);
    for (int f = std::max(fileIndex + 1, 0); m_survey && f < m_survey->GetFileCount(); ++f)
        if (m_survey->GetFile(f).StartsSession())
            return true;
    return false;
}

std::string CDataWriter::DataFilePath(int fileIndex, bool* exists)
{
    *exists = false;
    std::lock_guard<std::mutex> lock(m_csSurvey);
    if (!m_survey || fileIndex < 0 || fileIndex >= m_survey->GetFileCount())
        return std::string();
    // Whatever its status: another program may have written none, or a word of its own.
    *exists = true;
    // Empty for a name that is not a bare file name: such a file is skipped.
    return m_survey->GetDataFilePath(fileIndex);
}

bool CDataWriter::HasSurvey()
{
    std::lock_guard<std::mutex> lock(m_csSurvey);
    return m_survey != nullptr;
}

bool CDataWriter::CopySurvey(CSurvey* out)
{
    std::lock_guard<std::mutex> lock(m_csSurvey);
    if (!m_survey || !out)
        return false;
    *out = *m_survey;
    return true;
}

std::string CDataWriter::GetSurveyDocumentPath()
{
    std::lock_guard<std::mutex> lock(m_csSurvey);
    return m_survey ? m_survey->GetDocumentPath() : std::string();
}

std::string CDataWriter::GetSurveyFolder()
{
    std::lock_guard<std::mutex> lock(m_csSurvey);
    return m_survey ? m_survey->GetFolder() : std::string();
}

int CDataWriter::GetFileCount()
{
    std::lock_guard<std::mutex> lock(m_csSurvey);
    return m_survey ? m_survey->GetFileCount() : 0;
}

std::string CDataWriter::GetFileName(unsigned i)
{
    std::lock_guard<std::mutex> lock(m_csSurvey);
    return m_survey ? m_survey->GetFile(static_cast<int>(i)).GetFileName() : std::string("None");
}
