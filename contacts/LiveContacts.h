#pragma once
// The contact search of the open survey on a worker of its own, behind the pings as they are
// recorded or played back. The interface thread says how far the pings go (Follow) and never
// waits for the search; the worker reads every ping back from the recording, so that however
// far it falls behind it catches up without skipping one, and posts the window it was given a
// message when contacts are ready to Take.
#include "contacts/ContactSearch.h"
#include "platform/Wnd.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CDataManager;
class CDataManagerXTFSource;

class CLiveContacts {
public:
    CLiveContacts();
    // Stops the worker and waits for it.
    ~CLiveContacts();
    CLiveContacts(const CLiveContacts&) = delete;
    CLiveContacts& operator=(const CLiveContacts&) = delete;

    // Searches dm's pings from the first, posting msg to notify when contacts are found; a
    // search under way is stopped first. The data manager must outlive the search (Stop).
    void Start(CDataManager* dm, const ContactSearchOptions& options, HWND notify, UINT msg);
    // Stops the worker and forgets the search; what was found and not taken is dropped.
    void Stop();
    bool IsStarted() const { return m_dm != nullptr; }
    CDataManager* GetDataManager() const { return m_dm; }

    // The pings up to (not including) end are there to search; ended: no ping comes after end
    // (the recording was played to its last), so the contacts still open are closed.
    void Follow(int end, bool ended);
    // The contacts found since the last Take, in the order they closed.
    std::vector<TFoundContact> Take();
    // Pings searched so far, and whether the contacts open at the end were closed.
    int Searched() const;
    bool Closed() const;

    // Tests: called on the worker before each ping it searches.
    void SetBeforePing(std::function<void(int element)> hook) { m_beforePing = std::move(hook); }

private:
    void Work();
    // Searches what was asked with the lock let go; false when the worker is to stop.
    bool SearchAsked(std::unique_lock<std::mutex>& hold);

    CDataManager* m_dm = nullptr;
    std::unique_ptr<CDataManagerXTFSource> m_source;
    std::unique_ptr<CContactSearch> m_search;
    HWND m_notify = nullptr;
    UINT m_msg = 0;
    std::function<void(int)> m_beforePing;

    // Shared with the worker, under m_lock.
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::atomic<bool> m_running{false};
    int m_end = 0;
    bool m_ended = false;
    bool m_closed = false;
    int m_searched = 0;
    bool m_posted = false;
    std::vector<TFoundContact> m_found;
    CThread m_thread;
    bool m_started = false;
};
