// Memory and speed of the header index and the sonar element list at the sizes of a long
// survey, each against a plain array doing the same work in the same run; each checks that
// it holds what the plain array holds.
#include "data/HeaderIndexList.h"
#include "data/SDSDefs.h"
#include "data/SonarElementList.h"

#include "BenchProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Gives b minus a in fractional seconds, so a must be the earlier point; a span of 1,500,000 ns
// comes out as 0.0015.
double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The entry depends on i alone, so the list and the plain array can each be filled from the same
// call and compared by sums, with no third copy held in memory to disturb the measurement.
SDSIndexEntry MakeEntry(std::size_t i)
{
    SDSIndexEntry e{};
    e.time = 0.01 * static_cast<double>(i);
    e.referenceTime = 1.7e9 + e.time;
    e.tag = (i % 5 == 0) ? SDS_TAG_NAV : SDS_TAG_SNR2;
    e.subKey = 2;
    // Changes once in 100,000 entries: entry 250,000 gets file 2. The offset does not start again
    // with it.
    e.fileIndex = static_cast<std::int32_t>(i / 100000);
    e.length = 16100;
    // Widened before multiplying: the last of 10 million entries lies near 161,160,000,000, far
    // past 32 bits.
    e.offset = static_cast<std::int64_t>(i) * 16116;
    return e;
}

// Fills the list, takes the memory growth, sums it back and frees it before the plain array is
// built, so the two are never held together. Only the adds are reported as the iteration's time.
void BM_HeaderIndex10M(benchmark::State& state)
{
    const std::size_t n = 10'000'000;
    for (auto _ : state) {
        const std::size_t before = Resident();
        auto list = std::make_unique<CHeaderIndexList>();
        auto t0 = Clock::now();
        for (std::size_t i = 0; i < n; ++i)
            list->Add(MakeEntry(i));
        auto t1 = Clock::now();
        // Taken after t1, so the query is not timed, and while the list is still alive, so its
        // storage is counted.
        const double perEntry = static_cast<double>(Resident() - before) / static_cast<double>(n);
        // The sum of offsets reaches about 8.06e17 for 10 million entries, which still fits in 64
        // signed bits.
        std::int64_t sumOurs = 0;
        for (int i = 0; i < list->GetCount(); ++i)
            sumOurs += list->GetAt(i)->offset + list->GetAt(i)->tag;
        list.reset();

        // Baseline: the same entries written into one plain array allocated up front.
        auto t2 = Clock::now();
        // Allocated inside the timed span, so the cost of first touching fresh pages counts
        // against the baseline too.
        std::unique_ptr<SDSIndexEntry[]> plain(new SDSIndexEntry[n]);
        for (std::size_t i = 0; i < n; ++i)
            plain[i] = MakeEntry(i);
        // Lets the pointer escape before t3 is read, so the compiler cannot drop the writes or
        // move them out of the timed span.
        benchmark::DoNotOptimize(plain.get());
        auto t3 = Clock::now();
        std::int64_t sumBase = 0;
        for (std::size_t i = 0; i < n; ++i)
            sumBase += plain[i].offset + plain[i].tag;
        plain.reset();
        if (sumOurs != sumBase) {
            state.SkipWithError("the header index does not hold the entries given");
            break;
        }

        const double ours = Seconds(t0, t1), base = Seconds(t2, t3);
        state.SetIterationTime(ours);
        state.counters["bytes_per_entry"] = perEntry;
        state.counters["memory_ratio_to_40B"] = perEntry / sizeof(SDSIndexEntry);
        // Seconds for the whole fill turned into nanoseconds for one add: 0.05 s over 10 million
        // entries is 5 ns.
        state.counters["ns_per_add"] = ours * 1e9 / n;
        state.counters["time_ratio_to_plain"] = ours / base;
        std::printf("header index: %.2f bytes per entry = %.3f x the 40-byte entry; "
                    "add %.1f ns, %.2f x a plain array write\n",
                    perEntry, perEntry / sizeof(SDSIndexEntry), ours * 1e9 / n, ours / base);
    }
}
// One iteration, since a second could reuse pages the process already holds and show too little
// growth. Manual time makes the library report what SetIterationTime was given.
BENCHMARK(BM_HeaderIndex10M)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

CWorkingPing MakeElement()
{
    CWorkingPing e;
    for (int slot = 0; slot < 2; ++slot) {
        e.channelValues[slot].valid = true;
        e.channelValues[slot].frequency = 400000;
        e.channelValues[slot].range = 100;
        e.sampleCounts[slot] = 4000;
    }
    e.navigationValues.latitude = 37.25;
    e.navigationValues.longitude = -76.5;
    return e;
}

