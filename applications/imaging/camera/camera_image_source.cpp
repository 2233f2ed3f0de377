/*
 * Turns a component's normalised camera records into pixel-unit descriptions and keeps one usage
 * record per camera. Creation works out the relative placement once, then sends each camera
 * through the same description path that callers use later, so a camera that cannot be described
 * stops creation. A description joins the camera record, the input that record points to, and an
 * undistorted geometry built just for its window matrix. Usage queries answer from the stored
 * table without going back to the component.
 */
#include "applications/imaging/camera/camera_image_source.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/math/pinhole_camera.h"
#include "applications/imaging/camera/undistorted_bitmap_source.h"
#include "applications/imaging/input/image_metadata.h"

#include <algorithm>
#include <cstring>

namespace vm {
namespace {

// Images smaller than this on either side take no part in meshing or
// texturing.
constexpr std::uint32_t kMinUsableSide = 32;

class CameraImageSource final : public ComObject<CameraImageSource, ICameraImageSource, ICameraInputMap> {
public:
    // computeUsage calls GetCameraDescription, which reads both holders and the transform, so all
    // of them must be in place before the loop at the end runs.
    HRESULT init(const SimilarityTransform* transform, ISfmPipeline* inputList, IComponentCameras* component)
    {
        if (!inputList || !component)
            return E_INVALIDARG;
        inputList_.retain(inputList);
        component_.retain(component);
        if (transform) {
            // M = T o C^-1, taken as the inverse of C o T^-1.
            const SimilarityTransform* own = component->getSimilarity();
            // A component without a similarity counts as unmoved, and M is then T itself. In
            // scales alone: with C at 2 and T at 6, C o T^-1 scales by 1/3 and its inverse by 3,
            // which leads from the present placement to the wanted one.
            const SimilarityTransform c = own ? *own : SimilarityTransform::identity();
            SimilarityTransform inverseT, cAfterInverseT;
            invertSimilarity(*transform, inverseT);
            composeSimilarity(cAfterInverseT, c, inverseT);
            invertSimilarity(cAfterInverseT, transform_);
            transformSet_ = true;
        }
        const std::uint32_t count = component->getCameraCount();
        VM_RETURN_IF_FAILED(usage_.reallocate(count));
        for (std::uint32_t i = 0; i < count; ++i)
            VM_RETURN_IF_FAILED(computeUsage(i, usage_[i]));
        return S_OK;
    }

    // ICameraImageSource
    std::uint32_t GetCount() override { return component_->getCameraCount(); }

    // Fields of `out` are filled as the steps succeed, so after a failure it may be partly written
    // and must not be used.
    HRESULT GetCameraDescription(std::int32_t cameraIndex, const Vector3* originOffset, std::uint32_t downscale,
                                 CameraDescription* out) override
    {
        if (!out)
            return E_POINTER;
        if (downscale == 0)
            return E_INVALIDARG;
        CameraRecord record;
        VM_RETURN_IF_FAILED(component_->getCamera(indexOf(cameraIndex), &record));
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(inputList_->getInput(record.inputIndex, input.put()));
        if (!input)
            return E_UNEXPECTED;
        std::uint32_t sourceSize[2] = {0, 0};
        VM_RETURN_IF_FAILED(input->getSize(&sourceSize[0], &sourceSize[1]));
        const std::uint32_t w = sourceSize[0] / downscale;
        const std::uint32_t h = sourceSize[1] / downscale;

        // The geometry is built from the intrinsics as recorded, so this copy has to come before
        // it and the conversion to pixels after it.
        out->intrinsics = record.intrinsics;
        Holder<IUndistortedBitmapSource> geometry;
        VM_RETURN_IF_FAILED(createUndistortedSourceBGRA8(nullptr, component_->getCameraModelCode(),
                                                         &out->intrinsics, kUndistortFitInner, kUndistortFitToSource,
                                                         1, geometry.put(), sourceSize));
        // The source is created with the full input size and only then told the downscaled output
        // size, which the window matrix has to match.
        geometry->SetOutputSize(w, h);
        if (FAILED(geometry->GetWindowMatrix(out->undistortedMatrix.m)))
            out->undistortedMatrix = Matrix3{};

        // Recorded intrinsics are fractions of the longer side, with the principal point measured
        // from the image centre. For 4000 x 3000 at downscale 2, m is 2000: focal 0.8 becomes
        // 1600, cx 0.01 becomes 20 + 1000 = 1020, and cy -0.02 becomes -40 + 750 = 710.
        const double m = static_cast<double>(std::max(w, h));
        out->intrinsics.focal = record.intrinsics.focal * m;
        out->intrinsics.cx = record.intrinsics.cx * m + w * 0.5;
        out->intrinsics.cy = record.intrinsics.cy * m + h * 0.5;

        PinholeCamera pose{Matrix3{}, record.rotation, record.translation};
        // A point X moves to X' = s M.R X + M.t, and R' X' + t' then works out to s (R X + t).
        // Camera coordinates grow by s as a whole, so the point still projects to the same pixel
        // and the intrinsics need no change.
        if (transformSet_) {
            // R' = R M.R^T, t' = M.s t - R' M.t.
            const Matrix3 rotation = productWithTransposed(record.rotation, transform_.rotation);
            Vector3 moved;
            multiplyMatrix3Vector(rotation, transform_.translation, moved);
            const double s = transform_.scale;
            pose.rotation = rotation;
            pose.translation = {s * record.translation.x - moved.x, s * record.translation.y - moved.y,
                                s * record.translation.z - moved.z};
        }
        // The shift comes after the new placement, so the offset is measured in the re-expressed
        // coordinates, not in the component's own.
        if (originOffset)
            shiftCameraOrigin(*originOffset, pose);
        out->rotation = pose.rotation;
        out->translation = pose.translation;
        out->width = w;
        out->height = h;
        return S_OK;
    }

