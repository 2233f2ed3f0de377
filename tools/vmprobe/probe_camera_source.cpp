// vmprobe camera-source --gt-cameras DIR --images DIR --code HEX --camera I [--downscale G]
//                       [--offset X Y Z] [--image OUT --size W H]
//
// Builds a component from the camera files of DIR (sorted by name; camera
// i takes input i of an input list made of the images of the other DIR,
// sorted by name), creates the camera image source and provider over it and
// prints camera I's description, image size and usage as one JSON line.
// With --image, writes the BGRA bytes of CreateImageScaled(0, I, W, H),
// read through the named image, to OUT.
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "tools/vmprobe/probe_camera_file.h"
#include "tools/vmprobe/probe_camera_record.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// The pixels the probe copies out at most (1 GiB of BGRA).
constexpr std::uint64_t kMaxImageBytes = std::uint64_t(1) << 30;

// Returns the exit code 1 so that a failing step can report and leave in one statement; usage
// errors return 2 instead.
int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe camera-source: %s (0x%08X)\n", what, static_cast<unsigned>(hr));
    return 1;
}

// Accepts text only if the number uses it up to the end: "12" passes, "12a" stops at the a and is
// refused, and so is a value too large for T. After a refusal value may still have been written,
// so only the bool counts.
template <class T>
bool parseWhole(const char* text, T& value, int base = 10)
{
    const char* begin = text;
    const char* end = text + std::strlen(text);
    // from_chars does not take a 0x prefix itself, so it is skipped here: "0x1F" is read as 1F,
    // which is 31. A bare "0x" keeps its prefix and fails, as parsing stops at the x.
    if (base == 16 && end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X'))
        begin += 2;
    const std::from_chars_result r = std::from_chars(begin, end, value, base);
    return begin < end && r.ec == std::errc() && r.ptr == end;
}

// The names in `folder` ending in `suffix`, sorted; false when the folder
// cannot be listed.
bool listFiles(const std::string& folder, const char* suffix, std::vector<std::string>& out)
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return false;
    const std::size_t n = std::strlen(suffix);
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // The name must be longer than the suffix, so a file called just ".camera" is left out.
        // With an empty suffix every name passes.
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0)
            out.push_back((std::filesystem::path(folder) / name).string());
    }
    // Directory order is unspecified, and the position in this list decides which image goes with
    // which camera. The sort compares characters, not numbers: "10.jpg" comes before "2.jpg", so
    // numbered names need leading zeros.
    std::sort(out.begin(), out.end());
    return true;
}

