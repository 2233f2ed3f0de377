// vmprobe undistort IN OUT --code HEX --intrinsics f,cx,cy,aspect,skew,k1,k2,k3,k4,p1,p2 [options]
//
// Decodes IN through the imaging factory (or, for IN "none", makes a
// geometry-only object of --source-size W H), creates the undistorted
// source, applies --size, --cutout, --scale and --max-pixels in the order
// the export of undistorted images uses, prints "size W H" and
// "window K11 ... K33" (%.17g), and unless IN is "none" writes the output
// rows, copied in strips of 32, to OUT as raw pixels of the output format.
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_undistort.h"

#include "applications/imaging/image/imaging_helper.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_line_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace vmprobe {

namespace {

// The output is copied this many rows at a time, so memory use depends on the width and not on the
// height.
constexpr std::uint32_t kStripRows = 32;
// The strip buffer is sized by the output width the object reports; beyond
// this the probe refuses rather than allocating.
constexpr std::uint64_t kMaxStripBytes = std::uint64_t(1) << 30;

// Any double the text spells, NaN and infinities included.
bool parseAnyNumber(std::string_view text, double& value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // std::from_chars does not accept a leading plus sign, so one is skipped here.
    if (begin < end && *begin == '+')
        ++begin;
    const std::from_chars_result r = std::from_chars(begin, end, value);
    // The text must be non-empty and used up to its last character; "1.5x" is refused.
    return begin < end && r.ec == std::errc() && r.ptr == end;
}

// Parses a whole word as T; a value that does not fit T fails, and so does a minus sign when T is
// unsigned.
template <class T>
bool parseInteger(std::string_view text, T& value, int base = 10)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // std::from_chars does not take a 0x prefix in base 16. A bare "0x" is not stripped, so it
    // fails at the x.
    if (base == 16 && end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X'))
        begin += 2;
    const std::from_chars_result r = std::from_chars(begin, end, value, base);
    return begin < end && r.ec == std::errc() && r.ptr == end;
}

bool parseIntrinsics(std::string_view text, vm::CameraIntrinsics& k)
{
    double values[11];
    std::size_t pos = 0;
    for (int i = 0; i < 11; ++i) {
        const std::size_t comma = text.find(',', pos);
        const bool last = i == 10;
        // Only the eleventh item may be without a comma after it. One test therefore refuses both
        // too few items (no comma early) and too many (a comma after the last).
        if (last != (comma == std::string_view::npos))
            return false;
        const std::string_view item = text.substr(pos, last ? std::string_view::npos : comma - pos);
        if (!parseAnyNumber(item, values[i]))
            return false;
        pos = comma + 1;
    }
    k = {values[0], values[1], values[2], values[3], values[4], values[5],
         values[6], values[7], values[8], values[9], values[10]};
    return true;
}

// Gives exit code 1 for failures while working; bad arguments end with 2 instead.
int failWith(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe undistort: %s (0x%08X)\n", what, static_cast<unsigned>(hr));
    return 1;
}

} // namespace