// Only pingTime changes between appends. Both loops compute it with the same expression, which the
// exact comparison of the sums relies on.
void BM_SonarElementListAppend1M(benchmark::State& state)
{
    const std::size_t n = 1'000'000;
    CWorkingPing element = MakeElement();
    for (auto _ : state) {
        const std::size_t before = Resident();
        auto list = std::make_unique<CSonarElementList>();
        auto t0 = Clock::now();
        for (std::size_t i = 0; i < n; ++i) {
            element.pingTime = 1.0 + 0.0333 * static_cast<double>(i);
            list->Add(element);
        }
        auto t1 = Clock::now();
        const double perElement = static_cast<double>(Resident() - before) / static_cast<double>(n);
        double sumOurs = 0;
        for (int i = 0; i < list->GetCount(); ++i)
            sumOurs += list->GetAt(i)->pingTime + list->GetAt(i)->navigation->latitude;
        list.reset();

        // Baseline: the same bytes copied into one fresh block, element after element.
        auto t2 = Clock::now();
        auto* plain = static_cast<unsigned char*>(std::malloc(n * sizeof(CSonarElement)));
        for (std::size_t i = 0; i < n; ++i) {
            element.pingTime = 1.0 + 0.0333 * static_cast<double>(i);
            // Copies the bytes of the CSonarElement only. What navigation points to is not
            // duplicated, so element has to outlive the summing loop below.
            std::memcpy(plain + i * sizeof(CSonarElement), &element, sizeof(CSonarElement));
        }
        benchmark::DoNotOptimize(plain);
        auto t3 = Clock::now();
        double sumBase = 0;
        for (std::size_t i = 0; i < n; ++i) {
            CSonarElement copy;
            // Copied out into a real object instead of reading the raw block through a cast
            // pointer.
            std::memcpy(static_cast<void*>(&copy), plain + i * sizeof(CSonarElement), sizeof(CSonarElement));
            sumBase += copy.pingTime + copy.navigation->latitude;
        }
        std::free(plain);
        // Exact comparison of doubles works here because the same values are added in the same
        // order on both sides.
        if (sumOurs != sumBase) {
            state.SkipWithError("the sonar element list does not hold the elements given");
            break;
        }

        const double ours = Seconds(t0, t1), base = Seconds(t2, t3);
        state.SetIterationTime(ours);
        state.counters["element_size"] = sizeof(CSonarElement);
        state.counters["bytes_per_element"] = perElement;
        state.counters["memory_ratio_to_size"] = perElement / sizeof(CSonarElement);
        state.counters["ns_per_add"] = ours * 1e9 / n;
        state.counters["time_ratio_to_memcpy"] = ours / base;
        std::printf("sonar element list: element %zu bytes, %.1f bytes per element = %.3f x; "
                    "append %.1f ns, %.2f x copying into a plain block\n",
                    sizeof(CSonarElement), perElement, perElement / sizeof(CSonarElement),
                    ours * 1e9 / n, ours / base);
    }
}
BENCHMARK(BM_SonarElementListAppend1M)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The list and the queries are built once, outside the timed loop, and the lookups leave them
// unchanged, so every iteration repeats the same work.
void BM_FindIndex1M(benchmark::State& state)
{
    const std::size_t n = 1'000'000;
    const std::size_t queries = 2'000'000;
    CSonarElementList list;
    std::vector<double> times;
    times.reserve(n);
    CSonarElement element;
    // A fixed seed gives the same times and queries on each run.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> gap(0.02, 0.05);
    double t = 100.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Each gap is at least 0.02, so the times rise strictly and each query has a single right
        // answer.
        t += gap(rng);
        element.pingTime = t;
        list.Add(element);
        times.push_back(t);
    }
    std::uniform_real_distribution<double> when(times.front(), times.back());
    // Drawn beforehand, so the generator's cost stays out of both timings.
    std::vector<double> q(queries);
    for (double& x : q)
        x = when(rng);

    for (auto _ : state) {
        // Two million indices averaging about 500,000 add up to some 1e12, too much for 32 bits.
        // With times 100.03, 100.07 and 100.10, the query 100.08 gives 1 from FindIndex and 2 from
        // lower_bound, so the sums must differ by exactly one per query.
        long long sumOurs = 0, sumBase = 0;
        auto t0 = Clock::now();
        for (double x : q)
            sumOurs += list.FindIndex(x);
        auto t1 = Clock::now();
        for (double x : q)
            sumBase += std::lower_bound(times.begin(), times.end(), x) - times.begin();
        auto t2 = Clock::now();
        // lower_bound finds the first time at or after the query, FindIndex the one before it.
        if (sumOurs + static_cast<long long>(q.size()) != sumBase) {
            state.SkipWithError("FindIndex and lower_bound disagree");
            break;
        }

        const double ours = Seconds(t0, t1), base = Seconds(t1, t2);
        state.SetIterationTime(ours);
        state.counters["lookups_per_s"] = queries / ours;
        state.counters["lower_bound_per_s"] = queries / base;
        // Baseline over ours, the reverse of the time ratios above: 2 means FindIndex takes half
        // as long as lower_bound.
        state.counters["ratio_to_lower_bound"] = base / ours;
        std::printf("FindIndex: %.2f M lookups/s, lower_bound %.2f M/s, ratio %.2f\n",
                    queries / ours / 1e6, queries / base / 1e6, base / ours);
    }
}
BENCHMARK(BM_FindIndex1M)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
