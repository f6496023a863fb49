// The palette indices of whole pictures, pinned: any change to how a ping is decoded,
// processed, resampled or laid into the picture shows up as another hash. Each case covers a
// path of the processing: sample formats and flags, automatic and manual gain, the band
// limit, colour scale windows, peak and average, every channel mode, odd widths, fewer
// samples than pixels, multi-row pings, rows painted by steps both ways, and the picture
// repainted after every ping was processed again.
#include "waterfall/WaterfallRaster.h"

#include "data/SonarElement.h"
#include "recording/DataManager.h"
#include "support/SurveyBuilder.h"
#include "waterfall/PingReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using surveybuild::CSyntheticSurvey;

namespace {

struct PixelCase {
    const char* name;
    int samples;
    std::uint16_t format;
    std::uint16_t flags;
    long long maxValue;   // sample values are spread over [offset, offset + maxValue)
    long long offset;
    double rangeMetres;
    double delayMetres;
    double spacing;       // metres along track, 0 for none
    int width;
    bool port, starboard;
    bool sog;
    std::function<void(CImageAdjustmentSettings&)> adjust;
    std::uint64_t hash;
};

std::uint32_t Mix(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// The hash of every palette index of the picture, and how many different ones it shows.
std::uint64_t PictureHash(const CWaterfallRaster& raster, int* distinct)
{
    std::uint64_t h = 1469598103934665603ull;
    bool seen[256] = {};
    for (int y = 0; y < raster.Height(); ++y) {
        const std::uint8_t* row = raster.PictureRow(y);
        for (int x = 0; x < raster.Width(); ++x) {
            h = (h ^ row[x]) * 1099511628211ull;
            seen[row[x]] = true;
        }
    }
    *distinct = 0;
    for (bool s : seen)
        *distinct += s;
    return h;
}

} // namespace

TEST(WaterfallPixels, PicturesOfEveryProcessingPathArePinned)
{
    const auto none = [](CImageAdjustmentSettings&) {};
    const PixelCase cases[] = {
        {"8-bit 2 x 31999, automatic gain, peak", 31999, 1, 0, 256, 0, 50, 0, 0, 1920, true, true, false, none,
         0xab160ba37921eedfull},
        {"8-bit 2 x 31999, automatic gain, average", 31999, 1, 0, 256, 0, 50, 0, 0, 1920, true, true, false,
         [](CImageAdjustmentSettings& a) { a.SubSampleType = 1; }, 0x63f8fb689312991cull},
        {"u16 linear 2 x 31999, as the simulator sends them, automatic gain, peak", 31999, 5, 1, 65536, 0, 50, 0, 0,
         1920, true, true, false, none, 0xc3e738e5caf6c83eull},
        {"u16 2 x 31999 past the band limit, multi-row pings", 31999, 5, 2, 256, 0, 200, 0, 0.5, 1920, true, true,
         true, none, 0x8dde92d5282dd4cbull},
        {"signed 16-bit, manual gain and TVG, colour windows, water column, port alone, odd width", 8000, 6, 2,
         65536, -32768, 120, 5, 0, 1601, true, false, false,
         [](CImageAdjustmentSettings& a) {
             a.ManualTVG = true;
             a.ManualTVGSpreading = 30;
             a.ManualTVGAbsorption = 70;
             a.ManualTVGOffset = 10;
             a.ManualVideoGain = true;
             a.LeftVideoGain = 30;
             a.RightVideoGain = 80;
             a.LeftColorScaleMin = 0.2;
             a.LeftColorScaleMax = 0.7;
             a.RightColorScaleMin = 0.1;
             a.RightColorScaleMax = 0.9;
         },
         0x4968fb2f7c69d25aull},
        {"12-bit without gain, starboard alone, average, odd width", 1000, 3, 4, 4096, 0, 50, 0, 0, 1921, false, true,
         false, [](CImageAdjustmentSettings& a) { a.SubSampleType = 1; }, 0xc2090788e3548e62ull},
        {"32-bit linear samples, colour window", 3000, 12, 1, 2000000000, 0, 80, 0, 0, 1920, true, true, false,
         [](CImageAdjustmentSettings& a) {
             a.LeftColorScaleMin = 0.05;
             a.LeftColorScaleMax = 0.6;
         },
         0xcc46ec8b63fef297ull},
        {"8-bit 300 samples on 960 pixels, raw", 300, 1, 0, 256, 0, 50, 0, 0, 1920, true, true, false,
         [](CImageAdjustmentSettings& a) { a.ViewRawData = true; }, 0xc8fc8bad8207273full},
    };
    constexpr int kHeight = 8;
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir tmp;
        CSyntheticSurvey survey;
        survey.Pings(kHeight + 12).Samples(c.samples).Format(c.format).Flags(c.flags).RangeMetres(c.rangeMetres)
            .RangeDelayMetres(c.delayMetres)
            .Sample([&c](int ping, bool port, int sample) {
                // Noise over a slow swell, so that gain, peak and mean all matter.
                const std::uint32_t noise = Mix(static_cast<std::uint32_t>(ping * 131071 + (port ? 0 : 65537) + sample));
                const long long swell = (sample / 97) % 7;
                return static_cast<int>(c.offset + static_cast<long long>((noise % 1000) * 0.6 + swell * 57) *
                                                       (c.maxValue / 1000 > 0 ? c.maxValue / 1000 : 1) % c.maxValue);
            });
        if (c.spacing > 0)
            survey.Spacing(c.spacing);
        CDataManager dm;
        ASSERT_TRUE(survey.Open(dm, tmp.path() / "survey.sds"));
        CWaterfallRaster raster;
        CImageAdjustmentSettings adjust;
        c.adjust(adjust);
        raster.SetImageAdjustment(adjust);
        CWaterfallFeatureSettings features;
        features.SpeedOverGroundCorrection = c.sog;
        raster.SetFeatures(features);
        raster.SetDataManager(&dm);
        raster.SetChannels(c.port, c.starboard);
        raster.Resize(c.width, kHeight);
        raster.Redraw(kHeight + 2);
        // Rows painted at the top by steps forward and at the bottom by steps back.
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(raster.StepForward());
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(raster.StepBackward());
        int distinct = 0;
        const std::uint64_t hash = PictureHash(raster, &distinct);
        // A picture of a few flat values would pin little.
        EXPECT_GE(distinct, 24);
        EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash << "ull" << std::dec << " distinct " << distinct;
        // Every ping processed again from its raw samples paints the same picture.
        raster.SetImageAdjustment(adjust);
        ASSERT_TRUE(raster.RepaintAll());
        EXPECT_EQ(PictureHash(raster, &distinct), c.hash);
    }
}