// Options may come in any order, and a repeated one overwrites the earlier value. Fields without
// an option keep their defaults, and the have flags record which optional steps to apply.
bool parseUndistortArguments(int argc, const char* const* argv, UndistortOptions& o, std::string& error)
{
    if (argc < 3) {
        error = "IN and OUT are needed";
        return false;
    }
    o.in = argv[1];
    o.out = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string_view option = argv[i];
        const int needs = option == "--size" || option == "--source-size" ? 2 : 1;
        // The last value sits at i + needs, which must be below argc: "--size 640" at the end,
        // with i = 3 and argc = 5, gives 5 >= 5 and is refused.
        if (i + needs >= argc) {
            error = std::string(option) + " needs a value";
            return false;
        }
        const std::string_view value = argv[i + 1];
        bool ok = true;
        if (option == "--code") {
            ok = parseInteger(value, o.code, 16);
            o.haveCode = ok;
        } else if (option == "--intrinsics") {
            ok = parseIntrinsics(value, o.intrinsics);
            o.haveIntrinsics = ok;
        } else if (option == "--fit") {
            ok = parseInteger(value, o.fit);
        } else if (option == "--resolution") {
            ok = parseInteger(value, o.resolution);
        } else if (option == "--principal") {
            ok = parseInteger(value, o.principal);
        } else if (option == "--format") {
            // A format is accepted only if a factory exists for it, which the pixel size chosen in
            // runUndistort depends on.
            ok = parseInteger(value, o.format) && undistortFactoryOf(o.format) != nullptr;
        } else if (option == "--size" || option == "--source-size") {
            std::uint32_t* target = option == "--size" ? o.size : o.sourceSize;
            ok = parseInteger(value, target[0]) && parseInteger(std::string_view(argv[i + 2]), target[1]);
            (option == "--size" ? o.haveSize : o.haveSourceSize) = ok;
        } else if (option == "--cutout") {
            ok = parseAnyNumber(value, o.cutOut);
            o.haveCutOut = ok;
        } else if (option == "--scale") {
            ok = parseAnyNumber(value, o.scale);
            o.haveScale = ok;
        } else if (option == "--max-pixels") {
            ok = parseInteger(value, o.maxPixels);
            o.haveMaxPixels = ok;
        } else if (option == "--back") {
            // Kept as text for now: the number of digits depends on the format, and --format may
            // still follow.
            o.backHex = std::string(value);
        } else {
            error = "unknown option " + std::string(option);
            return false;
        }
        if (!ok) {
            error = "bad value for " + std::string(option);
            return false;
        }
        i += needs;
    }
    // Required options can be checked only after the loop, since their order is free.
    if (!o.haveCode || !o.haveIntrinsics) {
        error = "--code and --intrinsics are needed";
        return false;
    }
    // Without an image there is nothing else to take the source dimensions from.
    if (o.in == "none" && !o.haveSourceSize) {
        error = "IN none needs --source-size W H";
        return false;
    }
    return true;
}

// Also serves as the list of supported formats for the argument parser. A new case here needs its
// pixel size added in runUndistort.
vm::UndistortedSourceFactory undistortFactoryOf(std::uint32_t pixelType)
{
    switch (pixelType) {
    case 0:
        return vm::createUndistortedSourceBGRA8;
    case 2:
        return vm::createUndistortedSourceRGBAFloat;
    case 6:
        return vm::createUndistortedSourceRGBA16;
    case 7:
        return vm::createUndistortedSourceRGB16;
    case 9:
        return vm::createUndistortedSourceRGBAHalf;
    default:
        return nullptr;
    }
}

bool parseBackValue(const std::string& hex, std::uint32_t bytesPerPixel, std::uint8_t out[16])
{
    // Zeroing first makes the empty value valid and leaves the bytes past one pixel at zero.
    std::memset(out, 0, 16);
    if (hex.empty())
        return true;
    // The bound of 16 protects the fixed output array from the loop below.
    if (bytesPerPixel > 16 || hex.size() != 2 * std::size_t(bytesPerPixel))
        return false;
    for (std::uint32_t i = 0; i < bytesPerPixel; ++i) {
        const int high = hexDigit(hex[2 * i]), low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // The first digit of a pair is the high one: "A3" gives 10 * 16 + 3 = 163. Bytes are
        // stored in the order written, with no swapping.
        out[i] = std::uint8_t(high * 16 + low);
    }
    return true;
}

// On failure the output pointer is left unwritten. On success the caller takes over the reference
// that the holder gives up.
HRESULT createConfiguredSource(const UndistortOptions& o, IWICBitmapSource* source,
                               vm::IUndistortedBitmapSource** out)
{
    const vm::UndistortedSourceFactory create = undistortFactoryOf(o.format);
    if (!create)
        return E_INVALIDARG;
    vm::Holder<vm::IUndistortedBitmapSource> object;
    VM_RETURN_IF_FAILED(create(source, o.code, &o.intrinsics, o.fit, o.resolution, o.principal, object.put(),
                               o.haveSourceSize ? o.sourceSize : nullptr));
    // Setters run only for options that were given, so the object otherwise keeps its own initial
    // state. Their order is part of the behaviour to reproduce and should not be rearranged.
    if (o.haveSize)
        object->SetOutputSize(o.size[0], o.size[1]);
    if (o.haveCutOut)
        object->SetCutOut(o.cutOut);
    if (o.haveScale)
        object->SetScale(o.scale);
    if (o.haveMaxPixels)
        object->SetMaxPixels(o.maxPixels);
    *out = object.detach();
    return S_OK;
}

