/*
 * Makes a camera's undistorted image on request from the component's camera record and the input
 * image that the record points to. The factory hands both sources to init, and the object keeps a
 * reference to each for its whole life. The image calls go through cameraInput for the record and
 * the input, then open the file; the two creating calls share createImage and differ only in the
 * output size. Nothing is cached, so each call looks up the camera and opens its file again.
 */
#include "applications/imaging/camera/camera_image_provider.h"

#include "applications/imaging/camera/named_image.h"
#include "applications/imaging/camera/undistorted_image_output.h"
#include "applications/imaging/image/imaging_helper.h"

namespace vm {
namespace {

class CameraImageProvider final : public ComObject<CameraImageProvider, ICameraImageProvider> {
public:
    // Has to succeed before any other method runs, as they use both holders without a null test.
    HRESULT init(ISfmPipeline* inputList, IComponentCameras* component)
    {
        if (!inputList || !component)
            return E_INVALIDARG;
        inputList_.retain(inputList);
        component_.retain(component);
        return S_OK;
    }

    std::uint32_t GetCount() override { return component_->getCameraCount(); }

    HRESULT GetImageSize(std::int32_t cameraIndex, std::uint32_t* size) override
    {
        if (!size)
            return E_POINTER;
        CameraRecord record;
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(cameraInput(cameraIndex, record, input));
        // The frame is opened only to report a file that cannot be read; the size itself comes
        // from the input.
        ImagingHelper helper;
        Holder<IWICBitmapSource> frame;
        VM_RETURN_IF_FAILED(helper.openImageFrame(input->getPath(), frame.put()));
        // Read into locals first, so a failing getSize leaves the caller's array as it was.
        std::uint32_t width = 0, height = 0;
        VM_RETURN_IF_FAILED(input->getSize(&width, &height));
        size[0] = width;
        size[1] = height;
        return S_OK;
    }

    HRESULT CreateImage(std::uint32_t format, std::int32_t cameraIndex, IImageSource** out) override
    {
        return createImage(format, cameraIndex, nullptr, out);
    }

    HRESULT CreateImageScaled(std::uint32_t format, std::int32_t cameraIndex, std::uint32_t width,
                              std::uint32_t height, IImageSource** out) override
    {
        const std::uint32_t size[2] = {width, height};
        return createImage(format, cameraIndex, size, out);
    }

private:
    HRESULT cameraInput(std::int32_t cameraIndex, CameraRecord& record, Holder<ISfmInput>& input)
    {
        // Negative indexes become 0 before the cast, which would turn -1 into 4294967295. The
        // upper end is left to getCamera, whose failure is passed on.
        const std::uint32_t index = cameraIndex < 0 ? 0u : static_cast<std::uint32_t>(cameraIndex);
        VM_RETURN_IF_FAILED(component_->getCamera(index, &record));
        // The camera's index is not the input's: camera 2 may have inputIndex 5 if some inputs
        // gave no camera.
        VM_RETURN_IF_FAILED(inputList_->getInput(record.inputIndex, input.put()));
        // A successful call that yields no input is turned into an error, so callers can use input
        // without a test.
        return input ? S_OK : E_UNEXPECTED;
    }

    // `size` null: the image's own size.
    HRESULT createImage(std::uint32_t format, std::int32_t cameraIndex, const std::uint32_t* size,
                        IImageSource** out)
    {
        // The out pointer is cleared right after this check, so each failure further down leaves
        // null there.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        CameraRecord record;
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(cameraInput(cameraIndex, record, input));
        ImagingHelper helper;
        Holder<IWICBitmapSource> frame;
        VM_RETURN_IF_FAILED(helper.openImageFrame(input->getPath(), frame.put()));
        // The size the input records goes to the undistorted source and also serves as the default
        // output size.
        std::uint32_t sourceSize[2] = {0, 0};
        VM_RETURN_IF_FAILED(input->getSize(&sourceSize[0], &sourceSize[1]));
        Holder<IUndistortedBitmapSource> source;
        VM_RETURN_IF_FAILED(createUndistortedSource(format, frame.get(), component_->getCameraModelCode(),
                                                    &record.intrinsics, kUndistortFitInner, kUndistortFitToSource,
                                                    1, source.put(), sourceSize));
        // For an input of 6000 x 4000, a null size keeps 6000 x 4000, while a request for 1500 x
        // 1000 sets that instead. The requested shape is not matched to the source's proportions
        // here.
        const std::uint32_t* outputSize = size ? size : sourceSize;
        source->SetOutputSize(outputSize[0], outputSize[1]);
        // The image takes the input's path as its name, so images of one camera in different sizes
        // carry the same name.
        return createNamedImage(out, input->getPath(), format, source.get());
    }

    Holder<ISfmPipeline> inputList_;
    Holder<IComponentCameras> component_;
};

} // namespace

// Checks out itself; a null input list or component is refused by the object's init.
HRESULT createCameraImageProvider(ICameraImageProvider** out, ISfmPipeline* inputList, IComponentCameras* component)
{
    if (!out)
        return E_POINTER;
    return createObject<ICameraImageProvider, CameraImageProvider>(out, inputList, component);
}

} // namespace vm
