/*
 * Renders the undistorted images of exported cameras in parallel and leaves the table's slots
 * describing the results. writeComponentCameraImages builds the table, then either only recomputes
 * the slots or opens a provider and calls writeCameraImages, which checks inputs, encoder and
 * names before its workers start. Each worker takes a layer file or the provider's image, copies
 * it into a raster, encodes it through a temporary file and only then changes its slot. Both ways
 * use the same size and intrinsics arithmetic.
 */
#include "applications/app/exports/camera_image_writer.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/tasks/parallel.h"
#include "applications/imaging/camera/named_image.h"
#include "applications/imaging/camera/undistorted_image_output.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/imaging/input/image_input.h"
#include "platform/wide_text.h"

#include <atomic>
#include <filesystem>
#include <system_error>

namespace vm {

void cameraImageSize(const CameraImageNaming& naming, std::uint32_t width, std::uint32_t height,
                     std::uint32_t* outWidth, std::uint32_t* outHeight)
{
    std::uint32_t w = width, h = height;
    // A fixed size needs both sides and wins over the downscale factor. The division drops the
    // remainder: 4001 x 3000 with factor 4 gives 1000 x 750, while 3 x 2 gives 0 x 0 and is raised
    // to 1 x 1 below.
    if (naming.fixedWidth && naming.fixedHeight) {
        w = naming.fixedWidth;
        h = naming.fixedHeight;
    } else if (naming.downscale > 1) {
        w = width / naming.downscale;
        h = height / naming.downscale;
    }
    *outWidth = w ? w : 1;
    *outHeight = h ? h : 1;
}

CameraIntrinsics resampledIntrinsics(const CameraIntrinsics& k, std::uint32_t w, std::uint32_t h, std::uint32_t W,
                                     std::uint32_t H)
{
    // Focal length and principal point are stored in units of the larger side, the latter as an
    // offset from the image centre. Going from 4000 x 3000 to 1000 x 1000 with focal 0.9 and
    // aspect 1: fx is 3600 pixels, becomes 900, and 900 / 1000 is 0.9 again, while the aspect
    // becomes 1200 / 900 = 1.33.
    const double m = w > h ? w : h;
    const double m2 = W > H ? W : H;
    const double sx = double(W) / w, sy = double(H) / h;
    // Pixel focal lengths and principal point of the source image.
    const double fx = k.focal * m, fy = k.focal * k.aspect * m;
    const double cx = k.cx * m + w / 2.0, cy = k.cy * m + h / 2.0;
    CameraIntrinsics out = k;
    out.focal = fx * sx / m2;
    // A zero focal length would make this a division by zero, so the old aspect is kept then.
    out.aspect = fx != 0 ? fy * sy / (fx * sx) : k.aspect;
    out.skew = k.skew * sx / sy;
    out.cx = (cx * sx - W / 2.0) / m2;
    out.cy = (cy * sy - H / 2.0) / m2;
    // The resampled image has no distortion left, so the coefficients must not be applied to it
    // again.
    out.k1 = out.k2 = out.k3 = out.k4 = out.p1 = out.p2 = 0;
    return out;
}

void describeUndistortedImages(const CameraImageNaming& naming, CameraExportTable& table)
{
    for (const std::uint32_t c : table.order) {
        if (c >= table.slots.size())
            continue;
        // The slot is rewritten in place: a second call with a downscale factor would shrink it
        // once more.
        CameraExportSlot& slot = table.slots[c];
        if (!slot.width || !slot.height)
            continue;
        std::uint32_t w = 0, h = 0;
        cameraImageSize(naming, slot.width, slot.height, &w, &h);
        // The intrinsics are converted first because they need the slot's old size.
        slot.camera.intrinsics = resampledIntrinsics(slot.camera.intrinsics, slot.width, slot.height, w, h);
        slot.width = w;
        slot.height = h;
    }
}

std::u16string layerImagePath(std::u16string_view path, std::u16string_view suffix)
{
    if (suffix.empty())
        return std::u16string(path);
    const std::size_t cut = path.find_last_of(u"\\/");
    const std::size_t dot = path.rfind(u'.');
    // A dot counts only after the last separator, so "a.b/photo" has no extension. "shots/a.jpg"
    // with the suffix "_mask.png" gives "shots/a_mask.png"; the suffix brings its own extension.
    const std::u16string_view base = dot == std::u16string_view::npos || (cut != std::u16string_view::npos && dot < cut)
                                         ? path
                                         : path.substr(0, dot);
    std::u16string candidate = std::u16string(base) + std::u16string(suffix);
    std::error_code error;
    // With the error code overload, a path that cannot be examined counts as a missing layer
    // instead of throwing.
    if (std::filesystem::is_regular_file(std::filesystem::path(utf16ToUtf8(candidate.c_str())), error))
        return candidate;
    return std::u16string(path);
}

HRESULT writeImageThroughTemporary(const char16_t* path, const GUID& container, const GUID& pixelFormat,
                                   IWICBitmapSource* source)
{
    if (!path || !*path || !source)
        return E_INVALIDARG;
    Holder<IWICBitmapSource> converted;
    VM_RETURN_IF_FAILED(convertToPixelFormat(pixelFormat, source, converted.put()));
    std::uint32_t width = 0, height = 0, bytes = 0;
    VM_RETURN_IF_FAILED(converted->GetSize(&width, &height));
    VM_RETURN_IF_FAILED(bytesPerPixelOfFormat(pixelFormat, &bytes));
    if (!width || !height || width > kMaxCameraImageSide || height > kMaxCameraImageSide)
        return E_INVALIDARG;
    const std::uint64_t stride = std::uint64_t(width) * bytes;
    // The buffer size and stride are passed on as 32-bit numbers. Sides within the limit can still
    // be too large together: 40000 x 30000 at 4 bytes needs 4,800,000,000 bytes and is refused.
    if (stride * height > 0xFFFFFFFFu)
        return E_INVALIDARG;
    std::vector<std::uint8_t> pixels;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        pixels.resize(std::size_t(stride * height));
        return S_OK;
    }));
    VM_RETURN_IF_FAILED(converted->CopyPixels(nullptr, static_cast<std::uint32_t>(stride),
                                              static_cast<std::uint32_t>(pixels.size()), pixels.data()));
    const std::filesystem::path target(utf16ToUtf8(path));
    // The temporary lies in the target's own folder, so the rename need not cross file systems.
    // "a.png" is first written as "a.png.new"; until the rename an older file of that name stays
    // whole.
    const std::filesystem::path temporary = target.parent_path() / (target.filename().string() + ".new");
    ImagingHelper helper;
    HRESULT hr = helper.writeImageFile(utf8ToUtf16(temporary.string()).c_str(), container, pixelFormat, width, height,
                                       static_cast<std::uint32_t>(stride), pixels.data());
    std::error_code error;
    if (SUCCEEDED(hr)) {
        std::filesystem::rename(temporary, target, error);
        if (error)
            hr = E_FAIL;
    }
    // The outcome of this removal is dropped, so the caller gets the failure that led here.
    if (FAILED(hr))
        std::filesystem::remove(temporary, error);
    return hr;
}

