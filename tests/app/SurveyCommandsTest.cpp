// The survey commands on a real survey data manager and the real recent-file list: titles,
// the list's order and removals, the start-up guard, new data files, help and the log folder,
// and a survey the operator may not write.
#include "app/RecentFileList.h"
#include "app/SurveyCommands.h"
#include "app/kit/Utilities.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "recording/Survey.h"
#include "recording/SurveyDataManager.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"

#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <cstdlib>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::Dialogs;

namespace {

// The frame's side as the frame does it: the title, and the recent-file list updated with
// what the survey data manager has loaded.
class CTestCommandHost : public CSurveyCommandHost {
public:
    explicit CTestCommandHost(CSurveyDataManager& dm) : dm_(dm) {}
    std::vector<std::string> titles;
    bool initialising = false;
    CDataManager* attached = nullptr;

    void SetTitleText(const std::string& text) override { titles.push_back(text); }
    void AddToRecentFileList() override
    {
        CRecentFileList list;
        list.ReadList();
        list.Add(dm_.GetSourceName());
        list.WriteList();
    }
    bool IsInitialising() const override { return initialising; }
    CDataManager* GetAttachedDataManager() const override { return attached; }
    void ShowSurveyToXtfDialog(CDataManager* dm) override { xtfDialogs.push_back(dm); }
    std::vector<CDataManager*> xtfDialogs;

private:
    CSurveyDataManager& dm_;
};

class SurveyCommandsTest : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    CSurveyDataManager dm;
    CTestCommandHost host{dm};
    CSurveyCommands commands{host, dm};
    bool dialogAnswer = true;
    std::string surveyName = "S1";

    void SetUp() override
    {
        Dialogs().Clear();
        platform::Registry::DeleteKey("Recent File List");
        dm.SetNewSurveyDialog([this](NewSurveyAnswers& a) {
            a.dataRoot = tmp.path().string();
            a.surveyName = surveyName;
            a.filePrefix = "FILE";
            a.description = "d";
            return dialogAnswer;
        });
    }
    void TearDown() override
    {
        dm.CloseSurvey();
        Dialogs().Clear();
    }

    std::string Doc(const std::string& name) const { return (tmp / name / (name + ".xvy")).string(); }

    // A closed survey on disk.
    std::string MakeSurvey(const std::string& name)
    {
        fs::create_directories(tmp / name);
        CSurvey s;
        s.SetFolder((tmp / name).string());
        s.SetName(name);
        EXPECT_TRUE(s.Save());
        return Doc(name);
    }

    static std::vector<std::string> Recent()
    {
        CRecentFileList list;
        list.ReadList();
        std::vector<std::string> out;
        for (int i = 0; i < list.GetCount(); ++i)
            out.push_back(list.Get(i));
        return out;
    }
    static void SetRecent(const std::vector<std::string>& paths)
    {
        CRecentFileList list;
        for (auto it = paths.rbegin(); it != paths.rend(); ++it)
            list.Add(*it);
        list.WriteList();
    }
};

} // namespace

TEST_F(SurveyCommandsTest, NewOpenAndContinueReportInTheTitleAndTheRecentList)
{
    ASSERT_TRUE(commands.OnCommand(ID_FILE_NEW));
    EXPECT_EQ(host.titles.back(), "created \"S1.xvy\"");
    EXPECT_EQ(Recent(), std::vector<std::string>{Doc("S1")});

    // Cancelling the dialog is no failure; the question before it closed S1.
    dialogAnswer = false;
    Dialogs().answers.push_back(platform::IDYES);
    commands.OnCommand(ID_FILE_NEW);
    EXPECT_EQ(host.titles.back(), "no survey open");

    const std::string other = MakeSurvey("Other");
    Dialogs().fileAnswers.push_back({other});
    commands.OnCommand(ID_FILE_OPEN);
    EXPECT_EQ(host.titles.back(), "opened \"Other.xvy\"");
    EXPECT_EQ(Recent(), (std::vector<std::string>{other, Doc("S1")}));

    Dialogs().answers.push_back(platform::IDYES);
    Dialogs().fileAnswers.push_back({});
    commands.OnCommand(ID_FILE_OPEN);
    EXPECT_EQ(host.titles.back(), "no survey open");

    Dialogs().fileAnswers.push_back({Doc("S1")});
    commands.OnCommand(ID_FILE_CONTINUE_SURVEY);
    EXPECT_EQ(host.titles.back(), "continuing \"S1.xvy\"");
    EXPECT_TRUE(dm.IsRecording());
    EXPECT_EQ(Recent(), (std::vector<std::string>{Doc("S1"), other}));

    // Close asks; declined, the survey and the title stay; done, the title says so.
    const size_t titles = host.titles.size();
    Dialogs().answers.push_back(platform::IDNO);
    commands.OnCommand(ID_FILE_CLOSE_SURVEY);
    EXPECT_TRUE(dm.IsRecording());
    EXPECT_EQ(host.titles.size(), titles);
    Dialogs().answers.push_back(platform::IDYES);
    commands.OnCommand(ID_FILE_CLOSE_SURVEY);
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    EXPECT_EQ(host.titles.back(), "no survey open");
    EXPECT_EQ(Dialogs().messages.back().text, "Are you sure you want to close the current file?");

    Dialogs().fileAnswers.push_back({(tmp / "gone.xvy").string()});
    commands.OnCommand(ID_FILE_CONTINUE_SURVEY);
    EXPECT_EQ(host.titles.back(), "failed to continue \"gone.xvy\"");
}

