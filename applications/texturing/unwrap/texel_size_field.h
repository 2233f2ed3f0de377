// The texel-size field of the adaptive unwrap: for a point of the model,
// the size of one pixel of the finest camera seeing it there (its depth
// over its focal length). A k-d tree over the model's region, split first
// at the mean of the sparse points until a leaf holds at most 256 of them,
// then in space while a leaf has several observing cameras and is larger
// than 16 times the mean volume per point; each leaf names the camera with
// the smallest depth / f at its centre among those observing its points.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/document/component/component.h"
#include "applications/document/modelstore/model_store_types.h"
#include "applications/texturing/unwrap/model_camera_set.h"

#include <cstdint>

namespace vm {

// Rows of a camera's 3 x 4 projection in the model's frame (image area
// [-0.5, 0.5)^2 after the division by depth = r2 . p + r2[3]) and 1 / f.
struct CameraProjection {
    double r0[4];
    double r1[4];
    double r2[4];
    double inverseFocal;
};

// A sparse point as the field reads it: (x, y, z) / w in the component's
// frame; flags bit value 2 excludes it; each observation begins with the
// observing camera's index (u32), observations `observationStride` bytes
// apart.
struct FieldPointRecord {
    double position[4];
    std::uint8_t flags;
    std::uint32_t observationCount;
    const void* observations;
    std::uint32_t observationStride;
};

inline constexpr std::uint8_t kFieldPointExcluded = 2;

struct TexelFieldInput {
    float box[6]; // minimum x, y, z, maximum x, y, z (model frame)
    double transform[13]; // row-major M, translation T, scale s: q = s M p + T
    std::uint64_t pointCount;
    const FieldPointRecord* points;
    std::uint32_t cameraCount;
    const CameraProjection* cameras;
};

struct ITexelSizeField : IUnknown {
    static constexpr IID IID_ = makeGuid("3EBE860A-1FF8-40ED-BE19-849118D8D813");
    // One texel size per vertex; vertices are relative to `offset`. The
    // default value where the leaf names no camera. E_INVALIDARG when the
    // mesh box (model frame) is not inside the field's box or an array is
    // null with vertices.
    virtual HRESULT EvaluateTexelSizes(std::uint32_t count, const Float4* vertices, const double offset[3],
                                       const double meshMin[3], const double meshMax[3], float* values) = 0;
    virtual float GetDefaultValue() = 0;
    virtual std::uint32_t GetLeafCount() = 0;
    virtual std::uint32_t GetNodeCount() = 0;
    // The camera of the leaf holding p (-1 for none).
    virtual std::int32_t GetLeafCamera(const double p[3]) = 0;
};

// Builds the field. Observations naming a camera at or past the camera
// count are skipped. E_UNEXPECTED when no point lies in the (enlarged)
// box or a leaf region's points are seen by no camera, E_INVALIDARG for a
// null input, E_OUTOFMEMORY, E_POINTER for a null out.
HRESULT createTexelSizeField(ITexelSizeField** out, const TexelFieldInput* input, float defaultValue);

// The camera's `CameraProjection`: the record's rows and 1 / f.
CameraProjection cameraProjectionOf(const CameraProjectionRecord& record);

// The field over a component's tie points and the cameras of a model
// camera set (each read at full size from no origin offset): `box` in the
// model's frame, `transform` from the component's frame into it (row-major
// M, T, s). The first camera whose projection cannot be read ends the build
// with its code, as does a failure of the component's points. E_INVALIDARG
// for a null argument.
HRESULT createTexelSizeFieldFromComponent(ITexelSizeField** out, const float box[6], const double transform[13],
                                          IComponent* component, IModelCameraSet* cameras, float defaultValue);

} // namespace vm
