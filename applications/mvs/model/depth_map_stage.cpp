/*
 * Runs the depth map stage of a calculation: it loads or builds the camera set, computes the
 * missing depth maps and then runs the enabled filter kinds. The disk cache carries the state
 * between runs, so work found there is skipped and an interrupted run can go on. A filter kind
 * leaves two sorts of trace: a state per entry under a key derived for that kind, and one marker
 * under the depth map key once the kind is through. Before new maps are computed, markers are
 * turned into states, so that the new maps alone lack them. A single entry can also be filtered on
 * demand, outside the stage.
 */
#include "applications/mvs/model/depth_map_stage.h"

#include "applications/mvs/depthmaps/work_list_builders.h"
#include "applications/mvs/model/gpu_worker_groups.h"
#include "applications/mvs/records/calculation_records.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vm {

namespace {

// Starts counting when constructed, so it must be declared right before the work it times. The
// steady clock is not moved by changes of the system time.
class StageClock {
public:
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

bool usableImage(IDepthMapWorkList* cameraSet, std::uint32_t image)
{
    const MvsCamera* camera = cameraSet->getImageCamera(image);
    return camera && camera->selection.imageMeshing == 1;
}

// Derives the key for a kind's per-entry states. The marker for the whole kind uses the depth map
// key itself with the kind as item number, so the two cannot be mixed up.
HRESULT filterKeyOf(CalculationContext& context, std::int32_t kind, Holder<IGuidValue>& key)
{
    return createFilterKey(key.put(), context.depthMapKey.get(), kind);
}

// A marker left by a kind applied to every map becomes the states of the
// computed entries, so that maps computed now are filtered again.
HRESULT markersToStates(CalculationContext& context)
{
    IFileDiskCache* cache = context.cache.get();
    // Filled at most once, when the first marker is found, and then shared by both kinds.
    GrowableArray<std::uint32_t> computed;
    bool listed = false;
    for (std::int32_t kind = 0; kind < 2; ++kind) {
        if (cache->exists(kMvsFilterStateCode, context.depthMapKey.get(), std::uint32_t(kind)) != S_OK)
            continue;
        if (!listed) {
            VM_RETURN_IF_FAILED(listImagesComputed(context, computed));
            listed = true;
        }
        Holder<IGuidValue> filterKey;
        VM_RETURN_IF_FAILED(filterKeyOf(context, kind, filterKey));
        // Flushing is held back while many small entries are written; from here to resumeFlush no
        // early return is allowed, or the cache would stay suspended.
        VM_RETURN_IF_FAILED(cache->suspendFlush());
        HRESULT hr = S_OK;
        for (std::uint64_t i = 0; i < computed.size() && SUCCEEDED(hr); ++i) {
            const std::uint32_t e = computed.data()[i];
            if (cache->exists(kMvsFilterStateCode, filterKey.get(), e) == S_OK)
                continue;
            // Nothing is written to the stream: the existence of the entry is the state.
            Holder<IStream> state;
            hr = cache->createEntryStream(kMvsFilterStateCode, filterKey.get(), e, state.put());
        }
        // The marker goes last. If a state could not be written, the marker stays and the
        // conversion can be repeated, skipping the states already there.
        if (SUCCEEDED(hr))
            hr = cache->removeEntry(kMvsFilterStateCode, context.depthMapKey.get(), std::uint32_t(kind));
        const HRESULT resumed = cache->resumeFlush();
        // The error from writing comes first; a failed resume is reported only when the writing
        // went well.
        VM_RETURN_IF_FAILED(hr);
        VM_RETURN_IF_FAILED(resumed);
    }
    return S_OK;
}

// Filters the computed entries that lack this kind's state and then leaves the kind's marker. The
// weight is split into a tenth for set-up and nine tenths for the passes.
HRESULT runFilterKind(CalculationContext& context, std::int32_t kind, float weight,
                      const GrowableArray<std::uint32_t>& computed)
{
    IProgressReportCallback* progress = context.progress.get();
    // Exactly the computed entries without this kind's state.
    GrowableArray<std::uint32_t> entries;
    for (std::uint64_t i = 0; i < computed.size(); ++i)
        if (!hasFilterState(context, kind, computed.data()[i]))
            VM_RETURN_IF_FAILED(entries.push(computed.data()[i]));

    FilterGroup group;
    beginCalculationStage(progress, kFilterSetUpPhaseCode, weight * 0.1f);
    HRESULT hr = S_OK;
    // With nothing to filter the group is not set up, yet both phases are still opened and closed
    // so that the progress adds up, and the marker is still written.
    if (entries.size())
        hr = group.setUp(context.gpuMask, kind, context.cameraTable.get(), context.cameraSet.get(), context.cache.get(),
                         context.depthMapKey.get(), progress, context.deviceCalls);
    hr = endCalculationStage(progress, hr);
    if (SUCCEEDED(hr)) {
        beginCalculationStage(progress, kFilterPhaseCode, weight * 0.9f);
        if (entries.size())
            hr = group.computeDepthMapPasses(static_cast<std::uint32_t>(entries.size()), entries.data());
        hr = endCalculationStage(progress, hr);
    }
    // Written after all passes succeeded, because later runs skip the whole kind when they find
    // it.
    if (SUCCEEDED(hr)) {
        Holder<IStream> marker;
        hr = context.cache->createEntryStream(kMvsFilterStateCode, context.depthMapKey.get(), std::uint32_t(kind),
                                              marker.put());
    }
    group.tearDown();
    return hr;
}

} // namespace

// Fills the kinds in ascending order and returns how many there are; slots beyond that count are
// not written. With kind 1 alone enabled, kinds[0] is 1 and the result is 1.
std::uint32_t enabledFilterKinds(IDepthMapWorkList* cameraSet, std::int32_t kinds[2])
{
    std::uint32_t m = 0;
    const DepthMapParams* params = cameraSet ? cameraSet->getParams() : nullptr;
    if (!params)
        return 0;
    if (params->filterKind0On == 1)
        kinds[m++] = 0;
    if (params->filterKind1On == 1)
        kinds[m++] = 1;
    return m;
}

HRESULT prepareCameraSet(CalculationContext& context, const DepthMapSettings& settings, bool* loadedFromCache)
{
    if (loadedFromCache)
        *loadedFromCache = false;
    IFileDiskCache* cache = context.cache.get();
    IProgressReportCallback* progress = context.progress.get();
    context.cameraSet = nullptr;
    {
        // A missing or unreadable entry is no error here, it just leads to a new camera set. The
        // block also ends the read stream's life before the same entry is created again below.
        Holder<IStream> stream;
        if (SUCCEEDED(cache->openEntryStream(kMvsCameraSetCode, context.depthMapKey.get(), kMvsWholeCalculationItem,
                                             stream.put())) &&
            SUCCEEDED(loadDepthMapWorkList(stream.get(), cache, progress, context.cameraSet.put()))) {
            if (loadedFromCache)
                *loadedFromCache = true;
            return reportProgress(progress, 1, 1);
        }
    }
    // Drops whatever a failed load may have put into the slot before it is filled again.
    context.cameraSet = nullptr;
    VM_RETURN_IF_FAILED(createDepthMapWorkList(depthMapParamsInput(settings), context.tiePoints.get(),
                                               context.cameraTable.get(), cache, progress, context.cameraSet.put()));
    Holder<IStream> stream;
    HRESULT hr = cache->createEntryStream(kMvsCameraSetCode, context.depthMapKey.get(), kMvsWholeCalculationItem,
                                          stream.put());
    if (SUCCEEDED(hr))
        hr = context.cameraSet->save(stream.get());
    if (FAILED(hr)) {
        // The stream is let go before its entry is removed. Removing it keeps a half-written
        // camera set from being loaded by the next run.
        stream = nullptr;
        (void)cache->removeEntry(kMvsCameraSetCode, context.depthMapKey.get(), kMvsWholeCalculationItem);
        return hr;
    }
    return reportProgress(progress, 1, 1);
}

// Both must hold: the entry in the disk cache and a result known to the depth map store.
bool isDepthMapPresent(CalculationContext& context, std::uint32_t entry)
{
    return context.cache->exists(kMvsDepthResultCode, context.depthMapKey.get(), entry) == S_OK &&
           context.depthMaps->hasResult(entry);
}

bool hasFilterState(CalculationContext& context, std::int32_t kind, std::uint32_t entry)
{
    Holder<IGuidValue> filterKey;
    // A key that cannot be made counts as no state, so the entry is filtered again and not
    // silently passed over.
    if (FAILED(filterKeyOf(context, kind, filterKey)))
        return false;
    return context.cache->exists(kMvsFilterStateCode, filterKey.get(), entry) == S_OK;
}

// Lists the entries that still need a depth map: usable image, no result yet, primary neighbours
// present and, if a region is set, a camera that sees it.
HRESULT listImagesToCompute(CalculationContext& context, GrowableArray<std::uint32_t>& list)
{
    VM_RETURN_IF_FAILED(list.setSize(0));
    IDepthMapWorkList* cameraSet = context.cameraSet.get();
    if (!cameraSet)
        return E_UNEXPECTED;
    const std::uint64_t cameras = context.cameraTable->GetCount();
    // Keeps the byte size of the memo, four bytes per camera, below 2^63.
    if (cameras > (std::uint64_t(1) << 61) - 1)
        return E_INVALIDARG;
    // Answers per image: -1 not asked yet, 0 does not see the region, 1 sees it. Entries that
    // share an image then need one region test between them.
    GrowableArray<std::int32_t> memo;
    VM_RETURN_IF_FAILED(memo.setSize(cameras));
    std::fill(memo.data(), memo.data() + memo.size(), -1);
    CameraRegionBox region;
    // Copies the bytes as they stand, so the context's box must begin with the same layout as
    // CameraRegionBox.
    std::memcpy(&region, &context.regionBox, sizeof region);
    // Counts down without letting the unsigned index wrap: three items give 2, 1, 0, and none give
    // no pass at all.
    for (std::uint32_t e = cameraSet->getItemCount(); e-- > 0;) {
        const std::uint32_t image = cameraSet->getItemImage(e);
        if (image >= cameras || !usableImage(cameraSet, image))
            continue;
        if (isDepthMapPresent(context, e))
            continue;
        if (!cameraSet->hasPrimaryNeighbours(e))
            continue;
        if (memo[image] == -1) {
            if (context.hasRegionBox == 1) {
                bool sees = false;
                VM_RETURN_IF_FAILED(cameraSeesRegion(image, region, context.tiePoints.get(), &sees));
                memo[image] = sees ? 1 : 0;
            } else {
                memo[image] = 1;
            }
        }
        if (memo[image] == 1)
            VM_RETURN_IF_FAILED(list.push(e));
    }
    return S_OK;
}

// Lists the entries that have a depth map, again from the highest down. Region and neighbours are
// not asked, so maps from earlier runs with another region are included.
HRESULT listImagesComputed(CalculationContext& context, GrowableArray<std::uint32_t>& list)
{
    VM_RETURN_IF_FAILED(list.setSize(0));
    IDepthMapWorkList* cameraSet = context.cameraSet.get();
    if (!cameraSet)
        return E_UNEXPECTED;
    for (std::uint32_t e = cameraSet->getItemCount(); e-- > 0;) {
        const std::uint32_t image = cameraSet->getItemImage(e);
        if (usableImage(cameraSet, image) && isDepthMapPresent(context, e))
            VM_RETURN_IF_FAILED(list.push(e));
    }
    return S_OK;
}

// Filters one entry with the first enabled kind that has no marker yet. Success with a null result
// means that no kind is enabled or that all of them are through, so callers must test the output
// as well.
HRESULT filterDepthMapEntry(ICameraImageSource* cameraTable, IDepthMapWorkList* cameraSet, IFileDiskCache* cache,
                            IGuidValue* depthMapKey, std::uint32_t entry, IProgressReportCallback* progress,
                            IRasterGrid** out, const DepthMapDeviceCalls* calls)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!cameraTable || !cameraSet || !cache || !depthMapKey)
        return E_INVALIDARG;
    std::int32_t kinds[2] = {};
    const std::uint32_t m = enabledFilterKinds(cameraSet, kinds);
    std::uint32_t k = 0;
    // With kinds 0 and 1 enabled and a marker for 0, this stops at k = 1 and kind 1 is applied.
    while (k < m && cache->exists(kMvsFilterStateCode, depthMapKey, std::uint32_t(kinds[k])) == S_OK)
        ++k;
    if (k == m)
        return S_OK;
    // Checked after the markers, so an entry out of range is no error once there is nothing left
    // to filter.
    if (entry >= cameraSet->getItemCount())
        return E_INVALIDARG;
    // A device mask with bit 0 set.
    constexpr std::uint32_t kFirstDevice = 1u; // device 0
    constexpr std::uint32_t kResidentImages = 1000;
    FilterGroup group;
    HRESULT hr = group.setUp(kFirstDevice, kinds[k], cameraTable, cameraSet, cache, depthMapKey, progress, calls,
                             kResidentImages);
    if (SUCCEEDED(hr))
        hr = group.filterEntry(entry, out);
    group.tearDown();
    return hr;
}