// Answering No to closing the open survey keeps it, and the title with it; only a real
// failure says "failed", and names what failed.
TEST_F(SurveyCommandsTest, KeepingTheOpenSurveyChangesNothingAndAFailureNamesItsSurvey)
{
    ASSERT_TRUE(commands.OnCommand(ID_FILE_NEW));
    ASSERT_TRUE(dm.IsRecording());
    const std::string open = dm.GetSourceName();
    const std::vector<std::string> titles = host.titles;
    for (UINT command : {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_CONTINUE_SURVEY}) {
        SCOPED_TRACE(command);
        Dialogs().Clear();
        Dialogs().answers.push_back(platform::IDNO);
        commands.OnCommand(command);
        ASSERT_EQ(Dialogs().messages.size(), 1u);
        EXPECT_EQ(Dialogs().messages[0].text, "Are you sure you want to close the current file?");
        EXPECT_TRUE(Dialogs().fileRequests.empty());
        EXPECT_EQ(host.titles, titles);
        EXPECT_TRUE(dm.IsRecording());
        EXPECT_EQ(dm.GetSourceName(), open);
    }

    // A survey folder that cannot be made: the title names the survey.
    testsupport::WriteFile(tmp / "plain file", "");
    dm.SetNewSurveyDialog([this](NewSurveyAnswers& a) {
        a.dataRoot = (tmp / "plain file").string();
        a.surveyName = "Reef";
        return true;
    });
    Dialogs().Clear();
    Dialogs().answers.push_back(platform::IDYES);
    commands.OnCommand(ID_FILE_NEW);
    EXPECT_EQ(host.titles.back(), "failed to create \"Reef.xvy\"");
    ASSERT_EQ(Dialogs().messages.size(), 2u);
    EXPECT_NE(Dialogs().messages[1].text.find("plain file/Reef"), std::string::npos) << Dialogs().messages[1].text;
    EXPECT_FALSE(dm.IsInUse());
}

