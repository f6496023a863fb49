/*
 * Holds a picture as top-down rows without padding, either 8-bit palette indexes or 24-bit pixels
 * in blue, green, red order, and converts it to and from BMP, JPEG and GIF. Load reads a file and
 * passes the bytes to Decode, which tells the format from the first bytes and has a decoder fill a
 * Decoded; the picture takes that over only on success, so a failed read leaves the old one in
 * place. Save goes the other way, encoding in memory before it opens the file. An operation that
 * fails returns false with the reason in lastError_.
 */
#include "platform/Image.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <gif_lib.h>
#include <jpeglib.h>

namespace platform {
namespace {

// What a decoder hands back; kept outside the decoder's frame so that a longjmp out of
// libjpeg leaves it in a defined state.
struct Decoded {
    int width = 0;
    int height = 0;
    int bpp = 0;
    std::vector<BYTE> pixels;
    // Filled by the BMP and GIF decoders; for a grey JPEG, Decode sets it afterwards.
    CImage::Palette palette{};
    std::string error;
};

// Entry i is the grey (i, i, i), so an index reads directly as a brightness.
CImage::Palette GreyPalette()
{
    CImage::Palette p{};
    for (int i = 0; i < 256; ++i)
        p[static_cast<size_t>(i)] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i)};
    return p;
}

// Works in 64 bits so that the product cannot wrap before it is compared: 65,536 x 65,536 would be
// 0 in 32 bits. A signed size must be found positive before it is cast for this call, as a
// negative one would turn into a huge number.
bool SizeAllowed(std::uint64_t width, std::uint64_t height)
{
    return width > 0 && height > 0 && width * height <= CImage::kMaxPixels;
}

// ---- little-endian helpers for BMP ----

std::uint16_t Get16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const BYTE* p)
{
    // Widened before the shift: as an int, a top byte of 0x80 or more would be shifted into the
    // sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void Put16(std::vector<BYTE>& out, std::uint16_t v)
{
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}
void Put32(std::vector<BYTE>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

constexpr std::size_t kBmpFileHeader = 14;
constexpr std::size_t kBmpInfoHeader = 40;

// BMP rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 15 bytes, and (15 + 3)
// & ~3 = 16. A row of 16 bytes stays at 16.
std::size_t BmpStride(int width, int bpp)
{
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp / 8) + 3) & ~std::size_t(3);
}

// Lays out the file header, the info header, the palette for 8 bits, then the rows. pixels must
// hold height rows of width * bpp / 8 bytes without padding, as CImage keeps them; the padding is
// added here.
bool EncodeBmp(int width, int height, int bpp, const std::vector<BYTE>& pixels,
               const CImage::Palette& palette, std::vector<BYTE>& out, std::string& error)
{
    const std::size_t stride = BmpStride(width, bpp);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp / 8);
    const std::size_t paletteBytes = bpp == 8 ? 256 * 4 : 0;
    const std::uint64_t imageBytes = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height);
    const std::uint64_t total = kBmpFileHeader + kBmpInfoHeader + paletteBytes + imageBytes;
    // The file's length is stored in 32 bits, so the total is worked out in 64 and refused before
    // out is touched.
    if (total > 0xFFFFFFFFull) {
        error = "picture too large for a BMP file";
        return false;
    }
    out.clear();
    out.reserve(static_cast<std::size_t>(total));
    out.push_back('B');
    out.push_back('M');
    Put32(out, static_cast<std::uint32_t>(total));
    Put32(out, 0);
    // Where the pixels begin: 14 + 40 = 54 for 24 bits, 54 + 1024 = 1078 for 8 bits.
    Put32(out, static_cast<std::uint32_t>(kBmpFileHeader + kBmpInfoHeader + paletteBytes));
    Put32(out, kBmpInfoHeader);
    Put32(out, static_cast<std::uint32_t>(width));
    Put32(out, static_cast<std::uint32_t>(height));  // positive: rows bottom-up
    Put16(out, 1);
    Put16(out, static_cast<std::uint16_t>(bpp));
    Put32(out, 0);  // BI_RGB
    Put32(out, static_cast<std::uint32_t>(imageBytes));
    Put32(out, 3780);  // 96 dpi
    Put32(out, 3780);
    Put32(out, bpp == 8 ? 256 : 0);
    Put32(out, 0);
    if (bpp == 8) {
        // A palette entry takes four bytes in the file: blue, green, red and a zero.
        for (const RGBColor& c : palette) {
            out.push_back(c.b);
            out.push_back(c.g);
            out.push_back(c.r);
            out.push_back(0);
        }
    }
    // The last row goes first, to match the positive height in the header.
    for (int y = height - 1; y >= 0; --y) {
        const BYTE* row = pixels.data() + static_cast<std::size_t>(y) * rowBytes;
        out.insert(out.end(), row, row + rowBytes);
        out.insert(out.end(), stride - rowBytes, 0);
    }
    return true;
}

