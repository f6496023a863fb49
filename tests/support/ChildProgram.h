#pragma once
// One of our programs run as a child, its standard output collected. Started through the C
// library's fork and exec, which the sanitizers follow: QProcess starts its child through a
// clone of its own that the thread sanitizer never hears of, and the child, sharing the
// parent's memory until its exec, leaves the sanitizer's books of the parent wrong for the rest
// of the run.
#include <chrono>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

struct ChildOutcome {
    bool ended = false;   // ended by itself, within the time allowed
    int exitCode = -1;    // -1 unless it exited
    std::string out;
};

inline ChildOutcome RunChildProgram(const std::string& program, const std::vector<std::string>& args,
                                    int timeoutMs = 60000)
{
    ChildOutcome outcome;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return outcome;
    // Made before the fork: the child of a threaded parent may only call what is safe in a
    // signal handler.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return outcome;
    }
    if (pid == 0) {
        if (::dup2(fds[1], STDOUT_FILENO) >= 0)
            ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            outcome.ended = true;   // its end of the pipe closed
            break;
        }
        outcome.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (!outcome.ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (outcome.ended && WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    return outcome;
}

} // namespace testsupport
