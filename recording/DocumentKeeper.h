#pragma once
// The only writer of the recorder's survey document while the writer owns the survey (the
// opening's sweep and a temporary survey's save write one before it does: no race). A save
// asked for by a producer, the preparer or the interface is written on the keeper's own
// thread; one that failed is tried again there, ever less often, until it succeeds. The
// interface thread writes one itself only as a session begins and ends, in its turn, which
// waits for no write under way: a write begun before a session began or ended never lands
// after, and its outcome is no one's any more. Each write is of the document as it stands when
// it is taken, and the documents land in the order they were taken, so the newest lands last.
#include "platform/Wnd.h"
#include "recording/Survey.h"
#include "recording/XmlWriter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>


// Where the recorder's survey documents go: the disk, or in tests a stand-in that holds, slows
// or refuses a write. Called on the keeper's thread or, in its turn, the user-interface
// thread; never on a producer's, and never under the survey lock. The written document is
// put in place through `landing` (a destination that does not call it lands as it returns).
class IDocumentDestination {
public:
    // On failure *error holds the system's error where the write failed.
    virtual bool Write(CSurvey& document, const xmldoc::Landing& landing, int* error) = 0;

protected:
    ~IDocumentDestination() = default;
};

// The disk: a document the same as the one it last wrote or read there is not written again.
IDocumentDestination& DiskDocuments();

// What the keeper writes, and who hears how it went.
class IDocumentSource {
public:
    // The document to write now, and the serials of the files made ahead that it lists; false
    // when there is none to write.
    virtual bool TakeDocument(CSurvey* document, std::vector<unsigned>* listedSerials) = 0;
    // Where the document reaches the disk, put in place through `landing`; on failure *error
    // holds the system's error where the write failed.
    virtual bool WriteDocument(CSurvey& document, const xmldoc::Landing& landing, int* error) = 0;
    // The write ended, landed (`document` is the one on disk now) or not; in landing order,
    // and never for a write begun before a session began or ended.
    virtual void OnDocumentWriteEnded(const CSurvey& document, const std::vector<unsigned>& listedSerials,
                                      bool written) = 0;
    // The first failure of a run of them, with the system's reason.
    virtual void OnDocumentFailing(const std::string& path, int error) = 0;

protected:
    ~IDocumentSource() = default;
};

class CDocumentKeeper {
public:
    // The first retry after a failure, and the longest wait between two.
    static constexpr std::chrono::milliseconds FIRST_RETRY{100};
    static constexpr std::chrono::milliseconds LONGEST_RETRY{2000};

    // The interface's turn: no write of the keeper's begins while it is held. Taking it waits
    // only while the keeper takes a document, never for a write under way.
    class Turn {
    public:
        Turn(Turn&&) = default;

    private:
        friend class CDocumentKeeper;
        explicit Turn(std::mutex& lock) : m_lock(lock) {}
        std::unique_lock<std::mutex> m_lock;
    };

    explicit CDocumentKeeper(IDocumentSource& source);
    ~CDocumentKeeper();
    CDocumentKeeper(const CDocumentKeeper&) = delete;
    CDocumentKeeper& operator=(const CDocumentKeeper&) = delete;

    // False, with the system's reason in *error, when its thread could not be started:
    // nothing would save the document.
    bool Start(int* error = nullptr);
    // Joins the thread.
    void Stop();

    // Any thread, never waits: the keeper's thread writes the document soon. A quiet save's
    // failure is neither told nor retried, unless a save that is not quiet is asked for too.
    void RequestSave(bool quiet = false);
    Turn TakeTurn();
    // A session begins or ends: no write begun before lands from now on, and its outcome is
    // neither noted, told nor retried. A failure being retried is forgotten.
    void Bar(const Turn& turn);
    // Writes the document on the calling thread, quietly: a failure is neither reported nor
    // retried (the caller tells it in its own words, with the system's reason in *error).
    bool Save(const Turn& turn, int* error = nullptr);
    // Forgets a failure being retried and a save asked for (the survey is closed).
    void Forget(const Turn& turn);

    // A save failed and is being retried.
    bool IsSavePending() const { return m_pending.load(); }
    // Saves written since the keeper was made, for tests that wait for one.
    std::uint64_t SavesWritten() const { return m_written.load(); }

private:
    enum class OnFailure { Retry, Quiet };
    // A document taken to be written, with its place in the landing order.
    struct Taken {
        CSurvey document;
        std::vector<unsigned> listed;
        std::uint64_t ticket = 0;
    };
    // In the turn: false when there is nothing to write.
    bool Take(const Turn& turn, Taken* taken);
    // Off the turn on the keeper's thread, in it on the interface thread.
    bool Write(Taken& taken, OnFailure onFailure, int* error);
    void Proc();

    IDocumentSource& m_source;
    CThread m_thread;
    std::atomic<bool> m_running{false};

    // The turn: held by the keeper while it takes a document, by the interface through its
    // own write. Taken before any of the writer's other locks.
    std::mutex m_csDocument;
    // The landing order: guards the tickets, the bar, m_backOff, and every landing with what is
    // noted of it. Taken after the turn, before the wake lock and the writer's other locks.
    std::mutex m_csLanding;
    std::uint64_t m_tickets = 0;
    std::uint64_t m_bar = 0;       // tickets below it never land
    std::uint64_t m_landed = 0;    // the newest ticket on disk
    // The wake-up: guards m_requested, m_requestedQuiet and m_retryAt.
    std::mutex m_csWake;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_requestedQuiet = false;
    // On the millisecond tick, which tests drive.
    std::uint64_t m_retryAt = 0;
    std::chrono::milliseconds m_backOff{FIRST_RETRY};

    std::atomic<bool> m_pending{false};
    std::atomic<std::uint64_t> m_written{0};
};
