/*
 * Checks CImage's BMP, JPEG and GIF coding and its conversions against decoders that share none of
 * its code. Generated pictures are saved, read back by Qt, libjpeg or giflib called directly, then
 * by CImage itself, and compared pixel by pixel. Files made by those libraries or by hand go the
 * other way, into CImage. The bad-input tests cut, patch or randomly damage encoded pictures and
 * expect a refusal with an error text, or a whole picture. Files on disk live in a temporary
 * folder made by each test that needs one.
 */
#include "platform/Image.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <gif_lib.h>
#include <jpeglib.h>

using platform::CImage;
using platform::ImageFormat;
using platform::RGBColor;

namespace {

// Odd sizes so that BMP rows need padding.
constexpr int kW = 37;
constexpr int kH = 23;

// A smooth 24-bit picture (JPEG keeps it within a small error) with many colours.
CImage Gradient(int w = kW, int h = kH)
{
    CImage img;
    EXPECT_TRUE(img.Create(w, h, 24));
    // Red rises to the right, green downwards and blue along the diagonal, each from 0 to 255: at
    // (36, 22) of the default size all three are 255. The divisors w - 1 and h - 1 mean both sizes
    // must be above 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetPixelColor(x, y, {static_cast<BYTE>(x * 255 / (w - 1)), static_cast<BYTE>(y * 255 / (h - 1)),
                                     static_cast<BYTE>((x + y) * 255 / (w + h - 2))});
    return img;
}

// An 8-bit picture whose palette is no grey ramp, so that palette mix-ups show.
CImage Paletted()
{
    CImage img;
    EXPECT_TRUE(img.Create(kW, kH, 8));
    // Red alone makes every entry distinct, and the three channels run differently, so swapped
    // channels show too. Entry 10 is {245, 70, 135}.
    CImage::Palette pal{};
    for (int i = 0; i < 256; ++i)
        pal[static_cast<size_t>(i)] = {static_cast<BYTE>(255 - i), static_cast<BYTE>((i * 7) & 0xFF),
                                       static_cast<BYTE>((i * 13 + 5) & 0xFF)};
    img.SetPalette(pal);
    // Neighbours get different indices, and the sum passes 255 towards the lower right: (36, 22)
    // gives 422, masked to 166.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            img.SetPixelIndex(x, y, static_cast<BYTE>((x * 5 + y * 11) & 0xFF));
    return img;
}

// An 8-bit picture whose colours change slowly, as JPEG expects of a picture.
CImage SmoothPaletted()
{
    CImage img;
    EXPECT_TRUE(img.Create(64, 48, 8));
    for (int i = 0; i < 256; ++i)
        img.SetPaletteColor(i, {static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i / 2)});
    // x + y runs from 0 to 110, so the index covers 0 to 255 in steps of 2 or 3. Adjacent palette
    // entries differ by at most 1 per channel, which keeps the colour steps small as well.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            img.SetPixelIndex(x, y, static_cast<BYTE>((x + y) * 255 / (64 + 48 - 2)));
    return img;
}

// Compares colours, not indices, so an 8-bit picture can be held against its 24-bit copy.
// Differences are counted to give one failure instead of hundreds. A size mismatch ends just this
// helper, and the calling test goes on.
void ExpectSamePixels(const CImage& a, const CImage& b)
{
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    int diffs = 0;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            diffs += !(a.GetPixelColor(x, y) == b.GetPixelColor(x, y));
    EXPECT_EQ(diffs, 0);
}

RGBColor FromQt(QRgb c)
{
    return {static_cast<BYTE>(qRed(c)), static_cast<BYTE>(qGreen(c)), static_cast<BYTE>(qBlue(c))};
}

// ---- independent decoders: the libraries called directly, as any other program would ----

struct JpegDecoded {
    bool ok = false;
    // components is the number of bytes per pixel, 3 for RGB and 1 for grey. Rows are stored top
    // first without padding.
    int width = 0, height = 0, components = 0;
    std::vector<BYTE> pixels;  // RGB or grey
};

