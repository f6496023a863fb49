// The recorder's three parts on their own, each joined to small fakes of the interfaces that
// the data manager otherwise provides: the writer, the reader and the element decoder.
#include "RecordingFixture.h"

#include "platform/Clock.h"
#include "recording/DataReader.h"
#include "recording/DataWriter.h"
#include "recording/DocumentKeeper.h"
#include "recording/ElementDecoder.h"

#include <gtest/gtest-spi.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace rectest;
namespace fs = std::filesystem;
using namespace sdsbuild;

namespace {

class FakeFollower : public IWriteFollower {
public:
    std::atomic<int> wakes{0};
    std::int64_t offset = -1;
    void OnPacketWritten() override { ++wakes; }
    std::int64_t GetStampOffset() const override { return offset; }
};

int Write(CDataWriter& w, const Bytes& p, CNavRecord* fix = nullptr, bool* announce = nullptr)
{
    CNavRecord f;
    bool a = false;
    const int r = w.AddPacket(reinterpret_cast<const SDSHeader*>(p.data()), p.data() + 16, fix ? fix : &f,
                              announce ? announce : &a);
    return r;
}

std::string Concat(const std::vector<Bytes>& packets)
{
    const Bytes all = Join(packets);
    return std::string(all.begin(), all.end());
}

} // namespace

TEST(DataWriter, RecordsRotatesAndWakesItsFollowerOncePerPacketWritten)
{
    testsupport::TempDir dir;
    FakeFollower follower;
    CDataWriter writer(follower);
    EXPECT_EQ(Write(writer, Sync(0, 1000)), 0) << "nothing to record into";
    auto* survey = new CSurvey(SurveyRecord(dir.path()));
    std::string name;
    ASSERT_TRUE(writer.BeginSurvey(std::unique_ptr<CSurvey>(survey), SurveyRecording::New, &name));
    EXPECT_EQ(name, "FILE0001.sds");
    EXPECT_TRUE(writer.IsRecording());

    const std::vector<Bytes> first = {Sync(0, 1000), Fat(10, 1, 3.f, 0.f)};
    for (auto& p : first)
        ASSERT_EQ(Write(writer, p), 1);
    ASSERT_TRUE(testsupport::StartNewFileNow(writer));
    const Bytes rotating = Sync(1000, 1001);
    ASSERT_EQ(Write(writer, rotating), 1);
    EXPECT_EQ(follower.wakes.load(), 3);
    EXPECT_EQ(testsupport::ReadFile(dir / "FILE0001.sds"), Concat(first));
    EXPECT_EQ(testsupport::ReadFile(dir / "FILE0002.sds"), Concat({rotating}));

    bool listed = false;
    EXPECT_EQ(writer.DataFilePath(1, &listed), (dir / "FILE0002.sds").string());
    EXPECT_TRUE(listed);
    EXPECT_EQ(writer.DataFilePath(2, &listed), "");
    EXPECT_FALSE(listed);

    const std::unique_ptr<CSurvey> back = writer.EndSurvey();
    ASSERT_EQ(back.get(), survey);
    EXPECT_EQ(back->GetFileCount(), 2);
    EXPECT_FALSE(writer.IsRecording());
    EXPECT_EQ(Write(writer, Sync(2000, 1002)), 0);
    EXPECT_EQ(follower.wakes.load(), 3);
}

TEST(DataWriter, NavFixTakesTheReadersStampOffsetAndNeedsAValue)
{
    testsupport::TempDir dir;
    FakeFollower follower;
    CDataWriter writer(follower);
    ASSERT_TRUE(writer.BeginSurvey(std::make_unique<CSurvey>(SurveyRecord(dir.path())), SurveyRecording::New, nullptr));
    CNavRecord fix;
    bool announce = false;
    ASSERT_EQ(Write(writer, Nav(1000, 59.5, 10.5, 1.f, 2.f, 3.f), &fix, &announce), 1);
    EXPECT_TRUE(announce);
    EXPECT_EQ(fix.GetTimeStamp(), 1000u);
    follower.offset = 500;
    ASSERT_EQ(Write(writer, Nav(1100, NO_VALUE_D, NO_VALUE_D, 7.f, NO_VALUE, NO_VALUE), &fix, &announce), 1);
    EXPECT_TRUE(announce);
    EXPECT_EQ(fix.GetTimeStamp(), 1600u);
    EXPECT_DOUBLE_EQ(fix.GetLatitude(), 59.5) << "a missing value keeps the last one";
    EXPECT_FLOAT_EQ(fix.GetCourse(), 7.f);
    ASSERT_EQ(Write(writer, Nav(1200, NO_VALUE_D, NO_VALUE_D, NO_VALUE, NO_VALUE, NO_VALUE), &fix, &announce), 1);
    EXPECT_FALSE(announce);
    // A NAV packet too short for its layout is recorded, never read as a fix.
    ASSERT_EQ(Write(writer, Packet(SDS_TAG_NAV, Bytes(20, 1)), &fix, &announce), 1);
    EXPECT_FALSE(announce);
    writer.EndSurvey();
}

TEST(DataWriter, FileListAsTheReaderSeesIt)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "S.xvy",
                           "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<project version=\"1\">\r\n<run>\r\n"
                           "<file>\r\n<filename>A.sds</filename>\r\n<status>none</status>\r\n</file>\r\n"
                           "<file>\r\n<filename>B.sds</filename>\r\n<status>none</status>\r\n</file>\r\n"
                           "<file>\r\n<filename>../C.sds</filename>\r\n<status>complete</status>\r\n</file>\r\n"
                           "<file>\r\n<filename>A.sds</filename>\r\n<status>complete</status>\r\n</file>\r\n"
                           "</run>\r\n</project>\r\n");
    auto survey = std::make_unique<CSurvey>();
    survey->SetFolder(dir.path().string());
    survey->SetName("S");
    ASSERT_TRUE(survey->Load());
    FakeFollower follower;
    CDataWriter writer(follower);
    ASSERT_TRUE(writer.BeginSurvey(std::move(survey), SurveyRecording::None, nullptr));
    EXPECT_FALSE(writer.IsRecording());
    const struct {
        int index;
        bool listed;
        std::string path;
    } cases[] = {
        {0, true, (dir / "A.sds").string()},   // every file whatever its status
        {1, true, (dir / "B.sds").string()},
        {2, true, ""},                         // listed, but not a bare name: skipped
        {3, true, ""},                         // listed again: read once, where first listed
        {4, false, ""},
        {-1, false, ""},
    };
    for (const auto& c : cases) {
        bool listed = !c.listed;
        EXPECT_EQ(writer.DataFilePath(c.index, &listed), c.path) << c.index;
        EXPECT_EQ(listed, c.listed) << c.index;
    }
    writer.EndSurvey();
}

namespace {

// Document saves that list a given file wait at a gate, on their way to the disk, until the
// test opens it.
class GatedDocuments : public IDocumentDestination {
public:
    explicit GatedDocuments(std::string gatedName) : m_gatedName(std::move(gatedName)) {}
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> l(m_lock);
        return m_changed.wait_for(l, std::chrono::seconds(20), [&] { return m_held; });
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    bool Write(CSurvey& document, const xmldoc::Landing& landing, int* error) override
    {
        bool gated = false;
        for (int i = 0; i < document.GetFileCount(); ++i)
            gated = gated || document.GetFile(i).GetFileName() == m_gatedName;
        if (gated) {
            std::unique_lock<std::mutex> l(m_lock);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(l, [&] { return m_open; });
        }
        return DiskDocuments().Write(document, landing, error);
    }

private:
    const std::string m_gatedName;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
};

// Opens the gate as the test ends, however it ends, so that nothing waits at it for ever.
struct OpenAtEnd {
    GatedDocuments& gate;
    ~OpenAtEnd() { gate.Open(); }
};

// A writer whose documents pass a gate, opened before the writer goes.
struct GatedRecorder {
    explicit GatedRecorder(std::string gatedName) : gate(std::move(gatedName)) {}
    ~GatedRecorder() { gate.Open(); }
    FakeFollower follower;
    GatedDocuments gate;
    CDataWriter writer{follower, gate};
};

std::string Document(const fs::path& folder)
{
    return testsupport::ReadFile(folder / "S1.xvy");
}

bool Lists(const std::string& document, const std::string& name, const char* status)
{
    return document.find("<filename>" + name + "</filename>\r\n<status>" + status + "</status>") !=
           std::string::npos;
}

} // namespace

// However long the document that lists the next file takes to reach the disk, no producer
// waits for it: the packets go on into the current file, and the next file, listed on disk
// before anything lands in it, starts at the first SYNC after.
TEST(DataWriter, NoProducerWaitsForTheRotationsDocument)
{
    testsupport::TempDir dir;
    GatedRecorder recorder("FILE0002.sds");
    CDataWriter& writer = recorder.writer;
    ASSERT_TRUE(writer.BeginSurvey(std::make_unique<CSurvey>(SurveyRecord(dir.path())), SurveyRecording::New, nullptr));
    std::uint32_t n = 0;
    auto sync = [&n] {
        ++n;
        return Sync(n * 1000, 1000 + n);
    };
    // Up to the SYNC at which the next file is made ahead.
    while (n < CDataWriter::SYNCS_PER_FILE - CDataWriter::SYNCS_AHEAD)
        ASSERT_EQ(Write(writer, sync()), 1);
    ASSERT_TRUE(recorder.gate.WaitUntilHeld());

    // Its document held at the gate, the SYNC that is due and those after it are written.
    auto producer = std::async(std::launch::async, [&] {
        int written = 0;
        for (unsigned i = 0; i < CDataWriter::SYNCS_AHEAD + 5; ++i)
            written += Write(writer, sync());
        return written;
    });
    const bool returned = producer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned)
        recorder.gate.Open();
    ASSERT_TRUE(returned) << "a producer waited for the document";
    EXPECT_EQ(producer.get(), static_cast<int>(CDataWriter::SYNCS_AHEAD + 5));
    EXPECT_EQ(FileSize(dir / "FILE0001.sds"), n * 22u);
    EXPECT_TRUE(fs::exists(dir / "FILE0002.sds"));
    EXPECT_EQ(FileSize(dir / "FILE0002.sds"), 0u);
    EXPECT_FALSE(Lists(Document(dir.path()), "FILE0002.sds", "current"));
    EXPECT_EQ(writer.GetNextFileState(), NextFileState::Made) << "made, not listed";
    bool listed = true;
    EXPECT_EQ(writer.DataFilePath(1, &listed), "");
    EXPECT_FALSE(listed) << "the reader does not look for it yet";

    recorder.gate.Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return writer.IsNextFileReady(); }));
    // Were the recorder killed now, the document would list the file being written as such,
    // and the one made ahead as not yet written.
    const std::string before = Document(dir.path());
    EXPECT_TRUE(Lists(before, "FILE0001.sds", "current"));
    EXPECT_TRUE(Lists(before, "FILE0002.sds", "none"));
    EXPECT_EQ(FileSize(dir / "FILE0002.sds"), 0u);
    const Bytes rotating = sync();
    ASSERT_EQ(Write(writer, rotating), 1);
    EXPECT_EQ(FileSize(dir / "FILE0001.sds"), (n - 1) * 22u);
    EXPECT_EQ(testsupport::ReadFile(dir / "FILE0002.sds"), Concat({rotating}));
    EXPECT_EQ(writer.DataFilePath(1, &listed), (dir / "FILE0002.sds").string());
    EXPECT_TRUE(listed);
    EXPECT_EQ(writer.GetNextFileState(), NextFileState::None) << "taken by the switch";
    // The keeper then writes the switch down; a document it copied before the switch may
    // land first.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        const std::string document = Document(dir.path());
        return Lists(document, "FILE0001.sds", "complete") && Lists(document, "FILE0002.sds", "current");
    })) << Document(dir.path());
}

