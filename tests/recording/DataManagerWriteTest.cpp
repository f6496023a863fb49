// The write side: survey creation, data files, rotation, producers on several threads, the
// navigation announcement and failed writes.
#include "RecordingFixture.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "platform/Format.h"
#include "platform/Trace.h"
#include "recording/FileAppender.h"

#include <atomic>
#include <cerrno>
#include <future>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace rectest;
namespace fs = std::filesystem;
using namespace sdsbuild;

namespace {

std::string Concat(const std::vector<Bytes>& packets)
{
    const Bytes all = Join(packets);
    return std::string(all.begin(), all.end());
}

// The boxes that told of a failed write, with every part given.
int WriteFailMessages(std::initializer_list<std::string> parts = {})
{
    int n = 0;
    for (auto& m : testsupport::Dialogs().messages)
        n += m.text.rfind("Data write fail: ", 0) == 0 &&
             std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return m.text.find(p) != std::string::npos; });
    return n;
}

std::string SurveyDoc(const fs::path& folder, const std::string& name = "S1")
{
    return testsupport::ReadFile(folder / (name + ".xvy"));
}

// The keeper's document that names the first file as the one recorded into is on disk: a
// file size limit set after it refuses no document, only data.
bool FirstFileListedAsCurrent(const fs::path& folder)
{
    return testsupport::WaitUntil([&] {
        return SurveyDoc(folder).find("FILE0001.sds</filename>\r\n<status>current") != std::string::npos;
    });
}

class MainWindowProbe : public CWnd {
public:
    std::mutex lock;
    std::vector<std::pair<UINT, WPARAM>> got;
    std::vector<CNavRecord> fixes;
    std::vector<std::string> status;   // the status line's texts, in order
    std::function<void()> onNav;

    int Count(UINT msg)
    {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (auto& m : got)
            n += m.first == msg;
        return n;
    }

protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override
    {
        if (msg == WM_SETMESSAGESTRING) {
            std::lock_guard<std::mutex> g(lock);
            status.emplace_back(l ? MsgL<WM_SETMESSAGESTRING>(l) : "");
            return 1;
        }
        if (msg < WM_USER)
            return CWnd::WindowProc(msg, w, l);
        {
            std::lock_guard<std::mutex> g(lock);
            got.emplace_back(msg, w);
            if (msg == WM_VORN_NAVRECORD)
                fixes.push_back(*reinterpret_cast<const CNavRecord*>(w));
        }
        if (msg == WM_VORN_NAVRECORD && onNav)
            onNav();
        return 1;
    }
};

struct MainWindowScope {
    MainWindowProbe wnd;
    MainWindowScope()
    {
        wnd.CreateHandle();
        SetMainWindow(&wnd);
    }
    ~MainWindowScope() { SetMainWindow(nullptr); }
};

} // namespace

TEST(DataManagerWrite, NothingOpenDropsPacketsAndCreatesNoFile)
{
    testsupport::TempDir dir;
    CDataManager dm;
    EXPECT_FALSE(dm.IsRecording());
    EXPECT_EQ(Add(dm, Sync(0, 1000)), 0);
    EXPECT_EQ(dm.AddSDSPacket(nullptr, nullptr), 0);
    EXPECT_FALSE(dm.StartNewFile());
    EXPECT_EQ(dm.GetNextDataFileName(), "None");
    EXPECT_EQ(dm.GetFileName(0), "None");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(DataManagerWrite, NewSurveyRecordsPacketsUnchangedAndReadsThemBack)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    EXPECT_TRUE(dm.IsRecording());
    EXPECT_TRUE(dm.IsSurveyOpen());
    EXPECT_EQ(dm.GetFileCount(), 1);
    EXPECT_EQ(dm.GetFileName(0), "FILE0001.sds");
    EXPECT_EQ(dm.GetNextDataFileName(), "FILE0002.sds");
    EXPECT_TRUE(fs::exists(dir / "S1.xvy"));
    EXPECT_TRUE(fs::exists(dir / "marker.xml"));

    std::vector<Bytes> sent = {Sync(0, 1000), Nav(100, 59.5, 10.25, 90.f, 91.f, 2.f),
                               Nmea(150, "$GPZDA,1*00"), Fat(200, 1, 42.f, 0.f)};
    Bytes stream;
    for (auto& p : sent) {
        EXPECT_EQ(Add(dm, p), 1);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    EXPECT_EQ(testsupport::ReadFile(dir / "FILE0001.sds"), std::string(stream.begin(), stream.end()));

    ASSERT_TRUE(WaitIndexed(dm, 4));
    EXPECT_EQ(ReadBack(dm), sent);
    const SDSIndexEntry* nav = dm.GetHeaderIndexEntry(1);
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav->tag, SDS_TAG_NAV);
    EXPECT_EQ(nav->fileIndex, 0);
    EXPECT_EQ(nav->offset, 22);
    EXPECT_EQ(dm.GetPacketCounts().total.load(), 4u);
    EXPECT_EQ(dm.GetPacketCounts().nav.load(), 1u);
    EXPECT_EQ(dm.GetPacketCounts().other.load(), 0u);

    dm.Close();
    EXPECT_FALSE(dm.IsRecording());
    EXPECT_EQ(dm.GetHeaderIndexCount(), 0);
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    EXPECT_NE(SurveyDoc(dir.path()).find("<status>complete</status>"), std::string::npos);
}

// The GPS is usually on before the sonar pings: what a new survey records before the first
// SYNC is read back too, behind a SYNC for the moment it began.
TEST(DataManagerWrite, NewSurveyReadsBackWhatCameBeforeTheFirstSync)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    const std::vector<Bytes> early = {Nav(100, 59.5, 10.25, 90.f, 91.f, 2.f), Nmea(150, "$GPZDA,1*00"),
                                      Nav(200, 59.6, 10.26, 90.f, 91.f, 2.f)};
    const std::vector<Bytes> late = {Sync(1000, 1000), Nav(1100, 59.7, 10.27, 90.f, 91.f, 2.f)};
    for (auto& p : early)
        ASSERT_EQ(Add(dm, p), 1);
    for (auto& p : late)
        ASSERT_EQ(Add(dm, p), 1);
    const std::string file = testsupport::ReadFile(dir / "FILE0001.sds");
    ASSERT_GT(file.size(), 22u);
    SDSHeader h;
    std::memcpy(&h, file.data(), sizeof h);
    EXPECT_TRUE(h.tag == SDS_TAG_SYNC && IsSDSHeaderValid(&h));
    std::vector<Bytes> all = early;
    all.insert(all.end(), late.begin(), late.end());
    EXPECT_EQ(file.substr(22), Concat(all)) << "every packet as it came";

    ASSERT_TRUE(WaitIndexed(dm, 6));
    const std::vector<Bytes> read = ReadBack(dm);
    ASSERT_EQ(read.size(), 6u);
    EXPECT_EQ(std::vector<Bytes>(read.begin() + 1, read.end()), all);
}