// mgr must stay the first member: libjpeg only knows a pointer to it, and TestJpegExit casts that
// pointer back to the whole struct to reach jump.
struct TestJpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's default error_exit ends the process, and a replacement must not return to the library.
// Jumping back to the setjmp in LibjpegDecodeInto turns a decoding error into a false result.
void TestJpegExit(j_common_ptr c)
{
    std::longjmp(reinterpret_cast<TestJpegErr*>(c->err)->jump, 1);
}

// The result goes into the caller's object because longjmp runs no destructors: a vector local to
// this function could be skipped over by the jump.
bool LibjpegDecodeInto(const std::string& bytes, JpegDecoded& out)
{
    jpeg_decompress_struct cinfo;
    TestJpegErr err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = TestJpegExit;
    // Returns 0 at first and 1 when TestJpegExit jumps here. It has to come before the libjpeg
    // calls that can raise an error, or the jump would have no valid target.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output size and component count are settled by jpeg_start_decompress, so the buffer
    // can't be sized any earlier.
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.components = cinfo.output_components;
    out.pixels.resize(static_cast<size_t>(out.width * out.height * out.components));
    while (cinfo.output_scanline < cinfo.output_height) {
        // output_scanline moves on with each row read, so it both places the next row in the
        // buffer and ends the loop.
        JSAMPROW row = out.pixels.data() + cinfo.output_scanline * static_cast<size_t>(out.width * out.components);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

JpegDecoded LibjpegDecode(const std::string& bytes)
{
    JpegDecoded out;
    out.ok = LibjpegDecodeInto(bytes, out);
    return out;
}

// A greyscale JPEG as another program would write it.
std::string LibjpegEncodeGrey(int w, int h)
{
    // Null and 0 tell jpeg_mem_dest to allocate the buffer itself and grow it as needed. That
    // memory belongs to the caller, hence the free below.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The default error handler is kept here, so a failing encode would end the test program
    // instead of returning.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<BYTE> row(static_cast<size_t>(w));
    while (cinfo.next_scanline < cinfo.image_height) {
        // A ramp from black at the left to white at the right, the same in every row. w must be
        // above 1 for the division.
        for (int x = 0; x < w; ++x)
            row[static_cast<size_t>(x)] = static_cast<BYTE>(x * 255 / (w - 1));
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // buf and size hold their final values only after jpeg_finish_compress, and the bytes are
    // copied before the buffer is freed.
    std::string bytes(reinterpret_cast<char*>(buf), size);
    std::free(buf);
    return bytes;
}

struct GifDecoded {
    bool ok = false;
    int width = 0, height = 0;
    // One palette index per pixel of the first frame, top row first; colors is the map they point
    // into.
    std::vector<BYTE> indices;
    std::vector<RGBColor> colors;
};

GifDecoded GiflibDecode(const std::filesystem::path& p)
{
    GifDecoded out;
    int code = 0;
    GifFileType* gif = DGifOpenFileName(p.c_str(), &code);
    if (!gif)
        return out;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1) {
        const SavedImage& im = gif->SavedImages[0];
        // A frame's own colour map takes precedence over the screen's. With neither, the indices
        // have no meaning and ok stays false.
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        out.width = im.ImageDesc.Width;
        out.height = im.ImageDesc.Height;
        out.indices.assign(im.RasterBits, im.RasterBits + out.width * out.height);
        for (int i = 0; map && i < map->ColorCount; ++i)
            out.colors.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
        out.ok = map != nullptr;
    }
    DGifCloseFile(gif, &code);
    return out;
}

// Output callback for EGifOpen, which passes the string along as UserData. giflib takes any return
// value other than len as a write error.
int WriteToString(GifFileType* gif, const GifByteType* buf, int len)
{
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    return len;
}

// ---- BMP ----

std::uint32_t Le32(const std::string& s, size_t at)
{
    // Each char goes through BYTE first: where char is signed, 0xFF would otherwise widen to
    // 0xFFFFFFFF and spoil the higher bytes. The bytes 36 04 00 00 give 0x436, or 1078.
    return static_cast<std::uint32_t>(static_cast<BYTE>(s[at])) | static_cast<std::uint32_t>(static_cast<BYTE>(s[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<BYTE>(s[at + 2])) << 16 | static_cast<std::uint32_t>(static_cast<BYTE>(s[at + 3])) << 24;
}

TEST(ImageBmp, LayoutIsBottomUpWithPaddedRows)
{
    testsupport::TempDir dir;
    struct Case { CImage img; int bpp; };
    Case cases[] = {{Gradient(), 24}, {Paletted(), 8}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.bpp);
        auto path = dir / "x.bmp";
        ASSERT_TRUE(c.img.Save(path, ImageFormat::Bmp)) << c.img.GetLastError();
        std::string f = testsupport::ReadFile(path);
        // Rows are padded to a multiple of four bytes: 37 pixels take 111 bytes padded to 112 at
        // 24 bits, and 37 padded to 40 at 8 bits.
        const size_t stride = (static_cast<size_t>(kW) * static_cast<size_t>(c.bpp / 8) + 3) & ~size_t(3);
        const size_t off = Le32(f, 10);
        ASSERT_EQ(f.substr(0, 2), "BM");
        EXPECT_EQ(Le32(f, 2), f.size());
        // File header, info header and, for 8 bits, 256 palette entries of four bytes: pixels
        // start at 54 or at 1078.
        EXPECT_EQ(off, 14u + 40u + (c.bpp == 8 ? 1024u : 0u));
        EXPECT_EQ(Le32(f, 18), static_cast<std::uint32_t>(kW));
        EXPECT_EQ(Le32(f, 22), static_cast<std::uint32_t>(kH));  // positive: bottom-up
        EXPECT_EQ(static_cast<BYTE>(f[28]), c.bpp);
        // An ASSERT, because the direct indexing below relies on the file having this length.
        ASSERT_EQ(f.size(), off + stride * kH);
        // The first row in the file is the picture's last one.
        if (c.bpp == 24) {
            // Pixels are stored blue, green, red, so the first byte is blue and the third is red.
            RGBColor last = c.img.GetPixelColor(0, kH - 1);
            EXPECT_EQ(static_cast<BYTE>(f[off]), last.b);
            EXPECT_EQ(static_cast<BYTE>(f[off + 2]), last.r);
        } else {
            EXPECT_EQ(static_cast<BYTE>(f[off]), c.img.GetPixelIndex(0, kH - 1));
            // The palette follows the 54 bytes of headers in four-byte entries, also blue first,
            // which puts entry 1 at 58. Entry 1 has different red and blue values (254 and 18), so
            // swapped channels would show.
            RGBColor p1 = c.img.GetPalette()[1];
            EXPECT_EQ(static_cast<BYTE>(f[54 + 4]), p1.b);
            EXPECT_EQ(static_cast<BYTE>(f[54 + 6]), p1.r);
        }

        // Qt's own BMP decoder sees the same picture, and so does ours.
        QImage q(QString::fromStdString(path.string()));
        ASSERT_FALSE(q.isNull());
        ASSERT_EQ(q.width(), kW);
        ASSERT_EQ(q.height(), kH);
        int diffs = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                diffs += !(FromQt(q.pixel(x, y)) == c.img.GetPixelColor(x, y));
        EXPECT_EQ(diffs, 0);

        // Loaded without naming a format, so recognising the file is tested as well.
        CImage back;
        ASSERT_TRUE(back.Load(path)) << back.GetLastError();
        EXPECT_EQ(back.GetBpp(), c.bpp);
        ExpectSamePixels(back, c.img);
        if (c.bpp == 8) {
            EXPECT_EQ(back.GetPalette(), c.img.GetPalette());
        }
    }
}

TEST(ImageBmp, ReadsForeignAndTopDownFiles)
{
    testsupport::TempDir dir;
    // Written by Qt: 24-bit.
    QImage q(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            q.setPixel(x, y, qRgb(x * 50, y * 100, 7));
    ASSERT_TRUE(q.save(QString::fromStdString((dir / "qt.bmp").string()), "BMP"));
    CImage img;
    ASSERT_TRUE(img.Load(dir / "qt.bmp", ImageFormat::Bmp)) << img.GetLastError();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(img.GetPixelColor(x, y), FromQt(q.pixel(x, y)));

    // A top-down 8-bit file (negative height) with a 2-colour palette.
    std::vector<BYTE> bmp;
    // BMP fields are little-endian: the lowest byte is pushed first.
    auto put32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<BYTE>(v >> (8 * i))); };
    auto put16 = [&](std::uint16_t v) { bmp.push_back(static_cast<BYTE>(v)); bmp.push_back(static_cast<BYTE>(v >> 8)); };
    bmp = {'B', 'M'};
    // The file size field is left at 0, and the picture must load all the same. Pixels start at
    // 62, after the two headers and two palette entries.
    put32(0); put32(0); put32(14 + 40 + 8);
    // Info header: its size 40, width 3, height -2, one plane, 8 bits per pixel, no compression.
    // The fourth field of the next line sets the palette to 2 entries.
    put32(40); put32(3); put32(static_cast<std::uint32_t>(-2)); put16(1); put16(8); put32(0);
    put32(0); put32(0); put32(0); put32(2); put32(0);
    put32(0x000000FF);  // index 0: blue (B, G, R, 0)
    put32(0x00FF0000);  // index 1: red
    for (BYTE b : {0, 1, 0, 0, 1, 1, 0, 0})  // two rows of 3 pixels, padded to 4
        bmp.push_back(b);
    ASSERT_TRUE(img.Decode(bmp.data(), bmp.size())) << img.GetLastError();
    EXPECT_EQ(img.GetHeight(), 2);
    EXPECT_EQ(img.GetPixelIndex(1, 0), 1);  // top row first
    // This pixel settles the row order: read upside down it would be 0, whereas column 1 holds 1
    // in both rows.
    EXPECT_EQ(img.GetPixelIndex(0, 1), 1);
    EXPECT_EQ(img.GetPixelColor(0, 0), (RGBColor{0, 0, 255}));
    EXPECT_EQ(img.GetPixelColor(1, 0), (RGBColor{255, 0, 0}));
}

// ---- JPEG ----

TEST(ImageJpeg, LibjpegReadsWhatWeWriteWithinTolerance)
{
    testsupport::TempDir dir;
    // maxError is the largest difference allowed in a single channel of a single pixel.
    struct Case { CImage img; int quality; int maxError; };
    Case cases[] = {{Gradient(64, 48), 95, 24}, {SmoothPaletted(), 95, 24}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.quality);
        c.img.SetJpegQuality(c.quality);
        auto path = dir / "x.jpg";
        ASSERT_TRUE(c.img.Save(path, ImageFormat::Jpeg)) << c.img.GetLastError();
        JpegDecoded d = LibjpegDecode(testsupport::ReadFile(path));
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.width, c.img.GetWidth());
        ASSERT_EQ(d.height, c.img.GetHeight());
        // The paletted case must come out with three components too, so its colours are written
        // and not its indices.
        ASSERT_EQ(d.components, 3);
        double sum = 0;
        int worst = 0;
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                RGBColor want = c.img.GetPixelColor(x, y);
                const BYTE* got = d.pixels.data() + 3 * static_cast<size_t>(y * d.width + x);
                for (int k = 0; k < 3; ++k) {
                    int w = k == 0 ? want.r : k == 1 ? want.g : want.b;
                    int e = std::abs(w - got[k]);
                    sum += e;
                    worst = std::max(worst, e);
                }
            }
        // The mean catches a small shift over the whole picture, which the limit on the single
        // worst value would let through.
        EXPECT_LT(sum / (d.width * d.height * 3), 4.0);
        EXPECT_LE(worst, c.maxError);

        // Our reader gives exactly what libjpeg gives.
        CImage back;
        ASSERT_TRUE(back.Load(path, ImageFormat::Jpeg)) << back.GetLastError();
        ASSERT_EQ(back.GetBpp(), 24);
        int diffs = 0;
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                const BYTE* got = d.pixels.data() + 3 * static_cast<size_t>(y * d.width + x);
                // No tolerance here: both sides decode the same file, so the loss from encoding is
                // already in both.
                diffs += !(back.GetPixelColor(x, y) == RGBColor{got[0], got[1], got[2]});
            }
        EXPECT_EQ(diffs, 0);
    }
}