// A sonar already streaming as recording begins: nothing of it is acknowledged until the
// document that lists the session's first file is on disk, as at a rotation (made ahead,
// listed, then taken and named by the survey); a kill before then leaves no packet outside
// the survey.
TEST(DataWriter, NoPacketGoesIntoTheFirstFileBeforeADocumentListsIt)
{
    testsupport::TempDir dir;
    GatedRecorder recorder("FILE0001.sds");
    CDataWriter& writer = recorder.writer;
    FakeFollower& follower = recorder.follower;
    auto begun = std::async(std::launch::async, [&] {
        return writer.BeginSurvey(std::make_unique<CSurvey>(SurveyRecord(dir.path())), SurveyRecording::New, nullptr);
    });
    const OpenAtEnd openAtEnd{recorder.gate};
    ASSERT_TRUE(recorder.gate.WaitUntilHeld());
    EXPECT_EQ(Write(writer, Sync(1000, 1001)), 0);
    EXPECT_EQ(Write(writer, Fat(1010, 1, 1.f, 0.f)), 0);
    EXPECT_EQ(FileSize(dir / "FILE0001.sds"), 0u);
    EXPECT_FALSE(fs::exists(dir / "S1.xvy"));
    EXPECT_EQ(follower.wakes.load(), 0);
    EXPECT_EQ(writer.GetNextFileState(), NextFileState::Made) << "made, not listed";
    bool listed = true;
    EXPECT_EQ(writer.DataFilePath(0, &listed), "");
    EXPECT_FALSE(listed) << "the survey names it only once it is taken";

    recorder.gate.Open();
    ASSERT_TRUE(begun.get());
    // Listed ahead by the document BeginSurvey wrote; named by the keeper's next.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Lists(Document(dir.path()), "FILE0001.sds", "current"); }));
    EXPECT_EQ(writer.GetNextFileState(), NextFileState::None) << "taken";
    const Bytes sync = Sync(2000, 1002);
    ASSERT_EQ(Write(writer, sync), 1);
    EXPECT_EQ(testsupport::ReadFile(dir / "FILE0001.sds"), Concat({sync}));
}

// A file made ahead whose name no longer fits goes, never written: first out of the document
// on disk, then off the disk; another is made when a rotation is still wanted.
TEST(DataWriter, AFileMadeAheadThatNoLongerFitsIsWithdrawn)
{
    testsupport::TempDir dir;
    FakeFollower follower;
    CDataWriter writer(follower);
    ASSERT_TRUE(writer.BeginSurvey(std::make_unique<CSurvey>(SurveyRecord(dir.path())), SurveyRecording::New, nullptr));
    std::uint32_t n = 0;
    auto sync = [&n] {
        ++n;
        return Sync(n * 1000, 1000 + n);
    };
    // Withdrawn: no stale file waits any more, and the file is gone from the disk and from the
    // document, which still lists the file being written as current.
    auto withdrawn = [&](const std::string& name, const std::string& current) {
        if (!testsupport::WaitUntil([&] { return writer.GetStaleFileCount() == 0; }))
            return false;
        const std::string document = Document(dir.path());
        return !fs::exists(dir / name) && Lists(document, current, "current") &&
               document.find(name) == std::string::npos;
    };
    auto ready = [&] { return testsupport::WaitUntil([&] { return writer.IsNextFileReady(); }); };

    // Automatic naming turned off near the rotation: the file made for it goes, and the SYNC
    // count no longer rotates.
    while (n < CDataWriter::SYNCS_PER_FILE - CDataWriter::SYNCS_AHEAD)
        ASSERT_EQ(Write(writer, sync()), 1);
    ASSERT_TRUE(ready());
    writer.SetAutoFileNaming(false);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return writer.GetNextFileState() == NextFileState::None; }));
    EXPECT_TRUE(withdrawn("FILE0002.sds", "FILE0001.sds"));
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Write(writer, sync()), 1);
    EXPECT_EQ(writer.GetFileCount(), 1);

    // A typed name changed after the request: the file of the first name goes, one of the
    // second is made.
    writer.SetNextFileName("line.sds");
    ASSERT_TRUE(testsupport::StartNewFileNow(writer));
    EXPECT_TRUE(Lists(Document(dir.path()), "LINE_0001.sds", "none"));
    writer.SetNextFileName("turn.sds");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(dir / "TURN_0001.sds"); }));
    EXPECT_TRUE(withdrawn("LINE_0001.sds", "FILE0001.sds"));
    ASSERT_TRUE(ready());
    const Bytes rotating = sync();
    ASSERT_EQ(Write(writer, rotating), 1);
    EXPECT_EQ(writer.GetFileName(1), "TURN_0001.sds");
    EXPECT_EQ(testsupport::ReadFile(dir / "TURN_0001.sds"), Concat({rotating}));

    // The request dropped: its file goes.
    writer.SetNextFileName("pass.sds");
    ASSERT_TRUE(testsupport::StartNewFileNow(writer));
    writer.ResetFileNaming();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return writer.GetNextFileState() == NextFileState::None; }));
    EXPECT_TRUE(withdrawn("PASS_0001.sds", "TURN_0001.sds"));

    // Recording ended with a file made ahead: it goes before the survey is handed back.
    writer.SetAutoFileNaming(false);
    ASSERT_TRUE(testsupport::StartNewFileNow(writer));
    ASSERT_TRUE(fs::exists(dir / "PASS_0001.sds"));
    std::unique_ptr<CSurvey> survey = writer.EndSurvey();
    ASSERT_NE(survey, nullptr);
    EXPECT_EQ(survey->GetFileCount(), 2);
    survey.reset();
    EXPECT_FALSE(fs::exists(dir / "PASS_0001.sds"));
    EXPECT_EQ(Document(dir.path()).find("PASS_0001.sds"), std::string::npos);
    EXPECT_TRUE(Lists(Document(dir.path()), "TURN_0001.sds", "complete"));
}

// A file made ahead whose name changes before any document listed it goes stale at once; the
// document then on its way still lists it, so it leaves the disk only after a later one.
TEST(DataWriter, AFileMadeAheadGoesStaleBeforeItIsListed)
{
    testsupport::TempDir dir;
    GatedRecorder recorder("LINE_0001.sds");
    CDataWriter& writer = recorder.writer;
    ASSERT_TRUE(writer.BeginSurvey(std::make_unique<CSurvey>(SurveyRecord(dir.path())), SurveyRecording::New, nullptr));
    ASSERT_EQ(Write(writer, Sync(1000, 1001)), 1);
    writer.SetAutoFileNaming(false);
    writer.SetNextFileName("line.sds");
    ASSERT_TRUE(writer.StartNewFile());
    ASSERT_TRUE(recorder.gate.WaitUntilHeld());
    EXPECT_EQ(writer.GetNextFileState(), NextFileState::Made);
    EXPECT_FALSE(writer.IsNextFileReady());

    writer.SetNextFileName("turn.sds");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(dir / "TURN_0001.sds"); }));
    EXPECT_EQ(writer.GetStaleFileCount(), 1);
    EXPECT_TRUE(fs::exists(dir / "LINE_0001.sds")) << "a document listing it is on its way";
    recorder.gate.Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return writer.IsNextFileReady() && writer.GetStaleFileCount() == 0; }));
    EXPECT_FALSE(fs::exists(dir / "LINE_0001.sds"));
    const std::string document = Document(dir.path());
    EXPECT_EQ(document.find("LINE_0001.sds"), std::string::npos);
    EXPECT_TRUE(Lists(document, "TURN_0001.sds", "none"));
    ASSERT_EQ(Write(writer, Sync(2000, 1002)), 1);
    EXPECT_EQ(writer.GetFileName(1), "TURN_0001.sds");
    EXPECT_EQ(writer.GetNextFileState(), NextFileState::None);
}

namespace {

const char* StateName(NextFileState state)
{
    switch (state) {
    case NextFileState::None: return "None";
    case NextFileState::Made: return "Made";
    case NextFileState::Listed: return "Listed";
    case NextFileState::Taken: return "Taken";
    case NextFileState::StaleListed: return "StaleListed";
    case NextFileState::Withdrawn: return "Withdrawn";
    case NextFileState::Removed: return "Removed";
    case NextFileState::Left: return "Left";
    }
    return "?";
}

// A refused move is a fault of the recorder: it fails whichever test of this program made it,
// on whatever thread.
void FailTheTest(const std::string& fileName, NextFileState from, NextFileState to)
{
    ADD_FAILURE() << "the recorder refused to move \"" << fileName << "\" from " << StateName(from) << " to "
                  << StateName(to);
}

class RefusedMovesFail : public ::testing::Environment {
public:
    void SetUp() override { SetRefusedMoveHandler(&FailTheTest); }
    void TearDown() override { SetRefusedMoveHandler(nullptr); }
};

[[maybe_unused]] ::testing::Environment* const g_refusedMovesFail =
    ::testing::AddGlobalTestEnvironment(new RefusedMovesFail);

std::atomic<int> g_refused{0};

void CountRefused(const std::string&, NextFileState, NextFileState)
{
    ++g_refused;
}

} // namespace

// The moves a file made ahead may make, each as the behaviour it allows or forbids. Every move
// no allowed scenario makes is refused: the state kept, and the test that made it failed.
TEST(RotationPreparer, AFileMovesOnlyAlongTheTable)
{
    using S = NextFileState;
    struct Scenario {
        const char* what;
        std::vector<S> moves;   // from a fresh file; all but the last are allowed
        bool lastAllowed;
    };
    const std::vector<Scenario> scenarios{
        {"a file is made ahead", {S::Made}, true},
        {"a written document lists it", {S::Made, S::Listed}, true},
        {"a SYNC takes a listed file", {S::Made, S::Listed, S::Taken}, true},
        {"a made file goes stale while the document on its way lists it", {S::Made, S::StaleListed}, true},
        {"a made file no document lists goes stale", {S::Made, S::Withdrawn}, true},
        {"a listed file goes stale", {S::Made, S::Listed, S::StaleListed}, true},
        {"no document lists a stale file any more", {S::Made, S::StaleListed, S::Withdrawn}, true},
        {"recording ends while a document still lists a stale file", {S::Made, S::StaleListed, S::Left}, true},
        {"a withdrawn file leaves the disk", {S::Made, S::Withdrawn, S::Removed}, true},

        {"only a made file is listed", {S::Listed}, false},
        {"a file is made once", {S::Made, S::Made}, false},
        {"no SYNC takes a file no document on disk lists", {S::Made, S::Taken}, false},
        {"no file the document on disk lists is withdrawn", {S::Made, S::Listed, S::Withdrawn}, false},
        {"nor leaves the disk", {S::Made, S::Listed, S::Removed}, false},
        {"nor is left as stale", {S::Made, S::Listed, S::Left}, false},
        {"a stale file is never taken", {S::Made, S::StaleListed, S::Taken}, false},
        {"nor ready for a SYNC again", {S::Made, S::StaleListed, S::Listed}, false},
        {"a stale file a document lists stays on the disk", {S::Made, S::StaleListed, S::Removed}, false},
        {"a taken file is the appender's: it never goes stale", {S::Made, S::Listed, S::Taken, S::StaleListed}, false},
        {"nor is withdrawn", {S::Made, S::Listed, S::Taken, S::Withdrawn}, false},
        {"nor removed", {S::Made, S::Listed, S::Taken, S::Removed}, false},
        {"nor left", {S::Made, S::Listed, S::Taken, S::Left}, false},
        {"a withdrawn file is never listed again", {S::Made, S::Withdrawn, S::StaleListed}, false},
        {"nor left open", {S::Made, S::Withdrawn, S::Left}, false},
        {"a removed file is gone for good", {S::Made, S::Withdrawn, S::Removed, S::Made}, false},
        {"so is a left one", {S::Made, S::StaleListed, S::Left, S::Withdrawn}, false},
    };

    SetRefusedMoveHandler(&CountRefused);
    g_refused = 0;
    std::set<std::pair<S, S>> allowed;
    std::map<S, std::vector<S>> way{{S::None, {}}};   // the moves that lead a fresh file to a state
    int refused = 0;
    for (const Scenario& c : scenarios) {
        SCOPED_TRACE(c.what);
        CNextFile file;
        for (std::size_t i = 0; i + 1 < c.moves.size(); ++i)
            ASSERT_TRUE(MoveNextFile(file, c.moves[i]));
        const S from = file.State();
        EXPECT_EQ(MoveNextFile(file, c.moves.back()), c.lastAllowed);
        EXPECT_EQ(file.State(), c.lastAllowed ? c.moves.back() : from);
        if (c.lastAllowed) {
            allowed.insert({from, c.moves.back()});
            way[c.moves.back()] = c.moves;
        } else {
            ++refused;
        }
    }
    EXPECT_EQ(g_refused.load(), refused);
    // Every state is reached, and from each only the moves above are allowed.
    const std::vector<S> all{S::None,        S::Made,      S::Listed,  S::Taken,
                             S::StaleListed, S::Withdrawn, S::Removed, S::Left};
    ASSERT_EQ(way.size(), all.size());
    for (S from : all) {
        for (S to : all) {
            if (allowed.count({from, to}))
                continue;
            SCOPED_TRACE(testing::Message() << "from " << StateName(from) << " to " << StateName(to));
            CNextFile file;
            for (S step : way.at(from))
                ASSERT_TRUE(MoveNextFile(file, step));
            EXPECT_FALSE(MoveNextFile(file, to));
            EXPECT_EQ(file.State(), from);
        }
    }

    // With the handler the tests keep, a refused move fails the test that made it.
    SetRefusedMoveHandler(&FailTheTest);
    CNextFile file;
    EXPECT_NONFATAL_FAILURE((void)MoveNextFile(file, S::Taken), "refused to move");
    EXPECT_EQ(file.State(), S::None);
}