// Every recording session counts its own hour: a survey closed near the hour and continued
// does not rotate its new session's first file after a handful of SYNCs.
TEST(DataManagerWrite, EachRecordingSessionCountsItsOwnHour)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    std::uint32_t n = 0;
    for (; n < CDataManager::SYNCS_PER_FILE - 5; ++n)
        ASSERT_EQ(Add(dm, Sync(n * 1000, 1000 + n)), 1);
    // The file made ahead for the hour is on disk before Close: one still being made then is
    // taken away later, and the next session's first would be named past it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsNextFileReady(); }));
    dm.Close();

    ASSERT_TRUE(dm.OpenSurvey((dir / "S1.xvy").string(), SurveyUse::Continue));
    ASSERT_EQ(dm.GetFileCount(), 2);
    for (unsigned i = 1; i < CDataManager::SYNCS_PER_FILE; ++i, ++n) {
        ASSERT_EQ(Add(dm, Sync(n * 1000, 1000 + n)), 1);
        ASSERT_EQ(dm.GetFileCount(), 2) << "rotated at the session's SYNC " << i;
        if (i == CDataManager::SYNCS_PER_FILE - CDataManager::SYNCS_AHEAD) {
            ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsNextFileReady(); }));
        }
    }
    ASSERT_EQ(Add(dm, Sync(n * 1000, 1000 + n)), 1);
    EXPECT_EQ(dm.GetFileCount(), 3);
    EXPECT_EQ(dm.GetFileName(2), "FILE0003.sds");
}

// Empty data files that a recorder made and never wrote do not stay past the next opening: a
// continued session that recorded nothing, and those that a kill left, listed or not,
// whatever their names. A file with a byte in it always stays.
TEST(DataManagerWrite, EmptyDataFilesARecorderLeftAreClearedAway)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    dm.Close();
    const fs::path doc = dir / "S1.xvy";
    for (int session = 0; session < 2; ++session) {
        ASSERT_TRUE(dm.OpenSurvey(doc.string(), SurveyUse::Continue));
        EXPECT_EQ(dm.GetFileCount(), 2);
        EXPECT_EQ(dm.GetFileName(1), "FILE0002.sds");
        dm.Close();
    }
    ASSERT_TRUE(dm.OpenSurvey(doc.string(), SurveyUse::Playback));
    EXPECT_EQ(dm.GetFileCount(), 1);
    dm.Close();
    EXPECT_FALSE(fs::exists(dir / "FILE0002.sds"));
    EXPECT_EQ(SurveyDoc(dir.path()).find("FILE0002.sds"), std::string::npos);

    // As a kill between listing a file made ahead and the switch left it in an older version:
    // the file written listed complete, an empty one current; typed-name files never listed.
    CSurvey killed = SurveyRecord(dir.path());
    killed.AddFile("FILE0001.sds");
    killed.AddFile("FILE0002.sds");
    ASSERT_TRUE(killed.Save());
    testsupport::WriteFile(dir / "FILE0002.sds", "");
    testsupport::WriteFile(dir / "LINE_0001.sds", "");
    testsupport::WriteFile(dir / "TURN_0001.sds", "x");
    ASSERT_TRUE(dm.OpenSurvey(doc.string(), SurveyUse::Playback));
    EXPECT_EQ(dm.GetFileCount(), 1);
    dm.Close();
    EXPECT_EQ(testsupport::FileNames(dir.path()),
              (std::vector<std::string>{"FILE0001.sds", "S1.xvy", "TURN_0001.sds", "marker.xml"}));
    EXPECT_EQ(SurveyDoc(dir.path()).find("FILE0002.sds"), std::string::npos);
    ASSERT_TRUE(dm.OpenSurvey(doc.string(), SurveyUse::Continue));
    EXPECT_EQ(dm.GetFileName(1), "FILE0002.sds");
}

TEST(DataManagerWrite, SuccessfulWriteWakesReader)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }));
    // Asleep, the reader does not look at the file by itself: only the writes' wake-up brings
    // it to them. It may take them and sleep again before Add returns, so only the outcome is
    // looked at.
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    ASSERT_EQ(Add(dm, Nav(100, 59.5, 10.25, 90.f, 91.f, 2.f)), 1);
    ASSERT_TRUE(WaitIndexed(dm, 2));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }));
}

TEST(DataManagerWrite, RotatesAtThe3600thSyncWithThatSyncFirst)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    for (std::uint32_t i = 0; i < 3599; ++i)
        ASSERT_EQ(Add(dm, Sync(i * 1000, 1000 + i)), 1);
    EXPECT_EQ(dm.GetFileCount(), 1);
    // Made ahead, off this thread; empty until the SYNC that is due.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsNextFileReady(); }));
    EXPECT_EQ(FileSize(dir / "FILE0002.sds"), 0u);
    const Bytes rotating = Sync(3599000, 4599);
    ASSERT_EQ(Add(dm, rotating), 1);
    ASSERT_EQ(Add(dm, Nmea(3599100, "$GPHDT,1*00")), 1);

    EXPECT_EQ(dm.GetFileCount(), 2);
    const std::string second = testsupport::ReadFile(dir / "FILE0002.sds");
    ASSERT_GE(second.size(), 22u);
    EXPECT_EQ(second.substr(0, 22), std::string(rotating.begin(), rotating.end()));
    EXPECT_EQ(FileSize(dir / "FILE0001.sds"), 3599u * 22u);
    // The keeper writes the switch down.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return SurveyDoc(dir.path()).find("FILE0002.sds</filename>\r\n<status>current") != std::string::npos; }));
    const std::string doc = SurveyDoc(dir.path());
    EXPECT_NE(doc.find("<filename>FILE0001.sds</filename>\r\n<status>complete</status>"), std::string::npos);
    EXPECT_NE(doc.find("<filename>FILE0002.sds</filename>\r\n<status>current</status>"), std::string::npos);

    // The reader follows into the second file with offsets from its start.
    ASSERT_TRUE(WaitIndexed(dm, 3601));
    const SDSIndexEntry* e = dm.GetHeaderIndexEntry(3599);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fileIndex, 1);
    EXPECT_EQ(e->offset, 0);
    EXPECT_EQ(dm.GetHeaderIndexEntry(3600)->offset, 22);
}

TEST(DataManagerWrite, ManualNamingRotatesOnlyOnRequestWithTheTypedNameMadeUnique)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    dm.SetAutoFileNaming(false);
    for (std::uint32_t i = 0; i < 3700; ++i)
        ASSERT_EQ(Add(dm, Sync(i * 1000, 1000 + i)), 1);
    EXPECT_EQ(dm.GetFileCount(), 1);

    dm.SetNextFileName("line.sds");
    EXPECT_EQ(dm.MakeDataFileName("line.sds"), "LINE_0001.sds");
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    ASSERT_EQ(Add(dm, Nmea(1, "$GPHDT,1*00")), 1);
    EXPECT_EQ(dm.GetFileCount(), 1) << "rotation waits for a SYNC packet";
    ASSERT_EQ(Add(dm, Sync(4000000, 5000)), 1);
    EXPECT_EQ(dm.GetFileCount(), 2);
    EXPECT_EQ(dm.GetFileName(1), "LINE_0001.sds");
    EXPECT_EQ(FileSize(dir / "LINE_0001.sds"), 22u);

    // The typed name was used up: the next request numbers on from it.
    dm.SetNextFileName("line.sds");
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    ASSERT_EQ(Add(dm, Sync(4001000, 5001)), 1);
    EXPECT_EQ(dm.GetFileName(2), "LINE_0002.sds");
}

