#include "platform/WriteAll.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> g_interruptions{0};

void CountInterruption(int)
{
    g_interruptions.fetch_add(1);
}

// SIGUSR1 interrupts a blocked write (no SA_RESTART) and SIGPIPE is ignored, while it lives.
class Signals {
public:
    Signals()
    {
        struct sigaction interrupt {};
        interrupt.sa_handler = CountInterruption;
        sigemptyset(&interrupt.sa_mask);
        sigaction(SIGUSR1, &interrupt, &m_oldUsr1);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &m_oldPipe);
    }
    ~Signals()
    {
        sigaction(SIGUSR1, &m_oldUsr1, nullptr);
        sigaction(SIGPIPE, &m_oldPipe, nullptr);
    }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

private:
    struct sigaction m_oldUsr1 {}, m_oldPipe {};
};

struct Pipe {
    int read = -1, write = -1;
    int capacity = 0;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        read = fds[0];
        write = fds[1];
        // The smallest buffer the system gives: a full pipe is one page.
        ::fcntl(write, F_SETPIPE_SZ, 4096);
        capacity = ::fcntl(write, F_GETPIPE_SZ);
    }
    ~Pipe()
    {
        CloseRead();
        if (write >= 0)
            ::close(write);
    }
    void CloseRead()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    int Waiting() const
    {
        int n = 0;
        return ::ioctl(read, FIONREAD, &n) == 0 ? n : -1;
    }
};

std::vector<char> Pattern(std::size_t size)
{
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 31 + i / 4093);
    return bytes;
}

// WriteAll into the pipe on its own thread, telling its thread id and its outcome.
struct Writer {
    Pipe& pipe;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    bool ok = false;
    int error = 0;
    std::thread thread;
    Writer(Pipe& p, const std::vector<char>& bytes)
        : pipe(p), thread([this, &bytes] {
              tid = static_cast<pid_t>(::syscall(SYS_gettid));
              errno = 0;
              ok = platform::WriteAll(pipe.write, bytes.data(), bytes.size());
              error = errno;
              done = true;
          })
    {
    }
    ~Writer()
    {
        // A test that stopped half way: the writer ends on the pipe's closed read end.
        if (thread.joinable()) {
            pipe.CloseRead();
            thread.join();
        }
    }
};

// Spins until ready() or the writer ends; false past a bound that only a fault reaches.
template <typename Ready>
bool Until(const Writer& writer, Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready()) {
        if (writer.done || std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The thread sleeps inside write(2), as the kernel tells it.
bool BlockedInWrite(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S')
        return false;
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (syscall >> number) && number == SYS_write;
}

// A pipe takes a page at a time: each time it is full the writer is interrupted twice, once
// with a page already taken by its call (a short write) and once in a call that has taken
// nothing (EINTR), and everything still arrives once and in order.
TEST(WriteAll, WritesEverythingThroughShortAndInterruptedWrites)
{
    const Signals signals;
    Pipe pipe;
    ASSERT_GE(pipe.read, 0);
    ASSERT_GT(pipe.capacity, 0);
    const std::vector<char> sent = Pattern(static_cast<std::size_t>(pipe.capacity) * 64 + 123);
    g_interruptions = 0;
    Writer writer(pipe, sent);

    std::vector<char> received;
    std::vector<char> chunk(static_cast<std::size_t>(pipe.capacity));
    int sentSignals = 0;
    const auto why = [&] { return writer.done ? std::strerror(writer.error) : "it still waits"; };
    for (int round = 0; round < 8; ++round) {
        for (int interruption = 0; interruption < 2; ++interruption) {
            ASSERT_TRUE(Until(writer, [&] { return pipe.Waiting() == pipe.capacity && BlockedInWrite(writer.tid); }))
                << "round " << round << ": no wait on a full pipe; " << why();
            ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), writer.tid.load(), SIGUSR1), 0);
            ++sentSignals;
            ASSERT_TRUE(Until(writer, [&] { return g_interruptions == sentSignals; }))
                << "round " << round << ": the signal went unseen; " << why();
        }
        const ssize_t n = ::read(pipe.read, chunk.data(), chunk.size());
        ASSERT_EQ(n, pipe.capacity);
        received.insert(received.end(), chunk.begin(), chunk.end());
    }
    while (received.size() < sent.size()) {
        if (!Until(writer, [&] { return pipe.Waiting() > 0; }) && pipe.Waiting() <= 0)
            break;
        const ssize_t n = ::read(pipe.read, chunk.data(), chunk.size());
        ASSERT_GT(n, 0);
        received.insert(received.end(), chunk.begin(), chunk.begin() + n);
    }
    writer.thread.join();
    EXPECT_TRUE(writer.ok) << std::strerror(writer.error);
    EXPECT_TRUE(received == sent) << "the bytes arrived altered, lost or twice";
}

// A failure after part of the buffer went is reported with the system's own reason, and what
// went is the start of the buffer.
TEST(WriteAll, FailsWithTheSystemsReasonAfterWhatFit)
{
    const Signals signals;
    {
        SCOPED_TRACE("a pipe no one reads");
        Pipe pipe;
        ASSERT_GE(pipe.read, 0);
        pipe.CloseRead();
        errno = 0;
        EXPECT_FALSE(platform::WriteAll(pipe.write, "x", 1));
        EXPECT_EQ(errno, EPIPE);
    }
    {
        SCOPED_TRACE("a pipe whose reader goes after a page");
        Pipe pipe;
        ASSERT_GE(pipe.read, 0);
        const std::vector<char> sent = Pattern(static_cast<std::size_t>(pipe.capacity) * 4);
        Writer writer(pipe, sent);
        std::vector<char> first(static_cast<std::size_t>(pipe.capacity));
        ASSERT_EQ(::read(pipe.read, first.data(), first.size()), pipe.capacity);
        // The writer has taken the next page too before the reader goes.
        ASSERT_TRUE(Until(writer, [&] { return pipe.Waiting() == pipe.capacity; }));
        pipe.CloseRead();
        writer.thread.join();
        EXPECT_FALSE(writer.ok);
        EXPECT_EQ(writer.error, EPIPE);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), sent.begin()));
    }
    {
        SCOPED_TRACE("a file that may grow no further than 1000 bytes");
        const testsupport::TempDir dir;
        const std::string path = (dir / "limited").string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> sent = Pattern(5000);
        bool ok = true;
        int error = 0;
        {
            const testsupport::FileSizeLimit limit(1000);
            errno = 0;
            ok = platform::WriteAll(fd, sent.data(), sent.size());
            error = errno;
        }
        ::close(fd);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, EFBIG);
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(kept.size(), 1000u);
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), sent.begin()));
    }
}

// No descriptor here takes nothing from a write of bytes, so the EIO of a write that takes
// nothing has no real case to test with.

} // namespace
