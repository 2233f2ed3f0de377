// JPEG through libjpeg-turbo. The library's error_exit would end the
// process; ours longjmps back into the one function that called the
// library. Warnings about missing or corrupt data make the decode fail, so
// a truncated file is an error and not a grey-filled picture.

#include "applications/core/base/memory.h"
#include "applications/imaging/codecs/codec_support.h"

#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vm::imaging {

namespace {

// Progressive files can carry any number of scans; beyond this many the
// file is taken as hostile rather than decoded for ever.
constexpr int kMaxScans = 1000;

// `manager` has to stay the first member: the library hands back a pointer to it as cinfo->err,
// and the handlers cast that pointer to the whole record.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool corrupt;
};

// Must not return, because the library assumes that control never comes back from error_exit. The
// jump target is valid only while the function that called setjmp is still running.
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo)
{
    JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
    std::longjmp(error->jump, 1);
}

// Negative levels are warnings and the others are trace messages, which are ignored. Stray bytes
// between markers are tolerated; any other warning sets the flag that runJpegDecode tests after
// each row and once more at the end.
void jpegEmitMessage(j_common_ptr cinfo, int level)
{
    JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
    if (level < 0 && error->manager.msg_code != JWRN_EXTRANEOUS_DATA)
        error->corrupt = true;
}

// Replaces the library's default, which would print the message.
void jpegOutputMessage(j_common_ptr) {}

// The library calls this repeatedly while it works, including when it takes in many scans before
// the first row comes out, so the limit also applies there. The cast is valid only for a
// decompressor, hence the test.
void jpegProgress(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor) {
        j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > kMaxScans)
            jpegErrorExit(cinfo);
    }
}

// jpeg_std_error fills in the whole table, so it has to run before the three replacements or it
// would overwrite them.
void installErrorHandlers(JpegError& error)
{
    jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.emit_message = jpegEmitMessage;
    error.manager.output_message = jpegOutputMessage;
    error.corrupt = false;
}

// Lives on the heap and is reached through a pointer, so the values survive a longjmp; locals
// changed after setjmp would be indeterminate. The row buffer is kept here so that decodeJpeg can
// free it after a jump. `failure` is what such a jump returns, and corrupt data is the answer
// unless a step sets another.
struct JpegDecodeState {
    jpeg_decompress_struct cinfo;
    JpegError error;
    jpeg_progress_mgr progress;
    std::uint8_t* cmykRow = nullptr;
    HRESULT failure = WINCODEC_ERR_BADSTREAMDATA;
};

// Makes the library calls in their required order and leaves cleanup to decodeJpeg, whichever way
// it ends.
HRESULT runJpegDecode(JpegDecodeState* s, const std::uint8_t* data, std::size_t size, ImageBuffer* out)
{
    if (setjmp(s->error.jump))
        return s->failure;
    jpeg_create_decompress(&s->cinfo);
    // Set after jpeg_create_decompress, which clears the structure except for a few fields such as
    // `err`.
    s->progress.progress_monitor = jpegProgress;
    s->cinfo.progress = &s->progress;
    jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&s->cinfo, TRUE) != JPEG_HEADER_OK)
        return WINCODEC_ERR_BADHEADER;
    // The output colour space is chosen between reading the header, which sets a default, and
    // starting the decompressor, which uses it. The library does not turn CMYK into RGB, so those
    // files are taken as CMYK and converted below.
    const bool cmyk = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
    const bool grey = s->cinfo.num_components == 1;
    if (grey)
        s->cinfo.out_color_space = JCS_GRAYSCALE;
    else if (cmyk)
        s->cinfo.out_color_space = JCS_CMYK;
    else
        s->cinfo.out_color_space = JCS_EXT_BGR;
    const GUID format = grey ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
    // Done before jpeg_start_decompress, so that an image over the size limits is refused before
    // the library sets up its own buffers for it.
    const HRESULT hr = allocateImage(*out, s->cinfo.image_width, s->cinfo.image_height, format);
    if (FAILED(hr)) {
        s->failure = hr;
        jpegErrorExit(reinterpret_cast<j_common_ptr>(&s->cinfo));
    }
    if (s->cinfo.density_unit == 1 && s->cinfo.X_density && s->cinfo.Y_density) {
        out->dpiX = s->cinfo.X_density;
        out->dpiY = s->cinfo.Y_density;
    } else if (s->cinfo.density_unit == 2 && s->cinfo.X_density && s->cinfo.Y_density) {
        // Unit 2 is dots per centimetre: 118 * 2.54 is about 300 dpi.
        out->dpiX = s->cinfo.X_density * 2.54;
        out->dpiY = s->cinfo.Y_density * 2.54;
    }
    jpeg_start_decompress(&s->cinfo);
    // The loop below runs by the library's output size while the buffer was sized from the header,
    // so the two have to agree.
    if (s->cinfo.output_width != out->width || s->cinfo.output_height != out->height)
        jpegErrorExit(reinterpret_cast<j_common_ptr>(&s->cinfo));
    if (cmyk) {
        s->cmykRow = static_cast<std::uint8_t*>(allocateBlock(std::size_t(out->width) * 4));
        if (!s->cmykRow) {
            s->failure = E_OUTOFMEMORY;
            jpegErrorExit(reinterpret_cast<j_common_ptr>(&s->cinfo));
        }
    }
    // Adobe writes CMYK inverted; without its marker the values are plain.
    const bool inverted = s->cinfo.saw_Adobe_marker;
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        std::uint8_t* row = out->pixels + std::size_t(s->cinfo.output_scanline) * out->stride;
        JSAMPROW target = cmyk ? s->cmykRow : row;
        if (jpeg_read_scanlines(&s->cinfo, &target, 1) != 1)
            jpegErrorExit(reinterpret_cast<j_common_ptr>(&s->cinfo));
        if (cmyk) {
            for (std::uint32_t x = 0; x < out->width; ++x) {
                std::uint32_t c = s->cmykRow[4 * x], m = s->cmykRow[4 * x + 1], ye = s->cmykRow[4 * x + 2],
                              k = s->cmykRow[4 * x + 3];
                if (!inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    ye = 255 - ye;
                    k = 255 - k;
                }
                // After the optional flip, 255 means no ink, so each product is the light left by
                // one ink and black. Plain C=255, M=0, Y=0, K=51 flips to 0, 255, 255, 204 and
                // gives blue 204, green 204, red 0.
                row[3 * x] = static_cast<std::uint8_t>(ye * k / 255);
                row[3 * x + 1] = static_cast<std::uint8_t>(m * k / 255);
                row[3 * x + 2] = static_cast<std::uint8_t>(c * k / 255);
            }
        }
        if (s->error.corrupt)
            return WINCODEC_ERR_BADSTREAMDATA;
    }
    jpeg_finish_decompress(&s->cinfo);
    // Finishing reads on to the end of the file and can raise a warning of its own, so the flag is
    // tested again.
    if (s->error.corrupt)
        return WINCODEC_ERR_BADSTREAMDATA;
    return S_OK;
}

