/*
 * Runs per-image GPU jobs, which are computing depth maps, filtering them and computing masks, on
 * a team of threads that share a pool of devices. In each group setUp must succeed first; it
 * stores the inputs, builds an image cache sized by memory and selects the devices. A run then
 * prepares the devices, builds a pipeline over the requested entries and starts runTeam, where
 * low-numbered threads process items and the rest load images. An item takes a view from the
 * pipeline, borrows a device, computes, returns both and then stores its result in the disk cache
 * or hands it to the caller. The first failure stops the team, and the devices are reset whether
 * or not the run succeeded.
 */
#include "applications/mvs/model/gpu_worker_groups.h"

#include "applications/core/tasks/parallel.h"
#include "applications/mvs/depthmaps/depth_sim_map.h"
#include "applications/mvs/depthmaps/image_masks.h"
#include "applications/mvs/depthmaps/neighbour_depth_passes.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/records/calculation_records.h"
#include "platform/physical_memory.h"
#include "platform/threading.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vm {

namespace {

// These two wrap work-list methods as plain functions so that they fit the pointers of the call
// table.
HRESULT resetWithWorkList(IDepthMapWorkList* workList, int device) { return workList->selectDeviceAndReset(device); }
HRESULT initWithWorkList(IDepthMapWorkList* workList, int device) { return workList->selectDeviceForTextures(device); }

// Stores an item's map through `store` and its block grid under `key`;
// on failure neither is left behind.
HRESULT commitResult(IDepthResultStoreView* store, IFileDiskCache* cache, IGuidValue* key, std::uint32_t entry,
                     IRasterGrid* map, IPointGrid* result)
{
    HRESULT hr = S_OK;
    // The map goes first and the block grid last, so a grid found under a key implies that its map
    // was saved before it. FilterGroup relies on this when it looks for the grid alone to decide
    // what is already done.
    if (map)
        hr = store->saveResult(entry, map);
    if (SUCCEEDED(hr) && result) {
        // The holder lives in this block, so the stream is let go before the clean-up below
        // removes the entry.
        Holder<IStream> stream;
        hr = cache->createEntryStream(kMvsDepthResultCode, key, entry, stream.put());
        if (SUCCEEDED(hr))
            hr = result->writePointGrid(stream.get());
    }
    // Both removals run whichever step failed, and their own results are dropped so that the
    // caller sees the error that caused them.
    if (FAILED(hr)) {
        (void)store->removeResult(entry);
        (void)cache->removeEntry(kMvsDepthResultCode, key, entry);
    }
    return hr;
}

// The initialiser is positional, so its order has to match the fields of the struct. The inner
// pair is indexed by filter kind: 0 runs the merge pass, 1 the filter pass.
const DepthMapDeviceCalls kGpuCalls = {
    &computeDepthSimMap, {&runDepthMapMergePass, &runDepthMapFilterPass},
    &resetWithWorkList,  &initWithWorkList,
    &setCudaDevice,      &computeImageMasks,
};

// The cache key of one filter kind: the text of the depth-map key with "filter_0" or "filter_1"
// appended. It keeps filtered results and filter states apart from the unfiltered data stored
// under the depth-map key itself.
class FilterKey final : public ComObject<FilterKey, IGuidValue> {
public:
    HRESULT init(IGuidValue* depthMapKey, std::int32_t kind)
    {
        if (!depthMapKey)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(depthMapKey->FormatText(text_, kCacheKeyChars));
        std::uint32_t length = 0;
        // The bound covers a key text without a terminator: length then reaches kCacheKeyChars and
        // the size check below rejects it.
        while (length < kCacheKeyChars && text_[length] != 0)
            ++length;
        char suffix[24];
        const int n = std::snprintf(suffix, sizeof suffix, "filter_%i", static_cast<int>(kind));
        // The 1 is for the terminator. With a 40-character key, "filter_0" adds 8, so 49 places
        // are needed.
        if (n <= 0 || length + static_cast<std::uint32_t>(n) + 1 > kCacheKeyChars)
            return E_INVALIDARG;
        // The loop runs up to and including n, so it also copies the suffix's terminating zero
        // over the place after the last character.
        for (int i = 0; i <= n; ++i)
            text_[length + i] = static_cast<char16_t>(suffix[i]);
        length_ = length + static_cast<std::uint32_t>(n);
        return S_OK;
    }
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override
    {
        return copyKeyText(text_, length_, buffer, size);
    }

private:
    char16_t text_[kCacheKeyChars] = {};
    std::uint32_t length_ = 0;
};

} // namespace

const DepthMapDeviceCalls& gpuDeviceCalls() { return kGpuCalls; }

HRESULT createFilterKey(IGuidValue** out, IGuidValue* depthMapKey, std::int32_t kind)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IGuidValue, FilterKey>(out, depthMapKey, kind);
}