// The file handed to the appender carries every fact of it (whether it begins a session and
// whether the rotation named it decide how the survey lists it and what name is asked next),
// and its descriptor, which the entry left behind no longer owns.
TEST(RotationPreparer, AHandedOverFileCarriesEveryFactAndTheDescriptor)
{
    using S = NextFileState;
    for (const bool flag : {false, true}) {
        SCOPED_TRACE(flag);
        CNextFile file;
        file.name = "LINE_0002.sds";
        file.path = "/survey/LINE_0002.sds";
        file.autoNamed = flag;
        file.startsSession = !flag;
        file.typedName = "line.sds";
        file.serial = flag ? 7 : 8;
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        file.fd = COwnedFd(fd);
        for (const S step : {S::Made, S::Listed, S::Taken})
            ASSERT_TRUE(MoveNextFile(file, step));
        const CNextFile out = file.HandOver();
        EXPECT_EQ(out.name, "LINE_0002.sds");
        EXPECT_EQ(out.path, "/survey/LINE_0002.sds");
        EXPECT_EQ(out.autoNamed, flag);
        EXPECT_EQ(out.startsSession, !flag);
        EXPECT_EQ(out.typedName, "line.sds");
        EXPECT_EQ(out.serial, flag ? 7u : 8u);
        EXPECT_EQ(out.State(), S::Taken);
        EXPECT_EQ(out.fd.Get(), fd);
        EXPECT_EQ(file.fd.Get(), -1);
        EXPECT_EQ(file.serial, out.serial) << "the entry still lists it";
    }
}

namespace {

// The rest of the writer, for the preparer alone: the test plays the keeper.
class FakeRotationHost : public IRotationHost {
public:
    std::string NextAutoFileName() override { return autoName; }
    std::string autoName = "FILE0002.sds";
    std::string UniqueFileName(const std::string& typedName) override { return typedName; }
    void RequestDocument() override { ++requests; }
    void OnNextFileFailed(const std::string&, const std::string&, int, bool, bool) override { ++failures; }
    std::atomic<int> requests{0};
    std::atomic<int> failures{0};
};

unsigned ListedSerial(CRotationPreparer& preparer)
{
    const std::vector<CFileAhead> files = preparer.FilesToList();
    return files.size() == 1 ? files[0].serial : 0;
}

// Where a descriptor of this process leads.
std::string PathOfFd(int fd)
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

bool Unlocked(const fs::path& p)
{
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        ::close(fd);
    return free;
}

} // namespace

// A stale file leaves the disk once no document lists it: at once when only a document whose
// write then failed listed it, only after a written one without it when the one on disk lists
// it. One the document on disk still lists when the preparer goes stays, closed, for the next
// opening to clear away.
TEST(RotationPreparer, AStaleFileLeavesTheDiskOnlyOnceNoDocumentListsIt)
{
    testsupport::TempDir dir;
    FakeRotationHost host;
    {
        CRotationPreparer preparer(host);
        preparer.Begin(dir.path());
        preparer.SetAutoFileNaming(false);
        preparer.SetNextFileName("line.sds");
        ASSERT_TRUE(preparer.RequestNewFile());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return preparer.GetState() == NextFileState::Made; }));

        // Listed by a document on its way when it goes stale; that write fails.
        const unsigned line = ListedSerial(preparer);
        ASSERT_NE(line, 0u);
        preparer.SetNextFileName("turn.sds");
        ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(dir / "turn.sds"); }));
        EXPECT_EQ(preparer.StaleCount(), 1);
        EXPECT_TRUE(fs::exists(dir / "line.sds"));
        preparer.OnDocumentWriteEnded({line}, false);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return preparer.StaleCount() == 0; }));
        EXPECT_FALSE(fs::exists(dir / "line.sds"));
        EXPECT_EQ(preparer.GetState(), NextFileState::Made);

        // Listed on disk when it goes stale: a failed write leaves it, a written one without it
        // takes it off.
        const unsigned turn = ListedSerial(preparer);
        preparer.OnDocumentWriteEnded({turn}, true);
        EXPECT_EQ(preparer.GetState(), NextFileState::Listed);
        preparer.SetNextFileName("pass.sds");
        ASSERT_TRUE(testsupport::WaitUntil([&] { return preparer.GetState() == NextFileState::Made; }));
        const unsigned pass = ListedSerial(preparer);
        ASSERT_NE(pass, 0u);
        preparer.OnDocumentWriteEnded({pass}, false);
        EXPECT_EQ(preparer.GetState(), NextFileState::Made) << "no document on disk lists it";
        EXPECT_EQ(preparer.StaleCount(), 1);
        EXPECT_TRUE(fs::exists(dir / "turn.sds"));
        ASSERT_EQ(ListedSerial(preparer), pass);
        preparer.OnDocumentWriteEnded({pass}, true);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return preparer.StaleCount() == 0; }));
        EXPECT_FALSE(fs::exists(dir / "turn.sds"));
        EXPECT_EQ(preparer.GetState(), NextFileState::Listed);
        EXPECT_EQ(host.failures.load(), 0);
    }
    EXPECT_TRUE(fs::exists(dir / "pass.sds")) << "the document on disk lists it";
    EXPECT_TRUE(Unlocked(dir / "pass.sds"));
}

// A session's first file comes from the one maker of files, the preparer's thread: one still
// made for a request left over gives way, none is made beside the first, and the first is
// listed as a session's start until the survey names it. One that cannot be made is told to
// the caller alone, with the name it was asked for.
TEST(RotationPreparer, ASessionsFirstFileIsMadeAsEveryOtherAndAlone)
{
    testsupport::TempDir dir;
    FakeRotationHost host;
    CRotationPreparer preparer(host);
    ASSERT_TRUE(preparer.Begin(dir.path()));
    preparer.SetAutoFileNaming(false);
    preparer.SetNextFileName("line.sds");
    ASSERT_TRUE(preparer.RequestNewFile());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return preparer.GetState() == NextFileState::Made; }));

    int error = -1;
    std::string wanted;
    ASSERT_TRUE(preparer.MakeFirst(&error, &wanted));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(wanted, "FILE0002.sds");
    std::vector<CFileAhead> ahead = preparer.FilesToList();
    ASSERT_EQ(ahead.size(), 1u);
    EXPECT_EQ(ahead[0].name, "FILE0002.sds");
    EXPECT_TRUE(ahead[0].startsSession);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return preparer.StaleCount() == 0; }));
    EXPECT_FALSE(fs::exists(dir / "line.sds")) << "never listed, it left the disk";

    CNextFile taken;
    EXPECT_FALSE(preparer.TakeFirst(&taken)) << "no document on disk lists it yet";
    preparer.OnDocumentWriteEnded({ahead[0].serial}, true);
    ASSERT_TRUE(preparer.TakeFirst(&taken));
    EXPECT_EQ(PathOfFd(taken.fd.Get()), (dir / "FILE0002.sds").string());
    EXPECT_EQ(preparer.FilesToList().size(), 1u) << "listed ahead until the survey names it";
    preparer.NoteNamed(taken.serial);
    EXPECT_TRUE(preparer.FilesToList().empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    preparer.End();
    preparer.Release();

    // A name no file can be made under.
    host.autoName = "FILE:0003.sds";
    ASSERT_TRUE(preparer.Begin(dir.path()));
    EXPECT_FALSE(preparer.MakeFirst(&error, &wanted));
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(wanted, "FILE:0003.sds");
    EXPECT_EQ(preparer.GetState(), NextFileState::None);
    EXPECT_EQ(host.failures.load(), 0) << "told by the caller, in its words";
    preparer.End();
    preparer.Release();
}

// A rotation's file made while a session's first is being made gives way to it, though it was
// created first: it is withdrawn as it would be kept, and the first is the one made ahead.
TEST(RotationPreparer, ARotationsFileMadeWhileASessionsFirstIsMadeGivesWay)
{
    testsupport::TempDir dir;
    FakeRotationHost host;
    CRotationPreparer preparer(host);
    std::promise<void> rotationCreated, firstCreated, releaseRotation, releaseFirst;
    std::shared_future<void> rotationGoes = releaseRotation.get_future().share();
    std::shared_future<void> firstGoes = releaseFirst.get_future().share();
    std::atomic<bool> rotationSeen{false}, firstSeen{false};
    preparer.SetBeforeKeeping([&](bool first) {
        if (!(first ? firstSeen : rotationSeen).exchange(true)) {
            (first ? firstCreated : rotationCreated).set_value();
            (first ? firstGoes : rotationGoes).wait_for(std::chrono::seconds(20));
        }
    });
    struct ReleaseAtEnd {
        std::promise<void>& a;
        std::promise<void>& b;
        ~ReleaseAtEnd()
        {
            for (std::promise<void>* p : {&a, &b}) {
                try {
                    p->set_value();
                } catch (const std::future_error&) {
                }
            }
        }
    } releaseAtEnd{releaseRotation, releaseFirst};
    ASSERT_TRUE(preparer.Begin(dir.path()));
    ASSERT_TRUE(preparer.RequestNewFile());
    ASSERT_EQ(rotationCreated.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(fs::exists(dir / "FILE0002.sds"));

    int error = -1;
    std::string wanted;
    auto first = std::async(std::launch::async, [&] { return preparer.MakeFirst(&error, &wanted); });
    ASSERT_EQ(firstCreated.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    releaseRotation.set_value();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !fs::exists(dir / "FILE0002.sds"); }))
        << "the rotation's file was kept beside the first being made";
    EXPECT_EQ(preparer.GetState(), NextFileState::None);

    releaseFirst.set_value();
    ASSERT_TRUE(first.get());
    EXPECT_EQ(error, 0);
    const std::vector<CFileAhead> ahead = preparer.FilesToList();
    ASSERT_EQ(ahead.size(), 1u);
    EXPECT_EQ(ahead[0].name, "FILE0003.sds");
    EXPECT_TRUE(ahead[0].startsSession);
    EXPECT_EQ(preparer.GetState(), NextFileState::Made);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return preparer.StaleCount() == 0; }));
    preparer.Stop();
    preparer.End();
    preparer.Release();
}

