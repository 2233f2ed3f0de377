/*
 * Gathers the cached depth results of the images chosen for meshing and leaves a depth-sample
 * object over them in the calculation context. runDepthSampleStage picks the work items and
 * reports progress, buildDepthSamples reads their results and either loads the stored object or
 * builds and stores a new one, and setBounds then derives the region bounds from that object's
 * frame. The cache is the shared state: damaged entries are removed on the way, so that a later
 * run makes them again.
 */
#include "applications/mvs/samples/depth_sample_stage.h"

#include "applications/core/containers/growable_array.h"
#include "applications/document/modelstore/model_store_types.h"

#include <chrono>
#include <cstring>

namespace vm {

namespace {

// setBounds copies one box type over the other byte by byte, which needs equal sizes.
static_assert(sizeof(MvsRegionBox) == sizeof(ReconstructionRegionBox));

// Only a success turns into E_ABORT; an earlier failure keeps its own code even if the user has
// cancelled as well.
HRESULT endWithCancel(HRESULT hr, IProgressReportCallback* progress)
{
    if (SUCCEEDED(hr) && isCancelled(progress))
        return E_ABORT;
    return hr;
}

// Entry 4097 read over the results, or null when it is missing or cannot
// be read over them (a damaged or stale entry is dropped).
HRESULT loadStoredObject(CalculationContext& context, IGuidValue* key, InterfaceArray<IDepthResult>& results,
                         Holder<IDepthSampleSource>& object)
{
    // S_OK means that the object is filled, S_FALSE that the caller has to build one, and a
    // failure that the stage must stop.
    Holder<IStream> stream;
    if (FAILED(context.cache->openEntryStream(kMvsDepthSamplesCode, key, kMvsWholeCalculationItem, stream.put())) ||
        !stream)
        return S_FALSE;
    const HRESULT hr = loadDepthSampleObject(object.put(), results.data(), std::uint32_t(results.size()),
                                             stream.get());
    // The stream is let go before the entry behind it may be removed.
    stream = nullptr;
    if (SUCCEEDED(hr))
        return S_OK;
    // Lack of memory or a cancel says nothing about the entry, so it stays in the cache.
    if (hr == E_OUTOFMEMORY || hr == E_ABORT)
        return hr;
    (void)context.cache->removeEntry(kMvsDepthSamplesCode, key, kMvsWholeCalculationItem);
    return S_FALSE;
}

// A null regionBoundsIn or visibilityBoundsIn stands for no bounds. Both are cleared first, so
// values from an earlier run do not remain when there is no region box or the conversion fails.
void setBounds(CalculationContext& context, IDepthSampleSource* object)
{
    context.regionBoundsIn = nullptr;
    context.visibilityBoundsIn = nullptr;
    if (context.hasRegionBox != 1)
        return;
    ReconstructionRegionBox region;
    std::memcpy(&region, &context.regionBox, sizeof region);
    RegionInFrame frame;
    if (FAILED(object->regionBoundsInFrame(&region, &frame)))
        return;
    std::memcpy(context.regionBounds, &frame.min, 4 * sizeof(float));
    std::memcpy(context.regionBounds + 4, &frame.max, 4 * sizeof(float));
    // The pointer leads into the context itself and is good only while the context stays in place.
    context.regionBoundsIn = context.regionBounds;
    const float range = context.parameters.visibilityRegionRange;
    for (int i = 0; i < 4; ++i) {
        const float lo = context.regionBounds[i], hi = context.regionBounds[4 + i];
        if (range > 0.0f) {
            // Scales the box about its middle: with lo 2, hi 6 and range 1.5, c is 4 and h is 2 *
            // 1.5 = 3, which gives 1 to 7. The w lane has 1 at both ends, so h is 0 there and it
            // stays 1.
            const float c = (lo + hi) / 2.0f;
            const float h = (hi - lo) / 2.0f * range;
            context.visibilityBounds[i] = c - h;
            context.visibilityBounds[4 + i] = c + h;
        } else {
            // Without a positive range the plain region bounds are copied, but visibilityBoundsIn
            // stays null.
            context.visibilityBounds[i] = lo;
            context.visibilityBounds[4 + i] = hi;
        }
    }
    if (range > 0.0f)
        context.visibilityBoundsIn = context.visibilityBounds;
}

} // namespace

// Appends to whatever results already holds. Entries missing from the cache are skipped, so a
// result's position need not match its position in the entry list.
HRESULT loadCachedDepthResults(CalculationContext& context, const std::uint64_t* entries, std::uint64_t count,
                               InterfaceArray<IDepthResult>& results)
{
    if (!context.cache || !context.depthMapKey || (count && !entries))
        return E_INVALIDARG;
    // Room for every entry up front; the count stays at what is held.
    const std::uint64_t held = results.size();
    VM_RETURN_IF_FAILED(results.reserve(held + count));
    VM_RETURN_IF_FAILED(results.reserve(held));
    IGuidValue* key = context.depthMapKey.get();
    for (std::uint64_t i = 0; i < count; ++i) {
        // Cache entries are numbered in 32 bits; a larger number is refused, as narrowing it would
        // name a different entry.
        if (entries[i] > 0xFFFFFFFFull)
            return E_INVALIDARG;
        const auto entry = static_cast<std::uint32_t>(entries[i]);
        if (context.cache->exists(kMvsDepthResultCode, key, entry) != S_OK)
            continue;
        Holder<IStream> stream;
        VM_RETURN_IF_FAILED(context.cache->openEntryStream(kMvsDepthResultCode, key, entry, stream.put()));
        if (!stream)
            return E_INVALIDARG;
        Holder<IDepthResult> result;
        const HRESULT hr = readDepthResult(result.put(), stream.get());
        // As in loadStoredObject, the stream is released before its entry may be removed.
        stream = nullptr;
        if (FAILED(hr)) {
            // The depth-map stage counts a stored result as done: drop it and
            // its map, so that the next calculation computes the image again.
            if (hr != E_OUTOFMEMORY) {
                (void)context.cache->removeEntry(kMvsDepthResultCode, key, entry);
                if (context.depthMaps)
                    (void)context.depthMaps->removeResult(entry);
                else
                    (void)context.cache->removeEntry(kMvsDepthMapCode, key, entry);
            }
            // The calculation still fails for this entry, and results read before it remain in the
            // array.
            return hr;
        }
        VM_RETURN_IF_FAILED(results.push(result));
    }
    return S_OK;
}

// Cached and new objects take the same way out: both get their bounds from setBounds and end up in
// context.depthSamples.
HRESULT buildDepthSamples(CalculationContext& context, const std::uint64_t* entries, std::uint64_t count,
                          bool* built)
{
    if (built)
        *built = false;
    if (!context.cameraTable)
        return E_INVALIDARG;
    InterfaceArray<IDepthResult> results;
    VM_RETURN_IF_FAILED(loadCachedDepthResults(context, entries, count, results));
    for (IDepthResult* result : results) {
        CameraUsage usage{};
        VM_RETURN_IF_FAILED(context.cameraTable->GetCameraUsage(std::int32_t(result->getImageIndex()), &usage));
        // The camera table's current weight replaces the scale read from the stored grid, before
        // the results are handed to the loader or the builder.
        result->setScale(usage.depthsWeight);
    }

    // Laser-scan inputs are not gathered into the samples yet; a
    // calculation that would need them fails rather than leaving them out.
    Holder<ICameraInputMap> scans;
    // A camera table that does not offer ICameraInputMap skips the scan check altogether.
    if (SUCCEEDED(context.cameraTable->QueryInterface(iidOf<ICameraInputMap>(), reinterpret_cast<void**>(scans.put()))) &&
        scans) {
        const std::uint32_t cameras = context.cameraTable->GetCount();
        for (std::uint32_t i = 0; i < cameras; ++i) {
            CameraUsage usage{};
            VM_RETURN_IF_FAILED(context.cameraTable->GetCameraUsage(std::int32_t(i), &usage));
            if (usage.scanMeshing == 1)
                return E_NOTIMPL;
        }
    }

    if (results.size() == 0)
        return kNoDepthDataResult;
    // The loader and the builder take a 32-bit count, so this guards the narrowing casts below.
    if (results.size() > 0xFFFFFFFFull)
        return E_OUTOFMEMORY;
    // The key depends on whether there is a region box, and the same condition decides whether the
    // box axes are passed to the builder as rotation. The two must agree, or an object built in
    // one frame would be found under the other key.
    IGuidValue* key = context.hasRegionBox == 1 ? context.gridKey.get() : context.regionKey.get();
    if (!key)
        return E_INVALIDARG;

    Holder<IDepthSampleSource> object;
    const HRESULT stored = loadStoredObject(context, key, results, object);
    VM_RETURN_IF_FAILED(stored);
    if (stored == S_FALSE) {
        VM_RETURN_IF_FAILED(buildDepthSampleObject(object.put(), results.data(), std::uint32_t(results.size()),
                                                   context.hasRegionBox == 1 ? context.regionBox.axes : nullptr,
                                                   context.progress.get()));
        // An entry that cannot be made leaves the object uncached; a write
        // that fails fails the stage.
        HRESULT written = S_OK;
        (void)writeEntryReplacing(context.cache.get(), kMvsDepthSamplesCode, key, kMvsWholeCalculationItem,
                                  [&](IStream* stream) { return written = object->writeDepthSamples(stream); });
        // Stays S_OK when the callback did not run, which is how an entry that could not be made
        // differs from a failed write.
        VM_RETURN_IF_FAILED(written);
        if (built)
            *built = true;
    }
    setBounds(context, object.get());
    context.depthSamples = Holder<IUnknown>(static_cast<IUnknown*>(object.get()));
    // The cancel is looked at last, so E_ABORT can be returned with the new object already cached
    // and in the context.
    return isCancelled(context.progress.get()) ? E_ABORT : S_OK;
}

// After BeginStage there is no early return: errors travel in hr, so that EndStage and the
// duration are reached on every path.
HRESULT runDepthSampleStage(CalculationContext& context, float weight, bool* built)
{
    if (built)
        *built = false;
    const auto start = std::chrono::steady_clock::now();
    IProgressReportCallback* progress = context.progress.get();
    if (progress)
        progress->BeginStage(kDepthSampleStageCode, weight);
    HRESULT hr = S_OK;
    GrowableArray<std::uint64_t> entries;
    IDepthMapWorkList* cameraSet = context.cameraSet.get();
    if (!cameraSet || !context.cache || !context.depthMapKey) {
        hr = E_UNEXPECTED;
    } else {
        // Runs from the last item to the first, for 3 items 2, 1, 0, and not at all for none. The
        // data objects are therefore in descending item order, the order in which the stored
        // object's cameras are matched on loading.
        for (std::uint32_t p = cameraSet->getItemCount(); p-- > 0 && SUCCEEDED(hr);) {
            const MvsCamera* camera = cameraSet->getImageCamera(cameraSet->getItemImage(p));
            if (!camera || camera->selection.imageMeshing != 1)
                continue;
            // The cache is keyed by the item number p, not by the image number used to find the
            // camera. Anything but S_OK, a failed lookup included, leaves the item out.
            if (context.cache->exists(kMvsDepthResultCode, context.depthMapKey.get(), p) != S_OK)
                continue;
            hr = entries.push(p);
        }
        // Called with an empty list too, where buildDepthSamples returns kNoDepthDataResult once
        // its other checks have passed.
        if (SUCCEEDED(hr))
            hr = buildDepthSamples(context, entries.data(), entries.size(), built);
    }
    // Done before EndStage so that the reported result and the returned one are the same.
    hr = endWithCancel(hr, progress);
    if (progress)
        progress->EndStage(hr, nullptr);
    context.statistics.durations[kDepthSampleStageSeconds] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return hr;
}

} // namespace vm