// How many images of the largest size in the list fit the budget, but at least 20, even where 20
// exceed it. For example, 6000 x 4000 pixels at 12 bytes take about 274.7 MiB, so a budget of
// 16384 MiB gives 59.65, cut to 59.
std::uint32_t residentImageCount(IDepthMapWorkList* workList, double budgetMiB, std::uint32_t bytesPerPixel)
{
    double largest = 0.0;
    const std::uint32_t items = workList ? workList->getItemCount() : 0;
    for (std::uint32_t e = 0; e < items; ++e) {
        const WorkItem* item = workList->getItem(e);
        if (!item)
            continue;
        // The sides are widened to double before they are multiplied, so a large image cannot
        // overflow 32-bit arithmetic.
        const double mib = double(std::uint32_t(item->camera.window.imageWidth)) *
                           double(std::uint32_t(item->camera.window.imageHeight)) * bytesPerPixel / 1048576.0;
        if (mib > largest)
            largest = mib;
    }
    // No list, no items or only empty images would mean a division by zero below.
    if (!(largest > 0.0))
        return 20;
    const double count = std::trunc(budgetMiB / largest);
    // Written as a negation so that a NaN count also ends up at 20.
    if (!(count > 20.0))
        return 20;
    // The cap keeps the conversion from double within the range of the 32-bit result.
    return count >= 2147483648.0 ? 0x80000000u : static_cast<std::uint32_t>(count);
}

namespace {

// The pixels of the work list's largest image.
double largestImagePixels(IDepthMapWorkList* workList)
{
    double largest = 0.0;
    const std::uint32_t items = workList ? workList->getItemCount() : 0;
    for (std::uint32_t e = 0; e < items; ++e)
        if (const WorkItem* item = workList->getItem(e))
            largest = std::fmax(largest, double(std::uint32_t(item->camera.window.imageWidth)) *
                                             double(std::uint32_t(item->camera.window.imageHeight)));
    return largest;
}

} // namespace

// ---------------------------------------------------------------------------

HRESULT GpuWorkerGroup::initialise()
{
    // A group can be set up once. The flag is set before the rest of setUp runs and nothing here
    // clears it, so after a failed setUp a new group is needed.
    if (initialised_)
        return E_UNEXPECTED;
    initialised_ = true;
    return S_OK;
}

// Fills both the pool of free devices, which shrinks and grows as items run, and selected_, which
// stays fixed for preparing and resetting.
HRESULT GpuWorkerGroup::addDevices(const std::uint32_t* devices, std::uint32_t count)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The error stands until a device is in the pool. An empty selection still returns S_OK here;
    // the failure then comes from acquireDevice, which returns this code instead of waiting for a
    // device that cannot come.
    groupError_ = kNoSelectedGpu;
    for (std::uint32_t i = 0; i < count && selected_.size() < kMaxGroupDevices; ++i) {
        VM_RETURN_IF_FAILED(devices_.push(devices[i]));
        selected_.push_back(static_cast<int>(devices[i]));
    }
    // runTeam compares thread numbers with this limit. Having more item threads than devices lets
    // some fetch views or store results while others compute.
    workerLimit_ = static_cast<std::int32_t>(devices_.size()) + 2;
    if (!selected_.empty())
        groupError_ = S_OK;
    return S_OK;
}

HRESULT GpuWorkerGroup::addSelectedDevices(std::uint32_t gpuMask)
{
    {
        // Set ahead of the selection, so that a failing selectGpuDevices also leaves the group
        // refusing devices. The lock is dropped again because addDevices takes it itself.
        std::lock_guard<std::mutex> guard(lock_);
        groupError_ = kNoSelectedGpu;
    }
    GrowableArray<std::uint32_t> list;
    VM_RETURN_IF_FAILED(selectGpuDevices(gpuMask, &list));
    const std::uint32_t count = list.size() > kMaxGroupDevices ? kMaxGroupDevices
                                                               : static_cast<std::uint32_t>(list.size());
    return addDevices(list.data(), count);
}

// Takes a device from the end of the pool, waiting while the pool is empty. The caller must return
// it through releaseDevice, or other threads may wait for it until the run is cancelled or fails.
HRESULT GpuWorkerGroup::acquireDevice(int* device)
{
    std::unique_lock<std::mutex> guard(lock_);
    while (devices_.size() == 0) {
        if (FAILED(groupError_))
            return groupError_;
        if (isCancelled(progress_.get()))
            return E_ABORT;
        // releaseDevice wakes the waiters but a cancel does not, so the wait ends after 100 ms at
        // the latest to look at the progress sink again.
        wake_.wait_for(guard, std::chrono::milliseconds(100));
    }
    // Checked again with a device at hand: a failed item returns its device to the pool too, and
    // no new work should start on it.
    if (FAILED(groupError_))
        return groupError_;
    *device = static_cast<int>(devices_.data()[devices_.size() - 1]);
    (void)devices_.setSize(devices_.size() - 1);
    return S_OK;
}

