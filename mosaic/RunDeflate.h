#pragma once
// A zlib stream for a picture's tile made mostly of long runs of one level (nodata around the
// swaths, a seabed of even brightness, the overviews' empty corners): each run a literal and
// matches one byte back, in deflate's fixed codes. A general deflater looks for matches at
// every byte and spends most of a mosaic's compressing on such tiles; this one only walks the
// runs. Any inflater reads the stream back to the same bytes.
#include <cstddef>
#include <cstdint>

// The stream into out (at most capacity bytes); 0 when the bytes are not mostly long runs (more
// than one change of level in minRun bytes on average) or it would not fit: the caller then
// deflates them the general way.
std::size_t RunDeflate(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t capacity,
                       std::size_t minRun = 32);
