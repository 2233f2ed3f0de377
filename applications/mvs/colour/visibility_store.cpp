/*
 * Identifies, loads, saves and queries the per-part vertex counts that accompany cached visibility
 * maps. The key text changes with the settings and with the colouring cameras, so altered input
 * leads to a different cache entry instead of stale data. Reading the counts tells the caller
 * whether they are valid; that answer goes into the listing of missing maps, and the filled table
 * later decides which tiles see a batch. The functions keep no state between calls: table, key and
 * entry list belong to the caller and must describe the same camera set.
 */
#include "applications/mvs/colour/visibility_store.h"

#include "applications/core/streams/stream_arrays.h"
#include "applications/document/modelstore/model_store_types.h"
#include "applications/mvs/depthmaps/depth_result_store.h"
#include "applications/mvs/records/calculation_records.h"

#include <cstdio>
#include <cstring>

namespace vm {

namespace {

inline constexpr std::uint32_t kVisibilityKeyChars = 260;

// The text is built once in init, and FormatText only copies it out, so later changes to the
// camera table do not alter an existing key.
class VisibilityKey final : public ComObject<VisibilityKey, IGuidValue> {
public:
    HRESULT init(const GUID& modelId, const ColouringParams& params, bool countsOn, bool masksOn,
                 ICameraImageSource* cameras)
    {
        if (!cameras)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(formatGuidText(modelId, text_, kVisibilityKeyChars));
        length_ = 36;
        char tail[96];
        // The longest possible tail is 39 characters, well within the buffer. Settings 4096, 2 and
        // 1 with both flags on give "-4096-2-1-11", so the hash starts at 36 + 12 = 48 and the
        // text ends at 80.
        const int n = std::snprintf(tail, sizeof tail, "-%i-%i-%i-%i%i", int(params.maxTileSide),
                                    int(params.visibilityDownscale), int(params.imagesDownscale), countsOn ? 1 : 0,
                                    masksOn ? 1 : 0);
        for (int i = 0; i < n; ++i)
            text_[length_++] = static_cast<char16_t>(tail[i]);
        DepthKeyDigest hash;
        const std::uint32_t count = cameras->GetCount();
        for (std::uint32_t j = 0; j < count; ++j) {
            CameraUsage usage{};
            VM_RETURN_IF_FAILED(cameras->GetCameraUsage(static_cast<std::int32_t>(j), &usage));
            // Cameras not used for colouring leave the key alone when edited, but removing one
            // shifts the indices hashed for those after it.
            if (usage.texturing != 1)
                continue;
            CameraDescription record;
            // The record is hashed as raw bytes, so padding or fields left unwritten must hold the
            // same values on every run.
            std::memset(&record, 0, sizeof record);
            VM_RETURN_IF_FAILED(cameras->GetCameraDescription(static_cast<std::int32_t>(j), nullptr, 1, &record));
            hash.feed(&j, 4);
            hash.feed(&record, sizeof record);
        }
        hash.text(text_ + length_);
        length_ += 32;
        text_[length_] = 0;
        return S_OK;
    }

    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override
    {
        return copyKeyText(text_, length_, buffer, size);
    }

private:
    char16_t text_[kVisibilityKeyChars] = {};
    std::uint32_t length_ = 0;
};

} // namespace

HRESULT createVisibilityKey(IGuidValue** out, const GUID& modelId, const ColouringParams& params, bool countsOn,
                            bool masksOn, ICameraImageSource* cameras)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IGuidValue, VisibilityKey>(out, modelId, params, countsOn, masksOn, cameras);
}

GridDescriptor gridDescriptor(const MvsCamera& tile, const void* settings36, const GUID& modelId)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&tile);
    DepthKeyDigest a;
    a.feed(bytes + 800, 24);
    a.feed(bytes + 824, 8);
    DepthKeyDigest b;
    b.feed(settings36, 36);
    b.feed(&modelId, 16);
    GridDescriptor d{};
    d.values[0] = 4;
    d.values[1] = a.folded();
    d.values[2] = b.folded();
    d.values[3] = 0;
    // The record holds the size before the origin, while the descriptor wants the origin first,
    // hence offsets 808, 812, 800, 804.
    std::uint32_t window[4];
    std::memcpy(&window[0], bytes + 808, 4);
    std::memcpy(&window[1], bytes + 812, 4);
    std::memcpy(&window[2], bytes + 800, 4);
    std::memcpy(&window[3], bytes + 804, 4);
    for (int i = 0; i < 4; ++i)
        d.values[4 + i] = window[i];
    d.values[8] = 0;
    return d;
}