// Returns the device and, when the item failed, makes its error that of the group. Threads waiting
// in acquireDevice then wake and leave with the same code, and later calls fail as well.
HRESULT GpuWorkerGroup::releaseDevice(int device, HRESULT itemResult)
{
    std::lock_guard<std::mutex> guard(lock_);
    HRESULT hr = devices_.push(static_cast<std::uint32_t>(device));
    if (FAILED(itemResult)) {
        groupError_ = itemResult;
        hr = itemResult;
    }
    wake_.notify_all();
    return hr;
}

std::uint32_t GpuWorkerGroup::freeDeviceCount()
{
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<std::uint32_t>(devices_.size());
}

HRESULT GpuWorkerGroup::groupError()
{
    std::lock_guard<std::mutex> guard(lock_);
    return groupError_;
}

HRESULT GpuWorkerGroup::prepareDevices()
{
    // Stops at the first failure, which can leave some devices prepared and others not. The
    // callers therefore run resetDevices even when this fails.
    for (int device : selected_) {
        VM_RETURN_IF_FAILED(calls_->resetDevice(cameraSet_.get(), device));
        VM_RETURN_IF_FAILED(calls_->initDevice(cameraSet_.get(), device));
    }
    return S_OK;
}

HRESULT GpuWorkerGroup::resetDevices()
{
    HRESULT first = S_OK;
    // Goes on after a failure so that one bad device does not keep the others from being reset;
    // the first error is reported.
    for (int device : selected_) {
        const HRESULT hr = calls_->resetDevice(cameraSet_.get(), device);
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    }
    return first;
}

namespace {

// Runs body(0) … body(n − 1) together: body(0) on the calling thread, the
// others on platform threads. A team of platform threads rather than an
// OpenMP one, so that the kernels its items launch open OpenMP regions of
// their own; nested in a team, every region would start its threads anew.
// When a thread cannot start, `failed` is told before the caller's share
// runs (which then does not run), and the started threads are joined.
void runOnThreads(int n, const std::function<HRESULT(int)>& body, const std::function<void(HRESULT)>& failed)
{
    struct Share {
        const std::function<HRESULT(int)>* body;
        int index;
    };
    // With n of 1 or less no thread is started and the caller runs body(0) alone.
    const int extra = n > 1 ? n - 1 : 0;
    std::unique_ptr<Thread[]> threads(new Thread[extra]);
    // The threads read their share through a pointer, so the array has to outlive them; the joins
    // at the end ensure that. Each share also points to the caller's body for the same reason.
    std::unique_ptr<Share[]> shares(new Share[extra]);
    HRESULT started = S_OK;
    for (int t = 0; t < extra && SUCCEEDED(started); ++t) {
        shares[t] = Share{&body, t + 1};
        started = threads[t].start(
            [](void* argument) -> std::uint32_t {
                const Share* share = static_cast<const Share*>(argument);
                (void)(*share->body)(share->index);
                return 0;
            },
            &shares[t], kMinimumThreadStack);
    }
    // The return value of body is not used here; a body has to report its failures itself. Calling
    // failed first makes the threads already started stop taking items, so that the joins below
    // can finish.
    if (FAILED(started))
        failed(started);
    else
        (void)body(0);
    for (int t = 0; t < extra; ++t)
        if (threads[t].isStarted())
            (void)threads[t].join();
}

} // namespace

// Runs count items over the team and returns the first recorded failure, or success. The callbacks
// run on several threads at once. The call returns after all started threads have been joined, so
// lambdas may capture the caller's locals by reference.
HRESULT GpuWorkerGroup::runTeam(std::uint32_t count, std::uint32_t stageCode,
                                const std::function<HRESULT(IProgressReportCallback*)>& item,
                                const std::function<HRESULT(IProgressReportCallback*)>& loader,
                                const std::function<void()>& abort)
{
    // The first failure; later ones are consequences of it.
    FirstFailure result;
    // next hands out turns, not entries: which entry an item works on is decided by the pipeline's
    // nextView. done is separate because items finish in a different order than they start.
    std::atomic<std::uint32_t> next{0};
    std::atomic<std::uint32_t> done{0};
    IProgressReportCallback* progress = progress_.get();
    // Recording comes before abort, so that errors caused by the cancelled pipeline arrive after
    // the original one and do not replace it.
    auto fail = [&](HRESULT hr) {
        result.record(hr);
        abort();
    };
    auto body = [&](int thread) -> HRESULT {
        Holder<IProgressReportCallback> child;
        if (progress && !result.failed()) {
            const HRESULT hr = progress->CreateChildSink(child.put());
            if (FAILED(hr)) {
                fail(hr);
                return S_OK;
            }
        }
        // Splits the team by thread number. With two devices the limit is 4, so threads 0 to 4
        // process items and, in a team of eight, threads 5 to 7 run the loader.
        if (thread > workerLimit()) {
            const HRESULT hr = loader(child.get());
            if (FAILED(hr))
                fail(hr);
            return S_OK;
        }
        while (!result.failed()) {
            const std::uint32_t i = next.fetch_add(1);
            if (i >= count)
                break;
            if (child)
                child->BeginStage(stageCode, 1.0f);
            const HRESULT hr = item(child.get());
            // An item that succeeded while a cancel was pending still counts as aborted, so the
            // run cannot end as a success with items left undone.
            if (SUCCEEDED(hr) && isCancelled(child.get()))
                result.record(E_ABORT);
            if (FAILED(hr))
                fail(hr);
            if (child)
                child->EndStage(result.result(), nullptr);
            // Also true when another thread failed during this item. After a failure of its own
            // this is the second abort, so the abort callback has to accept repeated calls from
            // several threads.
            if (result.failed()) {
                abort();
                break;
            }
            (void)reportProgress(progress, done.fetch_add(1) + 1, count);
        }
        return S_OK;
    };
    // The same fail serves threads that cannot start: it records the error and cancels the
    // pipeline.
    runOnThreads(parallelMaxThreads(), body, fail);
    return result.result();
}