namespace {

// The undistorted image of a camera from another file than its input (an
// image layer), at w x h.
HRESULT createLayerImage(IComponentCameras* cameras, const CameraExportSlot& slot, const std::u16string& path,
                         std::uint32_t w, std::uint32_t h, IImageSource** out)
{
    ImagingHelper helper;
    Holder<IWICBitmapSource> frame;
    VM_RETURN_IF_FAILED(helper.openImageFrame(path.c_str(), frame.put()));
    std::uint32_t size[2] = {0, 0};
    VM_RETURN_IF_FAILED(frame->GetSize(&size[0], &size[1]));
    Holder<IUndistortedBitmapSource> source;
    // The slot's intrinsics still hold the camera's distortion here. writeCameraImages replaces
    // them only after the pixels have been copied and written.
    VM_RETURN_IF_FAILED(createUndistortedSource(0, frame.get(), cameras->getCameraModelCode(), &slot.camera.intrinsics,
                                                kUndistortFitInner, kUndistortFitToSource, 1, source.put(), size));
    source->SetOutputSize(w, h);
    return createNamedImage(out, path.c_str(), 0, source.get());
}

} // namespace

HRESULT writeCameraImages(ICameraImageProvider* provider, ISfmPipeline* pipeline, const CameraImageNaming& naming,
                          CameraExportTable& table, std::vector<std::u16string>& written,
                          IProgressReportCallback* progress, IComponentCameras* cameras)
{
    if (!provider || !pipeline)
        return E_INVALIDARG;
    const std::uint32_t count = static_cast<std::uint32_t>(table.order.size());
    // The input paths are copied before the workers start; index i means the same camera in
    // sources, paths and table.order.
    std::vector<std::u16string> sources;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        sources.resize(count);
        return S_OK;
    }));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t c = table.order[i];
        if (c >= table.slots.size())
            return E_INVALIDARG;
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(pipeline->getInput(table.slots[c].camera.inputIndex, input.put()));
        if (!input || !input->getPath())
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            sources[i] = input->getPath();
            return S_OK;
        }));
    }
    // A container no encoder writes fails before any image is rendered.
    GrowableArray<ImageEncoderEntry> encoders;
    VM_RETURN_IF_FAILED(listImageEncoders(encoders));
    bool encodable = false;
    for (std::uint64_t e = 0; e < encoders.size() && !encodable; ++e)
        encodable = encoders[e].container == naming.container;
    if (!encodable)
        return E_NOTIMPL;
    std::vector<std::u16string> paths;
    // All names are made and compared here, so a clash ends the export before the first file
    // exists.
    VM_RETURN_IF_FAILED(makeImageFileNames(naming, sources, paths, progress));
    std::atomic<std::uint32_t> done{0};
    const HRESULT hr = parallelFor(ParallelTeam::ofThisThread(), count, 1, [&](std::uint64_t i, int) -> HRESULT {
        // The order must hold each camera once, as buildExportCameraTable ensures; a repeated
        // camera would let two workers change one slot.
        CameraExportSlot& slot = table.slots[table.order[i]];
        const auto camera = static_cast<std::int32_t>(table.order[i]);
        std::uint32_t size[2] = {0, 0};
        VM_RETURN_IF_FAILED(provider->GetImageSize(camera, size));
        if (!size[0] || !size[1])
            return E_INVALIDARG;
        std::uint32_t w = 0, h = 0;
        // The provider's size is the source size here, and the intrinsics below are converted from
        // the same one.
        cameraImageSize(naming, size[0], size[1], &w, &h);
        Holder<IImageSource> image;
        std::u16string layer;
        if (!naming.layerSuffix.empty() && cameras)
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                layer = layerImagePath(sources[i], naming.layerSuffix);
                return S_OK;
            }));
        // layerImagePath answers with the source path itself when there is no layer file, so only
        // a different path means a layer. Without `cameras` the layer stays empty and the
        // provider's image is used.
        if (!layer.empty() && layer != sources[i])
            VM_RETURN_IF_FAILED(createLayerImage(cameras, slot, layer, w, h, image.put()));
        else if (w == size[0] && h == size[1])
            VM_RETURN_IF_FAILED(provider->CreateImage(0, camera, image.put()));
        else
            VM_RETURN_IF_FAILED(provider->CreateImageScaled(0, camera, w, h, image.put()));
        if (!image)
            return E_FAIL;
        Holder<IRasterImage> raster;
        VM_RETURN_IF_FAILED(createRasterImage(raster.put()));
        VM_RETURN_IF_FAILED(allocRgba8Pixels(raster.get(), w, h));
        VM_RETURN_IF_FAILED(image->copyPixels(nullptr, raster->getPixels(), w * h * 4, w * 4));
        Holder<IWICBitmapSource> pixels;
        VM_RETURN_IF_FAILED(raster->QueryInterface(iidOf<IWICBitmapSource>(), reinterpret_cast<void**>(pixels.put())));
        VM_RETURN_IF_FAILED(
            writeImageThroughTemporary(paths[i].c_str(), naming.container, naming.pixelFormat, pixels.get()));
        // The slot describes the written image: its size, its intrinsics,
        // no distortion.
        slot.camera.intrinsics = resampledIntrinsics(slot.camera.intrinsics, size[0], size[1], w, h);
        slot.width = w;
        slot.height = h;
        // fetch_add gives the count before this image, hence the 1. Workers may report out of
        // order, for example 5 before 4.
        const std::uint32_t finished = done.fetch_add(1, std::memory_order_relaxed) + 1;
        // A failing answer from the receiver becomes this item's failure and ends the run, though
        // its file is already written.
        return progress ? progress->ReportProgress(finished, count) : S_OK;
    });
    VM_RETURN_IF_FAILED(hr);
    // The paths are handed out only when every image succeeded.
    written = std::move(paths);
    return S_OK;
}

