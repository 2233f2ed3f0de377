/*
 * Keeps a bounded set of images in memory for depth-map views, each view needing its own image and
 * those of its neighbours, optionally with a depth image rendered from tie points. Acquiring a
 * neighbourhood picks a view, pins its images and creates empty entries for absent ones; the
 * pixels arrive only when a caller then loads each key. Readers wait on the entry until a load
 * attempt ends. Releasing the view drops the pins, and the next acquire evicts unpinned entries,
 * least recently pinned first. The cache lock guards the index, list and pins, while each entry
 * has its own lock for loading.
 */
#include "mvs/mvsdepthmaps/neighbourhood_cache.h"

#include "applications/imaging/image/raster_image.h"
#include "mvs/mvsdepthmaps/key_node_index.h"
#include "platform/threading.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace vm {

namespace {

// One image's data: the pixels and, with priors, the tie-point depth image.
class ImagePriorEntry final : public ComObject<ImagePriorEntry, IUnknown> {
public:
    HRESULT init(bool withPrior)
    {
        withPrior_ = withPrior;
        VM_RETURN_IF_FAILED(createRasterImage(image_.put()));
        if (withPrior)
            VM_RETURN_IF_FAILED(createRasterImage(prior_.put()));
        return S_OK;
    }

    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }

    // Checks the flag once without the lock for the cheap path and again inside it, since another
    // thread may have finished the load while this one waited. The lock is held for the whole
    // load, so one image is produced once even with several callers. A failure leaves the flag
    // false, and the next call tries again.
    HRESULT load(std::uint32_t image, std::uint32_t kind, const ImageLoadArguments& a, ICameraImageProvider* images,
                 ITiePointSource* tiePoints, std::uint32_t minTrackLength)
    {
        if (isLoaded())
            return S_OK;
        std::lock_guard<CriticalSection> guard(lock_);
        if (isLoaded())
            return S_OK;
        const HRESULT hr = produce(image, kind, a, images, tiePoints, minTrackLength);
        if (SUCCEEDED(hr))
            loaded_.store(true, std::memory_order_release);
        // Waiters are released after every attempt, a failed one included.
        done_.set();
        return hr;
    }

    // Blocks until a load attempt has ended, so some thread must call load for this entry or the
    // wait does not return. A wait that ends without a successful load gives E_FAIL. The prior
    // output is optional, and is set to null when the entry makes no priors.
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
    HRESULT produce(std::uint32_t image, std::uint32_t kind, const ImageLoadArguments& a,
                    ICameraImageProvider* images, ITiePointSource* tiePoints, std::uint32_t minTrackLength)
    {
        if (kind != 0 && kind != 2)
            return E_INVALIDARG;
        // Both sizes must fit a signed 32-bit integer because they are cast to one for the depth
        // rendering below.
        if (!images || a.width == 0 || a.height == 0 || a.width > 0x7FFFFFFFu || a.height > 0x7FFFFFFFu)
            return E_INVALIDARG;
        Holder<IImageSource> bitmap;
        VM_RETURN_IF_FAILED(images->CreateImageScaled(kind, static_cast<std::int32_t>(image), a.width, a.height,
                                                      bitmap.put()));
        if (!bitmap)
            return E_FAIL;
        VM_RETURN_IF_FAILED(allocPixelsOfType(image_.get(), kind, a.width, a.height));
        const std::uint32_t bytesPerPixel = kind == 0 ? 4 : 16;
        // The product is formed in 64 bits: 40000 x 30000 pixels of 4 bytes are 4,800,000,000
        // bytes, which 32 bits would wrap to 505,032,704 and so pass the check below.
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
    // Set with release order after the pixels are written and read with acquire order, so a thread
    // that sees true also sees the finished pixels without taking the lock.
    std::atomic<bool> loaded_{false};
    bool withPrior_ = false;
    Holder<IRasterImage> image_;
    Holder<IRasterImage> prior_;
};

// A node sits in the index by key and in a list ordered by last pinning. It may be evicted only
// while pins is 0.
struct CacheNode {
    std::uint32_t key;
    ImagePriorEntry* entry; // one reference owned
    std::int32_t pins;
    CacheNode* newer;
    CacheNode* older;
    CacheNode* chain;
};

// The cache lock is never held while an entry loads or is waited for, so a slow load of one image
// does not stall work on others.
class ImageNeighbourhoodCache final : public ComObject<ImageNeighbourhoodCache, IImageNeighbourhoodCache> {
public:
    ~ImageNeighbourhoodCache() override
    {
        for (CacheNode* n = newest_; n; n = n->older)
            n->entry->Release();
    }

