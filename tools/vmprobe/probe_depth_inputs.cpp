// `vmprobe depth-inputs tables CAMERA...`: the device camera tables and the
// sampling pattern of the depth maps, as uploaded for a reference camera
// and its neighbours, printed for comparison with an independent
// computation.
// `vmprobe depth-inputs upload IMAGE OUT ...`: one image window uploaded as
// the reference of a pass without neighbours; its prepared layer written
// out for comparison with an independent conversion.
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/image_upload.h"
#include "platform/cuda/cuda_runtime.h"
#include "tools/vmprobe/probe_camera_file.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vmprobe {
namespace {

// Pairs a device table with the name that starts its output lines.
struct TableName {
    const char* name;
    vm::cuda::ConstantTable table;
};

const TableName kTables[] = {
    {"g_P", vm::cuda::ConstantTable::Projection}, {"g_iP", vm::cuda::ConstantTable::InverseProjection},
    {"g_R", vm::cuda::ConstantTable::Rotation},   {"g_RT", vm::cuda::ConstantTable::RotationT},
    {"g_K", vm::cuda::ConstantTable::K},          {"g_iK", vm::cuda::ConstantTable::InverseK},
    {"g_t", vm::cuda::ConstantTable::Translation}, {"g_C", vm::cuda::ConstantTable::Centre},
    {"g_xax", vm::cuda::ConstantTable::XAxis},    {"g_yax", vm::cuda::ConstantTable::YAxis},
    {"g_zax", vm::cuda::ConstantTable::ZAxis},    {"g_focal", vm::cuda::ConstantTable::Focal},
    {"g_ifocal", vm::cuda::ConstantTable::InverseFocal},
};

// The file's camera: R = R_file^T, t = -R_file^T C.
bool readCamera(const char* path, vm::MvsCamera& record)
{
    // This function uses entries 0 to 8 as the intrinsic matrix, 12 to 20 as the rotation and 21
    // to 23 as the camera centre.
    double numbers[kCameraNumbers];
    if (!loadCameraFile("depth-inputs", path, numbers))
        return false;
    // Fields not filled below are therefore zero and not leftovers from the caller's memory.
    std::memset(&record, 0, sizeof record);
    vm::PinholeCamera& camera = record.working;
    for (int i = 0; i < 9; ++i)
        camera.intrinsic.m[i] = numbers[i];
    const double* r = numbers + 12;
    const double* c = numbers + 21;
    // Swapping the indexes transposes the file's row-major matrix: rotation(0, 1) takes r[3], the
    // first number of the file's second row.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            camera.rotation(row, col) = r[3 * col + row];
    vm::Vector3 rc;
    // Uses the rotation already transposed, so it must follow the loop. With an identity rotation
    // and centre (1, 2, 3) the translation is (-1, -2, -3), which maps the centre to the origin.
    vm::multiplyMatrix3Vector(camera.rotation, {c[0], c[1], c[2]}, rc);
    camera.translation = {-rc.x, -rc.y, -rc.z};
    return true;
}

// The first path is the reference camera and the others are its neighbours. All files are read
// before the device is touched, so a bad file ends the run without an upload.
int runTables(int count, char** paths)
{
    if (count < 1) {
        std::fputs("usage: vmprobe depth-inputs tables CAMERA...\n", stderr);
        return 2;
    }
    std::vector<vm::MvsCamera> cameras(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        if (!readCamera(paths[i], cameras[static_cast<std::size_t>(i)]))
            return 1;
    // The device has to be selected before anything is uploaded; each later step runs only if the
    // previous one succeeded.
    HRESULT hr = vm::setCudaDevice(0);
    if (SUCCEEDED(hr))
        hr = vm::uploadSamplingPattern();
    // With a single camera the neighbour count is 0 and the pointer is one past the end, which is
    // valid to form but not to read.
    if (SUCCEEDED(hr))
        hr = vm::uploadCameraTables(cameras[0], cameras.data() + 1, static_cast<std::uint32_t>(count - 1));
    if (FAILED(hr)) {
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    // Reads each table back from the device and splits it evenly over the slots, slot s starting
    // at s * perSlot. All slots are printed, including those beyond the cameras given. Nine
    // significant digits are enough to recover a float exactly.
    for (const TableName& t : kTables) {
        std::vector<float> values(vm::cuda::constantTableBytes(t.table) / sizeof(float));
        if (vm::cuda::memcpyFromSymbol(values.data(), t.table, values.size() * sizeof(float), 0) != 0)
            return 1;
        const std::size_t perSlot = values.size() / vm::kCameraSlots;
        for (std::uint32_t s = 0; s < vm::kCameraSlots; ++s) {
            std::printf("%s %u", t.name, s);
            for (std::size_t k = 0; k < perSlot; ++k)
                std::printf(" %.9g", values[s * perSlot + k]);
            std::printf("\n");
        }
    }
    // Sized like the device table, four floats per entry, so one copy of the whole array fills it.
    float pattern[vm::kPatternEntries][4];
    if (vm::cuda::memcpyFromSymbol(pattern, vm::cuda::ConstantTable::Pattern, sizeof pattern, 0) != 0)
        return 1;
    for (std::uint32_t i = 0; i < vm::kPatternEntries; ++i)
        std::printf("pattern %u %.9g %.9g %.9g %.9g\n", i, pattern[i][0], pattern[i][1], pattern[i][2],
                    pattern[i][3]);
    return 0;
}

const char kUsage[] = "usage: vmprobe depth-inputs tables CAMERA...\n"
                      "       vmprobe depth-inputs upload IMAGE OUT [--window X0 Y0 X1 Y1] [--scale-pass]\n"
                      "                                    [--stage 1|2|3]\n";

// The one image of the upload, handed out whole.
class SingleImagePipeline final : public vm::ComObject<SingleImagePipeline, vm::IDepthMapPipeline> {
public:
    explicit SingleImagePipeline(vm::IRasterImage* image) : image_(image) {}
    // There is one fixed image and no sequence of views, so asking for the next view fails, while
    // the loader and release calls have nothing to do and succeed.
    HRESULT nextView(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT runLoader(vm::IProgressReportCallback*) override { return S_OK; }
    HRESULT releaseView(std::uint32_t) override { return S_OK; }
    // Only index 0 exists. The window parameter is unnamed because the full raster is returned
    // even when a window is requested.
    HRESULT getEntryData(std::uint32_t image, vm::IRasterImage** raster, const vm::ViewWindow*) override
    {
        return image == 0 ? image_.copyTo(raster) : E_INVALIDARG;
    }
    HRESULT cancel() override { return S_OK; }
    std::uint32_t getEntryKind() override { return vm::kDepthEntryRgba8; }

private:
    vm::Holder<vm::IRasterImage> image_;
};

// The image as four 8-bit channels in the order blue, green, red, alpha.
HRESULT loadBgraImage(const char* path, vm::Holder<vm::IRasterImage>& raster)
{
    vm::ImagingHelper helper;
    vm::Holder<IWICBitmapSource> source;
    const std::u16string wide = widePath(path);
    // The decoder converts whatever format the file has, so the code below can rely on four bytes
    // per pixel.
    VM_RETURN_IF_FAILED(helper.openImageConverted(wide.c_str(), GUID_WICPixelFormat32bppBGRA, source.put()));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&width, &height));
    if (width == 0 || height == 0 || width > 65536 || height > 65536)
        return E_INVALIDARG;
    // The raster must exist before CopyPixels writes into it. The null rectangle selects the whole
    // image and the stride of width * 4 leaves no padding between rows. The bytes stay in BGRA
    // order although the raster type is named Rgba8.
    VM_RETURN_IF_FAILED(vm::makeRgba8Image(raster.put(), width, height));
    return source->CopyPixels(nullptr, width * 4, width * height * 4,
                              static_cast<std::uint8_t*>(raster->getPixels()));
}

// A plain camera of the image: focal length = width, principal point at
// the centre, at the origin looking down +z.
HRESULT plainCamera(std::uint32_t width, std::uint32_t height, vm::MvsCamera& record)
{
    // For a 640 by 480 image the focal length is 640 and the principal point is (320, 240).
    vm::CameraDescription d;
    std::memset(&d, 0, sizeof d);
    d.undistortedMatrix = {{double(width), 0, 0.5 * width, 0, double(width), 0.5 * height, 0, 0, 1}};
    d.rotation = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    d.intrinsics.focal = width;
    d.width = width;
    d.height = height;
    const vm::ImageSelectionRecord selection{1, 1, 0, 1.0f, 1.0f, 1};
    return vm::setupDepthCamera(&record, 0, d, selection, 1);
}

int runUpload(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* input = argv[0];
    const char* output = argv[1];
    bool windowed = false;
    long window[4] = {0, 0, 0, 0};
    bool scalePass = false;
    int stage = 3;
    for (int i = 2; i < argc; ++i) {
        // All four numbers must be present; otherwise the option falls through to the usage text.
        if (std::strcmp(argv[i], "--window") == 0 && i + 4 < argc) {
            for (int k = 0; k < 4; ++k)
                window[k] = std::strtol(argv[i + 1 + k], nullptr, 10);
            windowed = true;
            // Skips the four numbers; the loop's own increment then moves past the option.
            i += 4;
        } else if (std::strcmp(argv[i], "--scale-pass") == 0) {
            scalePass = true;
        } else if (std::strcmp(argv[i], "--stage") == 0 && i + 1 < argc) {
            stage = std::atoi(argv[++i]);
            // Text that is not a number becomes 0 in atoi and is refused by this range as well.
            if (stage < 1 || stage > 3) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    vm::Holder<vm::IRasterImage> image;
    HRESULT hr = loadBgraImage(input, image);
    if (FAILED(hr)) {
        reportFailure("cannot read", input, hr);
        return 1;
    }
    const std::uint32_t width = image->getWidth();
    const std::uint32_t height = image->getHeight();
    vm::MvsCamera whole;
    vm::MvsCamera camera;
    hr = plainCamera(width, height, whole);
    if (SUCCEEDED(hr) && windowed) {
        // Both corners are inclusive: in an image 640 wide X1 may be at most 639, and X0 equal to
        // X1 selects a single column.
        if (window[0] < 0 || window[1] < 0 || window[2] < window[0] || window[3] < window[1] ||
            window[2] >= long(width) || window[3] >= long(height)) {
            std::fputs("vmprobe depth-inputs: the window lies outside the image\n", stderr);
            return 2;
        }
        const vm::ViewWindow w{std::int32_t(width), std::int32_t(height), std::int32_t(window[0]),
                               std::int32_t(window[1]), std::int32_t(window[2]), std::int32_t(window[3])};
        // Cropping derives the window's camera from the camera of the whole image; without a
        // window that camera is copied unchanged.
        hr = vm::cropDepthCamera(&camera, w, whole, 1);
    } else {
        vm::copyMvsCamera(&camera, whole);
    }
    vm::DepthMapParams params = vm::makeDepthMapParams(vm::DepthMapParamsInput{});
    // Raises the size limit to the longer side of the image if needed, and never lowers it.
    const std::int32_t side = std::int32_t(width > height ? width : height);
    if (params.maxWindowSide < side)
        params.maxWindowSide = side;

    vm::GpuUploadContext context;
    context.passes = static_cast<vm::UploadPasses>(stage);
    vm::Holder<SingleImagePipeline> source(new SingleImagePipeline(image.get()));
    if (SUCCEEDED(hr))
        hr = vm::setCudaDevice(0);
    // The null pointer and zero count stand for the neighbours, so only the reference image is
    // uploaded.
    if (SUCCEEDED(hr))
        hr = vm::uploadImagesToGpu(&context, 1, scalePass ? 1 : 0, params, camera, nullptr, 0, source.get(), nullptr);
    std::vector<std::uint8_t> texels;
    if (SUCCEEDED(hr)) {
        // Entry 0 is the reference. The host buffer takes four bytes per texel, and the extent's
        // depth of 1 copies a single layer.
        const vm::DeviceLayeredArray& layers = *context.images[0];
        texels.resize(layers.width * layers.height * 4);
        vm::cuda::Copy3DParams copy;
        copy.srcArray = layers.array;
        copy.dstPtr = {texels.data(), layers.width * 4, layers.width * 4, layers.height};
        copy.extent = {layers.width, layers.height, 1};
        copy.kind = vm::cuda::CopyKind::DeviceToHost;
        hr = vm::gpuRuntimeResult(vm::cuda::memcpy3D(copy));
    }
    // Runs whatever happened before, so that a failed upload or copy also gives back its device
    // memory. Its own error is reported only if there was no earlier one.
    const HRESULT released = vm::releaseUploadedImagesOnAllDevices(&context);
    if (SUCCEEDED(hr))
        hr = released;
    // The output is written only after the copy and the release have both succeeded.
    if (SUCCEEDED(hr))
        hr = writeFileSafely(output, [&](IStream* out) {
            std::uint32_t written = 0;
            const HRESULT w = out->Write(texels.data(), std::uint32_t(texels.size()), &written);
            // A short write is turned into an error, since the stream may report success for it.
            return FAILED(w) ? w : (written == texels.size() ? S_OK : E_FAIL);
        });
    if (FAILED(hr)) {
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    return 0;
}

} // namespace

// Both modes receive the arguments after the mode word, so their own index 0 is the first path.
int runDepthInputs(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "tables") == 0)
        return runTables(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "upload") == 0)
        return runUpload(argc - 2, argv + 2);
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace vmprobe
