// The engine's side of the brightness tables: what a side's ground bins hold before they are
// levels, learned from or divided out.
#include "mosaic/MosaicEngine.h"

#include "data/SonarRecord.h"
#include "formats/XtfWriter.h"

#include <algorithm>
#include <vector>

namespace {

// The water's own level: the floor of the samples before the first return, which every sample
// of the seabed stands on too; 0 where the water is not known.
double WaterLevel(const CSonarRecord& record, double altitude)
{
    constexpr int kLeastWater = 16;
    const double* v = record.GetProcessedData();
    const int n = record.GetSampleCount();
    const double range = record.GetRangeMetres();
    const double delay = std::max(0.0, static_cast<double>(record.GetRangeDelayMetres()));
    if (!v || n < 2 || !(range > 0) || !(altitude > delay))
        return 0;
    // A tenth short of the first return, for an altitude a little off.
    const int first = static_cast<int>(std::min<double>(n, 0.9 * (altitude - delay) / range * n));
    if (first < kLeastWater)
        return 0;
    thread_local std::vector<double> water;
    water.assign(v, v + first);
    const auto middle = water.begin() + first / 2;
    std::nth_element(water.begin(), middle, water.end());
    return *middle > 0 ? *middle : 0.0;
}

} // namespace

void CMosaicEngine::Normalize(const CSonarRecord& record, int s, double altitude, Side& side, Reader& reader)
{
    if (side.width <= 0 || side.values.empty())
        return;
    // The water's level taken out before dividing: where the seabed is faint, the floor would
    // flatten it, and a seabed three times as bright would show less than that.
    if (const float water = static_cast<float>(WaterLevel(record, altitude)); water > 0)
        for (float& v : side.values)
            v = v >= 0 ? std::max(v - water, 0.f) : v;
    side.key = CMosaicBrightness::KeyOf(record);
    if (reader.learning || reader.keeping) {
        if (reader.learnerFor != m_brightness.get()) {
            reader.learner = m_brightness->NewLearner();
            reader.learnerFor = m_brightness.get();
        }
        m_brightness->Learn(reader.learner, side.key, s, side.values.data(), side.values.size(), BinWidth(),
                            altitude);
        return;
    }
    side.levels.resize(side.values.size());
    m_brightness->Apply(side.key, s, side.values.data(), side.values.size(), BinWidth(), altitude,
                        side.levels.data());
}

void CMosaicEngine::Level(Reading& reading)
{
    if (!m_brightness)
        return;
    for (int s = 0; s < 2; ++s) {
        Side& side = reading.sides[s];
        if (side.width <= 0 || side.values.empty())
            continue;
        side.levels.resize(side.values.size());
        m_brightness->Apply(side.key, s, side.values.data(), side.values.size(), BinWidth(), reading.altitude,
                            side.levels.data());
        if (m_options.overlap != MosaicOverlap::BetterLook)
            continue;
        // A line's pings mostly share altitude and width: their looks are made once.
        LevelLooks& made = m_levelLooks;
        if (made.side.looks.size() != side.values.size() || made.altitude != reading.altitude ||
            made.side.width != side.width) {
            made.altitude = reading.altitude;
            made.side.width = side.width;
            Looks(reading.altitude, side.values.size(), made.side);
        }
        side.looks = made.side.looks;
    }
}

void CMosaicEngine::BeginLearning()
{
    if (m_brightness && m_counts.pings == 0)
        m_brightness = std::make_unique<CMosaicBrightness>(false);
}

void CMosaicEngine::LearnBrightness(int element, Reader& reader)
{
    if (!m_brightness || !IsBegun())
        return;
    CSonarElement e;
    {
        std::lock_guard<std::mutex> lock(m_sourceLock);
        if (!m_source.GetSonarElement(element, &e))
            return;
        FetchSides(e, reader);
    }
    Side sides[2];
    bool beyondReach = false;
    reader.learning = true;
    LoadSides(e, AltitudeOf(element, e), sides, reader, &beyondReach);
    reader.learning = false;
}

void CMosaicEngine::FreezeBrightness()
{
    if (m_brightness)
        m_brightness->Freeze();
}
