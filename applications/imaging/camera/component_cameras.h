// What the camera image objects read of a reconstruction component: its
// cameras (pose, intrinsics, input index and flags), the camera-model code
// they share and the similarity applied to the component since alignment.
// The component implements this beside its own interface, whose operations
// of the same names these are.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/similarity_transform.h"
#include "applications/imaging/lens/camera_record.h"

#include <cstdint>

namespace vm {

struct IComponentCameras : IUnknown {
    static constexpr IID IID_ = makeGuid("B3906ECA-479B-4F0A-8343-94D7429330C0");

    virtual std::uint32_t getCameraCount() = 0;
    // Copies camera `index`; E_INVALIDARG for an index at or beyond the
    // count (out untouched).
    virtual HRESULT getCamera(std::uint32_t index, CameraRecord* out) = 0;
    virtual CameraModelCode getCameraModelCode() = 0;
    // Never null for a component; the record lives as long as it does.
    virtual const SimilarityTransform* getSimilarity() = 0;
};

} // namespace vm