// A document that cannot be read as a survey: the title says it failed, the message why.
TEST_F(SurveyCommandsTest, ADocumentThatCannotBeReadIsRefusedWithTheReason)
{
    const std::string whole = testsupport::ReadFile(MakeSurvey("S"));
    const struct {
        const char* what;
        std::function<void(const fs::path&)> plant;
        const char* why;
    } cases[] = {
        {"cut short", [&](const fs::path& p) { testsupport::WriteFile(p, whole.substr(0, whole.size() / 2)); },
         "cut short: its text ends part-way through the document"},
        {"not XML", [](const fs::path& p) { testsupport::WriteFile(p, "<project><run></project>"); },
         "not well-formed XML (Start-end tags mismatch at offset 16)"},
        {"too large",
         [&](const fs::path& p) {
             testsupport::WriteFile(p, whole);
             fs::resize_file(p, (64u << 20) + 1);   // sparse
         },
         "larger than 64 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant(Doc("S"));
        for (UINT command : {ID_FILE_OPEN, ID_FILE_CONTINUE_SURVEY}) {
            Dialogs().Clear();
            Dialogs().fileAnswers.push_back({Doc("S")});
            commands.OnCommand(command);
            EXPECT_EQ(host.titles.back(),
                      command == ID_FILE_OPEN ? "failed to open \"S.xvy\"" : "failed to continue \"S.xvy\"");
            ASSERT_EQ(Dialogs().messages.size(), 1u);
            EXPECT_EQ(Dialogs().messages[0].text,
                      "The survey document \"" + Doc("S") + "\" cannot be opened: " + c.why + ".");
            EXPECT_EQ(dm.GetSourceType(), SourceType::None);
        }
    }
}

TEST_F(SurveyCommandsTest, OpenDoesNothingWhileStartingUp)
{
    host.initialising = true;
    commands.OnCommand(ID_FILE_OPEN);
    EXPECT_TRUE(Dialogs().fileRequests.empty());
    EXPECT_TRUE(host.titles.empty());
    host.initialising = false;
    Dialogs().fileAnswers.push_back({});
    commands.OnCommand(ID_FILE_OPEN);
    EXPECT_EQ(Dialogs().fileRequests.size(), 1u);
}

TEST_F(SurveyCommandsTest, RecentEntriesReopenOrAreRemovedOnlyWhenOpeningFails)
{
    const std::string a = MakeSurvey("A");
    const std::string b = MakeSurvey("B");
    const std::string gone = (tmp / "Gone" / "Gone.xvy").string();
    SetRecent({a, gone, b});
    EXPECT_EQ(CSurveyCommands::RecentFileMenuTexts(), (std::vector<std::string>{"&1 " + a, "&2 " + gone, "&3 " + b}));

    // The third entry opens and moves to the top.
    commands.OnCommand(ID_FILE_MRU_FILE1 + 2);
    EXPECT_EQ(dm.GetSourceName(), b);
    EXPECT_EQ(host.titles.back(), "opened \"B.xvy\"");
    EXPECT_EQ(Recent(), (std::vector<std::string>{b, a, gone}));

    // Declining to close B keeps every entry and changes nothing.
    Dialogs().answers.push_back(platform::IDNO);
    const size_t titles = host.titles.size();
    commands.OnCommand(ID_FILE_MRU_FILE1 + 2);
    EXPECT_EQ(Recent(), (std::vector<std::string>{b, a, gone}));
    EXPECT_EQ(host.titles.size(), titles);
    EXPECT_EQ(dm.GetSourceName(), b);

    // The deleted survey fails: its entry goes, its file is named.
    Dialogs().answers.push_back(platform::IDYES);
    commands.OnCommand(ID_FILE_MRU_FILE1 + 2);
    EXPECT_EQ(host.titles.back(), "failed to open \"Gone.xvy\"");
    EXPECT_EQ(Recent(), (std::vector<std::string>{b, a}));
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);

    // An entry past the end does nothing.
    commands.OnCommand(ID_FILE_MRU_FILE1 + 3);
    EXPECT_EQ(Recent(), (std::vector<std::string>{b, a}));
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
}

// A file without a single packet header is refused with its name, through the open dialog
// and through a recent entry, and never remembered.
TEST_F(SurveyCommandsTest, FilesWithoutPacketsAreRefusedAndNotRemembered)
{
    const std::string text = (tmp / "notes.sds").string();
    testsupport::WriteFile(text, "a page of notes, not a recording\r\n");
    const sdsbuild::Bytes packets = sdsbuild::Join({sdsbuild::Sync(0, 1000), sdsbuild::Fat(10, 1, 2.f, 0.f)});
    const std::string good = (tmp / "good.sds").string();
    testsupport::WriteFile(good, std::string(packets.begin(), packets.end()));
    const std::string refusal =
        "\"" + text + "\" holds no sonar data that Ondrell Survey can play and was not opened.";

    Dialogs().fileAnswers.push_back({text});
    commands.OnCommand(ID_FILE_OPEN);
    ASSERT_FALSE(Dialogs().messages.empty());
    EXPECT_EQ(Dialogs().messages.back().text, refusal);
    EXPECT_EQ(host.titles.back(), "failed to open \"notes.sds\"");
    EXPECT_TRUE(Recent().empty());
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    EXPECT_FALSE(dm.IsInUse());

    SetRecent({text, good});
    Dialogs().messages.clear();
    commands.OnCommand(ID_FILE_MRU_FILE1);
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages.back().text, refusal);
    EXPECT_EQ(Recent(), std::vector<std::string>{good});

    Dialogs().fileAnswers.push_back({good});
    commands.OnCommand(ID_FILE_OPEN);
    EXPECT_EQ(host.titles.back(), "opened \"good.sds\"");
    EXPECT_EQ(Recent(), std::vector<std::string>{good});
}