// ---------------------------------------------------------------------------

HRESULT DepthMapGroup::setUp(std::uint32_t gpuMask, IDepthResultStoreView* depthMaps, IDepthMapWorkList* cameraSet,
                             ICameraImageProvider* imageProvider, IPointCameraLists* tiePoints, IFileDiskCache* cache,
                             IGuidValue* depthMapKey, IProgressReportCallback* progress,
                             const DepthMapDeviceCalls* calls)
{
    VM_RETURN_IF_FAILED(initialise());
    if (!depthMaps || !cameraSet || !imageProvider || !tiePoints || !cache || !depthMapKey)
        return E_INVALIDARG;
    if (calls)
        calls_ = calls;
    tiePoints_ = Holder<IPointCameraLists>(tiePoints);
    progress_ = Holder<IProgressReportCallback>(progress);
    cameraSet_ = Holder<IDepthMapWorkList>(cameraSet);
    imageProvider_ = Holder<ICameraImageProvider>(imageProvider);
    cache_ = Holder<IFileDiskCache>(cache);
    depthMapKey_ = Holder<IGuidValue>(depthMapKey);
    depthMaps_ = Holder<IDepthResultStoreView>(depthMaps);
    // Keys for both kinds are made whatever the settings switch on, because commit clears the
    // leftovers of both.
    for (std::int32_t kind = 0; kind < 2; ++kind)
        VM_RETURN_IF_FAILED(createFilterKey(filterKeys_[kind].put(), depthMapKey, kind));
    // The budget holds each resident image twice: as loaded, with its prior
    // (8 bytes a pixel), and prepared on a device (4 bytes a pixel).
    const double budget = 0.5 * double(physicalMemoryBytes()) / 1048576.0;
    // 12 is the 8 bytes of the loaded image with its prior plus the 4 of the prepared one.
    const std::uint32_t resident = residentImageCount(cameraSet, budget, 12);
    VM_RETURN_IF_FAILED(createImagePriorCache(imageSource_.put(), resident, imageProvider, tiePoints, cameraSet));
    // Room for the resident images in prepared form: 59 images of 24 million pixels at 4 bytes
    // give 5,664,000,000 bytes. The limit of 1.8e19 lies just under 2^64 and keeps the conversion
    // in range.
    uploadBudgetBytes_ = static_cast<std::uint64_t>(
        std::fmin(double(resident) * largestImagePixels(cameraSet) * 4.0, 1.8e19));
    return addSelectedDevices(gpuMask);
}

// Computes and stores the maps of the given entries. Finished entries are committed one by one, so
// they stay in the cache when a later one fails.
HRESULT DepthMapGroup::run(std::uint32_t count, const std::uint32_t* entries)
{
    if (count == 0)
        return S_OK;
    if (!entries || !imageSource_)
        return E_INVALIDARG;
    HRESULT hr = prepareDevices();
    if (SUCCEEDED(hr))
        hr = createImagePriorPipeline(workList_.put(), entries, count, imageSource_.get());
    // A second interface of the same pipeline object: workList_ supplies views and images to the
    // computation, while loaderSide_ runs the loader, cancels and takes views back.
    if (SUCCEEDED(hr))
        hr = workList_->QueryInterface(iidOf<IDepthMapPipeline>(), reinterpret_cast<void**>(loaderSide_.put()));
    if (SUCCEEDED(hr))
        hr = setUpUploads(count, entries);
    if (SUCCEEDED(hr))
        hr = runTeam(
            count, kDepthMapItemStage, [this](IProgressReportCallback* sink) { return processItem(sink); },
            [this](IProgressReportCallback* sink) { return loaderSide_->runLoader(sink); },
            [this] { (void)loaderSide_->cancel(); });
    // Runs after a failure too, and before the devices are reset, while the uploaded images can
    // still be released on them. An error from the clean-up is returned only if the run itself
    // succeeded.
    const HRESULT released = releaseUploads();
    if (SUCCEEDED(hr) && FAILED(released))
        hr = released;
    const HRESULT reset = resetDevices();
    return SUCCEEDED(hr) && FAILED(reset) ? reset : hr;
}

