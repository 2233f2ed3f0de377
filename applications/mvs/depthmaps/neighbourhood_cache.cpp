/*
 * Keeps reference-counted entries, either images with an optional tie-point depth image or stored
 * depth results, for threads that share them. One template core holds the index, pin counts and
 * recency list; two cache classes supply the rule that turns a view into keys and a maker of
 * unloaded entries. A caller acquires a neighbourhood, loads its entries, reads their data and
 * then releases it. Acquiring pins the chosen view's keys and evicts unpinned entries from the
 * oldest end, while loading and waiting work on a referenced entry after the core's lock has been
 * left.
 */
#include "applications/mvs/depthmaps/neighbourhood_cache.h"

#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/depthmaps/key_node_index.h"
#include "platform/threading.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace vm {

namespace {

// One image's data: the pixels and, with priors, the tie-point depth image.
class ImagePriorEntry final : public ComObject<ImagePriorEntry, IUnknown> {
public:
    // Creates the raster objects only; their pixels are allocated in produce. The core makes
    // entries while it holds the cache lock, so the costly work has to stay out of here.
    HRESULT init(bool withPrior)
    {
        withPrior_ = withPrior;
        VM_RETURN_IF_FAILED(createRasterImage(image_.put()));
        if (withPrior)
            VM_RETURN_IF_FAILED(createRasterImage(prior_.put()));
        return S_OK;
    }

    // The acquire load pairs with the release store in load: a thread that reads true also sees
    // the rasters that were written before the flag.
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }

    // Holds the entry's lock for the whole of produce, so a second caller blocks until the first
    // attempt ends. A failed attempt leaves loaded_ false, and the next call tries again.
    HRESULT load(std::uint32_t image, std::uint32_t kind, const ImageLoadArguments& a, ICameraImageProvider* images,
                 IPointCameraLists* tiePoints, std::uint32_t minTrackLength)
    {
        if (isLoaded())
            return S_OK;
        std::lock_guard<CriticalSection> guard(lock_);
        // Checked again under the lock, because another thread may have finished the load while
        // this one waited for it.
        if (isLoaded())
            return S_OK;
        const HRESULT hr = produce(image, kind, a, images, tiePoints, minTrackLength);
        // The flag is stored before the event is set, so a thread woken in get finds it true after
        // a successful load.
        if (SUCCEEDED(hr))
            loaded_.store(true, std::memory_order_release);
        // Waiters are released after every attempt, a failed one included.
        done_.set();
        return hr;
    }

    // Waits without a time limit for the first load attempt, so some thread has to call load for
    // this entry. The flag is read again after the wait, since the event tells only that an
    // attempt ended and not that it succeeded.
    HRESULT get(IRasterImage** image, IRasterImage** prior)
    {
        if (!isLoaded())
            done_.wait(kInfiniteWait);
        if (!image)
            return E_POINTER;
        if (!isLoaded())
            return E_FAIL;
        VM_RETURN_IF_FAILED(image_.copyTo(image));
        if (prior) {
            if (withPrior_)
                return prior_.copyTo(prior);
            *prior = nullptr;
        }
        return S_OK;
    }

private:
    // Fills the image and then, if wanted, the prior. A failure at either step fails the whole
    // load, so an entry never counts as loaded with its image alone when a prior was asked for.
    HRESULT produce(std::uint32_t image, std::uint32_t kind, const ImageLoadArguments& a,
                    ICameraImageProvider* images, IPointCameraLists* tiePoints, std::uint32_t minTrackLength)
    {
        if (kind != 0 && kind != 2)
            return E_INVALIDARG;
        // The sizes must fit a signed 32-bit integer because the prior renderer below takes them
        // as such.
        if (!images || a.width == 0 || a.height == 0 || a.width > 0x7FFFFFFFu || a.height > 0x7FFFFFFFu)
            return E_INVALIDARG;
        Holder<IImageSource> bitmap;
        VM_RETURN_IF_FAILED(images->CreateImageScaled(kind, static_cast<std::int32_t>(image), a.width, a.height,
                                                      bitmap.put()));
        // A provider that reports success but hands back nothing is turned into a failure here,
        // before the pointer is used.
        if (!bitmap)
            return E_FAIL;
        VM_RETURN_IF_FAILED(allocPixelsOfType(image_.get(), kind, a.width, a.height));
        const std::uint32_t bytesPerPixel = kind == 0 ? 4 : 16;
        // Computed in 64 bits because copyPixels takes a 32-bit size. For example, 40000 x 30000
        // pixels of 4 bytes make 4,800,000,000 bytes, above 4,294,967,295, and are refused. As the
        // height is at least 1, a total that passes also means that the row stride fits in 32
        // bits.
        const std::uint64_t bytes = std::uint64_t{a.width} * a.height * bytesPerPixel;
        if (bytes > 0xFFFFFFFFu)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(bitmap->copyPixels(nullptr, image_->getPixels(), static_cast<std::uint32_t>(bytes),
                                               a.width * bytesPerPixel));
        if (withPrior_)
            VM_RETURN_IF_FAILED(renderTiePointDepth(prior_.get(), image, static_cast<std::int32_t>(a.width),
                                                    static_cast<std::int32_t>(a.height), a.camera, minTrackLength,
                                                    tiePoints, a.progress));
        return S_OK;
    }