TEST_F(SurveyCommandsTest, StartNewFileGoesToTheAttachedDataManager)
{
    ASSERT_TRUE(dm.NewSurvey());
    auto add = [&](const sdsbuild::Bytes& p) {
        return dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(p.data()), p.data() + 16);
    };
    ASSERT_EQ(add(sdsbuild::Sync(0, 1700000000)), 1);

    Dialogs().Clear();
    commands.OnCommand(ID_TOOLS_START_NEW_FILE);   // nothing attached: it says why
    ASSERT_EQ(add(sdsbuild::Sync(1000, 1700000001)), 1);
    EXPECT_FALSE(fs::exists(tmp / "S1" / "FILE0002.sds"));
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text, kStartNewFileWithoutSurvey);

    host.attached = &dm;
    commands.OnCommand(ID_TOOLS_START_NEW_FILE);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsNextFileReady(); }));
    ASSERT_EQ(add(sdsbuild::Sync(2000, 1700000002)), 1);
    EXPECT_EQ(fs::file_size(tmp / "S1" / "FILE0002.sds"), 22u);
    EXPECT_EQ(Dialogs().messages.size(), 1u);

    // A file played back has no data file to end: that is said too.
    const sdsbuild::Bytes sync = sdsbuild::Sync(0, 1700000000);
    const fs::path stream = tmp / "played.sds";
    testsupport::WriteFile(stream, std::string(sync.begin(), sync.end()));
    CDataManager playback;
    ASSERT_TRUE(playback.OpenStreamFile(stream.string()));
    host.attached = &playback;
    commands.OnCommand(ID_TOOLS_START_NEW_FILE);
    ASSERT_EQ(Dialogs().messages.size(), 2u);
    EXPECT_EQ(Dialogs().messages[1].text, kStartNewFileWhilePlaying);
    host.attached = nullptr;
    playback.Close();
}

// A typed name names one file: Ins after that file started says so, once, and starts nothing.
TEST_F(SurveyCommandsTest, StartNewFileWithoutATypedNameSaysWhyOnce)
{
    ASSERT_TRUE(dm.NewSurvey());
    host.attached = &dm;
    auto add = [&](const sdsbuild::Bytes& p) {
        return dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(p.data()), p.data() + 16);
    };
    ASSERT_EQ(add(sdsbuild::Sync(0, 1700000000)), 1);
    dm.SetAutoFileNaming(false);
    dm.SetNextFileName("Line");
    commands.OnCommand(ID_TOOLS_START_NEW_FILE);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsNextFileReady(); }));
    ASSERT_EQ(add(sdsbuild::Sync(1000, 1700000001)), 1);
    ASSERT_EQ(dm.GetFileCount(), 2);
    EXPECT_EQ(dm.GetFileName(1), "LINE_0001.sds");
    EXPECT_EQ(dm.GetNextTypedFileName(), "");

    Dialogs().Clear();
    commands.OnCommand(ID_TOOLS_START_NEW_FILE);
    testsupport::PumpEvents(50);
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_NE(Dialogs().messages[0].text.find("no name is typed for it"), std::string::npos)
        << Dialogs().messages[0].text;
    ASSERT_EQ(add(sdsbuild::Sync(2000, 1700000002)), 1);
    EXPECT_EQ(dm.GetFileCount(), 2);
    host.attached = nullptr;
}

TEST_F(SurveyCommandsTest, HelpAndLogFolderOpenWithTheDesktopsHandler)
{
    std::vector<std::string> opened;
    bool handlerStarts = true;
    SetDefaultHandlerLauncher([&](const std::string&, const std::vector<std::string>& args) {
        opened.insert(opened.end(), args.begin(), args.end());
        return handlerStarts;
    });

    commands.OnCommand(ID_TOOLS_VIEW_LOG_FILES);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(fs::is_directory(CSurveyCommands::LogFolder()));
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(CSurveyCommands::LogFolder()))
                             .toString(QUrl::FullyEncoded)
                             .toStdString());
    EXPECT_TRUE(Dialogs().messages.empty());

    // No help installed: nothing is opened and the operator is told which file is missing.
    const fs::path help = CSurveyCommands::HelpFilePath();
    EXPECT_EQ(help.parent_path(), platform::ProgramFolder());
    ASSERT_FALSE(fs::exists(help));
    commands.OnCommand(ID_HELP);
    EXPECT_EQ(opened.size(), 1u);
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_NE(Dialogs().messages[0].text.find(help.string()), std::string::npos);
    Dialogs().Clear();

    testsupport::WriteFile(help, "<html></html>");
    commands.OnCommand(ID_HELP);
    commands.OnCommand(ID_HELP_CONTENTS);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_NE(opened[1].find("Ondrell%20Survey.html"), std::string::npos);
    EXPECT_EQ(opened[2], opened[1]);
    EXPECT_TRUE(Dialogs().messages.empty());

    // The desktop has no handler: each command names what could not be opened.
    handlerStarts = false;
    commands.OnCommand(ID_TOOLS_VIEW_LOG_FILES);
    commands.OnCommand(ID_HELP);
    fs::remove(help);
    SetDefaultHandlerLauncher({});
    ASSERT_EQ(Dialogs().messages.size(), 2u);
    EXPECT_NE(Dialogs().messages[0].text.find("\"" + CSurveyCommands::LogFolder() + "\""), std::string::npos);
    EXPECT_NE(Dialogs().messages[1].text.find("\"" + help.string() + "\""), std::string::npos);
}

