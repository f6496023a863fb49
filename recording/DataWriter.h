#pragma once
// The recorder's writer: appends every producer's packets unchanged to the survey's current
// data file, starts the next file every 3600 SYNC packets or on request, keeps the survey
// document listing every file, cuts a packet that did not fit back out of the file and
// reports failures once per episode. It owns the open survey: the file list grows here, and
// every reader of the list goes through the write lock (the reader thread through the
// file-list lock alone).
//
// No producer waits for the disk at a rotation: the next file and a document that lists it
// are made ahead, by the writer's preparer thread (or by the thread that asks for a new file),
// and the SYNC that rotates only switches to it. Until that document is on disk the packets go
// on into the current file, so a kill at any moment leaves a document listing every file that
// holds packets.
#include "data/NavRecord.h"
#include "data/SDSDefs.h"
#include "recording/RecorderInterfaces.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <pthread.h>

class CSurvey;

// Whether a survey begun is recorded into, and how.
enum class SurveyRecording {
    None,       // only read back: no file is made
    New,        // a new survey's first data file
    Appended,   // recorded on: a data file after those it has, opened by a SYNC for the moment
};

// The producers' lock: held for one packet's write at a time, so a waiter spins briefly
// before it sleeps. Not re-entrant; nothing under it takes it again.
class CWriteLock {
public:
    CWriteLock();
    ~CWriteLock();
    CWriteLock(const CWriteLock&) = delete;
    CWriteLock& operator=(const CWriteLock&) = delete;
    void lock();
    void unlock();

private:
    pthread_mutex_t m_mutex;
};

class CDataWriter : public IDataFileList {
public:
    static constexpr unsigned SYNCS_PER_FILE = 3600;
    // The next file is made this many SYNC packets before it is due.
    static constexpr unsigned SYNCS_AHEAD = 10;

    // The follower is woken after every packet written. Created on the user-interface
    // thread: failures are shown there.
    explicit CDataWriter(IWriteFollower& follower);
    ~CDataWriter();
    CDataWriter(const CDataWriter&) = delete;
    CDataWriter& operator=(const CDataWriter&) = delete;

    // Records one packet on the producer's thread: 1 when it was written whole, else 0. A
    // NAV packet with at least one value updates the live fix, copied to *fix with *announce
    // set, for the caller to announce once the lock is released.
    int AddPacket(const SDSHeader* header, const void* payload, CNavRecord* fix, bool* announce);

    // Takes the survey. Recorded into, its next data file is created, added to it and the
    // document written; appended, a SYNC then opens that file ahead of the first packet that is
    // not one. False, with the survey freed, when no file could be made (or the document lists
    // files it could not read, which a rewrite would lose).
    bool BeginSurvey(std::unique_ptr<CSurvey> survey, SurveyRecording recording, std::string* fileName);
    // Withdraws a file made ahead, closes the write file, which the survey then lists as
    // complete, forgets the live fix and any failure, and hands the survey back (null when
    // none).
    std::unique_ptr<CSurvey> EndSurvey();

    bool IsRecording() const { return m_writeFd.load() >= 0; }
    // False when not recording. Else the next file and a document that lists it are made on
    // this thread, and the next SYNC starts the file.
    bool StartNewFile();
    void SetAutoFileNaming(bool on);
    void SetNextFileName(const std::string& name);
    // Automatic naming on, no new-file request.
    void ResetFileNaming();
    std::string GetNextDataFileName();
    std::string MakeDataFileName(const std::string& name);
    bool SaveSurveyDocument();
    // Sets the survey's description and writes its document under the document lock, so that
    // a rotation's document cannot interleave; on failure the survey keeps its description.
    bool SetSurveyDescription(const std::string& text);
    // True while a survey document write failed and is being retried.
    bool IsDocumentSavePending();
    void RetryDocumentSave();
    // Whether the next data file is made and a document that lists it is on disk: the SYNC
    // that rotates then starts it at once.
    bool IsNextFileReady();

    // The survey, for the user-interface thread that opened it.
    CSurvey* GetSurvey() const { return m_survey; }
    // A copy taken under the write lock, for readers off the writer's path: a rotation may
    // add a file at any packet. False without a survey.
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
    std::uint64_t WrittenBytes(int fileIndex) const override;

protected:
    // Where every survey document the writer saves reaches the disk; on the preparer's
    // thread, the user-interface thread or, retrying a failed save, a producer's.
    virtual bool WriteDocument(CSurvey& document);

private:
    class CNotifier;

