// Stored depth results: the key under which the depth maps of a run are kept
// in the disk cache, the per-view store access over that key, and the slot
// through which many threads share one stored result.
//
// The key condenses everything a stored depth map depends on: the run's
// GUID and identity value, the quality and image level factor, and for every
// image taking part its index, its whole source camera and its level. A
// change of any of these gives another key, so old results are not found.
//
// Threads: the key and the store view are immutable after creation; the slot
// may be loaded and read from any number of threads at once.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/text/guid_value.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/scans/raster_grid.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// The 32-digit text of a digest: four 32-bit sums with the multipliers
// 12963745, 7655, 123235 and 111927641; each byte b at position p (counted
// on across calls) adds x XOR (x * K) with x = b XOR p to every sum.
class DepthKeyDigest {
public:
    void feed(const void* bytes, std::size_t count);
    // 32 lower-case hexadecimal digits and a terminator: each sum's
    // little-endian bytes in order.
    void text(char16_t out[33]) const;
    // The four sums XOR-ed together.
    std::uint32_t folded() const;
    std::uint32_t sum(int i) const { return sums_[i]; }

private:
    std::uint32_t sums_[4] = {0, 0, 0, 0};
    std::uint32_t position_ = 0;
};

// Characters of a key text including the terminator, at most.
inline constexpr std::uint32_t kDepthResultKeyChars = 260;

// Builds the key text over the images of `images` whose usage has
// imageMeshing == 1 and scanMeshing == 0 (per image: the index, the 264
// bytes of its description at downscale 1, the 4 level bytes). Failures of
// the image set end the creation with that failure; E_INVALIDARG for a null
// image set. The key object names itself through IGuidValue's FormatText,
// which answers E_FAIL when the buffer is too small.
HRESULT createDepthResultKey(IGuidValue** out, const GUID& guid, std::int32_t identity, std::int32_t quality,
                             std::int32_t imageLevelFactor, ICameraImageSource* images);

// The result source a pending slot loads from.
struct IDepthResultSource : IUnknown {
    static constexpr IID IID_ = makeGuid("CD850F97-7DC4-4093-ADF4-570B255BF5C2");
    virtual HRESULT getResult(std::uint32_t view, IRasterGrid** out) = 0;
};

// Hands out the store a store view works on.
struct IDepthResultStoreAccess : IUnknown {
    static constexpr IID IID_ = makeGuid("0B05D2D1-FA2E-40D8-B655-82825A5EF985");
    // E_POINTER without an output, E_FAIL without a store.
    virtual HRESULT getStore(IFileDiskCache** out) = 0;
};

// Per-view access to the stored depth results of one key. Entries live in
// the disk cache with kind 0, the key object as id and the view as sub-key.
struct IDepthResultStoreView : IUnknown {
    static constexpr IID IID_ = makeGuid("BC52CD9E-2602-48AD-902E-1BEA7CD9913E");

    // The stored grid, header and tile index read (tiles on request).
    // E_INVALIDARG when nothing is stored, E_POINTER without an output; the
    // reader's error for a damaged entry. Any failure drops the view's
    // entry, so an unreadable result is not offered again.
    virtual HRESULT getResult(std::uint32_t view, IRasterGrid** out) = 0;
    virtual HRESULT removeResult(std::uint32_t view) = 0;
    // Writes the grid (its samples in memory) as the view's entry.
    virtual HRESULT saveResult(std::uint32_t view, IRasterGrid* result) = 0;
    // Gives the entry `view` of the other store view's key to this key's
    // entry `value`, overwriting. E_NOINTERFACE for an object that is not a
    // store view; E_INVALIDARG when it works on another store.
    virtual HRESULT copyResultFrom(std::uint32_t view, IUnknown* other, std::uint32_t value) = 0;
    virtual bool hasResult(std::uint32_t view) = 0;
    // The key object (no reference added).
    virtual IGuidValue* key() = 0;
};

// E_INVALIDARG for a null store or key.
HRESULT createDepthResultStoreView(IDepthResultStoreView** out, IFileDiskCache* store, IGuidValue* key);

// One stored result shared by many threads: the first `load` produces it,
// every `get` waits for the production attempt to end.
struct IPendingResultSlot : IUnknown {
    static constexpr IID IID_ = makeGuid("C0D64009-A489-4D48-9E83-5DD4EA5288D0");

    virtual bool isLoaded() = 0;
    // Reads the result of `index` from `source` and brings all its samples
    // into memory; at most one attempt succeeds. A failed attempt leaves the
    // slot empty and may be retried.
    virtual HRESULT load(std::uint32_t index, IDepthResultSource* source) = 0;
    // Waits until an attempt has ended; the loaded grid with a reference.
    // E_POINTER without an output, E_FAIL unless the slot is loaded.
    virtual HRESULT get(IRasterGrid** out) = 0;
};

HRESULT createPendingResultSlot(IPendingResultSlot** out);

} // namespace vm
