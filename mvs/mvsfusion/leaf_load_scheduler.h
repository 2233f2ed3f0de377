// LeafLoadScheduler: hands the leaves of a sample collection to its workers
// so that leaves whose depth data is already resident come first, and makes
// the workers share the loading. A worker that would wait for a load another
// worker runs loads other pending data meanwhile, choosing further leaves
// ahead to find such work; a leaf chosen ahead is handed out before any new
// choice is made.
//
// The scheduler reaches the depth data through two narrow interfaces: the
// resident image table's load-once slots (ILeafDataTable) and the leaf and
// block records of the depth-sample object (ILeafBlockSource).
//
// Locks: the scheduler's own lock guards the leaf lists and the maps of
// needed and loading keys; the table lock is only ever taken inside it,
// never the reverse, and no load runs under either.
#pragma once

#include "applications/core/base/object_model.h"
#include "mvs/mvsfusion/depth_leaf_records.h"
#include "platform/hresult.h"
#include "platform/unknown.h"

#include <cstdint>

namespace vm {

// An entry of the resident image table; opaque to the scheduler.
struct ResidentImageEntry;

// What the scheduler uses of the resident image table. `findImageEntry`,
// `isImageLoaded` and the two slot operations lock the table themselves;
// `evictUnused`, `touchImage` and `releaseImageUse` run between `lockTable`
// and `unlockTable`. The use count of an entry changes atomically through
// `addEntryUse` / `dropEntryUse`, also outside the table lock.
struct ILeafDataTable : IUnknown {
    static constexpr IID IID_ = makeGuid("49fa6564-c4ff-4a40-ab91-d29f2f286bc9");

    // Waits for the key's load to end and hands out the object with a
    // reference; E_INVALIDARG for an absent key, E_FAIL after a failed load.
    virtual HRESULT waitLoadedImage(std::uint32_t key, IUnknown** out) = 0;
    // Loads the key once; a second caller waits for the first load to end.
    virtual HRESULT loadImage(std::uint32_t key) = 0;
    virtual ResidentImageEntry* findImageEntry(std::uint32_t key) = 0;
    virtual bool isImageLoaded(std::uint32_t key) = 0;
    virtual bool isEntryLoaded(ResidentImageEntry* entry) = 0;
    virtual void lockTable() = 0;
    virtual void unlockTable() = 0;
    virtual void evictUnused() = 0;
    virtual HRESULT touchImage(std::uint32_t key) = 0;
    virtual HRESULT releaseImageUse(std::uint32_t key) = 0;
    virtual void addEntryUse(ResidentImageEntry* entry) = 0;
    virtual void dropEntryUse(ResidentImageEntry* entry) = 0;
};

// What the scheduler reads of the depth-sample object. Indices are within
// the object's counts.
struct ILeafBlockSource : IUnknown {
    static constexpr IID IID_ = makeGuid("09d7acbb-0a1c-4b0a-a626-71fcac8e35d6");

    virtual const DepthLeafRecord* getLeaf(std::uint32_t index) = 0;
    virtual const DepthBlockRecord* getBlock(std::uint32_t index) = 0;
};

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