// A rotation asked for while a session's first file is being made makes no file of its own
// beside it: nothing but the first is created.
TEST(RotationPreparer, NoRotationsFileIsMadeWhileASessionsFirstIsMade)
{
    testsupport::TempDir dir;
    FakeRotationHost host;
    CRotationPreparer preparer(host);
    std::promise<void> firstCreated, releaseFirst;
    std::shared_future<void> firstGoes = releaseFirst.get_future().share();
    std::atomic<int> rotationsCreated{0};
    preparer.SetBeforeKeeping([&](bool first) {
        if (!first) {
            ++rotationsCreated;
            return;
        }
        firstCreated.set_value();
        firstGoes.wait_for(std::chrono::seconds(20));
    });
    ASSERT_TRUE(preparer.Begin(dir.path()));
    int error = -1;
    std::string wanted;
    auto first = std::async(std::launch::async, [&] { return preparer.MakeFirst(&error, &wanted); });
    struct ReleaseAtEnd {
        std::promise<void>& p;
        ~ReleaseAtEnd()
        {
            try {
                p.set_value();
            } catch (const std::future_error&) {
            }
        }
    } releaseAtEnd{releaseFirst};
    ASSERT_EQ(firstCreated.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(preparer.RequestNewFile());
    // The preparer's turn for the request comes at once; it must make nothing.
    EXPECT_FALSE(testsupport::WaitUntil([&] { return rotationsCreated.load() > 0; }, 500));
    releaseFirst.set_value();
    ASSERT_TRUE(first.get());
    EXPECT_EQ(rotationsCreated.load(), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    const std::vector<CFileAhead> ahead = preparer.FilesToList();
    ASSERT_EQ(ahead.size(), 1u);
    EXPECT_TRUE(ahead[0].startsSession);
    preparer.Stop();
    preparer.End();
    preparer.Release();
}

namespace {

// A disk that refuses the document slowly, while `failing` is set; every write is noted with
// the thread that made it.
class FailingDocuments : public IDocumentDestination {
public:
    std::atomic<bool> failing{false};
    std::atomic<int> failures{0};
    std::mutex lock;
    std::set<std::thread::id> writers;
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> failed;   // when each failed write began and ended

    bool Write(CSurvey& document, const xmldoc::Landing& landing, int* error) override
    {
        const Clock::time_point begun = Clock::now();
        {
            std::lock_guard<std::mutex> g(lock);
            writers.insert(std::this_thread::get_id());
        }
        if (failing.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            {
                std::lock_guard<std::mutex> g(lock);
                failed.emplace_back(begun, Clock::now());
            }
            ++failures;
            *error = EIO;
            return false;
        }
        return DiskDocuments().Write(document, landing, error);
    }
};

} // namespace

// Once a document save has failed, no producer tries it again, nor does the thread that asks
// for a new file: the keeper retries on its own thread, ever less often, and the rotation
// waits in the current file until the document that lists the next one is on disk.
TEST(DataWriter, AFailingDocumentIsRetriedByTheKeeperAloneAndTheRotationWaitsForIt)
{
    testsupport::TempDir dir;
    FakeFollower follower;
    FailingDocuments documents;
    CDataWriter writer(follower, documents);
    ASSERT_TRUE(writer.BeginSurvey(std::make_unique<CSurvey>(SurveyRecord(dir.path())), SurveyRecording::New, nullptr));
    {
        std::lock_guard<std::mutex> g(documents.lock);
        documents.writers.clear();
    }
    documents.failing = true;
    std::uint32_t n = 0;
    auto sync = [&n] {
        ++n;
        return Sync(n * 1000, 1000 + n);
    };
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id producer;
    std::atomic<bool> asked{false};
    // The producer goes on through the failures and their retries: one that wrote or retried
    // the document at a SYNC would be seen among the writers.
    std::thread producing([&] {
        producer = std::this_thread::get_id();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((n < CDataWriter::SYNCS_PER_FILE + 50 || !asked.load() || documents.failures.load() < 3) &&
               std::chrono::steady_clock::now() < limit) {
            ASSERT_EQ(Write(writer, sync()), 1);
            if (n > CDataWriter::SYNCS_PER_FILE)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return documents.failures.load() >= 1; }));
    ASSERT_TRUE(writer.StartNewFile());   // asked for by hand as well
    asked = true;
    producing.join();
    ASSERT_GE(documents.failures.load(), 3);
    EXPECT_TRUE(writer.IsDocumentSavePending());
    EXPECT_EQ(writer.GetFileCount(), 1) << "no switch to a file no document lists";
    EXPECT_EQ(FileSize(dir / "FILE0001.sds"), n * 22u);
    {
        std::lock_guard<std::mutex> g(documents.lock);
        EXPECT_EQ(documents.writers.count(producer), 0u) << "a producer wrote the document";
        EXPECT_EQ(documents.writers.count(self), 0u) << "the asking thread wrote the document";
        EXPECT_EQ(documents.writers.size(), 1u);
    }

    // Saves work again: the next file is listed within seconds and the next SYNC starts it.
    documents.failing = false;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return writer.IsNextFileReady(); }));
    EXPECT_FALSE(writer.IsDocumentSavePending());
    const Bytes rotating = sync();
    ASSERT_EQ(Write(writer, rotating), 1);
    EXPECT_EQ(writer.GetFileCount(), 2);
    EXPECT_EQ(testsupport::ReadFile(dir / "FILE0002.sds"), Concat({rotating}));
}

namespace {

// The document of the keeper's first write fails, the retry lands. Notes whether the keeper
// still said it was failing when it told that the retry landed.
class FailingOnceSource : public IDocumentSource {
public:
    CDocumentKeeper* keeper = nullptr;
    std::atomic<int> writes{0};
    std::atomic<bool> landed{false};
    std::atomic<bool> pendingWhenTold{false};

    bool TakeDocument(CSurvey*, std::vector<unsigned>* listed) override
    {
        *listed = {1};
        return true;
    }
    bool WriteDocument(CSurvey&, const xmldoc::Landing& landing, int* error) override
    {
        if (++writes == 1) {
            *error = EIO;
            return false;
        }
        return landing([] { return true; });
    }
    void OnDocumentWriteEnded(const CSurvey&, const std::vector<unsigned>&, bool written) override
    {
        if (!written)
            return;
        pendingWhenTold = keeper->IsSavePending();
        landed = true;
    }
    void OnDocumentFailing(const std::string&, int) override {}
};

} // namespace

// Whoever hears that a write landed (the preparer, which then lets a rotation go to the file it
// lists) already sees the keeper no longer failing.
TEST(DocumentKeeper, AWriteThatLandsAfterAFailureIsToldWithTheFailureOver)
{
    FailingOnceSource source;
    CDocumentKeeper keeper(source);
    source.keeper = &keeper;
    ASSERT_TRUE(keeper.Start());
    keeper.RequestSave();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return source.landed.load(); }));
    keeper.Stop();
    EXPECT_EQ(source.writes.load(), 2);
    EXPECT_FALSE(source.pendingWhenTold.load()) << "told of the landing while still failing";
    EXPECT_FALSE(keeper.IsSavePending());
}

// A recording begun, a SYNC in its first file, on a disk that refuses the document once told.
class FailingRecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(
            writer.BeginSurvey(std::make_unique<CSurvey>(SurveyRecord(dir.path())), SurveyRecording::New, nullptr));
        ASSERT_EQ(Write(writer, Sync(1000, 1001)), 1);
    }
    testsupport::TempDir dir;
    FakeFollower follower;
    FailingDocuments documents;
    CDataWriter writer{follower, documents};
};

// Each retry of a failing document waits twice as long as the one before: a disk that stays
// full is not hammered. Only lower bounds are checked, which no load can break.
TEST_F(FailingRecording, TheKeeperWaitsEverLongerBetweenRetries)
{
    documents.failing = true;
    ASSERT_TRUE(writer.StartNewFile());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return documents.failures.load() >= 4; }));
    std::lock_guard<std::mutex> g(documents.lock);
    auto wait = CDocumentKeeper::FIRST_RETRY;
    for (std::size_t i = 1; i < 4; ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(documents.failed[i].first -
                                                                               documents.failed[i - 1].second);
        // The keeper's clock counts whole milliseconds.
        EXPECT_GE(gap.count(), wait.count() - 1) << "retry " << i;
        wait = std::min(wait * 2, CDocumentKeeper::LONGEST_RETRY);
    }
}

// Save Document on a disk that refuses it returns at once: the keeper tries, tells, and tries
// again as soon as its first delay has passed on the clock (the test's, which stands still
// otherwise), not at a deadline it set before the failure.
TEST_F(FailingRecording, AFailedSaveIsTriedAgainAfterTheFirstDelay)
{
    platform::ManualTick::Set(5000000);
    platform::SetTickSource(&platform::ManualTick::Read);
    struct RealClockAtEnd {
        ~RealClockAtEnd() { platform::SetTickSource(nullptr); }
    } realClock;
    documents.failing = true;
    EXPECT_TRUE(writer.SaveSurveyDocument());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return writer.IsDocumentSavePending(); }));
    EXPECT_EQ(documents.failures.load(), 1) << "tried again before its time";
    platform::ManualTick::Advance(static_cast<std::uint64_t>(CDocumentKeeper::FIRST_RETRY.count()));
    // And at once in real time: the keeper's wait is reckoned to the retry, not its usual second.
    const auto advanced = std::chrono::steady_clock::now();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return documents.failures.load() >= 2; }));
    EXPECT_LT(std::chrono::steady_clock::now() - advanced, std::chrono::milliseconds(800));
    documents.failing = false;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        platform::ManualTick::Advance(static_cast<std::uint64_t>(CDocumentKeeper::LONGEST_RETRY.count()));
        return !writer.IsDocumentSavePending();
    }));
}

// Recording ends while the document on disk lists a file made ahead, and the document without
// it cannot be written: the file stays, empty and no longer locked, for the next opening to
// clear away; the one that lists it never lists a missing file.
TEST_F(FailingRecording, AFileMadeAheadThatCannotBeUnlistedAtTheEndIsLeft)
{
    writer.SetAutoFileNaming(false);
    writer.SetNextFileName("line.sds");
    ASSERT_TRUE(testsupport::StartNewFileNow(writer));
    documents.failing = true;
    std::unique_ptr<CSurvey> survey = writer.EndSurvey();
    ASSERT_NE(survey, nullptr);
    EXPECT_EQ(survey->GetFileCount(), 1);
    EXPECT_GE(documents.failures.load(), 1);
    EXPECT_EQ(writer.GetStaleFileCount(), 0);
    EXPECT_TRUE(Lists(Document(dir.path()), "LINE_0001.sds", "none"));
    EXPECT_TRUE(fs::exists(dir / "LINE_0001.sds"));
    EXPECT_EQ(FileSize(dir / "LINE_0001.sds"), 0u);
    EXPECT_TRUE(Unlocked(dir / "LINE_0001.sds"));
}

namespace {

// The disk for the next `allowed` documents, then a disk that refuses every one.
class RefusingDocuments : public IDocumentDestination {
public:
    std::atomic<int> allowed{1 << 30};
    std::atomic<int> refused{0};
    bool Write(CSurvey& document, const xmldoc::Landing& landing, int* error) override
    {
        if (allowed.fetch_sub(1) <= 0) {
            ++refused;
            *error = ENOSPC;
            return false;
        }
        return DiskDocuments().Write(document, landing, error);
    }
};

} // namespace

