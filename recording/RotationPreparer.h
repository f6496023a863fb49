#pragma once
// Makes the recorder's next data file ahead of the SYNC that rotates to it, on a thread of its
// own, so that no producer waits for the disk at a rotation. It keeps the file naming the
// operator chose, and the state of each file it made:
//
//   None --made--> Made --a document on disk lists it--> Listed --a SYNC takes it--> Taken
//                   |                                      |                            |
//                   | stale, and a document being          | stale                      | the survey
//                   | written lists it                     v                            | names it
//                   +--------------------------------> StaleListed                      v
//                   |                                      |   |                  the survey's file
//                   |                                      |   +--recording ended, no document
//                   |                                      |      without it written--> Left
//                   | stale, and no document               | no document lists it any more
//                   | lists it                             v
//                   +--------------------------------> Withdrawn --off the disk--> Removed
//
// A file goes stale when its name no longer fits the naming, or when recording ends.
//
// The listing rule: from the moment a document on disk lists a file until the survey ends,
// every document any writer builds names it, unless the file goes stale first. A stale file
// was never written, and it is left out of the next document on purpose: that is how it comes
// off the disk (below). So every file that holds packets is named by every document from the
// first that listed it. A file is taken only once Listed; it stays in what FilesToList hands
// out, Taken, until the survey names it (NoteNamed). Two orders in the writer keep it named
// through the switch, each with no gap between the two lists a document reads:
// - a document asks FilesToList before it copies the survey: a file the survey names between
//   the two is in the copy. Asked after, a file named in between would be in neither.
// - a producer has the survey name the file before NoteNamed lets it go: a document built
//   between the two finds it in both. Let go first, one built in between finds it in neither.
// A session's first file is made by the same path as every other, with "starts a session"
// (MakeFirst), listed by a document and taken as a rotation takes one (TakeFirst), so a kill at
// any moment leaves a document that lists every file holding packets.
//
// A stale file is never written. One still listed by the document on disk or by the one being
// written (StaleListed) waits for a written document without it; only a Withdrawn file leaves
// the disk. At the end of recording a StaleListed one is closed and Left: an empty file that
// the next opening clears away. Taken (once named), Removed and Left are the ends of a file's
// life here: it leaves the preparer's hands.
#include "platform/Wnd.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

enum class NextFileState {
    None,          // no file
    Made,          // created and locked; no document on disk lists it
    Listed,        // a document on disk lists it: a SYNC may take it
    Taken,         // the appender records into it; listed ahead until the survey names it
    StaleListed,   // no longer fits; a document on disk or being written still lists it
    Withdrawn,     // no longer fits and no document lists it: to leave the disk
    Removed,       // off the disk
    Left,          // closed at the end of recording while a document still lists it
};

// Creates a data file in the folder, never over an existing one: its number goes past every
// number of its series (head and extension alike, case ignored) that the folder holds. The file
// is locked for as long as it is written, so that an opening of the survey that clears away
// empty files leaves it alone. -1 with *error set on failure: EINVAL for a name that
// datafilename::WhyRefused refuses, EOVERFLOW past the highest number its series carries.
int CreateDataFileIn(const std::filesystem::path& folder, const std::string& wantedName, std::string* usedName,
                     int* error);
// Why CreateDataFileIn made no file for the wanted name, in words for the operator, to stand
// within a longer message.
std::string WhyNoDataFile(const std::string& wantedName, int error);
// The same for a session's first file. It takes the survey's next automatic name, which the
// operator cannot change there, so a series that can count no further is told with what can
// be done instead.
std::string WhyNoFirstDataFile(const std::filesystem::path& folder, const std::string& wantedName, int error);


// A descriptor with one owner: moved, never copied, and closed when its last owner goes
// unless it was handed on.
class COwnedFd {
public:
    COwnedFd() = default;
    explicit COwnedFd(int fd) : m_fd(fd) {}
    COwnedFd(COwnedFd&& other) noexcept : m_fd(other.Release()) {}
    COwnedFd& operator=(COwnedFd&& other) noexcept;
    ~COwnedFd() { Close(); }
    COwnedFd(const COwnedFd&) = delete;
    COwnedFd& operator=(const COwnedFd&) = delete;

    int Get() const { return m_fd; }
    // Hands the descriptor on: this owner holds none any more.
    int Release() { return std::exchange(m_fd, -1); }
    void Close();

private:
    int m_fd = -1;
};

// What is known of a data file made ahead, besides its descriptor and state: copied whole
// when the file is handed over, so a field added here reaches the copy the survey names the
// file from.
struct CNextFileFacts {
    std::string name;
    std::string path;
    bool autoNamed = false;
    bool startsSession = false;   // a session's first file: fits whatever the naming
    std::string typedName;   // the operator's name it was made for, without automatic naming
    unsigned serial = 0;     // tells the documents that listed it from older ones
};