    CriticalSection lock_{4000};
    Event done_{true};
    std::atomic<bool> loaded_{false};
    bool withPrior_ = false;
    Holder<IRasterImage> image_;
    Holder<IRasterImage> prior_;
};

// The part every configuration shares: the entries by key with their pin
// counts and recency, the choice of the next view and the eviction. `Entry`
// is a reference-counted entry with isLoaded(); `make` creates one.
template <class Entry>
class NeighbourhoodCacheCore {
public:
    // A node is in the index and in the recency list at the same time; newer and older are the
    // links of that list. The index allocates and frees the node, while the entry reference is
    // given up separately.
    struct Node {
        std::uint32_t key;
        Entry* entry; // one reference owned
        std::int32_t pins;
        Node* newer;
        Node* older;
        Node* chain;
    };

    // Gives up the entry references only. The index is a member and is destroyed after this body,
    // so the nodes are still valid during the walk.
    ~NeighbourhoodCacheCore()
    {
        for (Node* n = newest_; n; n = n->older)
            n->entry->Release();
    }

    // Until this is called the capacity is 0, and each acquire would evict every unpinned entry.
    void setCapacity(std::uint32_t capacity) { capacity_ = capacity; }

    // `neighbourhood(view, keys)` answers a view's keys; `make(&entry)` a
    // new entry.
    template <class Neighbourhood, class Make>
    HRESULT acquire(const std::uint32_t* candidates, std::uint32_t count, std::uint32_t* position,
                    Neighbourhood&& neighbourhood, Make&& make)
    {
        if (!position)
            return E_POINTER;
        if (!candidates || count == 0)
            return E_FAIL;
        // One array serves all the candidates, so a neighbourhood functor has to empty it before
        // filling it.
        GrowableArray<std::uint32_t> keys;
        std::lock_guard<CriticalSection> guard(lock_);
        std::uint32_t best = count;
        std::uint64_t bestMissing = 0;
        // With missing counts of 3, 1, 1 the second candidate wins, as only a strictly smaller
        // count replaces the best. With 3, 0, 1 the scan ends at the second. A candidate whose
        // neighbourhood fails is passed over, and best == count means that none has been usable
        // yet.
        for (std::uint32_t c = 0; c < count; ++c) {
            if (FAILED(neighbourhood(candidates[c], keys)))
                continue;
            std::uint64_t missing = 0;
            for (std::uint64_t k = 0; k < keys.size(); ++k)
                missing += index_.find(keys[k]) ? 0 : 1;
            if (best == count || missing < bestMissing) {
                best = c;
                bestMissing = missing;
            }
            if (missing == 0)
                break;
        }
        if (best == count)
            return E_INVALIDARG;
        *position = best;
        // Asked again because keys holds the neighbourhood scanned last, which need not be that of
        // the best candidate.
        HRESULT hr = neighbourhood(candidates[best], keys);
        // A key listed twice is pinned twice, and release takes both pins off again.
        for (std::uint64_t k = 0; SUCCEEDED(hr) && k < keys.size(); ++k)
            hr = pin(keys[k], make);
        // Eviction runs after the pinning, also when it failed part-way.
        evict();
        return hr;
    }