// A file started by hand under a name in another script is listed under that name: the
// survey plays back whole and can be continued.
TEST(DataManagerWrite, TypedNameBeyondLatin1IsListedAsTypedAndReadBack)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    dm.SetAutoFileNaming(false);
    std::vector<Bytes> sent;
    auto record = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t i = from; i < to; ++i) {
            for (const Bytes& p : {Sync(i * 1000, 1000 + i), Nav(i * 1000 + 500, 57.0, -3.0, 90.f, 91.f, 2.f)}) {
                ASSERT_EQ(Add(dm, p), 1);
                sent.push_back(p);
            }
        }
    };
    record(0, 20);
    const std::string line = "\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB8\xD1\x8F";   // the Cyrillic word for "line"
    dm.SetNextFileName(line + ".sds");
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    record(20, 40);
    ASSERT_EQ(dm.GetFileCount(), 2);
    // In capitals, every letter of it, as a name in Latin letters is.
    const std::string capitals = "\xD0\x9B\xD0\x98\xD0\x9D\xD0\x98\xD0\xAF";
    EXPECT_EQ(dm.GetFileName(1), capitals + "_0001.sds");
    EXPECT_EQ(FileSize(dir / (capitals + "_0001.sds")), 20 * (sent[0].size() + sent[1].size()));
    // Typed again in small letters, it goes on in its series.
    dm.SetNextFileName(line);
    EXPECT_EQ(dm.GetNextTypedFileName(), capitals + "_0002.sds");
    dm.Close();
    const std::string doc = (dir / "S1.xvy").string();
    EXPECT_NE(SurveyDoc(dir.path()).find("<filename>&#1051;&#1048;&#1053;&#1048;&#1071;_0001.sds</filename>"),
              std::string::npos);

    ASSERT_TRUE(dm.OpenSurvey(doc, SurveyUse::Playback));
    ASSERT_TRUE(WaitIndexed(dm, static_cast<int>(sent.size())));
    EXPECT_EQ(ReadBack(dm), sent);
    dm.Close();
    ASSERT_TRUE(dm.OpenSurvey(doc, SurveyUse::Continue));
    EXPECT_TRUE(dm.IsRecording());
    dm.Close();
}

TEST(DataManagerWrite, DataFilesAreCreatedExclusivelyNeverOverwritten)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "FILE0001.sds", "keep me");
    testsupport::WriteFile(dir / "FILE0003.sds", "and me");
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    // Past every file of the series in the folder: listed in order.
    EXPECT_EQ(dm.GetFileName(0), "FILE0004.sds");
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    ASSERT_EQ(Add(dm, Sync(1000, 1001)), 1);
    EXPECT_EQ(dm.GetFileName(1), "FILE0005.sds");
    EXPECT_EQ(testsupport::ReadFile(dir / "FILE0001.sds"), "keep me");
    EXPECT_EQ(testsupport::ReadFile(dir / "FILE0003.sds"), "and me");
}

TEST(DataManagerWrite, TypedNamesThatLeaveTheFolderAreRefused)
{
    testsupport::TempDir dir;
    fs::create_directories(dir / "survey");
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir / "survey")));
    dm.SetAutoFileNaming(false);
    dm.SetNextFileName("../escape.sds");
    testsupport::Dialogs().Clear();
    // Refused at once, told, and recording goes on in the file it has.
    EXPECT_FALSE(dm.StartNewFile());
    ASSERT_TRUE(testsupport::WaitUntil([] { return !testsupport::Dialogs().messages.empty(); }));
    testsupport::PumpEvents(20);
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text,
              "A new data file cannot be started: a file name is a name only: no folder and no \"..\". Recording "
              "goes on in the current data file.");
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    EXPECT_EQ(dm.GetFileCount(), 1);
    for (auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "survey");
    EXPECT_EQ(FileSize(dir / "survey" / "FILE0001.sds"), 22u) << "recording goes on in the old file";
}

TEST(DataManagerWrite, NewSurveyThatCannotCreateItsFileLeavesNothingOpen)
{
    testsupport::TempDir dir;
    MainWindowScope main;
    CDataManager dm;
    main.wnd.got.clear();
    EXPECT_FALSE(dm.NewSurvey(SurveyRecord(dir / "missing" / "deeper")));
    EXPECT_FALSE(dm.IsRecording());
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    EXPECT_FALSE(dm.HasSurvey());
    // Never announced as open; the close that follows the failure announces "none".
    for (auto& m : main.wnd.got) {
        if (m.first == WM_VORN_SETSURVEY) {
            EXPECT_EQ(m.second, 0u);
        }
    }
    EXPECT_GE(main.wnd.Count(WM_VORN_SETSURVEY), 1);
}

TEST(DataManagerWrite, OpenForAppendRecordsIntoTheNextFileAndReadOnlyDoesNot)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    const std::vector<Bytes> first = {Sync(0, 1000), Nav(10, 1.0, 2.0, 3.f, 4.f, 5.f)};
    for (auto& p : first)
        ASSERT_EQ(Add(dm, p), 1);
    const std::string doc = (dir / "S1.xvy").string();
    dm.Close();

    ASSERT_TRUE(dm.OpenSurvey(doc, SurveyUse::Playback));
    EXPECT_FALSE(dm.IsRecording());
    EXPECT_EQ(Add(dm, Sync(1000, 1001)), 0);
    ASSERT_TRUE(WaitIndexed(dm, 2));
    EXPECT_EQ(ReadBack(dm), first);
    dm.Close();

    ASSERT_TRUE(dm.OpenSurvey(doc, SurveyUse::Continue));
    EXPECT_TRUE(dm.IsRecording());
    EXPECT_EQ(dm.GetFileCount(), 2);
    EXPECT_EQ(dm.GetFileName(1), "FILE0002.sds");
    EXPECT_EQ(dm.GetFileName(7), "FILE0000.sds") << "past the list: a new entry's name";
    const std::vector<Bytes> second = {Sync(5000, 2000), Fat(5100, 1, 12.f, 0.f)};
    for (auto& p : second)
        ASSERT_EQ(Add(dm, p), 1);
    ASSERT_TRUE(WaitIndexed(dm, 4));
    std::vector<Bytes> all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(ReadBack(dm), all);
    EXPECT_EQ(dm.GetHeaderIndexEntry(2)->fileIndex, 1);
    EXPECT_EQ(dm.GetHeaderIndexEntry(2)->offset, 0);
}

// The file being written is current in the document; a close ends it as complete, also when
// recording went on into a continued survey.
TEST(DataManagerWrite, CloseListsTheRecordedFileAsComplete)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    const fs::path doc = dir / "S1.xvy";
    const std::string current = "<filename>FILE0001.sds</filename>\r\n<status>current</status>";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::ReadFile(doc).find(current) != std::string::npos; }));
    dm.Close();
    std::string text = testsupport::ReadFile(doc);
    EXPECT_NE(text.find("<filename>FILE0001.sds</filename>\r\n<status>complete</status>"), std::string::npos) << text;

    ASSERT_TRUE(dm.OpenSurvey(doc.string(), SurveyUse::Continue));
    ASSERT_EQ(Add(dm, Sync(5000, 2000)), 1);
    dm.Close();
    text = testsupport::ReadFile(doc);
    EXPECT_NE(text.find("<filename>FILE0002.sds</filename>\r\n<status>complete</status>"), std::string::npos) << text;
    EXPECT_EQ(text.find("current"), std::string::npos) << text;
}

TEST(DataManagerWrite, FailedOpenLeavesNothingOpen)
{
    testsupport::TempDir dir;
    CDataManager dm;
    EXPECT_FALSE(dm.OpenSurvey((dir / "none.xvy").string(), SurveyUse::Playback));
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    EXPECT_FALSE(dm.OpenStreamFile((dir / "none.sds").string()));
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
}

TEST(DataManagerWrite, CloseOfATemporarySurveyDeletesItsDocument)
{
    testsupport::TempDir dir;
    CSurvey temp = SurveyRecord(dir.path(), "temp");
    temp.SetTemporary(true);
    temp.AddFile("FILE0001.sds");
    ASSERT_TRUE(temp.Save());
    testsupport::WriteFile(dir / "FILE0001.sds", "");
    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((dir / "temp.xvy").string(), SurveyUse::Playback));
    EXPECT_FALSE(dm.AreMarkersEnabled());
    dm.Close();
    EXPECT_FALSE(fs::exists(dir / "temp.xvy"));
    EXPECT_TRUE(fs::exists(dir / "FILE0001.sds"));
}

