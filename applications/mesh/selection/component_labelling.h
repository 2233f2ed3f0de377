// The steps of the part key map that run per part and over the whole
// model: the labelling jobs, which give every distinct seam vertex key an
// identifier and link the identifiers that meet in one component into one
// model-wide union-find; the resolution of its roots into global keys; the
// mapping jobs, which fill every part's key record; and the colour jobs,
// which paint every part by component.
//
// A part's vertices are those of its owned and shared ranges and its
// triangles are its own triangles. The jobs read the parts from the model
// (a fresh copy each) and run on a job pool within half the physical
// memory, each costing its part's geometry bytes (plus its colour bytes
// for colouring).
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/pools/pool_task.h"
#include "applications/core/tasks/parallel.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mesh/selection/part_key_map.h"
#include "applications/mesh/structures/mesh_description.h"
#include "applications/mesh/structures/mesh_helpers.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace vm {

struct IReconstruction;

// What the labelling job of one part leaves.
struct PartLabellingRecord {
    // The largest local component; the global resolution raises it to the
    // size of the largest global component the part's identifiers reach.
    std::uint32_t largest = 0;
    std::uint32_t componentCount = 0;
    // The part's identifiers are consecutive from this one.
    std::uint32_t firstIdentifier = 0;
    std::uint32_t identifierCount = 0;
};

// One part's keys: the vertex count and the global key of each.
struct PartKeyRecord {
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> global;
};

struct PartKeyMapBuilder {
    Holder<IReconstruction> model;
    Holder<IProgressReportCallback> progress;
    // Held by a labelling job for its whole identifier step and for its
    // whole union step.
    std::mutex lock;
    bool lockReady = false;
    std::vector<PartLabellingRecord> parts;
    // One identifier per distinct seam vertex key (space and index).
    PairIdentifierMap identifiers;
    std::uint32_t identifierCount = 0;
    // Groups only: one per possible identifier (the sum of the parts'
    // shared-vertex counts), each its own root of size 1 to begin with.
    ComponentForest global;
    // Filled by the resolution: per identifier its global key, per global
    // key its distinct vertex count.
    std::vector<std::uint32_t> identifierKeys;
    std::vector<std::uint32_t> globalSizes;
    // Filled by the mapping jobs.
    std::vector<PartKeyRecord> keys;
};

// Keeps the model and the sink, sizes the per-part records and the
// model-wide union-find, and sets the identifier count to 0. E_INVALIDARG
// for a null model; E_UNEXPECTED when the builder was already prepared.
HRESULT initComponentLabelling(PartKeyMapBuilder& builder, IReconstruction* model, IProgressReportCallback* progress);
// The labelling of one part (the body of its job): identifiers of its
// shared vertices under the lock, then under the lock again the union of
// its triangles' corners, whose components join the identifiers' groups.
// E_UNEXPECTED when the part holds more distinct seam keys than the part
// records counted.
HRESULT runPartComponentJob(PartKeyMapBuilder& builder, std::uint32_t part);
HRESULT createPartComponentJob(IPoolTask** out, std::uint32_t part, PartKeyMapBuilder* builder);
// The roots of the identifiers, numbered in identifier order, become the
// global keys, each with its root's size; the parts' roots are looked up
// on `team`.
HRESULT resolveGlobalKeys(PartKeyMapBuilder& builder, ParallelTeam team);
// `initComponentLabelling`, one labelling job per part on a pool, then
// `resolveGlobalKeys`.
HRESULT startComponentLabelling(PartKeyMapBuilder& builder, IReconstruction* model, IProgressReportCallback* progress);

// One part's components: per key its vertex count, per vertex its key
// (roots numbered in vertex order) and its global key (kNoGlobalKey for a
// key without a seam vertex known to the identifier table).
HRESULT labelPartComponents(const PartKeyMapBuilder& builder, const MeshDescription& mesh,
                            std::vector<std::uint32_t>& keySizes, std::vector<std::uint32_t>& vertexKeys,
                            std::vector<std::uint32_t>& vertexGlobal);
// Fills the part's key record (builder.keys sized to the part count
// first). E_INVALIDARG for a null builder.
HRESULT createComponentMappingJob(IPoolTask** out, std::uint32_t part, PartKeyMapBuilder* builder);

// Where the colour jobs draw their seeds: `seed` when not 0, else the
// current time in seconds.
std::uint32_t colourSeed(std::uint32_t seed);
// A colour of three draws r1, r2, r3: (v(r3), v(r2), v(r1), 1) with
// v(r) = 255 - r / 32767 * 0.5 * 255.
Float4 randomComponentColour(ColourRandom& random);

struct ComponentColourParameters {
    IReconstruction* model = nullptr;
    IPartKeyMap* map = nullptr;
    // One colour per global key.
    const std::vector<Float4>* globalColours = nullptr;
    // 0 seeds every part's table from the time.
    std::uint32_t seed = 0;
};

// Paints the part: a vertex of a key with a global key in that key's
// global colour, any other in the colour of its key in a table of the
// part, drawn from a generator seeded anew. A part without a colour record
// gets a new colour buffer of its vertex count (uncovered entries 0).
HRESULT createComponentColourJob(IPoolTask** out, std::uint32_t part, const ComponentColourParameters* parameters);

} // namespace vm
