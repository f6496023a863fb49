#pragma once
// A piece of a test run in a child process of its own, bounded in time and in the memory it may
// take on top of what it starts with: a fault that would hang the test, or grow it without end,
// fails it instead. The child's own failures are printed as they happen and fail it too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Resident kilobytes of a process; 0 when it cannot be read.
inline long ResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

inline ::testing::AssertionResult RunBounded(const std::function<void()>& body, std::chrono::milliseconds most,
                                             long mostGrowthMb = 1024)
{
    std::fflush(nullptr);
    const long startKb = ResidentKb(::getpid());
    const pid_t child = ::fork();
    if (child < 0)
        return ::testing::AssertionFailure() << "no child could be started";
    if (child == 0) {
        // Only the child's own failures count: the test may have failed before the fork.
        const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int before = result->total_part_count();
        body();
        bool failed = false;
        for (int i = before; i < result->total_part_count(); ++i)
            failed = failed || result->GetTestPartResult(i).failed();
        std::fflush(nullptr);
        ::_exit(failed ? 1 : 0);
    }
    const auto start = std::chrono::steady_clock::now();
    std::string over;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() - start > most)
            over = "did not end within " + std::to_string(most.count()) + " ms";
        else if (ResidentKb(child) - startKb > mostGrowthMb * 1024)
            over = "took more than " + std::to_string(mostGrowthMb) + " MB";
        if (!over.empty()) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return ::testing::AssertionFailure() << over;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFSIGNALED(status))
        return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG(status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure() << "failed (its failures are printed above)";
    return ::testing::AssertionSuccess();
}

} // namespace testsupport