TEST(DataManagerWrite, ProducersOnFourThreadsInterleaveWholePackets)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&dm, t] {
            for (int i = 0; i < kEach; ++i) {
                std::vector<Snr2Channel> ch(1);
                ch[0].id = 1;
                ch[0].samples.assign(static_cast<size_t>(50 + (i % 7) * 30), t * 1000 + i % 1000);
                Bytes p = Snr2(static_cast<std::uint32_t>(t * kEach + i), 1500.f, ch,
                               static_cast<std::uint32_t>(i));
                if (Add(dm, p) != 1)
                    ADD_FAILURE() << "write failed";
            }
        });
    }
    for (auto& p : producers)
        p.join();
    ASSERT_TRUE(WaitIndexed(dm, 1 + kThreads * kEach, 30000));
    const auto back = ReadBack(dm);
    ASSERT_EQ(back.size(), static_cast<size_t>(1 + kThreads * kEach));
    // Each producer's packets arrive whole and in its own order.
    std::vector<std::uint32_t> next(kThreads, 0);
    for (size_t k = 1; k < back.size(); ++k) {
        std::uint32_t ping;
        std::memcpy(&ping, back[k].data() + 17, 4);
        const int t = static_cast<int>(ping / kEach);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(ping % kEach, next[static_cast<size_t>(t)]++);
    }
}

TEST(DataManagerWrite, NavRecordIsPostedAndTheProducerNeverWaitsForTheWindow)
{
    testsupport::TempDir dir;
    MainWindowScope main;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    // A handler that touches the write side would deadlock if the lock were still held.
    std::atomic<int> saved{0};
    main.wnd.onNav = [&] { saved += dm.SaveSurveyDocument() ? 1 : 0; };

    // The window's thread is busy (it serves nothing) while a producer records fixes.
    const float nv = NO_VALUE;
    constexpr int kFixes = 200;
    std::atomic<int> results{0};
    std::promise<void> done;
    std::thread producer([&] {
        results += Add(dm, Nav(500, 59.25, 10.5, 45.f, 46.f, 3.5f));
        results += Add(dm, Nav(600, NO_VALUE_D, NO_VALUE_D, nv, nv, nv));
        results += Add(dm, Nav(700, NO_VALUE_D, NO_VALUE_D, 50.f, nv, nv));
        for (int i = 0; i < kFixes; ++i)
            results += Add(dm, Nav(1000 + i, 60.0 + i / 1000.0, 10.5, 45.f, 46.f, 3.5f));
        done.set_value();
    });
    const bool finished = done.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the producer waited for the window's thread";
    if (!finished)
        testsupport::WaitUntil([&] { return results.load() == 3 + kFixes; }, 20000);
    producer.join();
    EXPECT_EQ(results.load(), 3 + kFixes);

    // The window takes every announced fix, each its own copy, once its thread runs again.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return main.wnd.Count(WM_VORN_NAVRECORD) == 2 + kFixes; }));
    testsupport::PumpEvents(20);
    EXPECT_EQ(main.wnd.Count(WM_VORN_NAVRECORD), 2 + kFixes) << "a fix without any value is not announced";
    EXPECT_EQ(saved.load(), 2 + kFixes);
    std::lock_guard<std::mutex> g(main.wnd.lock);
    ASSERT_EQ(main.wnd.fixes.size(), static_cast<std::size_t>(2 + kFixes));
    EXPECT_DOUBLE_EQ(main.wnd.fixes[0].GetLatitude(), 59.25);
    EXPECT_FLOAT_EQ(main.wnd.fixes[0].GetSpeed(), 3.5f);
    EXPECT_EQ(main.wnd.fixes[0].GetTimeStamp(), 500u);
    // Values missing from a fix keep those of the previous one.
    EXPECT_DOUBLE_EQ(main.wnd.fixes[1].GetLatitude(), 59.25);
    EXPECT_FLOAT_EQ(main.wnd.fixes[1].GetCourse(), 50.f);
    EXPECT_EQ(main.wnd.fixes[1].GetTimeStamp(), 700u);
    for (int i = 0; i < kFixes; ++i) {
        EXPECT_EQ(main.wnd.fixes[2 + i].GetTimeStamp(), 1000u + i);
        EXPECT_DOUBLE_EQ(main.wnd.fixes[2 + i].GetLatitude(), 60.0 + i / 1000.0);
    }
}

using testsupport::FileSizeLimit;

TEST(DataManagerWrite, ShortWriteCutsThePacketAndReportsOncePerEpisode)
{
    testsupport::TempDir dir;
    testsupport::Dialogs().Clear();
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    const std::vector<Bytes> good = {Sync(0, 1000), Nmea(10, "$GPHDT,1*00")};
    for (auto& p : good)
        ASSERT_EQ(Add(dm, p), 1);
    const auto clean = FileSize(dir / "FILE0001.sds");
    ASSERT_TRUE(WaitIndexed(dm, 2));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }));
    ASSERT_TRUE(FirstFileListedAsCurrent(dir.path()));

    std::vector<Snr2Channel> ch(1);
    ch[0].samples.assign(500, 7);
    const Bytes big = Snr2(1, 1500.f, ch, 20);
    std::atomic<int> failures{0};
    {
        // Room for the header and part of the payload only.
        FileSizeLimit limit(clean + 100);
        std::thread producer([&] {
            failures += Add(dm, big) == 0;
            failures += Add(dm, big) == 0;
        });
        producer.join();
    }
    EXPECT_EQ(failures.load(), 2);
    EXPECT_EQ(FileSize(dir / "FILE0001.sds"), clean) << "the partial packet is cut off";
    testsupport::PumpEvents(100);
    EXPECT_EQ(WriteFailMessages(), 1);

    // Recording goes on; a later failure is a new episode.
    ASSERT_EQ(Add(dm, big), 1);
    {
        FileSizeLimit limit(FileSize(dir / "FILE0001.sds") + 10);
        EXPECT_EQ(Add(dm, big), 0);
    }
    testsupport::PumpEvents(100);
    EXPECT_EQ(WriteFailMessages(), 2);

    ASSERT_TRUE(WaitIndexed(dm, 3));
    testsupport::PumpEvents(50);
    std::vector<Bytes> expect = good;
    expect.push_back(big);
    EXPECT_EQ(ReadBack(dm), expect);
}

namespace {

// Bytes on disk past a file's end, beyond the last block its bytes partly fill.
std::int64_t BlocksPastEnd(const fs::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return -1;
    const std::int64_t block = st.st_blksize;
    return static_cast<std::int64_t>(st.st_blocks) * 512 - (st.st_size + block - 1) / block * block;
}

} // namespace

