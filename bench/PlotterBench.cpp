// The navigation plotter against its physical baselines in the same run:
//  - rebuilding the coverage track of the visible hour of an 8-hour survey (10 Hz
//    navigation, 100 layback events) into a 1920 x 1080 track layer, against one towfish
//    lookup per navigation element of that hour alone;
//  - a 1920 x 1080 paint with 1,000 markers read from the main window's marker list,
//    against the same paint with the track alone.
// Run with --benchmark_repetitions=5 for min / median / max.
#include "app/kit/MessageArgs.h"
#include "data/SDSDefs.h"
#include "events/LaybackEvent.h"
#include "events/Marker.h"
#include "platform/Wnd.h"
#include "plotter/PlotterView.h"
#include "recording/DataManager.h"
#include "settings/AltitudeSourceSettings.h"
#include "support/SdsBuilder.h"

#include "BenchMain.h"
#include "PlotterBenchView.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kNavPerSecond = 10;
constexpr int kSurveySeconds = 8 * 3600;
constexpr double kStart = 100.0;
// Metres to degrees of latitude; a step in longitude is also divided by 0.6157, the cosine of 52
// degrees.
constexpr double kMetresPerDegree = 111240.0;

// Feeds one built packet straight to the data manager: the length is taken from byte 0, the tag
// from byte 8 and the payload from byte 16. Both times in the index entry come from the caller, so
// fixes must be passed in time order.
int Decode(CDataManager& dm, const sdsbuild::Bytes& packet, double time)
{
    SDSIndexEntry e{};
    std::memcpy(&e.length, packet.data(), 4);
    std::memcpy(&e.tag, packet.data() + 8, 4);
    e.time = time;
    e.referenceTime = time;
    return dm.DecodePacket(0, &e, packet.data() + 16);
}

// A boat running north-south legs of an hour at 2 m/s, a fix every 100 ms, with the sonar
// on both sides at 75 m; a layback event every 4.8 minutes.
CDataManager& Survey()
{
    // Built on the first call and then shared by both benchmarks; the 288,000 decodes fall outside
    // the timed parts because Plot's constructor asks for it first.
    static std::unique_ptr<CDataManager> dm;
    if (dm)
        return *dm;
    dm = std::make_unique<CDataManager>();
    const int n = kSurveySeconds * kNavPerSecond;
    double lat = 52.0, lon = 4.0;
    for (int i = 0; i < n; ++i) {
        const double t = kStart + static_cast<double>(i) / kNavPerSecond;
        // Whole hours since the start: fix 36,000 is at t = 3700, which gives leg 1, the first one
        // southward. Legs run from 0 to 7.
        const int leg = static_cast<int>((t - kStart) / 3600.0);
        const float course = leg % 2 ? 180.f : 0.f;
        // 0.2 m a fix is 2 m/s at 10 fixes a second, so a leg is 7,200 m long.
        lat += (leg % 2 ? -0.2 : 0.2) / kMetresPerDegree;
        // True at the first fix of each leg, fix 0 included, so every leg lies 200 m east of the
        // one before and the first is 200 m east of 4.0.
        if (i % (3600 * kNavPerSecond) == 0)
            lon += 200.0 / kMetresPerDegree / 0.6157;
        Decode(*dm, sdsbuild::Nav(0, lat, lon, course, course, 2.f), t);
        // Index i is the fix just decoded only as long as each packet adds exactly one element.
        // Both channels must be on for the two swath lines a fix that BM_TrackRebuild checks.
        CNavElement* e = dm->GetNavElement(i);
        e->range = 75.0;
        e->rangeDelay = 0.0;
        e->channelOn[0] = e->channelOn[1] = true;
    }
    for (int k = 0; k < 100; ++k) {
        CLaybackEvent event;
        // 28,800 s / 100 puts an event every 288 s. The first has the time of the first fix, so no
        // fix comes before all the events; the offset steps through 20 to 26 m.
        event.Time = kStart + k * (kSurveySeconds / 100.0);
        event.YOffset = 20.0 + k % 7;
        event.XOffset = 1.0;
        dm->AddLaybackEvent(&event);
    }
    return *dm;
}