// Checks the header, the palette and the pixel range against size before reading from them, and
// fills d's size and pixels only once these tests have passed.
bool DecodeBmp(const BYTE* data, std::size_t size, Decoded& d)
{
    if (size < kBmpFileHeader + kBmpInfoHeader || data[0] != 'B' || data[1] != 'M') {
        d.error = "not a BMP file or truncated header";
        return false;
    }
    const std::uint32_t offBits = Get32(data + 10);
    const std::uint32_t infoSize = Get32(data + 14);
    const auto width = static_cast<std::int32_t>(Get32(data + 18));
    const auto rawHeight = static_cast<std::int32_t>(Get32(data + 22));
    const std::uint16_t planes = Get16(data + 26);
    const std::uint16_t bitCount = Get16(data + 28);
    const std::uint32_t compression = Get32(data + 30);
    std::uint32_t colorsUsed = Get32(data + 46);

    // size is at least 54 by now, so the subtraction cannot wrap. Longer info headers are
    // accepted: the fields read here sit in the first 40 bytes, and the palette is looked for
    // after infoSize.
    if (infoSize < kBmpInfoHeader || infoSize > size - kBmpFileHeader) {
        d.error = "BMP info header of an unknown kind";
        return false;
    }
    if (planes != 1 || compression != 0 || (bitCount != 8 && bitCount != 24)) {
        d.error = "BMP kind not supported (only uncompressed 8-bit and 24-bit)";
        return false;
    }
    const bool topDown = rawHeight < 0;
    // A negative height marks rows stored from the top. It is widened before the sign is turned,
    // since -2147483648 has no positive counterpart in 32 bits.
    const std::int64_t height = topDown ? -static_cast<std::int64_t>(rawHeight) : rawHeight;
    if (width <= 0 || !SizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
        d.error = "BMP picture size out of range";
        return false;
    }
    d.palette = CImage::Palette{};
    if (bitCount == 8) {
        // Zero stands for the full table of 256.
        if (colorsUsed == 0)
            colorsUsed = 256;
        if (colorsUsed > 256) {
            d.error = "BMP palette too large";
            return false;
        }
        const std::uint64_t paletteStart = kBmpFileHeader + static_cast<std::uint64_t>(infoSize);
        const std::uint64_t paletteEnd = paletteStart + 4ull * colorsUsed;
        // The palette has to end within the data and before the pixels start, or pixel bytes would
        // be read as colours.
        if (paletteEnd > size || paletteEnd > offBits) {
            d.error = "BMP palette truncated";
            return false;
        }
        for (std::uint32_t i = 0; i < colorsUsed; ++i) {
            const BYTE* q = data + paletteStart + 4 * i;
            // Stored as blue, green, red and an unused byte. Entries from colorsUsed on keep the
            // values Palette{} gave them.
            d.palette[i] = {q[2], q[1], q[0]};
        }
    }
    const std::size_t stride = BmpStride(width, bitCount);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (bitCount / 8);
    // Added up in 64 bits so that a large offset cannot wrap back under size. The last row's
    // padding counts as well, so a file that ends without it is refused.
    if (static_cast<std::uint64_t>(offBits) + static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height) > size) {
        d.error = "BMP pixel data truncated";
        return false;
    }
    d.width = width;
    d.height = static_cast<int>(height);
    d.bpp = bitCount;
    d.pixels.resize(rowBytes * static_cast<std::size_t>(height));
    for (int y = 0; y < d.height; ++y) {
        // In a bottom-up file of 3 rows, row 0 of the picture is file row 2, row 1 is file row 1
        // and row 2 is file row 0.
        const int fileRow = topDown ? y : d.height - 1 - y;
        std::memcpy(d.pixels.data() + static_cast<std::size_t>(y) * rowBytes,
                    data + offBits + static_cast<std::size_t>(fileRow) * stride, rowBytes);
    }
    return true;
}

// ---- JPEG ----