// `buffer` and `size` belong to the library's memory destination, which allocates the block and
// reports its final place and length when compression finishes.
struct JpegEncodeState {
    jpeg_compress_struct cinfo;
    JpegError error;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

HRESULT runJpegEncode(JpegEncodeState* s, const EncodeRequest* request)
{
    if (setjmp(s->error.jump))
        return WINCODEC_ERR_STREAMWRITE;
    jpeg_create_compress(&s->cinfo);
    jpeg_mem_dest(&s->cinfo, &s->buffer, &s->size);
    s->cinfo.image_width = request->width;
    s->cinfo.image_height = request->height;
    const bool grey = request->format == GUID_WICPixelFormat8bppGray;
    s->cinfo.input_components = grey ? 1 : 3;
    s->cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // Needs in_color_space already set, since it derives the file's colour space from it. It also
    // resets quality and density, so those are set afterwards.
    jpeg_set_defaults(&s->cinfo);
    // The platform's default quality is 0.9.
    float quality = request->quality < 0.0f ? 0.9f : request->quality;
    if (quality > 1.0f)
        quality = 1.0f;
    // Rounds to the library's scale of 1 to 100: 0.9 gives 90, and 0 is raised to 1. A negative
    // request means the default.
    int q = static_cast<int>(quality * 100.0f + 0.5f);
    if (q < 1)
        q = 1;
    jpeg_set_quality(&s->cinfo, q, TRUE);
    s->cinfo.density_unit = 1;
    // The field has 16 bits, so a resolution outside its range is written as 96; 72.6 is rounded
    // to 73.
    s->cinfo.X_density = static_cast<UINT16>(request->dpiX > 0 && request->dpiX < 65535 ? request->dpiX + 0.5 : 96);
    s->cinfo.Y_density = static_cast<UINT16>(request->dpiY > 0 && request->dpiY < 65535 ? request->dpiY + 0.5 : 96);
    jpeg_start_compress(&s->cinfo, TRUE);
    while (s->cinfo.next_scanline < s->cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(request->pixels + std::size_t(s->cinfo.next_scanline) * request->stride);
        jpeg_write_scanlines(&s->cinfo, &row, 1);
    }
    jpeg_finish_compress(&s->cinfo);
    return S_OK;
}

} // namespace

bool matchesJpeg(const std::uint8_t* head, std::size_t size)
{
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

HRESULT decodeJpeg(const std::uint8_t* data, std::size_t size, ImageBuffer& out)
{
    if (!matchesJpeg(data, size))
        return WINCODEC_ERR_BADHEADER;
    JpegDecodeState* state = new (std::nothrow) JpegDecodeState();
    if (!state)
        return E_OUTOFMEMORY;
    // A cleared structure lets jpeg_destroy_decompress run even if creating the decompressor
    // failed. `err` is set before the first library call because creation itself can report an
    // error.
    std::memset(&state->cinfo, 0, sizeof(state->cinfo));
    installErrorHandlers(state->error);
    state->cinfo.err = &state->error.manager;
    const HRESULT hr = runJpegDecode(state, data, size, &out);
    jpeg_destroy_decompress(&state->cinfo);
    freeBlock(state->cmykRow);
    delete state;
    // Rows may already have been written when a decode fails, so the partial picture is dropped.
    if (FAILED(hr))
        out.release();
    return hr;
}

HRESULT encodeJpeg(const EncodeRequest& request, ByteBuffer& out)
{
    JpegEncodeState* state = new (std::nothrow) JpegEncodeState();
    if (!state)
        return E_OUTOFMEMORY;
    std::memset(&state->cinfo, 0, sizeof(state->cinfo));
    installErrorHandlers(state->error);
    state->cinfo.err = &state->error.manager;
    HRESULT hr = runJpegEncode(state, &request);
    jpeg_destroy_compress(&state->cinfo);
    // `out` is touched only after a complete encode, so a failed one adds nothing to it.
    if (SUCCEEDED(hr))
        hr = out.append(state->buffer, state->size);
    // The library obtained this block with malloc, so it goes back through free and not freeBlock.
    std::free(state->buffer);
    delete state;
    return hr;
}

} // namespace vm::imaging