// Continue: the first document of the new session lists its first file ahead, and every later
// one is refused until Close. The document left on disk begins a run at that file, so the two
// sessions' clocks and navigation are never joined.
TEST(DataWriter, AContinuedSessionBeginsItsRunInTheFirstDocumentThatListsIt)
{
    testsupport::TempDir dir;
    FakeFollower follower;
    RefusingDocuments documents;
    CDataWriter writer(follower, documents);
    ASSERT_TRUE(writer.BeginSurvey(std::make_unique<CSurvey>(SurveyRecord(dir.path())), SurveyRecording::New, nullptr));
    ASSERT_EQ(Write(writer, Sync(1000, 1001)), 1);
    std::unique_ptr<CSurvey> survey = writer.EndSurvey();
    ASSERT_NE(survey, nullptr);

    documents.allowed = 1;
    std::string first;
    ASSERT_TRUE(writer.BeginSurvey(std::move(survey), SurveyRecording::Appended, &first));
    EXPECT_EQ(first, "FILE0002.sds");
    ASSERT_EQ(Write(writer, Sync(90000, 1)), 1);
    // The keeper's document that names the file is refused, then Close's.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return documents.refused.load() >= 1; }));
    writer.EndSurvey();
    EXPECT_GE(documents.refused.load(), 2);

    CSurvey onDisk;
    onDisk.SetFolder(dir.path().string());
    onDisk.SetName("S1");
    ASSERT_TRUE(onDisk.Load());
    ASSERT_EQ(onDisk.GetFileCount(), 2) << Document(dir.path());
    EXPECT_EQ(onDisk.GetFile(1).GetFileName(), "FILE0002.sds");
    EXPECT_TRUE(onDisk.GetFile(0).StartsSession());
    EXPECT_TRUE(onDisk.GetFile(1).StartsSession()) << Document(dir.path());
}

namespace {

// Everything the listed data files of the document on disk hold, in list order: what an
// opening of the survey plays.
std::string Played(const fs::path& folder)
{
    CSurvey survey;
    survey.SetFolder(folder.string());
    survey.SetName("S1");
    if (!survey.Load())
        return "no document";
    std::string played;
    for (int i = 0; i < survey.GetFileCount(); ++i)
        played += testsupport::ReadFile(survey.GetDataFilePath(i));
    return played;
}

} // namespace

namespace {

// The disk, until the first document that lands once the test armed it: every document
// after it is refused, so that it stays the one on disk, as after a kill.
class LastLanding : public IDocumentDestination {
public:
    void Arm()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_armed = true;
    }
    bool Refusing()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_refusing;
    }
    bool Write(CSurvey& document, const xmldoc::Landing& landing, int* error) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_refusing) {
            *error = EIO;
            return false;
        }
        if (!DiskDocuments().Write(document, landing, error))
            return false;
        m_refusing = m_armed;
        return true;
    }

private:
    std::mutex m_lock;
    bool m_armed = false;
    bool m_refusing = false;
};

// Where a document is built while a producer switches to the file made ahead.
enum class BuiltAt {
    TakenNotNamed,        // recorded into, not yet named by the survey
    NamedNotLetGo,        // named by the survey, still handed out by the preparer
    NamedWhileBuilding,   // named between the document's two reads (the files ahead, the survey)
};

} // namespace

// A producer switches to the file made ahead, the operator saves at each step of the switch,
// then the disk refuses every document until Close: the document on disk still names the new
// file, once, and every packet acknowledged plays. Each step pauses at its seam, so a step
// taken out of its order fails here every time.
TEST(DataWriter, ADocumentBuiltAtEveryStepOfASwitchNamesTheNewFile)
{
    struct Case {
        const char* what;
        BuiltAt at;
    };
    const Case cases[] = {
        {"taken, not yet named", BuiltAt::TakenNotNamed},
        {"named, not yet let go", BuiltAt::NamedNotLetGo},
        {"named between the document's reads", BuiltAt::NamedWhileBuilding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        FakeFollower follower;
        LastLanding documents;
        CDataWriter writer(follower, documents);
        std::atomic<bool> hold{false};
        std::promise<void> held;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::future<int> switching;
        std::atomic<bool> nameMeanwhile{false};
        auto pause = [&] {
            if (hold.exchange(false)) {
                held.set_value();
                released.wait_for(std::chrono::seconds(20));
            }
        };
        CDataWriter::TestSeams seams;
        (c.at == BuiltAt::NamedNotLetGo ? seams.beforeLettingGo : seams.beforeNaming) = pause;
        seams.beforeListing = [&] {
            if (nameMeanwhile.exchange(false)) {
                release.set_value();
                switching.wait_for(std::chrono::seconds(20));
            }
        };
        writer.SetTestSeams(seams);
        ASSERT_TRUE(
            writer.BeginSurvey(std::make_unique<CSurvey>(SurveyRecord(dir.path())), SurveyRecording::New, nullptr));
        std::vector<Bytes> acked;
        auto record = [&](const Bytes& p) {
            if (Write(writer, p))
                acked.push_back(p);
        };
        record(Sync(1000, 1001));
        record(Fat(1010, 1, 3.f, 0.f));
        ASSERT_TRUE(testsupport::StartNewFileNow(writer));

        hold = true;
        const Bytes rotating = Sync(2000, 1002);
        switching = std::async(std::launch::async, [&] { return Write(writer, rotating); });
        const bool holding = held.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (holding) {
            // The keeper builds the document the operator asked for.
            documents.Arm();
            nameMeanwhile = c.at == BuiltAt::NamedWhileBuilding;
            EXPECT_TRUE(writer.SaveSurveyDocument());
            EXPECT_TRUE(testsupport::WaitUntil([&] { return documents.Refusing(); }));
        }
        if (c.at != BuiltAt::NamedWhileBuilding || !holding)
            release.set_value();
        ASSERT_TRUE(holding);
        ASSERT_EQ(switching.get(), 1);
        acked.push_back(rotating);
        for (std::uint32_t i = 0; i < 50; ++i)
            record(Fat(2010 + i, 1, 3.f, 0.f));
        ASSERT_EQ(acked.size(), 53u);
        EXPECT_EQ(writer.GetFileCount(), 2);
        writer.EndSurvey();
        const std::string document = Document(dir.path());
        std::size_t named = 0;
        for (std::size_t at = document.find("<filename>FILE0002.sds</filename>"); at != std::string::npos;
             at = document.find("<filename>FILE0002.sds</filename>", at + 1))
            ++named;
        EXPECT_EQ(named, 1u) << document;
        EXPECT_EQ(Played(dir.path()), Concat(acked));
    }
}

namespace {

// A disk whose flush takes as long as the test wants: once armed, the next write made on
// another thread than the test's stays in its flush until the test lets it land (or, should
// the test itself wait for it, until a long deadline, so that the test ends and fails).
class SlowFlushDocuments : public IDocumentDestination {
public:
    explicit SlowFlushDocuments(std::thread::id testThread) : m_test(testThread) {}
    void Arm()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_armed = true;
        m_landed = false;
    }
    bool WaitUntilFlushing()
    {
        std::unique_lock<std::mutex> l(m_lock);
        return m_changed.wait_for(l, std::chrono::seconds(20), [&] { return m_flushing; });
    }
    // Whether the write is still in its flush; the flush ends after this.
    bool Land()
    {
        bool flushing = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            flushing = m_flushing && !m_landed;
            m_landed = true;
        }
        m_changed.notify_all();
        return flushing;
    }
    bool Write(CSurvey& document, const xmldoc::Landing& landing, int* error) override
    {
        {
            std::unique_lock<std::mutex> l(m_lock);
            if (m_armed && std::this_thread::get_id() != m_test) {
                m_armed = false;
                m_flushing = true;
                m_changed.notify_all();
                if (!m_changed.wait_for(l, std::chrono::seconds(10), [&] { return m_landed; }))
                    m_landed = true;   // the test waited for this flush: it has failed
                m_flushing = false;
                l.unlock();
                const bool written = DiskDocuments().Write(document, landing, error);
                heldReturned = true;
                return written;
            }
        }
        return DiskDocuments().Write(document, landing, error);
    }
    // The write held in its flush has returned.
    std::atomic<bool> heldReturned{false};

private:
    const std::thread::id m_test;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_flushing = false;
    bool m_landed = false;
};

std::string DescriptionOnDisk(const fs::path& folder)
{
    CSurvey onDisk;
    onDisk.SetFolder(folder.string());
    onDisk.SetName("S1");
    return onDisk.Load() ? onDisk.GetDescription() : "no document";
}

// A writer recording a survey whose keeper's write of a description edit is held in its flush.
struct KeeperWriteHeld {
    FakeFollower follower;
    SlowFlushDocuments documents{std::this_thread::get_id()};
    CDataWriter writer{follower, documents};
    std::vector<Bytes> acked;

    void Record(const Bytes& p)
    {
        if (Write(writer, p))
            acked.push_back(p);
    }
    // Begins the survey in folder with a SYNC and a ping, lets the keeper write what it has to,
    // then holds its write of edit in the flush.
    ::testing::AssertionResult Begin(const fs::path& folder, const std::string& edit)
    {
        if (!writer.BeginSurvey(std::make_unique<CSurvey>(SurveyRecord(folder)), SurveyRecording::New, nullptr))
            return ::testing::AssertionFailure() << "no survey began";
        Record(Sync(1000, 1001));
        Record(Fat(1010, 1, 3.f, 0.f));
        // BeginSurvey's document and the keeper's that names the first file.
        if (!testsupport::WaitUntil([&] { return writer.GetDocumentsWritten() >= 2; }))
            return ::testing::AssertionFailure() << "the first documents were not written";
        documents.Arm();
        if (!writer.SetSurveyDescription(edit))
            return ::testing::AssertionFailure() << "the edit was refused";
        if (!documents.WaitUntilFlushing())
            return ::testing::AssertionFailure() << "the keeper never wrote the edit";
        return ::testing::AssertionSuccess();
    }
};

} // namespace

// While the keeper's write is in its flush, the calls the interface thread makes return
// without waiting for it: description edits, Save Document, packets and a new file asked for,
// and Close, which takes the keeper's turn. The document on disk then ends with the last edit,
// and every packet plays.
TEST(DataWriter, NoCallWaitsForTheKeepersWriteInFlight)
{
    testsupport::TempDir dir;
    KeeperWriteHeld held;
    ASSERT_TRUE(held.Begin(dir.path(), "first edit"));
    CDataWriter& writer = held.writer;
    SlowFlushDocuments& documents = held.documents;
    auto record = [&](const Bytes& p) { held.Record(p); };
    const std::vector<Bytes>& acked = held.acked;
    EXPECT_TRUE(writer.SetSurveyDescription("second edit"));
    EXPECT_TRUE(writer.SaveSurveyDocument());
    EXPECT_TRUE(writer.StartNewFile());
    record(Sync(2000, 1002));
    record(Fat(2010, 1, 3.f, 0.f));
    EXPECT_TRUE(writer.SetSurveyDescription("last edit"));
    EXPECT_TRUE(documents.Land()) << "a call waited for the keeper's write";

    ASSERT_TRUE(testsupport::WaitUntil([&] { return DescriptionOnDisk(dir.path()) == "last edit"; }))
        << Document(dir.path());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return writer.IsNextFileReady(); }));
    record(Sync(3000, 1003));
    EXPECT_EQ(writer.GetFileCount(), 2);

    documents.Arm();
    ASSERT_TRUE(writer.SetSurveyDescription("closing edit"));
    ASSERT_TRUE(documents.WaitUntilFlushing()) << "the keeper never wrote the closing edit";
    ASSERT_NE(writer.EndSurvey(), nullptr);
    EXPECT_TRUE(documents.Land()) << "Close waited for the keeper's write";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return documents.heldReturned.load(); }));
    EXPECT_EQ(DescriptionOnDisk(dir.path()), "closing edit");
    EXPECT_EQ(acked.size(), 5u);
    EXPECT_EQ(Played(dir.path()), Concat(acked));
}

