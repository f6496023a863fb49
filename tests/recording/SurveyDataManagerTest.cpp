// The survey data manager on real files: new, open, continue, close, the temporary survey of
// several data files, and failures that must leave nothing half-open.
#include "SurveyDataManagerFixture.h"

#include "app/kit/MessageArgs.h"
#include "events/MarkerTypes.h"

#include "platform/Format.h"

#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace surveytest;
using testsupport::FileSizeLimit;
using rectest::Add;
using testsupport::Dialogs;
using testsupport::ReadFile;

namespace {

// The wParam carries the address of the CDataManager base. Casting to the base first matters
// because a base subobject may sit at another address than the whole object; reinterpret_cast
// straight from the derived pointer would keep the unadjusted number and could fail to match.
WPARAM Self(CSurveyDataManager& dm)
{
    return reinterpret_cast<WPARAM>(static_cast<CDataManager*>(&dm));
}

// The announcements, in order, with their wParam (posted notices left out).
std::vector<std::pair<UINT, WPARAM>> Announcements(const CMainRecorder& wnd)
{
    // Only three message numbers pass the filter, so a test can compare the whole list with == and
    // still notice a missing, doubled or misplaced announcement. The clear and set-survey messages
    // are dropped here; tests that care about them count them on the recorder.
    std::vector<std::pair<UINT, WPARAM>> out;
    for (const auto& g : wnd.got)
        if (g.msg == WM_VORN_SETDATAMANAGER || g.msg == WM_COMMAND || g.msg == WM_VORN_SETPLAYBACKSPEED)
            out.emplace_back(g.msg, g.w);
    return out;
}

} // namespace

// The whole life of a recording on disk: New makes the files and announces itself, packets are
// added, QueryClose asks and closes, and the document is then loaded afresh. TearDown closes the
// manager again, so a test that stops half-way still releases its files.
TEST_F(SurveyDataManagerTest, NewSurveyRecordsIntoItsFolderAndAnnouncesItself)
{
    ASSERT_TRUE(dm.NewSurvey());
    EXPECT_TRUE(dm.IsInUse());
    EXPECT_EQ(dialogShown, 1);
    EXPECT_TRUE(dm.IsRecording());
    EXPECT_EQ(dm.GetSourceType(), SourceType::Survey);
    const fs::path folder = SurveyFolder();
    EXPECT_TRUE(fs::is_regular_file(folder / "S1.xvy"));
    EXPECT_TRUE(fs::is_regular_file(folder / "LINE_0001.sds"));
    EXPECT_TRUE(fs::is_regular_file(folder / "marker.xml"));
    EXPECT_EQ(dm.GetSourceName(), (folder / "S1.xvy").string());

    // Close first (nothing was in use, no question), then the two announcements, speed last.
    ASSERT_FALSE(mainWnd.got.empty());
    EXPECT_EQ(mainWnd.got.front().msg, WM_VORN_CLEARDATAMANAGER);
    EXPECT_EQ(mainWnd.Count(WM_VORN_CLEARDATAMANAGER), 1);
    // A recording is announced with speed 30, while the playback tests below expect 1. No
    // WM_COMMAND belongs here: the Home command is part of continuing a survey.
    const std::vector<std::pair<UINT, WPARAM>> expected = {{WM_VORN_SETDATAMANAGER, Self(dm)},
                                                           {WM_VORN_SETPLAYBACKSPEED, 30}};
    EXPECT_EQ(Announcements(mainWnd), expected);
    // This looks at the unfiltered record, so it also fails if a message that Announcements drops
    // were to arrive after the speed.
    EXPECT_EQ(mainWnd.got.back().msg, WM_VORN_SETPLAYBACKSPEED);
    EXPECT_TRUE(Dialogs().messages.empty());

    // What is recorded lands in the data file as delivered, and the document stays behind.
    const auto packets = Stream(5000, 6);
    // Stream(5000, 6) gives eight packets: a SYNC at 5000, pings at 5010 to 5060 and a SYNC at
    // 6000. Add must report 1 for each.
    for (const auto& p : packets)
        ASSERT_EQ(Add(dm, p), 1);
    // Answers are queued ahead of the box that uses them, so the push has to come before the call
    // that asks.
    Dialogs().answers.push_back(platform::IDYES);
    ASSERT_TRUE(dm.QueryClose());
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text, "Are you sure you want to close the current file?");
    EXPECT_FALSE(dm.IsInUse());
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    // The data file equals the packets joined end to end, so nothing is put before, between or
    // after them.
    EXPECT_EQ(ReadFile(folder / "LINE_0001.sds"), Concat(packets));

    // A separate CSurvey reads the document back, so the values come from the disk and not from
    // the manager's memory. Folder and name together locate the file and must be set before Load.
    CSurvey doc;
    doc.SetFolder(folder.string());
    doc.SetName("S1");
    ASSERT_TRUE(doc.Load());
    EXPECT_EQ(doc.GetDescription(), "first line");
    EXPECT_EQ(doc.GetFilePrefix(), "LINE_");
    ASSERT_EQ(doc.GetFileCount(), 1);
    EXPECT_EQ(doc.GetFile(0).GetFileName(), "LINE_0001.sds");
}

TEST_F(SurveyDataManagerTest, NewSurveyIntoAFolderWithDataTakesTheNextFreeNumber)
{
    // An earlier survey of that name: the operator agreed to replace it in the dialog.
    const auto old = Stream(100, 2);
    // The earlier survey has the same folder, name and prefix as the one the dialog will answer,
    // so LINE_0001.sds is already taken when recording starts.
    WriteSurvey(SurveyFolder(), "S1", {{"LINE_0001.sds", Joined(old)}});
    const std::string before = ReadFile(SurveyFolder() / "LINE_0001.sds");

    ASSERT_TRUE(dm.NewSurvey());
    const auto packets = Stream(9000, 2);
    for (const auto& p : packets)
        ASSERT_EQ(Add(dm, p), 1);
    // CloseSurvey ends the recording without queueing an answer first; the comparison of files has
    // to wait until the data file is closed.
    dm.CloseSurvey();

    EXPECT_EQ(ReadFile(SurveyFolder() / "LINE_0001.sds"), before);
    EXPECT_EQ(ReadFile(SurveyFolder() / "LINE_0002.sds"), Concat(packets));
}