// Runs the three phases in order, with weights of 0.05, 0.65 and 0.3 that add up to 1. Durations
// of a phase are stored before its error is returned, so a failed phase still shows its time.
HRESULT computeDepthMapsStage(CalculationContext& context, const DepthMapSettings& settings)
{
    if (!context.cache || !context.depthMapKey || !context.depthMaps || !context.cameraTable)
        return E_UNEXPECTED;
    IProgressReportCallback* progress = context.progress.get();
    double* durations = context.statistics.durations;

    // Camera set.
    StageClock cameraSetClock;
    beginCalculationStage(progress, kCameraSetPhaseCode, 0.05f);
    bool loaded = false;
    HRESULT hr = prepareCameraSet(context, settings, &loaded);
    hr = endCalculationStage(progress, hr);
    durations[kCameraSetSeconds] = cameraSetClock.seconds();
    VM_RETURN_IF_FAILED(hr);

    // Depth maps.
    StageClock depthClock;
    GrowableArray<std::uint32_t> toCompute;
    hr = listImagesToCompute(context, toCompute);
    // Must happen before the new maps exist: the conversion gives a state to each computed entry,
    // and a new map among them would then count as filtered.
    if (SUCCEEDED(hr) && toCompute.size() > 0)
        hr = markersToStates(context);
    VM_RETURN_IF_FAILED(hr);
    beginCalculationStage(progress, kDepthMapPhaseCode, 0.65f);
    // Without work the group is not set up, but the phase is still opened and closed for the
    // progress.
    if (toCompute.size() > 0) {
        DepthMapGroup group;
        hr = group.setUp(context.gpuMask, context.depthMaps.get(), context.cameraSet.get(), context.imageProvider.get(),
                         context.tiePoints.get(), context.cache.get(), context.depthMapKey.get(), progress,
                         context.deviceCalls);
        if (SUCCEEDED(hr))
            hr = group.run(static_cast<std::uint32_t>(toCompute.size()), toCompute.data());
        // Runs after a failed set-up too, so that what was already started is taken down.
        group.tearDown();
    }
    hr = endCalculationStage(progress, hr);
    durations[kDepthMapSeconds] = depthClock.seconds();
    VM_RETURN_IF_FAILED(hr);

    // Filter passes.
    StageClock filterClock;
    // Listed after the computation, so it holds the new maps as well as those from earlier runs.
    GrowableArray<std::uint32_t> computed;
    hr = listImagesComputed(context, computed);
    std::int32_t kinds[2] = {0, 0};
    const std::uint32_t m = enabledFilterKinds(context.cameraSet.get(), kinds);
    for (std::uint32_t k = 0; k < m && SUCCEEDED(hr); ++k) {
        // A marker still present here means that no map was added since the kind was completed.
        if (context.cache->exists(kMvsFilterStateCode, context.depthMapKey.get(), std::uint32_t(kinds[k])) == S_OK)
            continue;
        // Two enabled kinds get 0.15 each, a single one the full 0.3.
        hr = runFilterKind(context, kinds[k], 0.3f / float(m), computed);
    }
    durations[kFilterPassSeconds] = filterClock.seconds();
    VM_RETURN_IF_FAILED(hr);
    return progress ? progress->ReportProgress(1, 1) : S_OK;
}

// Wraps the whole stage in one progress phase of the given weight and stores its total time,
// whether it succeeded or not.
HRESULT runDepthMapStage(CalculationContext& context, float weight)
{
    IProgressReportCallback* progress = context.progress.get();
    StageClock clock;
    beginCalculationStage(progress, kDepthMapStageCode, weight);
    HRESULT hr = computeDepthMapsStage(context, context.depthMapSettings);
    hr = endCalculationStage(progress, hr);
    context.statistics.durations[kDepthMapStageSeconds] = clock.seconds();
    return hr;
}

} // namespace vm