TEST(ImageJpeg, QualityReachesTheEncoder)
{
    CImage img = Gradient(128, 96);
    std::vector<BYTE> low, high;
    img.SetJpegQuality(10);
    ASSERT_TRUE(img.Encode(ImageFormat::Jpeg, low));
    img.SetJpegQuality(100);
    ASSERT_TRUE(img.Encode(ImageFormat::Jpeg, high));
    // The same picture must take over twice the space at quality 100 as at 10, which could not
    // happen if the setting were ignored.
    EXPECT_LT(low.size() * 2, high.size());
    // Values above the range are clamped to 100, not rejected.
    img.SetJpegQuality(500);
    EXPECT_EQ(img.GetJpegQuality(), 100);
}

TEST(ImageJpeg, GreyJpegLoadsAsGreyPalettedPicture)
{
    std::string bytes = LibjpegEncodeGrey(20, 4);
    CImage img;
    ASSERT_TRUE(img.Decode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size())) << img.GetLastError();
    // A one-component file becomes an 8-bit picture, not a 24-bit one.
    EXPECT_EQ(img.GetBpp(), 8);
    EXPECT_EQ(img.GetWidth(), 20);
    // The ramp runs from 0 at x = 0 to 255 at x = 19. JPEG is lossy even at quality 100, hence the
    // margin of 2.
    EXPECT_NEAR(img.GetPixelIndex(0, 2), 0, 2);
    EXPECT_NEAR(img.GetPixelIndex(19, 2), 255, 2);
    // Index and colour value agree, as they do in a grey ramp palette.
    EXPECT_EQ(img.GetPixelColor(19, 2).r, img.GetPixelIndex(19, 2));
}

