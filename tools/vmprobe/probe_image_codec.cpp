// `vmprobe image-codecs`, `image-raw` and `image-write-raw`: the program's
// imaging factory (the image codec library's export) from outside: its
// decoder enumeration, the raw pixels a decoder's frame copies, and raw
// pixels encoded in bands of rows by the encoder of a file's extension.
#include "applications/imaging/codecs/pixel_layout.h"
#include "libraries/devodedozovore/include/devodedozovore.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_image_formats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using Orvanta::DevodEdozoVore::CreateImagingFactory;

namespace vmprobe {

namespace {

using vm::Holder;

// Formats a step's failure for standard error and returns 1, so a caller can end with "return
// fail(...)". Exit code 1 means an operation failed; 2 is kept for wrong arguments.
int fail(const char* command, const char* step, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe %s: %s 0x%08X\n", command, step, static_cast<unsigned>(hr));
    return 1;
}

// Turns each UTF-16 unit below 0x80 into the same char and each other unit into '?', so a
// character stored as a surrogate pair gives two of them. The text must end in a zero unit.
std::string narrow(const char16_t* text)
{
    std::string out;
    for (; *text; ++text)
        out += *text < 0x80 ? char(*text) : '?';
    return out;
}

// Accepts a decimal number only when it fills the whole text and lies in low..high, both ends
// included; on failure *value is left alone. Overflowing text needs no errno test, since strtoll
// then gives its extreme value, which lies outside the ranges used in this file.
bool parseInt(const char* text, long long low, long long high, long long* value)
{
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (!end || end == text || *end || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// Appends the file to *bytes in blocks of 64 KiB. fread returns 0 both at the end and on an error,
// so ferror decides between them; after a failed read *bytes may hold the first part of the file.
bool readWholeFile(const char* path, std::vector<std::uint8_t>* bytes)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    std::uint8_t block[65536];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        bytes->insert(bytes->end(), block, block + n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

} // namespace

// argv[0] is the command's own name, so argc is 1 when no argument follows it. One line per
// decoder goes to standard output, with the name and the extensions parted by a tab.
int runImageCodecs(int argc, char**)
{
    if (argc != 1) {
        std::fputs("usage: vmprobe image-codecs\n", stderr);
        return 2;
    }
    Holder<IWICImagingFactory> factory;
    HRESULT hr = CreateImagingFactory(factory.put());
    if (FAILED(hr))
        return fail("image-codecs", "CreateImagingFactory", hr);
    Holder<IEnumUnknown> items;
    if (FAILED(hr = factory->CreateComponentEnumerator(WICDecoder, WICComponentEnumerateDefault, items.put())))
        return fail("image-codecs", "CreateComponentEnumerator", hr);
    for (;;) {
        // The holders live inside the loop, so each round starts with empty ones and releases its
        // item before the next is fetched.
        Holder<IUnknown> item;
        std::uint32_t fetched = 0;
        hr = items->Next(1, item.put(), &fetched);
        if (FAILED(hr))
            return fail("image-codecs", "Next", hr);
        // The end of the enumeration is a success code other than S_OK, not a failure, so it has
        // to be tested apart from FAILED above.
        if (hr != S_OK || fetched != 1)
            break;
        Holder<IWICBitmapCodecInfo> info;
        if (FAILED(hr = item->QueryInterface(IWICBitmapCodecInfo::IID_, reinterpret_cast<void**>(info.put()))))
            return fail("image-codecs", "QueryInterface", hr);
        char16_t name[256] = {}, extensions[256] = {};
        std::uint32_t actual = 0;
        if (FAILED(hr = info->GetFriendlyName(256, name, &actual)))
            return fail("image-codecs", "GetFriendlyName", hr);
        if (FAILED(hr = info->GetFileExtensions(256, extensions, &actual)))
            return fail("image-codecs", "GetFileExtensions", hr);
        std::printf("%s\t%s\n", narrow(name).c_str(), narrow(extensions).c_str());
    }
    return 0;
}

// Prints the frame's size and format, then writes the copied pixels to OUT as bare rows with no
// header or padding. argc is 3 for FILE and OUT alone and 8 with --rect and its four numbers.
int runImageRaw(int argc, char** argv)
{
    const char* usage = "usage: vmprobe image-raw FILE OUT [--rect X Y W H]\n";
    WICRect rect{};
    bool haveRect = false;
    if (argc == 8 && std::strcmp(argv[3], "--rect") == 0) {
        long long v[4];
        for (int i = 0; i < 4; ++i)
            if (!parseInt(argv[4 + i], INT32_MIN, INT32_MAX, &v[i])) {
                std::fputs(usage, stderr);
                return 2;
            }
        rect = WICRect{std::int32_t(v[0]), std::int32_t(v[1]), std::int32_t(v[2]), std::int32_t(v[3])};
        haveRect = true;
    } else if (argc != 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    Holder<IWICImagingFactory> factory;
    HRESULT hr = CreateImagingFactory(factory.put());
    if (FAILED(hr))
        return fail("image-raw", "CreateImagingFactory", hr);
    const std::u16string path = vm::utf8ToUtf16(argv[1]);
    Holder<IWICBitmapDecoder> decoder;
    if (FAILED(hr = factory->CreateDecoderFromFilename(path.c_str(), nullptr, WIC_GENERIC_READ,
                                                       WICDecodeMetadataCacheOnDemand, decoder.put())))
        return fail("image-raw", "CreateDecoderFromFilename", hr);
    Holder<IWICBitmapFrameDecode> frame;
    if (FAILED(hr = decoder->GetFrame(0, frame.put())))
        return fail("image-raw", "GetFrame", hr);
    std::uint32_t width = 0, height = 0;
    if (FAILED(hr = frame->GetSize(&width, &height)))
        return fail("image-raw", "GetSize", hr);
    GUID format{};
    if (FAILED(hr = frame->GetPixelFormat(&format)))
        return fail("image-raw", "GetPixelFormat", hr);
    // This line goes out, flushed, before anything is copied, so the size and format are still
    // reported when the format has no known pixel size or CopyPixels fails.
    std::printf("%u %u %s\n", width, height, formatName(format).c_str());
    std::fflush(stdout);
    if (!haveRect)
        rect = WICRect{0, 0, std::int32_t(width), std::int32_t(height)};
    const std::uint32_t pixelBytes = vm::imaging::bytesPerPixelOf(format);
    if (pixelBytes == 0)
        return fail("image-raw", "bytesPerPixel", E_NOTIMPL);
    // Negative extents count as 0 here, because converting them to unsigned would give huge sizes;
    // the decoder still gets the rectangle as typed and decides about it. A 100 by 50 rectangle of
    // 8-byte pixels gives a stride of 800 and a size of 40000.
    const std::uint64_t stride = std::uint64_t(rect.Width < 0 ? 0 : rect.Width) * pixelBytes;
    const std::uint64_t size = stride * std::uint64_t(rect.Height < 0 ? 0 : rect.Height);
    // CopyPixels takes both numbers as 32-bit values. The stride is tested first: once it fits 32
    // bits, its product with a height below 2^31 cannot have wrapped in 64 bits.
    if (stride > 0xFFFFFFFFu || size > (std::uint64_t(1) << 31))
        return fail("image-raw", "CopyPixels", E_OUTOFMEMORY);
    // At least one byte is allocated, so pixels.data() is a real address even for an empty
    // rectangle; size itself stays 0 and is what CopyPixels and the writer see.
    std::vector<std::uint8_t> pixels(std::size_t(size ? size : 1));
    if (FAILED(hr = frame->CopyPixels(haveRect ? &rect : nullptr, std::uint32_t(stride), std::uint32_t(size),
                                      pixels.data())))
        return fail("image-raw", "CopyPixels", hr);
    // A Write that succeeds but takes fewer bytes than asked becomes an error here. With size 0
    // the Write is skipped, and written == size holds as 0 == 0.
    hr = writeFileSafely(argv[2], [&](IStream* stream) {
        std::uint32_t written = 0;
        const HRESULT w = size ? stream->Write(pixels.data(), std::uint32_t(size), &written) : S_OK;
        return FAILED(w) ? w : written == size ? S_OK : WINCODEC_ERR_STREAMWRITE;
    });
    if (FAILED(hr))
        return fail("image-raw", "write", hr);
    return 0;
}

int runImageWriteRaw(int argc, char** argv)
{
    const char* usage = "usage: vmprobe image-write-raw RAW W H FORMAT OUT [--bands N]\n";
    long long width = 0, height = 0, bands = 1;
    GUID format{};
    // The argument count is tested first, so the later terms read only argv entries that exist.
    // The limit of 2^30 on width and height keeps the size products below within 64 bits.
    if ((argc != 6 && !(argc == 8 && std::strcmp(argv[6], "--bands") == 0)) || !parseInt(argv[2], 1, 1 << 30, &width) ||
        !parseInt(argv[3], 1, 1 << 30, &height) || !formatByName(argv[4], &format) ||
        (argc == 8 && !parseInt(argv[7], 1, 1 << 30, &bands))) {
        std::fputs(usage, stderr);
        return 2;
    }
    const char* out = argv[5];
    GUID container{};
    const std::string outName = out;
    const std::size_t dot = outName.rfind('.');
    std::string ext = dot == std::string::npos ? "" : outName.substr(dot + 1);
    // Only A to Z are lowered, whatever the locale. A name without a dot leaves ext empty, which
    // matches no branch for exr and goes on to containerForPath.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    // exr is matched here because it is not among the extensions listed for containerForPath.
    if (ext == "exr")
        container = GUID_ContainerFormatExr;
    else if (!containerForPath(outName, &container)) {
        std::fprintf(stderr, "vmprobe image-write-raw: no encoder for the extension of %s\n", out);
        return 2;
    }
    const std::uint32_t pixelBytes = vm::imaging::bytesPerPixelOf(format);
    std::vector<std::uint8_t> raw;
    if (!readWholeFile(argv[1], &raw))
        return fail("image-write-raw", "read", E_FAIL);
    const std::uint64_t stride = std::uint64_t(width) * pixelBytes;
    // RAW must match the image exactly, with no padding between rows: 640 by 480 at 4 bytes per
    // pixel needs a stride of 2560 and 1228800 bytes. A pixel size of 0, for a format without a
    // known layout, is refused in the same place.
    if (pixelBytes == 0 || stride > 0xFFFFFFFFu || raw.size() != stride * std::uint64_t(height)) {
        std::fprintf(stderr, "vmprobe image-write-raw: RAW must hold %lld rows of %llu bytes\n", height,
                     static_cast<unsigned long long>(stride));
        return 2;
    }

    Holder<IWICImagingFactory> factory;
    HRESULT hr = CreateImagingFactory(factory.put());
    if (FAILED(hr))
        return fail("image-write-raw", "CreateImagingFactory", hr);
    // The steps in order; the first failure names its step.
    const char* step = "";
    // Each failing step stores its name in step through the comma operator and returns its
    // HRESULT. The lambda captures step by reference, so the name is still there for the message
    // after writeFileSafely returns.
    hr = writeFileSafely(out, [&](IStream* stream) -> HRESULT {
        Holder<IWICBitmapEncoder> encoder;
        Holder<IWICBitmapFrameEncode> frame;
        HRESULT r = S_OK;
        GUID offered = format;
        if (FAILED(r = factory->CreateEncoder(container, nullptr, encoder.put())))
            return step = "CreateEncoder", r;
        if (FAILED(r = encoder->Initialize(stream, WICBitmapEncoderNoCache)))
            return step = "Initialize", r;
        if (FAILED(r = encoder->CreateNewFrame(frame.put(), nullptr)))
            return step = "CreateNewFrame", r;
        if (FAILED(r = frame->Initialize(nullptr)))
            return step = "FrameInitialize", r;
        if (FAILED(r = frame->SetSize(std::uint32_t(width), std::uint32_t(height))))
            return step = "SetSize", r;
        if (FAILED(r = frame->SetPixelFormat(&offered)))
            return step = "SetPixelFormat", r;
        // SetPixelFormat may replace the format with one the encoder prefers. The raw bytes are
        // laid out in the requested format and are not converted, so any substitution ends the
        // command.
        if (offered != format)
            return step = "SetPixelFormat", E_NOTIMPL;
        // N bands of consecutive rows, as even as the height allows.
        const std::uint64_t n = std::uint64_t(bands) < std::uint64_t(height) ? std::uint64_t(bands)
                                                                             : std::uint64_t(height);
        std::uint64_t row = 0;
        for (std::uint64_t band = 0; band < n; ++band) {
            // The end is computed from the full height each time, so rounding does not add up and
            // the last band ends at height. For 10 rows in 3 bands the ends are 3, 6 and 10,
            // giving 3, 3 and 4 rows. With n no larger than height, no band is empty.
            const std::uint64_t end = std::uint64_t(height) * (band + 1) / n;
            const std::uint64_t lines = end - row;
            // WritePixels takes the byte count of a band as 32 bits. A larger image can still be
            // written when more bands make each one small enough.
            if (lines * stride > 0xFFFFFFFFu)
                return step = "WritePixels", E_INVALIDARG;
            if (FAILED(r = frame->WritePixels(std::uint32_t(lines), std::uint32_t(stride),
                                              std::uint32_t(lines * stride), raw.data() + row * stride)))
                return step = "WritePixels", r;
            row = end;
        }
        // The frame is committed before the encoder, the order WIC requires for a complete file.
        if (FAILED(r = frame->Commit()))
            return step = "FrameCommit", r;
        if (FAILED(r = encoder->Commit()))
            return step = "Commit", r;
        return S_OK;
    });
    // An empty step means that no encoder call failed, so the error came from writeFileSafely
    // itself and is reported as "write".
    if (FAILED(hr))
        return fail("image-write-raw", *step ? step : "write", hr);
    std::printf("written %s\n", out);
    return 0;
}

} // namespace vmprobe