TEST_F(SurveyDataManagerTest, DefaultDataRootIsMadeOnAFreshMachine)
{
    // SetUp names the documents folder in user-dirs.dirs but does not create it, so its existence
    // after the look-up is the look-up's doing.
    DocumentsFolderStatus status;
    const std::string docs = LookUpDocumentsFolder(&status);
    ASSERT_EQ(status, DocumentsFolderStatus::Found);
    EXPECT_EQ(fs::path(docs), documents);
    EXPECT_TRUE(fs::is_directory(documents));

    answers.dataRoot = DefaultDataRoot(docs);
    // DefaultDataRoot gives a path and makes no folder. Two levels, "My Sonar Data" and "S1", are
    // therefore missing when New starts, and both get made. The "parents missing" case in the next
    // test lacks three levels and is refused.
    ASSERT_FALSE(fs::exists(answers.dataRoot));
    ASSERT_TRUE(dm.NewSurvey());
    EXPECT_TRUE(fs::is_regular_file(documents / "My Sonar Data" / "S1" / "S1.xvy"));
}

TEST_F(SurveyDataManagerTest, NewSurveyFailuresLeaveNothingLoaded)
{
    // One row per bad answer. setUp spoils a good set of answers in place, with the temporary
    // folder as its second argument; a null message selects the separate check for the recorder's
    // own refusal.
    struct Case {
        const char* what;
        std::function<void(NewSurveyAnswers&, const fs::path&)> setUp;
        const char* message;   // the box shown, or null for none
    };
    const char* kMissing = "Ondrell Survey was unable to create \"%s\".  One of the folders in the path does not exist.";
    const char* kPath = "Ondrell Survey was unable to create \"%s\".  Please check your path for errors.";
    const char* kNotFolder =
        "Ondrell Survey was unable to create \"%s\" (Not a directory).  Please check your path for errors.";
    const std::vector<Case> cases = {
        {"parents missing", [](NewSurveyAnswers& a, const fs::path& t) { a.dataRoot = (t / "no" / "such").string(); },
         kMissing},
        {"root is a file",
         [](NewSurveyAnswers& a, const fs::path& t) {
             // The root exists but is a plain file, so a survey folder beneath it fails with the
             // system's "Not a directory", which the expected text quotes.
             testsupport::WriteFile(t / "plain", "x");
             a.dataRoot = (t / "plain").string();
         },
         kNotFolder},
        {"empty name", [](NewSurveyAnswers& a, const fs::path&) { a.surveyName = ""; },
         "The survey cannot be recorded: Please enter a name for the survey.\n\nNothing is recorded."},
        {"name with a separator", [](NewSurveyAnswers& a, const fs::path&) { a.surveyName = "../escape"; },
         "The survey cannot be recorded: The survey name is a name only: no folder and no \"..\".\n\nNothing is "
         "recorded."},
        {"relative root", [](NewSurveyAnswers& a, const fs::path&) { a.dataRoot = "relative"; }, kPath},
        {"empty root", [](NewSurveyAnswers& a, const fs::path&) { a.dataRoot = ""; }, kPath},
        {"prefix no data file can carry", [](NewSurveyAnswers& a, const fs::path&) { a.filePrefix = "a/b"; }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's dialog copies from this same member, so changing it is how a case reaches
        // New. The copy is put back at the end of the round, otherwise one case's fault would leak
        // into the next.
        NewSurveyAnswers saved = answers;
        c.setUp(answers, tmp.path());
        Dialogs().Clear();
        // The counts below must cover this round's call alone, so the messages of the previous
        // round go first.
        mainWnd.got.clear();
        EXPECT_FALSE(dm.NewSurvey());
        EXPECT_EQ(dm.GetLastOutcome(), CSurveyDataManager::Outcome::Failed);
        EXPECT_FALSE(dm.IsInUse());
        EXPECT_FALSE(dm.IsRecording());
        EXPECT_EQ(dm.GetSourceType(), SourceType::None);
        EXPECT_FALSE(dm.HasSurvey());
        EXPECT_EQ(mainWnd.Count(WM_VORN_SETDATAMANAGER), 0);
        EXPECT_EQ(mainWnd.Count(WM_VORN_SETPLAYBACKSPEED), 0);
        if (c.message) {
            ASSERT_EQ(Dialogs().messages.size(), 1u);
            // The path in the box is the root and name as entered, joined by a slash and not made
            // absolute: "relative" gives "relative/S1", and the empty root gives "/S1". The two
            // messages about the name hold no %s, so the path does not show in them.
            const std::string shown = answers.dataRoot + "/" + answers.surveyName;
            EXPECT_EQ(Dialogs().messages[0].text, platform::Format(c.message, shown.c_str()));
        } else {
            // The recorder's own refusal, with its reason, before a folder is made.
            ASSERT_EQ(Dialogs().messages.size(), 1u);
            EXPECT_NE(Dialogs().messages[0].text.find("cannot be recorded: The data file prefix is a name only"),
                      std::string::npos)
                << Dialogs().messages[0].text;
            EXPECT_FALSE(fs::exists(fs::path(answers.dataRoot) / answers.surveyName));
        }
        answers = saved;
    }
    // Had "../escape" been joined to the data root, the folder would have appeared beside "data"
    // in the temporary folder; a relative root would have landed under the working directory.
    EXPECT_FALSE(fs::exists(tmp / "escape"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
}

TEST_F(SurveyDataManagerTest, UnwritableFoldersFailCleanly)
{
    // The kernel's folders refuse new files to every user, root included: a data root that
    // takes no survey folder, and an existing survey folder that takes no data file.
    // The box gives the system's reason, as the system gives it for that folder, and asks for
    // the path to be checked only where the reason is the path's.
    answers.surveyName = "S2";
    // /proc says there is no such folder; /sys refuses the folder (not permitted, or no access).
    for (const auto& [root, pathWrong] : {std::pair<const char*, bool>{"/proc", true}, {"/sys", false}}) {
        // Both roots refuse a new folder but for different reasons, and the flag says whether the
        // hint to check the path is expected after the reason.
        Dialogs().Clear();
        answers.dataRoot = root;
        const std::string folder = std::string(root) + "/S2";
        // The test asks the system itself for the error, since the reason can differ between
        // machines and users. The call must fail, or there would be no error to compare with.
        ASSERT_NE(::mkdir(folder.c_str(), 0777), 0);
        // errno has to be saved at once: later library calls, New among them, may overwrite it
        // before the text is compared.
        const int error = errno;
        EXPECT_FALSE(dm.NewSurvey());
        ASSERT_EQ(Dialogs().messages.size(), 1u);
        EXPECT_EQ(Dialogs().messages[0].text, "Ondrell Survey was unable to create \"" + folder + "\" (" +
                                                  std::strerror(error) + ")." +
                                                  (pathWrong ? "  Please check your path for errors." : ""));
    }

    Dialogs().Clear();
    // Root "/proc" with the name "sys" gives /proc/sys, a folder that already exists. Making the
    // folder is thus no obstacle, and New fails one step later, at the data file.
    answers.dataRoot = "/proc";
    answers.surveyName = "sys";
    EXPECT_FALSE(dm.NewSurvey());
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_NE(Dialogs().messages[0].text.find("no new data file could be made in its folder \"/proc/sys/\""),
              std::string::npos)
        << Dialogs().messages[0].text;
    EXPECT_EQ(dm.GetLastOutcome(), CSurveyDataManager::Outcome::Failed);
    EXPECT_FALSE(dm.IsInUse());
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    EXPECT_FALSE(dm.HasSurvey());
    // The recorder is not cleared in this test, so the zero covers the two folder failures above
    // as well as this one.
    EXPECT_EQ(mainWnd.Count(WM_VORN_SETDATAMANAGER), 0);
}

// A survey name whose document's temporary file would be too long is refused before anything
// is made; a New that fails after making the survey's folder takes the folder away again, and
// leaves a folder it did not make as it was.
TEST_F(SurveyDataManagerTest, ANewThatFailsLeavesNothingOnDisk)
{
    const fs::path root = answers.dataRoot;
    // With ".xvy" added, the document's own name would have 235 characters, still within the 255
    // bytes Linux file systems usually allow. The refusal therefore comes from the longer
    // temporary name used while saving.
    answers.surveyName = std::string(231, 's');
    EXPECT_FALSE(dm.NewSurvey());
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_NE(Dialogs().messages[0].text.find("The survey name is too long"), std::string::npos)
        << Dialogs().messages[0].text;
    // SetUp made the root, so an empty root means that no survey folder is left in it.
    EXPECT_TRUE(fs::is_empty(root));

    // The longest name taken records, closes and opens again.
    answers.surveyName = std::string(218, 's');
    // The refusal's box is still recorded; unless it is cleared, the failure text on the next line
    // could quote that old message.
    Dialogs().Clear();
    ASSERT_TRUE(dm.NewSurvey()) << (Dialogs().messages.empty() ? "" : Dialogs().messages[0].text);
    const fs::path document = root / answers.surveyName / (answers.surveyName + ".xvy");
    EXPECT_TRUE(fs::is_regular_file(document));
    dm.CloseSurvey();
    // Reading the document back through the manager shows that a name of this length works for
    // opening too, not just for writing.
    ASSERT_TRUE(dm.OpenForPlayback(document.string()));
    dm.CloseSurvey();

    // The document cannot be written: the disk takes no byte more.
    fs::create_directories(root / "S4");
    // S4 exists beforehand with a file of its own, S3 does not. The note has to be written before
    // the limit is in force.
    testsupport::WriteFile(root / "S4" / "notes.txt", "kept");
    for (const char* name : {"S3", "S4"}) {
        answers.surveyName = name;
        Dialogs().Clear();
        {
            // The limit lives in its own block, so the checks that follow and the next round's
            // preparations run after it has ended.
            FileSizeLimit full(1);
            EXPECT_FALSE(dm.NewSurvey()) << name;
        }
        EXPECT_EQ(Dialogs().messages.size(), 1u) << name;
        EXPECT_EQ(dm.GetLastOutcome(), CSurveyDataManager::Outcome::Failed);
    }
    // S3 was made by the failed New and must be gone. In S4 the exact list of names also catches a
    // leftover data file, marker file or temporary document.
    EXPECT_FALSE(fs::exists(root / "S3"));
    EXPECT_EQ(testsupport::FileNames(root / "S4"), std::vector<std::string>{"notes.txt"});
}

TEST_F(SurveyDataManagerTest, CancelledDialogsCloseWhatWasInUseAndLoadNothing)
{
    ASSERT_TRUE(dm.NewSurvey());
    dialogAnswer = false;
    // The yes is for the question about the survey in use. That question comes before the
    // new-survey dialog, so by the time the dialog is cancelled the old survey is closed and stays
    // closed.
    Dialogs().answers.push_back(platform::IDYES);
    EXPECT_FALSE(dm.NewSurvey());
    EXPECT_EQ(dm.GetLastOutcome(), CSurveyDataManager::Outcome::Cancelled);
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    EXPECT_FALSE(dm.IsInUse());

    // Open and Continue with their file dialogs cancelled.
    ASSERT_TRUE(dm.OpenForPlayback((SurveyFolder() / "S1.xvy").string()));
    Dialogs().answers.push_back(platform::IDYES);
    // An empty list of files stands for a cancelled file dialog.
    Dialogs().fileAnswers.push_back({});
    EXPECT_FALSE(dm.Open());
    EXPECT_EQ(dm.GetLastOutcome(), CSurveyDataManager::Outcome::Cancelled);
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    // No yes is queued this time: the cancelled Open has already closed the survey, so Continue
    // has nothing to ask about.
    Dialogs().fileAnswers.push_back({});
    EXPECT_FALSE(dm.ContinueSurvey());
    EXPECT_EQ(dm.GetLastOutcome(), CSurveyDataManager::Outcome::Cancelled);
    // Request 0 comes from Open, which lets several files be chosen and offers data files too.
    // Request 1 comes from Continue, which takes a single file and offers surveys only.
    ASSERT_EQ(Dialogs().fileRequests.size(), 2u);
    EXPECT_EQ(Dialogs().fileRequests[0].kind, platform::FileDialogRequest::OpenFiles);
    EXPECT_EQ(Dialogs().fileRequests[0].filter, "Surveys (*.xvy)|*.xvy|Streaming Data File (*.sds)|*.sds|XTF Files of Any Sonar (*.xtf)|*.xtf||");
    EXPECT_EQ(Dialogs().fileRequests[1].kind, platform::FileDialogRequest::OpenFile);
    EXPECT_EQ(Dialogs().fileRequests[1].filter, "Surveys (*.xvy)|*.xvy||");
}

TEST_F(SurveyDataManagerTest, DecliningTheCloseQuestionChangesNothing)
{
    ASSERT_TRUE(dm.NewSurvey());
    // New has shown its dialog once by now; the count is kept to prove later that a declined New
    // stops before showing it again.
    const int shown = dialogShown;
    mainWnd.got.clear();
    // The four operations share one question. Each round queues a no and expects the same
    // recording to be still running, which lets the next round start from the same state.
    for (int op = 0; op < 4; ++op) {
        SCOPED_TRACE(op);
        Dialogs().answers.push_back(platform::IDNO);
        // Starting from true means that a round which assigned nothing would fail the check below.
        bool result = true;
        switch (op) {
        case 0: result = dm.QueryClose(); break;
        case 1: result = dm.NewSurvey(); break;
        // The path names a document that exists, so the false result can only be put down to the
        // answer and not to a missing file.
        case 2: result = dm.Open((SurveyFolder() / "S1.xvy").string()); break;
        case 3: result = dm.ContinueSurvey((SurveyFolder() / "S1.xvy").string()); break;
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(dm.GetLastOutcome(), CSurveyDataManager::Outcome::Declined);
        EXPECT_TRUE(dm.IsInUse());
        EXPECT_TRUE(dm.IsRecording());
    }
    EXPECT_EQ(dialogShown, shown);
    // Nothing was announced in any of the four rounds, not even the clear message: the question is
    // settled before the main window hears of a close.
    EXPECT_TRUE(mainWnd.got.empty());
    EXPECT_TRUE(Dialogs().fileRequests.empty());
}

TEST_F(SurveyDataManagerTest, CloseWithNothingLoadedAsksNothingButStillClears)
{
    // With nothing in use QueryClose succeeds at once, without a box and without a clear message.
    // CloseSurvey differs: it sends the clear even when nothing is loaded.
    EXPECT_TRUE(dm.QueryClose());
    EXPECT_TRUE(Dialogs().messages.empty());
    EXPECT_EQ(mainWnd.Count(WM_VORN_CLEARDATAMANAGER), 0);
    EXPECT_TRUE(dm.CloseSurvey());
    // The recorder merely notes the clear message and answers 0, so the Close seen below was run
    // by the manager itself and not by the window.
    EXPECT_EQ(mainWnd.Count(WM_VORN_CLEARDATAMANAGER), 1);
    // Close ran: it tells the main window that no survey is open.
    EXPECT_EQ(mainWnd.Count(WM_VORN_SETSURVEY), 1);

    // Without a main window (shut-down) the close happens all the same.
    SetMainWindow(nullptr);
    // New must also work without a window to announce to. The main window need not be put back,
    // because TearDown sets it to null as well.
    ASSERT_TRUE(dm.NewSurvey());
    EXPECT_TRUE(dm.CloseSurvey());
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    EXPECT_FALSE(dm.IsRecording());
}

TEST_F(SurveyDataManagerTest, OpenPlaysBackOneFileOrOneSurveyReadOnly)
{
    const auto packets = Stream(1000, 4);
    const sdsbuild::Bytes bytes = Joined(packets);
    const fs::path doc = WriteSurvey(tmp / "old", "Old", {{"FILE0001.sds", bytes}});
    const std::string docBefore = ReadFile(doc);

    // A document made where case does not matter may carry "XVY": it opens under that name.
    const fs::path upper = tmp / "old" / "Old.XVY";
    // After the rename only the upper-case name exists, so opening it cannot fall back on a
    // lower-case twin.
    fs::rename(doc, upper);
    ASSERT_TRUE(dm.Open(upper.string()));
    EXPECT_EQ(dm.GetSourceType(), SourceType::Survey);
    EXPECT_FALSE(dm.IsRecording());
    // Stream(1000, 4) holds six packets. ReadBack compares the full content, so it has to wait
    // until the index has reached that number.
    ASSERT_TRUE(rectest::WaitIndexed(dm, static_cast<int>(packets.size())));
    EXPECT_EQ(rectest::ReadBack(dm), packets);
    const std::vector<std::pair<UINT, WPARAM>> expected = {{WM_VORN_SETDATAMANAGER, Self(dm)},
                                                           {WM_VORN_SETPLAYBACKSPEED, 1}};
    EXPECT_EQ(Announcements(mainWnd), expected);
    Dialogs().answers.push_back(platform::IDYES);
    ASSERT_TRUE(dm.QueryClose());
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    // Read-only: no data file was added.
    EXPECT_FALSE(fs::exists(tmp / "old" / "FILE0002.sds"));
    // The document keeps its bytes under the upper-case name, and no copy appears under the
    // lower-case one, so opening and closing saved nothing.
    EXPECT_EQ(ReadFile(upper), docBefore);
    EXPECT_FALSE(fs::exists(doc));

    // One data file, chosen in the dialog.
    mainWnd.got.clear();
    // A single chosen file is opened as itself, not wrapped in a temporary survey; hence the
    // StreamFile source and the data file's own path as source name.
    Dialogs().fileAnswers.push_back({(tmp / "old" / "FILE0001.sds").string()});
    ASSERT_TRUE(dm.Open());
    EXPECT_EQ(dm.GetSourceType(), SourceType::StreamFile);
    EXPECT_EQ(dm.GetSourceName(), (tmp / "old" / "FILE0001.sds").string());
    ASSERT_TRUE(rectest::WaitIndexed(dm, static_cast<int>(packets.size())));
    EXPECT_EQ(rectest::ReadBack(dm), packets);
    // A lone data file is announced exactly like a survey, manager first and then speed 1, so the
    // same expected list serves twice.
    EXPECT_EQ(Announcements(mainWnd), expected);
}

TEST_F(SurveyDataManagerTest, FailedOpenOrContinueLeavesNothingLoaded)
{
    struct Case {
        const char* what;
        bool append;
        std::string path;
    };
    // An XML document cut off inside its first tag: the file can be read but not parsed, which
    // separates this failure from a missing file.
    testsupport::WriteFile(tmp / "broken.xvy", "<project");
    const std::vector<Case> cases = {
        {"missing document", false, (tmp / "gone.xvy").string()},
        {"missing data file", false, (tmp / "gone.sds").string()},
        {"unparsable document", false, (tmp / "broken.xvy").string()},
        {"continue a missing document", true, (tmp / "gone.xvy").string()},
        {"continue an unparsable document", true, (tmp / "broken.xvy").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts from a live recording. The failing call closes it first, so the checks
        // below would also catch a manager that kept or restored the old survey.
        ASSERT_TRUE(dm.NewSurvey());
        mainWnd.got.clear();
        Dialogs().answers.push_back(platform::IDYES);
        EXPECT_FALSE(c.append ? dm.ContinueSurvey(c.path) : dm.Open(c.path));
        EXPECT_EQ(dm.GetLastOutcome(), CSurveyDataManager::Outcome::Failed);
        EXPECT_FALSE(dm.IsInUse());
        EXPECT_EQ(dm.GetSourceType(), SourceType::None);
        EXPECT_FALSE(dm.HasSurvey());
        EXPECT_FALSE(dm.IsRecording());
        EXPECT_EQ(mainWnd.Count(WM_VORN_SETDATAMANAGER), 0);
        EXPECT_EQ(mainWnd.Count(WM_COMMAND), 0);
        EXPECT_EQ(mainWnd.Count(WM_VORN_SETPLAYBACKSPEED), 0);
    }
    // One round tried to continue this document; a failed load must not lead to a save over it.
    EXPECT_EQ(ReadFile(tmp / "broken.xvy"), "<project");
}

TEST_F(SurveyDataManagerTest, ContinueAfterCreateAppendsTheNextDataFile)
{
    ASSERT_TRUE(dm.NewSurvey());
    // Five packets, a SYNC, three pings and a SYNC, go into the first data file before the survey
    // is continued.
    const auto first = Stream(1000, 3);
    for (const auto& p : first)
        ASSERT_EQ(Add(dm, p), 1);
    // A stray file under the next number is never written over.
    testsupport::WriteFile(SurveyFolder() / "LINE_0002.sds", "keep");

    // Clearing here keeps New's own announcements out of the list compared below.
    mainWnd.got.clear();
    Dialogs().answers.push_back(platform::IDYES);
    Dialogs().fileAnswers.push_back({(SurveyFolder() / "S1.xvy").string()});
    ASSERT_TRUE(dm.ContinueSurvey());
    EXPECT_EQ(Dialogs().messages.size(), 1u);   // asked once
    EXPECT_TRUE(dm.IsRecording());
    EXPECT_TRUE(dm.IsInUse());

    // Announced, sent Home, then the follow speed.
    const std::vector<std::pair<UINT, WPARAM>> expected = {
        {WM_VORN_SETDATAMANAGER, Self(dm)}, {WM_COMMAND, 32787}, {WM_VORN_SETPLAYBACKSPEED, 30}};
    // Continuing differs from New in the command between the two announcements; the order matters,
    // since the windows must know the manager before a command acts on it.
    EXPECT_EQ(Announcements(mainWnd), expected);

    const auto second = Stream(8000, 2);
    for (const auto& p : second)
        ASSERT_EQ(Add(dm, p), 1);
    // Five packets from the first file and four from the second make nine. The index has to run
    // across both files, as one survey.
    ASSERT_TRUE(rectest::WaitIndexed(dm, static_cast<int>(first.size() + second.size())));
    std::vector<sdsbuild::Bytes> all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(rectest::ReadBack(dm), all);
    dm.CloseSurvey();

    EXPECT_EQ(ReadFile(SurveyFolder() / "LINE_0001.sds"), Concat(first));
    EXPECT_EQ(ReadFile(SurveyFolder() / "LINE_0002.sds"), "keep");
    CSurvey doc;
    doc.SetFolder(SurveyFolder().string());
    doc.SetName("S1");
    ASSERT_TRUE(doc.Load());
    ASSERT_EQ(doc.GetFileCount(), 2);
    // The first file has status 2 once recording moved on to another file.
    EXPECT_EQ(doc.GetFile(0).GetStatus(), 2);
    EXPECT_EQ(ReadFile(SurveyFolder() / doc.GetFile(1).GetFileName()), Concat(second));
    // The test fixes no number for the second file. It asks the document for the name, checks that
    // its content is the new packets, and requires only that the stray file's name was passed
    // over.
    EXPECT_NE(doc.GetFile(1).GetFileName(), "LINE_0002.sds");
}

TEST_F(SurveyDataManagerTest, SeveralDataFilesOpenAsATemporarySurvey)
{
    const fs::path folder = tmp / "stream";
    fs::create_directories(folder);
    std::vector<sdsbuild::Bytes> all;
    for (int i = 1; i <= 3; ++i) {
        // The streams start at 10000, 20000 and 30000 and each ends 1000 later, so their times do
        // not overlap and rise with the file number.
        auto packets = Stream(1000 * i * 10, 2);
        testsupport::WriteFile(folder / platform::Format("FILE%04d.sds", i), Concat(packets));
        all.insert(all.end(), packets.begin(), packets.end());
    }
    // The files are handed over as 3, 1, 2, while the document must list them as 1, 2, 3; the
    // order of selection must not decide the order of playback.
    const std::vector<std::string> chosen = {(folder / "FILE0003.sds").string(), (folder / "FILE0001.sds").string(),
                                             (folder / "FILE0002.sds").string()};

    // GetOpenPath does more than return a path: for several files it writes the temporary document
    // beside them, which is why it can be loaded right away.
    const std::string path = dm.GetOpenPath(chosen);
    EXPECT_EQ(path, (folder / "temp.xvy").string());
    CSurvey doc;
    doc.SetFolder(folder.string());
    doc.SetName("temp");
    ASSERT_TRUE(doc.Load());
    EXPECT_TRUE(doc.IsTemporary());
    // The prefix is what remains of the names without their numbers: FILE0001 gives FILE.
    EXPECT_EQ(doc.GetFilePrefix(), "FILE");
    EXPECT_EQ(doc.GetDescription(), "This survey file was automatically generated by Ondrell Survey when the user "
                                    "selected multiple streaming data files. There are 3 files ");
    ASSERT_EQ(doc.GetFileCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(doc.GetFile(i).GetFileName(), platform::Format("FILE%04d.sds", i + 1));
        // The files before the last carry status 2 and the last one carries 1.
        EXPECT_EQ(doc.GetFile(i).GetStatus(), i == 2 ? 1 : 2);
    }

    // The temp.xvy from the direct call is still there. Being marked temporary, it may be
    // replaced, so Open uses the same name again; had it moved on to temp1.xvy, the check after
    // the close would find temp.xvy still present.
    Dialogs().fileAnswers.push_back(chosen);
    ASSERT_TRUE(dm.Open());
    EXPECT_EQ(dm.GetSourceType(), SourceType::Survey);
    EXPECT_FALSE(dm.IsRecording());
    EXPECT_FALSE(dm.AreMarkersEnabled());
    ASSERT_TRUE(rectest::WaitIndexed(dm, static_cast<int>(all.size())));
    EXPECT_EQ(rectest::ReadBack(dm), all);
    dm.CloseSurvey();
    EXPECT_FALSE(fs::exists(folder / "temp.xvy"));
    // Each stream here has four packets, so the first file must still equal the first four of the
    // joined list: the close removes the document, not the data.
    EXPECT_EQ(ReadFile(folder / "FILE0001.sds"), Concat(std::vector<sdsbuild::Bytes>(all.begin(), all.begin() + 4)));
}

// Loose files whose names the temporary document would carry as others are not grouped, and
// nothing is written; names that are paths on another system name files here, and play.
TEST_F(SurveyDataManagerTest, LooseFilesOpenTogetherOnlyUnderNamesTheirDocumentCarries)
{
    // On Linux a colon and a backslash are ordinary characters in a file name. U+0001 is allowed
    // there as well, but XML 1.0 cannot hold it, not even as a character reference.
    const struct {
        std::string name;
        std::string why;   // empty: opened together
    } cases[] = {
        {"B:1.sds", ""},
        {"B\\1.sds", ""},
        {"B\x01.sds", "the data file \"B<U+0001>.sds\" has a name that no survey document this program writes can "
                      "carry as it is (it holds the control character U+0001)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case keeps one case's files out of the next one's selection
        // and out of the check for temp.xvy.
        testsupport::TempDir dir;
        const auto first = Stream(1000, 2);
        const auto second = Stream(20000, 2);
        testsupport::WriteFile(dir / "A0001.sds", Concat(first));
        testsupport::WriteFile(dir / c.name, Concat(second));
        Dialogs().Clear();
        // The second file is listed first on purpose; the packets are still expected with those of
        // A0001.sds in front.
        Dialogs().fileAnswers.push_back({(dir / c.name).string(), (dir / "A0001.sds").string()});
        const bool opened = dm.Open();
        if (c.why.empty()) {
            ASSERT_TRUE(opened);
            EXPECT_TRUE(Dialogs().messages.empty());
            std::vector<sdsbuild::Bytes> all = first;
            all.insert(all.end(), second.begin(), second.end());
            ASSERT_TRUE(rectest::WaitIndexed(dm, static_cast<int>(all.size())));
            EXPECT_EQ(rectest::ReadBack(dm), all);
            dm.CloseSurvey();
            continue;
        }
        EXPECT_FALSE(opened);
        EXPECT_EQ(dm.GetSourceType(), SourceType::None);
        ASSERT_EQ(Dialogs().messages.size(), 1u);
        EXPECT_EQ(Dialogs().messages[0].text, "The selected files cannot be opened together as one survey: " + c.why +
                                                  ".\n\nEach of them can be opened on its own.");
        // The names are checked before the document is written, so a refusal leaves no temporary
        // file behind.
        EXPECT_FALSE(fs::exists(dir / "temp.xvy"));
    }
}

TEST_F(SurveyDataManagerTest, TemporarySurveyNeverReplacesAnotherSurveyNamedTemp)
{
    const fs::path folder = tmp / "mixed";
    const auto packets = Stream(500, 1);
    const sdsbuild::Bytes bytes = Joined(packets);
    // WriteSurvey leaves the temporary mark off unless told otherwise, so this counts as the
    // operator's own survey although it has the name the manager would pick.
    const fs::path operatorsTemp = WriteSurvey(folder, "temp", {{"A0001.sds", bytes}, {"A0002.sds", bytes}});
    // That survey has marker type names of its own.
    std::string before = ReadFile(operatorsTemp);
    const std::size_t typeName = before.find(">Medium Priority<");
    // This check has to stop the test: npos + 1 wraps to 0, and the replacement would then
    // overwrite the start of the document.
    ASSERT_NE(typeName, std::string::npos);
    // The index points at the ">", so + 1 skips it, and 15 is the length of "Medium Priority". The
    // element then reads ">Wreck<" with its tags untouched.
    before.replace(typeName + 1, 15, "Wreck");
    testsupport::WriteFile(operatorsTemp, before);

    const std::vector<std::string> chosen = {(folder / "A0001.sds").string(), (folder / "A0002.sds").string()};
    const std::string path = dm.GetOpenPath(chosen);
    // "temp" belongs to a survey that is not temporary, so the next candidate, "temp1", is taken.
    EXPECT_EQ(path, (folder / "temp1.xvy").string());
    // Deciding that it is not ours applied nothing of it.
    EXPECT_EQ(GetMarkerTypeName(1), "Medium Priority");
    // The names must not have travelled into the new document either.
    EXPECT_EQ(ReadFile(path).find("Wreck"), std::string::npos);
    ASSERT_TRUE(dm.OpenForPlayback(path));
    dm.CloseSurvey();
    // Closing deletes the temporary document it played from and leaves the neighbour named temp
    // byte for byte as it was.
    EXPECT_FALSE(fs::exists(folder / "temp1.xvy"));
    EXPECT_EQ(ReadFile(operatorsTemp), before);

    // An earlier temporary survey left behind (a crash) is replaced.
    WriteSurvey(folder, "temp1", {{"A0001.sds", bytes}}, true);
    // The leftover is marked temporary, so its name is used again instead of moving on to another.
    // Its single file has become two, which shows that the document was written anew and not
    // merely reused.
    EXPECT_EQ(dm.GetOpenPath(chosen), (folder / "temp1.xvy").string());
    CSurvey doc;
    doc.SetFolder(folder.string());
    doc.SetName("temp1");
    ASSERT_TRUE(doc.Load());
    EXPECT_EQ(doc.GetFileCount(), 2);
    EXPECT_EQ(ReadFile(operatorsTemp), before);
}

TEST_F(SurveyDataManagerTest, OpenPathOfOneOrNoFile)
{
    EXPECT_EQ(dm.GetOpenPath({}), "");
    // A single path comes back unchanged; it need not exist, since opening it is what would report
    // a missing file.
    EXPECT_EQ(dm.GetOpenPath({"/data/x/FILE0007.sds"}), "/data/x/FILE0007.sds");
    // A folder the temporary document cannot be written to: nothing to open.
    const std::vector<std::string> locked = {"/proc/sys/B1.sds", "/proc/sys/B2.sds"};
    EXPECT_EQ(dm.GetOpenPath(locked), "");
    Dialogs().fileAnswers.push_back(locked);
    EXPECT_FALSE(dm.Open());
    // An empty path can also follow from a real selection. The outcome is then Failed and not
    // Cancelled, so a document that could not be written is told apart from a dialog that was
    // closed.
    EXPECT_EQ(dm.GetLastOutcome(), CSurveyDataManager::Outcome::Failed);
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
}

// New flushes the survey's first files on the interface thread: the frame is told what it
// waits for before the first of them is on the disk, and the text goes once they all are.
TEST_F(SurveyDataManagerTest, NewSaysWhatItWaitsForBeforeTheDiskAndClearsItAfter)
{
    // The text and the state of the disk are taken together when the message arrives; looked at
    // after New returned, the document would be there in both cases.
    struct Status {
        std::string text;
        bool documentThere;
    };
    class CStatusRecorder : public CWnd {
    public:
        // The path is stored before the handle is created, because messages can reach WindowProc,
        // which reads the path, as soon as the window exists.
        explicit CStatusRecorder(fs::path document) : m_document(std::move(document)) { CreateHandle(); }
        std::vector<Status> shown;

    protected:
        LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override
        {
            if (msg == WM_SETMESSAGESTRING)
                shown.push_back({l ? MsgL<WM_SETMESSAGESTRING>(l) : "", fs::exists(m_document)});
            return CWnd::WindowProc(msg, w, l);
        }

    private:
        fs::path m_document;
    };
    CStatusRecorder frame(SurveyFolder() / "S1.xvy");
    SetMainWindow(&frame);
    ASSERT_TRUE(dm.NewSurvey());
    // The recorder is a local that is gone before TearDown runs. TearDown closes the survey and
    // sends messages to the main window, so the fixture's window has to be back by then.
    SetMainWindow(&mainWnd);
    // Two texts and no more: the waiting line, shown while the document is not there yet, and the
    // empty one, sent once it is.
    ASSERT_EQ(frame.shown.size(), 2u);
    EXPECT_EQ(frame.shown[0].text, CSurveyDataManager::kCreatingSurvey);
    EXPECT_FALSE(frame.shown[0].documentThere);
    EXPECT_EQ(frame.shown[1].text, "");
    EXPECT_TRUE(frame.shown[1].documentThere);
}

namespace {

// A disk slow to store a document: once armed, the next write stays in its flush until the
// interface thread's timer has ticked during it (or, should that thread itself wait in the
// write, until a deadline, so that the test ends and fails). Every write is counted.
class TickGatedDocuments : public IDocumentDestination {
public:
    // Arming covers one write: Write takes the flag down as it begins to hold. The earlier result
    // is reset too, so HeldThroughTick speaks of the write armed last.
    void Arm()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_armed = true;
        m_heldThroughTick = false;
    }
    // From the interface thread's timer: whether a write is held now.
    bool Tick()
    {
        // A tick counts only while a write is held. One that comes earlier leaves m_ticked false,
        // so it cannot release a write that has not started.
        bool held = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            held = m_holding;
            m_ticked = m_ticked || held;
        }
        // Notifying after the lock is released lets the waiting writer take the mutex as soon as
        // it wakes.
        m_changed.notify_all();
        return held;
    }
    bool HeldThroughTick()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_heldThroughTick;
    }
    bool Write(CSurvey& document, const xmldoc::Landing& landing, int* error) override
    {
        ++writes;
        {
            // wait_for gives up the mutex while it waits, which lets Tick get in. It returns the
            // predicate's value: true after a tick, false if three seconds pass without one. The
            // block ends before the real write, so ticks are not kept waiting by the disk.
            std::unique_lock<std::mutex> l(m_lock);
            if (m_armed) {
                m_armed = false;
                m_holding = true;
                m_ticked = false;
                m_heldThroughTick = m_changed.wait_for(l, std::chrono::seconds(3), [&] { return m_ticked; });
                m_holding = false;
            }
        }
        // The gate only delays; the document then goes to the disk by the ordinary way, so the
        // tests can load it.
        return DiskDocuments().Write(document, landing, error);
    }
    // Atomic because the test polls it without the mutex while a write may be counted on another
    // thread.
    std::atomic<int> writes{0};

private:
    // Guards the four flags below, which the interface thread's timer and the writing thread
    // share.
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_holding = false;
    bool m_ticked = false;
    bool m_heldThroughTick = false;
};

} // namespace

// New and Close store a session's first and last document while the windows stay drawn: the
// interface thread's timers fire during the flush, the status line says what is waited for,
// and the documents are whole on disk afterwards.
TEST_F(SurveyDataManagerTest, NewAndCloseKeepTheWindowDrawnWhileTheirDocumentsReachTheDisk)
{
    class CFrame : public CWnd {
    public:
        explicit CFrame(TickGatedDocuments& disk) : m_disk(disk) { CreateHandle(); }
        std::string status;
        std::vector<std::string> shownWhileHeld;

    protected:
        LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override
        {
            if (msg == WM_SETMESSAGESTRING)
                status = l ? MsgL<WM_SETMESSAGESTRING>(l) : "";
            return CWnd::WindowProc(msg, w, l);
        }
        void OnTimer(UINT_PTR) override
        {
            // Tick both releases the write and tells whether one was held, so the status is noted
            // just for moments inside a write.
            if (m_disk.Tick())
                shownWhileHeld.push_back(status);
        }

    private:
        TickGatedDocuments& m_disk;
    };
    // The gate is declared before the manager and the frame that refer to it, and so it is
    // destroyed after them.
    TickGatedDocuments disk;
    CSurveyDataManager slow(disk);
    // The fixture gave its scripted dialog to dm alone; this second manager needs one of its own.
    slow.SetNewSurveyDialog([this](NewSurveyAnswers& a) {
        a = answers;
        return true;
    });
    CFrame frame(disk);
    SetMainWindow(&frame);
    // A tick every 5 ms leaves room for hundreds within the gate's three seconds. They arrive only
    // if the interface thread goes on handling messages during the write, which is the point being
    // tested.
    frame.SetTimer(1, 5);
    CSurvey onDisk;
    onDisk.SetFolder(SurveyFolder().string());
    onDisk.SetName("S1");

    disk.Arm();
    ASSERT_TRUE(slow.NewSurvey());
    EXPECT_TRUE(disk.HeldThroughTick());
    ASSERT_FALSE(frame.shownWhileHeld.empty());
    // The last text seen during the hold is compared, since it is the one shown when the write was
    // let go.
    EXPECT_EQ(frame.shownWhileHeld.back(), CSurveyDataManager::kCreatingSurvey);
    EXPECT_EQ(frame.status, "");
    ASSERT_TRUE(onDisk.Load());
    ASSERT_EQ(onDisk.GetFileCount(), 1);
    // The name is kept to show after the close that the survey still lists the same single data
    // file.
    const std::string first = onDisk.GetFile(0).GetFileName();
    EXPECT_EQ(onDisk.GetDescription(), "first line");
    for (const auto& packet : Stream(0, 4))
        ASSERT_EQ(Add(slow, packet), 1);
    // The keeper's own document after the first is on disk before the next is held.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return disk.writes.load() >= 2; }));

    frame.shownWhileHeld.clear();
    // The wait above matters for this arming: a background write still to come could use up the
    // gate, and the hold would then say nothing about the close.
    disk.Arm();
    ASSERT_TRUE(slow.CloseSurvey());
    EXPECT_TRUE(disk.HeldThroughTick());
    ASSERT_FALSE(frame.shownWhileHeld.empty());
    EXPECT_EQ(frame.shownWhileHeld.back(), CDataManager::kClosingSurvey);
    EXPECT_EQ(frame.status, "");
    EXPECT_EQ(slow.GetSourceType(), SourceType::None);
    // A fresh object is loaded, so no value can remain from the earlier load of the same document.
    CSurvey closed;
    closed.SetFolder(SurveyFolder().string());
    closed.SetName("S1");
    ASSERT_TRUE(closed.Load());
    ASSERT_EQ(closed.GetFileCount(), 1);
    EXPECT_EQ(closed.GetFile(0).GetFileName(), first);
    EXPECT_EQ(closed.GetFile(0).GetStatus(), CSurveyFile::STATUS_COMPLETE);
    EXPECT_EQ(closed.GetDescription(), "first line");
    // Stream depends on its arguments alone, so calling it again yields the very bytes that were
    // recorded.
    EXPECT_EQ(ReadFile(SurveyFolder() / first), Concat(Stream(0, 4)));
    // The timer stops and the fixture's window returns before the local frame goes away, as
    // TearDown still sends messages to the main window.
    frame.KillTimer(1);
    SetMainWindow(&mainWnd);
}
