// The read-back forms of a stored cell grid: the box query (the points of
// the cells a box touches, with their references into the lists) and the
// sample chunk (the whole part's samples, pairs regrouped by list), which
// also passes image-block requests on to the source it was read from.
#pragma once

#include "applications/mvs/fusion/camera_frustum.h"
#include "applications/mvs/fusion/cell_grid_file.h"
#include "applications/mvs/fusion/sample_set.h"

#include <cstdint>

namespace vm {

struct ICellGridQuery : IUnknown {
    static constexpr IID IID_ = makeGuid("326BD661-AB9C-4AA8-94DE-8E1332E08C70");

    virtual HRESULT getQueryPoints(const QueryPoint** outData, std::uint64_t* outCount) = 0;
    virtual HRESULT getReferences(const std::uint32_t** outData, std::uint64_t* outCount) = 0;
    virtual HRESULT getLists(const ImageList** outData, std::uint64_t* outCount) = 0;
    // origin then cellSize; min then max. Both required.
    virtual HRESULT getGrid(Vector4f* outOriginAndCell, Vector4f* outBounds) = 0;
};

// Reads a cell-grid block from the stream and keeps the cells that the box
// (min, max) touches. Consumes the caller's reference to the stream.
HRESULT queryCellGrid(ICellGridQuery** out, const Vector4f& boxMin, const Vector4f& boxMax, IStream* stream);

// One image block of a part's stored samples, as the part sample store
// hands it out.
struct ImageBlockInfo {
    Vector4f lower;
    Vector4f upper;
    std::uint32_t pointCount;
    std::uint32_t firstPoint;
    std::uint32_t partIndex;
    std::uint32_t unused;
};

static_assert(sizeof(ImageBlockInfo) == 48);

// What a sample chunk uses of the store it was read from.
struct ICellGridSource : IUnknown {
    static constexpr IID IID_ = makeGuid("f0270021-f016-44f7-811a-1d81d201336f");

    virtual HRESULT openPartCellGrid(std::uint32_t partIndex, IStream** outStream) = 0;
    virtual bool hasImageBlocks(std::uint32_t imageKey) = 0;
    virtual HRESULT readImageBlocks(std::uint32_t imageKey, const CameraFrustum* frustum, std::uint32_t pointCapacity,
                                    std::uint32_t blockCapacity, Vector4f* outPoints, float* outWeights,
                                    ImageBlockInfo* outInfos) = 0;
    virtual HRESULT countImageBlocks(std::uint32_t imageKey, const CameraFrustum* frustum, std::uint32_t* outPoints,
                                     std::uint32_t* outBlocks) = 0;
};

// Answers ISampleKind (and IUnknown) only.
struct ISampleChunk : ISampleKind {
    virtual std::uint32_t partIndex() = 0;
    virtual bool hasImageBlocks(std::uint32_t imageKey) = 0;
    virtual HRESULT readImageBlocks(std::uint32_t imageKey, const CameraFrustum* frustum, std::uint32_t pointCapacity,
                                    std::uint32_t blockCapacity, Vector4f* outPoints, float* outWeights,
                                    ImageBlockInfo* outInfos) = 0;
    virtual HRESULT countImageBlocks(std::uint32_t imageKey, const CameraFrustum* frustum, std::uint32_t* outPoints,
                                     std::uint32_t* outBlocks) = 0;
    virtual HRESULT getPoints(const Vector4f** outData, std::uint64_t* outCount) = 0;
    virtual HRESULT getPointsAndRadii(const Vector4f** outPoints, const float** outRadii,
                                      std::uint64_t* outCount) = 0;
    virtual HRESULT getPairs(const ObservationPair** outData, std::uint64_t* outCount) = 0;
    virtual HRESULT getLists(const ImageList** outData, std::uint64_t* outCount) = 0;
    // Frees the points and radii; the pairs and lists stay.
    virtual void releasePointData() = 0;
};

// Opens the part's cell grid through the source and reads it whole. The
// chunk keeps a reference to the source; the caller's own reference is
// consumed on every path.
HRESULT readSampleChunk(ISampleChunk** out, ICellGridSource* source, std::uint32_t partIndex);

} // namespace vm