// The recorder takes a file's blocks ahead of its writes: its size stays that of the packets
// written, a packet cut back takes its blocks along, and a file left, at a rotation or at
// Close, gives back every block its packets do not fill.
TEST(DataManagerWrite, AFileLeftKeepsNoBlocksBeyondItsPackets)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    std::vector<Snr2Channel> ch(2);
    ch[0].samples.assign(4000, 1234);
    ch[1].samples.assign(4000, 4321);
    std::vector<Bytes> sent;
    std::uint64_t bytes = 0;
    auto record = [&](const Bytes& p) {
        ASSERT_EQ(Add(dm, p), 1);
        sent.push_back(p);
        bytes += p.size();
    };
    // Further than one stretch taken ahead, so that the file takes more on the way.
    record(Sync(0, 1000));
    for (std::uint32_t i = 0; bytes <= CFileAppender::TAKEN_AHEAD + (1u << 20); ++i)
        record(Snr2(i, 1500.f, ch, 1 + i * 33));
    const fs::path first = dir / "FILE0001.sds";
    EXPECT_EQ(FileSize(first), bytes);
    EXPECT_GT(BlocksPastEnd(first), 0) << "no blocks were taken ahead, so nothing below decides";

    // A packet that does not fit is cut back out, and the blocks ahead with it; the next one
    // that fits takes them again.
    {
        testsupport::FileSizeLimit limit(bytes + 100);
        EXPECT_EQ(Add(dm, Snr2(9999, 1500.f, ch, 999999)), 0);
    }
    EXPECT_EQ(FileSize(first), bytes);
    EXPECT_EQ(BlocksPastEnd(first), 0);
    record(Nmea(999999, "$GPHDT,1*00"));
    EXPECT_GT(BlocksPastEnd(first), 0);

    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    record(Sync(1000000, 2000));
    ASSERT_EQ(dm.GetFileCount(), 2);
    record(Snr2(10000, 1500.f, ch, 1000001));
    EXPECT_EQ(FileSize(first), bytes - sent.back().size() - sent[sent.size() - 2].size());
    EXPECT_EQ(BlocksPastEnd(first), 0) << "the file the rotation left";
    const fs::path second = dir / "FILE0002.sds";
    EXPECT_GT(BlocksPastEnd(second), 0);

    ASSERT_TRUE(WaitIndexed(dm, static_cast<int>(sent.size())));
    EXPECT_EQ(ReadBack(dm), sent);
    dm.Close();
    EXPECT_EQ(BlocksPastEnd(second), 0) << "the file Close left";
    EXPECT_EQ(FileSize(second), sent.back().size() + sent[sent.size() - 2].size());
}

namespace {

std::mutex g_traceLock;
std::vector<std::string> g_trace;

void CaptureTrace(const std::string& line)
{
    std::lock_guard<std::mutex> g(g_traceLock);
    g_trace.push_back(line);
}

struct TraceCapture {
    TraceCapture()
    {
        std::lock_guard<std::mutex> g(g_traceLock);
        g_trace.clear();
        platform::SetTraceSink(&CaptureTrace);
    }
    ~TraceCapture() { platform::SetTraceSink(nullptr); }
    bool Has(const std::string& a, const std::string& b)
    {
        std::lock_guard<std::mutex> g(g_traceLock);
        for (auto& l : g_trace)
            if (l.find(a) != std::string::npos && l.find(b) != std::string::npos)
                return true;
        return false;
    }
};

Bytes BigPing(std::uint32_t ping)
{
    std::vector<Snr2Channel> ch(1);
    ch[0].samples.assign(500, 7);
    return Snr2(ping, 1500.f, ch, ping * 10);
}

} // namespace

// A full disk: small packets that still fit must not end the episode, or each failing ping
// would raise another box.
TEST(DataManagerWrite, FullDiskRaisesOneBoxUntilPacketsAsLargeAsTheFailedOneFitAgain)
{
    testsupport::TempDir dir;
    testsupport::Dialogs().Clear();
    TraceCapture trace;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    ASSERT_TRUE(FirstFileListedAsCurrent(dir.path()));
    {
        FileSizeLimit limit(FileSize(dir / "FILE0001.sds") + 300);
        for (std::uint32_t i = 1; i <= 5; ++i) {
            EXPECT_EQ(Add(dm, BigPing(i)), 0);
            EXPECT_EQ(Add(dm, Sync(i * 1000, 1000 + i)), 1) << "a SYNC still fits";
            EXPECT_EQ(Add(dm, Nmea(i * 1000 + 5, "$GPHDT,1*00")), 1);
        }
        testsupport::PumpEvents(100);
        EXPECT_EQ(WriteFailMessages(), 1);
        EXPECT_EQ(WriteFailMessages({"Data write fail: packets could not be written to the data file \"" +
                                     (dir / "FILE0001.sds").string() +
                                     "\" (File too large). Recording goes on in that file and recovers by itself once "
                                     "the disk takes data again; the packets that failed are lost."}),
                  1);
    }
    EXPECT_TRUE(trace.Has("Data write fail", (dir / "FILE0001.sds").string()));
    EXPECT_TRUE(trace.Has("Data write fail", "File too large"));

    // A ping that fits again ends the episode; the next failure is reported anew.
    ASSERT_EQ(Add(dm, BigPing(6)), 1);
    {
        FileSizeLimit limit(FileSize(dir / "FILE0001.sds") + 10);
        EXPECT_EQ(Add(dm, BigPing(7)), 0);
    }
    testsupport::PumpEvents(100);
    EXPECT_EQ(WriteFailMessages(), 2);
    // Every file holds whole packets only.
    ASSERT_TRUE(WaitIndexed(dm, 1 + 5 * 2 + 1));
    EXPECT_EQ(ReadBack(dm).size(), 12u);
}

// The automatic rotation's document cannot be written (a folder has taken its place): the
// failure is told once, the packets go on into the current file, and the rotation follows at
// the first SYNC after the document could be written again.
TEST(DataManagerWrite, RotationWaitsInTheCurrentFileUntilItsDocumentIsWritten)
{
    testsupport::TempDir dir;
    testsupport::Dialogs().Clear();
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    // The keeper's document that names the first file is on disk before the disk refuses.
    ASSERT_TRUE(FirstFileListedAsCurrent(dir.path()));
    fs::rename(dir / "S1.xvy", dir / "kept");
    fs::create_directories(dir / "S1.xvy" / "taken");
    std::uint32_t n = 0;
    for (; n < CDataManager::SYNCS_PER_FILE; ++n)
        ASSERT_EQ(Add(dm, Sync(n * 1000, 1000 + n)), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsDocumentSavePending(); }));
    for (int i = 0; i < 20; ++i, ++n)
        ASSERT_EQ(Add(dm, Sync(n * 1000, 1000 + n)), 1);
    EXPECT_EQ(dm.GetFileCount(), 1);
    EXPECT_EQ(FileSize(dir / "FILE0001.sds"), n * 22u);
    EXPECT_TRUE(fs::exists(dir / "FILE0002.sds"));
    EXPECT_EQ(FileSize(dir / "FILE0002.sds"), 0u);
    testsupport::PumpEvents(50);
    EXPECT_EQ(WriteFailMessages(), 1);

    EXPECT_EQ(WriteFailMessages({"Data write fail: the survey document \"" + (dir / "S1.xvy").string() +
                                 "\" could not be saved (Is a directory). Recording goes on; the document is saved "
                                 "again by itself until it succeeds. Until then packets go only into data files the "
                                 "document on disk lists: a file it lists already may still start at the next SYNC, "
                                 "but no other new data file is started."}),
              1);

    // Written again by the keeper, with no packet to prompt it.
    fs::remove_all(dir / "S1.xvy");
    fs::rename(dir / "kept", dir / "S1.xvy");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsNextFileReady(); }));
    EXPECT_FALSE(dm.IsDocumentSavePending());
    const Bytes rotating = Sync(n * 1000 + 1, 1000 + n);
    ASSERT_EQ(Add(dm, rotating), 1);
    EXPECT_EQ(dm.GetFileCount(), 2);
    EXPECT_EQ(testsupport::ReadFile(dir / "FILE0002.sds"), Concat({rotating}));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return SurveyDoc(dir.path()).find("FILE0002.sds</filename>\r\n<status>current") != std::string::npos; }));
    const std::string doc = SurveyDoc(dir.path());
    EXPECT_NE(doc.find("<filename>FILE0001.sds</filename>\r\n<status>complete</status>"), std::string::npos);
    EXPECT_NE(doc.find("<filename>FILE0002.sds</filename>\r\n<status>current</status>"), std::string::npos);
    testsupport::PumpEvents(50);
    EXPECT_EQ(WriteFailMessages(), 1);
}

