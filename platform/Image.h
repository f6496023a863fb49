#pragma once
// A small picture: 8 bits per pixel with a 256-entry palette, or 24 bits per pixel.
// Saved and loaded as JPEG (libjpeg), BMP (our own code) and GIF (giflib).
// Rows are kept top-down and unpadded; a 24-bit pixel is B, G, R as in a DIB.
#include "platform/Types.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct RGBColor {
    BYTE r = 0, g = 0, b = 0;
    bool operator==(const RGBColor&) const = default;
};

enum class ImageFormat { Unknown, Bmp, Jpeg, Gif };

class CImage {
public:
    using Palette = std::array<RGBColor, 256>;

    // Larger pictures are refused: a corrupt header must not make us allocate gigabytes.
    static constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;

    CImage() = default;

    // A black picture; an 8-bit one gets a grey ramp palette.
    bool Create(int width, int height, int bpp);
    // Copies rows of a DIB-like array (24-bit pixels B, G, R); stride in bytes.
    bool CreateFromArray(const BYTE* bits, int width, int height, int bpp, int stride, bool bottomUp);
    void Destroy();

    bool IsValid() const { return width_ > 0 && height_ > 0; }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    int GetBpp() const { return bpp_; }
    std::size_t GetRowBytes() const { return static_cast<std::size_t>(width_) * (bpp_ / 8); }
    BYTE* GetRow(int y);              // y = 0 is the top row
    const BYTE* GetRow(int y) const;

    const Palette& GetPalette() const { return palette_; }
    void SetPalette(const Palette& palette) { palette_ = palette; }
    void SetPaletteColor(int index, RGBColor c);

    // Index of an 8-bit picture (0 for a 24-bit one).
    BYTE GetPixelIndex(int x, int y) const;
    void SetPixelIndex(int x, int y, BYTE index);
    // The colour of a pixel, through the palette for an 8-bit picture.
    RGBColor GetPixelColor(int x, int y) const;
    // 24-bit pictures only.
    void SetPixelColor(int x, int y, RGBColor c);

    // Converts an 8-bit picture to 24 bits (only 24 is accepted as target).
    bool IncreaseBpp(int bpp);
    // Keeps [left, right) x [top, bottom), clipped to the picture.
    bool Crop(int left, int top, int right, int bottom);
    // Nearest-neighbour scaling.
    bool Resample(int width, int height);

    void SetJpegQuality(int quality);  // 1..100
    int GetJpegQuality() const { return jpegQuality_; }

    // Save replaces the file only once the whole picture is encoded and written.
    bool Save(const std::filesystem::path& path, ImageFormat format);
    // Unknown: the format is taken from the file's signature.
    bool Load(const std::filesystem::path& path, ImageFormat format = ImageFormat::Unknown);
    bool Encode(ImageFormat format, std::vector<BYTE>& out);
    bool Decode(const BYTE* data, std::size_t size, ImageFormat format = ImageFormat::Unknown);

    // Why the last operation failed.
    const std::string& GetLastError() const { return lastError_; }

    static ImageFormat DetectFormat(const BYTE* data, std::size_t size);

private:
    bool Fail(const std::string& message);

    int width_ = 0;
    int height_ = 0;
    int bpp_ = 0;
    std::vector<BYTE> pixels_;
    Palette palette_{};
    int jpegQuality_ = 90;
    std::string lastError_;
};

} // namespace platform