    // Undoes the pins of one acquire by asking for the neighbourhood again, so the functor has to
    // give the same keys for a view both times. Nothing is evicted here: entries whose count falls
    // to 0 stay available until a later acquire needs the room.
    template <class Neighbourhood>
    HRESULT release(std::uint32_t view, Neighbourhood&& neighbourhood)
    {
        GrowableArray<std::uint32_t> keys;
        std::lock_guard<CriticalSection> guard(lock_);
        VM_RETURN_IF_FAILED(neighbourhood(view, keys));
        for (std::uint64_t k = 0; k < keys.size(); ++k)
            if (Node* node = index_.find(keys[k]))
                --node->pins;
        return S_OK;
    }

    // The entry with a reference held by `hold`; the lock is left before
    // the caller loads or waits.
    Entry* find(std::uint32_t key, Holder<IUnknown>& hold)
    {
        std::lock_guard<CriticalSection> guard(lock_);
        Node* node = index_.find(key);
        if (!node)
            return nullptr;
        // The reference is taken under the lock. Once the lock is left, another thread's acquire
        // may evict an unpinned node and release the cache's own reference; the entry then lives
        // on through hold, and the returned pointer is good only as long as hold is.
        hold.retain(node->entry);
        return node->entry;
    }

    // False both for an absent key and for an entry that is present but not loaded yet.
    bool isLoaded(std::uint32_t key)
    {
        std::lock_guard<CriticalSection> guard(lock_);
        const Node* node = index_.find(key);
        return node && node->entry->isLoaded();
    }

    NeighbourhoodCacheCounts counts()
    {
        std::lock_guard<CriticalSection> guard(lock_);
        return {present_, index_.size(), index_.bucketCount()};
    }

    // Returns -1 for an absent key, which keeps it apart from the 0 of an entry that is present
    // but unpinned.
    std::int32_t pins(std::uint32_t key)
    {
        std::lock_guard<CriticalSection> guard(lock_);
        const Node* node = index_.find(key);
        return node ? node->pins : -1;
    }

private:
    // A node without a newer neighbour is the head and one without an older neighbour is the tail,
    // so in those cases newest_ or oldest_ is moved instead of a neighbour's link.
    void unlink(Node* node)
    {
        (node->newer ? node->newer->older : newest_) = node->older;
        (node->older ? node->older->newer : oldest_) = node->newer;
        node->newer = node->older = nullptr;
    }

    // Expects a node that is not in the list. In an empty list the node becomes the oldest as well
    // as the newest.
    void linkNewest(Node* node)
    {
        node->older = newest_;
        node->newer = nullptr;
        (newest_ ? newest_->newer : oldest_) = node;
        newest_ = node;
    }

    // Adds one pin and makes the key the most recent. This is the only place that changes recency:
    // finding, loading or releasing an entry does not move it. An absent key gets a new, unloaded
    // entry.
    template <class Make>
    HRESULT pin(std::uint32_t key, Make& make)
    {
        if (Node* node = index_.find(key)) {
            ++node->pins;
            unlink(node);
            linkNewest(node);
            return S_OK;
        }
        Node* node = nullptr;
        VM_RETURN_IF_FAILED(index_.allocNode(&node));
        // Starts as null so that the cleanup below can tell whether there is an entry to release.
        Entry* entry = nullptr;
        HRESULT hr = make(&entry);
        if (SUCCEEDED(hr)) {
            node->key = key;
            node->entry = entry;
            hr = index_.insert(node);
        }
        if (FAILED(hr)) {
            if (entry)
                entry->Release();
            index_.freeNode(node);
            return hr;
        }
        // The list and the count are touched only after the insertion has succeeded, so the
        // failure path has nothing to undo in them. Starting at one pin protects the new node from
        // the eviction that ends the same acquire.
        node->pins = 1;
        linkNewest(node);
        ++present_;
        return S_OK;
    }

