// What the point set assembly of a part reads from the rest of the
// calculation: the region structure's box tree and part count, the part
// sample store's stored node boxes, part grids, cell-grid queries and
// sample levels, and the depth-sample object's camera of a key. The part
// geometry answers it from those objects; tests answer it with fakes.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/matrix.h"
#include "applications/mvs/fusion/sample_chunk.h"
#include "applications/mvs/fusion/sample_pyramid_file.h"

#include <cstdint>

namespace vm {

// A split of the box tree: a non-negative child is a split index, a
// negative child v is the part ~v; the first child lies below the value.
struct PartTreeSplit {
    std::uint32_t axis;
    float value;
    std::int32_t first;
    std::int32_t second;
};
static_assert(sizeof(PartTreeSplit) == 16);

struct IPartPointSource : IUnknown {
    static constexpr IID IID_ = makeGuid("0AD0D6F3-7325-4059-8E15-453558ADD2EF");

    virtual HRESULT getTree(const PartTreeSplit** outSplits, std::uint64_t* outCount, std::int32_t* outRoot) = 0;
    virtual std::uint32_t partCount() = 0;
    // Origin then cell size of the part's own grid.
    virtual HRESULT getStoredPartGrid(std::uint32_t part, Vector4f* outOriginAndCell) = 0;
    // The part's cell (node) box, minimum then maximum.
    virtual HRESULT getStoredNodeBox(std::uint32_t part, Vector4f* outBox) = 0;
    virtual HRESULT queryPartCellGrid(std::uint32_t part, const Vector4f& boxMin, const Vector4f& boxMax,
                                      ICellGridQuery** out) = 0;
    virtual HRESULT readPartLevel(std::uint32_t part, std::uint32_t level, ISampleLevel** out) = 0;
    virtual std::uint32_t getCameraCount() = 0;
    // E_FAIL for a key of no camera.
    virtual HRESULT getCameraOfKey(std::uint32_t key, std::uint32_t* outCamera) = 0;
};

} // namespace vm
