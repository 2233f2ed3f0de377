// The camera set of a component expressed in a model's frame, as the
// adaptive unwrap's texel-size field reads it: per camera its focal length
// in pixels of the full image and its 3 x 4 projection, scaled so that the
// image area [0, W) x [0, H) maps to [-0.5, 0.5)^2 after the division by
// the third row, whose value is the depth in model units.
//
// The set stands over a camera image source (whose K has the principal
// point from the image's top-left corner and pixel centres at i + 0.5); the
// projection is K [R | t] followed by x / W - 0.5, y / H - 0.5. When the
// source describes the cameras in the component's frame, the similarity
// from that frame into the model's re-expresses them.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/similarity_transform.h"
#include "applications/document/component/component.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/imaging/camera/camera_image_source.h"

#include <cstdint>

namespace vm {

struct CameraProjectionRecord {
    double focal; // K[0][0] of the described image
    double block[9]; // the projection's 3 x 3 part, row-major
    double translation[3]; // its fourth column
};

struct IModelCameraSet : IUnknown {
    static constexpr IID IID_ = makeGuid("6A0F2C7E-43D1-4B8E-9C55-1E7B0D3A9F42");
    virtual std::uint32_t GetCameraCount() = 0;
    // The camera described at `downscale` (1: the full image), measured
    // from `originOffset` when one is given, as the source does.
    // E_INVALIDARG for an index past the cameras or a null out; E_FAIL for
    // a camera the source describes without a usable geometry (a focal
    // length or image size that is not positive, a value that is not
    // finite); a failure of the source is returned.
    virtual HRESULT GetCameraProjection(std::uint32_t camera, const Vector3* originOffset, std::uint32_t downscale,
                                        CameraProjectionRecord* out) = 0;
};

// `cameras` may be null (a set without cameras). `componentToModel` null:
// the source already describes the cameras in the model's frame.
// E_INVALIDARG for a similarity whose scale is not a positive finite number.
HRESULT createModelCameraSet(IModelCameraSet** out, ICameraImageSource* cameras,
                             const SimilarityTransform* componentToModel);

// The similarity taking the component's points into the model's frame: the
// model's pose after the inverse of the component's own similarity (none:
// the identity). E_INVALIDARG for a null argument or a scale that is not a
// positive finite number.
HRESULT componentToModelSimilarity(IReconstruction* model, IComponent* component, SimilarityTransform* out);

} // namespace vm