// Every row against the plainest painting of its ping: both sides decoded, every sample
// processed, then resampled. Peaks may be taken before the normalisation and colour scale only
// while those keep the samples' order; an inverted window reverses it.
TEST(WaterfallPixels, RowsEqualPeaksAndMeansOfEverySampleProcessed)
{
    struct Case {
        const char* name;
        double min, max;
        bool manualGain;
        int subSampleType;
    } const cases[] = {
        {"automatic gain, full window, peak", 0.0, 1.0, false, 0},
        {"manual gain, narrow window, peak", 0.3, 0.45, true, 0},
        {"inverted window, peak", 0.8, 0.2, false, 0},
        {"inverted window, average", 0.8, 0.2, true, 1},
        {"empty window, peak", 0.5, 0.5, false, 0},
    };
    constexpr int kWidth = 200, kHeight = 4, kPings = 8;
    testsupport::TempDir tmp;
    CSyntheticSurvey survey;
    survey.Pings(kPings).Samples(3001).RangeMetres(50).Sample([](int ping, bool port, int sample) {
        return static_cast<int>(Mix(static_cast<std::uint32_t>(ping * 7919 + (port ? 0 : 104729) + sample)) % 256);
    });
    CDataManager dm;
    ASSERT_TRUE(survey.Open(dm, tmp.path() / "survey.sds"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageAdjustmentSettings adjust;
        adjust.LeftColorScaleMin = adjust.RightColorScaleMin = c.min;
        adjust.LeftColorScaleMax = adjust.RightColorScaleMax = c.max;
        adjust.ManualVideoGain = c.manualGain;
        adjust.LeftVideoGain = adjust.RightVideoGain = 60;
        adjust.SubSampleType = c.subSampleType;
        CWaterfallRaster raster;
        raster.SetImageAdjustment(adjust);
        raster.SetDataManager(&dm);
        raster.Resize(kWidth, kHeight);
        raster.Redraw(kPings - 1);
        CPingReader reader;
        CSonarRecord port, stbd;
        for (int y = 0; y < kHeight; ++y) {
            const CSonarElement* element = dm.GetSonarElement(kPings - 1 - y);
            ASSERT_TRUE(element);
            ASSERT_TRUE(reader.Read(&dm, element->GetChannelHeaderIndex(1)));
            ASSERT_TRUE(reader.Decode(port, 1) && reader.Decode(stbd, 2));
            ApplyImageAdjustment(port, adjust);
            ApplyImageAdjustment(stbd, adjust);
            std::vector<std::uint8_t> expected(kWidth);
            CWaterfallRaster::PaintRow(port.GetProcessedData(), port.GetSampleCount(), expected.data(), kWidth / 2, true,
                                       c.subSampleType);
            CWaterfallRaster::PaintRow(stbd.GetProcessedData(), stbd.GetSampleCount(), expected.data() + kWidth / 2,
                                       kWidth / 2, false, c.subSampleType);
            const std::uint8_t* row = raster.PictureRow(y);
            ASSERT_EQ(std::vector<std::uint8_t>(row, row + kWidth), expected) << "row " << y;
        }
    }
}
