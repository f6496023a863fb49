#pragma once
// The main of a benchmark program that shows widgets: offscreen, the benchmarks asked for on the
// command line, then the program's own clean-up (the folder its data was made in).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <functional>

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