    // Walks from oldest to newest and stops once the count is within the capacity. With capacity 2
    // and pins 0, 1, 0, 2 from the oldest, the first and third nodes leave and the two pinned ones
    // stay. If too few are unpinned, the walk ends with the count still above the capacity.
    void evict()
    {
        for (Node* node = oldest_; node && present_ > capacity_;) {
            // Read first, because unlinking clears the node's links and freeNode gives the node
            // back.
            Node* newer = node->newer;
            if (node->pins == 0) {
                unlink(node);
                index_.remove(node);
                node->entry->Release();
                index_.freeNode(node);
                --present_;
            }
            node = newer;
        }
    }

    CriticalSection lock_{4000};
    KeyNodeIndex<Node> index_;
    Node* newest_ = nullptr;
    Node* oldest_ = nullptr;
    std::uint32_t capacity_ = 0;
    std::uint32_t present_ = 0;
};

// Candidates and views are positions in the work list, whereas the keys are image indices, so
// views that share an image share its entry.
class ImageNeighbourhoodCache final : public ComObject<ImageNeighbourhoodCache, IImageNeighbourhoodCache> {
public:
    HRESULT init(std::uint32_t capacity, ICameraImageProvider* images, IPointCameraLists* tiePoints,
                 IDepthMapWorkList* workList, bool withPrior)
    {
        // Tie points are required only with priors. The work list is tested for null before its
        // parameters are asked for.
        if (!images || !workList || (withPrior && !tiePoints) || !workList->getParams())
            return E_INVALIDARG;
        core_.setCapacity(capacity);
        images_.retain(images);
        tiePoints_.retain(tiePoints);
        workList_.retain(workList);
        withPrior_ = withPrior;
        const std::int32_t minTrack = workList->getParams()->priorMinTrackLength;
        // A negative setting becomes 0 instead of wrapping to a huge unsigned length.
        minTrackLength_ = minTrack > 0 ? static_cast<std::uint32_t>(minTrack) : 0;
        return S_OK;
    }

    HRESULT acquireNeighbourhood(const std::uint32_t* candidates, std::uint32_t count,
                                 std::uint32_t* position) override
    {
        return core_.acquire(candidates, count, position, Neighbourhood{this}, [this](ImagePriorEntry** entry) {
            return createObject<ImagePriorEntry, ImagePriorEntry>(entry, withPrior_);
        });
    }

    HRESULT releaseNeighbourhood(std::uint32_t view) override { return core_.release(view, Neighbourhood{this}); }

    HRESULT getEntryData(std::uint32_t key, IRasterImage** image, IRasterImage** prior) override
    {
        Holder<IUnknown> hold;
        ImagePriorEntry* entry = core_.find(key, hold);
        if (!entry)
            return E_INVALIDARG;
        return entry->get(image, prior);
    }

    HRESULT loadEntry(std::uint32_t key, const ImageLoadArguments& arguments) override
    {
        Holder<IUnknown> hold;
        ImagePriorEntry* entry = core_.find(key, hold);
        if (!entry)
            return E_INVALIDARG;
        return entry->load(key, kind_, arguments, images_.get(), tiePoints_.get(), minTrackLength_);
    }

    bool isEntryLoaded(std::uint32_t key) override { return core_.isLoaded(key); }

    std::uint32_t getEntryKind() override { return kind_; }

    // Also runs inside the core's acquire and release, under the cache lock. An item with image 7
    // and neighbour images 3 and 9 gives 7, 3, 9; if the first neighbour cannot be read, the
    // result is 7, 9.
    HRESULT getNeighbourhood(std::uint32_t view, GrowableArray<std::uint32_t>& keys) override
    {
        VM_RETURN_IF_FAILED(keys.setSize(0));
        if (view >= workList_->getItemCount())
            return E_INVALIDARG;
        CameraTableEntry entry{};
        const std::uint32_t primary = workList_->getItemCameraEntry(view, &entry);
        VM_RETURN_IF_FAILED(keys.push(entry.imageIndex));
        for (std::uint32_t k = 0; k < primary; ++k) {
            CameraTableEntry neighbour{};
            if (SUCCEEDED(workList_->getNeighbourCameraEntry(view, k, &neighbour)))
                VM_RETURN_IF_FAILED(keys.push(neighbour.imageIndex));
        }
        return S_OK;
    }

