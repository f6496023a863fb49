#include "recording/DocumentKeeper.h"

#include "platform/Clock.h"
#include "platform/Trace.h"
#include "recording/Survey.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

class CDiskDocuments : public IDocumentDestination {
public:
    bool Write(CSurvey& document, const xmldoc::Landing& landing, int* error) override
    {
        return document.SaveIfChanged(error, landing);
    }
};

} // namespace

IDocumentDestination& DiskDocuments()
{
    static CDiskDocuments disk;
    return disk;
}

CDocumentKeeper::CDocumentKeeper(IDocumentSource& source) : m_source(source) {}

CDocumentKeeper::~CDocumentKeeper()
{
    Stop();
}

bool CDocumentKeeper::Start(int* error)
{
    if (m_running.load())
        return true;
    m_running = true;
    if (!m_thread.Start([this] { Proc(); }, error)) {
        TRACE("CDocumentKeeper - no thread to keep the survey document\n");
        m_running = false;
        return false;
    }
    return true;
}

void CDocumentKeeper::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_csWake);
        m_running = false;
    }
    m_wake.notify_one();
    if (m_thread.Joinable())
        WaitForThreadEnd(m_thread);
}

void CDocumentKeeper::RequestSave(bool quiet)
{
    {
        std::lock_guard<std::mutex> lock(m_csWake);
        m_requestedQuiet = quiet && (!m_requested || m_requestedQuiet);
        m_requested = true;
    }
    m_wake.notify_one();
}

CDocumentKeeper::Turn CDocumentKeeper::TakeTurn()
{
    return Turn(m_csDocument);
}

void CDocumentKeeper::Bar(const Turn&)
{
    {
        std::lock_guard<std::mutex> lock(m_csLanding);
        m_bar = m_tickets + 1;
        m_pending = false;
        m_backOff = FIRST_RETRY;
    }
    std::lock_guard<std::mutex> lock(m_csWake);
    m_retryAt = 0;
}

bool CDocumentKeeper::Take(const Turn&, Taken* taken)
{
    {
        std::lock_guard<std::mutex> lock(m_csLanding);
        taken->ticket = ++m_tickets;
    }
    if (m_source.TakeDocument(&taken->document, &taken->listed))
        return true;
    m_pending = false;
    return false;
}

bool CDocumentKeeper::Save(const Turn& turn, int* error)
{
    if (error)
        *error = 0;
    Taken taken;
    return Take(turn, &taken) && Write(taken, OnFailure::Quiet, error);
}

bool CDocumentKeeper::Write(Taken& taken, OnFailure onFailure, int* failure)
{
    bool landed = false;
    // Under the landing lock: one taken before a bar, or before the document on disk, is not
    // put in place, and whoever hears of a landing hears of them in their order.
    const auto land = [&] {
        if (taken.ticket < m_bar || taken.ticket <= m_landed)
            return false;
        m_landed = taken.ticket;
        landed = true;
        // No longer failing before anyone hears that the write ended: whoever sees the next
        // file listed also sees the failure over.
        m_pending = false;
        m_backOff = FIRST_RETRY;
        m_source.OnDocumentWriteEnded(taken.document, taken.listed, true);
        return true;
    };
    const xmldoc::Landing landing = [&](const std::function<bool()>& put) {
        std::lock_guard<std::mutex> lock(m_csLanding);
        if (taken.ticket < m_bar || taken.ticket <= m_landed)
            return false;
        return put() && land();
    };
    int error = 0;
    const bool written = m_source.WriteDocument(taken.document, landing, &error);
    if (failure)
        *failure = error;

    std::lock_guard<std::mutex> lock(m_csLanding);
    // Begun before a session began or ended: no one's any more.
    if (taken.ticket < m_bar)
        return false;
    // A destination that put it in place by itself lands as it returns.
    if (written && (landed || land())) {
        ++m_written;
        return true;
    }
    if (landed || taken.ticket <= m_landed)
        return false;
    m_source.OnDocumentWriteEnded(taken.document, taken.listed, false);
    if (onFailure == OnFailure::Quiet)
        return false;
    TRACE("CDocumentKeeper - survey document save fail in \"%s\": %s\n", taken.document.GetDocumentPath().c_str(),
          std::strerror(error));
    const bool firstFailure = !m_pending.load();
    if (!firstFailure)
        m_backOff = std::min(m_backOff * 2, LONGEST_RETRY);
    {
        std::lock_guard<std::mutex> wake(m_csWake);
        m_retryAt = platform::GetTickCount64() + static_cast<std::uint64_t>(m_backOff.count());
    }
    // Failing only once its retry has a time: whoever sees the one sees the other.
    m_pending = true;
    if (firstFailure)
        m_source.OnDocumentFailing(taken.document.GetDocumentPath(), error);
    m_wake.notify_one();
    return false;
}

void CDocumentKeeper::Forget(const Turn&)
{
    {
        std::lock_guard<std::mutex> lock(m_csLanding);
        m_pending = false;
        m_backOff = FIRST_RETRY;
    }
    std::lock_guard<std::mutex> lock(m_csWake);
    m_requested = false;
}

void CDocumentKeeper::Proc()
{
    for (;;) {
        bool quiet = false;
        {
            std::unique_lock<std::mutex> lock(m_csWake);
            // A failing document is tried again at its time, whatever asks meanwhile.
            auto due = [this] {
                return m_pending.load() ? platform::GetTickCount64() >= m_retryAt : m_requested;
            };
            while (m_running.load() && !due()) {
                // Reckoned again at every wake, so that a failure told meanwhile (another thread's
                // write, in its turn) brings its retry forward; bounded, as every worker's wait is.
                std::chrono::milliseconds wait{1000};
                if (m_pending.load()) {
                    const std::uint64_t now = platform::GetTickCount64();
                    wait = std::min(wait, std::chrono::milliseconds(m_retryAt > now ? m_retryAt - now : 0));
                }
                m_wake.wait_for(lock, wait);
            }
            if (!m_running.load())
                return;
            quiet = !m_pending.load() && m_requestedQuiet;
            m_requested = false;
            m_requestedQuiet = false;
        }
        // The turn only while the document is taken: the interface never waits for this write.
        Taken taken;
        bool take = false;
        {
            const Turn turn = TakeTurn();
            take = Take(turn, &taken);
        }
        if (take)
            Write(taken, quiet ? OnFailure::Quiet : OnFailure::Retry, nullptr);
    }
}
