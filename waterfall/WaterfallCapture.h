#pragma once
// The waterfall capture: the picture a waterfall raster holds, as a 24-bit image saved as BMP
// or JPEG by the file's extension.
#include "platform/Image.h"

#include <string>

class CWaterfallRaster;

// False when the raster has no picture.
bool MakeWaterfallCaptureImage(const CWaterfallRaster& raster, platform::CImage* image);
// "bmp" in any case is a BMP; anything else a JPEG.
platform::ImageFormat WaterfallCaptureFormat(const std::string& path);