// A data file made ahead: created empty and locked. Move-only: its descriptor has one owner,
// the preparer's list until the file is taken, then the appender. A new field goes into
// CNextFileFacts.
struct CNextFile : CNextFileFacts {
    COwnedFd fd;

    NextFileState State() const { return state; }
    // The file with its descriptor, for the producer that records into it; this entry keeps
    // the rest, to be listed until the survey names the file.
    CNextFile HandOver();

private:
    friend bool MoveNextFile(CNextFile& file, NextFileState to);
    NextFileState state = NextFileState::None;
};

// What a document lists of a file made ahead.
struct CFileAhead {
    std::string name;
    unsigned serial = 0;
    bool startsSession = false;
};

// The one way a file's state changes, by the table in the diagram above. A move the table
// does not hold is a fault of the recorder: it is traced, handed to the refused-move handler
// and refused (false, the state unchanged); the caller does not do what the move was for.
[[nodiscard]] bool MoveNextFile(CNextFile& file, NextFileState to);

// Called with every refused move, besides its trace. Tests install one that fails the test
// under way, so no refused move goes unseen; a program keeps none and goes on. Null removes it.
using RefusedMoveHandler = void (*)(const std::string& fileName, NextFileState from, NextFileState to);
void SetRefusedMoveHandler(RefusedMoveHandler handler);

// What the preparer needs of the rest of the writer.
class IRotationHost {
public:
    // The survey's names for a data file started now (under the survey's lock).
    virtual std::string NextAutoFileName() = 0;
    virtual std::string UniqueFileName(const std::string& typedName) = 0;
    // A document is wanted: a file was made, or one went stale.
    virtual void RequestDocument() = 0;
    // The file the rotation wanted could not be made (told once, off the producers' path):
    // asked for by hand (Start New File), and named automatically.
    virtual void OnNextFileFailed(const std::string& folder, const std::string& name, int error, bool byHand,
                                  bool automatic) = 0;

protected:
    ~IRotationHost() = default;
};

class CRotationPreparer {
public:
    static constexpr unsigned SYNCS_PER_FILE = 3600;
    // The next file is made this many SYNC packets before it is due.
    static constexpr unsigned SYNCS_AHEAD = 10;

    // What a producer does at a SYNC.
    enum class AtSync {
        Write,      // nothing to switch to: on in the current file
        Switch,     // the taken file starts with this SYNC
        GiveUp,     // the wanted file could not be made: the count starts again
    };

    explicit CRotationPreparer(IRotationHost& host);
    ~CRotationPreparer();
    CRotationPreparer(const CRotationPreparer&) = delete;
    CRotationPreparer& operator=(const CRotationPreparer&) = delete;

    // Recording into a survey in folder begins and ends. Begin is false, with the system's
    // reason in *error, when the thread could not be started. At the end every file made ahead
    // goes stale; End is true when a document on disk still lists one, so that the writer
    // writes one without it before it calls Release.
    bool Begin(const std::filesystem::path& folder, int* error = nullptr);
    bool End();
    // After End, in the keeper's turn (EndSurvey's, or that of a BeginSurvey that failed), or
    // from the destructor, once no document can be written any more: the withdrawn files leave
    // the disk, the still listed ones are closed and left to the next opening.
    void Release();

    // A session's first file, once Begin succeeded: made on the calling thread by the path
    // that makes every file, under the survey's next automatic name, given in *wanted (Made;
    // false with *error set when it cannot be). Then, once a document on disk lists it, taken
    // as a rotation takes one (false while it is not Listed).
    bool MakeFirst(int* error, std::string* wanted);
    bool TakeFirst(CNextFile* taken);
    // The survey names the taken file: it leaves what FilesToList hands out.
    void NoteNamed(unsigned serial);
    // Joins the thread; after Begin it starts again.
    void Stop();

    // Naming, on the interface thread.
    void SetAutoFileNaming(bool on);
    void SetNextFileName(const std::string& name);
    // The typed name files started by hand are named after.
    std::string GetNextFileName();
    // Whether a file was started under a typed name since recording began.
    bool TypedNameUsed();
    // False when not recording. Else the next file is made ahead and the next SYNC after it is
    // listed starts it.
    bool RequestNewFile();
    // Automatic naming on, no request.
    void ResetFileNaming();

    // Whether SYNCs count towards a rotation: automatic naming is on. Read without the lock.
    bool CountsSyncs() const { return m_autoNamingSeen.load(std::memory_order_relaxed); }
    // A producer's, under the write lock, at every SYNC: count is the SYNCs in the current file
    // with automatic naming on (0 with it off). At Switch the caller records into *taken, has
    // the survey name it, then calls NoteNamed.
    AtSync OnSync(unsigned count, CNextFile* taken);

