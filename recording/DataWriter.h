#pragma once
// The recorder's writer: appends every producer's packets unchanged to the survey's current
// data file, starts the next file every 3600 SYNC packets or on request, keeps the survey
// document listing every file and tells the operator what failed. It is made of three parts,
// each with its own lock:
// - the file appender (the producers' path: one write per packet, the SYNC count, the switch),
// - the rotation preparer (makes the next file ahead, on its thread, and keeps its state),
// - the document keeper (the only writer of the survey document while the writer owns it, on
//   its thread, with retries);
// and it owns the open survey, which it lends only as a copy. No producer waits for the disk
// beyond its own packet's write: the SYNC that rotates only switches to a file made ahead and
// listed by a document already on disk, and the producer that rotated closes the file it left
// once it let the write lock go. Every file, a session's first too, goes through the
// preparer's states, where the rule that keeps it listed is stated (RotationPreparer.h).
#include "data/NavRecord.h"
#include "data/SDSDefs.h"
#include "recording/DocumentKeeper.h"
#include "recording/FileAppender.h"
#include "recording/RecorderInterfaces.h"
#include "recording/RotationPreparer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CSurvey;

// Whether a survey begun is recorded into, and how.
enum class SurveyRecording {
    None,       // only read back: no file is made
    New,        // a new survey's first data file
    Appended,   // recorded on: a data file after those it has
};

class CDataWriter final : public IDataFileList, private IRotationHost, private IDocumentSource {
public:
    static constexpr unsigned SYNCS_PER_FILE = CRotationPreparer::SYNCS_PER_FILE;
    static constexpr unsigned SYNCS_AHEAD = CRotationPreparer::SYNCS_AHEAD;

    // The follower is woken after every packet written; every survey document goes to
    // `documents`, which outlives the writer. Created on the user-interface thread: failures
    // are shown there.
    explicit CDataWriter(IWriteFollower& follower, IDocumentDestination& documents = DiskDocuments());
    ~CDataWriter();
    CDataWriter(const CDataWriter&) = delete;
    CDataWriter& operator=(const CDataWriter&) = delete;

    // Records one packet on the producer's thread: 1 when it was written whole, else 0. A
    // NAV packet with at least one value updates the live fix, copied to *fix with *announce
    // set, for the caller to announce once the lock is released.
    int AddPacket(const SDSHeader* header, const void* payload, CNavRecord* fix, bool* announce);

    // Takes the survey. Recorded into, its next data file is made as a rotation's is, and
    // packets go into that file only once a document that lists it is on disk; until a SYNC
    // lands in the file, one for the moment goes in ahead of the first packet that is not one,
    // so that nothing before it is lost to a reader. False, with the survey freed, the file
    // removed and the reason in *why (words for the operator), when no file could be made, its
    // document could not be saved, a thread of the recorder could not be started, or the
    // document lists files it could not read (which a rewrite would lose).
    bool BeginSurvey(std::unique_ptr<CSurvey> survey, SurveyRecording recording, std::string* fileName,
                     std::string* why = nullptr);
    // Closes the write file, which the survey then lists as complete, writes the survey's last
    // document (a failure is told), withdraws the files made ahead (leaving those that a
    // document on disk still lists, when one without them cannot be written), forgets the live
    // fix and any failure, and hands the survey back (null when none).
    std::unique_ptr<CSurvey> EndSurvey();

    bool IsRecording() const { return m_appender.IsOpen(); }
    // False when not recording (nothing is told: the caller says so), or (told here, with the
    // reason) when the next file has no name or its name is refused.
    // Else the next file is made ahead, off this thread, and the first SYNC after a document
    // lists it starts it; the status line says when.
    bool StartNewFile();
    void SetAutoFileNaming(bool on) { m_preparer.SetAutoFileNaming(on); }
    // The name files started by hand are named after, as typed: it stands for
    // datafilename::TypedFileName of it.
    void SetNextFileName(const std::string& name);
    // Automatic naming on, no new-file request.
    void ResetFileNaming() { m_preparer.ResetFileNaming(); }
    std::string GetNextDataFileName();
    // The name the next file started by hand gets; empty while no name is typed for it (the
    // typed name is cleared once its file is taken).
    std::string GetNextTypedFileName();
    std::string MakeDataFileName(const std::string& name);
    // Hands the survey's document to the keeper and returns: no caller waits for a write.
    // False without a survey.
    bool SaveSurveyDocument();
    // Sets the survey's description and hands its document to the keeper, which tells and
    // retries a failure with the system's reason, as it does every other. False, the
    // description unchanged and *why (when given) saying why, without a survey, when its
    // document is never rewritten (CSurvey::Save refuses it) or when nothing could save it.
    bool SetSurveyDescription(const std::string& text, std::string* why = nullptr);
    // True while a survey document write failed and is being retried.
    bool IsDocumentSavePending() const { return m_keeper.IsSavePending(); }
    // Whether the next data file is made and a document that lists it is on disk: the SYNC
    // that rotates then starts it at once.
    bool IsNextFileReady() { return m_preparer.IsNextFileReady(); }
    NextFileState GetNextFileState() { return m_preparer.GetState(); }
    bool IsNewFileRequested() { return m_preparer.IsNewFileRequested(); }
    // Files made ahead that went stale and still wait to leave the disk (or, at the end, to be
    // left).
    int GetStaleFileCount() { return m_preparer.StaleCount(); }
    std::uint64_t GetDocumentsWritten() const { return m_keeper.SavesWritten(); }