// Tells the upload cache beforehand which images each view reads: its own and those of its primary
// neighbours. From this, finishView can drop an image from a device once no later view needs it.
HRESULT DepthMapGroup::setUpUploads(std::uint32_t count, const std::uint32_t* entries)
{
    // The budget is shared evenly, so 5,664,000,000 bytes become 2,832,000,000 for each of two
    // devices. The 1 avoids a division by zero when nothing was selected.
    const std::uint64_t devices = selectedDevices().empty() ? 1 : selectedDevices().size();
    uploads_ = std::make_unique<UploadedImageCache>(uploadBudgetBytes_ / devices);
    std::vector<std::uint32_t> images;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t entry = entries[i];
        const WorkItem* item = cameraSet_->getItem(entry);
        if (!item)
            continue;
        images.clear();
        images.push_back(static_cast<std::uint32_t>(item->camera.imageIndex));
        const std::uint32_t primary = cameraSet_->getPrimaryNeighbourCount(entry);
        for (std::uint32_t k = 0; k < primary; ++k)
            if (const MvsCamera* camera = cameraSet_->getNeighbourCamera(entry, k))
                images.push_back(static_cast<std::uint32_t>(camera->imageIndex));
        // An entry listed twice is told once.
        const HRESULT hr = uploads_->addView(entry, images.data(), static_cast<std::uint32_t>(images.size()));
        // E_INVALIDARG is what a repeated entry gives, and it is passed over; other errors end the
        // set-up.
        if (FAILED(hr) && hr != E_INVALIDARG)
            return hr;
    }
    return S_OK;
}

HRESULT DepthMapGroup::releaseUploads()
{
    // run comes here even when it failed before the upload cache was made.
    if (!uploads_)
        return S_OK;
    HRESULT first = S_OK;
    for (const int device : selectedDevices()) {
        if (uploads_->allocationCount(device) == 0)
            continue;
        // CUDA keeps the current device per thread, and this is the thread that called run, so the
        // device has to be selected before its images are freed.
        HRESULT hr = calls_->selectDevice(device);
        if (SUCCEEDED(hr))
            hr = uploads_->releaseDevice(device);
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    }
    uploads_.reset();
    return first;
}

// One turn of an item thread. Once the view and the device are held, no step returns early: later
// steps are skipped through hr, so that both are given back on every path.
HRESULT DepthMapGroup::processItem(IProgressReportCallback* sink)
{
    std::uint32_t entry = 0;
    // The view comes before the device, so no device sits idle in this thread's hands during
    // nextView.
    VM_RETURN_IF_FAILED(workList_->nextView(&entry, sink));
    int device = 0;
    HRESULT hr = acquireDevice(&device);
    if (FAILED(hr)) {
        (void)loaderSide_->releaseView(entry);
        return hr;
    }
    Holder<IRasterGrid> map;
    Holder<IPointGrid> result;
    hr = calls_->selectDevice(device);
    if (SUCCEEDED(hr))
        hr = calls_->computeDepthMap(cameraSet_.get(), 1, device, entry, workList_.get(), tiePoints_.get(), sink,
                                     map.put(), result.put(), uploads_.get());
    // Still on the device: its prepared images no later view reads leave.
    const HRESULT finished = uploads_ ? uploads_->finishView(device, entry) : S_OK;
    if (SUCCEEDED(hr) && FAILED(finished))
        hr = finished;
    // The device is returned before the result is written, so another thread can compute during
    // the disk work. Passing hr spreads a failure to the threads waiting for a device.
    const HRESULT released = releaseDevice(device, hr);
    if (SUCCEEDED(hr) && FAILED(released))
        hr = released;
    const HRESULT givenBack = loaderSide_->releaseView(entry);
    if (SUCCEEDED(hr) && FAILED(givenBack))
        hr = givenBack;
    // A computation may succeed without a map or a grid; nothing is stored then.
    if (SUCCEEDED(hr) && (map || result))
        hr = commit(entry, map.get(), result.get());
    return hr;
}