// Only the name is folded to lower case, and only for A to Z, so suffix has to be given in lower
// case.
bool hasSuffixIgnoringCase(const std::string& name, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    if (name.size() <= n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = name[name.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

// Writes one JSON member with an array value. The comma goes before each number but the first, and
// none follows the bracket, so the caller places the commas between members.
void printNumbers(const char* name, const double* values, int count)
{
    std::printf("\"%s\":[", name);
    for (int i = 0; i < count; ++i)
        std::printf(i ? ",%.17g" : "%.17g", values[i]);
    std::printf("]");
}

} // namespace

// Works in stages: options, folder listing, input list, component, camera image objects, JSON
// line, then the optional image. Each stage leaves at its first failure, and the Holders release
// what was created by then. Exit code 2 is for bad usage, 1 for a later failure.
int runCameraSource(int argc, char** argv)
{
    const char* cameraDir = nullptr;
    const char* imageDir = nullptr;
    const char* imageOut = nullptr;
    vm::CameraModelCode code = 0;
    bool haveCode = false, haveCamera = false, haveOffset = false, haveSize = false;
    std::int32_t camera = 0;
    std::uint32_t downscale = 1, size[2] = {0, 0};
    vm::Vector3 offset{};
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Options that take neither three nor two values count as taking one, unknown ones too. An
        // unknown option at the very end is therefore reported as lacking a value.
        const int needs = option == "--offset" ? 3 : option == "--size" ? 2 : 1;
        // The last value sits at i + needs, which must be below argc: --offset at index 5 needs
        // argc of at least 9.
        if (i + needs >= argc) {
            std::fprintf(stderr, "vmprobe camera-source: %s needs %d value(s)\n", option.c_str(), needs);
            return 2;
        }
        bool ok = true;
        if (option == "--gt-cameras")
            cameraDir = argv[i + 1];
        else if (option == "--images")
            imageDir = argv[i + 1];
        else if (option == "--image")
            imageOut = argv[i + 1];
        else if (option == "--code")
            ok = haveCode = parseWhole(argv[i + 1], code, 16);
        else if (option == "--camera")
            ok = haveCamera = parseWhole(argv[i + 1], camera);
        else if (option == "--downscale")
            ok = parseWhole(argv[i + 1], downscale);
        else if (option == "--offset")
            ok = haveOffset = parseFiniteNumber(argv[i + 1], offset.x) && parseFiniteNumber(argv[i + 2], offset.y) &&
                              parseFiniteNumber(argv[i + 3], offset.z);
        else if (option == "--size")
            ok = haveSize = parseWhole(argv[i + 1], size[0]) && parseWhole(argv[i + 2], size[1]);
        else {
            std::fprintf(stderr, "vmprobe camera-source: unknown option %s\n", option.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "vmprobe camera-source: bad value for %s\n", option.c_str());
            return 2;
        }
        // Skips the values; the loop's own ++i then steps past the option.
        i += needs;
    }
    if (!cameraDir || !imageDir || !haveCode || !haveCamera || (imageOut && !haveSize)) {
        std::fprintf(stderr, "vmprobe camera-source: --gt-cameras, --images, --code and --camera are needed "
                             "(--image with --size)\n");
        return 2;
    }

    std::vector<std::string> cameraFiles, imageFiles;
    if (!listFiles(cameraDir, ".camera", cameraFiles) || !listFiles(imageDir, "", imageFiles)) {
        std::fprintf(stderr, "vmprobe camera-source: cannot list the folders\n");
        return 1;
    }
    // Removes what is not an image before the counts are compared, since a stray file would shift
    // the pairing. The order of the remaining names is kept.
    std::erase_if(imageFiles, [](const std::string& name) {
        return !hasSuffixIgnoringCase(name, ".jpg") && !hasSuffixIgnoringCase(name, ".jpeg") &&
               !hasSuffixIgnoringCase(name, ".png") && !hasSuffixIgnoringCase(name, ".tif");
    });
    // Pairing goes by position alone and the names are not compared, so one absent image moves
    // each later camera to the wrong one. Surplus images at the end are ignored.
    if (cameraFiles.empty() || imageFiles.size() < cameraFiles.size()) {
        std::fprintf(stderr, "vmprobe camera-source: %zu cameras need as many images (%zu found)\n",
                     cameraFiles.size(), imageFiles.size());
        return 1;
    }

    Holder<vm::ISfmPipeline> inputs;
    HRESULT hr = vm::createSfmPipeline(inputs.put(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (FAILED(hr))
        return fail("cannot create the input list", hr);
    // Inputs are added in the order of the camera files, because the records below name their
    // input by the same i.
    for (std::size_t i = 0; i < cameraFiles.size(); ++i)
        if (FAILED(hr = inputs->addInput(vm::utf8ToUtf16(imageFiles[i]).c_str(), nullptr, 0, nullptr)))
            return fail(("cannot add " + imageFiles[i]).c_str(), hr);

    Holder<vm::IInputRecordTable> table;
    Holder<vm::IComponent> component;
    if (FAILED(hr = vm::createInputRecordTable(table.put())) ||
        FAILED(hr = vm::createComponent(GUID{}, code, cameraFiles.size(), 0, 0, 0, table.get(), component.put())))
        return fail("cannot create the component", hr);
    for (std::size_t i = 0; i < cameraFiles.size(); ++i) {
        double numbers[kCameraNumbers];
        // loadCameraFile has already printed the reason, so fail is not called here.
        if (!loadCameraFile("camera-source", cameraFiles[i].c_str(), numbers))
            return 1;
        if (FAILED(hr = component->setCamera(std::uint32_t(i), cameraFileRecord(numbers, std::uint32_t(i)))))
            return fail("cannot set a camera", hr);
    }
    // The image source and provider take the component through this interface, so the cameras are
    // set before they are created.
    Holder<vm::IComponentCameras> cameras;
    if (FAILED(hr = component.queryTo(cameras)))
        return fail("the component has no camera view", hr);

    Holder<vm::ICameraImageSource> source;
    Holder<vm::ICameraImageProvider> provider;
    if (FAILED(hr = vm::createCameraImageSource(source.put(), nullptr, inputs.get(), cameras.get())) ||
        FAILED(hr = vm::createCameraImageProvider(provider.put(), inputs.get(), cameras.get())))
        return fail("cannot create the camera image objects", hr);

    vm::CameraDescription d;
    // Without --offset a null pointer is passed, not a zero vector.
    if (FAILED(hr = source->GetCameraDescription(camera, haveOffset ? &offset : nullptr, downscale, &d)))
        return fail("the description is refused", hr);
    vm::CameraUsage usage;
    if (FAILED(hr = source->GetCameraUsage(camera, &usage)))
        return fail("the usage is refused", hr);

    std::printf("{\"count\":%u,\"pixelModelCode\":\"0x%X\",", source->GetCount(), source->GetPixelModelCode());
    printNumbers("K", d.undistortedMatrix.m, 9);
    std::printf(",");
    printNumbers("R", d.rotation.m, 9);
    std::printf(",");
    const double t[3] = {d.translation.x, d.translation.y, d.translation.z};
    printNumbers("t", t, 3);
    std::printf(",");
    // Reads 11 doubles in a row starting at focal, so the output depends on the field order of the
    // intrinsics; a field added or moved there changes what is printed.
    printNumbers("intrinsics", &d.intrinsics.focal, 11);
    std::printf(",\"width\":%u,\"height\":%u,", d.width, d.height);
    std::uint32_t imageSize[2] = {0, 0};
    // A failure here does not end the run: the error code takes the place of the size in the JSON,
    // which stays well formed.
    hr = provider->GetImageSize(camera, imageSize);
    if (SUCCEEDED(hr))
        std::printf("\"imageSize\":[%u,%u],", imageSize[0], imageSize[1]);
    else
        std::printf("\"imageSize\":{\"error\":\"0x%08X\"},", static_cast<unsigned>(hr));
    std::printf("\"usage\":{\"meshing\":%u,\"texturing\":%u,\"scanMeshing\":%u,\"colorsWeight\":%.9g,"
                "\"depthsWeight\":%.9g,\"depthMapDownscale\":%u}}\n",
                usage.imageMeshing, usage.texturing, usage.scanMeshing, double(usage.colorsWeight),
                double(usage.depthsWeight), usage.depthMapDownscale);
    // Sends the JSON line out before the image work starts, so it is not lost if that work ends
    // the process.
    std::fflush(stdout);

    if (!imageOut)
        return 0;
    Holder<vm::IImageSource> image;
    if (FAILED(hr = provider->CreateImageScaled(0, camera, size[0], size[1], image.put())))
        return fail("cannot create the image", hr);
    // Computed in 64 bits, four bytes per pixel: 4000 x 3000 gives a stride of 16000 and 48000000
    // bytes.
    const std::uint64_t stride = 4ull * image->getWidth();
    const std::uint64_t bytes = stride * image->getHeight();
    // The limit of 1 << 30 bytes also guarantees that the casts of bytes and stride to 32 bits
    // below lose nothing.
    if (stride > 0xFFFFFFFFu || bytes > kMaxImageBytes)
        return fail("the image is too large to copy", E_OUTOFMEMORY);
    std::vector<std::uint8_t> pixels(bytes);
    // An image with no pixels skips the copy and leads to an empty output file.
    if (bytes && FAILED(hr = image->copyPixels(nullptr, pixels.data(), std::uint32_t(bytes), std::uint32_t(stride))))
        return fail("cannot read the image", hr);
    hr = writeFileSafely(imageOut, [&](IStream* stream) -> HRESULT {
        std::uint32_t written = 0;
        VM_RETURN_IF_FAILED(stream->Write(pixels.data(), std::uint32_t(bytes), &written));
        // A write that succeeds but stores fewer bytes is turned into a failure, so a shortened
        // image is not reported as written.
        return written == bytes ? S_OK : E_FAIL;
    });
    if (FAILED(hr))
        return fail("cannot write the image", hr);
    return 0;
}

} // namespace vmprobe
