// Start-up of the program against a bare Qt program, and the work of one display-clock tick.
//
// Start-up: the time from starting a process to its main window's first paint, for the
// program's own start (application object, main frame, splash window, every bar) and, in the
// same run, round by round in turns, for a process that shows an empty QMainWindow. Both
// children run this executable with a private registry folder on the platform of the
// environment (offscreen by default).
//
// Tick: one tick of the view timer (1002) at playback speed 50 over a survey of one million
// pings read back by the data manager, relayed to the frame's subscribers, against indexing a
// plain array of the same pointers and making as many calls, round by round in turns.
#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "app/MainFrame.h"
#include "app/OndrellDigitalApp.h"
#include "recording/DataManager.h"
#include "res/Resource.h"
#include "support/SdsBuilder.h"

#include <QApplication>
#include <QMainWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The child's side: report the first paint of the window on stdout, then leave at once.
class CFirstPaint : public QObject {
public:
    explicit CFirstPaint(QWidget* window) : window_(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Paint) {
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
            _exit(0);
        }
        return false;
    }

private:
    QWidget* window_;
};

int RunBareChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    CFirstPaint paint(&window);
    window.resize(1024, 768);
    window.show();
    return app.exec();
}

int RunFrameChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    COndrellDigitalApp ondrell;
    // The frame is shown from within InitInstance: watch every top-level window for the frame.
    struct CWatch : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && dynamic_cast<CMainFrame*>(watched)) {
                std::fputs("shown\n", stdout);
                std::fflush(stdout);
                _exit(0);
            }
            return false;
        }
    } watch;
    app.installEventFilter(&watch);
    if (!ondrell.InitInstance(app))
        return 1;
    return app.exec();
}

// Starts this program in a child mode and waits for its "shown" line; seconds, or -1.
double TimeChild(const char* mode, const std::filesystem::path& configHome)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("XDG_CONFIG_HOME=", 0) != 0 && s.rfind("XDG_DATA_HOME=", 0) != 0)
            env.push_back(s);
    }
    env.push_back("XDG_CONFIG_HOME=" + configHome.string());
    env.push_back("XDG_DATA_HOME=" + (configHome / "data").string());
    if (!std::getenv("QT_QPA_PLATFORM"))
        env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string arg = mode;
    char* argv[] = {self.data(), arg.data(), nullptr};

    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    char line[16] = {};
    const ssize_t n = read(out[0], line, sizeof(line) - 1);
    const auto end = Clock::now();
    close(out[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (n <= 0 || std::string(line, static_cast<std::size_t>(n)).rfind("shown", 0) != 0)
        return -1;
    return std::chrono::duration<double>(end - start).count();
}

struct Medians {
    std::vector<double> frame, bare, tick, tickBaseline;
} g_medians;

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::filesystem::path ScratchFolder()
{
    static std::filesystem::path folder = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ondrell-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            return std::filesystem::temp_directory_path();
        return std::filesystem::path(tmpl);
    }();
    return folder;
}

// The program's start and a bare window's start round by round, the order turning each round,
// so that a load that drifts during the run weighs on both alike.
void BM_Startup(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state) {
        const bool bareFirst = round++ % 2 == 0;
        double bare = -1;
        if (bareFirst)
            bare = TimeChild("--child-bare", ScratchFolder() / "bare");
        const double frame = TimeChild("--child-frame", ScratchFolder() / "frame");
        if (!bareFirst)
            bare = TimeChild("--child-bare", ScratchFolder() / "bare");
        if (frame < 0 || bare < 0) {
            state.SkipWithError(frame < 0 ? "the program did not show its main frame"
                                          : "the bare child did not show its window");
            return;
        }
        g_medians.frame.push_back(frame);
        g_medians.bare.push_back(bare);
        state.SetIterationTime(frame);
    }
    state.counters["ratio_median"] = Median(g_medians.frame) / Median(g_medians.bare);
}