// The failing-document box says what the recorder does: a file the document on disk lists
// already still starts at the next SYNC, and the one after it waits for a document.
TEST(DataManagerWrite, AFileTheDocumentOnDiskListsStartsWhileDocumentsFail)
{
    // The disk, refusing every document once it is full.
    class FillingDisk : public IDocumentDestination {
    public:
        std::atomic<bool> full{false};
        std::atomic<int> refused{0};
        bool Write(CSurvey& document, const xmldoc::Landing& landing, int* error) override
        {
            if (!full.load())
                return document.SaveIfChanged(error, landing);
            ++refused;
            *error = ENOSPC;
            return false;
        }
    } disk;
    testsupport::TempDir dir;
    testsupport::Dialogs().Clear();
    CDataManager dm(disk);
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    ASSERT_NE(SurveyDoc(dir.path()).find("FILE0002.sds"), std::string::npos);
    disk.full = true;
    EXPECT_TRUE(dm.SaveSurveyDocument());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return WriteFailMessages() == 1; }));
    EXPECT_EQ(WriteFailMessages({"(No space left on device)",
                                 "a file it lists already may still start at the next SYNC"}),
              1);

    const Bytes rotating = Sync(1000, 1001);
    ASSERT_EQ(Add(dm, rotating), 1);
    EXPECT_EQ(dm.GetFileCount(), 2);
    EXPECT_EQ(testsupport::ReadFile(dir / "FILE0002.sds"), Concat({rotating}));

    // The next is made, but not started, while no document lists it: SYNCs go on in the
    // current file once it is made and the keeper has tried a document that lists it.
    ASSERT_TRUE(dm.StartNewFile());
    const int refusedBefore = disk.refused.load();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return dm.GetNextFileState() == NextFileState::Made && disk.refused.load() > refusedBefore; }));
    for (std::uint32_t i = 2; i < 30; ++i)
        ASSERT_EQ(Add(dm, Sync(i * 1000, 1000 + i)), 1);
    EXPECT_EQ(dm.GetFileCount(), 2);
    EXPECT_EQ(dm.GetNextFileState(), NextFileState::Made);
    testsupport::PumpEvents(50);
    EXPECT_EQ(WriteFailMessages(), 1);
    dm.Close();
}

// Packets before a file's first SYNC are never read back: a fresh file gets one first.
TEST(DataManagerWrite, FreshFilesBeginWithASyncEvenWhenTheRotatingSyncFailed)
{
    testsupport::TempDir dir;
    testsupport::Dialogs().Clear();
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    ASSERT_EQ(Add(dm, Nmea(5, "$GPHDT,1*00")), 1);
    const Bytes rotating = Sync(1000, 1001);
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    {
        FileSizeLimit limit(10);
        EXPECT_EQ(Add(dm, rotating), 0);
    }
    EXPECT_EQ(FileSize(dir / "FILE0002.sds"), 0u);
    // The refused SYNC is not written: 0 said so. One for the moment opens the file instead,
    // and the SYNC offered again lands once, where it was offered.
    const Bytes fat = Fat(1100, 1, 20.f, 0.f);
    ASSERT_EQ(Add(dm, fat), 1);
    ASSERT_EQ(Add(dm, rotating), 1);
    const std::string second = testsupport::ReadFile(dir / "FILE0002.sds");
    ASSERT_EQ(second.size(), 22u + fat.size() + rotating.size());
    SDSHeader lead;
    std::memcpy(&lead, second.data(), sizeof lead);
    EXPECT_EQ(lead.tag, SDS_TAG_SYNC);
    EXPECT_NE(second.substr(0, 22), Concat({rotating})) << "the refused SYNC opened the file";
    EXPECT_EQ(second.substr(22), Concat({fat, rotating}));
    ASSERT_TRUE(WaitIndexed(dm, 5));
    EXPECT_EQ(dm.GetHeaderIndexEntry(3)->tag, SDS_TAG_FAT);
    EXPECT_EQ(dm.GetHeaderIndexEntry(3)->fileIndex, 1);
    dm.Close();

    // Reopened for appending: the first packet is not a SYNC, so one for the moment goes first,
    // on the reference clock the recorder keeps (the wall's may step meanwhile).
    ASSERT_TRUE(dm.OpenSurvey((dir / "S1.xvy").string(), SurveyUse::Continue));
    const Bytes nav = Nav(5000, 59.0, 10.0, 1.f, 2.f, 3.f);
    const std::uint64_t addedFrom = CReferenceTime().GetTime();
    ASSERT_EQ(Add(dm, nav), 1);
    const std::uint64_t addedTo = CReferenceTime().GetTime();
    const std::string third = testsupport::ReadFile(dir / "FILE0003.sds");
    ASSERT_EQ(third.size(), 22u + nav.size());
    SDSHeader h;
    std::memcpy(&h, third.data(), sizeof h);
    EXPECT_EQ(h.tag, SDS_TAG_SYNC);
    EXPECT_TRUE(IsSDSHeaderValid(&h));
    std::uint32_t reference;
    std::memcpy(&reference, third.data() + 16, 4);
    EXPECT_GE(reference, addedFrom);
    EXPECT_LE(reference, addedTo);
    EXPECT_EQ(third.substr(22), std::string(nav.begin(), nav.end()));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        for (int i = 0; i < dm.GetHeaderIndexCount(); ++i)
            if (dm.GetHeaderIndexEntry(i)->tag == SDS_TAG_NAV)
                return true;
        return false;
    }));
    // A producer's own SYNC first needs none of ours.
    dm.Close();
    ASSERT_TRUE(dm.OpenSurvey((dir / "S1.xvy").string(), SurveyUse::Continue));
    const Bytes sync = Sync(9000, 1009);
    ASSERT_EQ(Add(dm, sync), 1);
    ASSERT_EQ(Add(dm, nav), 1);
    EXPECT_EQ(testsupport::ReadFile(dir / "FILE0004.sds"), Concat({sync, nav}));
}

namespace {

// The boxes whose text holds every part given.
int Boxes(std::initializer_list<std::string> parts)
{
    int n = 0;
    for (auto& m : testsupport::Dialogs().messages)
        n += std::all_of(parts.begin(), parts.end(),
                         [&](const std::string& p) { return m.text.find(p) != std::string::npos; });
    return n;
}

} // namespace

