#pragma once
// The only writer of the recorder's survey document while the writer owns the survey (the
// opening's sweep and a temporary survey's save write one before it does: no race). A save
// asked for by a producer or the preparer is written on the keeper's own thread; one that
// failed is tried again there, ever less often, until it succeeds. The interface thread may
// write one itself, in its turn. One write at a time, each of the document as it stands when
// the write begins, so the newest lands last.
#include "platform/Wnd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class CSurvey;

// Where the recorder's survey documents go: the disk, or in tests a stand-in that holds, slows
// or refuses a write. Called on the keeper's thread or, in its turn, the user-interface
// thread; never on a producer's, and never under the survey lock.
class IDocumentDestination {
public:
    // On failure *error holds the system's error where the write failed.
    virtual bool Write(CSurvey& document, int* error) = 0;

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
    // Where the document reaches the disk; on failure *error holds the system's error where
    // the write failed.
    virtual bool WriteDocument(CSurvey& document, int* error) = 0;
    // The write ended, written or not.
    virtual void OnDocumentWriteEnded(const std::vector<unsigned>& listedSerials, bool written) = 0;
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

    // The document lock held: no other write of the document begins or is under way.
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
    // Waits for a write under way, then holds off every other until the turn ends.
    Turn TakeTurn();
    // Writes the document on the calling thread. Quietly: a failure is neither reported nor
    // retried (the caller undoes what it changed, or tells it in its own words); *error then
    // holds the system's reason.
    enum class OnFailure { Retry, Quiet };
    bool Save(const Turn& turn, OnFailure onFailure = OnFailure::Retry, int* error = nullptr);
    // Forgets a failure being retried (the survey is closed).
    void Forget(const Turn& turn);

    // A save failed and is being retried.
    bool IsSavePending() const { return m_pending.load(); }
    // Saves written since the keeper was made, for tests that wait for one.
    std::uint64_t SavesWritten() const { return m_written.load(); }

private:
    void Proc();

    IDocumentSource& m_source;
    CThread m_thread;
    std::atomic<bool> m_running{false};

    // One write at a time: the turn. Taken before any of the writer's other locks.
    std::mutex m_csDocument;
    // The wake-up: guards m_requested, m_requestedQuiet and m_retryAt.
    std::mutex m_csWake;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_requestedQuiet = false;
    // On the millisecond tick, which tests drive.
    std::uint64_t m_retryAt = 0;
    std::chrono::milliseconds m_backOff{FIRST_RETRY};   // under the turn

    std::atomic<bool> m_pending{false};
    std::atomic<std::uint64_t> m_written{0};
};