    HRESULT init(std::uint32_t capacity, ICameraImageProvider* images, ITiePointSource* tiePoints,
                 IDepthMapWorkList* workList, bool withPrior)
    {
        // Tie points are required only when priors are made.
        if (!images || !workList || (withPrior && !tiePoints) || !workList->getParams())
            return E_INVALIDARG;
        capacity_ = capacity;
        images_.retain(images);
        tiePoints_.retain(tiePoints);
        workList_.retain(workList);
        withPrior_ = withPrior;
        // A negative minimum becomes 0, as a plain cast would turn -1 into 4,294,967,295.
        const std::int32_t minTrack = workList->getParams()->priorMinTrackLength;
        minTrackLength_ = minTrack > 0 ? static_cast<std::uint32_t>(minTrack) : 0;
        return S_OK;
    }

    // Chooses the candidate with the fewest images absent from the cache and pins its
    // neighbourhood. The result is an index into candidates, not a view number, so the matching
    // release takes candidates[*position]. Candidates whose neighbourhood cannot be read are
    // skipped.
    HRESULT acquireNeighbourhood(const std::uint32_t* candidates, std::uint32_t count,
                                 std::uint32_t* position) override
    {
        if (!position)
            return E_POINTER;
        if (!candidates || count == 0)
            return E_FAIL;
        GrowableArray<std::uint32_t> keys;
        std::lock_guard<CriticalSection> guard(lock_);
        // The value count stands for no usable candidate yet.
        std::uint32_t best = count;
        std::uint64_t bestMissing = 0;
        for (std::uint32_t c = 0; c < count; ++c) {
            if (FAILED(getNeighbourhood(candidates[c], keys)))
                continue;
            std::uint64_t missing = 0;
            for (std::uint64_t k = 0; k < keys.size(); ++k)
                missing += index_.find(keys[k]) ? 0 : 1;
            // The strict comparison keeps the earlier candidate on a tie: with 3, 1 and 1 images
            // missing, position 1 wins. An entry that is present but not yet loaded does not count
            // as missing.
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
        // The keys are read again because the array holds those of the last candidate tried, which
        // need not be the best one.
        HRESULT hr = getNeighbourhood(candidates[best], keys);
        for (std::uint64_t k = 0; SUCCEEDED(hr) && k < keys.size(); ++k)
            hr = pin(keys[k]);
        // Eviction runs after the pinning, also when it failed part-way.
        evict();
        return hr;
    }

    // Rebuilds the key list rather than storing it, so the work list must give the same neighbours
    // as at the acquire for the pins to balance. Nothing is evicted here; unpinned entries stay
    // available for reuse until the next acquire.
    HRESULT releaseNeighbourhood(std::uint32_t view) override
    {
        GrowableArray<std::uint32_t> keys;
        std::lock_guard<CriticalSection> guard(lock_);
        VM_RETURN_IF_FAILED(getNeighbourhood(view, keys));
        for (std::uint64_t k = 0; k < keys.size(); ++k)
            if (CacheNode* node = index_.find(keys[k]))
                --node->pins;
        return S_OK;
    }

    HRESULT getEntryData(std::uint32_t key, IRasterImage** image, IRasterImage** prior) override
    {
        Holder<IUnknown> hold;
        ImagePriorEntry* entry = findEntry(key, hold);
        if (!entry)
            return E_INVALIDARG;
        return entry->get(image, prior);
    }

    HRESULT loadEntry(std::uint32_t key, const ImageLoadArguments& arguments) override
    {
        Holder<IUnknown> hold;
        ImagePriorEntry* entry = findEntry(key, hold);
        if (!entry)
            return E_INVALIDARG;
        return entry->load(key, kind_, arguments, images_.get(), tiePoints_.get(), minTrackLength_);
    }

    bool isEntryLoaded(std::uint32_t key) override
    {
        std::lock_guard<CriticalSection> guard(lock_);
        const CacheNode* node = index_.find(key);
        return node && node->entry->isLoaded();
    }

    std::uint32_t getEntryKind() override { return kind_; }

    // Lists the view's own image first, then its neighbours; a neighbour whose lookup fails is
    // left out. With own image 7 and neighbours 4, a failed lookup and 9, the keys are 7, 4, 9. An
    // image listed twice is pinned twice and released twice.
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

    NeighbourhoodCacheCounts counts()
    {
        std::lock_guard<CriticalSection> guard(lock_);
        return {present_, index_.size(), index_.bucketCount()};
    }

    // Returns -1 for an absent key, to tell it from a present entry with 0 pins.
    std::int32_t pins(std::uint32_t key)
    {
        std::lock_guard<CriticalSection> guard(lock_);
        const CacheNode* node = index_.find(key);
        return node ? node->pins : -1;
    }

private:
    // The entry with a reference held by `hold`; the lock is left before
    // the caller loads or waits.
    ImagePriorEntry* findEntry(std::uint32_t key, Holder<IUnknown>& hold)
    {
        std::lock_guard<CriticalSection> guard(lock_);
        CacheNode* node = index_.find(key);
        if (!node)
            return nullptr;
        // This reference keeps the entry alive if another thread evicts its node once the lock is
        // left.
        hold.retain(node->entry);
        return node->entry;
    }

    // A missing neighbour means the node is at an end of the list, so newest_ or oldest_ is
    // updated in its place.
    void unlink(CacheNode* node)
    {
        (node->newer ? node->newer->older : newest_) = node->older;
        (node->older ? node->older->newer : oldest_) = node->newer;
        node->newer = node->older = nullptr;
    }

    void linkNewest(CacheNode* node)
    {
        node->older = newest_;
        node->newer = nullptr;
        (newest_ ? newest_->newer : oldest_) = node;
        newest_ = node;
    }

    // A key already present gains a pin and moves to the newest end. An absent one gets a new,
    // still unloaded entry with one pin. Call with the lock held.
    HRESULT pin(std::uint32_t key)
    {
        if (CacheNode* node = index_.find(key)) {
            ++node->pins;
            unlink(node);
            linkNewest(node);
            return S_OK;
        }
        CacheNode* node = nullptr;
        VM_RETURN_IF_FAILED(index_.allocNode(&node));
        ImagePriorEntry* entry = nullptr;
        HRESULT hr = createObject<ImagePriorEntry, ImagePriorEntry>(&entry, withPrior_);
        if (SUCCEEDED(hr)) {
            node->key = key;
            node->entry = entry;
            hr = index_.insert(node);
        }
        // The node is not in the list or counted yet, so undoing needs only the entry's reference
        // and the node itself.
        if (FAILED(hr)) {
            if (entry)
                entry->Release();
            index_.freeNode(node);
            return hr;
        }
        node->pins = 1;
        linkNewest(node);
        ++present_;
        return S_OK;
    }

    // Walks from the oldest node and stops once the count fits. With capacity 4 and pins 0, 1, 0,
    // 0, 2, 1 from oldest to newest, the first and third go and the fourth stays. Pinned entries
    // are passed over, so the cache can stay above its capacity.
    void evict()
    {
        for (CacheNode* node = oldest_; node && present_ > capacity_;) {
            // Read before the node is unlinked and freed.
            CacheNode* newer = node->newer;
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
    KeyNodeIndex<CacheNode> index_;
    CacheNode* newest_ = nullptr;
    CacheNode* oldest_ = nullptr;
    std::uint32_t capacity_ = 0;
    std::uint32_t present_ = 0;
    // Nothing assigns this after construction, so loads ask for kind 0, which has 4 bytes per
    // pixel.
    std::uint32_t kind_ = 0;
    bool withPrior_ = false;
    std::uint32_t minTrackLength_ = 0;
    Holder<ICameraImageProvider> images_;
    Holder<ITiePointSource> tiePoints_;
    Holder<IDepthMapWorkList> workList_;
};

} // namespace

HRESULT createImagePriorCache(IImageNeighbourhoodCache** out, std::uint32_t capacity, ICameraImageProvider* images,
                              ITiePointSource* tiePoints, IDepthMapWorkList* workList)
{
    return createObject<IImageNeighbourhoodCache, ImageNeighbourhoodCache>(out, capacity, images, tiePoints,
                                                                           workList, true);
}

// Entries of this cache hold pixels only, and getEntryData reports a null prior for them.
HRESULT createImageCache(IImageNeighbourhoodCache** out, std::uint32_t capacity, ICameraImageProvider* images,
                         IDepthMapWorkList* workList)
{
    return createObject<IImageNeighbourhoodCache, ImageNeighbourhoodCache>(out, capacity, images, nullptr,
                                                                           workList, false);
}

// The cast is unchecked: the cache must come from one of the two create functions above.
NeighbourhoodCacheCounts neighbourhoodCacheCounts(IImageNeighbourhoodCache* cache)
{
    return static_cast<ImageNeighbourhoodCache*>(cache)->counts();
}

std::int32_t neighbourhoodCachePins(IImageNeighbourhoodCache* cache, std::uint32_t key)
{
    return static_cast<ImageNeighbourhoodCache*>(cache)->pins(key);
}

} // namespace vm
