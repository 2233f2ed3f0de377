/*
 * Loads camera images on demand and keeps no pixels between calls. Each request goes from camera
 * index to camera record, to the input that record names, to that input's path, and then to the
 * image file access that opens it. The plain and scaled requests share one loader, which differs
 * only in how the file is opened, then copies the decoded pixels into a new raster that the caller
 * owns.
 */
#include "applications/imaging/camera/camera_raster_provider.h"

#include <limits>

namespace vm {
namespace {

class CameraRasterProvider final : public ComObject<CameraRasterProvider, ICameraImageProvider> {
public:
    // All three pointers are tested before the first retain, so a refused call takes no
    // references.
    HRESULT init(ISfmPipeline* frontEnd, IComponentCameras* component, IImageFileAccess* imageFiles)
    {
        if (!frontEnd || !component || !imageFiles)
            return E_INVALIDARG;
        frontEnd_.retain(frontEnd);
        component_.retain(component);
        imageFiles_.retain(imageFiles);
        return S_OK;
    }

    std::uint32_t GetCount() override { return component_->getCameraCount(); }

    // The index goes to the component as an unsigned value: a negative one
    // is far beyond the count and refused there.
    HRESULT GetImageSize(std::int32_t cameraIndex, std::uint32_t* size) override
    {
        if (!size)
            return E_POINTER;
        Holder<ISfmInput> input;
        StringHolder fileName;
        VM_RETURN_IF_FAILED(inputOf(static_cast<std::uint32_t>(cameraIndex), input, fileName));
        Holder<IBitmapSource> frame;
        // The frame is opened only to prove that the file can be read; its own size is not
        // consulted. The size reported is the one the input holds.
        VM_RETURN_IF_FAILED(imageFiles_->openImageFrame(fileName.get(), frame.put()));
        // Locals take the result first, so the caller's array is written only when everything has
        // succeeded.
        std::uint32_t width = 0, height = 0;
        VM_RETURN_IF_FAILED(input->getSize(&width, &height));
        size[0] = width;
        size[1] = height;
        return S_OK;
    }

    HRESULT CreateImage(std::uint32_t format, std::int32_t cameraIndex, IImageSource** out) override
    {
        return loadImage(format, static_cast<std::uint32_t>(cameraIndex), false, 0, 0, out);
    }

    HRESULT CreateImageScaled(std::uint32_t format, std::int32_t cameraIndex, std::uint32_t width,
                              std::uint32_t height, IImageSource** out) override
    {
        return loadImage(format, static_cast<std::uint32_t>(cameraIndex), true, width, height, out);
    }

private:
    // Shared lookup for the size and load paths. An input that is missing despite a success code,
    // or one without a path, becomes E_UNEXPECTED, so callers can use both results without further
    // tests.
    HRESULT inputOf(std::uint32_t cameraIndex, Holder<ISfmInput>& input, StringHolder& fileName)
    {
        CameraRecord record;
        VM_RETURN_IF_FAILED(component_->getCamera(cameraIndex, &record));
        VM_RETURN_IF_FAILED(frontEnd_->getInput(record.inputIndex, input.put()));
        if (!input)
            return E_UNEXPECTED;
        const char16_t* path = input->getPath();
        if (!path)
            return E_UNEXPECTED;
        return setString(fileName, path);
    }

    HRESULT loadImage(std::uint32_t flag, std::uint32_t cameraIndex, bool sized, std::uint32_t width,
                      std::uint32_t height, IImageSource** out)
    {
        // This test precedes the one on `out`, so a refused format leaves the caller's pointer as
        // it was. Later failures leave it null.
        if (flag != 0)
            return E_NOTIMPL;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<ISfmInput> input;
        StringHolder fileName;
        VM_RETURN_IF_FAILED(inputOf(cameraIndex, input, fileName));

        Holder<IBitmapSource> source;
        // The requested width and height go only to the opener. The raster is sized from what the
        // opened source reports.
        if (sized)
            VM_RETURN_IF_FAILED(imageFiles_->openImageAsBgraSized(fileName.get(), width, height, source.put()));
        else
            VM_RETURN_IF_FAILED(imageFiles_->openImageAsBgra(fileName.get(), source.put()));
        if (!source)
            return E_UNEXPECTED;

        // The size comes from the decoder: the copy below takes a 32-bit
        // stride and buffer size, so an image too large for them is refused
        // rather than copied into a wrapped, too small buffer.
        std::uint32_t w = 0, h = 0;
        VM_RETURN_IF_FAILED(source->GetSize(&w, &h));
        constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
        const std::uint64_t stride = 4ull * w;
        // Dividing the limit by h tests the product without forming it, and h of 0 is let through
        // without a division. For 40000 x 30000 the stride is 160000 and the limit per row 143165,
        // so it is refused; 20000 x 20000 needs 80000 against 214748 and passes.
        if (stride > kLimit || (h != 0 && stride > kLimit / h))
            return E_OUTOFMEMORY;
        const std::uint64_t bytes = stride * h;

        Holder<IRasterImage> raster;
        std::uint8_t* pixels = nullptr;
        VM_RETURN_IF_FAILED(imageFiles_->createRasterImage(raster.put(), w, h, &pixels));
        // A null pixel pointer is accepted only for an image with no bytes to copy.
        if (!raster || (!pixels && bytes != 0))
            return E_UNEXPECTED;
        // The null rectangle asks for the whole image, written straight into the raster's memory
        // with rows packed at 4 bytes a pixel. If the copy fails, the holder releases the raster
        // and the caller gets nothing.
        VM_RETURN_IF_FAILED(source->CopyPixels(nullptr, static_cast<std::uint32_t>(stride),
                                               static_cast<std::uint32_t>(bytes), pixels));
        *out = raster.detach();
        return S_OK;
    }

    // These references keep the three objects alive for as long as the provider, since each
    // request goes back to them.
    Holder<ISfmPipeline> frontEnd_;
    Holder<IComponentCameras> component_;
    Holder<IImageFileAccess> imageFiles_;
};

} // namespace

HRESULT createCameraRasterProvider(ICameraImageProvider** out, ISfmPipeline* frontEnd, IComponentCameras* component,
                                   IImageFileAccess* imageFiles)
{
    if (!out)
        return E_POINTER;
    return createObject<ICameraImageProvider, CameraRasterProvider>(out, frontEnd, component, imageFiles);
}

} // namespace vm