    IDepthMapWorkList* workList() override { return workList_.get(); }
    bool makesPriors() override { return withPrior_; }

    // Public so that the counting functions at the end of the file can reach it.
    NeighbourhoodCacheCore<ImagePriorEntry> core_;

private:
    struct Neighbourhood {
        ImageNeighbourhoodCache* self;
        HRESULT operator()(std::uint32_t view, GrowableArray<std::uint32_t>& keys) const
        {
            return self->getNeighbourhood(view, keys);
        }
    };

    // Not changed anywhere in this class, so images are loaded with the four-byte pixel layout of
    // produce.
    std::uint32_t kind_ = 0;
    bool withPrior_ = false;
    std::uint32_t minTrackLength_ = 0;
    Holder<ICameraImageProvider> images_;
    Holder<IPointCameraLists> tiePoints_;
    Holder<IDepthMapWorkList> workList_;
};

// Views whose depth result the store holds.
class StoredResultFilter final : public DepthItemFilter {
public:
    explicit StoredResultFilter(IDepthResultStoreView* results) : results_(results) {}
    bool acceptsItem(std::uint32_t item) override { return results_->hasResult(item); }

private:
    // Not owned. The filter lives only within StoredResultCache::init, whose caller supplies the
    // store.
    IDepthResultStoreView* results_;
};

// Keys are views here, not images. The lists are built once in init and not changed afterwards,
// which is why getNeighbourhood can hand out pointers into them without a lock.
class StoredResultCache final : public ComObject<StoredResultCache, IStoredResultCache> {
public:
    HRESULT init(std::uint32_t capacity, IDepthResultStoreView* results, IDepthMapWorkList* workList,
                 IUnknown* cacheKey, IProgressReportCallback* progress)
    {
        if (!results || !workList || !workList->getParams())
            return E_INVALIDARG;
        core_.setCapacity(capacity);
        results_.retain(results);
        VM_RETURN_IF_FAILED(results->QueryInterface(iidOf<IDepthResultSource>(), reinterpret_cast<void**>(source_.put())));
        const std::uint32_t views = workList->getItemCount();
        const std::int32_t limit = workList->getParams()->maxFilterNeighbours;
        // One more than the limit; a limit of 8 allows 9 views. A limit of 0 or less gives 2.
        const std::uint32_t maxCount = limit > 0 ? static_cast<std::uint32_t>(limit) + 1 : 2;
        // One offset per view plus an end mark, so that each list is the range from first_[v] to
        // first_[v + 1]. Lists of 3, 0 and 2 views give the offsets 0, 3, 3, 5. The sum is formed
        // in 64 bits so that it cannot wrap.
        VM_RETURN_IF_FAILED(first_.setSize(std::uint64_t{views} + 1));
        first_[0] = 0;
        GrowableArray<std::uint32_t> list;
        VM_RETURN_IF_FAILED(list.setSize(maxCount));
        StoredResultFilter filter(results);
        for (std::uint32_t v = 0; v < views; ++v) {
            std::uint32_t count = 0;
            VM_RETURN_IF_FAILED(workList->selectNeighbourImages(v, maxCount, cacheKey, &filter, list.data(), &count));
            VM_RETURN_IF_FAILED(lists_.append(list.data(), count));
            first_[v + 1] = static_cast<std::uint32_t>(lists_.size());
            if (progress)
                VM_RETURN_IF_FAILED(progress->ReportProgress(v + 1, views));
        }
        return S_OK;
    }

    HRESULT acquireNeighbourhood(const std::uint32_t* candidates, std::uint32_t count,
                                 std::uint32_t* position) override
    {
        return core_.acquire(candidates, count, position, Neighbourhood{this},
                             [](IPendingResultSlot** slot) { return createPendingResultSlot(slot); });
    }

