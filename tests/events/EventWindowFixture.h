#pragma once
// A recorded survey with markers and layback events, opened in a real main frame: the event
// windows are the frame's own, and every read and change goes through its messages to the
// survey's data manager and the stores' files.
#include "app/FrameFixture.h"

#include "app/MainFrame.h"
#include "app/kit/Messages.h"
#include "events/EventControlBar.h"
#include "events/LaybackEventDatabase.h"
#include "events/MarkerDatabase.h"
#include "events/MarkerDlg.h"
#include "navigation/LaybackEventDlg.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace eventtest {

namespace fs = std::filesystem;

// Pings 100 ms apart behind one SYNC, with a NAV fix before every ping: heading north at
// `speed` m/s from 52 N 4 E.
inline void RecordSurvey(const fs::path& folder, int pings, double speed = 2.0)
{
    using namespace sdsbuild;
    fs::create_directories(folder);
    CDataManager dm;
    CSurvey s;
    s.SetName("S1");
    s.SetFolder(folder.string());
    ASSERT_TRUE(dm.NewSurvey(s));
    auto add = [&](const Bytes& b) { dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(b.data()), b.data() + 16); };
    add(Sync(0, 1700000000));
    for (int i = 0; i < pings; ++i) {
        const auto stamp = static_cast<std::uint32_t>(100 + 100 * i);
        // 0.1 s at speed metres per second north, in degrees of latitude.
        add(Nav(stamp, 52.0 + i * 0.1 * speed / 111240.0, 4.0, 0.f, 0.f, static_cast<float>(speed)));
        Snr2Channel port;
        port.id = 1;
        port.range = 50.f;
        port.samples = {1, 2, 3, 4};
        Snr2Channel stbd = port;
        stbd.id = 2;
        add(Snr2(static_cast<std::uint32_t>(i + 1), 1500.f, {port, stbd}, stamp));
    }
    dm.Close();
}

// The ping times and the first SYNC time of a recorded survey, read back by a data manager.
struct SurveyTimes {
    std::vector<double> pings;
    double firstSync = 0;
};

inline SurveyTimes ReadTimes(const fs::path& document, int pings)
{
    SurveyTimes t;
    CDataManager dm;
    EXPECT_TRUE(dm.OpenSurvey(document.string(), SurveyUse::Playback));
    dm.StartReaderThread();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() >= pings && dm.IsReaderCaughtUp(); }, 20000));
    for (int i = 0; i < dm.GetSonarElementCount(); ++i)
        t.pings.push_back(dm.GetSonarElement(i)->pingTime);
    t.firstSync = dm.GetFirstSyncTime();
    dm.Close();
    return t;
}

inline TMarker MakeMarker(const std::string& name, double time, int element, int type = 0)
{
    TMarker m;
    m.Name = name;
    m.Description = name + " description";
    m.Time = time;
    m.RealTime = time;
    m.SonarElementIndex = element;
    m.Type = type;
    m.Filename = name + ".gif";
    m.Location.SetLatitude(52.0);
    m.Location.SetLongitude(4.0);
    return m;
}

inline CLaybackEvent MakeLayback(double time, int element, double cableOut, double depth)
{
    CLaybackEvent e;
    e.Time = time;
    e.SonarElementIndex = element;
    e.CableOut = cableOut;
    e.DepthBelowWater = depth;
    return e;
}

// The markers of a marker file as a fresh store reads them.
inline std::vector<TMarker> MarkersOnDisk(const fs::path& file)
{
    CMarkerDatabase db;
    db.SetFileName(file.string());
    std::vector<TMarker> out;
    if (!db.ReadDatabaseFile())
        return out;
    for (int i = 0; i < db.GetMarkerCount(); ++i) {
        TMarker m;
        db.GetMarker(i, &m);
        out.push_back(m);
    }
    return out;
}

inline std::vector<CLaybackEvent> LaybackOnDisk(const fs::path& file)
{
    CLaybackEventDatabase db;
    db.SetFileName(file.string());
    std::vector<CLaybackEvent> out;
    if (!db.ReadDatabaseFile())
        return out;
    for (int i = 0; i < db.GetEventCount(); ++i) {
        CLaybackEvent e;
        db.GetEvent(i, &e);
        out.push_back(e);
    }
    return out;
}

class EventWindowTest : public ::testing::Test {
protected:
    static constexpr int kPings = 40;

    void SetUp() override
    {
        frametest::ClearFrameRegistry();
        testsupport::Dialogs().Clear();
        folder = dir / "S1";
        RecordSurvey(folder, kPings);
        document = folder / "S1.xvy";
        times = ReadTimes(document, kPings);
        ASSERT_EQ(static_cast<int>(times.pings.size()), kPings);
    }
    void TearDown() override
    {
        frame.reset();
        SetMainWindow(nullptr);
        testsupport::Dialogs().Clear();
        frametest::ClearFrameRegistry();
    }

    // Writes the stores' files as the program would have left them.
    void WriteMarkers(std::vector<TMarker> markers, const std::vector<int>& deleted = {})
    {
        CMarkerDatabase db;
        db.SetFileName((folder / "marker.xml").string());
        for (TMarker& m : markers)
            db.AddMarker(&m, false);
        for (int id : deleted)
            db.DeleteMarker(id);
        ASSERT_TRUE(db.WriteDatabaseFile());
    }
    void WriteLayback(std::vector<CLaybackEvent> events)
    {
        CLaybackEventDatabase db;
        db.SetFileName((folder / "layback.xml").string());
        for (CLaybackEvent& e : events)
            db.AddEvent(&e, false);
        ASSERT_TRUE(db.WriteDatabaseFile());
    }

    // The frame with the survey open and every notice of the opening handled.
    CMainFrame& Open(int markerRows, int laybackRows)
    {
        frame = std::make_unique<CMainFrame>();
        SetMainWindow(frame.get());
        EXPECT_TRUE(frame->Create());
        EXPECT_TRUE(frame->SurveyDataManager().Open(document.string()));
        CDataManager& dm = frame->SurveyDataManager();
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                return dm.GetSonarElementCount() >= kPings && dm.IsReaderCaughtUp() &&
                       Marker()->Rows().Count() == markerRows && Layback()->Rows().Count() == laybackRows;
            },
            20000));
        testsupport::PumpEvents(20);
        return *frame;
    }

    CEventControlBar* Bar() const { return static_cast<CEventControlBar*>(frame->FindBar(ID_VIEW_EVENTS)); }
    CMarkerDlg* Marker() const { return Bar()->GetMarkerDlg(); }
    CLaybackEventDlg* Layback() const { return Bar()->GetLaybackEventDlg(); }
    // Lets the frame's posted change notices arrive.
    static void Settle() { testsupport::PumpEvents(30); }
    std::string LastBox() const
    {
        const auto& m = testsupport::Dialogs().messages;
        return m.empty() ? "" : m.back().text;
    }

    testsupport::TempDir dir;
    fs::path folder;
    fs::path document;
    SurveyTimes times;
    std::unique_ptr<CMainFrame> frame;
};

} // namespace eventtest
