/*
 * Builds the filtered and sorted list of images and caches statistics for a requested range of
 * list positions. startOrdering hands runImageSort to an ImageSortTask, which passes its lists to
 * replaceDisplayedList; updateStatistics posts an ImageStatsTask, which fills the cache through
 * writeRecord. Both threads share the list and the records under lock_. For either kind of task
 * the ordering keeps one reference in an atomic slot and a TaskControl pointer, through which
 * stopRunning cancels it. Three numberings meet here and must not be mixed: positions in the list,
 * input indices and camera indices.
 */
#include "applications/ui/image_list_ordering.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/context/shell_utilities.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/image_input.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>
#include <utility>

namespace vm {

// How a task and the ordering agree on who may touch whom. A posted task
// that the ordering gave up before it ran never touches the ordering; a
// running one does until it is done, and the ordering waits for that.
struct TaskControl {
    // A task moves from posted to running to done, or from posted to abandoned. There is no way
    // back, so a task object serves for one run.
    enum : int { kPosted = 0, kRunning = 1, kDone = 2, kAbandoned = 3 };
    std::atomic<bool> cancel{false};
    std::atomic<int> state{kPosted};

    bool cancelled() const { return cancel.load(std::memory_order_acquire); }
    // The task's start: false when the ordering already gave it up.
    bool begin()
    {
        // The exchange settles the race with stopRunning, which tries to move the same kPosted
        // value to kAbandoned: exactly one side succeeds.
        int expected = kPosted;
        return state.compare_exchange_strong(expected, kRunning);
    }
    // The release store pairs with the acquire load in stopRunning, so whoever sees kDone also
    // sees what the task wrote before.
    void finish() { state.store(kDone, std::memory_order_release); }
};

namespace {

// Serves two purposes: the answer for an input that has no camera, and the filler for positions
// past the end of the displayed list.
constexpr std::uint32_t kNoImage = 0xFFFFFFFFu;

// Folds the ASCII letters A to Z; other characters, accented capitals included, compare as they
// are.
char16_t foldLetter(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// A heap sort by `less`, ascending: the greatest under `less` goes to the
// end first.
template <class Less>
void heapSort(std::vector<std::uint32_t>& items, Less less)
{
    // Sorts in place without extra memory. It isn't stable: items with equal keys come out in no
    // promised order.
    const std::size_t n = items.size();
    auto siftDown = [&](std::size_t root, std::size_t end) {
        for (;;) {
            std::size_t child = 2 * root + 1;
            if (child >= end)
                return;
            // Picks the greater of the two children, so that after the swap the parent is not less
            // than either of them.
            if (child + 1 < end && less(items[child], items[child + 1]))
                ++child;
            if (!less(items[root], items[child]))
                return;
            std::swap(items[root], items[child]);
            root = child;
        }
    };
    // Items from n / 2 on have no children and need no sifting. With n = 5 the first root is 1.
    // Testing before decrementing lets the unsigned index reach 0 without wrapping, and an empty
    // list skips the loop.
    for (std::size_t i = n / 2; i-- > 0;)
        siftDown(i, n);
    // The root is the greatest of what is left; it moves to the end and the heap shrinks by one,
    // so the sift must stop before the placed item.
    for (std::size_t end = n; end > 1; --end) {
        std::swap(items[0], items[end - 1]);
        siftDown(0, end - 1);
    }
}

template <class T>
const T* keyOf(const std::vector<T>& keys, std::uint32_t index)
{
    // Lets the comparisons accept an index beyond the key table: textLess then uses an empty text
    // and valueOf uses 0.
    return index < keys.size() ? &keys[index] : nullptr;
}

bool textLess(const std::vector<std::u16string>& keys, std::uint32_t a, std::uint32_t b)
{
    static const std::u16string empty;
    const std::u16string* ka = keyOf(keys, a);
    const std::u16string* kb = keyOf(keys, b);
    return nameOrdering(ka ? *ka : empty, kb ? *kb : empty) < 0;
}

std::uint32_t valueOf(const std::vector<std::uint32_t>& values, std::uint32_t index)
{
    const std::uint32_t* v = keyOf(values, index);
    return v ? *v : 0;
}

} // namespace

ImageListFilter filterFromOptions(std::uint32_t options)
{
    // Registered wins when both option bits are set.
    if (options & kImageListRegisteredOnly)
        return kImageFilterRegistered;
    if (options & kImageListUnregisteredOnly)
        return kImageFilterUnregistered;
    return kImageFilterAll;
}

// Compares code unit by code unit after folding, and on a common prefix the shorter text comes
// first. Digits get no numeric treatment: "img_10" sorts before "IMG_2", because '1' is below '2'
// at the first difference.
int nameOrdering(const std::u16string& a, const std::u16string& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t ca = foldLetter(a[i]);
        const char16_t cb = foldLetter(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void sortIndicesByTextAscending(std::vector<std::uint32_t>& indices, const std::vector<std::u16string>& keys)
{
    heapSort(indices, [&](std::uint32_t a, std::uint32_t b) { return textLess(keys, a, b); });
}

void sortIndicesByTextDescending(std::vector<std::uint32_t>& indices, const std::vector<std::u16string>& keys)
{
    // Swapping the arguments reverses the order, so the same ascending sort yields a descending
    // list.
    heapSort(indices, [&](std::uint32_t a, std::uint32_t b) { return textLess(keys, b, a); });
}

// Sorts the indices and leaves the values alone. With values {5, 9, 2}, the indices {0, 1, 2}
// become {1, 0, 2}, which reads 9, 5, 2.
void sortIndicesByValue(std::vector<std::uint32_t>& indices, const std::vector<std::uint32_t>& values)
{
    // "Greater" under this order is the smaller value, so the smallest
    // value is moved to the end first and the result is descending.
    heapSort(indices, [&](std::uint32_t a, std::uint32_t b) { return valueOf(values, a) > valueOf(values, b); });
}

std::vector<std::uint32_t> filterImages(std::uint32_t inputCount, IComponentEntry* entry, ImageListFilter filter)
{
    std::vector<std::uint32_t> list;
    // The reservation is capped at 1,048,576 entries; a longer list still works and grows as it is
    // filled.
    list.reserve(std::max<std::uint32_t>(4, std::min<std::uint32_t>(inputCount, 1u << 20)));
    // Without an entry nothing can be told registered or unregistered, so both filters give an
    // empty list. The return also protects the entry access in the loop.
    if (filter != kImageFilterAll && !entry)
        return list;
    // Comparing the two booleans covers both filters: for the unregistered one the right side is
    // false, so inputs the entry lacks are kept. The result is in ascending input order.
    for (std::uint32_t i = 0; i < inputCount; ++i)
        if (filter == kImageFilterAll || entry->hasInput(i) == (filter == kImageFilterRegistered))
            list.push_back(i);
    return list;
}

namespace {

// Every observation of the counting tracks that camera `own` also sees.
template <class Visit>
void forEachObservationSharing(const TrackPoint* tracks, std::int32_t trackCount, std::uint32_t own, Visit visit)
{
    for (std::int32_t t = 0; t < trackCount; ++t) {
        const TrackPoint& track = tracks[t];
        if (!isCountingTrack(track.pointFlags) || !track.observations)
            continue;
        const PointObservation* begin = track.observations;
        const PointObservation* end = begin + track.observationCount;
        // A track counts if camera own appears among its observations, and then all of them are
        // visited, own's included. With own = 5, a track seen by cameras 3, 5 and 7 yields three
        // visits, while one seen by 3 and 7 yields none.
        if (std::none_of(begin, end, [&](const PointObservation& o) { return o.cameraIndex == own; }))
            continue;
        std::for_each(begin, end, visit);
    }
}

} // namespace

HRESULT countSharedTracks(IComponentEntry* entry, std::uint32_t reference, std::uint32_t inputCount,
                          std::vector<std::uint32_t>* counts)
{
    if (!counts)
        return E_POINTER;
    // Sized and zeroed before any other check, so the early S_OK returns, for no entry or a
    // reference without a camera, hand back a usable table of zeros.
    counts->assign(inputCount, 0);
    if (!entry)
        return S_OK;
    const std::uint32_t own = entry->getCameraIndexByInput(reference);
    if (own == kNoImage)
        return S_OK;
    // Held until the end of the function, because the camera and track arrays read below come from
    // this component.
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
    if (!component)
        return E_FAIL;
    CameraRecord* cameras = nullptr;
    std::int32_t cameraCount = 0;
    TrackPoint* tracks = nullptr;
    std::int32_t trackCount = 0;
    VM_RETURN_IF_FAILED(component->getCameras(&cameras, &cameraCount));
    VM_RETURN_IF_FAILED(component->getPoints(&tracks, &trackCount));
    // A null array is accepted when its count is zero; a negative count would turn into a huge
    // bound in the unsigned comparison below.
    if (cameraCount < 0 || trackCount < 0 || (cameraCount > 0 && !cameras) || (trackCount > 0 && !tracks))
        return E_FAIL;
    // Observations name cameras but the result is by input, so each one goes through the camera
    // table: if cameras[4].inputIndex is 17, an observation by camera 4 raises counts[17]. Indices
    // outside either table are skipped.
    forEachObservationSharing(tracks, trackCount, own, [&](const PointObservation& o) {
        if (o.cameraIndex >= static_cast<std::uint32_t>(cameraCount))
            return;
        const std::uint32_t image = cameras[o.cameraIndex].inputIndex;
        if (image < inputCount)
            ++(*counts)[image];
    });
    return S_OK;
}

namespace {

// The numeric orders: the listed images by one value each, descending.
template <class ValueOf>
HRESULT orderByValue(std::vector<std::uint32_t>& list, std::uint32_t inputCount, const std::atomic<bool>& cancel,
                     ValueOf valueOfImage)
{
    // Indexed by image and not by place in the list, since the sort looks values up by image.
    // Every image in list must therefore be below inputCount; unlisted ones keep 0 and are never
    // compared.
    std::vector<std::uint32_t> values(inputCount, 0);
    for (std::uint32_t image : list) {
        if (cancel.load(std::memory_order_acquire))
            return E_ABORT;
        VM_RETURN_IF_FAILED(valueOfImage(image, &values[image]));
    }
    sortIndicesByValue(list, values);
    // Checked again after the sort so that a cancelled run returns E_ABORT, and the caller doesn't
    // publish its list.
    return cancel.load(std::memory_order_acquire) ? E_ABORT : S_OK;
}

// Expects request.reference below n and a non-null component; runImageSort tests both before
// calling.
HRESULT orderBySimilarity(const SortRequest& request, std::uint32_t n, std::vector<std::uint32_t>& list)
{
    std::vector<std::uint32_t> counts;
    VM_RETURN_IF_FAILED(countSharedTracks(request.component, request.reference, n, &counts));
    // Replaces the reference's count of its own tracks, so its place follows from this constant
    // and not from how many tracks it has.
    counts[request.reference] = kReferenceSimilarity;
    std::vector<std::uint32_t> all(n);
    for (std::uint32_t i = 0; i < n; ++i)
        all[i] = i;
    sortIndicesByValue(all, counts);
    // Here all inputs are sorted first and the filter is applied afterwards, which keeps the
    // sorted order. The reference passes through the filter like any other image.
    list.clear();
    for (std::uint32_t image : all)
        if (request.filter == kImageFilterAll ||
            request.component->hasInput(image) == (request.filter == kImageFilterRegistered))
            list.push_back(image);
    return S_OK;
}

} // namespace

HRESULT runImageSort(const SortRequest& request, ImageListSource& source, const std::atomic<bool>& cancel,
                     const std::function<void(std::vector<std::uint32_t>)>& publish)
{
    if (cancel.load(std::memory_order_acquire))
        return E_ABORT;
    // Clears the list that the previous order left, so stale entries are gone even if this run
    // ends early or fails.
    publish({});
    if (request.filter != kImageFilterAll && !request.component)
        return S_OK;
    const std::uint32_t n = source.inputCount();
    IComponentEntry* entry = request.component;
    std::vector<std::uint32_t> list;
    // Publishes the filtered list in index order, as an interim result that can be shown while the
    // slower sort runs. publish takes its list by value, so the later sorting doesn't disturb the
    // published copy.
    auto filterFirst = [&]() {
        list = filterImages(n, entry, request.filter);
        publish(list);
    };
    HRESULT hr = S_OK;
    switch (request.type) {
    case kSortByIndex:
        filterFirst();
        return S_OK;
    case kSortByName: {
        filterFirst();
        std::vector<std::u16string> paths(n);
        for (std::uint32_t image : list) {
            if (cancel.load(std::memory_order_acquire))
                return E_ABORT;
            VM_RETURN_IF_FAILED(source.inputPath(image, &paths[image]));
        }
        sortIndicesByTextAscending(list, paths);
        break;
    }
    case kSortBySimilarity:
        // Similarity has no meaning without a valid reference and a component, so the list falls
        // back to index order. A reference of -1 stored as unsigned also lands here, being above
        // any count.
        if (request.reference >= n || !entry) {
            filterFirst();
            return S_OK;
        }
        // No interim list is published on this path; the list stays empty until the counting is
        // finished.
        VM_RETURN_IF_FAILED(orderBySimilarity(request, n, list));
        break;
    case kSortByObservations:
        filterFirst();
        // The index order published just before stays as the result when there is no component to
        // count observations.
        if (!entry)
            return S_OK;
        hr = orderByValue(list, n, cancel, [&](std::uint32_t image, std::uint32_t* out) {
            *out = entry->getObservationCount(image);
            return S_OK;
        });
        break;
    case kSortByFeatures:
        filterFirst();
        hr = orderByValue(list, n, cancel, [&](std::uint32_t image, std::uint32_t* out) {
            return source.inputFeatureCount(image, out);
        });
        break;
    default:
        return E_NOTIMPL;
    }
    // After a failure or a cancel the interim list from filterFirst remains the last one
    // published.
    if (FAILED(hr))
        return hr;
    publish(std::move(list));
    return S_OK;
}

// ---------------------------------------------------------------------------
// The tasks.

class ImageSortTask final : public ComObject<ImageSortTask, ITask> {
public:
    ImageSortTask(ImageListOrdering* view, ImageListSource* source, const SortRequest& request)
        : view_(view), source_(source), request_(request), component_(request.component)
    {
    }
    TaskControl control;

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // An abandoned task leaves here without using view_ or source_, which may no longer exist
        // by then.
        if (!control.begin())
            return E_ABORT;
        const HRESULT hr = runImageSort(request_, *source_, control.cancel, [this](std::vector<std::uint32_t> list) {
            view_->replaceDisplayedList(std::move(list));
        });
        ImageListOrdering::releaseRunning(view_->runningSort_);
        // A cancelled run sends no notice, so the window's busy timer isn't stopped on behalf of a
        // sort that was given up.
        if (!control.cancelled())
            view_->postFinished(true);
        control.finish();
        return hr;
    }

private:
    ImageListOrdering* view_;
    ImageListSource* source_;
    SortRequest request_;
    Holder<IComponentEntry> component_; // keeps request_.component alive
};

// Computes the records of the positions first_ to end_ - 1. Slot i stands for position first_ + i
// and for input images_[i], so the worker needs no further look at the displayed list, which may
// change meanwhile.
class ImageStatsTask final : public ComObject<ImageStatsTask, ITask> {
public:
    ImageStatsTask(ImageListOrdering* view, IComponentEntry* component, std::int32_t reference, std::uint32_t first,
                   std::vector<std::uint32_t> images, std::uint32_t copiedFirst, std::uint32_t copiedEnd)
        : reference_(reference), view_(view), component_(component), first_(first),
          end_(first + static_cast<std::uint32_t>(images.size())), images_(std::move(images)),
          copiedFirst_(copiedFirst), copiedEnd_(copiedEnd)
    {
    }
    TaskControl control;

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (!control.begin())
            return E_ABORT;
        const HRESULT hr = run();
        ImageListOrdering::releaseRunning(view_->runningStats_);
        if (!control.cancelled())
            view_->postFinished(false);
        control.finish();
        return hr;
    }

    std::uint32_t copiedFirst() const { return copiedFirst_; }
    std::uint32_t copiedEnd() const { return copiedEnd_; }
    std::uint32_t batchSize() const { return batch_; }

private:
    HRESULT run()
    {
        // Without a component no record is written, but Invoke still posts the repaint.
        if (!component_ || first_ >= end_)
            return S_OK;
        // A reference of -1 becomes 0xFFFFFFFF here, the same value as kNoImage.
        const std::uint32_t reference = static_cast<std::uint32_t>(reference_);
        std::vector<std::uint32_t> counts(images_.size(), 0);
        // The cameras of the positions still to compute, by camera index.
        std::vector<std::int32_t> slotOfCamera;
        // Inverts the mapping from slots to cameras, so the pass over the tracks finds the slot of
        // an observation with one lookup. Slots whose record was already computed are left out and
        // cost nothing in that pass.
        for (std::uint32_t slot = 0; slot < images_.size(); ++slot) {
            const std::uint32_t camera = component_->getCameraIndexByInput(images_[slot]);
            // The bound on the camera index keeps the table at no more than 16,777,216 entries, 64
            // MiB; a camera beyond it simply gets no count.
            if (camera == kNoImage || view_->isRecordComputed(first_ + slot) || camera >= (1u << 24))
                continue;
            if (camera >= slotOfCamera.size())
                slotOfCamera.resize(camera + 1, -1);
            // If two slots share a camera, the later one receives the counts.
            slotOfCamera[camera] = static_cast<std::int32_t>(slot);
        }
        if (!control.cancelled())
            countIntoSlots(reference, slotOfCamera, counts);
        // The pass over the tracks doesn't look at the cancel flag, so it is tested right before
        // and right after.
        if (control.cancelled())
            return E_ABORT;
        for (std::uint32_t slot = 0; slot < images_.size(); ++slot) {
            if (control.cancelled())
                return E_ABORT;
            // Keeps records that were copied as complete from the previous range; their slots were
            // not counted above and would otherwise be overwritten with a shared count of 0.
            if (view_->isRecordComputed(first_ + slot))
                continue;
            ImageStatsRecord record;
            record.computed = 1;
            record.registered = component_->hasInput(images_[slot]) ? 1 : 0;
            record.shared = counts[slot];
            record.pair = static_cast<std::uint32_t>(component_->getPairValue(reference, images_[slot]));
            // Written one at a time, so the records finished before a cancel survive and the next
            // range can copy them.
            view_->writeRecord(first_ + slot, record);
        }
        return S_OK;
    }

    void countIntoSlots(std::uint32_t reference, const std::vector<std::int32_t>& slotOfCamera,
                        std::vector<std::uint32_t>& counts)
    {
        Holder<IComponent> component;
        TrackPoint* tracks = nullptr;
        std::int32_t trackCount = 0;
        // When the points can't be read, or the reference has no camera, the counts stay zero and
        // run() goes on to write the records.
        if (FAILED(component_->getComponent(component.put())) || !component ||
            FAILED(component->getPoints(&tracks, &trackCount)) || trackCount < 0 || (trackCount > 0 && !tracks))
            return;
        const std::uint32_t own = component_->getCameraIndexByInput(reference);
        if (own == kNoImage)
            return;
        forEachObservationSharing(tracks, trackCount, own, [&](const PointObservation& o) {
            // The table reaches only to the highest camera that was entered, so the size is tested
            // first; -1 marks a camera that belongs to no slot.
            if (o.cameraIndex < slotOfCamera.size() && slotOfCamera[o.cameraIndex] >= 0)
                ++counts[static_cast<std::size_t>(slotOfCamera[o.cameraIndex])];
        });
    }

    std::int32_t reference_;
    ImageListOrdering* view_;
    Holder<IComponentEntry> component_;
    std::uint32_t first_;
    // Must stay declared before images_: members are initialized in declaration order, and end_
    // needs images.size() before the vector is moved away.
    std::uint32_t end_;
    std::vector<std::uint32_t> images_;
    // The part of the range copied from the previous records, and the
    // batch size; carried for the record, not read.
    std::uint32_t copiedFirst_;
    std::uint32_t copiedEnd_;
    std::uint32_t batch_ = 100;
};

// ---------------------------------------------------------------------------
// The ordering.

ImageListOrdering::ImageListOrdering(ImageListSource* source, IAppQueues* queues, ImageListWindow* window)
    : source_(source), queues_(queues), window_(window)
{
}

ImageListOrdering::~ImageListOrdering()
{
    // Both tasks hold a plain pointer to this object, so they are stopped before its members go.
    // This can block until a running task is done.
    cancelOrdering();
    cancelStatistics();
}

void ImageListOrdering::releaseRunning(std::atomic<ITask*>& slot)
{
    // The exchange gives the pointer to one caller only, so the ordering's reference is dropped
    // once even if the task and stopRunning arrive together.
    if (ITask* task = slot.exchange(nullptr, std::memory_order_acq_rel))
        task->Release();
}

// Must be called without lock_ held: a running task takes that lock to store its results, and
// waiting for it here would then never end.
void ImageListOrdering::stopRunning(std::atomic<ITask*>& slot, TaskControl*& control)
{
    // Taking the task out of its slot first makes this side the one that
    // releases it; the task then finds the slot empty.
    ITask* task = slot.exchange(nullptr, std::memory_order_acq_rel);
    TaskControl* flags = control;
    control = nullptr;
    if (!task)
        return;
    flags->cancel.store(true, std::memory_order_release);
    int expected = TaskControl::kPosted;
    // If the exchange succeeds, the task had not started and will refuse to in begin(). If it
    // fails, the task has started, and the loop polls every 10 ms until it leaves kRunning.
    if (!flags->state.compare_exchange_strong(expected, TaskControl::kAbandoned))
        while (flags->state.load(std::memory_order_acquire) == TaskControl::kRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Released last, because flags points into the task object.
    task->Release();
}

void ImageListOrdering::postFinished(bool stopBusy)
{
    // The posted call carries a weak pointer and so doesn't keep the ordering alive. An ordering
    // not owned by a shared_ptr, or already being destroyed, has an expired one and posts nothing.
    std::weak_ptr<ImageListOrdering> self = weak_from_this();
    if (!queues_ || self.expired())
        return;
    (void)postMainCall(*queues_, [self, stopBusy]() {
        std::shared_ptr<ImageListOrdering> view = self.lock();
        // The ordering may have gone between posting and running, so it is locked and tested again
        // here.
        if (!view || !view->window_)
            return S_OK;
        if (stopBusy)
            view->window_->stopBusyTimer();
        view->window_->invalidate();
        return S_OK;
    });
}

// Returns kOrderingPending while a background sort is under way and S_OK when the list needs no
// new sort, so it can be called repeatedly without posting a second task.
HRESULT ImageListOrdering::startOrdering()
{
    if (isSortRunning())
        return kOrderingPending;
    if (sorted_)
        return S_OK;
    // Marks the order as dealt with before the work begins; cancelOrdering clears the mark so that
    // the next call sorts anew.
    sorted_ = true;
    Holder<IComponentEntry> component;
    if (source_)
        (void)source_->currentComponent(component.put());
    SortRequest request;
    request.type = sortType_;
    request.reference = reference_;
    request.filter = filterFromOptions(options_);
    // A borrowed pointer, valid while the local holder lives. That suffices for the direct call
    // below; the task takes a holder of its own.
    request.component = component.get();
    if (!source_)
        return E_UNEXPECTED;
    // Index order needs nothing but the filter, so it runs right here, without the queue or the
    // busy timer, and the list is in place on return.
    if (sortType_ == kSortByIndex) {
        const std::atomic<bool> never{false};
        return runImageSort(request, *source_, never,
                            [this](std::vector<std::uint32_t> list) { replaceDisplayedList(std::move(list)); });
    }
    if (!queues_)
        return E_UNEXPECTED;
    auto* task = new (std::nothrow) ImageSortTask(this, source_, request);
    if (!task)
        return E_OUTOFMEMORY;
    Holder<ITask> posted(static_cast<ITask*>(task));
    // The ordering's reference, in place before the task can end.
    posted->AddRef();
    // The control pointer and the slot are both filled before posting, since the task may start,
    // and even finish, before postBackgroundTask returns.
    sortControl_ = &task->control;
    runningSort_.store(posted.get(), std::memory_order_release);
    const HRESULT hr = queues_->postBackgroundTask(posted.get());
    // A task that was not accepted gives back the reference stored in the slot; the local holder
    // drops the other one.
    if (FAILED(hr)) {
        sortControl_ = nullptr;
        releaseRunning(runningSort_);
        return hr;
    }
    if (window_)
        window_->startBusyTimer();
    return kOrderingPending;
}

void ImageListOrdering::cancelOrdering()
{
    sorted_ = false;
    positionMapStale_ = true;
    stopRunning(runningSort_, sortControl_);
}

void ImageListOrdering::cancelStatistics()
{
    filled_ = false;
    stopRunning(runningStats_, statsControl_);
}

void ImageListOrdering::replaceDisplayedList(std::vector<std::uint32_t> list)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The old list leaves with the parameter and is freed after the guard has unlocked, as a
    // parameter outlives the function's locals.
    displayed_.swap(list);
}

void ImageListOrdering::writeRecord(std::uint32_t position, const ImageStatsRecord& record)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A write outside the cached range is dropped. The lower bound is tested first so the unsigned
    // subtraction can't wrap: with cachedFirst_ = 100 and 50 records, positions 100 to 149 are
    // accepted.
    if (position >= cachedFirst_ && position - cachedFirst_ < records_.size())
        records_[position - cachedFirst_] = record;
}

bool ImageListOrdering::isRecordComputed(std::uint32_t position) const
{
    std::lock_guard<std::mutex> guard(lock_);
    const ImageStatsRecord* record = statsAtLocked(position);
    return record && record->computed;
}

// The caller must hold lock_, and the pointer is good only while it does, because updateStatistics
// swaps the records out under the same lock.
const ImageStatsRecord* ImageListOrdering::statsAtLocked(std::uint32_t position) const
{
    if (!filled_ || position < cachedFirst_ || position - cachedFirst_ >= records_.size())
        return nullptr;
    return &records_[position - cachedFirst_];
}

std::vector<std::uint32_t> ImageListOrdering::displayedList() const
{
    // Hands out a copy, so the caller can walk the list while a sort replaces it.
    std::lock_guard<std::mutex> guard(lock_);
    return displayed_;
}

// Returns a copy together with the position of its first record, both taken under one lock so that
// they match; empty while no range is filled.
std::vector<ImageStatsRecord> ImageListOrdering::records(std::uint32_t* first) const
{
    std::lock_guard<std::mutex> guard(lock_);
    if (first)
        *first = cachedFirst_;
    return filled_ ? records_ : std::vector<ImageStatsRecord>{};
}

HRESULT ImageListOrdering::updateStatistics(std::uint32_t first, std::uint32_t end)
{
    // A reversed range becomes an empty one, which keeps end - first from wrapping.
    end = std::max(first, end);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A range inside the cached one needs no new work: with 100 to 149 cached, a request for
        // 110 up to 140 returns at once, even if a task is still filling those records.
        if (filled_ && first >= cachedFirst_ && cachedFirst_ + records_.size() >= end)
            return S_OK;
    }
    std::vector<ImageStatsRecord> fresh;
    try {
        // Allocated before anything is stopped, so running out of memory here leaves the cache and
        // the running task as they were.
        fresh.resize(end - first);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // After this the earlier task writes no more records, so the copy below takes its final ones.
    // It comes before the lock is taken, since the task needs lock_ to finish.
    stopRunning(runningStats_, statsControl_);
    Holder<IComponentEntry> component;
    if (source_)
        (void)source_->currentComponent(component.put());
    std::vector<std::uint32_t> images(fresh.size(), kNoImage);
    std::uint32_t copiedFirst = first, copiedEnd = first;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (filled_) {
            // Overlap of the old and new ranges, end exclusive. With 100 to 150 cached and 120 to
            // 180 requested, positions 120 to 149 are copied and 150 to 179 are new.
            copiedFirst = std::max(first, cachedFirst_);
            copiedEnd = std::min<std::uint64_t>(end, std::uint64_t{cachedFirst_} + records_.size());
            for (std::uint32_t p = copiedFirst; p < copiedEnd; ++p)
                fresh[p - first] = records_[p - cachedFirst_];
            // For ranges that don't meet, the end can fall below the start: 100 to 150 cached and
            // 200 to 220 requested gives 200 and 150. Raising the end to 200 makes the copied part
            // empty.
            copiedEnd = std::max(copiedFirst, copiedEnd);
        }
        // The inputs are fixed under the lock as a snapshot of the list; positions past its end
        // get kNoImage.
        for (std::uint32_t p = first; p < end; ++p)
            images[p - first] = p < displayed_.size() ? displayed_[p] : kNoImage;
    }
    // Fills in registration for the new positions right away, as it needs no track counting. These
    // records stay uncomputed, so the task still completes them.
    if (component)
        for (std::uint32_t p = first; p < end; ++p)
            if ((p < copiedFirst || p >= copiedEnd) && images[p - first] != kNoImage)
                fresh[p - first].registered = component->hasInput(images[p - first]) ? 1 : 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The new records must be in place before the task is posted, since writeRecord and
        // isRecordComputed work on the cached range.
        records_.swap(fresh);
        cachedFirst_ = first;
        filled_ = true;
    }
    const std::int32_t reference = source_ ? source_->referenceImage() : -1;
    if ((!component && reference < 0) || !queues_)
        return S_OK;
    auto* task = new (std::nothrow)
        ImageStatsTask(this, component.get(), reference, first, std::move(images), copiedFirst, copiedEnd);
    if (!task)
        return E_OUTOFMEMORY;
    Holder<ITask> posted(static_cast<ITask*>(task));
    posted->AddRef();
    statsControl_ = &task->control;
    runningStats_.store(posted.get(), std::memory_order_release);
    // A failed post is not reported: the range stays cached with the registration flags already
    // set, and the slot's reference is released.
    if (FAILED(queues_->postBackgroundTask(posted.get()))) {
        statsControl_ = nullptr;
        releaseRunning(runningStats_);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// The application's source.

std::uint32_t AppImageListSource::inputCount()
{
    ISfmPipeline* frontEnd = services_.stores ? services_.stores->sfmPipeline() : nullptr;
    return frontEnd ? frontEnd->getInputCount() : 0;
}

HRESULT AppImageListSource::input(std::uint32_t image, IImageInput** out)
{
    ISfmPipeline* frontEnd = services_.stores ? services_.stores->sfmPipeline() : nullptr;
    if (!frontEnd)
        return E_FAIL;
    if (image >= frontEnd->getInputCount())
        return E_INVALIDARG;
    // Callers use the input without testing it, so a success that delivers no object is turned
    // into E_FAIL here.
    VM_RETURN_IF_FAILED(frontEnd->getInput(image, out));
    return *out ? S_OK : E_FAIL;
}

HRESULT AppImageListSource::inputPath(std::uint32_t image, std::u16string* out)
{
    if (!out)
        return E_POINTER;
    Holder<ISfmInput> found;
    VM_RETURN_IF_FAILED(input(image, found.put()));
    const char16_t* path = found->getPath();
    *out = path ? path : u"";
    return S_OK;
}

HRESULT AppImageListSource::inputFeatureCount(std::uint32_t image, std::uint32_t* out)
{
    if (!out)
        return E_POINTER;
    Holder<ISfmInput> found;
    VM_RETURN_IF_FAILED(input(image, found.put()));
    *out = found->getFeatureCount();
    return S_OK;
}

HRESULT AppImageListSource::currentComponent(IComponentEntry** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Having no current component is an ordinary state and not an error: the result is S_OK with a
    // null pointer, which callers must test. A failed query is reported the same way.
    if (!services_.components)
        return S_OK;
    if (FAILED(services_.components->getCurrentComponent(out)))
        *out = nullptr;
    return S_OK;
}

std::int32_t AppImageListSource::referenceImage()
{
    // Without views there is no reference image, which is expressed as -1; updateStatistics tests
    // for a negative value.
    return services_.views ? getSingleSelectedId(services_.views.get(), 0) : -1;
}

} // namespace vm