HRESULT readVisibilityCounts(IFileDiskCache* store, IUnknown* key, std::uint32_t partCount,
                             std::uint32_t entryCount, CountedBuffer<std::uint32_t>& counts)
{
    if (!store || !key)
        return E_INVALIDARG;
    // Widened before multiplying: 70,000 parts by 70,000 entries would overflow 32 bits.
    const std::uint64_t expected = std::uint64_t(partCount) * entryCount;
    Holder<IStream> stream;
    if (SUCCEEDED(store->openEntryStream(kVisibilityCountsCode, key, 0, stream.put())) && stream) {
        // Read into a local table, so a damaged or wrongly sized entry never reaches the caller's
        // counts.
        CountedBuffer<std::uint32_t> stored;
        if (SUCCEEDED(readStreamArray(stream.get(), stored)) && stored.size() == expected) {
            counts = static_cast<CountedBuffer<std::uint32_t>&&>(stored);
            return S_OK;
        }
    }
    VM_RETURN_IF_FAILED(counts.reallocate(expected));
    for (std::uint64_t i = 0; i < expected; ++i)
        counts[i] = 0;
    // S_FALSE passes a SUCCEEDED test, so callers must compare with S_OK to learn whether the
    // counts were stored.
    return S_FALSE;
}

HRESULT writeVisibilityCounts(IFileDiskCache* store, IUnknown* key, const CountedBuffer<std::uint32_t>& counts)
{
    if (!store || !key)
        return E_INVALIDARG;
    // The table's size is not checked here; a mismatch only shows when the next read rejects it.
    return writeEntryReplacing(store, kVisibilityCountsCode, key, 0,
                               [&](IStream* stream) { return writeStreamArray(stream, counts); });
}

HRESULT selectCamerasSeeingParts(const CountedBuffer<std::uint32_t>& counts, std::uint32_t partCount,
                                 const std::uint32_t* entryImages, std::uint32_t entryCount,
                                 const std::uint32_t* batch, std::uint32_t batchCount, const MvsCameraArray& tiles,
                                 MvsCameraArray* out)
{
    if (!out)
        return E_POINTER;
    // Emptying comes first, so `out` must not be the same array as `tiles`.
    out->count = 0;
    if (counts.size() < std::uint64_t(partCount) * entryCount)
        return E_INVALIDARG;
    for (std::uint64_t k = 0; k < tiles.count; ++k) {
        const std::uint64_t image = tiles.records[k].imageIndex;
        bool seen = false;
        // One image may own several entries, so the search continues past a matching entry with
        // zero counts. Any entry that sees the part selects the tile, even if it covers another
        // area of the image.
        for (std::uint32_t m = 0; m < entryCount && !seen; ++m) {
            if (entryImages[m] != image)
                continue;
            // Part numbers beyond the table are ignored. With 5 parts, entry 2 and part 3 read
            // counts[13].
            for (std::uint32_t b = 0; b < batchCount && !seen; ++b)
                seen = batch[b] < partCount && counts[std::uint64_t(m) * partCount + batch[b]] != 0;
        }
        if (seen)
            VM_RETURN_IF_FAILED(appendMvsCamera(out, tiles.records[k]));
    }
    return S_OK;
}

HRESULT listEntriesWithoutMap(const MvsCameraArray& entries, ICameraImageSource* cameras, bool countsValid,
                              MapPresence& presence, GrowableArray<std::uint32_t>& out)
{
    if (!cameras)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(out.setSize(0));
    const std::uint32_t cameraCount = cameras->GetCount();
    // One answer per image: -1 not asked yet, 0 does not see the region, 1 sees it.
    CountedBuffer<std::int8_t> memo;
    VM_RETURN_IF_FAILED(memo.reallocate(cameraCount));
    for (std::uint32_t i = 0; i < cameraCount; ++i)
        memo[i] = -1;
    // The test decrements an unsigned counter after comparing, so entry 0 is visited and an empty
    // set ends at once.
    for (std::uint64_t k = entries.count; k-- > 0;) {
        const std::uint64_t image = entries.records[k].imageIndex;
        // Must precede the camera call and the memo access, both of which index by image.
        if (image >= cameraCount)
            return E_INVALIDARG;
        CameraUsage usage{};
        VM_RETURN_IF_FAILED(cameras->GetCameraUsage(static_cast<std::int32_t>(image), &usage));
        if (usage.texturing != 1)
            continue;
        const auto entry = static_cast<std::uint32_t>(k);
        // Checked before the region question, so an image whose maps are all present is never
        // asked about.
        if (countsValid && presence.hasMap(entry))
            continue;
        if (memo[image] == -1) {
            bool sees = true;
            VM_RETURN_IF_FAILED(presence.seesRegion(static_cast<std::uint32_t>(image), &sees));
            memo[image] = sees ? 1 : 0;
        }
        if (memo[image] == 1)
            VM_RETURN_IF_FAILED(out.push(entry));
    }
    return S_OK;
}

} // namespace vm
