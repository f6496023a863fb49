#pragma once
// One of our programs run as a child, its standard output collected. Started through the C
// library's fork and exec, which the sanitizers follow: QProcess starts its child through a
// clone of its own that the thread sanitizer never hears of, and the child, sharing the
// parent's memory until its exec, leaves the sanitizer's books of the parent wrong for the rest
// of the run.
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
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
    int signal = 0;       // the signal that ended it, 0 unless one did
    std::string out;
};

struct ChildOptions {
    int timeoutMs = 60000;
    std::vector<std::string> env;   // "NAME=value" over this process's environment
    bool withStderr = false;        // its standard error into out as well
};

inline ChildOutcome RunChildProgram(const std::string& program, const std::vector<std::string>& args,
                                    const ChildOptions& options = {})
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
    std::vector<std::string> extra = options.env;
    std::vector<char*> envp;
    for (char** e = environ; *e && !extra.empty(); ++e) {
        const std::string_view entry(*e);
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
            const std::size_t eq = x.find('=');
            return entry.substr(0, entry.find('=')) == std::string_view(x).substr(0, eq);
        });
        if (!replaced)
            envp.push_back(*e);
    }
    for (std::string& x : extra)
        envp.push_back(x.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return outcome;
    }
    if (pid == 0) {
        if (::dup2(fds[1], STDOUT_FILENO) >= 0 && (!options.withStderr || ::dup2(fds[1], STDERR_FILENO) >= 0)) {
            if (extra.empty())
                ::execv(program.c_str(), argv.data());
            else
                ::execve(program.c_str(), argv.data(), envp.data());
        }
        ::_exit(127);
    }
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    };
    bool closed = false;   // its end of the pipe
    char buffer[4096];
    while (!closed && left() > 0) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            closed = true;
        else
            outcome.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // A child may close its output and go on: the same deadline bounds its end.
    int status = 0;
    while (closed && !outcome.ended) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid)
            outcome.ended = true;
        else if (waited < 0 && errno != EINTR)
            return outcome;   // no child of ours under that id any more: nothing to kill
        else if (left() <= 0)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!outcome.ended) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return outcome;
    }
    if (WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    return outcome;
}

} // namespace testsupport