    // A data file made ahead for the next rotation: created empty and locked, and written
    // only once a document that lists it is on disk (listed).
    struct CNextFile {
        int fd = -1;
        std::string name;
        std::string path;
        bool autoNamed = false;
        std::string typedName;   // the operator's name it was made for, without automatic naming
        unsigned serial = 0;     // tells the documents that listed it from older ones
        bool listed = false;
    };

    // Under m_csWrite.
    void SetSurvey(CSurvey* survey);
    void AddSurveyFile(const std::string& name, bool startsSession = false);
    bool UpdateNavRecord(const SDSHeader* header, const void* payload);
    bool RotationWanted() const;
    bool RotationDue() const;
    bool NextFileFits() const;
    void SwitchToNextFile(const SDSHeader* sync, const void* payload);
    void WakePreparer();
    void CheckNextFile();
    CSurvey DocumentSnapshot() const;
    void NoteDocumentSave(bool saved, unsigned serial, bool report);
    int CreateDataFile(const std::string& wantedName, std::string* usedName);
    void UseWriteFile(int fd, const std::string& name);
    std::string NextAutoFileName() const;
    int WritePacket(const SDSHeader* header, const void* payload);
    void ReportWriteFailure(unsigned requested, unsigned written, int error);
    void StartFailureEpisode();
    void EndFailureEpisode();
    bool SaveDocumentForWriter();
    void CloseWriteFile();
    void MakeLeadSync();

    // Not under m_csWrite. PrepareNextFile takes m_csDocument; DropNextFile, WithdrawFile and
    // SaveDocumentSnapshot need it held.
    void StartPreparer();
    void StopPreparer();
    void PreparerProc();
    void PrepareNextFile();
    void DropNextFile();
    void WithdrawFile(const CNextFile& file, bool report);
    bool SaveDocumentSnapshot(bool report);

    IWriteFollower& m_follower;
    CNavRecord m_navRecord;                 // the last recorded fix
    bool m_autoFileNaming = true;
    CSurvey* m_survey = nullptr;            // owned
    std::atomic<int> m_writeFd{-1};         // the file being recorded; -1 = not recording
    std::uint64_t m_writeOffset = 0;        // where the next packet goes
    // The file being written (its index + 1 above WRITTEN_BITS, 0 for none) and its whole
    // packets' bytes, published for the reader before it is told.
    static constexpr int WRITTEN_BITS = 40;
    std::atomic<std::uint64_t> m_written{0};
    int m_writeFileIndex = -1;
    void PublishWritten();
    std::string m_writePath;
    std::string m_nextFileName;
    bool m_newFileRequest = false;
    unsigned m_syncCount = 0;               // SYNC packets since the last rotation
    // A fresh file must begin with a SYNC: packets before a file's first SYNC are never read
    // back. Until one lands in it, this SYNC goes in ahead of any other packet.
    BYTE m_leadSync[22] = {};
    bool m_needLeadSync = false;
    bool m_haveLeadSync = false;            // m_leadSync holds it; else one is made when due
    // A run of failed writes or document saves, reported with one message box; it ends when
    // packets as large as the largest that failed are written again and the document is
    // saved, or when the data file or survey changes.
    bool m_failureEpisode = false;
    std::size_t m_failedSize = 0;
    bool m_documentSavePending = false;

    CWriteLock m_csWrite;
    // The reader looks up the survey's files under this lock alone, off the producers' path;
    // the survey and its file list change under both, this one taken last.
    std::mutex m_csFileList;
    std::atomic<std::uint32_t> m_fileListVersion{0};
    CNextFile m_nextFile;                   // under m_csWrite
    unsigned m_nextFileSerial = 0;
    // One document write at a time, each of the survey as it stands when it begins, so that
    // the newest lands last; taken before m_csWrite, never under it (a producer only tries it).
    std::mutex m_csDocument;
    // The preparer: woken when a rotation comes near or the naming changes.
    CThread m_preparer;
    std::atomic<bool> m_preparerRunning{false};
    std::mutex m_prepareLock;
    std::condition_variable m_prepareWake;
    bool m_prepareWanted = false;
    std::unique_ptr<CNotifier> m_notifier;
};
