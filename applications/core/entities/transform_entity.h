// TransformEntity: a persistent 4x4 single-precision matrix, row after row
// ("transform"). Saved as its 64 bytes; it has no data file of its own.
#pragma once

#include "applications/core/entities/entity.h"

namespace vm {

inline constexpr GUID kTransformEntityTypeId = makeGuid("41535911-1627-4801-9956-597AFF190C0E");
inline constexpr const char* kTransformEntityTypeName = "transform";

struct ITransformEntity : IEntity {
    static constexpr IID IID_ = kTransformEntityTypeId;

    virtual const float* GetMatrix() = 0;
    virtual void SetMatrix(const float* values) = 0;
};

// The matrix is set by the creator (SetMatrix) or by Load before use.
HRESULT createTransformEntity(ITransformEntity** out);

} // namespace vm