    HRESULT GetCameraUsage(std::int32_t cameraIndex, CameraUsage* out) override
    {
        if (!out)
            return E_POINTER;
        // A negative index becomes 0, which is still refused when there are no cameras.
        const std::uint32_t index = indexOf(cameraIndex);
        if (index >= usage_.size())
            return E_INVALIDARG;
        *out = usage_[index];
        return S_OK;
    }

    CameraModelCode GetPixelModelCode() override { return pixelModelCode(component_->getCameraModelCode()); }

    // ICameraInputMap
    HRESULT GetInputList(ISfmPipeline** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!inputList_)
            return E_FAIL;
        return inputList_.copyTo(out);
    }

    // Unlike the description and usage calls, this does not fold negatives to camera 0: -1 reaches
    // the component as 4294967295.
    HRESULT GetInputIndex(std::int32_t cameraIndex, std::uint32_t* out) override
    {
        if (!out)
            return E_POINTER;
        CameraRecord record;
        VM_RETURN_IF_FAILED(component_->getCamera(static_cast<std::uint32_t>(cameraIndex), &record));
        *out = record.inputIndex;
        return S_OK;
    }

private:
    static std::uint32_t indexOf(std::int32_t cameraIndex)
    {
        return cameraIndex < 0 ? 0u : static_cast<std::uint32_t>(cameraIndex);
    }

    // Fills one usage record. Any failed read is returned and ends creation through init.
    HRESULT computeUsage(std::uint32_t index, CameraUsage& usage)
    {
        CameraDescription description;
        // Downscale 1 keeps the input's full size, so the minimum-side test below judges the
        // original image. The pose in this description is not used.
        VM_RETURN_IF_FAILED(GetCameraDescription(static_cast<std::int32_t>(index), nullptr, 1, &description));
        CameraRecord record;
        VM_RETURN_IF_FAILED(component_->getCamera(index, &record));
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(inputList_->getInput(record.inputIndex, input.put()));
        if (!input)
            return E_UNEXPECTED;
        GUID kind{};
        VM_RETURN_IF_FAILED(input->getClassId(&kind));
        const std::uint32_t flags = input->getInputFlags();
        const bool excluded = (record.cameraFlags & kCameraFlagExcluded) != 0;
        // Either side can rule a camera out: the input through its disabled flag, or the camera
        // through its own excluded flag.
        const bool usable = (flags & kInputDisabled) == 0 && !excluded;
        const bool meshing = usable && (flags & kInputNotInMeshing) == 0;
        const bool scan = kind == kLaserScanInputKind;
        usage.imageMeshing = meshing && !scan;
        usage.scanMeshing = meshing && scan;
        usage.texturing = usable && (flags & kInputNotInTexturing) == 0;
        // This override comes last so that it beats the flags. A side of exactly 32 passes, while
        // a 4000 x 31 image loses all three uses. The weights and the depth-map downscale are
        // still filled in.
        if (record.intrinsics.focal == 0.0 || description.width < kMinUsableSide ||
            description.height < kMinUsableSide)
            usage.imageMeshing = usage.texturing = usage.scanMeshing = 0;
        usage.colorsWeight = input->getTexturingWeight();
        usage.depthsWeight = input->getMeshingWeight();
        usage.depthMapDownscale = static_cast<std::uint32_t>(input->getDepthMapDownscale());
        return S_OK;
    }

    Holder<ISfmPipeline> inputList_;
    Holder<IComponentCameras> component_;
    SimilarityTransform transform_ = SimilarityTransform::identity();
    // While false, transform_ is not read and poses keep their recorded scale and rotation.
    bool transformSet_ = false;
    CountedBuffer<CameraUsage> usage_;
};

} // namespace

// Pixel descriptions carry a principal point even if the recorded form had none, so the focal-only
// forms become focal plus centre. Only bits 8 to 15 change: form 3 in 0x0305 gives 0x0105, and
// form 2 in 0x0205 gives 0x0405.
CameraModelCode pixelModelCode(CameraModelCode code)
{
    const std::uint32_t form = cameraModelForm(code);
    const std::uint32_t pixelForm = form == kFormFocal || form == kFormFocalCentre || form == kFormFocalFixed
                                        ? kFormFocalCentre
                                        : kFormFullK;
    return (code & ~0xFF00u) | (pixelForm << 8);
}

HRESULT createCameraImageSource(ICameraImageSource** out, const SimilarityTransform* transform,
                                ISfmPipeline* inputList, IComponentCameras* component)
{
    if (!out)
        return E_POINTER;
    return createObject<ICameraImageSource, CameraImageSource>(out, transform, inputList, component);
}

} // namespace vm
