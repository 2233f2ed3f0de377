// `vmprobe pano-size` and `pano-cut`: the image codec library's panorama
// cutter from outside: the canvas and view sizes of a layout, and a
// panorama file cut into six view files as the 360-degree import cuts it.
#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "libraries/devodedozovore/include/devodedozovore.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

using Orvanta::DevodEdozoVore::CreateImage360Cutter;
using Orvanta::DevodEdozoVore::IImage360Cutter;
using vm::Holder;

// Signs are refused up front because strtoull would accept "-1" and wrap it round. Trailing
// characters show up through *end, and a number too large for the type comes back as the largest
// value, which is above each limit passed in here. On failure the target keeps its old value.
bool parseUnsigned(const char* text, unsigned long long high, unsigned long long* value)
{
    if (!text || !*text || *text == '-' || *text == '+')
        return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (!end || *end || v > high)
        return false;
    *value = v;
    return true;
}

// Prints every report; refuses from the (cancelAfter + 1)-th report on.
class PrintingSink final : public vm::ComObject<PrintingSink, vm::IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        // The lock keeps the count and the printed line in step if reports come from more than one
        // thread.
        std::lock_guard<std::mutex> lock(mutex_);
        std::printf("progress %u/%u\n", done, total);
        ++reports_;
        // The current report is already counted: with cancelAfter at 2, reports one and two return
        // S_OK and the third E_ABORT, and with 0 the very first is refused. A negative value turns
        // refusal off.
        return cancelAfter >= 0 && reports_ > cancelAfter ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(vm::TextOrStringId, ...) override { return S_OK; }
    // A refusal is signalled only through the return value of ReportProgress; polling here gives
    // false even after one.
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT code, vm::TextOrStringId message, const char16_t*) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        // The argument can be a string id in place of a pointer, so it is read as text only when
        // it is not an id. Each UTF-16 unit from 0x80 up prints as one '?', so a surrogate pair
        // gives two.
        if (message && !vm::isStringIdArgument(message))
            for (const char16_t* c = reinterpret_cast<const char16_t*>(message); *c; ++c)
                text += *c < 0x80 ? char(*c) : '?';
        std::printf("error 0x%08X %s\n", static_cast<unsigned>(code), text.c_str());
        return S_OK;
    }
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override
    {
        // The comma expression clears the caller's pointer before declining, so no stale value is
        // left to be released.
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }

    long long cancelAfter = -1;

private:
    std::mutex mutex_;
    long long reports_ = 0;
};

// Returns null for a code outside 0 to 4; runPanoCut checks that range before it dereferences the
// result.
const GUID* formatOfCode(int code)
{
    switch (code) {
    case 0:
        return &GUID_WICPixelFormat32bppBGRA;
    case 1:
        return &GUID_WICPixelFormat32bppRGBA;
    case 2:
        return &GUID_WICPixelFormat128bppRGBAFloat;
    case 3:
        return &GUID_WICPixelFormat8bppGray;
    case 4:
        return &GUID_WICPixelFormat32bppGrayFloat;
    default:
        return nullptr;
    }
}

// Has to agree with formatOfCode: 16 bytes for the 128-bit format, 1 for 8-bit grey and 4 for the
// three 32-bit formats. The canvas stride and offset are computed from it.
int bytesOfCode(int code) { return code == 2 ? 16 : code == 3 ? 1 : 4; }

// Prints the same kind of result line to stdout as a finished cut does, so a reader of stdout
// finds one for a failed step too. The return value is the command's exit code.
int failStep(const char* step, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe pano-cut: %s 0x%08X\n", step, static_cast<unsigned>(hr));
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}

} // namespace

