// ResidentImageTable: one load-once slot per image key, shared by the
// threads that build cell grids and collect samples. The first user that
// needs an image loads it through the table's loader; later users wait for
// that load and share its result. A use count keeps images that are being
// read; entries nobody uses are evicted from the least recently touched end
// while the table holds more than its limit.
//
// Locking: the table lock covers the map, the recency list and the entry
// store. waitLoadedImage, loadImage, findImageEntry and isImageLoaded take
// it themselves; evictUnused, touchImage and releaseImageUse do not, so
// callers bracket them with lockTable / unlockTable. Loading runs outside
// the table lock under the slot's own lock, so different images load in
// parallel. A use count may be decremented without the lock (through the
// entry of findImageEntry), so it is atomic. A slot lives while a
// reference is held, also after its entry was evicted.
#pragma once

#include "applications/core/base/object_model.h"

#include <atomic>
#include <cstdint>

namespace vm {

// Supplied by the table's creator.
struct IResidentImageLoader : IUnknown {
    static constexpr IID IID_ = makeGuid("0E3B7D52-8C1F-4A96-B2E4-6F7A1D3C5B98");
    virtual HRESULT load(std::uint32_t key, IUnknown** out) = 0;
};

struct ILoadOnceSlot : IUnknown {
    static constexpr IID IID_ = makeGuid("293CBF71-F959-44C9-A36A-20589405D27D");
    virtual std::uint8_t isLoaded() = 0;
    // Returns at once when loaded; otherwise, under the slot's lock and if
    // still not loaded, runs the loader into the slot. The slot's event is
    // set in every case, so waiters also wake after a failure (and a later
    // load may try again). The loader's failure is returned.
    virtual HRESULT load(std::uint32_t key, IResidentImageLoader* loader) = 0;
    // Waits for the event; the loaded object with a reference. E_POINTER for
    // a null out, E_FAIL when no load has succeeded.
    virtual HRESULT wait(IUnknown** out) = 0;
};

struct ResidentImageEntry {
    std::atomic<std::uint32_t> useCount{0}; // first word
    std::uint32_t key = 0;
    std::uint32_t keyCopy = 0; // 0xDEADBEEF once freed
    ILoadOnceSlot* slot = nullptr; // one reference
    ResidentImageEntry* newer = nullptr;
    ResidentImageEntry* older = nullptr;
    ResidentImageEntry* nextFree = nullptr;
};

// What a sample collection's leaf load scheduler uses of the table.
struct ILeafDataTable : IUnknown {
    static constexpr IID IID_ = makeGuid("49fa6564-c4ff-4a40-ab91-d29f2f286bc9");
    // E_INVALIDARG for an absent key; E_POINTER for a null out; E_FAIL when
    // the load failed.
    virtual HRESULT waitLoadedImage(std::uint32_t key, IUnknown** out) = 0;
    // E_INVALIDARG for an absent key; the loader's failure.
    virtual HRESULT loadImage(std::uint32_t key) = 0;
    // Null for an absent key.
    virtual ResidentImageEntry* findImageEntry(std::uint32_t key) = 0;
    virtual std::uint8_t isImageLoaded(std::uint32_t key) = 0;
    virtual std::uint8_t isEntryLoaded(ResidentImageEntry* entry) = 0;
    virtual void lockTable() = 0;
    virtual void unlockTable() = 0;
    virtual void evictUnused() = 0;
    // Counts a use of the key's entry, creating it (use count 1) when absent,
    // and moves it to the front. E_OUTOFMEMORY.
    virtual HRESULT touchImage(std::uint32_t key) = 0;
    // E_FAIL when the key is absent.
    virtual HRESULT releaseImageUse(std::uint32_t key) = 0;
    // The entry's use count, changed atomically, with or without the table
    // lock (the entry must be held by a use or by the lock).
    virtual void addEntryUse(ResidentImageEntry* entry) = 0;
    virtual void dropEntryUse(ResidentImageEntry* entry) = 0;
};

// Answers ILeafDataTable too.
struct IResidentImageTable : ILeafDataTable {
    static constexpr IID IID_ = makeGuid("1C210BF9-06F9-4905-9A74-FA20B07DD97F");
    // Entries held, in use or not.
    virtual std::uint32_t getEntryCount() = 0;
};

// For tests: the calls of the table's slot that found it not loaded and
// went on to its lock or its event (returned calls included).
std::uint32_t loadOnceSlotArrivals(ILoadOnceSlot* slot);

// E_POINTER for a null out, E_INVALIDARG for a null loader, E_OUTOFMEMORY.
HRESULT createResidentImageTable(IResidentImageTable** out, std::uint32_t limit, IResidentImageLoader* loader);

} // namespace vm