// A session's first document is on disk before a packet goes into its first file, as at a
// rotation. When it cannot be written, nothing is recorded, no file is left behind, and the
// box says why with the disk's own reason (the document did not exist yet: nothing may stand
// in for that reason).
TEST(DataManagerWrite, AFirstDocumentThatCannotBeSavedStartsNoRecording)
{
    testsupport::TempDir dir;
    const fs::path doc = dir / "S1.xvy";
    CDataManager dm;
    {
        testsupport::Dialogs().Clear();
        FileSizeLimit limit(64);
        EXPECT_FALSE(dm.NewSurvey(SurveyRecord(dir.path())));
    }
    EXPECT_FALSE(dm.IsRecording());
    EXPECT_FALSE(dm.HasSurvey());
    EXPECT_EQ(Add(dm, Sync(0, 1000)), 0);
    EXPECT_FALSE(fs::exists(dir / "FILE0001.sds"));
    EXPECT_FALSE(fs::exists(doc));
    EXPECT_EQ(Boxes({"cannot be recorded", doc.string(), "could not be saved", "File too large", "Nothing is recorded"}),
              1);

    // A Continue likewise: the document on disk stays as it was and lists no new file.
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    dm.Close();
    const std::string before = testsupport::ReadFile(doc);
    {
        testsupport::Dialogs().Clear();
        FileSizeLimit limit(before.size() + 8);
        EXPECT_FALSE(dm.OpenSurvey(doc.string(), SurveyUse::Continue));
    }
    EXPECT_FALSE(dm.IsRecording());
    EXPECT_EQ(Add(dm, Sync(1000, 1001)), 0);
    EXPECT_FALSE(fs::exists(dir / "FILE0002.sds"));
    EXPECT_EQ(testsupport::ReadFile(doc), before);
    EXPECT_EQ(Boxes({"cannot be continued", doc.string(), "could not be saved", "File too large", "nothing is recorded"}),
              1);
    ASSERT_TRUE(dm.OpenSurvey(doc.string(), SurveyUse::Continue));
    EXPECT_EQ(dm.GetFileName(1), "FILE0002.sds");
}

// An empty listed file (a Continue that recorded nothing and was killed) leaves the disk only
// once a document without it is there: when none can be written, both stay as they were, and
// the survey still opens and continues afterwards.
TEST(DataManagerWrite, AnEmptyListedFileGoesOnlyOnceADocumentWithoutItIsOnDisk)
{
    testsupport::TempDir dir;
    const fs::path doc = dir / "S1.xvy";
    CSurvey killed = SurveyRecord(dir.path());
    killed.AddFile("FILE0001.sds", true);
    killed.AddFile("FILE0002.sds", true);
    ASSERT_TRUE(killed.Save());
    testsupport::WriteFile(dir / "FILE0001.sds", Concat({Sync(0, 1000)}));
    testsupport::WriteFile(dir / "FILE0002.sds", "");
    const std::string listed = testsupport::ReadFile(doc);

    CDataManager dm;
    testsupport::Dialogs().Clear();
    {
        FileSizeLimit limit(64);
        ASSERT_TRUE(dm.OpenSurvey(doc.string(), SurveyUse::Playback));
        EXPECT_TRUE(fs::exists(dir / "FILE0002.sds")) << "removed while the document on disk lists it";
        dm.Close();
    }
    EXPECT_EQ(testsupport::ReadFile(doc), listed);
    testsupport::PumpEvents(50);
    EXPECT_EQ(testsupport::Dialogs().messages.size(), 0u) << "a playback that changed nothing has nothing to tell";

    ASSERT_TRUE(dm.OpenSurvey(doc.string(), SurveyUse::Continue));
    EXPECT_EQ(dm.GetFileCount(), 2);
    EXPECT_EQ(dm.GetFileName(1), "FILE0002.sds");
    ASSERT_EQ(Add(dm, Sync(1000, 1001)), 1);
    dm.Close();
    EXPECT_EQ(FileSize(dir / "FILE0002.sds"), 22u);
}

// Every earlier file is complete once a session begins, also where a kill left more than one
// current or a file that was switched to still listed as not yet written.
TEST(DataManagerWrite, AContinueListsEveryEarlierFileComplete)
{
    testsupport::TempDir dir;
    const fs::path doc = dir / "S1.xvy";
    auto entry = [](const std::string& name, const std::string& status) {
        return "<file>\r\n<filename>" + name + "</filename>\r\n<status>" + status + "</status>\r\n</file>\r\n";
    };
    testsupport::WriteFile(doc, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<project id=\"7\" temporary=\"false\" "
                                "version=\"1\">\r\n<fileprefix>FILE</fileprefix>\r\n<run>\r\n" +
                                    entry("FILE0001.sds", "current") + entry("FILE0002.sds", "current") +
                                    entry("FILE0003.sds", "none") + entry("FILE0004.sds", "kept") +
                                    "</run>\r\n</project>\r\n");
    for (const char* name : {"FILE0001.sds", "FILE0002.sds", "FILE0003.sds", "FILE0004.sds"})
        testsupport::WriteFile(dir / name, Concat({Sync(0, 1000)}));
    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey(doc.string(), SurveyUse::Continue));
    // The keeper writes the document that names the session's first file.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return testsupport::ReadFile(doc).find("<filename>FILE0005.sds</filename>\r\n<status>current</status>") !=
               std::string::npos;
    }));
    const std::string text = testsupport::ReadFile(doc);
    for (const char* name : {"FILE0001.sds", "FILE0002.sds", "FILE0003.sds"})
        EXPECT_NE(text.find(std::string("<filename>") + name + "</filename>\r\n<status>complete</status>"),
                  std::string::npos)
            << name << "\n" << text;
    EXPECT_NE(text.find("<filename>FILE0004.sds</filename>\r\n<status>kept</status>"), std::string::npos)
        << "another program's word stays";
    EXPECT_NE(text.find("<filename>FILE0005.sds</filename>\r\n<status>current</status>"), std::string::npos);
}

// The status line names the file being written only while it is: a close clears it. A final
// document that cannot be written is told.
TEST(DataManagerWrite, StatusLineAndTheLastDocumentsFailureAreTold)
{
    testsupport::TempDir dir;
    MainWindowScope main;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    ASSERT_TRUE(dm.StartNewFile());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsNextFileReady(); }));
    ASSERT_EQ(Add(dm, Sync(1000, 1001)), 1);
    testsupport::PumpEvents(50);
    {
        std::lock_guard<std::mutex> g(main.wnd.lock);
        EXPECT_EQ(main.wnd.status, (std::vector<std::string>{"A new data file is being made; it starts at the next SYNC.",
                                                              "Recording into the data file \"FILE0002.sds\"."}));
        main.wnd.status.clear();
    }
    testsupport::Dialogs().Clear();
    {
        FileSizeLimit limit(64);
        dm.Close();
    }
    testsupport::PumpEvents(50);
    {
        std::lock_guard<std::mutex> g(main.wnd.lock);
        // What the close waits for, then the file's line cleared with it.
        EXPECT_EQ(main.wnd.status, (std::vector<std::string>{CDataManager::kClosingSurvey, "", ""}));
    }
    EXPECT_EQ(WriteFailMessages({(dir / "S1.xvy").string(), "could not be saved as the survey was closed",
                                 "File too large"}),
              1);
}

// Ins with automatic naming off and no name typed: the box speaks of a typed name used up only
// once one was.
TEST(DataManagerWrite, ANewFileWithoutATypedNameIsRefusedInTrueWords)
{
    testsupport::TempDir dir;
    testsupport::Dialogs().Clear();
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    dm.SetAutoFileNaming(false);
    const std::string refused = "A new data file cannot be started: automatic file naming is off and no name is "
                                "typed for it%s. Type a name in the File Control window and press Start New File "
                                "there. Recording goes on in the current data file.";
    EXPECT_FALSE(dm.StartNewFile());
    testsupport::PumpEvents(50);
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, platform::Format(refused.c_str(), ""));

    dm.SetNextFileName("line");
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    ASSERT_EQ(Add(dm, Sync(1000, 1001)), 1);
    ASSERT_EQ(dm.GetFileName(1), "LINE_0001.sds");
    testsupport::Dialogs().Clear();
    EXPECT_FALSE(dm.StartNewFile());
    testsupport::PumpEvents(50);
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text,
              platform::Format(refused.c_str(), " (a typed name names one file, and the last one was used)"));
    EXPECT_EQ(dm.GetFileCount(), 2);
}