// While the keeper's write of a description edit is in its flush, the survey is closed and a
// session begins (Continue, File > New elsewhere, Open for playback): each call returns within
// its own write. The write held never lands over the documents written since, the document on
// disk ends with the last edit and every packet acknowledged plays.
TEST(DataWriter, ASessionEndsAndBeginsWithoutWaitingForTheKeepersWriteInFlight)
{
    struct Case {
        const char* what;
        SurveyRecording next;
        bool elsewhere;
    };
    const Case cases[] = {
        {"Continue", SurveyRecording::Appended, false},
        {"File > New in another folder", SurveyRecording::New, true},
        {"Open for playback", SurveyRecording::None, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        testsupport::TempDir other;
        KeeperWriteHeld held;
        ASSERT_TRUE(held.Begin(dir.path(), "edit in flight"));
        CDataWriter& writer = held.writer;
        SlowFlushDocuments& documents = held.documents;
        auto record = [&](const Bytes& p) { held.Record(p); };
        const std::vector<Bytes>& acked = held.acked;
        record(Fat(1020, 1, 3.f, 0.f));
        std::unique_ptr<CSurvey> survey = writer.EndSurvey();
        ASSERT_NE(survey, nullptr);
        EXPECT_EQ(DescriptionOnDisk(dir.path()), "edit in flight") << "Close writes the survey's last document";
        const std::string closed = Document(dir.path());
        if (c.elsewhere)
            survey = std::make_unique<CSurvey>(SurveyRecord(other.path()));
        ASSERT_TRUE(writer.BeginSurvey(std::move(survey), c.next, nullptr));
        if (c.next == SurveyRecording::Appended) {
            record(Sync(9000, 1));
            EXPECT_TRUE(writer.SetSurveyDescription("last edit"));
        }
        EXPECT_TRUE(documents.Land()) << "a call waited for the keeper's write";
        ASSERT_TRUE(testsupport::WaitUntil([&] { return documents.heldReturned.load(); }));
        // Nothing else writes this folder's document after Close but Continue: the write held
        // from before it never lands over it (which would give its file back as current).
        if (c.next != SurveyRecording::Appended) {
            EXPECT_EQ(Document(dir.path()), closed);
        }

        const std::string last = c.next == SurveyRecording::Appended ? "last edit" : "edit in flight";
        ASSERT_TRUE(testsupport::WaitUntil([&] { return DescriptionOnDisk(dir.path()) == last; }))
            << Document(dir.path());
        writer.EndSurvey();
        EXPECT_EQ(DescriptionOnDisk(dir.path()), last);
        EXPECT_EQ(acked.size(), c.next == SurveyRecording::Appended ? 4u : 3u);
        EXPECT_EQ(Played(dir.path()), Concat(acked)) << Document(dir.path());
    }
}

namespace {

// Checks every document as it lands, still in its turn (no other lands meanwhile): it names
// every data file of the folder that holds a byte.
class CheckingDocuments : public IDocumentDestination {
public:
    explicit CheckingDocuments(fs::path folder) : m_folder(std::move(folder)) {}
    std::atomic<int> landed{0};
    std::mutex lock;
    std::vector<std::string> unnamed;   // a file with bytes, and the document that left it out

    bool Write(CSurvey& document, const xmldoc::Landing& landing, int* error) override
    {
        if (!DiskDocuments().Write(document, landing, error))
            return false;
        const std::string text = testsupport::ReadFile(m_folder / "S1.xvy");
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".sds" && FileSize(entry.path()) > 0 &&
                text.find("<filename>" + name + "</filename>") == std::string::npos) {
                std::lock_guard<std::mutex> g(lock);
                unnamed.push_back(name + " in document " + std::to_string(landed.load() + 1));
            }
        }
        ++landed;
        return true;
    }

private:
    const fs::path m_folder;
};

} // namespace

// A stress test of the same rule, which the seams above pin step by step: four producers, New
// File by hand as fast as files are made, saves from another thread, and a close of the file
// left that takes a while; no document that lands leaves out a data file that holds packets.
TEST(DataWriter, EveryDocumentThatLandsNamesEveryFileHoldingPackets)
{
    testsupport::TempDir dir;
    FakeFollower follower;
    CheckingDocuments documents(dir.path());
    CDataWriter writer(follower, documents);
    CDataWriter::TestSeams seams;
    seams.closeDataFile = [](int fd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::close(fd);
    };
    writer.SetTestSeams(seams);
    ASSERT_TRUE(writer.BeginSurvey(std::make_unique<CSurvey>(SurveyRecord(dir.path())), SurveyRecording::New, nullptr));
    std::atomic<bool> stop{false};
    std::atomic<long> acked{0};
    std::vector<std::thread> threads;
    for (std::uint32_t p = 0; p < 4; ++p) {
        threads.emplace_back([&, p] {
            for (std::uint32_t i = 0; !stop.load(); ++i)
                acked += Write(writer, i % 2 ? Fat(i, 1, 3.f, static_cast<float>(p)) : Sync(i, 1000 + i));
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            writer.StartNewFile();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    threads.emplace_back([&] {
        while (!stop.load())
            writer.SaveSurveyDocument();
    });
    // Forty rotations, or what a slow machine makes in five seconds.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (writer.GetFileCount() < 40 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (std::thread& t : threads)
        t.join();
    const int files = writer.GetFileCount();
    writer.EndSurvey();

    EXPECT_GE(files, 5) << "too few rotations to tell";
    EXPECT_GT(documents.landed.load(), files);
    std::lock_guard<std::mutex> g(documents.lock);
    EXPECT_TRUE(documents.unnamed.empty()) << documents.unnamed.size() << " left out, first " << documents.unnamed.front();
    EXPECT_EQ(static_cast<std::uintmax_t>(Played(dir.path()).size()),
              [&] {
                  std::uintmax_t bytes = 0;
                  for (const auto& e : fs::directory_iterator(dir.path()))
                      if (e.path().extension() == ".sds")
                          bytes += FileSize(e.path());
                  return bytes;
              }())
        << "a data file holding packets is not listed at the end";
    EXPECT_GT(acked.load(), 0);
}

// The producer that rotates closes the file it left once it let the write lock go: while that
// close hangs, the other producers record on. Each file is closed once, and only once the
// survey names it. The close hangs until the test has decided (never by a timeout of its
// own), so a close under the write lock fails here every time.
TEST(DataWriter, NoOtherProducerWaitsForTheCloseOfTheFileLeft)
{
    testsupport::TempDir dir;
    FakeFollower follower;
    CDataWriter writer(follower);
    std::mutex lock;
    std::condition_variable changed;
    bool closing = false;
    bool mayClose = false;
    auto letClose = [&] {
        {
            std::lock_guard<std::mutex> l(lock);
            mayClose = true;
        }
        changed.notify_all();
    };
    std::vector<std::string> closed;   // each file closed, and whether the survey named it then
    CDataWriter::TestSeams seams;
    seams.closeDataFile = [&](int fd) {
        const std::string name = fs::path(PathOfFd(fd)).filename().string();
        CSurvey survey;
        bool named = false;
        if (writer.CopySurvey(&survey))
            for (int i = 0; i < survey.GetFileCount(); ++i)
                named = named || survey.GetFile(i).GetFileName() == name;
        std::unique_lock<std::mutex> l(lock);
        closed.push_back(name + (named ? " named" : " not named"));
        closing = true;
        changed.notify_all();
        changed.wait(l, [&] { return mayClose; });
        ::close(fd);
    };
    writer.SetTestSeams(seams);
    ASSERT_TRUE(writer.BeginSurvey(std::make_unique<CSurvey>(SurveyRecord(dir.path())), SurveyRecording::New, nullptr));
    const Bytes first = Sync(1000, 1001);
    ASSERT_EQ(Write(writer, first), 1);
    ASSERT_TRUE(testsupport::StartNewFileNow(writer));

    const Bytes rotating = Sync(2000, 1002);
    auto rotation = std::async(std::launch::async, [&] { return Write(writer, rotating); });
    // Declared after the producers, gone before them: however the test ends, the close goes on.
    struct LetCloseAtEnd {
        std::function<void()> letClose;
        ~LetCloseAtEnd() { letClose(); }
    } letCloseAtEnd{letClose};
    {
        std::unique_lock<std::mutex> l(lock);
        ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(20), [&] { return closing; }));
    }
    const Bytes other = Fat(2010, 1, 3.f, 0.f);
    auto recorded = std::async(std::launch::async, [&] { return Write(writer, other); });
    const bool onTime = recorded.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    letClose();
    ASSERT_TRUE(onTime) << "a producer waited for the close of the file left";
    EXPECT_EQ(recorded.get(), 1);
    EXPECT_EQ(rotation.get(), 1);
    EXPECT_EQ(testsupport::ReadFile(dir / "FILE0002.sds"), Concat({rotating, other}));

    writer.EndSurvey();
    std::lock_guard<std::mutex> l(lock);
    EXPECT_EQ(closed, (std::vector<std::string>{"FILE0001.sds named", "FILE0002.sds named"}));
}

namespace {

// Collects what the reader hands on.
class PacketLog : public IPacketHandler {
public:
    std::mutex lock;
    std::vector<std::pair<int, SDSIndexEntry>> got;
    // How many packets had been handed on at each start of a session, and when the reader
    // started.
    std::vector<std::size_t> sessions;
    std::vector<std::size_t> readerStarts;
    void OnReaderStart(platform::Fill) override
    {
        std::lock_guard<std::mutex> g(lock);
        readerStarts.push_back(got.size());
    }
    void OnPacketRead(int index, const SDSIndexEntry& entry, const BYTE*) override
    {
        std::lock_guard<std::mutex> g(lock);
        got.emplace_back(index, entry);
    }
    void OnSessionStart(const SDSIndexEntry&) override
    {
        std::lock_guard<std::mutex> g(lock);
        sessions.push_back(got.size());
    }
    int GetFixAgeLimit() const override { return 10000; }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return got.size();
    }
};

// A survey's file list that the test grows.
class FileList : public IDataFileList {
public:
    std::mutex lock;
    std::vector<std::string> paths;
    std::string DataFilePath(int i, bool* listed) override
    {
        ++lookups;
        std::lock_guard<std::mutex> g(lock);
        *listed = i >= 0 && i < static_cast<int>(paths.size());
        return *listed ? paths[static_cast<std::size_t>(i)] : std::string();
    }
    std::uint32_t FileListVersion() const override { return version.load(); }
    bool StartsSession(int i) override
    {
        std::lock_guard<std::mutex> g(lock);
        return i >= 0 && i < static_cast<int>(starts.size()) && starts[static_cast<std::size_t>(i)];
    }
    void Add(const std::string& p, bool startsSession = false)
    {
        std::lock_guard<std::mutex> g(lock);
        paths.push_back(p);
        starts.push_back(startsSession);
        ++version;
    }
    std::uint64_t WrittenBytes(int i) const override { return i == 0 ? written.load() : UINT64_MAX; }
    std::vector<bool> starts;
    std::atomic<std::uint32_t> version{0};
    std::atomic<int> lookups{0};
    // Whole packets of the first file, as a writer publishes them.
    std::atomic<std::uint64_t> written{UINT64_MAX};
};

void Append(const fs::path& p, const std::vector<Bytes>& packets)
{
    const std::string bytes = Concat(packets);
    FILE* f = std::fopen(p.c_str(), "ab");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

} // namespace

// A document on its way to the disk, however slowly, holds up no one who needs the survey
// lock: the reader looks up each file under it, and the interface copies the survey under it.
TEST(DataWriter, ADocumentOnItsWayToTheDiskHoldsUpNeitherTheReaderNorACopy)
{
    testsupport::TempDir dir;
    GatedRecorder recorder("FILE0001.sds");
    CDataWriter& writer = recorder.writer;
    auto survey = std::make_unique<CSurvey>(SurveyRecord(dir.path()));
    for (const char* name : {"FILE0001.sds", "FILE0002.sds"}) {
        Append(dir / name, {Sync(0, 1000), Fat(10, 1, 1.f, 0.f)});
        survey->AddFile(name);
    }
    ASSERT_TRUE(writer.BeginSurvey(std::move(survey), SurveyRecording::None, nullptr));
    // Played back, its document saved meanwhile.
    auto saved = std::async(std::launch::async, [&] { return writer.SaveSurveyDocument(); });
    const OpenAtEnd openAtEnd{recorder.gate};
    ASSERT_TRUE(recorder.gate.WaitUntilHeld());

    PacketLog log;
    CDataReader reader(writer, log);
    reader.SetSource(ReaderSource::Survey(1, platform::Fill::Bulk));
    reader.Start();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 4 && reader.IsCaughtUp(); }))
        << "the reader waited for the document";
    auto copied = std::async(std::launch::async, [&] {
        CSurvey copy;
        return writer.CopySurvey(&copy) ? copy.GetFileCount() : -1;
    });
    EXPECT_EQ(copied.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the copy waited for the document";
    recorder.gate.Open();
    EXPECT_TRUE(saved.get());
    EXPECT_EQ(copied.get(), 2);
    reader.Stop();
}