HRESULT writeComponentCameraImages(IComponent* component, ISfmPipeline* pipeline, std::uint32_t count,
                                   const std::uint32_t* cameras, const char16_t* folder, CameraImageNaming& naming,
                                   CameraExportTable& table, std::vector<std::u16string>& written,
                                   IProgressReportCallback* progress)
{
    if (!component)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(buildExportCameraTable(component, pipeline, count, cameras, table));
    // `written` is not touched on this way.
    if (!naming.writeFiles) {
        describeUndistortedImages(naming, table);
        return S_OK;
    }
    Holder<IComponentCameras> componentCameras;
    VM_RETURN_IF_FAILED(
        component->QueryInterface(IComponentCameras::IID_, reinterpret_cast<void**>(componentCameras.put())));
    Holder<ICameraImageProvider> provider;
    VM_RETURN_IF_FAILED(createCameraImageProvider(provider.put(), pipeline, componentCameras.get()));
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // The naming belongs to the caller, who finds the folder changed in it afterwards; a null
        // folder becomes an empty one.
        naming.folder = folder ? folder : u"";
        return S_OK;
    }));
    if (progress)
        progress->BeginStage(kCameraImagesStage, 1.0f);
    // The result is held back so that the stage is also closed after a failure.
    const HRESULT hr = writeCameraImages(provider.get(), pipeline, naming, table, written, progress,
                                         componentCameras.get());
    if (progress)
        progress->EndStage(hr, nullptr);
    return hr;
}

} // namespace vm
