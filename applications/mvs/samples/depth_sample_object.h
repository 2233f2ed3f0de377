// DepthSampleObject: the spatial index through which meshing reads the raw
// depth samples of a calculation. Its inputs are the data objects of the
// calculation (one depth result per photo depth map or laser scan), whose
// samples come in pieces with a depth range. A box tree splits space: inner
// nodes split one axis, leaves list, per data object, the pieces whose
// frustum boxes fall in the leaf (one data object's run of pieces in a leaf
// is a block). Beside the tree: one camera record per data object, a
// key-to-camera table and the data objects themselves.
//
// Tree references: r >= 0 names nodes[r], a negative r names leaves[~r]; the
// first child holds what lies below the split value, the second the rest.
//
// Stored form ("TBDS", version 2): an 80-byte header {tag, version, data
// object count, root, origin (3 doubles), rotation (9 floats, row by row), 4
// reserved bytes}, then one zlib stream holding the cameras, nodes, leaves,
// blocks and piece ids as count-prefixed arrays (written in calls of at most
// 65536 elements, each call in byte-plane order of the part's element size:
// 112, 16, 80, 12, 4), then the key-to-camera table (element size 1) as a
// u64 count and (key, camera) pairs in the table's walk order. The element
// size is set before a part's count is written, so the piece-id count goes
// out as two plane-ordered 4-byte halves; the other counts are not a
// multiple of their size and go out as they are.
//
// A stored object is trusted only after a check of everything an index is
// taken from (see loadDepthSampleObject).
//
// Threads: built or loaded once, then read by any number of threads without
// a lock.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mvs/samples/depth_result.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kDepthSampleBlockTag = 0x53444254; // "TBDS"
inline constexpr std::uint32_t kDepthSampleBlockVersion = 2;

struct DepthSampleLeaf {
    Vector4f boxMin;  // w: the smallest raw sample size
    Vector4f boxMax;  // w: the largest raw sample size
    Vector4f cellMin;
    Vector4f cellMax;
    std::uint32_t reserved;
    std::uint32_t sampleCount;
    std::uint32_t firstBlock;
    std::uint32_t blockCount;
};
static_assert(sizeof(DepthSampleLeaf) == 80);

struct DepthSampleNode {
    std::uint32_t axis; // 0 x, 1 y, 2 z
    float split;
    std::int32_t first;
    std::int32_t second;
};
static_assert(sizeof(DepthSampleNode) == 16);

struct DepthSampleBlock {
    std::uint32_t key;
    std::uint32_t firstPiece;
    std::uint32_t pieceCount;
};
static_assert(sizeof(DepthSampleBlock) == 12);

struct DepthSampleCamera {
    float rows[16];       // c0, c1, c2 per unit depth and the centre, in the object's frame
    float pieceWidth;
    float pieceHeight;
    float window[4];      // left / W, top / H, covered width / W, covered height / H
    float depthLimit;
    std::uint32_t piecesX;
    std::uint32_t piecesY;
    std::uint32_t cameraIndex;
    std::uint32_t key;
    float weight;
};
static_assert(sizeof(DepthSampleCamera) == 112);

// What regionBoundsInFrame gives for a region box.
struct RegionInFrame {
    Vector4f min;
    Vector4f max;
    Vector4f centre;      // centre - origin, w 1
    Vector4f halfExtents; // w 0
    Vector4f axes[3];     // rotated into the frame
    Vector4f rotation[3]; // the frame's rotation rows, w 0
};
static_assert(sizeof(RegionInFrame) == 160);

// The region box in the frame at `origin` turned by `rotation` (rows): its
// centre and axes in the frame and the bounds of its eight corners.
RegionInFrame regionInFrame(const ReconstructionRegionBox& region, const double origin[3], const float rotation[9]);

// The leaf and block records, as the leaf load scheduler of a sample
// collection reads them. Indices are within the object's counts.
struct ILeafBlockSource : IUnknown {
    static constexpr IID IID_ = makeGuid("09d7acbb-0a1c-4b0a-a626-71fcac8e35d6");

    virtual const DepthSampleLeaf* getLeaf(std::uint32_t index) = 0;
    virtual const DepthSampleBlock* getBlock(std::uint32_t index) = 0;
};

// Answers ILeafBlockSource too.
struct IDepthSampleSource : ILeafBlockSource {
    static constexpr IID IID_ = makeGuid("84D057EC-FF0F-4DA9-8983-DB1C67D95D21");

    virtual std::int32_t getRoot() = 0;
    virtual std::uint32_t getPieceId(std::uint32_t index) = 0;
    virtual std::uint32_t getLeafCount() = 0;
    virtual std::uint32_t getNodeCount() = 0;
    virtual std::uint32_t getBlockCount() = 0;
    virtual std::uint32_t getCameraCount() = 0;
    // 0 when the key is absent or the table empty (the same as camera 0).
    virtual std::uint32_t getCameraOfKey(std::uint32_t key) = 0;
    virtual const float* getRotation() = 0;
    virtual const double* getOrigin() = 0;
    // Indices within the counts above.
    virtual const DepthSampleNode* getNode(std::uint32_t index) = 0;
    virtual const DepthSampleCamera* getCamera(std::uint32_t index) = 0;
    // E_POINTER for a null out, E_INVALIDARG for an absent key, E_FAIL when
    // the key's camera has no data object.
    virtual HRESULT getDataObject(std::uint32_t key, IDepthResult** out) = 0;
    // E_INVALIDARG for a null region, E_POINTER for a null out.
    virtual HRESULT regionBoundsInFrame(const ReconstructionRegionBox* region, RegionInFrame* out) = 0;
    // The stored form at the stream's position; E_INVALIDARG for a null
    // stream, E_FAIL for a short header, the stream's failures unchanged.
    virtual HRESULT writeDepthSamples(IStream* stream) = 0;
};

// Reads a stored object made over `count` data objects and keeps them (one
// reference each, in order). E_FAIL for a short header or array; E_INVALIDARG
// for another tag, version or count, and for anything an index would be
// taken from out of range: the root and node children (a child node must come
// after its parent), an axis above 2, a leaf without blocks or with blocks
// past the block array, a block past the piece ids or whose key has no
// camera, a piece id at or above its data object's piece count, camera
// records other than one per data object, a key table larger than the
// camera count or naming a camera out of range. No object is handed out on
// failure.
HRESULT loadDepthSampleObject(IDepthSampleSource** out, IDepthResult* const* dataObjects, std::uint32_t count,
                              IStream* stream);

// Builds the tree over the data objects' non-empty pieces (depth_sample_tree.h).
HRESULT buildDepthSampleObject(IDepthSampleSource** out, IDepthResult* const* dataObjects, std::uint32_t count,
                               const float* regionRotation, IProgressReportCallback* progress);

} // namespace vm
