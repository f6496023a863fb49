// Fuzz entry for the image decoders (JPEG through libjpeg, GIF through giflib, our BMP
// reader): any bytes decode or fail cleanly, and a decoded picture is whole and encodes.
#include "FuzzCommon.h"
#include "platform/Image.h"

// Feeds the same bytes to CImage once per format, each time into a fresh image. A refused input
// must leave an error text; an accepted one is checked for size, depth and rows, and a small
// picture then goes out as BMP and back in. A failed check aborts, so the return value carries no
// verdict. FuzzSeeds encodes small patterned pictures, which gives mutations real file structures
// to start from.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using platform::CImage;
    using platform::ImageFormat;
    for (ImageFormat format : {ImageFormat::Unknown, ImageFormat::Bmp, ImageFormat::Jpeg, ImageFormat::Gif}) {
        CImage image;
        if (!image.Decode(data, size, format)) {
            fuzz::Check(!image.GetLastError().empty(), "a failure says why");
            continue;
        }
        fuzz::Check(image.IsValid(), "decoded picture valid");
        // Both sides are widened before multiplying, so a huge picture cannot wrap round to a
        // small product and pass.
        fuzz::Check(static_cast<std::uint64_t>(image.GetWidth()) * static_cast<std::uint64_t>(image.GetHeight()) <=
                        CImage::kMaxPixels,
                    "pixel cap");
        fuzz::Check(image.GetBpp() == 8 || image.GetBpp() == 24, "depth");
        // Touch every row end to end (the sanitizer sees a short buffer).
        unsigned sum = 0;
        for (int y = 0; y < image.GetHeight(); ++y) {
            const BYTE* row = image.GetRow(y);
            sum += row[0] + row[image.GetRowBytes() - 1];
        }
        (void)sum;
        // The shift binds before the comparison: 256 x 256 = 65536 pixels still makes the round
        // trip, 257 x 256 = 65792 skips it.
        if (static_cast<std::uint64_t>(image.GetWidth()) * static_cast<std::uint64_t>(image.GetHeight()) <= 1u << 16) {
            std::vector<BYTE> bmp;
            fuzz::Check(image.Encode(ImageFormat::Bmp, bmp), "BMP encode");
            CImage back;
            fuzz::Check(back.Decode(bmp.data(), bmp.size(), ImageFormat::Bmp), "BMP decode of our own");
            fuzz::Check(back.GetWidth() == image.GetWidth() && back.GetHeight() == image.GetHeight(), "same size");
        }
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds()
{
    using platform::CImage;
    using platform::ImageFormat;
    std::vector<std::vector<std::uint8_t>> seeds;
    for (int bpp : {8, 24}) {
        CImage image;
        image.Create(7, 5, bpp);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                if (bpp == 8)
                    image.SetPixelIndex(x, y, static_cast<BYTE>(x * 30 + y));
                else
                    image.SetPixelColor(x, y, {static_cast<BYTE>(x * 30), static_cast<BYTE>(y * 40), 9});
            }
        for (ImageFormat f : {ImageFormat::Bmp, ImageFormat::Jpeg, ImageFormat::Gif}) {
            std::vector<BYTE> out;
            // A refused format just adds no seed, but one must succeed: the replay runner takes
            // rng() % seeds.size().
            if (image.Encode(f, out))
                seeds.push_back(out);
        }
    }
    return seeds;
}