TEST_F(SurveyCommandsTest, CommandsWithoutTheirWorkStayDisabled)
{
    EXPECT_TRUE(CSurveyCommands::IsSurveyCommand(ID_TOOLS_CHART_MANAGEMENT));
    EXPECT_FALSE(CSurveyCommands::IsCommandEnabled(ID_TOOLS_CHART_MANAGEMENT));
    EXPECT_FALSE(commands.OnCommand(ID_TOOLS_CHART_MANAGEMENT));
    for (UINT id : {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_CONTINUE_SURVEY, ID_FILE_CLOSE_SURVEY, ID_FILE_MRU_FILE1,
                    ID_TOOLS_START_NEW_FILE, ID_TOOLS_VIEW_LOG_FILES, ID_HELP, ID_HELP_CONTENTS,
                    ID_TOOLS_SURVEY_REPORT, ID_TOOLS_SURVEY_TO_XTF})
        EXPECT_TRUE(CSurveyCommands::IsCommandEnabled(id)) << id;
    EXPECT_FALSE(CSurveyCommands::IsSurveyCommand(ID_APP_EXIT));
    EXPECT_FALSE(commands.OnCommand(ID_APP_EXIT));
    EXPECT_TRUE(Dialogs().messages.empty());
}

TEST_F(SurveyCommandsTest, ReportAndXtfExportAskForALoadedSurveyFirst)
{
    ASSERT_TRUE(commands.OnCommand(ID_TOOLS_SURVEY_REPORT));
    ASSERT_TRUE(commands.OnCommand(ID_TOOLS_SURVEY_TO_XTF));
    ASSERT_EQ(Dialogs().messages.size(), 2u);
    EXPECT_EQ(Dialogs().messages[0].text, "Please load a survey first.");
    EXPECT_EQ(Dialogs().messages[1].text, "Please load a survey or file first.");
    EXPECT_TRUE(host.xtfDialogs.empty());

    // Attached but with nothing loaded: still refused; loaded: the dialog runs on it.
    host.attached = &dm;
    Dialogs().Clear();
    commands.OnCommand(ID_TOOLS_SURVEY_TO_XTF);
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_TRUE(host.xtfDialogs.empty());
    ASSERT_TRUE(dm.NewSurvey());
    Dialogs().Clear();
    commands.OnCommand(ID_TOOLS_SURVEY_TO_XTF);
    EXPECT_TRUE(Dialogs().messages.empty());
    EXPECT_EQ(host.xtfDialogs, std::vector<CDataManager*>{&dm});
}

