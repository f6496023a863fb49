/*
 * Runs the contact search on a worker thread. Follow moves the end of the pings and wakes Work,
 * which has SearchAsked search up to it and put the finds where Take collects them. The counters
 * and the finds pass under m_lock, but the search itself runs without it, so Follow and Take need
 * not wait for it.
 */
#include "contacts/LiveContacts.h"

#include "formats/XtfWriter.h"

#include <utility>

CLiveContacts::CLiveContacts() = default;

CLiveContacts::~CLiveContacts()
{
    Stop();
}

void CLiveContacts::Start(CDataManager* dm, const ContactSearchOptions& options, HWND notify, UINT msg)
{
    Stop();
    if (!dm)
        return;
    m_dm = dm;
    m_source = std::make_unique<CDataManagerXTFSource>(dm);
    m_search = std::make_unique<CContactSearch>(*m_source, options);
    m_notify = notify;
    m_msg = msg;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_end = 0;
        m_ended = m_closed = m_posted = false;
        m_searched = 0;
        m_found.clear();
    }
    // Set before the thread starts, or Work could find it false and return at once.
    m_running = true;
    m_started = m_thread.Start([this] { Work(); });
    // Without a thread of its own nothing is searched: the interface thread is never made to.
    if (!m_started)
        m_running = false;
}

void CLiveContacts::Stop()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Cleared under the lock, so that the change cannot fall between the worker's test and its
        // wait and lose the wake-up.
        m_running = false;
    }
    m_wake.notify_all();
    // The worker uses the search and its source without the lock, so both may go only once it has
    // ended.
    if (m_started)
        WaitForThreadEnd(m_thread);
    m_started = false;
    m_search.reset();
    m_source.reset();
    m_dm = nullptr;
    std::lock_guard<std::mutex> hold(m_lock);
    m_found.clear();
}

void CLiveContacts::Follow(int end, bool ended)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Pings once searched stay searched: playback going back asks for nothing.
        if (end > m_end) {
            m_end = end;
            m_closed = false;
        }
        m_ended = ended && end >= m_end;
    }
    m_wake.notify_all();
}

std::vector<TFoundContact> CLiveContacts::Take()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_posted = false;
    return std::exchange(m_found, {});
}

int CLiveContacts::Searched() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_searched;
}

bool CLiveContacts::Closed() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_closed;
}

void CLiveContacts::Work()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this] { return !m_running || m_searched < m_end || (m_ended && !m_closed); });
        if (!m_running || !SearchAsked(hold))
            return;
    }
}

bool CLiveContacts::SearchAsked(std::unique_lock<std::mutex>& hold)
{
    const int end = m_end;
    // Closing is a pass of its own: with 300 of 500 pings searched and the end known, this pass
    // searches to 500 and the next one closes.
    const bool close = m_ended && m_searched >= end;
    hold.unlock();
    std::vector<TFoundContact> found;
    bool whole = true;
    if (close) {
        m_search->Finish(&found);
    } else {
        whole = m_search->Run(end, &found, [this](int element, int) {
            if (m_beforePing)
                m_beforePing(element);
            return m_running.load();
        });
    }
    const int searched = m_search->Next();
    hold.lock();
    m_searched = searched;
    // The source answers fewer pings than asked (the survey shrank): those are not waited for.
    if (whole && !close && searched < end)
        m_end = searched;
    m_closed = m_closed || close;
    // One message at a time: finds added before Take clears m_posted go with the one already
    // posted.
    const bool post = !found.empty() && !m_posted;
    m_found.insert(m_found.end(), found.begin(), found.end());
    m_posted = m_posted || post;
    if (post) {
        hold.unlock();
        ::PostMessage(m_notify, m_msg, 0, 0);
        hold.lock();
    }
    return whole && m_running;
}
