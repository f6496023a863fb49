// Captures: the ping on display as CSV read back against the decoded samples, and the
// waterfall picture as BMP or JPEG decoded again.
#include "waterfall/PingCapture.h"
#include "waterfall/WaterfallCapture.h"

#include "data/SonarElement.h"
#include "data/SonarRecord.h"
#include "recording/DataManager.h"
#include "settings/ImageAdjustmentSettings.h"
#include "support/SurveyBuilder.h"
#include "support/TestSupport.h"
#include "waterfall/PingReader.h"
#include "waterfall/WaterfallRaster.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include <sys/resource.h>

using surveybuild::CSyntheticSurvey;
namespace fs = std::filesystem;

namespace {

// Each ping test builds a small survey in a temporary folder, lets a real data manager index it,
// writes a capture and reads the file back; the failure test hands the writer ready-made columns
// instead. ReadCsv splits the file into text fields and Fixed gives expected numbers the same
// six-decimal form, so values are compared as text. The picture test follows the same route
// through a raster, checking the image against the raster's pixels before saving it in each format
// and loading it again.
std::vector<std::vector<std::string>> ReadCsv(const fs::path& p)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(testsupport::ReadFile(p));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t from = 0;
        // The search sits in the loop condition, so the loop ends at the last comma. Quotes have
        // no meaning here: a comma inside a heading would split it.
        for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
            fields.push_back(line.substr(from, comma - from));
        // What follows the last comma is a field even when empty, so "a,b," gives three fields.
        // The padded rows of unequal columns depend on this.
        fields.push_back(line.substr(from));
        rows.push_back(fields);
    }
    return rows;
}

// Gives 0.5 as "0.500000". Differences beyond the sixth decimal vanish in the comparison.
std::string Fixed(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%f", v);
    return b;
}

// Members are destroyed in reverse order, so the data manager goes before the folder holding its
// survey.
class PingCaptureTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    CDataManager dm;
};

TEST_F(PingCaptureTest, BothSidesOfView1AsTheViewProcessesThem)
{
    CSyntheticSurvey survey;
    // The factors 31, 3 and 5 make a wrong ping, side or sample visible. In ping 2, sample 1 is 62
    // + 3 = 65 on port and 62 + 5 = 67 on starboard, while sample 0 is 62 on both.
    survey.Pings(4).Samples(300).Sample([](int ping, bool port, int s) { return (ping * 31 + s * (port ? 3 : 5)) % 256; });
    ASSERT_TRUE(survey.Open(dm, dir / "s.sds"));
    const CSonarElement* element = dm.GetSonarElement(2);
    ASSERT_NE(element, nullptr);

    for (bool raw : {true, false}) {
        CImageAdjustmentSettings adjust;
        adjust.ViewRawData = raw;
        const fs::path csv = dir / "ping.csv";
        ASSERT_EQ(WritePingCapture(csv.string(), ReadPingCaptureColumns(&dm, *element, adjust)),
                  PingCaptureResult::Saved);

        // The decoded samples, independently of the capture.
        CPingReader reader;
        // One packet read serves both decodes below, which pick channels 1 and 2 out of it.
        ASSERT_TRUE(reader.Read(&dm, element->GetChannelHeaderIndex(1)));
        CSonarRecord port, starboard;
        ASSERT_TRUE(reader.Decode(port, 1));
        ASSERT_TRUE(reader.Decode(starboard, 2));
        // The second pass compares processed samples, so the reference needs the same adjustment
        // with the same settings.
        if (!raw) {
            ApplyImageAdjustment(port, adjust);
            ApplyImageAdjustment(starboard, adjust);
        }

        const auto rows = ReadCsv(csv);
        // One heading row and 300 samples. This must stop the test on failure, because the loop
        // below indexes up to rows[300].
        ASSERT_EQ(rows.size(), 301u);
        EXPECT_EQ(rows[0], (std::vector<std::string>{"PORT Channel Waterfall View 1", "STBD Channel Waterfall View 1"}));
        for (int s = 0; s < 300; ++s) {
            const double p = raw ? port.GetRawData()[s] : port.GetProcessedData()[s];
            const double b = raw ? starboard.GetRawData()[s] : starboard.GetProcessedData()[s];
            ASSERT_EQ(rows[s + 1], (std::vector<std::string>{Fixed(p), Fixed(b)})) << "sample " << s;
        }
        // Capture and reference share the decoder, so an error there would go unseen above. This
        // ties sample 1, in row 2 after the heading, to the survey's own byte divided by 255.
        // Processed values no longer have that simple relation.
        if (raw) {
            EXPECT_EQ(rows[2][0], Fixed(survey.Value(2, true, 1) / 255.0));
            EXPECT_EQ(rows[2][1], Fixed(survey.Value(2, false, 1) / 255.0));
        }
    }
}