    HRESULT releaseNeighbourhood(std::uint32_t view) override { return core_.release(view, Neighbourhood{this}); }

    HRESULT getEntryData(std::uint32_t view, IRasterGrid** result) override
    {
        Holder<IUnknown> hold;
        IPendingResultSlot* slot = core_.find(view, hold);
        if (!slot)
            return E_INVALIDARG;
        return slot->get(result);
    }

    HRESULT loadEntry(std::uint32_t view) override
    {
        Holder<IUnknown> hold;
        IPendingResultSlot* slot = core_.find(view, hold);
        if (!slot)
            return E_INVALIDARG;
        return slot->load(view, source_.get());
    }

    bool isEntryLoaded(std::uint32_t view) override { return core_.isLoaded(view); }

    HRESULT getNeighbourhood(std::uint32_t view, const std::uint32_t** views, std::uint32_t* count) override
    {
        if (!views || !count)
            return E_POINTER;
        // With 3 views there are 4 offsets: view 2 passes as 3 < 4, and view 3 is refused. The
        // 64-bit sum keeps the largest 32-bit view from wrapping to 0 and passing the test.
        if (std::uint64_t{view} + 1 >= first_.size())
            return E_INVALIDARG;
        *views = lists_.data() + first_[view];
        *count = first_[view + 1] - first_[view];
        return S_OK;
    }

    NeighbourhoodCacheCore<IPendingResultSlot> core_;

private:
    struct Neighbourhood {
        StoredResultCache* self;
        HRESULT operator()(std::uint32_t view, GrowableArray<std::uint32_t>& keys) const
        {
            const std::uint32_t* views = nullptr;
            std::uint32_t count = 0;
            // Emptied before the query, so a refused view leaves no keys of the previous candidate
            // behind.
            VM_RETURN_IF_FAILED(keys.setSize(0));
            VM_RETURN_IF_FAILED(self->getNeighbourhood(view, &views, &count));
            return keys.append(views, count);
        }
    };

    Holder<IDepthResultStoreView> results_;
    Holder<IDepthResultSource> source_;
    GrowableArray<std::uint32_t> lists_;
    GrowableArray<std::uint32_t> first_;
};

} // namespace

HRESULT createImagePriorCache(IImageNeighbourhoodCache** out, std::uint32_t capacity, ICameraImageProvider* images,
                              IPointCameraLists* tiePoints, IDepthMapWorkList* workList)
{
    return createObject<IImageNeighbourhoodCache, ImageNeighbourhoodCache>(out, capacity, images, tiePoints,
                                                                           workList, true);
}

// The null tie-point source is accepted by init because no priors are asked for.
HRESULT createImageCache(IImageNeighbourhoodCache** out, std::uint32_t capacity, ICameraImageProvider* images,
                         IDepthMapWorkList* workList)
{
    return createObject<IImageNeighbourhoodCache, ImageNeighbourhoodCache>(out, capacity, images, nullptr,
                                                                           workList, false);
}

// The cast is unchecked, so the pointer must come from createImagePriorCache or createImageCache;
// the pin query below relies on the same.
NeighbourhoodCacheCounts neighbourhoodCacheCounts(IImageNeighbourhoodCache* cache)
{
    return static_cast<ImageNeighbourhoodCache*>(cache)->core_.counts();
}

std::int32_t neighbourhoodCachePins(IImageNeighbourhoodCache* cache, std::uint32_t key)
{
    return static_cast<ImageNeighbourhoodCache*>(cache)->core_.pins(key);
}

HRESULT createStoredResultCache(IStoredResultCache** out, std::uint32_t capacity, IDepthResultStoreView* results,
                                IDepthMapWorkList* workList, IUnknown* cacheKey, IProgressReportCallback* progress)
{
    return createObject<IStoredResultCache, StoredResultCache>(out, capacity, results, workList, cacheKey, progress);
}

// Accepts only a cache made by createStoredResultCache, for the same reason as the image overload.
NeighbourhoodCacheCounts neighbourhoodCacheCounts(IStoredResultCache* cache)
{
    return static_cast<StoredResultCache*>(cache)->core_.counts();
}

} // namespace vm