// A next file that cannot be made (its series is used up by a file another left in the folder)
// says how it is tried again: by the count alone, by hand alone, or either.
TEST(DataManagerWrite, AFailedNextFileSaysHowItIsTriedAgain)
{
    const struct {
        const char* what;
        bool automatic;
        bool pressed;
        const char* again;
    } cases[] = {
        {"the hour's file", true, false, "; a new file is tried again after another hour."},
        {"pressed, named automatically", true, true,
         "; press \"Start New File\" to try again; otherwise a new file is tried again after another hour."},
        {"pressed, typed", false, true, "; press \"Start New File\" to try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        testsupport::Dialogs().Clear();
        CDataManager dm;
        ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
        ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
        testsupport::WriteFile(dir / (c.automatic ? "FILE999999999999999999.sds" : "LINE_999999999999999999.sds"), "x");
        if (!c.automatic) {
            dm.SetAutoFileNaming(false);
            dm.SetNextFileName("line");
        }
        std::uint32_t n = 1;
        if (c.pressed)
            ASSERT_TRUE(dm.StartNewFile());
        else
            for (; n < CDataManager::SYNCS_PER_FILE; ++n)
                ASSERT_EQ(Add(dm, Sync(n * 1000, 1000 + n)), 1);
        ASSERT_TRUE(testsupport::WaitUntil([] { return WriteFailMessages() > 0; }));
        ASSERT_EQ(WriteFailMessages({"the next data file", "used up"}), 1);
        const std::string& text = testsupport::Dialogs().messages[0].text;
        EXPECT_EQ(text.substr(text.size() - std::strlen(c.again)), c.again) << text;
        ASSERT_EQ(Add(dm, Sync(n * 1000, 1000 + n)), 1);
        EXPECT_EQ(dm.GetFileCount(), 1);
    }
}

// While documents fail, no new file starts (none the document on disk does not list): a press
// says the file waits for the document, and the file starts at the next SYNC once it is saved.
TEST(DataManagerWrite, APressWhileDocumentsFailSaysTheFileWaitsForTheDocument)
{
    class FillingDisk : public IDocumentDestination {
    public:
        std::atomic<bool> full{false};
        bool Write(CSurvey& document, const xmldoc::Landing& landing, int* error) override
        {
            if (!full.load())
                return document.SaveIfChanged(error, landing);
            *error = ENOSPC;
            return false;
        }
    } disk;
    testsupport::TempDir dir;
    testsupport::Dialogs().Clear();
    MainWindowScope main;
    CDataManager dm(disk);
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    disk.full = true;
    dm.SaveSurveyDocument();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsDocumentSavePending(); }));
    ASSERT_TRUE(dm.StartNewFile());
    std::uint32_t n = 1;
    for (; n < 20; ++n)
        ASSERT_EQ(Add(dm, Sync(n * 1000, 1000 + n)), 1);
    EXPECT_EQ(dm.GetFileCount(), 1);
    testsupport::PumpEvents(50);
    {
        std::lock_guard<std::mutex> g(main.wnd.lock);
        EXPECT_EQ(main.wnd.status, (std::vector<std::string>{"A new data file is asked for; it starts at the next SYNC "
                                                              "once the survey document can be saved again."}));
        main.wnd.status.clear();
    }

    disk.full = false;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsNextFileReady(); }));
    ASSERT_EQ(Add(dm, Sync(n * 1000, 1000 + n)), 1);
    EXPECT_EQ(dm.GetFileCount(), 2);
    testsupport::PumpEvents(50);
    std::lock_guard<std::mutex> g(main.wnd.lock);
    EXPECT_EQ(main.wnd.status, (std::vector<std::string>{"Recording into the data file \"FILE0002.sds\"."}));
}

// A recorder whose document keeper cannot start would record into files no document lists,
// and one whose preparer cannot start would never start a new file: it records nothing, says
// which thread it lacks, and leaves nothing behind. The keeper starts first.
TEST(DataManagerWrite, ARecorderThatCannotStartItsThreadsRecordsNothingAndSaysSo)
{
    const struct {
        int startsBefore;
        const char* thread;
    } cases[] = {
        {0, "could not start its thread that saves the survey document"},
        {1, "could not start its thread that makes the next data file ahead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thread);
        testsupport::TempDir dir;
        testsupport::Dialogs().Clear();
        CDataManager dm;
        platform::FailThreadStarts(1, c.startsBefore);
        EXPECT_FALSE(dm.NewSurvey(SurveyRecord(dir.path())));
        platform::FailThreadStarts(0);
        EXPECT_FALSE(dm.IsRecording());
        EXPECT_EQ(Add(dm, Sync(0, 1000)), 0);
        EXPECT_TRUE(fs::is_empty(dir.path()));
        EXPECT_EQ(Boxes({"cannot be recorded", c.thread, "Resource temporarily unavailable"}), 1);
        ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
        ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    }
}

namespace {

// The disk, with every survey document that reaches it counted; while `failing` is set, the
// disk refuses them. The file each write left is noted: a document replaced by any other way
// is another file.
class CountedDocuments : public IDocumentDestination {
public:
    std::atomic<int> writes{0};
    std::atomic<bool> failing{false};
    std::atomic<ino_t> landed{0};
    bool Write(CSurvey& document, const xmldoc::Landing& landing, int* error) override
    {
        ++writes;
        if (failing.load()) {
            *error = ENOSPC;
            return false;
        }
        if (!DiskDocuments().Write(document, landing, error))
            return false;
        landed = FileId(document.GetDocumentPath());
        return true;
    }
    static ino_t FileId(const std::string& path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

} // namespace

// Close writes the survey's last document once. Written, the recorded file is complete in it;
// refused, the document on disk stays as last saved, as the box says, and nothing writes it
// behind the refusal's back: no retry is left pending, and by the time the manager is gone
// Close's write is still the only one, in either row.
TEST(DataManagerWrite, CloseWritesTheLastDocumentOnce)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "written");
        testsupport::TempDir dir;
        testsupport::Dialogs().Clear();
        CountedDocuments documents;
        std::string before;
        int writes = 0;
        {
            CDataManager dm(documents);
            ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
            ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
            // The keeper writes the document that names the first file as the current one.
            ASSERT_TRUE(testsupport::WaitUntil([&] {
                before = SurveyDoc(dir.path());
                return before.find("<filename>FILE0001.sds</filename>\r\n<status>current</status>") !=
                       std::string::npos;
            }));
            documents.failing = refused;
            writes = documents.writes.load();
            dm.Close();
            EXPECT_EQ(documents.writes.load() - writes, 1);
            EXPECT_FALSE(dm.IsDocumentSavePending()) << "a write left to be retried";
            testsupport::PumpEvents(20);
        }
        EXPECT_EQ(documents.writes.load() - writes, 1) << "written again after Close";
        EXPECT_EQ(CountedDocuments::FileId((dir / "S1.xvy").string()), documents.landed.load())
            << "replaced on the disk past the destination";
        const std::string after = SurveyDoc(dir.path());
        if (refused)
            EXPECT_EQ(after, before);
        else
            EXPECT_NE(after.find("<filename>FILE0001.sds</filename>\r\n<status>complete</status>"),
                      std::string::npos)
                << after;
        EXPECT_EQ(WriteFailMessages({"could not be saved as the survey was closed"}), refused ? 1 : 0);
    }
}
