/*
 * Answers size, image and camera queries at per-image reduced sizes by wrapping an existing image
 * set or camera set. Each factory checks its arguments and builds an adapter that retains the
 * wrapped set and fills its own factor buffer. A call then goes on to the wrapped set, with
 * factorOf supplying the divisor or multiplier. The two adapters share no state, so images and
 * cameras agree only if the caller gives both the same factors.
 */
#include "applications/texturing/inputs/scaled_image_sets.h"

#include "applications/core/containers/counted_buffer.h"

namespace vm {

namespace {

// The factor of an index the wrapped set would refuse is never used: the
// wrapped call fails first, or (for the camera query) the index is checked
// here.
std::uint32_t factorOf(const CountedBuffer<std::uint32_t>& factors, std::int32_t index)
{
    // A negative index takes the first factor and one past the end takes 1, so the lookup stays
    // inside the buffer. With factors {2, 4}, index 1 gives 4, index 7 gives 1 and index -3 gives
    // 2.
    const std::uint64_t i = index < 0 ? 0 : static_cast<std::uint64_t>(index);
    return i < factors.size() ? factors[i] : 1;
}

class DownscaledImageSet final : public ComObject<DownscaledImageSet, ICameraImageProvider> {
public:
    HRESULT init(ICameraImageProvider* images, std::uint32_t count, const std::uint32_t* factors)
    {
        images_.retain(images);
        return factors_.assign(factors, count);
    }
    std::uint32_t GetCount() override { return images_->GetCount(); }
    HRESULT GetImageSize(std::int32_t cameraIndex, std::uint32_t* size) override
    {
        VM_RETURN_IF_FAILED(images_->GetImageSize(cameraIndex, size));
        const std::uint32_t factor = factorOf(factors_, cameraIndex);
        // The factory does not look at the factor values, so a zero is caught here, before the
        // division. The division rounds down: 4001 x 3001 at factor 4 becomes 1000 x 750.
        if (factor == 0)
            return E_UNEXPECTED;
        size[0] /= factor;
        size[1] /= factor;
        return S_OK;
    }
    HRESULT CreateImage(std::uint32_t format, std::int32_t cameraIndex, IImageSource** out) override
    {
        // Asking this class's own GetImageSize makes the loaded image match the reported size, and
        // a refused index or zero factor fails before any load.
        std::uint32_t size[2] = {0, 0};
        VM_RETURN_IF_FAILED(GetImageSize(cameraIndex, size));
        return images_->CreateImageScaled(format, cameraIndex, size[0], size[1], out);
    }
    HRESULT CreateImageScaled(std::uint32_t format, std::int32_t cameraIndex, std::uint32_t width, std::uint32_t height,
                              IImageSource** out) override
    {
        // The given size is final: the factor is not applied to it.
        return images_->CreateImageScaled(format, cameraIndex, width, height, out);
    }

private:
    Holder<ICameraImageProvider> images_;
    CountedBuffer<std::uint32_t> factors_;
};

class ScaledCameraSet final : public ComObject<ScaledCameraSet, IImageDepthRanges> {
public:
    HRESULT init(IImageDepthRanges* cameras, std::uint32_t count, const std::uint32_t* factors)
    {
        cameras_.retain(cameras);
        return factors_.assign(factors, count);
    }
    std::uint32_t GetCount() override { return cameras_->GetCount(); }
    HRESULT GetCameraDescription(std::int32_t cameraIndex, const Vector3* originOffset, std::uint32_t downscale,
                                 CameraDescription* out) override
    {
        // The factors compound: a downscale of 2 on an image with factor 4 asks the wrapped set
        // for 8.
        return cameras_->GetCameraDescription(cameraIndex, originOffset, downscale * factorOf(factors_, cameraIndex),
                                              out);
    }
    HRESULT GetCameraUsage(std::int32_t cameraIndex, CameraUsage* out) override
    {
        return cameras_->GetCameraUsage(cameraIndex, out);
    }
    CameraModelCode GetPixelModelCode() override { return cameras_->GetPixelModelCode(); }
    HRESULT getDepthRange(std::uint32_t image, float* nearDepth, float* farDepth) override
    {
        return cameras_->getDepthRange(image, nearDepth, farDepth);
    }

private:
    Holder<IImageDepthRanges> cameras_;
    CountedBuffer<std::uint32_t> factors_;
};

} // namespace

HRESULT createDownscaledImageSet(ICameraImageProvider** out, ICameraImageProvider* images, std::uint32_t count,
                                 const std::uint32_t* factors)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Equal counts give each image its own factor; with a shorter list, factorOf would quietly
    // answer 1 for the images past its end.
    if (!images || !factors || count != images->GetCount())
        return E_INVALIDARG;
    return createObject<ICameraImageProvider, DownscaledImageSet>(out, images, count, factors);
}

HRESULT createScaledCameraSet(IImageDepthRanges** out, IImageDepthRanges* cameras, std::uint32_t count,
                              const std::uint32_t* factors)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!cameras || !factors || count != cameras->GetCount())
        return E_INVALIDARG;
    return createObject<IImageDepthRanges, ScaledCameraSet>(out, cameras, count, factors);
}

} // namespace vm
