#include "applications/mvs/depthmaps/depth_map_pipeline.h"

#include "applications/mvs/depthmaps/key_node_index.h"
#include "platform/threading.h"

#include <cstring>
#include <mutex>

namespace vm {

namespace {

// Loaders poll for cancellation this often while idle.
constexpr std::uint32_t kLoaderPollMilliseconds = 100;

// Records of loading keys still to fail on this thread (tests).
thread_local std::uint32_t t_failingLoadRecords = 0;

struct KeyNode {
    std::uint32_t key;
    std::uint8_t flag;
    KeyNode* chain;
};

class KeySet {
public:
    bool contains(std::uint32_t key) const { return index_.find(key) != nullptr; }
    bool empty() const { return index_.size() == 0; }

    HRESULT insert(std::uint32_t key)
    {
        if (contains(key))
            return S_OK;
        KeyNode* node = nullptr;
        VM_RETURN_IF_FAILED(index_.allocNode(&node));
        node->key = key;
        node->flag = 1;
        const HRESULT hr = index_.insert(node);
        if (FAILED(hr))
            index_.freeNode(node);
        return hr;
    }

    void erase(std::uint32_t key)
    {
        if (KeyNode* node = index_.find(key)) {
            index_.remove(node);
            index_.freeNode(node);
        }
    }

    // Removes and answers the first key; false when empty.
    bool takeFirst(std::uint32_t* key)
    {
        KeyNode* node = index_.first();
        if (!node)
            return false;
        *key = node->key;
        index_.remove(node);
        index_.freeNode(node);
        return true;
    }

private:
    KeyNodeIndex<KeyNode> index_;
};

enum class HelpAction { Nothing, Load, Wait };

// The scheduling every configuration shares: pending and ready views, the
// requested and loading keys, the loaders' event. The configuration says
// how a view is chosen and pinned, what its keys are, whether a key is
// loaded and how one is loaded.
class ViewScheduler {
public:
    virtual ~ViewScheduler() = default;

protected:
    virtual HRESULT chooseView(const std::uint32_t* candidates, std::uint32_t count, std::uint32_t* position) = 0;
    virtual HRESULT keysOf(std::uint32_t view, GrowableArray<std::uint32_t>& keys) = 0;
    virtual bool keyLoaded(std::uint32_t key) = 0;
    virtual HRESULT loadKey(std::uint32_t key, IProgressReportCallback* progress) = 0;
    // Unpins a view that was chosen (its neighbourhood pinned) but will not
    // be handed out.
    virtual void unpinView(std::uint32_t view) = 0;

    HRESULT initViews(const std::uint32_t* views, std::uint32_t viewCount)
    {
        return pending_.append(views, viewCount);
    }

    HRESULT next(std::uint32_t* view, IProgressReportCallback* progress)
    {
        if (!view)
            return E_POINTER;
        std::uint32_t chosen = 0;
        {
            std::lock_guard<CriticalSection> guard(lock_);
            if (ready_.size()) {
                chosen = ready_[0];
                std::memmove(ready_.data(), ready_.data() + 1, (ready_.size() - 1) * sizeof(std::uint32_t));
                VM_RETURN_IF_FAILED(ready_.setSize(ready_.size() - 1));
            } else {
                VM_RETURN_IF_FAILED(takePending(&chosen));
            }
        }
        const HRESULT loaded = ensureLoaded(chosen, progress);
        if (FAILED(loaded)) {
            // The view is not handed out, so nobody else would unpin it.
            unpinView(chosen);
            return loaded;
        }
        *view = chosen;
        std::lock_guard<CriticalSection> guard(lock_);
        if (!ready_.size() && !pending_.size())
            workEvent_.set();
        return S_OK;
    }

