// XTF files opened in the window are read where they lie: what the opening adds beside them is
// the survey's own small files, never a copy of the pings, and an opening killed at any moment
// leaves nothing for the next one to sweep or to make again under another name.
#include "data/SonarRecord.h"
#include "recording/SurveyDataManager.h"
#include "recording/XtfSurvey.h"
#include "support/TestSupport.h"
#include "support/XtfBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr double kT0 = 1765900800.0;   // 2025-12-16 16:00:00 UTC
constexpr int kPings = 30;

// Ping i's starboard sample k, as written.
double Sample(int i, int k)
{
    return 1000.0 + 10.0 * i + k;
}

// Two lines a minute apart, each ping's samples its own.
fs::path Cruise(const fs::path& root)
{
    xtfbuild::Line line;
    line.start = kT0;
    line.pings = kPings;
    line.sampleFormat = 3;
    line.sampled = [](int i) {
        std::vector<double> s;
        for (int k = 0; k < 400; ++k)
            s.push_back(Sample(i, k));
        return s;
    };
    return xtfbuild::SaveCruise((root / "cruise").string(), line);
}

// A channel of the ping packet at index, read as the views read it.
bool ReadChannel(CDataManager& dm, int index, WORD channel, CSonarRecord* r)
{
    SDSHeader h;
    if (!dm.GetSDSHeader(index, &h))
        return false;
    std::vector<std::uint64_t> packet((sizeof h + h.length + 7) / 8);   // aligned, as the reader's buffers are
    std::memcpy(packet.data(), &h, sizeof h);
    auto* payload = reinterpret_cast<BYTE*>(packet.data()) + sizeof h;
    return dm.GetSDSData(index, payload, static_cast<int>(h.length), h.length) &&
           r->FromPacket(reinterpret_cast<const SDSHeader*>(packet.data()), channel) == 1;
}

const std::vector<std::string> kSurveyFiles{"XTF headers.txt", "XTF sources.txt", "cruise survey.xvy"};

} // namespace

TEST(XtfInPlace, AFolderOpensWithItsPingsReadWhereTheyLieAndOnlyTheSurveysOwnFilesBeside)
{
    testsupport::TempDir tmp;
    const fs::path xtf = Cruise(tmp.path());
    CSurveyDataManager dm;
    ASSERT_TRUE(dm.OpenForPlayback(xtf.string()));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp() && dm.GetSonarElementCount() == 2 * kPings; },
                                       20000))
        << dm.GetSonarElementCount();
    EXPECT_EQ(testsupport::FileNames(xtf), (std::vector<std::string>{"a.xtf", "b.xtf", "cruise survey"}));
    EXPECT_EQ(testsupport::FileNames(xtf / "cruise survey"), kSurveyFiles);
    EXPECT_EQ(dm.GetFileName(0), "a.xtf");
    EXPECT_EQ(dm.GetFileName(1), "b.xtf");

    // A ping of the second file read on demand holds that file's samples.
    CSonarElement* e = dm.GetSonarElement(kPings + 7);
    ASSERT_NE(e, nullptr);
    CSonarRecord r;
    ASSERT_TRUE(ReadChannel(dm, e->pingRecordIndex, CHANNEL_STBD1, &r));
    ASSERT_EQ(r.GetSampleCount(), 400);
    // As the file's samples stand to each other (the program keeps its own scale).
    for (int k : {199, 399})
        EXPECT_NEAR(r.GetRawSample(k) / r.GetRawSample(0), Sample(kPings + 7, k) / Sample(kPings + 7, 0), 1e-3) << k;
    dm.CloseSurvey();
    EXPECT_EQ(testsupport::FileNames(xtf / "cruise survey"), kSurveyFiles);
}

// Killed at moments spread over the whole opening, then opened again: the survey's folder holds
// its own files and nothing else, and the XTF folder nothing new.
TEST(XtfInPlace, AnOpeningKilledAnywhereLeavesNothingToSweep)
{
    testsupport::TempDir tmp;
    const fs::path xtf = Cruise(tmp.path());
    const fs::path folder = xtf / "cruise survey";
    const std::vector<std::string> files{(xtf / "a.xtf").string(), (xtf / "b.xtf").string()};
    auto openInChild = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            CXtfSurveyBuilder builder;
            XtfSurveyResult result;
            ::_exit(builder.Build(files, folder.string(), "cruise survey", &result) ? 0 : 1);
        }
        return pid;
    };
    // How long an opening takes here, so that the kills fall within it.
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    const pid_t timed = openInChild();
    ASSERT_GT(timed, 0);
    ASSERT_EQ(::waitpid(timed, &status, 0), timed);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 random(118);
    for (int round = 0; round < 40; ++round) {
        fs::remove_all(folder);
        const auto at = std::chrono::microseconds(random() % (whole.count() + 1));
        const pid_t pid = openInChild();
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(at);
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        SCOPED_TRACE("killed after " + std::to_string(at.count()) + " us");
        CSurveyDataManager dm;
        ASSERT_TRUE(dm.OpenForPlayback(xtf.string()));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }, 20000));
        EXPECT_EQ(dm.GetSonarElementCount(), 2 * kPings);
        dm.CloseSurvey();
        EXPECT_EQ(testsupport::FileNames(folder), kSurveyFiles);
        EXPECT_EQ(testsupport::FileNames(xtf), (std::vector<std::string>{"a.xtf", "b.xtf", "cruise survey"}));
    }
}
