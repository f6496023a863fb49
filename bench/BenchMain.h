#pragma once
// The main of a benchmark program that shows widgets: offscreen, the benchmarks asked for on the
// command line, then the program's own clean-up (the folder its data was made in).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <functional>
#include <string>

// The machine's load as /proc/loadavg gives it, to print beside the figures.
inline std::string LoadAverage()
{
    std::string load = "?";
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, f))
            load = line;
        std::fclose(f);
        if (!load.empty() && load.back() == '\n')
            load.pop_back();
    }
    return load;
}

inline int RunBenchmarks(int argc, char** argv, const std::function<void()>& cleanUp = {})
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (cleanUp)
        cleanUp();
    return 0;
}