// Returns 2 for unusable arguments, 1 when decoding, creating, copying or writing fails, and 0 on
// success.
int runUndistort(int argc, char** argv)
{
    UndistortOptions options;
    std::string error;
    if (!parseUndistortArguments(argc, argv, options, error)) {
        std::fprintf(stderr, "vmprobe undistort: %s\n", error.c_str());
        return 2;
    }
    // Bytes per pixel of the output format. Formats 6 and 9 share the final 8, with four channels
    // of 16 bits, while 7 has three and needs 6. The largest is 16, which fits the back value.
    const std::uint32_t bpp = options.format == 0 ? 4 : options.format == 2 ? 16 : options.format == 7 ? 6 : 8;
    alignas(16) std::uint8_t back[16];
    if (!parseBackValue(options.backHex, bpp, back)) {
        std::fprintf(stderr, "vmprobe undistort: --back needs %u hex digits\n", 2 * bpp);
        return 2;
    }

    vm::ImagingHelper helper;
    vm::Holder<IWICBitmapSource> image;
    const bool pixels = options.in != "none";
    if (pixels) {
        const std::u16string path = widePath(options.in);
        const HRESULT hr = helper.openImageFrame(path.c_str(), image.put());
        if (FAILED(hr))
            return failWith(("cannot decode " + options.in).c_str(), hr);
    }
    vm::Holder<vm::IUndistortedBitmapSource> object;
    // For "none" the image is still null here, and the geometry comes from the source size in the
    // options.
    HRESULT hr = createConfiguredSource(options, image.get(), object.put());
    if (FAILED(hr))
        return failWith("cannot create the undistorted source", hr);
    std::uint32_t width = 0, height = 0;
    double k[9];
    // Each step stores its result in hr before testing it, so the message shows the code of the
    // call that failed, and the matrix is not requested after a failed size.
    if (FAILED(hr = object->GetSize(&width, &height)) || FAILED(hr = object->GetWindowMatrix(k)))
        return failWith("no usable output geometry", hr);
    std::printf("size %u %u\n", width, height);
    std::printf("window");
    // Seventeen significant digits are enough to read back the same double.
    for (double v : k)
        std::printf(" %.17g", v);
    std::printf("\n");
    // A geometry-only run ends before OUT is touched.
    if (!pixels)
        return 0;

    // Computed in 64 bits, because the width times 16 bytes can exceed 32 bits. The limit of 2^30
    // bytes per strip allows rows of 2^25 bytes, or 8388608 pixels at 4 bytes each.
    const std::uint64_t rowBytes = std::uint64_t(width) * bpp;
    const std::uint64_t stripBytes = rowBytes * kStripRows;
    if (stripBytes > kMaxStripBytes)
        return failWith("output rows too wide for the strip buffer", E_OUTOFMEMORY);
    // Memory from std::aligned_alloc has to go back through std::free, not delete.
    struct Freer {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Freer> strip(
        static_cast<std::uint8_t*>(std::aligned_alloc(16, (stripBytes + 15) / 16 * 16 + 16)));
    if (!strip)
        return failWith("cannot allocate the strip buffer", E_OUTOFMEMORY);
    // Rows go to a temporary name first, so a failed run does not leave a half-written OUT.
    const std::string temporary = options.out + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "vmprobe undistort: cannot write %s\n", temporary.c_str());
        return 1;
    }
    for (std::uint32_t y = 0; y < height; y += kStripRows) {
        // The last strip may be shorter: 70 rows are copied as 32, 32 and 6.
        const std::uint32_t rows = std::min(kStripRows, height - y);
        hr = object->CopyRows(y, rows, strip.get(), back);
        if (FAILED(hr) || std::fwrite(strip.get(), 1, rowBytes * rows, file) != rowBytes * rows) {
            std::fclose(file);
            std::remove(temporary.c_str());
            // After a short write hr still holds success, so E_FAIL is reported in its place.
            return failWith("cannot copy the output rows", FAILED(hr) ? hr : E_FAIL);
        }
    }
    // Closing flushes buffered data and can reveal a write error, so it is checked before the
    // rename; if it fails, the rename is not attempted.
    if (std::fclose(file) != 0 || std::rename(temporary.c_str(), options.out.c_str()) != 0) {
        std::remove(temporary.c_str());
        std::fprintf(stderr, "vmprobe undistort: cannot write %s\n", options.out.c_str());
        return 1;
    }
    return 0;
}

} // namespace vmprobe
