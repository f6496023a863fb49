// The engine's side of the brightness tables: what a side's ground bins hold before they are
// levels, learned from or divided out.
#include "mosaic/MosaicEngine.h"

#include "data/SonarRecord.h"
#include "recording/XtfWriter.h"

void CMosaicEngine::Normalize(const CSonarRecord& record, int s, double altitude, Side& side, bool learning)
{
    if (side.width <= 0 || side.values.empty())
        return;
    side.key = CMosaicBrightness::KeyOf(record);
    if (learning) {
        m_brightness->Learn(side.key, s, side.values.data(), side.values.size(), BinWidth(), altitude);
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