    bool HasSurvey();
    // A copy taken under the survey's lock: a rotation may add a file at any packet. False
    // without a survey.
    bool CopySurvey(CSurvey* out);
    std::string GetSurveyDocumentPath();
    std::string GetSurveyFolder();
    int GetFileCount();
    // The name of data file i, "None" without a survey.
    std::string GetFileName(unsigned i);

    // IDataFileList: every file the survey lists, whatever its status.
    std::string DataFilePath(int fileIndex, bool* listed) override;
    std::uint32_t FileListVersion() const override { return m_fileListVersion.load(); }
    bool StartsSession(int fileIndex) override;
    // Whether a file listed after this one begins another session; off the producers' path,
    // for the interface's clocks.
    bool SessionStartsAfter(int fileIndex);
    std::uint64_t WrittenBytes(int fileIndex) const override { return m_appender.WrittenBytes(fileIndex); }

    // For tests, set while not recording: a pause between each two steps that the listing rule
    // rests on (RotationPreparer.h), where a document built must still name the file. A
    // producer at a switch, the write lock held: between recording into the file it took and
    // the survey naming it (beforeNaming), and between that and the preparer letting it go
    // (beforeLettingGo). A document's build, on whichever thread builds it: as it asks the
    // preparer for the files it lists ahead, before the preparer reads them (beforeListing), so
    // that the pause goes wherever that call goes. And what closes a data file that recording
    // left (::close when unset).
    struct TestSeams {
        std::function<void()> beforeNaming;
        std::function<void(int fd)> closeDataFile;
        std::function<void()> beforeLettingGo;
        std::function<void()> beforeListing;
    };
    void SetTestSeams(TestSeams seams)
    {
        m_preparer.SetBeforeListing(seams.beforeListing);
        m_seams = std::move(seams);
    }

private:
    class CNotifier;

    void SetSurvey(std::unique_ptr<CSurvey> survey);
    // The keeper runs from the first save handed to it on, also while a survey is only played
    // back; false, told, when its thread cannot be started.
    // The keeper's thread runs; else the system's reason in *why.
    bool StartKeeper(std::string* why);
    // BeginSurvey's steps up to the first packet: the recorder's threads started, the session's
    // first file made, a document that lists it on disk, the file taken. Empty when done, else
    // why not, in words for the operator.
    std::string ListFirstFile(const CDocumentKeeper::Turn& turn, const std::string& folder, CNextFile* first);
    // Records into a file taken from the preparer (a document on disk lists it, and the
    // appender takes its descriptor), then has the survey name it. Answers the descriptor of
    // the file left, for CloseDataFile once the write lock is let go.
    int StartRecordingInto(const CFileAppender::Held& held, CNextFile&& file);
    void CloseDataFile(int fd);
    void AddSurveyFile(const std::string& name, bool startsSession);
    bool UpdateNavRecord(const SDSHeader* header, const void* payload);

    // IRotationHost
    std::string NextAutoFileName() override;
    std::string UniqueFileName(const std::string& typedName) override;
    void RequestDocument() override { m_keeper.RequestSave(); }
    void OnNextFileFailed(const std::string& folder, const std::string& name, int error, bool byHand,
                          bool automatic) override;
    // IDocumentSource
    bool TakeDocument(CSurvey* document, std::vector<unsigned>* listedSerials) override;
    bool WriteDocument(CSurvey& document, const xmldoc::Landing& landing, int* error) override;
    void OnDocumentWriteEnded(const CSurvey& document, const std::vector<unsigned>& listedSerials,
                              bool written) override;
    void OnDocumentFailing(const std::string& path, int error) override;

    IWriteFollower& m_follower;
    IDocumentDestination& m_documents;
    std::unique_ptr<CNotifier> m_notifier;
    // The status line names the file being written: cleared when recording ends.
    std::atomic<bool> m_statusShown{false};

    // The survey: its fields and file list. The reader, the keeper and the interface read it
    // under this lock alone, off the producers' path; a producer takes it at a switch only.
    std::mutex m_csSurvey;
    std::unique_ptr<CSurvey> m_survey;
    std::atomic<std::uint32_t> m_fileListVersion{0};

    CFileAppender m_appender;
    CNavRecord m_navRecord;   // the last recorded fix, under the write lock
    TestSeams m_seams;
    // Their threads call back into the members above: they end first.
    CRotationPreparer m_preparer{*this};
    CDocumentKeeper m_keeper{*this};
};