// Windows filled as a survey opens (the event list) show times from the first SYNC before the
// reader has come to it: the origin is known once the source is set, and is the one the index
// then gives.
TEST(DataReader, TheFirstSyncTimeIsKnownBeforeTheReaderStarts)
{
    const struct {
        const char* what;
        std::vector<Bytes> packets;
        int version;
        double origin;
        std::size_t read;
    } cases[] = {
        {"a survey file", {Sync(1885000, 2000), Fat(1885010, 1, 1.f, 0.f), Sync(1886000, 2001)}, 1, 1885.0, 3},
        {"packets before the SYNC", {Fat(1884990, 1, 1.f, 0.f), Sync(1885000, 2000), Sync(1886000, 2001)}, 1, 1885.0, 3},
        {"a version-0 survey, packets before the SYNC",
         {Fat(1884990, 1, 1.f, 0.f), Sync(1885000, 2000), Sync(1886000, 2001)}, 0, 2000.0, 3},
        {"noise, then a SYNC as the last bytes", {Bytes{1, 2, 3, 0xAA, 0xAA, 0xAA, 9}, Sync(1885000, 2000)}, 1, 1885.0, 1},
        {"a version-0 survey", {Sync(1885000, 2000), Fat(1885010, 1, 1.f, 0.f), Sync(1886000, 2001)}, 0, 2000.0, 3},
        {"a SYNC at time 0 first", {Sync(0, 2000), Sync(1885000, 2001), Fat(1885010, 1, 1.f, 0.f)}, 1, 1885.0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        Append(dir / "1.sds", c.packets);
        FileList files;
        files.Add((dir / "1.sds").string(), true);
        PacketLog log;
        CDataReader reader(files, log);
        reader.SetSource(ReaderSource::Survey(c.version, platform::Fill::Live));
        EXPECT_DOUBLE_EQ(reader.GetFirstSyncTime(), c.origin);
        reader.Start();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == c.read && reader.IsCaughtUp(); }));
        reader.Stop();
        EXPECT_DOUBLE_EQ(reader.GetFirstSyncTime(), c.origin);
    }

    // A single file played back, and a survey whose first file holds no SYNC yet.
    testsupport::TempDir dir;
    Append(dir / "a.sds", {Sync(1885000, 2000), Fat(1885010, 1, 1.f, 0.f)});
    FileList none;
    PacketLog log;
    CDataReader stream(none, log);
    stream.SetSource(ReaderSource::StreamFile((dir / "a.sds").string(), 0, platform::Fill::Bulk));
    EXPECT_DOUBLE_EQ(stream.GetFirstSyncTime(), 2000.0);
    Append(dir / "b.sds", {Fat(10, 1, 1.f, 0.f)});
    FileList files;
    files.Add((dir / "b.sds").string(), true);
    CDataReader empty(files, log);
    empty.SetSource(ReaderSource::Survey(1, platform::Fill::Live));
    EXPECT_DOUBLE_EQ(empty.GetFirstSyncTime(), 0.0);
    EXPECT_DOUBLE_EQ(empty.GetSyncDuration(), 0.0);
}

// A caught-up reader sleeps until it is told of a write; it does not look by itself.
TEST(DataReader, CaughtUpReaderSleepsUntilWokenByAWrite)
{
    testsupport::TempDir dir;
    const fs::path file = dir / "a.sds";
    Append(file, {Sync(0, 1000), Fat(10, 1, 1.f, 0.f)});
    FileList files;
    PacketLog log;
    CDataReader reader(files, log);
    reader.SetSource(ReaderSource::StreamFile(file.string(), 1, platform::Fill::Bulk));
    reader.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 2 && reader.IsCaughtUp(); }));
    EXPECT_EQ(log.got[1].first, 1);
    EXPECT_EQ(log.got[1].second.offset, 22);
    EXPECT_EQ(log.readerStarts, std::vector<std::size_t>{0}) << "the handler readies itself before the first packet";

    Append(file, {Fat(20, 1, 2.f, 0.f)});
    testsupport::PumpEvents(100);
    EXPECT_EQ(log.Count(), 2u) << "no polling while caught up";
    reader.OnPacketWritten();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 3; }));
    EXPECT_EQ(reader.GetHeaderIndexCount(), 3);
    EXPECT_EQ(reader.GetPacketCounts().fat.load(), 2u);

    reader.Stop();
    reader.Clear();
    EXPECT_EQ(reader.GetHeaderIndexCount(), 0);
    EXPECT_EQ(reader.GetPacketCounts().total.load(), 0u);
    EXPECT_TRUE(reader.IsCaughtUp());
}

// A write that lands while the reader goes to sleep is not left for a later write to bring
// in: the last packet of every burst is read after its own wake-up, however the writer's
// bursts and the reader's last look interleave.
TEST(DataReader, TheLastWriteOfABurstIsReadWithoutALaterOne)
{
    testsupport::TempDir dir;
    const fs::path file = dir / "a.sds";
    Append(file, {Sync(0, 1000), Fat(10, 1, 1.f, 0.f)});
    FileList files;
    PacketLog log;
    CDataReader reader(files, log);
    reader.SetSource(ReaderSource::StreamFile(file.string(), 1, platform::Fill::Bulk));
    reader.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 2; }));
    std::size_t written = 2;
    for (std::uint32_t burst = 0; burst < 300; ++burst) {
        for (std::uint32_t k = 0; k <= burst % 3; ++k) {
            Append(file, {Fat(20 + static_cast<std::uint32_t>(written), 1, 1.f, 0.f)});
            ++written;
            reader.OnPacketWritten();
        }
        ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == written; }))
            << "burst " << burst << ": " << log.Count() << " of " << written;
    }
    EXPECT_EQ(reader.GetPacketCounts().fat.load(), written - 1);
    reader.Stop();
}

TEST(DataReader, FollowsTheFileListAsItGrowsAndKeepsTheNewerClockOffset)
{
    testsupport::TempDir dir;
    FileList files;
    PacketLog log;
    CDataReader reader(files, log);
    Append(dir / "1.sds", {Sync(10000, 2000), Fat(10100, 1, 1.f, 0.f)});
    files.Add((dir / "1.sds").string());
    reader.SetSource(ReaderSource::Survey(1, platform::Fill::Live));
    reader.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 2 && reader.IsCaughtUp(); }));
    EXPECT_EQ(reader.GetStampOffset(), -1);

    // The sender's clock restarted in the next file.
    Append(dir / "2.sds", {Sync(200, 2001), Fat(450, 1, 2.f, 0.f)});
    files.Add((dir / "2.sds").string());
    reader.OnPacketWritten();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 4; }));
    EXPECT_EQ(log.got[2].second.fileIndex, 1);
    EXPECT_EQ(log.got[2].second.offset, 0);
    EXPECT_DOUBLE_EQ(log.got[2].second.time, 11.1) << "one interval after the last packet";
    EXPECT_DOUBLE_EQ(log.got[3].second.time, 11.35);
    EXPECT_EQ(reader.GetStampOffset(), 1000 + 10100 - 200);
    EXPECT_EQ(reader.GetCurrentReadFile(), 1);

    SDSHeader h;
    ASSERT_TRUE(reader.GetSDSHeader(3, &h));
    EXPECT_EQ(h.tag, SDS_TAG_FAT);
    EXPECT_NE(reader.GetReadFile(1), nullptr);
    EXPECT_EQ(reader.GetReadFile(2), nullptr);
}

// A session begins at a file the survey lists as a session's first, or where the sender's
// clock stepped back and was joined on; a file that only rotates begins none.
TEST(DataReader, TellsWhereARecordingSessionBegins)
{
    testsupport::TempDir dir;
    FileList files;
    PacketLog log;
    CDataReader reader(files, log);
    Append(dir / "1.sds", {Sync(10000, 2000), Fat(10100, 1, 1.f, 0.f)});
    Append(dir / "2.sds", {Sync(11000, 2001), Fat(11100, 1, 1.f, 0.f)});
    Append(dir / "3.sds", {Sync(50000, 2040), Fat(50100, 1, 1.f, 0.f)});
    Append(dir / "4.sds", {Sync(300, 2041), Fat(400, 1, 1.f, 0.f)});
    files.Add((dir / "1.sds").string(), true);
    files.Add((dir / "2.sds").string());
    files.Add((dir / "3.sds").string(), true);
    files.Add((dir / "4.sds").string());
    reader.SetSource(ReaderSource::Survey(1, platform::Fill::Live));
    reader.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 8 && reader.IsCaughtUp(); }));
    reader.Stop();
    EXPECT_EQ(log.sessions, (std::vector<std::size_t>{4, 6}));
    // The joined time still orders the packets.
    EXPECT_DOUBLE_EQ(log.got[6].second.time, 51.1);
}

// Where the survey marks no session, a data file begins one when its first SYNC does not carry
// on from the last packet before it (fix age limit 10 s); one that begins a session is joined
// on after that packet whenever its stamp is not above it.
TEST(DataReader, AFileTheSurveyDoesNotMarkBeginsASessionWhereTheClocksBreak)
{
    // The first file: SYNC 10.000 s at 2000, its last packet 10.900 s (reference 2000.9).
    struct Case {
        const char* what;
        Bytes sync;
        bool marked;
        bool session;
        double time;   // of the second file's SYNC
        int version = 1;
    };
    const Case cases[] = {
        {"a rotation", Sync(11000, 2001), false, false, 11.0},
        {"a rotation behind a packet stamped ahead of it", Sync(10850, 2001), false, false, 10.85},
        {"stamps and reference time on by the limit", Sync(20900, 2010), false, false, 20.9},
        {"stamps on by more than the limit", Sync(20901, 2010), false, true, 20.901},
        {"the reference time on by more than the limit", Sync(11000, 2011), false, true, 11.0},
        {"the clocks' steps apart by more than the limit", Sync(18900, 1992), false, true, 18.9},
        {"the stamp below the last SYNC's", Sync(9000, 2001), false, true, 11.9},
        {"a marked file stamped below the last packet", Sync(10500, 2001), true, true, 11.9},
        {"a marked file stamped at the last packet", Sync(10900, 2001), true, true, 11.9},
        {"a marked file stamped after the last packet", Sync(10950, 2001), true, true, 10.95},
        {"a version-0 survey: stamps on by more than the limit", Sync(25000, 2015), false, true, 2015.0, 0},
        {"a version-0 survey: a rotation", Sync(11000, 2001), false, false, 2001.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        FileList files;
        PacketLog log;
        CDataReader reader(files, log);
        Append(dir / "1.sds", {Sync(10000, 2000), Fat(10400, 1, 1.f, 0.f), Fat(10900, 1, 1.f, 0.f)});
        Append(dir / "2.sds", {c.sync, Fat(30000, 1, 1.f, 0.f)});
        files.Add((dir / "1.sds").string(), true);
        files.Add((dir / "2.sds").string(), c.marked);
        reader.SetSource(ReaderSource::Survey(c.version, platform::Fill::Live));
        reader.Start();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 5 && reader.IsCaughtUp(); }));
        reader.Stop();
        EXPECT_EQ(log.sessions, c.session ? std::vector<std::size_t>{3} : std::vector<std::size_t>{});
        EXPECT_DOUBLE_EQ(log.got[3].second.time, c.time);
    }
}

