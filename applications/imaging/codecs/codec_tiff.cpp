// TIFF through libtiff over memory. Warnings and errors go to handlers
// given with each open, which only note them, so library use never prints.
// Strips of 8- and 16-bit grey and RGB(A) and of 32-bit float are read as
// stored; every other layout (palette, CMYK, YCbCr, tiles, sub-byte
// depths) goes through libtiff's RGBA reader and comes out as 8-bit BGRA.

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/codec_support.h"
#include "applications/imaging/codecs/pixel_layout.h"

#include <tiffio.h>

#include <cstring>

namespace vm::imaging {

namespace {

// The handle behind libtiff's callbacks. Decoding sets data and size and leaves out null; encoding
// sets out and starts at size 0. The callbacks test these pointers, so a write while decoding
// fails and a read while encoding returns no bytes. Both buffers are borrowed, and the struct must
// stay alive until TIFFClose.
struct TiffMemory {
    const std::uint8_t* data; // reading
    ByteBuffer* out;          // writing
    std::uint64_t size;
    std::uint64_t position;
};

// Clamps to the bytes that remain, so a short count tells libtiff the data has ended. With size
// 10, position 8 and a request for 4, it copies 2 and the next call returns 0.
tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size)
{
    TiffMemory* m = static_cast<TiffMemory*>(handle);
    if (!m->data || size < 0)
        return 0;
    std::uint64_t count = std::uint64_t(size);
    // Also covers a position that tiffSeek put past the end. It must come before the subtraction
    // below, which is unsigned and would wrap.
    if (m->position >= m->size)
        return 0;
    if (count > m->size - m->position)
        count = m->size - m->position;
    std::memcpy(buffer, m->data + m->position, count);
    m->position += count;
    return tmsize_t(count);
}

// libtiff goes back to patch offsets it wrote earlier, so the bytes land at position, not at the
// end. Writing 4 bytes at offset 4 of a 100-byte file leaves size at 100.
tmsize_t tiffWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    TiffMemory* m = static_cast<TiffMemory*>(handle);
    if (!m->out || size < 0)
        return -1;
    if (FAILED(m->out->writeAt(m->position, buffer, std::size_t(size))))
        return -1;
    m->position += std::uint64_t(size);
    if (m->position > m->size)
        m->size = m->position;
    return size;
}

// A backward move arrives as a wrapped unsigned offset and is read back as signed. From position
// 100 a move of -30 gives 70, while -101 would land before the start and fails.
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    TiffMemory* m = static_cast<TiffMemory*>(handle);
    std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position : m->size;
    const std::int64_t move = std::int64_t(offset);
    if (move < 0 && std::uint64_t(-move) > base)
        return toff_t(-1);
    const std::uint64_t target = base + std::uint64_t(move);
    // Seeking past the end is allowed, since a later write there grows the buffer with zeros; 2^40
    // bounds how far.
    if (target > (std::uint64_t(1) << 40))
        return toff_t(-1);
    m->position = target;
    return target;
}

int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffMemory*>(handle)->size; }
// Zero means no mapping, so libtiff fetches the data through tiffRead.
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

// userData is the flag given at registration: errors set it, warnings come with null and leave no
// trace. Returning 1 tells libtiff the message is handled, so its global handlers are not called.
int tiffQuietHandler(TIFF*, void* userData, const char*, const char*, va_list)
{
    if (userData)
        *static_cast<bool*>(userData) = true;
    return 1;
}

