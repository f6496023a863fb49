// Linked into the test programs of sanitizer builds only. The runtimes call these for their
// defaults; *SAN_OPTIONS in the environment still override them.
#if defined(__SANITIZE_THREAD__)
#include <QCoreApplication>
#include <QDBusConnection>
#include <QThread>
#include <QThreadPool>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#endif

extern "C" {

#if defined(__SANITIZE_THREAD__)
const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1:suppressions='" ONDRELL_TSAN_SUPPRESSIONS "'";
}

void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
#endif

#if defined(__SANITIZE_ADDRESS__)
const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Leaks of the libraries' own: GDAL's S-57 reader drops the names it copied
// (S57Reader::FindAndApplyUpdates) of an update file it could not apply. GDAL has no frame
// pointers, so the leak's stack ends at its allocator; a GDAL object the program fails to
// release still shows, as the object itself is allocated with new.
// Fontconfig's: a forked child that ends through exit() tears down the offscreen platform, whose
// font database, going (QFontconfigDatabase::~QFontconfigDatabase), makes fontconfig load its
// configuration afresh only to drop it at once, never freed. Only what is allocated under that
// destructor is left out; a font or pattern the program fails to release elsewhere still shows.
const char* __lsan_default_suppressions()
{
    return "leak:CPLMalloc\n"
           "leak:QFontconfigDatabase::~QFontconfigDatabase\n";
}
#endif
}

#if defined(__SANITIZE_THREAD__)
// Qt is not built with the sanitizer, and its locks and semaphores are atomics and futexes the
// sanitizer cannot see. Where Qt hands work between threads through them, its own bookkeeping
// looks like races in frames without names (Debian ships Qt without symbols), which no
// suppression can name. Those hand-overs are left unwatched here, and only those: the
// program's own threads, and Qt code running on them, stay watched.
namespace {
struct UnwatchedThread
{
    UnwatchedThread() { __tsan_ignore_thread_begin(); }
    // Before the runtime's end-of-thread check, which refuses a thread that ends unwatched.
    ~UnwatchedThread() { __tsan_ignore_thread_end(); }
};

bool CalledFromQt(const void* returnAddress)
{
    Dl_info info{};
    return dladdr(returnAddress, &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "/libQt6") != nullptr;
}

template <typename F>
F Next(const char* symbol)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}
} // namespace

// Qt's fill, conversion and scaling code hands slices of a picture to Qt's global thread pool
// and waits on a semaphore: the task allocated by the caller is freed on the pooled thread, and
// the pool's lists are moved by two pooled threads. The program never uses the pool, so a
// pooled thread is unwatched from the first slice Qt hands it.
void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    using Start = void (*)(QThreadPool*, std::function<void()>, int);
    static const Start qtStart = Next<Start>("_ZN11QThreadPool5startESt8functionIFvvEEi");
    if (!CalledFromQt(__builtin_return_address(0))) {
        qtStart(this, std::move(functionToRun), priority);
        return;
    }
    qtStart(this,
            [f = std::move(functionToRun)]() mutable {
                static thread_local UnwatchedThread unwatched;
                f();
                f = nullptr;
            },
            priority);
}

// Threads Qt starts for itself (the D-Bus connection's) run none of the program's code; what
// they build is handed to the program through Qt's waits.
void QThread::start(QThread::Priority priority)
{
    using Start = void (*)(QThread*, QThread::Priority);
    static const Start qtStart = Next<Start>("_ZN7QThread5startENS_8PriorityE");
    if (CalledFromQt(__builtin_return_address(0))) {
        connect(this, &QThread::started, this, [] { __tsan_ignore_thread_begin(); }, Qt::DirectConnection);
        connect(this, &QThread::finished, this, [] { __tsan_ignore_thread_end(); }, Qt::DirectConnection);
    }
    qtStart(this, priority);
}

// The system bus's first use (the clock setter's) starts Qt's D-Bus thread and posts it the
// connection request from inside Qt's core, which the postEvent wrapper below does not reach: the
// post wakes the new thread's event loop through the event file that thread has just made, and
// Qt hands the loop over through atomics the sanitizer cannot see. Only what Qt does inside the
// call is unwatched; the program hands it nothing.
QDBusConnection QDBusConnection::systemBus()
{
    using Get = QDBusConnection (*)();
    static const Get qtGet = Next<Get>("_ZN15QDBusConnection9systemBusEv");
    __tsan_ignore_thread_begin();
    QDBusConnection bus = qtGet();
    __tsan_ignore_thread_end();
    return bus;
}

// The posted-event queue: any post (the program's own from a worker too) and the main thread's
// removal of a deleted object's events move the queue's own list under Qt's lock, inside Qt.
// Only what Qt does inside the call is unwatched, whoever calls: the caller's own reads and
// writes around it, the event, and the memory it points to stay watched, so a post carrying a
// pointer into memory a worker goes on writing is still reported.
void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    using Post = void (*)(QObject*, QEvent*, int);
    static const Post qtPost = Next<Post>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_ignore_thread_begin();
    qtPost(receiver, event, priority);
    __tsan_ignore_thread_end();
}
#endif