// A write that fails part-way leaves the start of its packet in the file until the writer cuts
// it back out; a reader that took those bytes would read the packets written after the cut
// from the wrong place.
TEST(DataReader, ReadsNoFurtherThanTheWritersWholePackets)
{
    testsupport::TempDir dir;
    const fs::path file = dir / "1.sds";
    FileList files;
    PacketLog log;
    CDataReader reader(files, log);
    const Bytes first = Join({Sync(0, 1000), Fat(10, 1, 1.f, 0.f)});
    Append(file, {Sync(0, 1000), Fat(10, 1, 1.f, 0.f)});
    files.written = first.size();
    files.Add(file.string(), true);
    reader.SetSource(ReaderSource::Survey(1, platform::Fill::Live));
    reader.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 2 && reader.IsCaughtUp(); }));

    // Half a packet lands; a wake-up meanwhile (another producer's packet that failed the same
    // way, a start) must not take it.
    const Bytes ping = Fat(20, 1, 2.f, 0.f);
    Append(file, {Bytes(ping.begin(), ping.begin() + static_cast<std::ptrdiff_t>(ping.size() / 2))});
    reader.OnPacketWritten();
    testsupport::PumpEvents(50);
    fs::resize_file(file, first.size());
    Append(file, {Fat(30, 1, 3.f, 0.f)});
    files.written = first.size() + Fat(30, 1, 3.f, 0.f).size();
    reader.OnPacketWritten();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 3; })) << log.Count();
    reader.Stop();
    EXPECT_EQ(log.got[2].second.offset, first.size());
    EXPECT_EQ(reader.GetPacketCounts().fat.load(), 2u);
}

// The list's lock is the writer's: a reader that took it at every packet would hold up the
// producers.
TEST(DataReader, LooksForTheNextFileOnlyWhenTheListChanged)
{
    testsupport::TempDir dir;
    FileList files;
    PacketLog log;
    CDataReader reader(files, log);
    Append(dir / "1.sds", {Sync(0, 1000), Fat(10, 1, 1.f, 0.f)});
    files.Add((dir / "1.sds").string());
    reader.SetSource(ReaderSource::Survey(1, platform::Fill::Live));
    reader.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 2 && reader.IsCaughtUp(); }));
    const int lookups = files.lookups.load();

    for (std::size_t k = 1; k <= 20; ++k) {
        Append(dir / "1.sds", {Fat(10 + static_cast<std::uint32_t>(k), 1, 1.f, 0.f)});
        reader.OnPacketWritten();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 2 + k && reader.IsCaughtUp(); }));
    }
    EXPECT_EQ(files.lookups.load(), lookups);

    Append(dir / "2.sds", {Sync(1000, 1001), Fat(1010, 1, 2.f, 0.f)});
    files.Add((dir / "2.sds").string());
    reader.OnPacketWritten();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 24 && reader.IsCaughtUp(); }));
    EXPECT_EQ(reader.GetCurrentReadFile(), 1);
    EXPECT_GT(files.lookups.load(), lookups);
}

namespace {

// The threads of the process.
std::set<std::string> Threads()
{
    std::set<std::string> tids;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        tids.insert(task.path().filename().string());
    return tids;
}

// read() calls made so far by the threads started since `before` (the reader's, in these
// tests).
std::uint64_t ReadCallsOfThreadsSince(const std::set<std::string>& before)
{
    std::uint64_t calls = 0;
    for (const std::string& tid : Threads()) {
        if (before.count(tid))
            continue;
        std::ifstream io("/proc/self/task/" + tid + "/io");
        for (std::string key; io >> key;) {
            std::uint64_t value = 0;
            io >> value;
            if (key == "syscr:")
                calls += value;
        }
    }
    return calls;
}

// Holds the reader inside its hand-over from the packet with a given index until released.
class HeldLog : public PacketLog {
public:
    int holdAt = -1;
    std::mutex gate;
    std::condition_variable opened;
    std::atomic<bool> holding{false};
    bool released = false;
    void OnPacketRead(int index, const SDSIndexEntry& entry, const BYTE* payload) override
    {
        PacketLog::OnPacketRead(index, entry, payload);
        if (index != holdAt)
            return;
        std::unique_lock<std::mutex> g(gate);
        holding = true;
        opened.wait_for(g, std::chrono::seconds(10), [&] { return released; });
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> g(gate);
            released = true;
        }
        opened.notify_one();
    }
};

} // namespace

// A reader woken by a write takes the packet with one read, and needs no further read to know
// that it has taken everything written.
TEST(DataReader, EachWriteToACaughtUpReaderCostsOneRead)
{
    testsupport::TempDir dir;
    const fs::path file = dir / "a.sds";
    Append(file, {Sync(0, 1000), Fat(10, 1, 1.f, 0.f)});
    FileList files;
    PacketLog log;
    CDataReader reader(files, log);
    reader.SetSource(ReaderSource::StreamFile(file.string(), 1, platform::Fill::Bulk));
    const std::set<std::string> others = Threads();
    reader.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 2 && reader.IsCaughtUp(); }));
    const std::uint64_t before = ReadCallsOfThreadsSince(others);
    constexpr std::size_t writes = 20;
    for (std::size_t k = 1; k <= writes; ++k) {
        Append(file, {Fat(10 + static_cast<std::uint32_t>(k), 1, 1.f, 0.f)});
        reader.OnPacketWritten();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 2 + k && reader.IsCaughtUp(); }));
    }
    EXPECT_EQ(ReadCallsOfThreadsSince(others) - before, writes);
    reader.Stop();
}

// Writes that come faster than the reader takes them are read in one go, whole and in file
// order, and the reader goes back to sleeping until woken, a single write then read at once.
TEST(DataReader, WritesPiledUpBehindABusyReaderAreReadInOneGoInFileOrder)
{
    testsupport::TempDir dir;
    const fs::path file = dir / "a.sds";
    Append(file, {Sync(0, 1000), Fat(10, 1, 1.f, 0.f)});
    FileList files;
    HeldLog log;
    log.holdAt = 1;
    CDataReader reader(files, log);
    reader.SetSource(ReaderSource::StreamFile(file.string(), 1, platform::Fill::Bulk));
    const std::set<std::string> others = Threads();
    reader.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.holding.load(); }));

    std::vector<Bytes> burst;
    for (std::uint32_t k = 0; k < 30; ++k)
        burst.push_back(k % 2 ? Fat(20 + k, 1, 1.f, 0.f) : Nmea(20 + k, "$GPHDT,90.0,T*0C"));
    std::vector<std::int64_t> offsets;
    std::int64_t at = static_cast<std::int64_t>(Concat({Sync(0, 1000), Fat(10, 1, 1.f, 0.f)}).size());
    for (const Bytes& p : burst) {
        Append(file, {p});
        reader.OnPacketWritten();
        offsets.push_back(at);
        at += static_cast<std::int64_t>(p.size());
    }
    const std::uint64_t before = ReadCallsOfThreadsSince(others);
    log.Release();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 2 + burst.size() && reader.IsCaughtUp(); }));
    EXPECT_EQ(ReadCallsOfThreadsSince(others) - before, 1u) << "one read for the pile";
    for (std::size_t k = 0; k < burst.size(); ++k) {
        EXPECT_EQ(log.got[2 + k].first, static_cast<int>(2 + k));
        EXPECT_EQ(log.got[2 + k].second.offset, offsets[k]) << k;
    }

    Append(file, {Fat(100, 1, 1.f, 0.f)});
    reader.OnPacketWritten();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count() == 3 + burst.size() && reader.IsCaughtUp(); }));
    reader.Stop();
}

namespace {

// Hands out a marker for one element index and a layback event for another.
class Events : public IPingEvents {
public:
    std::vector<int> asked;
    void LinkEvents(int elementIndex, int* markerId, int* laybackEventId) override
    {
        asked.push_back(elementIndex);
        if (elementIndex == 1)
            *markerId = 42;
        if (elementIndex == 2)
            *laybackEventId = 7;
    }
};

int Decode(CElementDecoder& d, const Bytes& packet, double time)
{
    SDSIndexEntry e{};
    std::memcpy(&e.length, packet.data(), 4);
    std::memcpy(&e.tag, packet.data() + 8, 4);
    e.time = time;
    e.subKey = packet[12];
    return d.Decode(0, &e, packet.data() + 16);
}

Bytes Ping()
{
    std::vector<Snr2Channel> ch(1);
    ch[0].id = 1;
    ch[0].samples.assign(100, 5);
    return Snr2(1, 1500.f, ch);
}

} // namespace

TEST(ElementDecoder, PingsTakeTheirEventsByElementIndex)
{
    Events events;
    CElementDecoder decoder(events);
    for (double t : {1.0, 1.1, 1.2})
        ASSERT_EQ(Decode(decoder, Ping(), t), 1);
    EXPECT_EQ(events.asked, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(decoder.GetSonarElementCount(), 3);
    EXPECT_EQ(decoder.GetSonarElement(0)->markerId, -1);
    EXPECT_EQ(decoder.GetSonarElement(1)->markerId, 42);
    EXPECT_EQ(decoder.GetSonarElement(1)->laybackEventId, -1);
    EXPECT_EQ(decoder.GetSonarElement(2)->laybackEventId, 7);
}

TEST(ElementDecoder, ClearForgetsTheListsAndTheHistory)
{
    Events events;
    CElementDecoder decoder(events);
    Decode(decoder, Fat(0, 1, 30.f, 0.f), 10.0);
    Decode(decoder, Nav(0, 59.0, 10.0, 1.f, 2.f, 3.f), 10.0);
    ASSERT_EQ(Decode(decoder, Ping(), 10.5), 1);
    ASSERT_EQ(Decode(decoder, Ping(), 10.6), 1);
    EXPECT_EQ(decoder.GetSonarElement(1)->pingStatus, PING_STATUS_NORMAL);
    EXPECT_FLOAT_EQ(static_cast<float>(decoder.GetSonarElement(1)->sensors->waterDepth), 30.f);

    decoder.Clear();
    EXPECT_EQ(decoder.GetSonarElementCount(), 0);
    EXPECT_EQ(decoder.GetNavElementCount(), 0);
    EXPECT_EQ(decoder.GetSonarElement(0), nullptr);
    ASSERT_EQ(Decode(decoder, Ping(), 5.0), 1);
    const CSonarElement* first = decoder.GetSonarElement(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pingStatus, PING_STATUS_GAP) << "the first ping of a new source";
    EXPECT_FALSE(IsValue(first->sensors->waterDepth));
    EXPECT_EQ(first->navigationIndex, -1);
}

// Payloads are read by the layout table's rules: a FAT payload shorter than its 10 bytes is
// refused whatever its kind, and packets of a tag without a decoder decode to nothing.
TEST(ElementDecoder, PayloadsFollowTheLayoutTable)
{
    Events events;
    CElementDecoder decoder(events);
    EXPECT_EQ(Decode(decoder, Packet(SDS_TAG_FAT, Writer().u16(1).f32(12.f).take()), 1.0), 0);
    EXPECT_EQ(Decode(decoder, Fat(0, 1, 12.f, 0.f), 1.0), 1);
    EXPECT_FLOAT_EQ(static_cast<float>(decoder.GetWorkingElement().sensors->waterDepth), 12.f);
    EXPECT_EQ(Decode(decoder, Packet(SDS_TAG_NAV, Bytes(29, 0)), 1.0), 0);
    EXPECT_EQ(decoder.GetNavElementCount(), 0);
    EXPECT_EQ(decoder.Decode(0, nullptr, nullptr), 0);
}