TIFF* openTiff(TiffMemory* memory, const char* mode, bool* errorSeen)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuietHandler, errorSeen);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuietHandler, nullptr);
    // A damaged file can ask libtiff for huge tables; this caps a single allocation at the decode
    // limit, or at 2^31 bytes if the limit is larger.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(decodeByteLimit() < (std::uint64_t(1) << 31)
                                                              ? decodeByteLimit()
                                                              : (std::uint64_t(1) << 31)));
    TIFF* tiff = TIFFClientOpenExt("memory", mode, memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                   tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

// step is the pixel size in bytes, 3 or 4; a fourth byte stays where it is. The swap is its own
// inverse, so decoding and encoding share it.
void swapRedBlue8(std::uint8_t* row, std::uint32_t count, std::uint32_t step)
{
    for (std::uint32_t x = 0; x < count; ++x) {
        std::uint8_t* p = row + std::size_t(x) * step;
        const std::uint8_t t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

// The final 0 passed to libtiff's reader lets it go on after damage, so success here is not the
// last word: decodeOpenTiff still checks errorSeen.
HRESULT readThroughRgba(TIFF* tiff, std::uint32_t width, std::uint32_t height, ImageBuffer& out)
{
    VM_RETURN_IF_FAILED(allocateImage(out, width, height, GUID_WICPixelFormat32bppBGRA));
    static_assert(sizeof(std::uint32_t) == 4);
    // The RGBA reader writes packed ABGR words (R in the low byte) into a
    // width x height raster; our rows have exactly that size.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<std::uint32_t*>(out.pixels),
                                   ORIENTATION_TOPLEFT, 0))
        return WINCODEC_ERR_BADSTREAMDATA;
    for (std::uint32_t y = 0; y < height; ++y)
        swapRedBlue8(out.pixels + std::size_t(y) * out.stride, width, 4);
    return S_OK;
}

HRESULT decodeOpenTiff(TIFF* tiff, ImageBuffer& out, bool* errorSeen)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
        return WINCODEC_ERR_BADHEADER;
    // Tested before either path allocates, at the four bytes a pixel the RGBA path needs;
    // allocateImage applies the limit again to the format chosen. With sides up to 2^18 the
    // product is at most 2^38, so 64 bits hold it.
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide ||
        std::uint64_t(width) * height * 4 > decodeByteLimit())
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    std::uint16_t samples = 1, bits = 1, sampleFormat = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK,
                  planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);

    float resX = 0, resY = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resX) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &resY) && resX > 0 &&
        resY > 0) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        // Pixels per centimetre become pixels per inch: 100 per centimetre gives 254 dpi.
        const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        out.dpiX = resX * scale;
        out.dpiY = resY * scale;
    }
    // Kept aside and written back at the end, so neither read path can leave other values in the
    // result.
    const double dpiX = out.dpiX;
    const double dpiY = out.dpiY;

    GUID format = GUID_NULL;
    bool swap = false;
    const bool integer = sampleFormat == SAMPLEFORMAT_UINT;
    const bool real = sampleFormat == SAMPLEFORMAT_IEEEFP;
    // format stays GUID_NULL for tiled or planar files and for sample layouts not listed below,
    // which sends them to readThroughRgba.
    if (!TIFFIsTiled(tiff) && planar == PLANARCONFIG_CONTIG) {
        if (photometric == PHOTOMETRIC_MINISBLACK && samples == 1) {
            if (integer && bits == 8)
                format = GUID_WICPixelFormat8bppGray;
            else if (integer && bits == 16)
                format = GUID_WICPixelFormat16bppGray;
            else if (real && bits == 32)
                format = GUID_WICPixelFormat32bppGrayFloat;
        } else if (photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4)) {
            const bool alpha = samples == 4;
            if (integer && bits == 8) {
                format = alpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
                swap = true;
            } else if (integer && bits == 16) {
                format = alpha ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat48bppRGB;
            } else if (real && bits == 32) {
                format = alpha ? GUID_WICPixelFormat128bppRGBAFloat : GUID_WICPixelFormat96bppRGBFloat;
            }
        }
    }
    HRESULT hr;
    if (format == GUID_NULL) {
        hr = readThroughRgba(tiff, width, height, out);
    } else {
        VM_RETURN_IF_FAILED(allocateImage(out, width, height, format));
        const tmsize_t rowBytes = TIFFScanlineSize(tiff);
        // TIFFReadScanline is given no buffer size, so its row must equal the packed row exactly.
        // Five pixels of 24-bit BGR make 15 bytes within a 16-byte stride.
        if (rowBytes <= 0 || std::uint64_t(rowBytes) != std::uint64_t(width) * bytesPerPixelOf(format))
            return WINCODEC_ERR_BADHEADER;
        hr = S_OK;
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* row = out.pixels + std::size_t(y) * out.stride;
            if (TIFFReadScanline(tiff, row, y, 0) < 0) {
                hr = WINCODEC_ERR_BADSTREAMDATA;
                break;
            }
            if (swap)
                swapRedBlue8(row, width, samples);
        }
    }
    // libtiff can report an error and still return success, which may leave pixels unfilled; the
    // flag turns that into a failure.
    if (SUCCEEDED(hr) && *errorSeen)
        hr = WINCODEC_ERR_BADSTREAMDATA;
    out.dpiX = dpiX;
    out.dpiY = dpiY;
    return hr;
}

} // namespace

