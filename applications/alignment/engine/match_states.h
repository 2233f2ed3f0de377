// Per-thread scratch of the two matching passes that work on posed
// cameras: guided matching along epipolar lines of an image pair, and
// matching a camera's features against the projections of a component's
// points. The engine keeps one of each in every thread's state; the buffers
// grow when a larger image comes along and are reused otherwise.
#pragma once

#include "applications/core/containers/counted_buffer.h"

#include <cstdint>

namespace vm {

struct AlignmentSettings;
struct SfmCamera;
class SfmEngine;

// Guided epipolar matching: the records of both images' features followed
// by the interval events, in one byte buffer.
struct GuidedMatchState {
    CountedBuffer<std::uint8_t> scratch;
    const AlignmentSettings* settings = nullptr;
};

// One feature of the camera being matched, in its grid cell.
struct FeatureCellNode {
    const std::uint8_t* descriptor;
    FeatureCellNode* nextInCell;
    FeatureCellNode* nextTouched;
    std::int32_t bestPoint; // index in the point array; -1 none
    std::uint32_t feature;
    std::uint32_t best;
    std::uint32_t second;
};
static_assert(sizeof(FeatureCellNode) == 40);

// What one point found among the features of the camera being matched; a
// record whose stamp is not the pass counter is untouched.
struct PointMatchRecord {
    std::uint32_t stamp;
    std::uint32_t best;
    std::uint32_t second;
    std::uint32_t feature;
};
static_assert(sizeof(PointMatchRecord) == 16);

struct CameraCentreF {
    float x, y, z, w; // w = 0: no centre known
};

// Matching one camera against projected points. The counted buffers are
// capacities; the counts in use sit beside them.
struct ProjectionMatchState {
    float model[4]; // cx, cy, f, k1
    float pose[16]; // [R | t; 0 0 0 1] by columns
    float gridOrigin[4]; // x0, x0, y0, y0
    float gridScale[4];
    float gridMax[4]; // columns, columns, rows, rows
    std::uint32_t passCounter = 1;
    FeatureCellNode* touched = nullptr;
    std::uint64_t cellCount = 0;
    CountedBuffer<FeatureCellNode*> cells;
    std::uint64_t nodeCount = 0;
    CountedBuffer<FeatureCellNode> nodes;
    std::uint64_t pointCount = 0;
    CountedBuffer<PointMatchRecord> points;
    std::uint64_t centreCount = 0;
    CountedBuffer<CameraCentreF> centres;
    SfmEngine* engine = nullptr;
    const AlignmentSettings* settings = nullptr;
    SfmCamera* camera = nullptr;
    std::uint32_t columnsPlusOne = 0;
    float squaredRadius = 0.0f;
    float halfRadius = 0.0f;
};

} // namespace vm
