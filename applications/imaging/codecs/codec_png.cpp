// PNG through libpng. libpng reports errors by longjmp from its error
// callback; every setjmp sits in the one function that calls into libpng,
// and nothing with a destructor lives between the setjmp and the calls.

#include "applications/core/base/memory.h"
#include "applications/imaging/codecs/codec_support.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace vm::imaging {

namespace {

// `position` never passes `size`; pngReadFromMemory relies on that for its subtraction.
struct PngReadSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

void pngSilentWarning(png_structp, png_const_charp) {}

// libpng requires its error function not to return. The jump lands in the setjmp of runPngDecode
// or runPngEncode.
[[noreturn]] void pngErrorJump(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void pngReadFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    PngReadSource* source = static_cast<PngReadSource*>(png_get_io_ptr(png));
    // Compares with what remains instead of adding to the position, so a huge count cannot
    // overflow. png_error does not return, so the copy below runs only when the bytes are there.
    if (count > source->size - source->position)
        png_error(png, "truncated");
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
}

void pngWriteToBuffer(png_structp png, png_bytep bytes, png_size_t count)
{
    ByteBuffer* out = static_cast<ByteBuffer*>(png_get_io_ptr(png));
    // A failed append can be reported only through png_error, so the caller sees
    // WINCODEC_ERR_STREAMWRITE and not the append's own code.
    if (FAILED(out->append(bytes, count)))
        png_error(png, "out of memory");
}

// There is nothing to flush in memory, but a null callback would make libpng use its default,
// which treats the I/O pointer as a FILE.
void pngFlush(png_structp) {}

// State the decoding function keeps across the setjmp: members of a record
// reached through a pointer, never locals changed after setjmp.
struct PngDecodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep* rows = nullptr;
    HRESULT failure = WINCODEC_ERR_BADSTREAMDATA;
};