// ---- GIF ----

TEST(ImageGif, GiflibReadsWhatWeWrite)
{
    testsupport::TempDir dir;
    auto path = dir / "x.gif";

    // 8-bit: indices and palette as they are.
    CImage pal = Paletted();
    ASSERT_TRUE(pal.Save(path, ImageFormat::Gif)) << pal.GetLastError();
    GifDecoded g = GiflibDecode(path);
    ASSERT_TRUE(g.ok);
    ASSERT_EQ(g.width, kW);
    ASSERT_EQ(g.height, kH);
    // All 256 entries must be there, even those that no pixel uses, for the palette to survive
    // unchanged.
    ASSERT_EQ(g.colors.size(), 256u);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(g.indices[static_cast<size_t>(y * kW + x)], pal.GetPixelIndex(x, y));
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(g.colors[static_cast<size_t>(i)], pal.GetPalette()[static_cast<size_t>(i)]);
    CImage back;
    ASSERT_TRUE(back.Load(path, ImageFormat::Gif)) << back.GetLastError();
    ExpectSamePixels(back, pal);

    // 24-bit with at most 256 colours: exact.
    CImage few;
    // x % 16 and y % 16 give 16 values each, so the picture has exactly 256 colours, the most a
    // GIF palette can hold.
    ASSERT_TRUE(few.Create(kW, kH, 24));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            few.SetPixelColor(x, y, {static_cast<BYTE>(x % 16 * 16), static_cast<BYTE>(y % 16 * 16), 99});
    ASSERT_TRUE(few.Save(path, ImageFormat::Gif)) << few.GetLastError();
    g = GiflibDecode(path);
    ASSERT_TRUE(g.ok);
    // The writer may order its palette as it likes here, so colours are compared through the map.
    // at() throws if an index lies outside it.
    int diffs = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            diffs += !(g.colors.at(g.indices[static_cast<size_t>(y * kW + x)]) == few.GetPixelColor(x, y));
    EXPECT_EQ(diffs, 0);

    // 24-bit with thousands of colours: reduced, but close.
    CImage many = Gradient(100, 80);
    // 100 levels of red times 80 of green make 8000 different colours, so the writer has to reduce
    // them.
    ASSERT_TRUE(many.Save(path, ImageFormat::Gif)) << many.GetLastError();
    g = GiflibDecode(path);
    ASSERT_TRUE(g.ok);
    double sum = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            RGBColor got = g.colors.at(g.indices[static_cast<size_t>(y * 100 + x)]);
            RGBColor want = many.GetPixelColor(x, y);
            sum += std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b);
        }
    // Averaged over all channels of all pixels; a single pixel may be further off.
    EXPECT_LT(sum / (100 * 80 * 3), 8.0);
}

