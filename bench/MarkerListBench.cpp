// The marker window's reload of a survey with 1,000 markers (every marker fetched through the
// frame's router from the marker store, the rows rebuilt and every cell's text made), against reading the same
// marker.xml of 1,000 records into a marker store, in the same run.
#include "app/kit/MessageArgs.h"
#include "app/MessageRouter.h"
#include "events/MarkerDatabase.h"
#include "events/MarkerDlg.h"
#include "platform/Format.h"
#include "recording/DataManager.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The frame's side of the router for the marker messages: the store of the open survey.
class CStoreHost : public CRouterHost {
public:
    // Not owned; it must be set before a marker message arrives, as both overrides use it
    // unchecked. They ignore the data manager they are given, so the rows come from this store
    // alone.
    CMarkerDatabase* store = nullptr;
    bool GetMarker(CDataManager*, int index, TMarker* marker) override { return store->GetMarker(index, marker); }
    int GetMarkerCount(CDataManager*) override { return store->GetMarkerCount(); }
};

class CBenchFrame : public CWnd {
public:
    CMessageRouter* router = nullptr;

protected:
    // Every message goes to the router and none to the base class, so the router must be set
    // before the first one arrives.
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override { return router->WindowProc(msg, w, l); }
};

void BM_MarkerWindowReload(benchmark::State& state)
{
    constexpr int kMarkers = 1000;
    // The process id keeps runs going on at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / platform::Format("marker-bench-%d", static_cast<int>(getpid()));
    fs::create_directories(folder);
    const std::string file = (folder / "marker.xml").string();
    {
        CMarkerDatabase db;
        db.SetFileName(file);
        for (int i = 0; i < kMarkers; ++i) {
            TMarker m;
            // The index makes each record distinct: i = 999 gives MARK0999, time 1700003496.5,
            // element 9990 and type 3.
            m.Name = platform::Format("MARK%04d", i);
            m.Description = "A contact on the port side, about 2 m high";
            m.Filename = platform::Format("MARK%04d.gif", i);
            m.Time = 1700000000.0 + i * 3.5;
            m.SonarElementIndex = i * 10;
            m.Type = i % 4;
            m.Location.SetLatitude(52.0 + i * 1e-5);
            m.Location.SetLongitude(4.0 + i * 1e-5);
            db.AddMarker(&m, false);
        }
        db.WriteDatabaseFile();
    }

    CMarkerDatabase store;
    store.SetFileName(file);
    store.ReadDatabaseFile();
    CStoreHost host;
    host.store = &store;
    CBenchFrame frame;
    CMessageRouter router(&frame, &host);
    // The router needs the frame to be built, so the frame gets its pointer back only here, and
    // before CreateHandle, whose messages may already reach WindowProc.
    frame.router = &router;
    frame.CreateHandle();
    SetMainWindow(&frame);
    CDataManager dm;
    CMarkerDlg dlg;
    dlg.Create(CMarkerDlg::IDD, nullptr);
    router.Subscribers().Subscribe(&dlg);
    frame.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dm));

    // Overwritten in each pass, not summed, so the counters after the loop show the last pass.
    double ours = 0, base = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        dlg.ReloadList();
        // Every cell's text as the list would show it, so no work is left for later.
        std::size_t characters = 0;
        for (int r = 0; r < dlg.Rows().Count(); ++r)
            for (int c = 0; c < eventrows::kMarkerColumns; ++c)
                characters += static_cast<std::size_t>(dlg.CellText(r, c).size());
        // Keeps the compiler from dropping the text calls as unused work.
        benchmark::DoNotOptimize(characters);
        auto t1 = Clock::now();
        // A new store each pass, so the read never starts from markers already loaded.
        CMarkerDatabase read;
        read.SetFileName(file);
        read.ReadDatabaseFile();
        auto t2 = Clock::now();

        // Both hold the same 1,000 markers.
        bool same = dlg.Rows().Count() == kMarkers && read.GetMarkerCount() == kMarkers;
        // Different counts skip the loop, so no row is asked for beyond the end; the first
        // difference stops it.
        for (int i = 0; same && i < kMarkers; ++i) {
            TMarker m;
            read.GetMarker(i, &m);
            same = dlg.Rows().At(i).Name == m.Name && dlg.Rows().At(i).Filename == m.Filename &&
                   dlg.CellText(i, 1).toStdString() == m.Name;
        }
        if (!same) {
            state.SkipWithError("the reload and the file read differ");
            break;
        }
        ours = Seconds(t0, t1);
        base = Seconds(t1, t2);
        // Only the reload counts as the benchmark's time; the file read and the comparison stay
        // out of it.
        state.SetIterationTime(ours);
        std::printf("reload %.3f ms, marker.xml read %.3f ms, ratio %.2f\n", ours * 1e3, base * 1e3, ours / base);
    }
    state.counters["reload_ms"] = ours * 1e3;
    state.counters["file_read_ms"] = base * 1e3;
    // Below 1 the reload is the faster: 2 ms against a read of 4 ms gives 0.5.
    state.counters["ratio_to_file_read"] = ours / base;

    // The dialog, the frame and the router are locals, so the links to them are undone before they
    // are destroyed.
    router.Subscribers().Unsubscribe(&dlg);
    SetMainWindow(nullptr);
    fs::remove_all(folder);
}
// Manual time makes the library use the value from SetIterationTime; the count is fixed at seven
// passes.
BENCHMARK(BM_MarkerWindowReload)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