// A byte order mark, then the version in that order: 42 for classic TIFF, 43 for BigTIFF. The size
// test comes first so that a short head is not read past its end.
bool matchesTiff(const std::uint8_t* head, std::size_t size)
{
    return size >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42) ||
                         (head[0] == 'I' && head[1] == 'I' && head[2] == 43 && head[3] == 0) ||
                         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 43));
}

HRESULT decodeTiff(const std::uint8_t* data, std::size_t size, ImageBuffer& out)
{
    if (!matchesTiff(data, size))
        return WINCODEC_ERR_BADHEADER;
    TiffMemory memory{data, nullptr, size, 0};
    bool errorSeen = false;
    TIFF* tiff = openTiff(&memory, "rm", &errorSeen);
    if (!tiff)
        return WINCODEC_ERR_BADHEADER;
    const HRESULT hr = decodeOpenTiff(tiff, out, &errorSeen);
    // Closed on success and failure alike while memory and errorSeen are still in scope; a partly
    // decoded image is then dropped.
    TIFFClose(tiff);
    if (FAILED(hr))
        out.release();
    return hr;
}

HRESULT encodeTiff(const EncodeRequest& request, ByteBuffer& out)
{
    const PixelLayout* layout = findPixelLayout(request.format);
    if (!layout)
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    TiffMemory memory{nullptr, &out, 0, 0};
    bool errorSeen = false;
    TIFF* tiff = openTiff(&memory, "w", &errorSeen);
    if (!tiff)
        return WINCODEC_ERR_STREAMWRITE;
    const bool grey = layout->channels == 1;
    const bool bgr = layout->kind == ChannelKind::U8 && !grey;
    const std::uint16_t bits = layout->kind == ChannelKind::U8 ? 8 : layout->kind == ChannelKind::U16 ? 16 : 32;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, request.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, request.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(layout->channels));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
                 layout->kind == ChannelKind::F32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // libtiff works the strip height out from the row size, so width, samples, depth and planar
    // layout have to be set before this.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(request.dpiX > 0 ? request.dpiX : 96.0));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(request.dpiY > 0 ? request.dpiY : 96.0));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (layout->channels == 4) {
        // Marks the fourth sample as alpha that is not multiplied into the colours.
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    const std::size_t rowBytes = std::size_t(request.width) * layout->bytesPerPixel;
    // Rows go through a scratch copy because the red-blue swap works in place and request.pixels
    // is const.
    std::uint8_t* row = static_cast<std::uint8_t*>(allocateBlock(rowBytes));
    HRESULT hr = row ? S_OK : E_OUTOFMEMORY;
    for (std::uint32_t y = 0; SUCCEEDED(hr) && y < request.height; ++y) {
        std::memcpy(row, request.pixels + std::size_t(y) * request.stride, rowBytes);
        if (bgr)
            swapRedBlue8(row, request.width, layout->channels);
        if (TIFFWriteScanline(tiff, row, y, 0) < 0)
            hr = WINCODEC_ERR_STREAMWRITE;
    }
    freeBlock(row);
    if (SUCCEEDED(hr) && !TIFFWriteDirectory(tiff))
        hr = WINCODEC_ERR_STREAMWRITE;
    // Closing flushes what is pending, so errorSeen is read after it to catch a failure there.
    TIFFClose(tiff);
    if (SUCCEEDED(hr) && errorSeen)
        hr = WINCODEC_ERR_STREAMWRITE;
    return hr;
}

} // namespace vm::imaging