TEST(ImageGif, ReadsInterlacedFrameInsideItsScreen)
{
    // Another writer's file: 6x10 screen, an interlaced 4x9 frame at (1, 1), background 3.
    const int sw = 6, sh = 10, fl = 1, ft = 1, fw = 4, fh = 9;
    std::string bytes;
    int code = 0;
    GifFileType* gif = EGifOpen(&bytes, WriteToString, &code);
    ASSERT_NE(gif, nullptr);
    GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    ASSERT_EQ(EGifPutScreenDesc(gif, sw, sh, 2, 3, map), GIF_OK);
    // Interlaced, and without a colour map of its own, so the frame uses the screen's map.
    ASSERT_EQ(EGifPutImageDesc(gif, fl, ft, fw, fh, true, nullptr), GIF_OK);
    // The four GIF passes. For 9 rows they write 0 and 8, then 4, then 2 and 6, then 1, 3, 5 and
    // 7. EGifPutLine stores rows in the order it gets them, so the loop has to supply this order
    // itself.
    const int offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = offsets[pass]; y < fh; y += steps[pass]) {
            GifPixelType row[fw];
            for (int x = 0; x < fw; ++x)
                row[x] = static_cast<GifPixelType>((x + y) % 3);  // row y's own pattern
            ASSERT_EQ(EGifPutLine(gif, row, fw), GIF_OK);
        }
    // Closing writes the trailer, so bytes is complete only from here on.
    EGifCloseFile(gif, &code);
    GifFreeMapObject(map);

    CImage img;
    ASSERT_TRUE(img.Decode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), ImageFormat::Gif))
        << img.GetLastError();
    ASSERT_EQ(img.GetWidth(), sw);
    ASSERT_EQ(img.GetHeight(), sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            bool inFrame = x >= fl && x < fl + fw && y >= ft && y < ft + fh;
            // Frame pixels use indices 0 to 2 and the background is 3, so the two can't be
            // confused. At (2, 3) the frame position is (1, 2) and the index is 3 % 3 = 0.
            int want = inFrame ? ((x - fl) + (y - ft)) % 3 : 3;
            EXPECT_EQ(img.GetPixelIndex(x, y), want) << x << "," << y;
        }
    EXPECT_EQ(img.GetPixelColor(0, 0), (RGBColor{0, 0, 255}));
}