// The removals must come before the new map is stored. In the reverse order, a stop between the
// two would leave a new map marked as already filtered. Their results are ignored, since there is
// often nothing to remove.
HRESULT DepthMapGroup::commit(std::uint32_t entry, IRasterGrid* map, IPointGrid* result)
{
    // A recomputed entry starts unfiltered: its filter states and filtered
    // results go first.
    for (const Holder<IGuidValue>& filterKey : filterKeys_) {
        (void)cache_->removeEntry(kMvsFilterStateCode, filterKey.get(), entry);
        (void)cache_->removeEntry(kMvsDepthResultCode, filterKey.get(), entry);
        (void)cache_->removeEntry(kMvsDepthMapCode, filterKey.get(), entry);
    }
    return commitResult(depthMaps_.get(), cache_.get(), depthMapKey_.get(), entry, map, result);
}

void DepthMapGroup::tearDown()
{
    // The pipeline goes before the image source it was built on, and that before the stores and
    // providers behind it.
    loaderSide_ = nullptr;
    workList_ = nullptr;
    imageSource_ = nullptr;
    filterKeys_[1] = nullptr;
    filterKeys_[0] = nullptr;
    depthMaps_ = nullptr;
    depthMapKey_ = nullptr;
    cache_ = nullptr;
    imageProvider_ = nullptr;
    cameraSet_ = nullptr;
    progress_ = nullptr;
    tiePoints_ = nullptr;
}

// ---------------------------------------------------------------------------

HRESULT FilterGroup::setUp(std::uint32_t gpuMask, std::int32_t filterKind, ICameraImageSource* cameraTable,
                           IDepthMapWorkList* cameraSet, IFileDiskCache* cache, IGuidValue* depthMapKey,
                           IProgressReportCallback* progress, const DepthMapDeviceCalls* calls,
                           std::uint32_t imageCapacity)
{
    VM_RETURN_IF_FAILED(initialise());
    if (!cameraTable || !cameraSet || !cache || !depthMapKey)
        return E_INVALIDARG;
    if (calls)
        calls_ = calls;
    filterKind_ = filterKind;
    cache_ = Holder<IFileDiskCache>(cache);
    depthMapKey_ = Holder<IGuidValue>(depthMapKey);
    progress_ = Holder<IProgressReportCallback>(progress);
    cameraSet_ = Holder<IDepthMapWorkList>(cameraSet);
    // Two stores are in play: depthMaps_, under the depth-map key, is what the passes read, and
    // filtered_, under the filter key, is where their output waits until moveResults.
    VM_RETURN_IF_FAILED(createDepthResultStoreView(depthMaps_.put(), cache, depthMapKey));
    const double budget = 0.5 * double(physicalMemoryBytes()) / 1048576.0;
    // Zero means the caller leaves the size to the memory budget, here counted at 8 bytes a pixel.
    if (imageCapacity == 0)
        imageCapacity = residentImageCount(cameraSet, budget, 8);
    VM_RETURN_IF_FAILED(
        createStoredResultCache(imageSource_.put(), imageCapacity, depthMaps_.get(), cameraSet, depthMapKey, progress));
    VM_RETURN_IF_FAILED(addSelectedDevices(gpuMask));
    VM_RETURN_IF_FAILED(createFilterKey(filterKey_.put(), depthMapKey, filterKind));
    return createDepthResultStoreView(filtered_.put(), cache, filterKey_.get());
}

// Filters the entries in two steps. The passes read the stored maps of neighbouring entries, so
// new maps are kept under the filter key until the whole set is done; replacing them at once would
// feed filtered maps to the entries that follow.
HRESULT FilterGroup::computeDepthMapPasses(std::uint32_t count, const std::uint32_t* entries)
{
    if (count == 0)
        return S_OK;
    if (!entries || !imageSource_)
        return E_INVALIDARG;
    HRESULT hr = prepareDevices();
    std::vector<std::uint32_t> pending;
    // Results left under the filter key by an interrupted run are used again. With entries 7, 6, 5
    // and a grid already there for 7, only 6 and 5 are computed, yet all three are moved below.
    for (std::uint32_t i = 0; SUCCEEDED(hr) && i < count; ++i)
        if (cache_->exists(kMvsDepthResultCode, filterKey_.get(), entries[i]) != S_OK)
            pending.push_back(entries[i]);
    if (SUCCEEDED(hr) && !pending.empty()) {
        hr = createStoredResultPipeline(workList_.put(), pending.data(), static_cast<std::uint32_t>(pending.size()),
                                        imageSource_.get());
        if (SUCCEEDED(hr))
            hr = runTeam(
                static_cast<std::uint32_t>(pending.size()), kFilterItemStage,
                [this](IProgressReportCallback* sink) { return processItem(sink); },
                [this](IProgressReportCallback* sink) { return workList_->runLoader(sink); },
                [this] { (void)workList_->cancel(); });
    }
    if (SUCCEEDED(hr))
        hr = moveResults(count, entries);
    const HRESULT reset = resetDevices();
    return SUCCEEDED(hr) && FAILED(reset) ? reset : hr;
}