// Reads the header, requests transformations until the rows match one of the program's formats,
// then allocates and reads. decodePng frees whatever the state holds, after a return or a jump
// alike.
HRESULT runPngDecode(PngDecodeState* state, PngReadSource* source, ImageBuffer* out)
{
    if (setjmp(png_jmpbuf(state->png)))
        return state->failure;
    png_set_read_fn(state->png, source, pngReadFromMemory);
    // The limits have to be in place before png_read_info, which already parses chunks. The second
    // one caps the memory for a single chunk at 64 MiB.
    png_set_user_limits(state->png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_malloc_max(state->png, 64u << 20);
    png_read_info(state->png, state->info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colour = 0;
    int interlace = 0;
    png_get_IHDR(state->png, state->info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    // A tRNS chunk gives transparency to a file whose colour type has no alpha channel, so it
    // counts as alpha below.
    const bool transparent = png_get_valid(state->png, state->info, PNG_INFO_tRNS) != 0;

    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(state->png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(state->png);
    if (transparent)
        png_set_tRNS_to_alpha(state->png);
    // PNG stores 16-bit samples with the high byte first; swapping gives little-endian samples.
    if (depth == 16)
        png_set_swap(state->png);
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || transparent;
    const bool grey = (colour & PNG_COLOR_MASK_COLOR) == 0 && colour != PNG_COLOR_TYPE_PALETTE;
    // There is no grey format with alpha here, so grey is spread over three channels and comes out
    // as 32bppBGRA or 64bppRGBA.
    if (grey && alpha)
        png_set_gray_to_rgb(state->png);
    const bool wide = depth == 16;
    GUID format;
    if (grey && !alpha)
        format = wide ? GUID_WICPixelFormat16bppGray : GUID_WICPixelFormat8bppGray;
    else if (!alpha)
        format = wide ? GUID_WICPixelFormat48bppRGB : GUID_WICPixelFormat24bppBGR;
    else
        format = wide ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat32bppBGRA;
    // Only the 8-bit colour formats are in BGR order. Grey spread over three channels has equal
    // values, so its order makes no difference.
    if (!wide && !grey)
        png_set_bgr(state->png);
    if (interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(state->png);
    // Fixes the transformations requested above and recalculates the row size, so it comes after
    // all of them and before png_get_rowbytes.
    png_read_update_info(state->png, state->info);

    const HRESULT hr = allocateImage(*out, width, height, format);
    if (FAILED(hr)) {
        // The reason is stored before the jump, because the setjmp branch returns `failure`;
        // otherwise the caller would be told of bad data.
        state->failure = hr;
        png_longjmp(state->png, 1);
    }
    // Guards against a format choice that does not match the transformations: libpng would then
    // write past the end of each row.
    if (png_get_rowbytes(state->png, state->info) > out->stride)
        png_error(state->png, "row size");
    // libpng wants a pointer for each row, as an interlaced image is filled in several passes over
    // all of them. The array is held in the state so that it is freed after an error too.
    state->rows = static_cast<png_bytep*>(allocateBlock(sizeof(png_bytep) * height));
    if (!state->rows) {
        state->failure = E_OUTOFMEMORY;
        png_longjmp(state->png, 1);
    }
    for (png_uint_32 y = 0; y < height; ++y)
        state->rows[y] = out->pixels + std::size_t(y) * out->stride;
    png_read_image(state->png, state->rows);
    png_read_end(state->png, nullptr);

    png_uint_32 resX = 0;
    png_uint_32 resY = 0;
    int unit = 0;
    // The chunk gives pixels per metre: 2835 * 0.0254 is about 72 dpi. With an unknown unit or a
    // zero, the resolution is left alone.
    if (png_get_pHYs(state->png, state->info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER && resX && resY) {
        out->dpiX = resX * 0.0254;
        out->dpiY = resY * 0.0254;
    }
    return S_OK;
}

struct PngEncodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// Turns the pixel format into a PNG colour type and depth, plus the reordering libpng has to do on
// the way out. Bytes go to `out` as they are produced, so a failure can leave part of a file
// there.
HRESULT runPngEncode(PngEncodeState* state, const EncodeRequest* request, ByteBuffer* out)
{
    if (setjmp(png_jmpbuf(state->png)))
        return WINCODEC_ERR_STREAMWRITE;
    int depth = 8;
    int colour = PNG_COLOR_TYPE_RGB;
    bool bgr = false;
    const GUID& f = request->format;
    if (f == GUID_WICPixelFormat8bppGray) {
        colour = PNG_COLOR_TYPE_GRAY;
    } else if (f == GUID_WICPixelFormat16bppGray) {
        colour = PNG_COLOR_TYPE_GRAY;
        depth = 16;
    } else if (f == GUID_WICPixelFormat24bppBGR) {
        bgr = true;
    } else if (f == GUID_WICPixelFormat32bppBGRA) {
        colour = PNG_COLOR_TYPE_RGB_ALPHA;
        bgr = true;
    } else if (f == GUID_WICPixelFormat32bppRGBA) {
        // Already in the file's channel order.
        colour = PNG_COLOR_TYPE_RGB_ALPHA;
    } else if (f == GUID_WICPixelFormat48bppRGB) {
        depth = 16;
    } else {
        // This last branch takes any format not named above as 64bppRGBA, the one left in the PNG
        // list of the codec table. A format added to that list needs its own branch.
        colour = PNG_COLOR_TYPE_RGB_ALPHA;
        depth = 16;
    }
    png_set_write_fn(state->png, out, pngWriteToBuffer, pngFlush);
    png_set_IHDR(state->png, state->info, request->width, request->height, depth, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Stored as pixels per metre, rounded: 96 / 0.0254 + 0.5 gives 3780. Without a positive
    // resolution on both axes the chunk is omitted.
    if (request->dpiX > 0 && request->dpiY > 0)
        png_set_pHYs(state->png, state->info, png_uint_32(request->dpiX / 0.0254 + 0.5),
                     png_uint_32(request->dpiY / 0.0254 + 0.5), PNG_RESOLUTION_METER);
    png_write_info(state->png, state->info);
    // These two affect the rows and not the header, and libpng expects them after png_write_info.
    // They work on its own copy of a row, so the caller's pixels stay unchanged.
    if (bgr)
        png_set_bgr(state->png);
    if (depth == 16)
        png_set_swap(state->png);
    for (std::uint32_t y = 0; y < request->height; ++y)
        png_write_row(state->png, const_cast<png_bytep>(request->pixels + std::size_t(y) * request->stride));
    png_write_end(state->png, state->info);
    return S_OK;
}

} // namespace

bool matchesPng(const std::uint8_t* head, std::size_t size)
{
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return size >= 8 && std::memcmp(head, kSignature, 8) == 0;
}

HRESULT decodePng(const std::uint8_t* data, std::size_t size, ImageBuffer& out)
{
    if (!matchesPng(data, size))
        return WINCODEC_ERR_BADHEADER;
    // This record belongs to the caller of the function with the setjmp, so its pointers are still
    // valid for the cleanup below after a jump.
    PngDecodeState state;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngErrorJump, pngSilentWarning);
    if (!state.png)
        return E_OUTOFMEMORY;
    state.info = png_create_info_struct(state.png);
    // Stays the result when the info structure could not be created.
    HRESULT hr = E_OUTOFMEMORY;
    if (state.info) {
        PngReadSource source{data, size, 0};
        hr = runPngDecode(&state, &source, &out);
    }
    // Runs on success and failure alike; the info pointer is passed only if there is one to
    // destroy.
    png_destroy_read_struct(&state.png, state.info ? &state.info : nullptr, nullptr);
    freeBlock(state.rows);
    if (FAILED(hr))
        out.release();
    return hr;
}

HRESULT encodePng(const EncodeRequest& request, ByteBuffer& out)
{
    PngEncodeState state;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngErrorJump, pngSilentWarning);
    if (!state.png)
        return E_OUTOFMEMORY;
    state.info = png_create_info_struct(state.png);
    HRESULT hr = E_OUTOFMEMORY;
    if (state.info)
        hr = runPngEncode(&state, &request, &out);
    png_destroy_write_struct(&state.png, state.info ? &state.info : nullptr);
    return hr;
}

} // namespace vm::imaging
