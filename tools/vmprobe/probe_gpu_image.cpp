// `vmprobe gpu-image downscale FACTOR IN.png... --out DIR` and
// `vmprobe gpu-image compare A.png B.png OUT`: the batch downscaling and the
// correlation map of the GPU image operations on device 0, with the images
// read as four 8-bit channels in the file's order (alpha 255 where the file
// has none) and the results written raw.
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/depthmaps/gpu_image_processing.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

const char kUsage[] = "usage: vmprobe gpu-image downscale FACTOR IN.png... --out DIR\n"
                      "       vmprobe gpu-image compare A.png B.png OUT\n";

// Opens the file through the imaging helper with conversion to 32-bit RGBA, then copies the pixels
// into a new raster. The raster is created only after the size has been checked.
HRESULT loadRgbaImage(const char* path, vm::Holder<vm::IRasterImage>& raster)
{
    vm::ImagingHelper helper;
    vm::Holder<IWICBitmapSource> source;
    const std::u16string wide = widePath(path);
    VM_RETURN_IF_FAILED(helper.openImageConverted(wide.c_str(), GUID_WICPixelFormat32bppRGBA, source.put()));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&width, &height));
    // The limit keeps the byte count within 32 bits: 16384 * 16384 * 4 is 1073741824. An empty
    // image is refused as well.
    if (width == 0 || height == 0 || width > 16384 || height > 16384)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(vm::makeRgba8Image(raster.put(), width, height));
    // A null rectangle means the whole image. Rows are packed without padding, so a 100 x 50 image
    // has a stride of 400 and a buffer of 20000 bytes.
    return source->CopyPixels(nullptr, width * 4, width * height * 4,
                              static_cast<std::uint8_t*>(raster->getPixels()));
}

HRESULT writeRaw(const std::string& path, vm::IRasterImage* image)
{
    const std::uint32_t bytes = image->getWidth() * image->getHeight() * 4;
    return writeFileSafely(path.c_str(), [&](IStream* out) {
        std::uint32_t written = 0;
        const HRESULT w = out->Write(image->getPixels(), bytes, &written);
        // A stream may accept fewer bytes than asked and still report success. Turning that into
        // E_FAIL lets writeFileSafely see the short write as a failure.
        return FAILED(w) ? w : (written == bytes ? S_OK : E_FAIL);
    });
}

// The message goes to stderr and the code to stdout, where a script can read it. The return value
// 1 marks a failed run, as opposed to 2 for wrong usage.
int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe gpu-image: %s\n", what);
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    return 1;
}

int runDownscale(int argc, char** argv)
{
    std::vector<const char*> inputs;
    const char* folder = nullptr;
    if (argc < 1)
        return std::fputs(kUsage, stderr), 2;
    char* end = nullptr;
    const long factor = std::strtol(argv[0], &end, 10);
    // An empty FACTOR also ends here: strtol returns 0 for it, which is below 1.
    if (*end || factor < 1 || factor > 64)
        return std::fputs(kUsage, stderr), 2;
    for (int i = 1; i < argc; ++i) {
        // --out may stand before, between or after the inputs, and the last one given decides the
        // folder.
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            folder = argv[++i];
        else
            inputs.push_back(argv[i]);
    }
    if (!folder || inputs.empty())
        return std::fputs(kUsage, stderr), 2;
    std::vector<vm::Holder<vm::IRasterImage>> ins(inputs.size()), outs(inputs.size());
    // All inputs are loaded and all outputs allocated before the GPU object is created, so one bad
    // input ends the run with no result written.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        HRESULT hr = loadRgbaImage(inputs[i], ins[i]);
        if (SUCCEEDED(hr)) {
            const std::uint32_t w = ins[i]->getWidth() / std::uint32_t(factor);
            const std::uint32_t h = ins[i]->getHeight() / std::uint32_t(factor);
            // The division drops the remainder: a width of 1000 with factor 3 gives 333. An image
            // narrower or lower than the factor would give 0 and is refused with E_INVALIDARG.
            hr = w && h ? vm::makeRgba8Image(outs[i].put(), w, h) : E_INVALIDARG;
        }
        if (FAILED(hr))
            return fail(inputs[i], hr);
    }
    // These are borrowed pointers; the holders in ins and outs own the images and have to outlive
    // the downscaling call. Both vectors keep the order of the inputs, so entry i of one list
    // belongs to entry i of the other.
    std::vector<vm::IRasterImage*> a, b;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        a.push_back(ins[i].get());
        b.push_back(outs[i].get());
    }
    vm::Holder<vm::IGpuImageProcessing> processing;
    HRESULT hr = vm::createGpuImageProcessing(processing.put());
    const vm::GpuImageList inList{std::uint32_t(a.size()), a.data()}, outList{std::uint32_t(b.size()), b.data()};
    if (SUCCEEDED(hr))
        hr = processing->downscaleImages(0, std::int32_t(factor), &inList, &outList);
    if (FAILED(hr))
        return fail("downscaling failed", hr);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Folder and extension of the input are dropped: shots/a.png is written as a.rgba in the
        // output folder.
        const std::string name = std::filesystem::path(inputs[i]).stem().string() + ".rgba";
        hr = writeRaw((std::filesystem::path(folder) / name).string(), outs[i].get());
        if (FAILED(hr))
            return fail(name.c_str(), hr);
    }
    return 0;
}

int runCompare(int argc, char** argv)
{
    if (argc != 3)
        return std::fputs(kUsage, stderr), 2;
    vm::Holder<vm::IRasterImage> a, b, out;
    HRESULT hr = loadRgbaImage(argv[0], a);
    if (FAILED(hr))
        return fail(argv[0], hr);
    hr = loadRgbaImage(argv[1], b);
    if (FAILED(hr))
        return fail(argv[1], hr);
    // The map takes its size from the first image. From here each step runs only if the one before
    // succeeded, so the first failure reaches the common message below with its own code.
    hr = vm::makeRgba8Image(out.put(), a->getWidth(), a->getHeight());
    vm::Holder<vm::IGpuImageProcessing> processing;
    if (SUCCEEDED(hr))
        hr = vm::createGpuImageProcessing(processing.put());
    if (SUCCEEDED(hr))
        hr = processing->compareImages(0, a.get(), b.get(), out.get());
    if (SUCCEEDED(hr))
        hr = writeRaw(argv[2], out.get());
    if (FAILED(hr))
        return fail("comparison failed", hr);
    return 0;
}

} // namespace

int runGpuImage(int argc, char** argv)
{
    // The program and mode words are cut off, so argv[0] in the called function is already its
    // first own argument, such as FACTOR or A.png.
    if (argc >= 2 && std::strcmp(argv[1], "downscale") == 0)
        return runDownscale(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "compare") == 0)
        return runCompare(argc - 2, argv + 2);
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace vmprobe