// ---- bad input ----

std::vector<BYTE> EncodedAs(ImageFormat f)
{
    // GIF gets the paletted picture, which it stores without loss; BMP and JPEG get the 24-bit
    // one, so this BMP has no palette.
    CImage img = f == ImageFormat::Gif ? Paletted() : Gradient();
    std::vector<BYTE> out;
    EXPECT_TRUE(img.Encode(f, out)) << img.GetLastError();
    return out;
}

TEST(ImageBadInput, EveryTruncationIsRefused)
{
    // intactTail is how many bytes may be missing from the end without losing any of the picture.
    struct Case { ImageFormat format; size_t intactTail; };
    // A GIF whose trailer byte alone is missing still holds the whole picture.
    const Case cases[] = {{ImageFormat::Bmp, 0}, {ImageFormat::Jpeg, 0}, {ImageFormat::Gif, 1}};
    for (const Case& c : cases) {
        std::vector<BYTE> full = EncodedAs(c.format);
        SCOPED_TRACE(static_cast<int>(c.format));
        ASSERT_GT(full.size(), 100u);
        CImage img;
        // Makes sure the whole file decodes, or the refusals below would prove nothing.
        ASSERT_TRUE(img.Decode(full.data(), full.size(), c.format));
        // Tries each length from 1 up. With intactTail 0 the last one tried is a single byte
        // short; with 1 it is two bytes short.
        for (size_t n = 1; n + c.intactTail < full.size(); ++n) {
            CImage cut;
            std::vector<BYTE> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_FALSE(cut.Decode(part.data(), part.size())) << "length " << n;
            EXPECT_FALSE(cut.GetLastError().empty());
            EXPECT_FALSE(cut.IsValid());
        }
    }
}