    // The document keeper's, before it copies the survey. The files a document written now lists
    // after the survey's own: those taken and not yet named, in the order taken, then the one
    // the next rotation takes. A stale file is not among them.
    std::vector<CFileAhead> FilesToList();
    // For tests, set while not recording: a pause as FilesToList begins, before it reads.
    void SetBeforeListing(std::function<void()> pause) { m_beforeListing = std::move(pause); }
    // For tests, set while not recording: a pause after a file is created, before it is kept
    // (first: a session's first).
    void SetBeforeKeeping(std::function<void(bool first)> pause) { m_beforeKeeping = std::move(pause); }
    // That document's write ended: when written, one listing exactly these serials is on disk.
    void OnDocumentWriteEnded(const std::vector<unsigned>& listedSerials, bool written);

    // The state of the file the next rotation would take; None when there is none.
    NextFileState GetState();
    bool IsNextFileReady() { return GetState() == NextFileState::Listed; }
    // A new file is asked for by hand and not yet started: set before RequestNewFile returns.
    bool IsNewFileRequested();
    // How many stale files still wait to leave the disk or to be left.
    int StaleCount();

private:
    using Files = std::vector<CNextFile>;

    bool Wanted(unsigned count) const;
    bool Due(unsigned count) const;
    bool Fits(const CNextFile& file) const;
    Files::iterator Next();
    bool ListedSomewhere(unsigned serial) const;
    [[nodiscard]] bool GoStale(CNextFile& file);
    // Listed to Taken; the file stays in m_files until the survey names it.
    [[nodiscard]] bool Take(Files::iterator file, CNextFile* taken);
    void Wake();
    void Proc();
    // The thread's turn: withdraws a file made ahead that no longer fits, then makes the file
    // the next rotation wants; the keeper then writes a document that lists it.
    void Prepare();

    // The one maker of data files, in steps: what to make is ordered under the lock, the file
    // is created off it, then kept under it, when it still fits, as the next file.
    struct Order {
        CNextFile made;
        std::string wanted;   // empty: nothing to make
        std::filesystem::path folder;
        unsigned session = 0;
        bool byHand = false;   // asked for with Start New File
    };
    // Under the lock: the file in hand goes stale when it no longer fits, so that the one
    // wanted can be made. False when its move is refused.
    bool GiveWay(bool* staled);
    // The next rotation's file, on the thread: 0 when made or none is wanted, else the error
    // (told to the host).
    int MakeForRotation();
    // A session's first, on MakeFirst's thread: 0 when made, else the error (the caller tells
    // it); the name asked for in *wantedName.
    int MakeSessionFirst(std::string* wantedName);
    bool Create(Order& order, int* error);
    // False when the file no longer fits and goes at once.
    bool Keep(Order& order);
    // The one place a stale file leaves the disk: the withdrawn files of the list.
    void RemoveWithdrawn(Files& files);

    IRotationHost& m_host;
    std::function<void()> m_beforeListing;
    std::function<void(bool first)> m_beforeKeeping;
    CThread m_thread;
    std::atomic<bool> m_running{false};

    // Guards everything below. Taken under the write lock (by a producer at a SYNC), never
    // the other way round; the survey's lock may be taken under it.
    std::mutex m_csNext;
    std::condition_variable m_wake;
    bool m_wakeWanted = false;
    bool m_recording = false;
    unsigned m_session = 0;       // raised by every Begin: a file made for an ended one is not kept
    std::filesystem::path m_folder;
    bool m_autoFileNaming = true;
    std::string m_nextFileName;
    bool m_typedNameUsed = false;
    bool m_newFileRequest = false;
    bool m_wanted = false;        // the producers' count came near a rotation
    bool m_makeFailed = false;    // the next producer's SYNC gives the rotation up
    // MakeFirst is making a session's first file: nothing else is made or fits before it.
    bool m_firstWanted = false;
    // This recording's files: the one the next rotation takes (Made or Listed), those taken and
    // not yet named by the survey, and stale ones, which the preparer's thread removes.
    Files m_files;
    // The files of a recording that ended, which its end (Release) removes or leaves.
    Files m_ended;
    int m_removing = 0;           // withdrawn files taken out of a list, not yet off the disk
    unsigned m_serial = 0;
    // The serials the document last written lists, and those the one being written lists.
    std::vector<unsigned> m_onDisk;
    std::vector<unsigned> m_onItsWay;
    // Read without the lock by producers at every SYNC.
    std::atomic<bool> m_autoNamingSeen{true};
    std::atomic<bool> m_attention{false};   // a request, a failure or a file in hand
};