    HRESULT loaderLoop(IProgressReportCallback* progress)
    {
        for (;;) {
            const WaitResult wait = workEvent_.wait(kLoaderPollMilliseconds);
            if (wait == WaitResult::Timeout) {
                if (progress && progress->IsCancelled())
                    return E_ABORT;
                continue;
            }
            if (wait != WaitResult::Signalled)
                return E_FAIL;
            std::uint32_t key = 0;
            bool recorded = false;
            {
                std::lock_guard<CriticalSection> guard(lock_);
                if (!requested_.takeFirst(&key)) {
                    if (pending_.size())
                        continue;
                    workEvent_.set(); // the next idle loader ends as well
                    return S_OK;
                }
                recorded = recordLoading(key);
            }
            workEvent_.set(); // another loader may take the next key
            const HRESULT hr = loadKey(key, progress);
            if (recorded) {
                std::lock_guard<CriticalSection> guard(lock_);
                loading_.erase(key);
            }
            // A failed load leaves the entry unloaded; the worker that needs
            // it gets the failure from its data access.
            if (FAILED(hr))
                return S_OK;
        }
    }

    HRESULT cancelAll()
    {
        std::lock_guard<CriticalSection> guard(lock_);
        // Views pulled forward were chosen and pinned; pending ones were not.
        for (std::uint64_t v = 0; v < ready_.size(); ++v)
            unpinView(ready_[v]);
        pending_ = GrowableArray<std::uint32_t>();
        ready_ = GrowableArray<std::uint32_t>();
        workEvent_.set();
        return S_OK;
    }

private:
    // Under the lock: the cache's choice among the pending views, taken out
    // of pending (the last one moves into its place).
    HRESULT takePending(std::uint32_t* view)
    {
        std::uint32_t position = 0;
        VM_RETURN_IF_FAILED(chooseView(pending_.data(), static_cast<std::uint32_t>(pending_.size()), &position));
        *view = pending_[position];
        pending_[position] = pending_[pending_.size() - 1];
        return pending_.setSize(pending_.size() - 1);
    }

    // Under the lock: requests every key of the view that is not loaded.
    // S_FALSE when all are loaded, S_OK when some are not.
    HRESULT requestLoads(std::uint32_t view)
    {
        VM_RETURN_IF_FAILED(keysOf(view, keys_));
        bool incomplete = false;
        for (std::uint64_t k = 0; k < keys_.size(); ++k) {
            const std::uint32_t key = keys_[k];
            if (keyLoaded(key))
                continue;
            incomplete = true;
            if (!requested_.contains(key) && !loading_.contains(key)) {
                VM_RETURN_IF_FAILED(requested_.insert(key));
                workEvent_.set();
            }
        }
        return incomplete ? S_OK : S_FALSE;
    }

    // Under the lock: what to do for key k.
    HRESULT help(std::uint32_t k, HelpAction* action, std::uint32_t* x, bool* recorded)
    {
        *action = HelpAction::Nothing;
        *x = k;
        *recorded = false;
        if (requested_.contains(k)) {
            requested_.erase(k);
            *recorded = recordLoading(k);
            *action = HelpAction::Load;
            return S_OK;
        }
        if (!loading_.contains(k))
            return S_OK;
        // Another thread loads k: load something else meanwhile, pulling
        // further views forward when nothing is requested.
        std::uint32_t other = 0;
        bool found = requested_.takeFirst(&other);
        while (!found && pending_.size()) {
            std::uint32_t view = 0;
            VM_RETURN_IF_FAILED(takePending(&view));
            const HRESULT pushed = ready_.push(view);
            if (FAILED(pushed)) {
                unpinView(view);
                return pushed;
            }
            VM_RETURN_IF_FAILED(requestLoads(view));
            found = requested_.takeFirst(&other);
        }
        if (!found) {
            *action = HelpAction::Wait;
            return S_OK;
        }
        *recorded = recordLoading(other);
        *action = HelpAction::Load;
        *x = other;
        return S_OK;
    }