TEST(ImageBadInput, CorruptHeadersAreRefusedWithAReason)
{
    std::vector<BYTE> bmp = EncodedAs(ImageFormat::Bmp);
    std::vector<BYTE> gif = EncodedAs(ImageFormat::Gif);
    std::vector<BYTE> jpg = EncodedAs(ImageFormat::Jpeg);
    // Takes the bytes by value, so the originals stay intact for the next case. The patch must fit
    // inside the vector, as nothing extends it.
    auto patch = [](std::vector<BYTE> v, size_t at, std::vector<BYTE> bytes) {
        std::copy(bytes.begin(), bytes.end(), v.begin() + static_cast<std::ptrdiff_t>(at));
        return v;
    };
    struct Case { const char* what; std::vector<BYTE> bytes; };
    // BMP fields patched: pixel offset at 10, info size at 14, width at 18, height at 22, bits per
    // pixel at 28, compression at 30 and colours used at 46. The height 0x80000000 has no positive
    // counterpart in 32 bits, so it can't simply be negated. In the GIF, 13 bytes of signature and
    // screen descriptor and 768 of palette precede the frame's block, whose width and height start
    // 5 bytes in. Byte 10 holds the flag for the global palette.
    const Case cases[] = {
        {"bmp 32 bits", patch(bmp, 28, {32, 0})},
        {"bmp compressed", patch(bmp, 30, {1, 0, 0, 0})},
        {"bmp huge width", patch(bmp, 18, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"bmp negative width", patch(bmp, 18, {0xF0, 0xFF, 0xFF, 0xFF})},
        {"bmp most negative height", patch(bmp, 22, {0, 0, 0, 0x80})},
        {"bmp zero height", patch(bmp, 22, {0, 0, 0, 0})},
        {"bmp pixels beyond end", patch(bmp, 10, {0xFF, 0xFF, 0, 0})},
        {"bmp info size beyond end", patch(bmp, 14, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"bmp palette of 1000", patch(patch(bmp, 28, {8, 0}), 46, {0xE8, 0x03, 0, 0})},
        {"jpeg tables zeroed", patch(jpg, 20, std::vector<BYTE>(40, 0x00))},
        {"jpeg garbled scan", patch(jpg, jpg.size() - 200, std::vector<BYTE>(150, 0xFF))},
        {"gif frame 0x0", patch(gif, 13 + 768 + 5, {0, 0, 0, 0})},
        {"gif bad block", patch(gif, 13 + 768, {0x99})},
        {"gif no colour table", patch(gif, 10, {0x00})},
        {"not an image", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
    };
    for (const Case& c : cases) {
        CImage img;
        EXPECT_FALSE(img.Decode(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_FALSE(img.GetLastError().empty()) << c.what;
    }
}

TEST(ImageBadInput, RandomDamageNeverCrashes)
{
    // The fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (ImageFormat f : {ImageFormat::Bmp, ImageFormat::Jpeg, ImageFormat::Gif}) {
        const std::vector<BYTE> full = EncodedAs(f);
        for (int round = 0; round < 300; ++round) {
            std::vector<BYTE> v = full;
            // One to eight bytes are overwritten, possibly the same one twice.
            const int flips = 1 + static_cast<int>(rng() % 8);
            for (int i = 0; i < flips; ++i)
                v[rng() % v.size()] = static_cast<BYTE>(rng());
            CImage img;
            // Either outcome is accepted, but a success must leave a valid picture and a failure
            // must give a reason.
            if (img.Decode(v.data(), v.size())) {
                // Damage in pixel data may go unnoticed; the picture must still be whole.
                EXPECT_TRUE(img.IsValid());
                // Widened before multiplying, so a huge width and height can't overflow into a
                // small product.
                EXPECT_LE(static_cast<std::uint64_t>(img.GetWidth()) * img.GetHeight(), CImage::kMaxPixels);
            } else {
                EXPECT_FALSE(img.GetLastError().empty());
            }
        }
    }
}

TEST(ImageBadInput, FilesThatCannotBeReadOrWritten)
{
    testsupport::TempDir dir;
    CImage img = Paletted();
    ASSERT_TRUE(img.Save(dir / "a.gif", ImageFormat::Gif));

    CImage other = Gradient();
    // The file holds a GIF, so asking for JPEG is refused, and the message names the format that
    // was expected.
    EXPECT_FALSE(other.Load(dir / "a.gif", ImageFormat::Jpeg));  // the signature decides
    EXPECT_NE(other.GetLastError().find("JPEG"), std::string::npos);
    EXPECT_EQ(other.GetBpp(), 24);  // a failed load keeps the picture it had
    EXPECT_FALSE(other.Load(dir / "missing.bmp"));
    testsupport::WriteFile(dir / "empty.bmp", "");
    EXPECT_FALSE(other.Load(dir / "empty.bmp"));

    EXPECT_FALSE(img.Save(dir / "no-such-folder" / "a.bmp", ImageFormat::Bmp));
    // The message must carry the path, so that a user can see which file failed.
    EXPECT_NE(img.GetLastError().find("no-such-folder"), std::string::npos);
    EXPECT_FALSE(img.Save(dir / "a.xyz", ImageFormat::Unknown));

    // A failed save leaves the file that was there.
    std::string before = testsupport::ReadFile(dir / "a.gif");
    // Has no picture, so there is nothing to encode and Save fails.
    CImage none;
    EXPECT_FALSE(none.Save(dir / "a.gif", ImageFormat::Gif));
    EXPECT_EQ(testsupport::ReadFile(dir / "a.gif"), before);
}

// ---- conversions ----

TEST(ImageConvert, IncreaseBppCropAndResample)
{
    CImage pal = Paletted();
    CImage wide = pal;
    ASSERT_TRUE(wide.IncreaseBpp(24));
    EXPECT_EQ(wide.GetBpp(), 24);
    ExpectSamePixels(wide, pal);
    // 24 bits is the most IncreaseBpp accepts here.
    EXPECT_FALSE(wide.IncreaseBpp(32));

    CImage crop = Gradient();
    // The arguments are left, top, right and bottom, with the last two exclusive: clipped to 37 by
    // 23, what is left is 7 by 3.
    ASSERT_TRUE(crop.Crop(30, 20, 100, 100));  // clipped to the picture
    EXPECT_EQ(crop.GetWidth(), kW - 30);
    EXPECT_EQ(crop.GetHeight(), kH - 20);
    EXPECT_EQ(crop.GetPixelColor(0, 0), Gradient().GetPixelColor(30, 20));
    EXPECT_EQ(crop.GetPixelColor(kW - 31, kH - 21), Gradient().GetPixelColor(kW - 1, kH - 1));
    // Left edge 50 lies outside the 7 remaining columns. The call fails and the picture stays as
    // it was.
    EXPECT_FALSE(crop.Crop(50, 0, 60, 10));
    EXPECT_EQ(crop.GetWidth(), kW - 30);

    CImage big = pal;
    ASSERT_TRUE(big.Resample(kW * 2, kH * 3));
    EXPECT_EQ(big.GetBpp(), 8);
    // Enlarging repeats pixels and does not blend them, so the result stays 8-bit. Column 21 / 2
    // is 10 and row 23 / 3 is 7.
    EXPECT_EQ(big.GetPixelIndex(2 * 10 + 1, 3 * 7 + 2), pal.GetPixelIndex(10, 7));
    // Shrinking by the same factors must pick one copy of each pixel and give back the original
    // exactly.
    ASSERT_TRUE(big.Resample(kW, kH));
    ExpectSamePixels(big, pal);

    std::vector<BYTE> dib = {1, 2, 3, 4, 5, 6, 0, 0,    // bottom row: two BGR pixels, padded
                             7, 8, 9, 10, 11, 12, 0, 0};
    CImage fromDib;
    // Two 24-bit pixels take 6 bytes, padded to the stride of 8. The last argument marks the rows
    // as bottom-up, so the picture's top left pixel comes from the second row, where 7, 8, 9 in
    // BGR order is the colour {9, 8, 7}.
    ASSERT_TRUE(fromDib.CreateFromArray(dib.data(), 2, 2, 24, 8, true));
    EXPECT_EQ(fromDib.GetPixelColor(0, 0), (RGBColor{9, 8, 7}));
    EXPECT_EQ(fromDib.GetPixelColor(1, 1), (RGBColor{6, 5, 4}));
    // Three pixels need 9 bytes, more than the stride of 8.
    EXPECT_FALSE(fromDib.CreateFromArray(dib.data(), 3, 2, 24, 8, true));  // stride too short
    EXPECT_FALSE(fromDib.Create(10, 10, 16));
}

} // namespace