// Filters one entry and hands its map to the caller instead of storing it. On success the caller
// owns the reference in out; it stays null if the pass made no map.
HRESULT FilterGroup::filterEntry(std::uint32_t entry, IRasterGrid** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!imageSource_)
        return E_UNEXPECTED;
    if (entry >= cameraSet_->getItemCount())
        return E_INVALIDARG;
    HRESULT hr = prepareDevices();
    if (SUCCEEDED(hr))
        hr = createStoredResultPipeline(workList_.put(), &entry, 1, imageSource_.get());
    if (SUCCEEDED(hr)) {
        // While this is set, processItem delivers the map here and skips commit. The team has a
        // single item, so there is one writer. It is cleared right after, so that a later run
        // stores its results again.
        keptMap_ = out;
        hr = runTeam(
            1, kFilterItemStage, [this](IProgressReportCallback* sink) { return processItem(sink); },
            [this](IProgressReportCallback* sink) { return workList_->runLoader(sink); },
            [this] { (void)workList_->cancel(); });
        keptMap_ = nullptr;
    }
    const HRESULT reset = resetDevices();
    if (SUCCEEDED(hr) && FAILED(reset))
        hr = reset;
    // The map may have been delivered before a later step or the reset failed. It is released so
    // that a failure leaves out null.
    if (FAILED(hr) && *out) {
        (*out)->Release();
        *out = nullptr;
    }
    return hr;
}

// Puts the filtered maps and grids in place of the unfiltered ones and marks each entry as
// filtered. Flushing of the cache is suspended for the whole loop and resumed after a failure too.
HRESULT FilterGroup::moveResults(std::uint32_t count, const std::uint32_t* entries)
{
    HRESULT hr = cache_->suspendFlush();
    if (FAILED(hr))
        return hr;
    for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        const std::uint32_t e = entries[i];
        // A run stopped between the moves left one of them done.
        if (filtered_->hasResult(e))
            hr = depthMaps_->copyResultFrom(e, filtered_.get(), e);
        // A grid that is absent under the filter key is skipped, not treated as an error.
        if (SUCCEEDED(hr) && cache_->exists(kMvsDepthResultCode, filterKey_.get(), e) == S_OK)
            hr = cache_->renameEntry(kMvsDepthResultCode, filterKey_.get(), e, kMvsDepthResultCode, depthMapKey_.get(),
                                     e, true);
        if (SUCCEEDED(hr)) {
            Holder<IStream> state;
            // Nothing is written to the stream: the existence of the entry is the information. It
            // comes after both moves, so a failed move leaves the entry without its state.
            hr = cache_->createEntryStream(kMvsFilterStateCode, filterKey_.get(), e, state.put());
        }
    }
    const HRESULT resumed = cache_->resumeFlush();
    return SUCCEEDED(hr) && FAILED(resumed) ? resumed : hr;
}

HRESULT FilterGroup::processItem(IProgressReportCallback* sink)
{
    std::uint32_t entry = 0;
    VM_RETURN_IF_FAILED(workList_->nextView(&entry));
    int device = 0;
    HRESULT hr = acquireDevice(&device);
    if (FAILED(hr)) {
        (void)workList_->releaseView(entry);
        return hr;
    }
    const std::uint32_t* views = nullptr;
    std::uint32_t viewCount = 0;
    Holder<IRasterGrid> map;
    Holder<IPointGrid> result;
    hr = calls_->selectDevice(device);
    if (SUCCEEDED(hr))
        hr = imageSource_->getNeighbourhood(entry, &views, &viewCount);
    // The test keeps the index within the two passes; another kind runs none and leaves map and
    // result null. One view less than the count is passed on, so 5 views give 4, and the zero case
    // is separate because 0 - 1 would wrap to 4294967295.
    if (SUCCEEDED(hr) && (filterKind_ == 0 || filterKind_ == 1))
        hr = calls_->filterPass[filterKind_](cameraSet_.get(), device, entry, views, viewCount ? viewCount - 1 : 0,
                                             workList_.get(), sink, map.put(), result.put());
    const HRESULT released = releaseDevice(device, hr);
    if (SUCCEEDED(hr) && FAILED(released))
        hr = released;
    const HRESULT givenBack = workList_->releaseView(entry);
    if (SUCCEEDED(hr) && FAILED(givenBack))
        hr = givenBack;
    // detach moves the reference to the caller, so the holder does not release it. The grid is
    // dropped.
    if (SUCCEEDED(hr) && keptMap_) {
        *keptMap_ = map.detach();
        return hr;
    }
    if (SUCCEEDED(hr) && (map || result))
        hr = commit(entry, map.get(), result.get());
    return hr;
}

// Writes under the filter key; the unfiltered map stays readable for neighbours still to be
// filtered.
HRESULT FilterGroup::commit(std::uint32_t entry, IRasterGrid* map, IPointGrid* result)
{
    return commitResult(filtered_.get(), cache_.get(), filterKey_.get(), entry, map, result);
}

