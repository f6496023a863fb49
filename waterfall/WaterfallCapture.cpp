#include "waterfall/WaterfallCapture.h"

#include "waterfall/WaterfallRaster.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>

bool MakeWaterfallCaptureImage(const CWaterfallRaster& raster, platform::CImage* image)
{
    if (!image)
        return false;
    std::lock_guard<std::recursive_mutex> guard(raster.ImageLock());
    const int w = raster.Width();
    const int h = raster.Height();
    if (!raster.HasImage() || w <= 0 || h <= 0 || !image->Create(w, h, 24))
        return false;
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* src = raster.PictureRowRgb(y);
        BYTE* dst = image->GetRow(y);
        if (!src || !dst)
            return false;
        // The picture's pixels are 0xAARRGGBB; the image keeps B, G, R.
        for (int x = 0; x < w; ++x) {
            dst[3 * x] = static_cast<BYTE>(src[x]);
            dst[3 * x + 1] = static_cast<BYTE>(src[x] >> 8);
            dst[3 * x + 2] = static_cast<BYTE>(src[x] >> 16);
        }
    }
    return true;
}

platform::ImageFormat WaterfallCaptureFormat(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".bmp" ? platform::ImageFormat::Bmp : platform::ImageFormat::Jpeg;
}