// A channel the ping lacks gets no column at all, while a channel that is merely shorter keeps its
// column and is padded with empty fields.
TEST_F(PingCaptureTest, ColumnsOfUnequalLengthAndNoFirstStarboardChannel)
{
    // One ping with PORT 1 (3 samples), PORT 2 (5) and STBD 2 (2); no STBD 1.
    auto channel = [](std::uint16_t id, int n, int base) {
        sdsbuild::Snr2Channel c;
        c.id = id;
        c.format = 1;
        for (int i = 0; i < n; ++i)
            c.samples.push_back(base + i);
        return c;
    };
    sdsbuild::Bytes all = sdsbuild::Sync(0, 1700000000);
    const auto ping = sdsbuild::Snr2(1, 1500.f, {channel(1, 3, 10), channel(16, 5, 20), channel(32, 2, 30)}, 100);
    all.insert(all.end(), ping.begin(), ping.end());
    testsupport::WriteFile(dir / "s.sds", std::string(all.begin(), all.end()));
    ASSERT_TRUE(dm.OpenStreamFile((dir / "s.sds").string()));
    // Indexing may still be under way after the open returns, so element 0 is asked for only once
    // it is counted and the reader has caught up.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() == 1 && dm.IsReaderCaughtUp(); }));

    CImageAdjustmentSettings adjust;
    adjust.ViewRawData = true;
    const fs::path csv = dir / "ping.csv";
    ASSERT_EQ(WritePingCapture(csv.string(), ReadPingCaptureColumns(&dm, *dm.GetSonarElement(0), adjust)),
              PingCaptureResult::Saved);
    const auto v = [](int x) { return Fixed(x / 255.0); };
    // The longest column, PORT 2 with five samples, sets the row count. STBD 2 ends after 31 and
    // PORT 1 after 12, and their blanks keep 23 and 24 in the middle column.
    const std::vector<std::vector<std::string>> expected = {
        {"PORT Channel Waterfall View 1", "PORT Channel Waterfall View 2", "STBD Channel Waterfall View 2"},
        {v(10), v(20), v(30)},
        {v(11), v(21), v(31)},
        {v(12), v(22), ""},
        {"", v(23), ""},
        {"", v(24), ""},
    };
    EXPECT_EQ(ReadCsv(csv), expected);
}