void FilterGroup::tearDown()
{
    workList_ = nullptr;
    imageSource_ = nullptr;
    filtered_ = nullptr;
    filterKey_ = nullptr;
    depthMaps_ = nullptr;
    cameraSet_ = nullptr;
    progress_ = nullptr;
    depthMapKey_ = nullptr;
    cache_ = nullptr;
}

// ---------------------------------------------------------------------------

HRESULT MaskGroup::setUp(std::uint32_t gpuMask, float budgetMiB, IDepthMapWorkList* cameraSet,
                         ICameraImageProvider* images, IProgressReportCallback* progress,
                         const DepthMapDeviceCalls* calls)
{
    VM_RETURN_IF_FAILED(initialise());
    if (!cameraSet || !images)
        return E_INVALIDARG;
    if (calls)
        calls_ = calls;
    progress_ = Holder<IProgressReportCallback>(progress);
    cameraSet_ = Holder<IDepthMapWorkList>(cameraSet);
    // The budget comes from the caller here, and a resident image counts 4 bytes a pixel.
    VM_RETURN_IF_FAILED(
        createImageCache(imageSource_.put(), residentImageCount(cameraSet, budgetMiB, 4), images, cameraSet));
    return addSelectedDevices(gpuMask);
}

// Computes the masks of the requested entries straight into the caller's slots, which have to stay
// valid until this returns. Nothing is written to the disk cache.
HRESULT MaskGroup::run(std::uint8_t emitMasks, const MaskRequest& request)
{
    if (request.pending == 0 || request.count == 0)
        return S_OK;
    if (!request.entries || !request.slots || !imageSource_)
        return E_INVALIDARG;
    // Lets go of the pipeline of an earlier run before a new one is built.
    workList_ = nullptr;
    HRESULT hr = prepareDevices();
    if (SUCCEEDED(hr))
        hr = createImagePipeline(workList_.put(), request.entries, request.count, imageSource_.get());
    if (SUCCEEDED(hr))
        hr = runTeam(
            request.count, kMaskItemStage,
            [&](IProgressReportCallback* sink) { return processItem(sink, emitMasks, request); },
            [this](IProgressReportCallback* sink) { return workList_->runLoader(sink); },
            [this] { (void)workList_->cancel(); });
    const HRESULT reset = resetDevices();
    return SUCCEEDED(hr) && FAILED(reset) ? reset : hr;
}

HRESULT MaskGroup::processItem(IProgressReportCallback* sink, std::uint8_t emitMasks, const MaskRequest& request)
{
    std::uint32_t entry = 0;
    VM_RETURN_IF_FAILED(workList_->nextView(&entry));
    int device = 0;
    HRESULT hr = acquireDevice(&device);
    if (FAILED(hr)) {
        (void)workList_->releaseView(entry);
        return hr;
    }
    // The pipeline decides which entry comes next, so the matching slot has to be looked up. If an
    // entry is listed twice, the last position wins; -1 means not found.
    std::int64_t position = -1;
    for (std::uint32_t i = 0; i < request.count; ++i)
        if (request.entries[i] == entry)
            position = i;
    const WorkItem* item = cameraSet_->getItem(entry);
    // The slot must hold exactly one sample per window pixel: 4000 x 3000 needs 12,000,000. The
    // product is formed in 64 bits. These checks set hr instead of returning, because the device
    // and the view are already held.
    if (position < 0 || !item)
        hr = E_FAIL;
    else if (request.slots[position].count !=
             std::uint64_t(std::uint32_t(item->camera.windowWidth)) * std::uint32_t(item->camera.windowHeight))
        hr = E_INVALIDARG;
    if (SUCCEEDED(hr))
        hr = calls_->selectDevice(device);
    if (SUCCEEDED(hr)) {
        if (sink)
            sink->BeginStage(kMaskDeviceStage, 1.0f);
        hr = calls_->computeMasks(cameraSet_.get(), emitMasks, device, entry, workList_.get(), sink,
                                  request.slots[position].samples);
        // A cancel during the computation turns success into E_ABORT before the stage is closed,
        // and releaseDevice then passes it on to the waiting threads.
        if (SUCCEEDED(hr) && isCancelled(sink))
            hr = E_ABORT;
        if (sink)
            sink->EndStage(hr, nullptr);
    }
    const HRESULT released = releaseDevice(device, hr);
    if (SUCCEEDED(hr) && FAILED(released))
        hr = released;
    const HRESULT givenBack = workList_->releaseView(entry);
    return SUCCEEDED(hr) && FAILED(givenBack) ? givenBack : hr;
}

void MaskGroup::tearDown()
{
    // The pipeline is released before the image cache it reads from.
    workList_ = nullptr;
    imageSource_ = nullptr;
    cameraSet_ = nullptr;
    progress_ = nullptr;
}

} // namespace vm
