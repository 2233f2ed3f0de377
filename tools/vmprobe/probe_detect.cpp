// `vmprobe detect`: the scale-space feature detector from outside. The image
// is decoded through the imaging layer, its grey rows 38·R + 75·G + 15·B
// streamed through a detector, and the keypoints printed in delivery order.
#include "applications/alignment/detector/scale_space_detector.h"
#include "applications/core/base/memory.h"
#include "applications/imaging/codecs/format_converter.h"
#include "applications/imaging/image/imaging_helper.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// One delivered keypoint, copied by value so that it stays valid once addKeypoint has returned.
struct Found {
    vm::KeypointRecord record;
    std::uint8_t descriptor[48];
};

// Keeps keypoints in the order the detector delivers them. The object lives on the stack of
// runDetect, which owns it for longer than the detector that detectFile creates and releases.
class Collector final : public vm::IKeypointSink {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        // Only IUnknown is answered; a request for any other interface, the sink's own included,
        // gets E_NOINTERFACE. No reference is added because the counts below are constants.
        if (iid != IID_IUnknown)
            return E_NOINTERFACE;
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }
    // The counts are fixed and Release deletes nothing, since a stack object must not be destroyed
    // by its users.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    // Both pointers are read without a check, so they must not be null, and `descriptor` must
    // offer at least 48 bytes. The third argument is not kept.
    HRESULT addKeypoint(const vm::KeypointRecord* record, const std::uint8_t* descriptor, const std::int16_t*) override
    {
        Found f;
        f.record = *record;
        std::memcpy(f.descriptor, descriptor, sizeof(f.descriptor));
        keypoints.push_back(f);
        return S_OK;
    }
    std::vector<Found> keypoints;
};

// Decodes `path` and streams it through a detector; keypoints go to `sink`.
HRESULT detectFile(const char* path, std::int32_t sensitivity, Collector& sink, std::uint32_t& width,
                   std::uint32_t& height)
{
    vm::ImagingHelper helper;
    Holder<IWICBitmapSource> frame;
    const std::u16string wide = widePath(path);
    VM_RETURN_IF_FAILED(helper.openImageFrame(wide.c_str(), frame.put()));
    Holder<IWICBitmapSource> rgb;
    VM_RETURN_IF_FAILED(vm::convertToPixelFormat(GUID_WICPixelFormat24bppRGB, frame.get(), rgb.put()));
    VM_RETURN_IF_FAILED(rgb->GetSize(&width, &height));
    // The bounds keep later arithmetic in range: the largest width, 715827882, gives a stride of
    // 2147483646, and both sizes must fit the signed fields of WICRect.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu / 3 || height > 0x7FFFFFFFu)
        return E_INVALIDARG;
    Holder<vm::IScaleSpaceDetector> detector;
    VM_RETURN_IF_FAILED(vm::createScaleSpaceDetector(detector.put(), &sink));
    VM_RETURN_IF_FAILED(detector->setDetectorParameter(vm::kSensitivityThousandths, sensitivity));
    VM_RETURN_IF_FAILED(detector->beginImage(width, height));
    const std::uint32_t stride = 3 * width;
    // From here on errors travel in `hr` instead of returning early, so that the row buffer is
    // freed in one place below.
    auto* line = static_cast<std::uint8_t*>(vm::allocateBlock(stride));
    if (!line)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    for (std::uint32_t y = 0; y < height && SUCCEEDED(hr); ++y) {
        const WICRect rect{0, std::int32_t(y), std::int32_t(width), 1};
        hr = rgb->CopyPixels(&rect, stride, stride, line);
        float* row = nullptr;
        std::uint32_t w = 0;
        if (SUCCEEDED(hr))
            hr = detector->getRowBuffer(&row, &w);
        if (SUCCEEDED(hr)) {
            // The weights add up to 128, so grey runs from 0 to 32640 (white: 9690 + 19125 + 3825)
            // and is held exactly by a float. R, G, B = 10, 20, 30 gives 2330.
            for (std::uint32_t x = 0; x < width; ++x)
                row[x] = float(38 * line[3 * x] + 75 * line[3 * x + 1] + 15 * line[3 * x + 2]);
            hr = detector->pushRow();
        }
    }
    vm::freeBlock(line);
    // Reached after a failed row as well, so a begun image is finished before the detector is
    // released.
    detector->finishImage();
    return hr;
}

} // namespace

// Answers 2 for bad arguments, 1 when detection fails and 0 otherwise. argv[0] is the subcommand
// and argv[1] the image, so options start at 2.
int runDetect(int argc, char** argv)
{
    const char* usage = "usage: vmprobe detect IMAGE [--sensitivity X] [--bench N]\n";
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    double sensitivity = 200.0;
    long bench = 0;
    for (int i = 2; i < argc; ++i) {
        // An option that comes last, without its value, fails this test and ends in the usage
        // text.
        if (std::strcmp(argv[i], "--sensitivity") == 0 && i + 1 < argc)
            sensitivity = std::strtod(argv[++i], nullptr);
        else if (std::strcmp(argv[i], "--bench") == 0 && i + 1 < argc)
            bench = std::strtol(argv[++i], nullptr, 10);
        else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    // The range is tested in the negated form so that a NaN from strtod is refused too; text
    // without a number reads as 0 and falls below 10.
    if (!(sensitivity >= 10.0 && sensitivity <= 10240.0) || bench < 0 || bench > 1000000) {
        std::fputs("vmprobe detect: sensitivity must lie in 10 … 10240 and N in 0 … 1000000\n", stderr);
        return 2;
    }
    // Adding a half rounds to the nearest thousandth: 12.3456 becomes 12346. The upper limit gives
    // 10240000, well within 32 bits.
    const std::int32_t thousandths = std::int32_t(sensitivity * 1000.0 + 0.5);
    const long runs = bench > 0 ? bench : 1;
    double fastest = 0.0;
    Collector sink;
    std::uint32_t width = 0, height = 0;
    for (long run = 0; run < runs; ++run) {
        // Without this, repeated runs would pile up and the printed count would be a multiple of
        // the real one.
        sink.keypoints.clear();
        // The measured time covers decoding, conversion and the creation of the detector as well
        // as the detection itself.
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = detectFile(argv[1], thousandths, sink, width, height);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe detect: cannot detect on %s: 0x%08X\n", argv[1], unsigned(hr));
            return 1;
        }
        // The first run sets the value, because no time could ever beat the initial 0.0.
        if (run == 0 || seconds < fastest)
            fastest = seconds;
    }
    if (bench > 0) {
        std::printf("seconds %.6f keypoints %zu\n", fastest, sink.keypoints.size());
        return 0;
    }
    std::printf("image %u %u keypoints %zu\n", width, height, sink.keypoints.size());
    for (const Found& f : sink.keypoints) {
        std::printf("%.9g %.9g %.9g %.9g %.9g ", f.record.x, f.record.y, f.record.scale, f.record.response,
                    f.record.angle);
        for (std::uint8_t b : f.descriptor)
            std::printf("%02x", b);
        std::printf("\n");
    }
    return 0;
}

} // namespace vmprobe
