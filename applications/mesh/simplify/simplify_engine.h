// The edge-collapse simplifier: reduces one in-memory mesh (a part, a merged
// part group or a whole model joined into one mesh) by quadric-error edge
// collapse. Vertices at or beyond the movable count are borders shared with
// other parts and never move, so reduced parts and groups join without
// cracks. In the own-region variant every triangle carries a region, each
// region has its own quota, and vertices away from the own region cost 64
// times as much to move.
//
// All engines of one run share a SimplificationTarget; the current count is
// decremented atomically as triangles go, and each engine stops once the
// count it last saw has reached the target.
#pragma once

#include "applications/core/geometry/mesh_triangle.h"
#include "applications/document/modelstore/model_store_types.h"
#include "platform/hresult.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace vm {

struct SimplificationCounts {
    std::uint64_t target = 0;
    std::uint64_t initial = 0;
    std::atomic<std::uint64_t> current{0};
};

inline constexpr std::uint32_t kNoRegion = 0xFFFFFFFFu;

struct SimplificationTarget {
    SimplificationCounts* counts = nullptr;
    // The current count as this engine last saw it (after its latest
    // decrement); the caller sets it to the current count before a run.
    std::uint64_t lastCurrent = 0;
    // (initial - current, initial - target); may be empty.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // The own-region variant only: the region of the group's own part, per
    // region its target and its current count, and per triangle its region
    // (kNoRegion for none).
    std::uint32_t ownRegion = 0;
    std::vector<std::uint32_t> regionTargets;
    std::vector<std::uint32_t> regionCounts;
    std::vector<std::uint32_t> triangleRegions;
};

// The mesh an engine reduces: vertices below `movable` may move, the rest
// stay where they are.
struct SimplifyInput {
    std::vector<Float4> positions;
    std::vector<MeshTriangle> triangles;
    std::uint32_t movable = 0;
    // One per vertex, or empty: a collapse gives the kept vertex the colour
    // interpolated along the edge at its new place.
    std::vector<Float4> colours;
};

// The reduced mesh, compacted: the movable vertices some live triangle still
// uses (in their old order), then every vertex at or beyond the old movable
// count with its exact position, whether used or not, so the ranges behind
// the movable one keep their layout. `source` names each output vertex's
// input vertex, `triangleSource` each output triangle's input triangle.
struct SimplifyOutput {
    std::vector<Float4> positions;
    // One per output vertex when the input had colours.
    std::vector<Float4> colours;
    std::vector<MeshTriangle> triangles;
    std::vector<std::uint32_t> source;
    std::vector<std::uint32_t> triangleSource;
    std::uint32_t movable = 0;
};

// Reduces `mesh` towards the shared target without going below
// `minimumTriangles`; with a nonzero `edgeLengthLimit` only edges shorter
// than it collapse. E_INVALIDARG without counts, for a corner that is no
// vertex or a movable count beyond the vertices, or (own region) for region
// tables that do not fit the mesh; E_OUTOFMEMORY. Never fails on geometry:
// a collapse that would break the surface is skipped.
HRESULT simplifyMesh(const SimplifyInput& mesh, std::uint32_t minimumTriangles, double edgeLengthLimit,
                     SimplificationTarget& target, SimplifyOutput& out);
HRESULT simplifyOwnRegion(const SimplifyInput& mesh, std::uint32_t minimumTriangles, double edgeLengthLimit,
                          SimplificationTarget& target, SimplifyOutput& out);

} // namespace vm