int runPanoSize(int argc, char** argv)
{
    unsigned long long type = 0, width = 0, height = 0;
    // argv[0] counts as one of the four. Bad usage exits with 2, while a cutter that can't be
    // created exits with 1.
    if (argc != 4 || !parseUnsigned(argv[1], 8, &type) || !parseUnsigned(argv[2], 0xFFFFFFFFu, &width) ||
        !parseUnsigned(argv[3], 0xFFFFFFFFu, &height)) {
        std::fputs("usage: vmprobe pano-size TYPE W H\n", stderr);
        return 2;
    }
    Holder<IImage360Cutter> cutter;
    const HRESULT hr = CreateImage360Cutter(std::uint32_t(type), 0, cutter.put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe pano-size: CreateImage360Cutter 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    std::uint32_t w = 0, h = 0, face = 0, faceHeight = 0;
    // The face size is asked for the normalised size and not for the one typed in, so this call
    // has to come first.
    cutter->NormalizeSourceSize(std::uint32_t(width), std::uint32_t(height), &w, &h);
    cutter->GetFaceSize(w, h, &face, &faceHeight);
    std::printf("normalized %u %u face %u\n", w, h, face);
    return 0;
}

int runPanoCut(int argc, char** argv)
{
    const char* usage = "usage: vmprobe pano-cut --type T --mode nearest|bilinear --pixel CODE IN OUTDIR "
                        "[--cancel-after K]\n";
    // 9 and 5 lie just past the accepted ranges, so leaving out --type or --pixel fails the range
    // test after the loop.
    unsigned long long type = 9, code = 5, cancelAfter = 0;
    int mode = -1;
    // Kept apart from the number because 0 is a real setting, which refuses the first report.
    bool cancel = false;
    std::vector<const char*> positional;
    for (int i = 1; i < argc; ++i) {
        // An option that stands last has no value to take, so it falls through to the
        // unknown-option branch and leads to the usage text.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--type") == 0 && hasValue) {
            if (!parseUnsigned(argv[++i], 8, &type))
                mode = -2;
        } else if (std::strcmp(argv[i], "--mode") == 0 && hasValue) {
            const char* m = argv[++i];
            mode = std::strcmp(m, "nearest") == 0 ? 0 : std::strcmp(m, "bilinear") == 0 ? 1 : -2;
        } else if (std::strcmp(argv[i], "--pixel") == 0 && hasValue) {
            if (!parseUnsigned(argv[++i], 4, &code))
                mode = -2;
        } else if (std::strcmp(argv[i], "--cancel-after") == 0 && hasValue) {
            cancel = parseUnsigned(argv[++i], 1000000, &cancelAfter);
            if (!cancel)
                mode = -2;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            mode = -2;
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (mode < 0 || type > 8 || code > 4 || positional.size() != 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const int pixelCode = int(code);
    const std::string outDir = positional[1];

    vm::ImagingHelper helper;
    Holder<IWICBitmapSource> image;
    HRESULT hr = helper.openImageConverted(vm::utf8ToUtf16(positional[0]).c_str(), *formatOfCode(pixelCode),
                                           image.put());
    if (FAILED(hr))
        return failStep("open", hr);
    std::uint32_t width = 0, height = 0;
    if (FAILED(hr = image->GetSize(&width, &height)))
        return failStep("GetSize", hr);
    Holder<IImage360Cutter> cutter;
    if (FAILED(hr = CreateImage360Cutter(std::uint32_t(type), std::uint32_t(mode), cutter.put())))
        return failStep("CreateImage360Cutter", hr);
    std::uint32_t canvasWidth = 0, canvasHeight = 0;
    cutter->NormalizeSourceSize(width, height, &canvasWidth, &canvasHeight);
    const std::uint64_t pixelBytes = std::uint64_t(bytesOfCode(pixelCode));
    const std::uint64_t canvasStride = std::uint64_t(canvasWidth) * pixelBytes;
    const std::uint64_t canvasBytes = canvasStride * canvasHeight;
    // The stride test also guards the product: once the stride fits in 32 bits, multiplying it by
    // a 32-bit height can't wrap in 64. A canvas of 8192 by 4096 at 16 bytes per pixel has a
    // stride of 131072 and takes 512 MiB, well under the limit of 4 GiB.
    if (canvasStride > 0xFFFFFFFFu || canvasBytes > (std::uint64_t(1) << 32))
        return failStep("canvas", E_OUTOFMEMORY);
    std::printf("source %u %u\n", canvasWidth, canvasHeight);
    // The source centred on a zero canvas, as the import places it.
    std::vector<std::uint8_t> canvas;
    try {
        canvas.assign(static_cast<std::size_t>(canvasBytes), 0);
    } catch (const std::bad_alloc&) {
        return failStep("canvas", E_OUTOFMEMORY);
    }
    const std::uint64_t left = (canvasWidth - width) / 2, top = (canvasHeight - height) / 2;
    if (width && height) {
        // A source of 1000 by 400 on a canvas of 1000 by 500 at 4 bytes per pixel has top 50 and
        // left 0, so copying starts at byte 200000.
        const std::uint64_t offset = top * canvasStride + left * pixelBytes;
        // CopyPixels is told how much room is left after the offset, not the size of the whole
        // canvas, and the figure is clamped because the parameter has 32 bits. Passing the canvas
        // stride puts each source row into its own canvas row and leaves the borders zero.
        const std::uint64_t span = canvasBytes - offset;
        if (FAILED(hr = image->CopyPixels(nullptr, std::uint32_t(canvasStride),
                                          std::uint32_t(std::min<std::uint64_t>(span, 0xFFFFFFFFu)),
                                          canvas.data() + offset)))
            return failStep("CopyPixels", hr);
    }
    std::uint32_t face = 0, faceHeight = 0;
    cutter->GetFaceSize(canvasWidth, canvasHeight, &face, &faceHeight);
    // The second figure is the face size rounded up to a multiple of 4: 1021 becomes 1024, and
    // 1024 stays.
    std::printf("face %u padded %u\n", face, (face + 3u) & ~3u);
    std::fflush(stdout);

    // The two float formats are written as TIFF, the 8-bit ones as PNG.
    const char* extension = pixelCode == 2 || pixelCode == 4 ? ".tiff" : ".png";
    std::vector<std::u16string> names;
    std::vector<const char16_t*> pointers;
    for (int v = 0; v < 6; ++v)
        names.push_back(vm::utf8ToUtf16((outDir + "/view" + std::to_string(v) + extension).c_str()));
    // Needs its own loop: while names still grows it may move its strings, and pointers taken
    // earlier would dangle.
    for (const auto& name : names)
        pointers.push_back(name.c_str());
    Holder<PrintingSink> sink;
    if (FAILED(hr = vm::createObject<PrintingSink, PrintingSink>(sink.put())))
        return failStep("sink", hr);
    // Must be set before the cut starts, since the sink compares against it on each report.
    if (cancel)
        sink->cancelAfter = static_cast<long long>(cancelAfter);
    hr = cutter->CutToFiles(canvas.data(), canvasWidth, canvasHeight, pixelCode, pointers.data(), sink.get());
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    // Only S_OK counts as success, so a different success code such as S_FALSE also exits with 1.
    return hr == S_OK ? 0 : 1;
}

} // namespace vmprobe
