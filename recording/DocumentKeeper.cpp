#include "recording/DocumentKeeper.h"

#include "platform/Trace.h"
#include "recording/Survey.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

using Clock = std::chrono::steady_clock;

namespace {

class CDiskDocuments : public IDocumentDestination {
public:
    bool Write(CSurvey& document, int* error) override { return document.SaveIfChanged(error); }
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

void CDocumentKeeper::RequestSave()
{
    {
        std::lock_guard<std::mutex> lock(m_csWake);
        m_requested = true;
    }
    m_wake.notify_one();
}

CDocumentKeeper::Turn CDocumentKeeper::TakeTurn()
{
    return Turn(m_csDocument);
}

bool CDocumentKeeper::Save(const Turn&, OnFailure onFailure, int* failure)
{
    CSurvey document;
    std::vector<unsigned> listed;
    if (failure)
        *failure = 0;
    if (!m_source.TakeDocument(&document, &listed)) {
        m_pending = false;
        return false;
    }
    int error = 0;
    const bool written = m_source.WriteDocument(document, &error);
    if (failure)
        *failure = error;
    m_source.OnDocumentWriteEnded(listed, written);
    if (written) {
        m_pending = false;
        m_backOff = FIRST_RETRY;
        ++m_written;
        return true;
    }
    if (onFailure == OnFailure::Quiet)
        return false;
    TRACE("CDocumentKeeper - survey document save fail in \"%s\": %s\n", document.GetDocumentPath().c_str(),
          std::strerror(error));
    if (!m_pending.exchange(true))
        m_source.OnDocumentFailing(document.GetDocumentPath(), error);
    else
        m_backOff = std::min(m_backOff * 2, LONGEST_RETRY);
    {
        std::lock_guard<std::mutex> lock(m_csWake);
        m_retryAt = Clock::now() + m_backOff;
    }
    m_wake.notify_one();
    return false;
}

void CDocumentKeeper::Forget(const Turn&)
{
    m_pending = false;
    m_backOff = FIRST_RETRY;
    std::lock_guard<std::mutex> lock(m_csWake);
    m_requested = false;
}

void CDocumentKeeper::Proc()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_csWake);
            // A failing document is tried again at its time, whatever asks meanwhile; the wait is
            // bounded, as every worker's is.
            auto due = [this] {
                return m_pending.load() ? Clock::now() >= m_retryAt : m_requested;
            };
            const Clock::time_point limit = Clock::now() + std::chrono::seconds(1);
            m_wake.wait_until(lock, m_pending.load() ? std::min(limit, m_retryAt) : limit,
                              [&] { return !m_running.load() || due(); });
            if (!m_running.load())
                return;
            if (!due())
                continue;
            m_requested = false;
        }
        const Turn turn = TakeTurn();
        Save(turn);
    }
}
