// `vmprobe image-source FILE OUT [--size W H] [--rect L T R B]`: an image
// file (or a laser-scan face) as an image-file source of BGRA pixels.
#include "applications/imaging/image/image_file_source.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vmprobe {

namespace {

// The whole text must be a number within low..high, ends included. Text without digits fails
// because strtoll stops at its first character; empty text would stop at the terminator and look
// complete, so it is tested separately.
bool parseInt(const char* text, long long low, long long high, long long* out)
{
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (!*text || *end || v < low || v > high)
        return false;
    *out = v;
    return true;
}

} // namespace

int runImageSource(int argc, char** argv)
{
    const char* usage = "usage: vmprobe image-source FILE OUT [--size W H] [--rect L T R B]\n";
    if (argc < 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    bool sized = false;
    bool hasRect = false;
    long long size[2] = {};
    long long rect[4] = {};
    // The loop has no step of its own: each branch moves i past its option and values, 3 words for
    // --size and 5 for --rect. The options may come in either order, and a repeated one replaces
    // the earlier values. The bound on i is tested before the values are read.
    for (int i = 3; i < argc;) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 2 < argc && parseInt(argv[i + 1], 1, 0xFFFFFFFF, &size[0]) &&
            parseInt(argv[i + 2], 1, 0xFFFFFFFF, &size[1])) {
            sized = true;
            i += 3;
        } else if (std::strcmp(argv[i], "--rect") == 0 && i + 4 < argc &&
                   parseInt(argv[i + 1], INT32_MIN, INT32_MAX, &rect[0]) &&
                   parseInt(argv[i + 2], INT32_MIN, INT32_MAX, &rect[1]) &&
                   parseInt(argv[i + 3], INT32_MIN, INT32_MAX, &rect[2]) &&
                   parseInt(argv[i + 4], INT32_MIN, INT32_MAX, &rect[3])) {
            hasRect = true;
            i += 5;
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    vm::Holder<vm::IImageSource> source;
    const std::u16string path = vm::utf8ToUtf16(argv[1]);
    HRESULT hr = sized ? vm::openImageAsBgraSized(source.put(), path.c_str(), std::uint32_t(size[0]),
                                                  std::uint32_t(size[1]))
                       : vm::openImageAsBgra(source.put(), path.c_str());
    if (FAILED(hr)) {
        reportFailure("opening", argv[1], hr);
        return 1;
    }
    const std::uint32_t width = source->getWidth();
    const std::uint32_t height = source->getHeight();
    std::printf("size %" PRIu32 " %" PRIu32 "\n", width, height);
    // The edges are inclusive, so the default for 640 by 480 runs from 0,0 to 639,479, and the
    // width is right - left + 1.
    vm::ImageRect area{0, 0, std::int32_t(width) - 1, std::int32_t(height) - 1};
    if (hasRect)
        area = {std::int32_t(rect[0]), std::int32_t(rect[1]), std::int32_t(rect[2]), std::int32_t(rect[3])};
    // The subtraction is done in 64 bits, since edges at both ends of the 32-bit range would
    // overflow an int.
    const long long w = (long long)area.right - area.left + 1;
    const long long h = (long long)area.bottom - area.top + 1;
    std::vector<std::uint8_t> pixels;
    if (w > 0 && h > 0 && w * h * 4 <= (1ll << 31))
        pixels.resize(std::size_t(w * h * 4));
    // An empty buffer for an area with positive sides means that it was over the limit of 2^31
    // bytes. A rectangle with no area is still handed to copyPixels with a stride of 0, so the
    // source's own answer to it is what gets reported.
    hr = pixels.empty() && w > 0 && h > 0 ? E_OUTOFMEMORY
                                          : source->copyPixels(&area, pixels.data(), std::uint32_t(pixels.size()),
                                                               std::uint32_t(w > 0 ? w * 4 : 0));
    if (FAILED(hr)) {
        reportFailure("copying the pixels of", argv[1], hr);
        return 1;
    }
    hr = writeFileSafely(argv[2], [&](IStream* stream) {
        std::uint32_t written = 0;
        const HRESULT w = stream->Write(pixels.data(), std::uint32_t(pixels.size()), &written);
        // A short write counts as a failure even when Write reports success, so OUT is accepted
        // only with all its pixels.
        return FAILED(w) ? w : written == pixels.size() ? S_OK : E_FAIL;
    });
    if (FAILED(hr)) {
        reportFailure("writing", argv[2], hr);
        return 1;
    }
    return 0;
}

} // namespace vmprobe