    // Under the lock: records a key taken for loading; false when the record
    // could not be made. The key is loaded all the same (an entry loads once
    // behind its own lock), only unrecorded: a worker that needs it finds it
    // neither requested nor loading and waits for the attempt in its data
    // access, where dropping it would leave that wait without an end.
    bool recordLoading(std::uint32_t key)
    {
        if (t_failingLoadRecords > 0) {
            --t_failingLoadRecords;
            return false;
        }
        return SUCCEEDED(loading_.insert(key));
    }

    HRESULT ensureLoaded(std::uint32_t view, IProgressReportCallback* progress)
    {
        GrowableArray<std::uint32_t> keys;
        {
            std::lock_guard<CriticalSection> guard(lock_);
            const HRESULT hr = requestLoads(view);
            if (hr != S_OK)
                return FAILED(hr) ? hr : S_OK;
            VM_RETURN_IF_FAILED(keys.append(keys_.data(), keys_.size()));
        }
        for (std::uint64_t k = 0; k < keys.size(); ++k) {
            HelpAction action = HelpAction::Nothing;
            std::uint32_t x = 0;
            bool recorded = false;
            {
                std::lock_guard<CriticalSection> guard(lock_);
                VM_RETURN_IF_FAILED(help(keys[k], &action, &x, &recorded));
            }
            if (action == HelpAction::Nothing)
                continue;
            const HRESULT hr = loadKey(x, progress);
            if (recorded) {
                std::lock_guard<CriticalSection> guard(lock_);
                loading_.erase(x);
            }
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

    CriticalSection lock_{4000};
    Event workEvent_{false};
    GrowableArray<std::uint32_t> pending_;
    GrowableArray<std::uint32_t> ready_;
    GrowableArray<std::uint32_t> keys_; // scratch of requestLoads, under the lock
    KeySet requested_;
    KeySet loading_;
};

class ImagePipeline final : public ComObject<ImagePipeline, IImagePriorPipeline, IDepthMapPipeline>,
                            private ViewScheduler {
public:
    HRESULT init(const std::uint32_t* views, std::uint32_t viewCount, IImageNeighbourhoodCache* cache,
                 bool withPrior)
    {
        if (!cache || (!views && viewCount) || !cache->workList() || (withPrior && !cache->makesPriors()))
            return E_INVALIDARG;
        cache_.retain(cache);
        workList_.retain(cache->workList());
        return initViews(views, viewCount);
    }

    // IImagePriorPipeline
    HRESULT nextView(std::uint32_t* view, IProgressReportCallback* progress) override { return next(view, progress); }

    HRESULT getEntryData(std::uint32_t image, IRasterImage** raster, IRasterImage** prior) override
    {
        return cache_->getEntryData(image, raster, prior);
    }

    // IDepthMapPipeline
    HRESULT nextView(std::uint32_t* view) override { return next(view, nullptr); }
    HRESULT runLoader(IProgressReportCallback* progress) override { return loaderLoop(progress); }
    HRESULT releaseView(std::uint32_t view) override { return cache_->releaseNeighbourhood(view); }

    HRESULT getEntryData(std::uint32_t image, IRasterImage** raster, const ViewWindow*) override
    {
        Holder<IRasterImage> prior;
        return cache_->getEntryData(image, raster, cache_->makesPriors() ? prior.put() : nullptr);
    }

    HRESULT cancel() override { return cancelAll(); }
    std::uint32_t getEntryKind() override { return cache_->getEntryKind(); }

private:
    HRESULT chooseView(const std::uint32_t* candidates, std::uint32_t count, std::uint32_t* position) override
    {
        return cache_->acquireNeighbourhood(candidates, count, position);
    }
    HRESULT keysOf(std::uint32_t view, GrowableArray<std::uint32_t>& keys) override
    {
        return cache_->getNeighbourhood(view, keys);
    }
    bool keyLoaded(std::uint32_t key) override { return cache_->isEntryLoaded(key); }
    void unpinView(std::uint32_t view) override { (void)cache_->releaseNeighbourhood(view); }

    // Loads the key with its arguments. When they cannot be found the entry
    // is still given a (failing) attempt, so that its waiters are released.
    HRESULT loadKey(std::uint32_t key, IProgressReportCallback* progress) override
    {
        ImageLoadArguments arguments;
        arguments.progress = progress;
        const MvsCamera* camera = workList_->getImageCamera(key);
        if (camera) {
            arguments.width = camera->source.width;
            arguments.height = camera->source.height;
            std::memcpy(&arguments.camera, &camera->source, sizeof arguments.camera);
        }
        const HRESULT hr = cache_->loadEntry(key, arguments);
        return camera ? hr : (FAILED(hr) ? hr : E_FAIL);
    }

    Holder<IImageNeighbourhoodCache> cache_;
    Holder<IDepthMapWorkList> workList_;
};

class StoredResultPipeline final
    : public ComObject<StoredResultPipeline, IStoredResultPipeline, IDepthResultSource>,
                                   private ViewScheduler {
public:
    HRESULT init(const std::uint32_t* views, std::uint32_t viewCount, IStoredResultCache* cache)
    {
        if (!cache || (!views && viewCount))
            return E_INVALIDARG;
        cache_.retain(cache);
        return initViews(views, viewCount);
    }

    HRESULT nextView(std::uint32_t* view) override { return next(view, nullptr); }
    HRESULT runLoader(IProgressReportCallback* progress) override { return loaderLoop(progress); }
    HRESULT releaseView(std::uint32_t view) override { return cache_->releaseNeighbourhood(view); }
    HRESULT getEntryData(std::uint32_t view, IRasterGrid** result) override
    {
        return cache_->getEntryData(view, result);
    }
    HRESULT cancel() override { return cancelAll(); }

    // IDepthResultSource: the neighbour passes read their maps through it.
    HRESULT getResult(std::uint32_t view, IRasterGrid** out) override { return cache_->getEntryData(view, out); }

private:
    HRESULT chooseView(const std::uint32_t* candidates, std::uint32_t count, std::uint32_t* position) override
    {
        return cache_->acquireNeighbourhood(candidates, count, position);
    }
    HRESULT keysOf(std::uint32_t view, GrowableArray<std::uint32_t>& keys) override
    {
        const std::uint32_t* views = nullptr;
        std::uint32_t count = 0;
        VM_RETURN_IF_FAILED(keys.setSize(0));
        VM_RETURN_IF_FAILED(cache_->getNeighbourhood(view, &views, &count));
        return keys.append(views, count);
    }
    bool keyLoaded(std::uint32_t key) override { return cache_->isEntryLoaded(key); }
    void unpinView(std::uint32_t view) override { (void)cache_->releaseNeighbourhood(view); }
    HRESULT loadKey(std::uint32_t key, IProgressReportCallback*) override { return cache_->loadEntry(key); }

    Holder<IStoredResultCache> cache_;
};

} // namespace

namespace testing {
void failLoadRecordsOnThisThread(std::uint32_t count) { t_failingLoadRecords = count; }
} // namespace testing

HRESULT createImagePriorPipeline(IImagePriorPipeline** out, const std::uint32_t* views, std::uint32_t viewCount,
                                 IImageNeighbourhoodCache* cache)
{
    return createObject<IImagePriorPipeline, ImagePipeline>(out, views, viewCount, cache, true);
}

HRESULT createImagePipeline(IDepthMapPipeline** out, const std::uint32_t* views, std::uint32_t viewCount,
                            IImageNeighbourhoodCache* cache)
{
    return createObject<IDepthMapPipeline, ImagePipeline>(out, views, viewCount, cache, false);
}

HRESULT createStoredResultPipeline(IStoredResultPipeline** out, const std::uint32_t* views, std::uint32_t viewCount,
                                   IStoredResultCache* cache)
{
    return createObject<IStoredResultPipeline, StoredResultPipeline>(out, views, viewCount, cache);
}

} // namespace vm