TEST_F(PingCaptureTest, FailedCreateAndFailedWriteAreToldApartAndLeaveNoFile)
{
    // At nine bytes a line, 20000 values make about 180,000 bytes, far over the 1024-byte limit
    // set below.
    const std::vector<PingCaptureColumn> columns = {{"PORT Channel Waterfall View 1", std::vector<double>(20000, 0.5)}};
    EXPECT_EQ(WritePingCapture((dir / "missing" / "p.csv").string(), columns), PingCaptureResult::CreateFailed);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it turns into an ordinary write error that the capture can report.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so the test can raise it again without privileges.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process. Results are therefore only stored while it is in
    // force and checked after it is lifted, so no failed check can leave the test early with it
    // still set.
    const PingCaptureResult result = WritePingCapture((dir / "full.csv").string(), columns);
    // A capture chosen to be replaced stays as it was when the new one cannot be written whole.
    testsupport::WriteFile(dir / "kept.csv", "an earlier capture\n");
    const PingCaptureResult replacing = WritePingCapture((dir / "kept.csv").string(), columns);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, PingCaptureResult::WriteFailed);
    EXPECT_FALSE(fs::exists(dir / "full.csv"));
    EXPECT_EQ(replacing, PingCaptureResult::WriteFailed);
    EXPECT_EQ(testsupport::ReadFile(dir / "kept.csv"), "an earlier capture\n");
    // The full listing also rules out a partial or temporary file under another name.
    EXPECT_EQ(testsupport::FileNames(dir.path()), std::vector<std::string>{"kept.csv"});
}

TEST(WaterfallCapture, PictureSavedAsBmpOrJpegByExtension)
{
    testsupport::TempDir dir;
    CDataManager dm;
    CSyntheticSurvey survey;
    survey.Pings(40).Samples(200).Sample([](int ping, bool port, int s) { return port ? (s + ping) % 256 : 255 - s; });
    ASSERT_TRUE(survey.Open(dm, dir / "s.sds"));
    CWaterfallRaster raster;
    CImageAdjustmentSettings adjust;
    adjust.ViewRawData = true;
    raster.SetImageAdjustment(adjust);
    raster.SetPalette(0, false);
    raster.SetDataManager(&dm);
    raster.Resize(160, 48);
    raster.Redraw(39);

    platform::CImage image;
    ASSERT_TRUE(MakeWaterfallCaptureImage(raster, &image));
    ASSERT_EQ(image.GetBpp(), 24);
    int distinct = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            // The raster packs a pixel as 0xRRGGBB, hence the shifts by 16, 8 and 0 below.
            const std::uint32_t c = raster.PictureRowRgb(y)[x];
            const platform::RGBColor p = image.GetPixelColor(x, y);
            ASSERT_EQ(p, (platform::RGBColor{static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c)}));
            // Counts colour changes between horizontal neighbours; x > 0 keeps the first column
            // from looking left of the image. A uniform picture would match its raster too, and
            // the count rules that out.
            distinct += x > 0 && !(p == image.GetPixelColor(x - 1, y));
        }
    EXPECT_GT(distinct, 100);

    // The bmp extension counts in either case; another extension, or none, gives JPEG.
    const struct {
        const char* name;
        platform::ImageFormat format;
    } cases[] = {{"w.BMP", platform::ImageFormat::Bmp}, {"w.bmp", platform::ImageFormat::Bmp},
                 {"w.jpg", platform::ImageFormat::Jpeg}, {"w.png", platform::ImageFormat::Jpeg},
                 {"w", platform::ImageFormat::Jpeg}};
    for (const auto& c : cases) {
        const fs::path path = dir / c.name;
        ASSERT_EQ(WaterfallCaptureFormat(path.string()), c.format) << c.name;
        ASSERT_TRUE(image.Save(path, c.format)) << c.name;
        platform::CImage back;
        ASSERT_TRUE(back.Load(path)) << c.name;
        const std::string bytes = testsupport::ReadFile(path);
        // Looks at the bytes on disk rather than the name: w.png holds JPEG data.
        EXPECT_EQ(platform::CImage::DetectFormat(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()), c.format);
        EXPECT_EQ(back.GetWidth(), 160);
        EXPECT_EQ(back.GetHeight(), 48);
        // JPEG is lossy, so only BMP must return the exact pixel.
        if (c.format == platform::ImageFormat::Bmp) {
            EXPECT_EQ(back.GetPixelColor(37, 20), image.GetPixelColor(37, 20)) << c.name;
        }
    }

    // A raster with neither a size nor a data manager has no picture to capture.
    CWaterfallRaster empty;
    EXPECT_FALSE(MakeWaterfallCaptureImage(empty, &image));
}

} // namespace