// The main window as far as the plotter asks it: settings and the marker list.
class CMarkerMain : public CWnd {
public:
    std::vector<TMarker> markers;
    CPlotterSettings plotter;
    CUnitSettings units;
    CAltitudeSourceSettings altitudeSource;
    CMarkerMain() { CreateHandle(); }
    ~CMarkerMain() override { DestroyHandle(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        switch (msg) {
        // The settings go out as addresses of members, not copies, so this window has to outlive
        // whoever keeps them.
        case WM_VORN_GETPLOTTERSETTINGS: return reinterpret_cast<LRESULT>(&plotter);
        case WM_VORN_GETUNITSETTINGS: return reinterpret_cast<LRESULT>(&units);
        case WM_VORN_GETALTITUDESOURCESETTINGS: return reinterpret_cast<LRESULT>(&altitudeSource);
        // wParam is the marker's index and lParam the caller's TMarker to fill. An index past the
        // end returns 0, so an emptied list answers 0 from the first request.
        case WM_VORN_MARKEREVENT_GET:
            if (wParam >= markers.size())
                return 0;
            *MsgL<WM_VORN_MARKEREVENT_GET>(lParam) = markers[wParam];
            return 1;
        default: return 1;
        }
    }
};

// Counts what the model draws and draws it into the view's real track layer.
class CCountingWindow : public CPlotterWindow {
public:
    // Doesn't own the view. Timers and invalidation do nothing here, as the benchmark's own loop
    // drives the drawing.
    explicit CCountingWindow(CPlotterView* view) : m_view(view) {}
    long pixels = 0, lines = 0;
    bool IsShown() const override { return true; }
    void Invalidate() override {}
    void StartChartTimer() override {}
    void SetZoomRepeatTimer(bool) override {}
    void SetReadout(const std::string&) override {}
    bool HasTrackLayer() const override { return m_view->HasTrackLayer(); }
    void ClearTrackLayer() override { m_view->ClearTrackLayer(); }
    void DrawTrackPixel(const QPoint& p) override
    {
        ++pixels;
        m_view->DrawTrackPixel(p);
    }
    void DrawSwathLine(const QPoint& a, const QPoint& b, bool starboard) override
    {
        ++lines;
        m_view->DrawSwathLine(a, b, starboard);
    }

private:
    CPlotterView* m_view;
};

// The plotter as both benchmarks start from it. main is declared before view, so it is destroyed
// after it and the settings it hands out last as long as the view.
struct Plot {
    CMarkerMain main;
    CPlotterView view;
    CSonarElement element;
    Plot()
    {
        SetMainWindow(&main);
        // Settings are filled in before the view is shown and given its data. A history of 3600 s
        // is the visible hour, and with auto-centre off the view stays where it is put.
        main.plotter.PlotterChart = 0;
        main.plotter.Range = 12000.0;
        main.plotter.CoverageHistory = 3600;
        main.plotter.AutoCenter = false;
        CDataManager& dm = Survey();
        const CNavElement* last = dm.GetNavElement(dm.GetNavElementCount() - 1);
        main.plotter.SetCenter(CLocation(52.0 + 0.5 * (last->latitude - 52.0), last->longitude));
        ShowForBench(view, kWidth, kHeight);
        view.Model().SetDataManager(&dm);
        // The current ping sits on the survey's last fix, the same one from which BM_TrackRebuild
        // counts its hour back.
        element.navigationIndex = dm.GetNavElementCount() - 1;
        element.pingTime = last->time;
        view.Model().SetCurrentElement(&element);
        view.Model().UpdatePositions();
    }
    ~Plot() { SetMainWindow(nullptr); }
};

void BM_TrackRebuild(benchmark::State& state)
{
    Plot plot;
    CDataManager& dm = Survey();
    CCountingWindow counting(&plot.view);
    // From here the model draws through the counter, which passes each call on to the view, so the
    // real drawing is still part of the measured time.
    plot.view.Model().SetWindow(&counting);
    const int last = dm.GetNavElementCount() - 1;
    const double oldest = dm.GetNavElement(last)->time - 3600;
    double rebuild = 0, lookups = 0;
    for (auto _ : state) {
        // Reset at each iteration, so the check below and the elements counter stand for one
        // rebuild, not the sum of them.
        counting.pixels = counting.lines = 0;
        auto t0 = Clock::now();
        plot.view.Model().ClearTrack();
        // Each call does one step of the track; the loop ends at the last fix, or earlier if a
        // step returns false, which the count check then catches.
        while (plot.view.Model().GetTrackIndex() < last && plot.view.Model().DrawTrackStep(true)) {
        }
        plot.view.TrackLayer();
        const double r = std::chrono::duration<double>(Clock::now() - t0).count();

        // The baseline: the towfish at every fix of the hour, found from the first one by
        // walking back from the end (no search), nothing drawn.
        t0 = Clock::now();
        int first = last;
        // Includes the fix exactly at the oldest time: an hour at 10 a second, both ends counted,
        // is about 36,001 fixes. The walk is part of the baseline's time.
        while (first > 0 && dm.GetNavElement(first - 1)->time >= oldest)
            --first;
        long found = 0;
        CNavElement fish;
        for (int i = first; i <= last; ++i)
            found += dm.GetTowfishPositionAtTime(dm.GetNavElement(i)->time, &fish) ? 1 : 0;
        const double b = std::chrono::duration<double>(Clock::now() - t0).count();
        // The ratio means something only if both sides did the same work: one pixel and two swath
        // lines for each fix, and a towfish found at every one.
        if (counting.pixels != last - first + 1 || found != counting.pixels || counting.lines != 2 * found) {
            state.SkipWithError("rebuild and baseline did not cover the same fixes");
            return;
        }
        state.SetIterationTime(r);
        rebuild += r;
        lookups += b;
    }
    state.counters["elements"] = static_cast<double>(counting.pixels);
    state.counters["rebuild_ms"] = 1000 * rebuild / state.iterations();
    state.counters["lookups_ms"] = 1000 * lookups / state.iterations();
    // A ratio of the summed times, so longer iterations weigh more than in a mean of ratios.
    state.counters["ratio"] = rebuild / lookups;
}

void BM_Paint(benchmark::State& state)
{
    Plot plot;
    CDataManager& dm = Survey();
    const int last = dm.GetNavElementCount() - 1;
    // The track is completed before any picture is taken, so the marked and the plain paint show
    // the same one.
    while (plot.view.Model().GetTrackIndex() < last && plot.view.Model().DrawTrackStep(true)) {
    }
    std::vector<TMarker> markers;
    for (int i = 0; i < 1000; ++i) {
        TMarker m;
        m.id = i;
        m.Type = i % 5;
        m.Name = "Marker" + std::to_string(i);
        m.Description = "A contact on the seabed";
        // A grid of 40 columns by 25 rows, turned from pixels into positions by the view set up in
        // Plot. Marker 999 lands at x = 40 + 39 * 46 = 1834, y = 40 + 24 * 40 = 1000, still inside
        // the picture.
        m.Location = plot.view.Model().PixelLocation(QPoint(40 + (i % 40) * 46, 40 + (i / 40) * 40));
        markers.push_back(m);
    }
    const QImage trackOnly = plot.view.Compose().copy();
    plot.main.markers = markers;
    const QImage withMarkers = plot.view.Compose().copy();
    // The markers are on the picture, and the picture is the track's elsewhere.
    if (withMarkers.pixel(40, 40) != qRgb(255, 0, 0) || trackOnly.pixel(40, 40) == qRgb(255, 0, 0) ||
        withMarkers.pixel(kWidth - 3, kHeight - 3) != trackOnly.pixel(kWidth - 3, kHeight - 3)) {
        state.SkipWithError("the markers were not painted");
        return;
    }
    double marked = 0, plain = 0;
    for (auto _ : state) {
        // Filled again each time because the list is emptied for the plain paint; both changes are
        // made while no clock is running.
        plot.main.markers = markers;
        auto t0 = Clock::now();
        plot.view.repaint();
        const double m = std::chrono::duration<double>(Clock::now() - t0).count();
        plot.main.markers.clear();
        t0 = Clock::now();
        plot.view.repaint();
        const double p = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(m);
        marked += m;
        plain += p;
    }
    state.counters["markers_ms"] = 1000 * marked / state.iterations();
    state.counters["track_ms"] = 1000 * plain / state.iterations();
    state.counters["ratio"] = marked / plain;
}

} // namespace

// Manual time makes the reported figure the one given to SetIterationTime: the rebuild alone here,
// the marked paint alone in BM_Paint. The baselines show only in the counters.
BENCHMARK(BM_TrackRebuild)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
