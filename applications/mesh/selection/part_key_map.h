// The part key map: the connected components of every part of a model
// stored as parts (the part's keys) and, for components that continue
// across seams, one model-wide index (the global key). Built on it: the
// largest component, the growing of a vertex selection to whole
// components, and colouring every component in its own random colour.
//
// A part's keys join its owned and shared vertices through its own
// triangles and are numbered in the order of their union-find roots over
// the vertices. One labelling job per part runs through a model processor;
// under one lock it gives every distinct seam vertex key (space and index
// of the `VertexKey`) an identifier, numbered on from those handed out so
// far. The identifiers of one key's seam vertices are linked in a
// model-wide union-find, whose roots, in identifier order, are the global
// keys. A global key's size counts each of its distinct vertices once.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mesh/selection/model_selection.h"

#include <cstdint>

namespace vm {

struct IReconstruction;
struct MeshDescription;

inline constexpr std::uint32_t kNoGlobalKey = 0xFFFFFFFFu;

struct IPartKeyMap : IUnknown {
    static constexpr IID IID_ = makeGuid("EAC0DB4B-2CCD-4837-B137-6FE67EE0F4C0");
    // The part's global key per key (kNoGlobalKey for none). E_INVALIDARG
    // for a part at or past the part count.
    virtual HRESULT partKeys(std::uint32_t part, std::uint32_t* count, const std::uint32_t** keys) = 0;
    // The part's vertex count per key.
    virtual HRESULT keySizes(std::uint32_t part, std::uint32_t* count, const std::uint32_t** sizes) = 0;
    virtual HRESULT globalKeySizes(std::uint32_t* count, const std::uint32_t** sizes) = 0;
    virtual std::uint32_t globalKeyCount() = 0;
    // The key of each of `vertexCount` vertices joined by `triangleCount`
    // triangles (three indices each; a corner at or past the vertex count
    // joins nothing).
    virtual HRESULT vertexKeys(std::uint32_t part, std::uint32_t vertexCount, std::uint32_t triangleCount,
                               const std::uint32_t* triangles, std::uint32_t* out) = 0;
    virtual std::uint32_t partCount() = 0;
};

// The key of every vertex below `vertexCount` (roots numbered in vertex
// order) and the key count; `sizes` (may be null) receives the vertex count
// per key and must hold `vertexCount` entries.
HRESULT labelVertices(std::uint32_t vertexCount, std::uint32_t triangleCount, const std::uint32_t* triangles,
                      std::uint32_t* keys, std::uint32_t* keyCount, std::uint32_t* sizes);

// Reads every part once, several parts at a time.
HRESULT computePartKeyMap(IPartKeyMap** out, IReconstruction* model, IProgressReportCallback* progress);

// The vertices of the largest component (a global key counts its global
// size; ties keep the first part, then the first key). A model without
// keys gives an empty selection.
HRESULT selectMaximalComponent(IReconstruction* model, IPartKeyMap* map, IProgressReportCallback* progress,
                               ISelectionSet** out);
// Every vertex whose component holds a selected vertex of `input` (a
// vertex selection of the model). Parts whose keys are all or none
// selected are not read.
HRESULT selectConnectedComponents(IReconstruction* model, IPartKeyMap* map, ISelectionSet* input,
                                  IProgressReportCallback* progress, ISelectionSet** out);

// The C library's generator shape: values 0 .. 32767.
struct ColourRandom {
    std::uint32_t state = 1;
    explicit ColourRandom(std::uint32_t seed) : state(seed) {}
    std::uint32_t next()
    {
        state = state * 1103515245u + 12345u;
        return (state / 65536u) % 32768u;
    }
};

// Paints every component of the model in place: a global key in one
// colour in every part, a key without one in a colour of its part. Each
// channel is 255 - r / 32767 * 0.5 * 255, alpha 1. A part without colours
// gets a new colour buffer of its vertex count (uncovered entries 0).
// `seed` 0 seeds from the time.
HRESULT colourConnectedComponents(IReconstruction* model, IPartKeyMap* map, IProgressReportCallback* progress,
                                  std::uint32_t seed);

} // namespace vm
