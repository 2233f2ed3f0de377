// An ortho projection sampled into a coloured point set that answers the
// stored-model interfaces, so that the model export writes it like a model:
// the depth layer is sampled on the lattice of a sampling distance (see
// ortho_sampling_grid.h), every sample whose four neighbouring pixel
// centres hold depths becomes a point in the component's local frame, and
// its colour is read from the colour layer at the same place.
//
// The cloud is cut into parts of at most `maxPointsPerPart` points (a side
// of k = trunc(sqrt(n)) samples, at least 2); neighbouring parts share
// their border samples, so a sample on a border between two parts belongs
// to both and one where four parts meet to all four. A part is laid out
// on first request; its points and colours are new objects on every
// request, in the same order and of the same count. Parts are built under
// one lock (the row cache's), so the export may ask for them from several
// threads.
//
// A georeferenced projection's world is its coordinate system's: each part
// goes through the system's part transformer into the component's work
// frame (a world point P becomes M (common(P) - O)), and its box is the
// transformer's bound of the bent sample box.
//
// Depths and colours are interpolated bilinearly between pixel centres:
// for a sample at (x, y) the pixels floor(x - 0.5) and the one to its
// right, likewise for rows; a neighbour past the frame is the last pixel.
#pragma once

#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/ortho/ortho_projection.h"
#include "applications/ortho/ortho_row_cache.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kDefaultMaxPointsPerPart = 5000000;

// The component the points are placed in: its work rotation M and origin
// O (a world point P becomes M (P - O), P in the common frame) and its
// similarity, handed out as the model's.
struct OrthoPointCloudFrame {
    Matrix3 rotation = Matrix3::identity();
    double origin[3] = {0, 0, 0};
    SimilarityTransform similarity = SimilarityTransform::identity();
};

struct IOrthoPointCloudSampling : IUnknown {
    static constexpr IID IID_ = makeGuid("D511D8C6-38B2-401C-BC2D-FD4C394F0C6B");
    // Lays the parts out again for another distance; every part is rebuilt
    // on its next request.
    virtual HRESULT SetSamplingDistance(double distance) = 0;
    // E_POINTER for a null out pointer, E_FAIL without a projection.
    virtual HRESULT GetSourceProjection(IOrthoProjection** out) = 0;
    virtual HRESULT GetPartLayout(OrthoPartLayout* out) = 0;
};

// The cloud as an IReconstruction (also IOrthoPointCloudSampling): the
// part count is getModelCount, getModel builds a part (E_INVALIDARG past
// the count), a part's loadMesh and loadColours its points and colours.
// The distance is raised to the sampling grid's minimum distance.
// E_INVALIDARG for a null projection, a projection without colour and
// depth layers, or a georeferenced one without a usable coordinate system
// (the projection's own error when it cannot make it).
HRESULT createOrthoPointCloud(IReconstruction** out, double distance, IOrthoProjection* projection,
                              const OrthoPointCloudFrame& frame, std::uint32_t maxPointsPerPart);

} // namespace vm