// One million pings, 100 ms apart, written once and read back once.
CDataManager* Survey()
{
    static CDataManager* dm = [] {
        using namespace sdsbuild;
        const auto file = ScratchFolder() / "million.sds";
        constexpr int kPings = 1000000;
        {
            std::ofstream out(file, std::ios::binary);
            Bytes sync = Sync(0, 1700000000);
            out.write(reinterpret_cast<const char*>(sync.data()), static_cast<std::streamsize>(sync.size()));
            Snr2Channel port;
            port.id = 1;
            port.samples = {1, 2};
            Snr2Channel stbd = port;
            stbd.id = 2;
            for (int i = 0; i < kPings; ++i) {
                Bytes ping = Snr2(static_cast<std::uint32_t>(i + 1), 1500.f, {port, stbd},
                                  static_cast<std::uint32_t>(100 + 100 * i));
                out.write(reinterpret_cast<const char*>(ping.data()), static_cast<std::streamsize>(ping.size()));
            }
        }
        auto* m = new CDataManager;
        if (!m->OpenStreamFile(file.string()))
            return m;
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while ((m->GetSonarElementCount() < kPings || !m->IsReaderCaughtUp()) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return m;
    }();
    return dm;
}

class CTickFrame : public CMainFrame {
public:
    void Tick() { SendMessage(WM_TIMER, ID_TIMER_VIEW, 0); }
};

// The same reads without locks and router: an array index and a call per subscriber.
struct CEmptyWindow {
    virtual ~CEmptyWindow() = default;
    virtual long Handle(unsigned, CSonarElement* element) { return element != nullptr; }
};

// A tick of the frame and a tick of the plain array, round by round in turns; both must land
// on the same element.
void BM_ViewTickSpeed50(benchmark::State& state)
{
    CDataManager* dm = Survey();
    const int count = dm->GetSonarElementCount();
    if (count < 1000000) {
        state.SkipWithError("the survey was not read back");
        return;
    }
    CTickFrame frame;
    SetMainWindow(&frame);
    if (!frame.Create()) {
        state.SkipWithError("no frame");
        return;
    }
    frame.KillTimer(ID_TIMER_VIEW);
    frame.KillTimer(ID_TIMER_STATUS_BAR);
    frame.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(dm), 0);
    frame.SendMessage(WM_VORN_SETPLAYBACKSPEED, MsgW<WM_VORN_SETPLAYBACKSPEED>(50), 0);

    std::vector<CSonarElement*> elements(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        elements[static_cast<std::size_t>(i)] = dm->GetSonarElement(i);
    std::vector<std::unique_ptr<CEmptyWindow>> windows;
    for (int i = 0; i < 14; ++i)
        windows.push_back(std::make_unique<CEmptyWindow>());

    int position = 0;
    int round = 0;
    for (auto _ : state) {
        // Start each tick from a fresh place so the position keeps moving through the list.
        state.PauseTiming();
        position = (position + 50) % (count - 100);
        frame.Router().SetPlaybackPosition(0, position, nullptr);
        state.ResumeTiming();
        CSonarElement* plainElement = nullptr;
        auto plainTick = [&] {
            const auto start = Clock::now();
            plainElement = elements[static_cast<std::size_t>(position + 50)];
            long sum = 0;
            for (auto& w : windows) {
                benchmark::DoNotOptimize(w.get());
                sum += w->Handle(WM_VORN_PLAYBACKPOSITION, plainElement);
            }
            benchmark::DoNotOptimize(sum);
            g_medians.tickBaseline.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        };
        const bool plainFirst = round++ % 2 == 0;
        if (plainFirst)
            plainTick();
        const auto start = Clock::now();
        frame.Tick();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (!plainFirst)
            plainTick();
        if (frame.Router().GetPlaybackElement(0) != plainElement) {
            state.SkipWithError("the tick and the plain array landed on different elements");
            break;
        }
        g_medians.tick.push_back(s);
        state.SetIterationTime(s);
    }
    frame.SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
    SetMainWindow(nullptr);
}

BENCHMARK(BM_Startup)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewTickSpeed50)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--child-bare")
        return RunBareChild(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "--child-frame")
        return RunFrameChild(argc, argv);

    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto scratch = ScratchFolder();
    setenv("XDG_CONFIG_HOME", (scratch / "tick").c_str(), 1);
    QApplication app(argc, argv);
    app.setOrganizationName("VORN");
    app.setApplicationName("Ondrell Survey");
    std::setlocale(LC_NUMERIC, "C");

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double frame = Median(g_medians.frame);
    const double bare = Median(g_medians.bare);
    if (frame > 0 && bare > 0)
        std::printf("start-up to the main frame shown: %.1f ms, bare QMainWindow: %.1f ms, ratio %.2f (goal <= 2)\n",
                    frame * 1e3, bare * 1e3, frame / bare);
    const double tick = Median(g_medians.tick);
    const double base = Median(g_medians.tickBaseline);
    if (tick > 0 && base > 0)
        std::printf("view tick at speed 50 over 1000000 pings: %.2f us, plain array and calls: %.3f us, ratio %.1f\n",
                    tick * 1e6, base * 1e6, tick / base);
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return 0;
}