struct JpegError {
    // Has to stay the first member: OnJpegError gets a pointer to mgr and casts it to the whole
    // JpegError.
    jpeg_error_mgr mgr;
    // Set by the function that calls libjpeg; a jump to it is valid only while that function has
    // not returned.
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's own handler ends the process; ours returns to the caller's setjmp.
[[noreturn]] void OnJpegError(j_common_ptr cinfo)
{
    // The text is made before the jump, because the code at the setjmp destroys cinfo.
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// A warning means corrupt or missing data (libjpeg would fill it in with grey): refuse it.
void OnJpegMessage(j_common_ptr cinfo, int level)
{
    // Levels from zero up are trace messages and are dropped.
    if (level < 0)
        OnJpegError(cinfo);
}

void InitJpegError(JpegError& err)
{
    // Fills in the whole handler table, so our two handlers must be set after it.
    jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    err.mgr.emit_message = OnJpegMessage;
    err.message[0] = '\0';
}

// Kept by the caller, outside the frame that is jumped out of. The null pointer has libjpeg
// allocate the buffer itself, with malloc, which is why Encode releases it with free.
struct JpegMemory {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

// No C++ object may live in this frame after setjmp: a longjmp would skip its destructor.
bool EncodeJpegRaw(const BYTE* bgr, int width, int height, int quality, JpegMemory& mem, JpegError& err)
{
    jpeg_compress_struct cinfo;
    InitJpegError(err);
    cinfo.err = &err.mgr;
    // Set before the first libjpeg call that can fail. An error anywhere below comes back here
    // with a nonzero value and ends in the cleanup.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem.buffer, &mem.size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    // libjpeg-turbo's own colour space for blue, green, red, so the picture's rows go in as they
    // are, without a swapped copy.
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    // TRUE holds the quantization tables to 8-bit values, which baseline decoders can read.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is not const, though compressing only reads the row.
        // jpeg_write_scanlines moves next_scanline on, and that ends the loop.
        JSAMPROW row = const_cast<BYTE*>(bgr + cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Writes its result through d, which belongs to the caller, so the pixel vector is still destroyed
// properly after a jump. When it fails, d may be partly filled and err.message says why.
bool DecodeJpegRaw(const BYTE* data, std::size_t size, Decoded& d, JpegError& err)
{
    jpeg_decompress_struct cinfo;
    InitJpegError(err);
    cinfo.err = &err.mgr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // Grey files stay at 8 bits, one byte a pixel; YCbCr and RGB files both come out as blue,
    // green, red. Others, such as CMYK, are refused.
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
        cinfo.out_color_space = JCS_GRAYSCALE;
        d.bpp = 8;
    } else if (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB) {
        cinfo.out_color_space = JCS_EXT_BGR;
        d.bpp = 24;
    } else {
        std::snprintf(err.message, sizeof err.message, "JPEG colour space not supported");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Checked between reading the header and allocating, so that a small file claiming a huge
    // picture costs no memory.
    if (!SizeAllowed(cinfo.image_width, cinfo.image_height)) {
        std::snprintf(err.message, sizeof err.message, "JPEG picture size out of range");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    d.width = static_cast<int>(cinfo.image_width);
    d.height = static_cast<int>(cinfo.image_height);
    const std::size_t rowBytes = static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.bpp / 8);
    d.pixels.resize(rowBytes * static_cast<std::size_t>(d.height));
    jpeg_start_decompress(&cinfo);
    // output_scanline is moved on by the read itself, so it serves as both the loop's counter and
    // the row to fill.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = d.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// ---- GIF ----

struct GifReader {
    // The bytes belong to the caller and must outlive the reader. pos does not pass size, which
    // ReadGifBytes relies on when it subtracts them.
    const BYTE* data;
    std::size_t size;
    std::size_t pos = 0;
};

int ReadGifBytes(GifFileType* gif, GifByteType* buf, int len)
{
    auto* r = static_cast<GifReader*>(gif->UserData);
    // Near the end of the data fewer bytes are handed over than asked for: with 3 left and 10
    // wanted, 3 are copied and 3 returned. giflib takes the short count as a failed read. A
    // negative len counts as 0.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(len, 0)), r->size - r->pos);
    std::memcpy(buf, r->data + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

// UserData is the vector given to EGifOpen. Returning len tells giflib that everything was
// written.
int WriteGifBytes(GifFileType* gif, const GifByteType* buf, int len)
{
    auto* out = static_cast<std::vector<BYTE>*>(gif->UserData);
    out->insert(out->end(), buf, buf + len);
    return len;
}

std::string GifError(const char* what, int code)
{
    const char* text = GifErrorString(code);
    // GifErrorString returns null for a code it does not know, and a std::string must not be built
    // from that.
    return std::string(what) + ": " + (text ? text : "unknown GIF error");
}

// Reads past an extension block; false when the file breaks inside it.
bool SkipGifExtension(GifFileType* gif)
{
    int extCode = 0;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(gif, &extCode, &ext) == GIF_ERROR)
        return false;
    // giflib sets ext to null at the block that ends the extension. The sub-blocks have to be read
    // up to there, or the next record would be looked for in the middle of them.
    while (ext)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR)
            return false;
    return true;
}

// Lays the picture's colour table and its logical screen into d; false (with d.error) when unusable.
bool StartGifCanvas(const GifFileType* gif, Decoded& d)
{
    const GifImageDesc& desc = gif->Image;
    // The picture's own colour table comes before the one shared by the whole file.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !map->Colors || map->ColorCount <= 0 || map->ColorCount > 256) {
        d.error = "GIF picture without a colour table";
        return false;
    }
    // The first picture on its logical screen; some writers leave the screen size 0.
    int canvasW = gif->SWidth > 0 ? gif->SWidth : desc.Left + desc.Width;
    // With a screen height of 0, a picture 50 high at Top 10 gives a canvas of 60.
    int canvasH = gif->SHeight > 0 ? gif->SHeight : desc.Top + desc.Height;
    // The picture is tested as well as the canvas: it may be larger than its screen, and
    // ReadGifLines allocates a line of desc.Width.
    if (desc.Width <= 0 || desc.Height <= 0 ||
        !SizeAllowed(static_cast<std::uint64_t>(canvasW), static_cast<std::uint64_t>(canvasH)) ||
        !SizeAllowed(static_cast<std::uint64_t>(desc.Width), static_cast<std::uint64_t>(desc.Height))) {
        d.error = "GIF picture size out of range";
        return false;
    }
    d.width = canvasW;
    d.height = canvasH;
    d.bpp = 8;
    d.palette = CImage::Palette{};
    for (int i = 0; i < map->ColorCount; ++i)
        d.palette[static_cast<size_t>(i)] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
    // The background is an index into the shared table, so without that table it means nothing and
    // index 0 is used.
    const BYTE background = gif->SColorMap ? static_cast<BYTE>(gif->SBackGroundColor) : 0;
    // Fills the whole canvas, since the picture need not cover it.
    d.pixels.assign(static_cast<std::size_t>(canvasW) * static_cast<std::size_t>(canvasH), background);
    return true;
}

// Reads the picture's lines onto the canvas StartGifCanvas laid; false when the data breaks.
bool ReadGifLines(GifFileType* gif, Decoded& d)
{
    const GifImageDesc& desc = gif->Image;
    const int canvasW = d.width;
    const int canvasH = d.height;
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    // Decodes one line and copies the part that falls on the canvas. A line that lies outside is
    // decoded too, as giflib hands the lines out strictly in sequence; it counts as read, not as
    // an error.
    auto readLine = [&](int y) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
            return false;
        const int cy = desc.Top + y;
        if (cy < 0 || cy >= canvasH || desc.Left >= canvasW)
            return true;
        const int x0 = std::max(desc.Left, 0);
        // Clips at the right edge: on a canvas 100 wide, a picture at Left 90 and 20 wide gives x0
        // = 90 and x1 = 100, so 10 of its 20 pixels are copied.
        const int x1 = std::min(desc.Left + desc.Width, canvasW);
        if (x1 > x0)
            std::memcpy(d.pixels.data() + static_cast<std::size_t>(cy) * static_cast<std::size_t>(canvasW) + x0,
                        line.data() + (x0 - desc.Left), static_cast<std::size_t>(x1 - x0));
        return true;
    };
    bool lines = true;
    if (desc.Interlace) {
        // An interlaced GIF stores its lines in four passes. With 10 lines they come as 0 8, then
        // 4, then 2 6, then 1 3 5 7 9.
        static const int offsets[] = {0, 4, 2, 1};
        static const int steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4 && lines; ++pass)
            for (int y = offsets[pass]; y < desc.Height && lines; y += steps[pass])
                lines = readLine(y);
    } else {
        for (int y = 0; y < desc.Height && lines; ++y)
            lines = readLine(y);
    }
    return lines;
}

// Goes through the file's records until the first picture and reads that one; whatever follows it
// is ignored. Failures after the open leave by break, so that the file is closed in one place.
bool DecodeGif(const BYTE* data, std::size_t size, Decoded& d)
{
    GifReader reader{data, size};
    int code = 0;
    GifFileType* gif = DGifOpen(&reader, ReadGifBytes, &code);
    // Nothing was opened, so there is nothing to close, and the reason comes in code rather than
    // in gif->Error.
    if (!gif) {
        d.error = GifError("not a GIF file", code);
        return false;
    }
    bool ok = false;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            d.error = GifError("GIF file damaged", gif->Error);
            break;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            d.error = "GIF file holds no picture";
            break;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            // The error text has to be taken before DGifCloseFile, which frees gif.
            if (!SkipGifExtension(gif)) {
                d.error = GifError("GIF file damaged", gif->Error);
                break;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            d.error = GifError("GIF file damaged", gif->Error);
            break;
        }
        if (!StartGifCanvas(gif, d))
            break;
        if (!ReadGifLines(gif, d)) {
            d.error = GifError("GIF picture data damaged", gif->Error);
            break;
        }
        ok = true;
        break;
    }
    // The result is not looked at: by now the picture has been read or d.error holds the reason.
    DGifCloseFile(gif, &code);
    return ok;
}

bool EncodeGif(int width, int height, const std::vector<BYTE>& indices, const CImage::Palette& palette,
               std::vector<BYTE>& out, std::string& error)
{
    // A GIF stores its width and height in 16 bits.
    if (width > 0xFFFF || height > 0xFFFF) {
        error = "picture too large for a GIF file";
        return false;
    }
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i)
        colors[i] = {palette[static_cast<size_t>(i)].r, palette[static_cast<size_t>(i)].g, palette[static_cast<size_t>(i)].b};
    // Makes a copy of colors. giflib wants a power of two for the count, so the full 256 are
    // written even for a picture that uses fewer.
    ColorMapObject* map = GifMakeMapObject(256, colors);
    if (!map) {
        error = "out of memory";
        return false;
    }
    out.clear();
    int code = 0;
    GifFileType* gif = EGifOpen(&out, WriteGifBytes, &code);
    if (!gif) {
        GifFreeMapObject(map);
        error = GifError("cannot write GIF", code);
        return false;
    }
    // The table goes in with the screen, shared by the file, so the picture itself names none
    // (nullptr). giflib keeps its own copy of map, which is why map is freed here at the end.
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) != GIF_ERROR &&
              EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
    for (int y = 0; ok && y < height; ++y) {
        auto* row = const_cast<GifPixelType*>(indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
        ok = EGifPutLine(gif, row, width) != GIF_ERROR;
    }
    // Read before the close, after which gif may no longer be used.
    if (!ok)
        error = GifError("cannot write GIF", gif->Error);
    // Closing writes the end of the file and can fail as well. Its error is reported only when
    // nothing failed earlier, so the first cause is kept.
    if (EGifCloseFile(gif, &code) == GIF_ERROR && ok) {
        ok = false;
        error = GifError("cannot write GIF", code);
    }
    GifFreeMapObject(map);
    return ok;
}

// A palette for a 24-bit picture: exact when it has at most 256 colours, else median cut.
bool QuantizeForGif(int width, int height, const std::vector<BYTE>& bgr, std::vector<BYTE>& indices,
                    CImage::Palette& palette, std::string& error)
{
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    indices.resize(count);
    palette = CImage::Palette{};
    std::unordered_map<std::uint32_t, BYTE> seen;
    bool exact = true;
    // One pass numbers the colours in the order they turn up: pixels red, blue, red give the
    // indexes 0, 1, 0. It stops at the first colour beyond 256.
    for (std::size_t i = 0; i < count && exact; ++i) {
        const BYTE* p = bgr.data() + 3 * i;
        // The colour as one number, 0xRRGGBB, to look it up by.
        const std::uint32_t key = (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
        auto it = seen.find(key);
        if (it != seen.end()) {
            indices[i] = it->second;
            continue;
        }
        // The table is full and this colour is not in it. The indexes written so far are replaced
        // by the reduction below.
        if (seen.size() == 256) {
            exact = false;
            break;
        }
        // The count before the insert is the next free index, at most 255 here, so it fits a BYTE.
        const auto index = static_cast<BYTE>(seen.size());
        palette[index] = {p[2], p[1], p[0]};
        seen.emplace(key, index);
        indices[i] = index;
    }
    if (exact)
        return true;

    // giflib's quantizer takes red, green and blue as three separate arrays, so the mixed pixels
    // are taken apart first.
    std::vector<GifByteType> r(count), g(count), b(count);
    for (std::size_t i = 0; i < count; ++i) {
        b[i] = bgr[3 * i];
        g[i] = bgr[3 * i + 1];
        r[i] = bgr[3 * i + 2];
    }
    GifColorType map[256] = {};
    // Goes in as the most colours allowed and comes back as the number made, which may be lower.
    int mapSize = 256;
    if (GifQuantizeBuffer(static_cast<unsigned>(width), static_cast<unsigned>(height), &mapSize, r.data(),
                          g.data(), b.data(), indices.data(), map) == GIF_ERROR) {
        error = "cannot reduce the picture to 256 colours";
        return false;
    }
    for (int i = 0; i < mapSize && i < 256; ++i)
        palette[static_cast<size_t>(i)] = {map[i].Red, map[i].Green, map[i].Blue};
    return true;
}

const char* FormatName(ImageFormat f)
{
    switch (f) {
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Gif: return "GIF";
    default: return "unknown";
    }
}

} // namespace

// Returns false so that a caller can record the reason and leave in one statement.
bool CImage::Fail(const std::string& message)
{
    lastError_ = message;
    return false;
}

// Tests everything before it changes a member, so a refused size or depth leaves the old picture.
// The new one is zeroed, which is black in both depths, since entry 0 of the grey palette is
// black.
bool CImage::Create(int width, int height, int bpp)
{
    if (bpp != 8 && bpp != 24)
        return Fail("only 8 and 24 bits per pixel are supported");
    if (width <= 0 || height <= 0 || !SizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return Fail("picture size out of range");
    width_ = width;
    height_ = height;
    bpp_ = bpp;
    // GetRowBytes goes by the picture's current width and depth, so those are set first.
    pixels_.assign(GetRowBytes() * static_cast<std::size_t>(height), 0);
    palette_ = bpp == 8 ? GreyPalette() : Palette{};
    lastError_.clear();
    return true;
}

// Copies the caller's rows, dropping whatever padding stride adds. bits must not point into this
// picture's own pixels: Create clears them before the copy.
bool CImage::CreateFromArray(const BYTE* bits, int width, int height, int bpp, int stride, bool bottomUp)
{
    if (!bits)
        return Fail("no pixels given");
    // A width of zero or less skips the comparison and is refused by Create.
    if (stride < 0 || (width > 0 && static_cast<std::size_t>(stride) < static_cast<std::size_t>(width) * (bpp / 8)))
        return Fail("row stride shorter than a row");
    if (!Create(width, height, bpp))
        return false;
    const std::size_t rowBytes = GetRowBytes();
    for (int y = 0; y < height; ++y) {
        // With 3 bottom-up rows, row 0 is taken from source row 2.
        const int src = bottomUp ? height - 1 - y : y;
        std::memcpy(GetRow(y), bits + static_cast<std::size_t>(src) * static_cast<std::size_t>(stride), rowBytes);
    }
    return true;
}

// The JPEG quality and the last error are kept.
void CImage::Destroy()
{
    width_ = height_ = bpp_ = 0;
    pixels_.clear();
    palette_ = Palette{};
}

// Does not check y, which must be from 0 to the height less one. The pointer is good only until
// the pixels are replaced, as Create, Decode, Crop, Resample and IncreaseBpp do.
BYTE* CImage::GetRow(int y)
{
    return pixels_.data() + static_cast<std::size_t>(y) * GetRowBytes();
}

const BYTE* CImage::GetRow(int y) const
{
    return pixels_.data() + static_cast<std::size_t>(y) * GetRowBytes();
}

// An index outside 0 to 255 is ignored.
void CImage::SetPaletteColor(int index, RGBColor c)
{
    if (index >= 0 && index < 256)
        palette_[static_cast<size_t>(index)] = c;
}

// A 24-bit picture or a place outside gives 0, which cannot be told from a real index 0.
BYTE CImage::GetPixelIndex(int x, int y) const
{
    if (bpp_ != 8 || x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    return GetRow(y)[x];
}

void CImage::SetPixelIndex(int x, int y, BYTE index)
{
    if (bpp_ != 8 || x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    GetRow(y)[x] = index;
}

// Works for both depths, looking an 8-bit pixel up in the palette; SetPixelColor writes 24-bit
// pictures only.
RGBColor CImage::GetPixelColor(int x, int y) const
{
    if (!IsValid() || x < 0 || y < 0 || x >= width_ || y >= height_)
        return {};
    if (bpp_ == 8)
        return palette_[GetRow(y)[x]];
    const BYTE* p = GetRow(y) + 3 * static_cast<std::size_t>(x);
    return {p[2], p[1], p[0]};
}

void CImage::SetPixelColor(int x, int y, RGBColor c)
{
    if (bpp_ != 24 || x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    BYTE* p = GetRow(y) + 3 * static_cast<std::size_t>(x);
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
}

// Replaces each palette index with its colour. Asking for 24 bits when the picture has them
// already succeeds and changes nothing.
bool CImage::IncreaseBpp(int bpp)
{
    if (!IsValid())
        return Fail("no picture");
    if (bpp != 24)
        return Fail("only a conversion to 24 bits per pixel is supported");
    if (bpp_ == 24)
        return true;
    std::vector<BYTE> out(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3);
    // Rows have no padding, so pixel i of the one buffer is at 3 * i in the other. The result is
    // built aside because a pixel grows from one byte to three.
    for (std::size_t i = 0; i < pixels_.size(); ++i) {
        const RGBColor& c = palette_[pixels_[i]];
        out[3 * i] = c.b;
        out[3 * i + 1] = c.g;
        out[3 * i + 2] = c.r;
    }
    pixels_.swap(out);
    bpp_ = 24;
    return true;
}

// right and bottom lie just past the last column and row kept. The rectangle is cut to the picture
// first: left -10 and right 50 on a picture 100 wide keep columns 0 to 49. One with nothing left
// is refused.
bool CImage::Crop(int left, int top, int right, int bottom)
{
    if (!IsValid())
        return Fail("no picture");
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width_);
    bottom = std::min(bottom, height_);
    if (right <= left || bottom <= top)
        return Fail("crop rectangle outside the picture");
    const std::size_t bytes = static_cast<std::size_t>(bpp_ / 8);
    const std::size_t rowBytes = static_cast<std::size_t>(right - left) * bytes;
    std::vector<BYTE> out(rowBytes * static_cast<std::size_t>(bottom - top));
    for (int y = top; y < bottom; ++y)
        std::memcpy(out.data() + static_cast<std::size_t>(y - top) * rowBytes,
                    GetRow(y) + static_cast<std::size_t>(left) * bytes, rowBytes);
    // The members change after the copying, since GetRow still needs the old width to find the
    // rows.
    pixels_.swap(out);
    width_ = right - left;
    height_ = bottom - top;
    return true;
}

// Takes one source pixel for each new one, without blending, so 8-bit indexes stay valid with the
// same palette.
bool CImage::Resample(int width, int height)
{
    if (!IsValid())
        return Fail("no picture");
    if (width <= 0 || height <= 0 || !SizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return Fail("picture size out of range");
    const std::size_t bytes = static_cast<std::size_t>(bpp_ / 8);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bytes;
    std::vector<BYTE> out(rowBytes * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // Rounds down: 4 rows to 2 takes rows 0 and 2, and 2 rows to 4 takes 0, 0, 1, 1. As y is
        // below height, sy stays below height_. The product is made in 64 bits because it can
        // exceed an int.
        const int sy = static_cast<int>(static_cast<std::int64_t>(y) * height_ / height);
        const BYTE* src = GetRow(sy);
        BYTE* dst = out.data() + static_cast<std::size_t>(y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            const auto sx = static_cast<std::size_t>(static_cast<std::int64_t>(x) * width_ / width);
            std::memcpy(dst + static_cast<std::size_t>(x) * bytes, src + sx * bytes, bytes);
        }
    }
    pixels_.swap(out);
    width_ = width;
    height_ = height;
    return true;
}

void CImage::SetJpegQuality(int quality)
{
    // Values outside 1 to 100 are moved to the nearer end rather than refused.
    jpegQuality_ = std::clamp(quality, 1, 100);
}

// Looks at the opening bytes alone, testing size before each comparison. Whether the rest holds
// together is for the decoder to find.
ImageFormat CImage::DetectFormat(const BYTE* data, std::size_t size)
{
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return ImageFormat::Bmp;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return ImageFormat::Jpeg;
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        return ImageFormat::Gif;
    return ImageFormat::Unknown;
}

// Does not change the picture, but is not const, as it sets lastError_. After a failure out must
// not be used: a GIF that broke off leaves part of a file in it.
bool CImage::Encode(ImageFormat format, std::vector<BYTE>& out)
{
    if (!IsValid())
        return Fail("no picture");
    std::string error;
    switch (format) {
    case ImageFormat::Bmp:
        if (!EncodeBmp(width_, height_, bpp_, pixels_, palette_, out, error))
            return Fail(error);
        break;
    case ImageFormat::Jpeg: {
        // A 24-bit picture is passed on directly; an 8-bit one goes through a converted copy, so
        // the picture itself keeps its depth and palette. The copy is declared outside the if
        // because bgr points into it.
        const std::vector<BYTE>* bgr = &pixels_;
        CImage colour;
        if (bpp_ == 8) {
            colour = *this;
            colour.IncreaseBpp(24);
            bgr = &colour.pixels_;
        }
        JpegMemory mem;
        JpegError err;
        const bool ok = EncodeJpegRaw(bgr->data(), width_, height_, jpegQuality_, mem, err);
        // libjpeg's buffer is copied, since it is freed just below.
        if (ok)
            out.assign(mem.buffer, mem.buffer + mem.size);
        std::free(mem.buffer);
        if (!ok)
            return Fail(std::string("cannot write JPEG: ") + err.message);
        break;
    }
    case ImageFormat::Gif:
        if (bpp_ == 8) {
            if (!EncodeGif(width_, height_, pixels_, palette_, out, error))
                return Fail(error);
        } else {
            std::vector<BYTE> indices;
            Palette palette;
            // Both steps write their reason to the same error, and the second runs only when the
            // first has worked.
            if (!QuantizeForGif(width_, height_, pixels_, indices, palette, error) ||
                !EncodeGif(width_, height_, indices, palette, out, error))
                return Fail(error);
        }
        break;
    default:
        return Fail("unknown picture format");
    }
    lastError_.clear();
    return true;
}

// Pass Unknown to accept any of the three formats; another value has to match what the bytes show,
// so a JPEG asked for as a BMP is refused before decoding.
bool CImage::Decode(const BYTE* data, std::size_t size, ImageFormat format)
{
    if (!data || size == 0)
        return Fail("empty picture file");
    const ImageFormat found = DetectFormat(data, size);
    if (found == ImageFormat::Unknown)
        return Fail("not a BMP, JPEG or GIF file");
    if (format != ImageFormat::Unknown && format != found)
        return Fail(std::string("not a ") + FormatName(format) + " file");
    Decoded d;
    bool ok = false;
    switch (found) {
    case ImageFormat::Bmp:
        ok = DecodeBmp(data, size, d);
        break;
    case ImageFormat::Jpeg: {
        JpegError err;
        ok = DecodeJpegRaw(data, size, d, err);
        if (!ok)
            d.error = std::string("JPEG file damaged: ") + err.message;
        // A grey JPEG has no palette, and without one its 8-bit values would have no colours.
        if (ok && d.bpp == 8)
            d.palette = GreyPalette();
        break;
    }
    case ImageFormat::Gif:
        ok = DecodeGif(data, size, d);
        break;
    default:
        break;
    }
    if (!ok)
        return Fail(d.error);
    // Nothing of the old picture was touched up to here.
    width_ = d.width;
    height_ = d.height;
    bpp_ = d.bpp;
    pixels_ = std::move(d.pixels);
    palette_ = d.palette;
    lastError_.clear();
    return true;
}

bool CImage::Save(const std::filesystem::path& path, ImageFormat format)
{
    std::vector<BYTE> bytes;
    if (!Encode(format, bytes))
        return false;
    // QSaveFile writes to a temporary file and puts it in place at commit, so a write that fails
    // leaves an existing file at path as it was.
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly))
        return Fail("cannot create " + path.string() + ": " + file.errorString().toStdString());
    // commit runs only when the full length was written; without it the temporary file is
    // discarded.
    if (file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !file.commit())
        return Fail("cannot write " + path.string() + ": " + file.errorString().toStdString());
    return true;
}

bool CImage::Load(const std::filesystem::path& path, ImageFormat format)
{
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        return Fail("cannot open " + path.string() + ": " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    // readAll returns what it got even when the read broke off, so the error has to be asked for
    // before the bytes are decoded.
    if (file.error() != QFileDevice::NoError)
        return Fail("cannot read " + path.string() + ": " + file.errorString().toStdString());
    return Decode(reinterpret_cast<const BYTE*>(bytes.constData()), static_cast<std::size_t>(bytes.size()), format);
}

} // namespace platform
