#include "mosaic/WorkerPool.h"

#include <algorithm>
#include <list>
#include <unistd.h>
#include <vector>

namespace {

// The process's threads, each running one owner's body at a time and idle between them.
class CKeptThreads {
public:
    // The process's own; null in a forked child, whose threads these are not.
    static CKeptThreads* Here()
    {
        static const pid_t maker = getpid();
        // Never destroyed: idle threads at exit cost nothing, and an export may run then.
        static CKeptThreads* kept = new CKeptThreads;
        return maker == getpid() ? kept : nullptr;
    }

    // body(index) on an idle thread, or on one started; false when the system gives none.
    // running counts it until it has returned and its thread is idle again.
    bool Run(const std::function<void(int)>& body, int index, const std::shared_ptr<CWorkerPool::Running>& running)
    {
        std::unique_lock<std::mutex> held(m_lock);
        JoinEnded(held);
        Kept* kept = nullptr;
        if (!m_idle.empty()) {
            kept = m_idle.back();
            m_idle.pop_back();
        } else {
            m_all.emplace_back();
            kept = &m_all.back();
            if (!kept->thread.Start([this, kept] { Loop(*kept); })) {
                m_all.pop_back();
                return false;
            }
        }
        kept->body = body;
        kept->index = index;
        kept->running = running;
        kept->wake.notify_one();
        return true;
    }

    void LetIdleGo()
    {
        std::unique_lock<std::mutex> held(m_lock);
        for (Kept* kept : m_idle) {
            kept->quit = true;
            kept->wake.notify_one();
        }
        m_idle.clear();
        m_ended.wait(held, [&] {
            return std::none_of(m_all.begin(), m_all.end(), [](const Kept& k) { return k.quit && !k.ended; });
        });
        JoinEnded(held);
    }

private:
    // Idle threads kept at most; one past them ends once its body has returned.
    static constexpr std::size_t kMostIdle = 16;

    struct Kept {
        CThread thread;
        std::condition_variable wake;
        std::function<void(int)> body;
        int index = 0;
        std::shared_ptr<CWorkerPool::Running> running;
        bool quit = false, ended = false;
    };

    void Loop(Kept& kept)
    {
        std::unique_lock<std::mutex> held(m_lock);
        for (;;) {
            kept.wake.wait(held, [&] { return kept.body || kept.quit; });
            if (!kept.body)
                break;
            std::function<void(int)> body = std::move(kept.body);
            const std::shared_ptr<CWorkerPool::Running> running = std::move(kept.running);
            const int index = kept.index;
            kept.body = nullptr;
            held.unlock();
            body(index);
            // What the owner's body holds goes before the owner hears it ended.
            body = nullptr;
            held.lock();
            // Idle before its owner hears it ended: the owner's next start finds it.
            const bool stay = m_idle.size() < kMostIdle;
            if (stay)
                m_idle.push_back(&kept);
            {
                std::lock_guard<std::mutex> count(running->lock);
                --running->count;
            }
            running->ended.notify_all();
            if (!stay)
                break;
        }
        kept.ended = true;
        m_ended.notify_all();
    }

    // Joins the threads that have ended; m_lock held, and let go while joining.
    void JoinEnded(std::unique_lock<std::mutex>& held)
    {
        std::list<Kept> ended;
        for (auto it = m_all.begin(); it != m_all.end();) {
            const auto next = std::next(it);
            if (it->ended)
                ended.splice(ended.end(), m_all, it);
            it = next;
        }
        if (ended.empty())
            return;
        held.unlock();
        for (Kept& k : ended)
            k.thread.Join();
        ended.clear();
        held.lock();
    }

    std::mutex m_lock;
    std::condition_variable m_ended;
    std::list<Kept> m_all;
    std::vector<Kept*> m_idle;
};

} // namespace

int CWorkerPool::Start(int count, const std::function<void(int)>& body)
{
    CKeptThreads* kept = CKeptThreads::Here();
    for (int i = 0; i < count; ++i) {
        bool started;
        if (kept) {
            {
                std::lock_guard<std::mutex> held(m_running->lock);
                ++m_running->count;
            }
            started = kept->Run(body, i, m_running);
            if (!started) {
                std::lock_guard<std::mutex> held(m_running->lock);
                --m_running->count;
            }
        } else {
            started = m_own.emplace_back().Start([body, i] { body(i); });
            if (!started)
                m_own.pop_back();
        }
        if (!started)
            break;
        ++m_size;
    }
    return m_size;
}

void CWorkerPool::Join()
{
    {
        std::unique_lock<std::mutex> held(m_running->lock);
        m_running->ended.wait(held, [&] { return m_running->count == 0; });
    }
    for (CThread& t : m_own)
        t.Join();
    m_own.clear();
    m_size = 0;
}

void CWorkerPool::LetIdleGo()
{
    if (CKeptThreads* kept = CKeptThreads::Here())
        kept->LetIdleGo();
}
