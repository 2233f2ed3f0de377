// LeafLoadScheduler: hands the leaves of a sample collection to its workers
// so that leaves whose depth data is already resident come first, and makes
// the workers share the loading. A worker that would wait for a load another
// worker runs loads other pending data meanwhile, choosing further leaves
// ahead to find such work; a leaf chosen ahead is handed out before any new
// choice is made.
//
// The scheduler reaches the depth data through two narrow interfaces: the
// resident image table's load-once slots (ILeafDataTable, which the table
// answers) and the leaf and block records of the depth-sample object
// (ILeafBlockSource, which the object answers).
//
// Locks: the scheduler's own lock guards the leaf lists and the maps of
// needed and loading keys; the table lock is only ever taken inside it,
// never the reverse, and no load runs under either.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/samples/resident_image_table.h"
#include "platform/hresult.h"
#include "platform/unknown.h"

#include <cstdint>

namespace vm {

struct ILeafLoadScheduler : IUnknown {
    static constexpr IID IID_ = makeGuid("822C82CE-E0C8-4D4A-BCF3-8F577379AFE2");

    // A leaf for the calling worker with its data loaded or being loaded;
    // E_FAIL when no leaf remains.
    virtual HRESULT nextLeaf(std::uint32_t* outLeaf) = 0;
    // Gives back the uses that protected the leaf's data from eviction.
    virtual HRESULT releaseLeaf(std::uint32_t leaf) = 0;
    // The loaded data object of a key, waiting for its load when it runs.
    virtual HRESULT getLeafData(std::uint32_t key, IUnknown** out) = 0;
};

// Keeps the table, the depth samples and the mask (one byte per block; a
// block counts when its byte is not 0; null: every block counts; blocks at
// or beyond maskLength do not count), and copies the leaves. E_POINTER for
// a null output or table or source; E_OUTOFMEMORY.
HRESULT createLeafLoadScheduler(ILeafLoadScheduler** out, const std::uint32_t* leaves, std::uint32_t leafCount,
                                ILeafDataTable* table, ILeafBlockSource* depthSamples, const std::uint8_t* mask,
                                std::uint64_t maskLength);

} // namespace vm