namespace {

// The survey commands on a survey in a folder its user may not write, run in a program of
// their own (below) as the unprivileged user 65534 when this one is root, as in CI: root
// writes whatever the folder's mode says. Each record the child returns comes back through
// the pipe at its descriptor 3.
// *cannotRun: the other user may not run the test program where it lies (a build folder in a
// home folder that others cannot enter).
std::vector<std::string> RunUnprivileged(const std::string& doc, bool* cannotRun)
{
    *cannotRun = false;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const std::string program = platform::ProgramPath().string();
    const std::string filter = "--gtest_filter=ReadOnlySurveyChild.*";
    const std::string docVar = "ONDRELL_READONLY_SURVEY=" + doc;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(const_cast<char*>(docVar.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (::dup2(pipeFds[1], 3) != 3 || ::dup2(quiet, 1) != 1 || ::dup2(quiet, 2) != 2)
            ::_exit(126);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(125);
        ::execve(program.c_str(), argv, env.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    const bool waited = pid > 0 && ::waitpid(pid, &status, 0) == pid;
    if (waited && WIFEXITED(status) && WEXITSTATUS(status) == 127 && bytes.empty()) {
        *cannotRun = true;
        return {};
    }
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the unprivileged child failed (status " << status << ")";
        return {};
    }
    std::vector<std::string> out;
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        std::uint32_t n = 0;
        std::memcpy(&n, bytes.data() + at, 4);
        out.push_back(bytes.substr(at + 4, n));
        at += 4 + n;
    }
    return out;
}

} // namespace

// The child's part: whether the folder was writable for it, then for Continue and for Open its
// title, whether it records, and the messages shown.
TEST(ReadOnlySurveyChild, ContinueThenOpen)
{
    const char* doc = std::getenv("ONDRELL_READONLY_SURVEY");
    if (!doc)
        GTEST_SKIP() << "run by ContinueOfAReadOnlySurveyFolderIsRefusedAndSaysWhy as another user";
    CSurveyDataManager dm;
    CTestCommandHost host(dm);
    CSurveyCommands commands(host, dm);
    std::vector<std::string> out;
    out.push_back(::access(fs::path(doc).parent_path().c_str(), W_OK) == 0 ? "writable" : "not writable");
    for (UINT command : {ID_FILE_CONTINUE_SURVEY, ID_FILE_OPEN}) {
        Dialogs().Clear();
        Dialogs().fileAnswers.push_back({doc});
        commands.OnCommand(command);
        out.push_back(host.titles.empty() ? std::string() : host.titles.back());
        out.push_back(dm.IsRecording() ? "recording" : "not recording");
        std::string shown;
        for (const auto& m : Dialogs().messages)
            shown += m.text + "\n--\n";
        out.push_back(shown);
    }
    dm.CloseSurvey();
    Dialogs().Clear();
    for (const std::string& s : out) {
        const auto n = static_cast<std::uint32_t>(s.size());
        ASSERT_EQ(::write(3, &n, sizeof n), static_cast<ssize_t>(sizeof n));
        ASSERT_EQ(::write(3, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
}

// A survey in a folder the operator may not write: Continue is refused with the reason and the
// folder named, and the way to play it back; the title names the survey; no rename of an
// unread events file is promised, neither then nor when it is opened for playback.
TEST_F(SurveyCommandsTest, ContinueOfAReadOnlySurveyFolderIsRefusedAndSaysWhy)
{
    // Every folder on the way must let the other user through.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path folder = tmp / "Kept";
    fs::create_directories(folder);
    const sdsbuild::Bytes packets = sdsbuild::Join({sdsbuild::Sync(0, 1000), sdsbuild::Fat(10, 1, 2.f, 0.f)});
    testsupport::WriteFile(folder / "FILE0001.sds", std::string(packets.begin(), packets.end()));
    testsupport::WriteFile(folder / "marker.xml", "<Other/>");
    CSurvey s;
    s.SetFolder(folder.string());
    s.SetName("Kept");
    s.SetFilePrefix("FILE");
    s.AddFile("FILE0001.sds");
    ASSERT_TRUE(s.Save());
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string doc = Doc("Kept");
    const std::vector<std::string> before = testsupport::FileNames(folder);

    bool cannotRun = false;
    const std::vector<std::string> seen = RunUnprivileged(doc, &cannotRun);
    if (cannotRun)
        GTEST_SKIP() << "user 65534 cannot run " << platform::ProgramPath() << " from its folder";
    ASSERT_EQ(seen.size(), 7u);
    ASSERT_EQ(seen[0], "not writable") << "the child kept the right to write the folder";

    EXPECT_EQ(seen[1], "failed to continue \"Kept.xvy\"");
    EXPECT_EQ(seen[2], "not recording");
    EXPECT_EQ(seen[3], "The survey \"Kept\" cannot be continued: its folder \"" + folder.string() +
                           "\" is not writable (Permission denied).\n\nIt can still be opened for playback (File > Open)."
                           "\n--\n");

    EXPECT_EQ(seen[4], "opened \"Kept.xvy\"");
    EXPECT_EQ(seen[5], "not recording");
    EXPECT_NE(seen[6].find("marker.xml: no MarkerList element; no markers were loaded, and no marker can be saved in "
                           "this survey while its folder is not writable"),
              std::string::npos)
        << seen[6];
    EXPECT_EQ(seen[6].find("renamed"), std::string::npos) << seen[6];

    EXPECT_EQ(testsupport::FileNames(folder), before);
}
