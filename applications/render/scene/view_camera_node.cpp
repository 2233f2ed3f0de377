/*
 * Implements the view camera: a scene node that turns its settings and its world transform into
 * camera and projection matrices and owns a block of texels. Setters store a value and then
 * notify, and the matrices are computed afresh on each request, so nothing cached can go stale.
 * The projection type steers most of it: it sets the near and far planes, selects perspective or
 * parallel scaling and may replace the pose's axes by those of a fixed view. computeViewProjection
 * is the one method here that writes the world transform directly.
 */
#include "applications/render/scene/view_camera_node.h"

#include "applications/core/base/memory.h"
#include "applications/render/scene/scene_node.h"

#include <cstring>

namespace vm {

namespace {

// Rows 0 to 2 (x, y and viewing axes) of the fixed views, in type order
// from Top.
constexpr float kFixedViewAxes[6][3][3] = {
    {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, // top: looking down
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, // bottom
    {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}}, // left
    {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, // right
    {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, // front
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, // back
};

class ViewCameraNode final : public SceneNodeObject<ViewCameraNode, IViewCamera> {
public:
    // The camera owns the texel block, so pointers lent out by getImage and setImageSize end with
    // it.
    ~ViewCameraNode() override { freeBlock(image_); }

    HRESULT init() { return setName(u"ViewCamera"); }

    float getNear() override { return near_; }
    float getFar() override { return far_; }
    float getFocal() override { return focal_; }
    HRESULT setFocal(float value) override
    {
        focal_ = value;
        return notifyChange(NodeChangeFlags::ChangeCamera);
    }
    float getOrthoFactor() override { return orthoFactor_; }
    HRESULT setOrthoFactor(float value) override
    {
        orthoFactor_ = value;
        return notifyChange(NodeChangeFlags::ChangeCamera);
    }
    float getFrameAspect() override { return frameAspect_; }
    HRESULT setFrameAspect(float value) override
    {
        frameAspect_ = value;
        return notifyChange(NodeChangeFlags::ChangeCamera);
    }
    // Any value is stored. getProjectionMatrix treats one it does not know like Height, the mode
    // without a correction.
    HRESULT setFitMode(std::uint32_t mode) override
    {
        fitMode_ = mode;
        return notifyChange(NodeChangeFlags::ChangeCamera);
    }
    std::uint32_t getFitMode() override { return fitMode_; }
    HRESULT setViewPair(const ViewPair* pair) override
    {
        if (!pair)
            return E_INVALIDARG;
        // Copied, so the caller's pair need not outlive the call.
        viewPair_ = *pair;
        return notifyChange(NodeChangeFlags::ChangeCamera);
    }
    // Points into the node: valid as long as the camera lives, and it shows the values of a later
    // setViewPair.
    const ViewPair* getViewPair() override { return &viewPair_; }
    HRESULT setProjectionType(std::uint32_t type) override
    {
        // Both planes are set anew from the type, with far beyond near in either case. No other
        // method writes them, so the differences getProjectionMatrix divides by are not zero.
        far_ = kViewCameraFar;
        // A parallel view shows what lies behind its position too.
        near_ = type == ViewProjection::Perspective ? kViewCameraNear : kViewCameraParallelNear;
        projectionType_ = type;
        return notifyChange(NodeChangeFlags::ChangeCamera);
    }
    std::uint32_t getProjectionType() override { return projectionType_; }

    // Lends the block without giving it away. The pointer holds until the next setImageSize or the
    // end of the camera.
    HRESULT getImage(std::uint32_t* width, std::uint32_t* height, std::uint32_t** texels) override
    {
        if (!width || !height || !texels)
            return E_POINTER;
        *width = imageWidth_;
        *height = imageHeight_;
        *texels = image_;
        return S_OK;
    }

    HRESULT setImageSize(std::uint32_t width, std::uint32_t height, std::uint32_t** texels) override
    {
        // The old block goes first, so its pointers are dead even if the new request fails, and
        // both blocks never exist at once. Clearing the fields right away keeps a failed call from
        // leaving a freed pointer or an old size.
        freeBlock(image_);
        image_ = nullptr;
        imageWidth_ = 0;
        imageHeight_ = 0;
        // Widened before multiplying: two 32-bit sides always fit in 64 bits. Only the step to
        // bytes can overflow, as with 2^31 x 2^31 texels, where 2^62 x 4 is 2^64.
        const std::uint64_t count = std::uint64_t{width} * height;
        // A zero side skips the allocation and is no error: 0 x 5 keeps those sides with a null
        // block.
        if (count != 0) {
            // A size product that overflows asks for the largest block,
            // which fails instead of wrapping to a small one.
            image_ = static_cast<std::uint32_t*>(allocateBlock(saturatingBytes(count, sizeof(std::uint32_t))));
            if (!image_) {
                if (texels)
                    *texels = nullptr;
                (void)notifyChange(NodeChangeFlags::ChangeImage);
                return E_OUTOFMEMORY;
            }
        }
        imageWidth_ = width;
        imageHeight_ = height;
        if (texels)
            *texels = image_;
        return notifyChange(NodeChangeFlags::ChangeImage);
    }

    HRESULT getCameraMatrix(float out[16]) override
    {
        if (!out)
            return E_POINTER;
        // Starts from the pose, so the position in row 3 survives when a fixed view replaces the
        // axes below.
        std::memcpy(out, world_, sizeof world_);
        if (isFixedViewProjection(projectionType_)) {
            // The types from Top on count up in table order: 4097 takes row set 0 and 4102 row set
            // 5. A new fixed type needs a table entry at the matching place, or the index runs
            // past the end.
            const auto& axes = kFixedViewAxes[projectionType_ - ViewProjection::Top];
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c)
                    out[r * 4 + c] = axes[r][c];
                out[r * 4 + 3] = 0.0f;
            }
        }
        return S_OK;
    }

    HRESULT getUpDirection(float out[4]) override
    {
        if (!out)
            return E_POINTER;
        float camera[16];
        VM_RETURN_IF_FAILED(getCameraMatrix(camera));
        // Element 10 is the z part of the viewing axis. Only an exact zero counts as level; the
        // slightest tilt gives the vertical (0, 0, 1).
        if (camera[10] == 0.0f) {
            // Copies row 2, the viewing axis with its fourth element. For the front view this is
            // (0, -1, 0, 0).
            std::memcpy(out, camera + 8, 4 * sizeof(float));
        } else {
            out[0] = 0.0f;
            out[1] = 0.0f;
            out[2] = 1.0f;
            out[3] = 0.0f;
        }
        return S_OK;
    }

    HRESULT getProjectionMatrix(float out[16], std::uint32_t width, std::uint32_t height) override
    {
        if (!out)
            return E_POINTER;
        // An empty target has no aspect: the caller keeps its last matrix.
        if (width == 0 || height == 0)
            return E_INVALIDARG;
        const bool perspective = projectionType_ == ViewProjection::Perspective;
        // With the defaults this is 2.44 for perspective and 0.0244 for parallel views, before the
        // frame aspect divides it.
        float s = perspective ? focal_ * 2.0f : orthoFactor_ * focal_;
        s = s / frameAspect_;
        const float w = static_cast<float>(width);
        const float h = static_cast<float>(height);
        // Height over width keeps the picture undistorted. The minus sign mirrors x, so the
        // camera's x axis points left on the target.
        float x = -(h * s / w);
        // Cancels the height over width in x, leaving the plain scale there, and enlarges y by the
        // same factor. At 800 x 600 both grow by 4/3.
        if (fitMode_ == ViewFitMode::Width) {
            x *= w / h;
            s *= w / h;
        } else if (fitMode_ == ViewFitMode::Pixels) {
            // Cancels the division by the frame aspect, so the y scale becomes the undivided value
            // over the height in pixels, and x the same over the width.
            x *= frameAspect_ / h;
            s *= frameAspect_ / h;
        }
        std::memset(out, 0, 16 * sizeof(float));
        out[0] = x;
        out[5] = s;
        if (perspective) {
            // Maps depth to 0 at the near plane and 1 at the far plane after the division by w,
            // which element 11 sets to the depth itself.
            const float a = far_ / (far_ - near_);
            out[10] = a;
            out[11] = 1.0f;
            out[14] = -near_ * a;
        } else {
            // Linear depth without a division, as w stays 1. With planes at -10000 and 10000 the
            // offset is 0.5.
            const float a = 1.0f / (far_ - near_);
            out[10] = a;
            out[14] = -near_ * a;
            out[15] = 1.0f;
        }
        return S_OK;
    }

    HRESULT computeViewProjection(const float matrix[16], std::uint32_t width, std::uint32_t height) override
    {
        if (!matrix)
            return E_INVALIDARG;
        float projection[16];
        // Done before world_ is touched, so an empty target leaves the transform as it was.
        const HRESULT hr = getProjectionMatrix(projection, width, height);
        if (FAILED(hr))
            return hr;
        float product[16];
        multiplyRowMatrices(projection, matrix, product);
        // Replaces the node's world transform, so a getCameraMatrix call after this starts from
        // the product and not from the pose. The product is built in a separate array because the
        // given matrix may be the world transform itself.
        std::memcpy(world_, product, sizeof world_);
        return hr;
    }

private:
    float near_ = kViewCameraNear;
    float far_ = kViewCameraFar;
    float focal_ = kViewCameraFocal;
    float frameAspect_ = kViewCameraFrameAspect;
    float orthoFactor_ = kViewCameraOrthoFactor;
    std::uint32_t projectionType_ = ViewProjection::Perspective;
    // Null whenever the image is empty; otherwise a block of imageWidth_ x imageHeight_ texels
    // owned by the camera.
    std::uint32_t* image_ = nullptr;
    std::uint32_t imageWidth_ = 0;
    std::uint32_t imageHeight_ = 0;
    ViewPair viewPair_{1.0f, -1};
    std::uint32_t fitMode_ = ViewFitMode::Height;
};

} // namespace

HRESULT createViewCamera(IViewCamera** out)
{
    if (!out)
        return E_POINTER;
    return createObject<IViewCamera, ViewCameraNode>(out);
}

} // namespace vm
