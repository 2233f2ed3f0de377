#include "applications/mvs/fusion/leaf_load_scheduler.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/containers/hash_table.h"
#include "platform/threading.h"

#include <cstring>
#include <mutex>

namespace vm {

namespace {

constexpr std::uint32_t kSpinCount = 4000;

// What a worker does about one key of its leaf.
enum class Claim {
    Nothing, // resident, or nobody loads it
    Load,    // the worker loads key' (claimed from the needed keys)
    Wait,    // another worker loads it; the worker waits in its load
};

struct ClaimResult {
    Claim claim = Claim::Nothing;
    std::uint32_t key = 0;
    ResidentImageEntry* entry = nullptr;
};

class LeafLoadScheduler final : public ComObject<LeafLoadScheduler, ILeafLoadScheduler> {
    using KeyMap = IdMap<ResidentImageEntry*>;

public:
    HRESULT init(const std::uint32_t* leaves, std::uint32_t leafCount, ILeafDataTable* table,
                 ILeafBlockSource* depthSamples, const std::uint8_t* mask, std::uint64_t maskLength)
    {
        if (!table || !depthSamples || (leafCount && !leaves))
            return E_POINTER;
        table_.retain(table);
        samples_.retain(depthSamples);
        mask_ = mask;
        maskLength_ = mask ? maskLength : 0;
        return remaining_.append(leaves, leafCount);
    }

    HRESULT nextLeaf(std::uint32_t* outLeaf) override
    {
        if (!outLeaf)
            return E_POINTER;
        std::uint32_t leaf = 0;
        {
            std::lock_guard<CriticalSection> hold(lock_);
            if (!ready_.empty()) {
                leaf = ready_[0];
                std::memmove(ready_.data(), ready_.data() + 1, (ready_.size() - 1) * sizeof(std::uint32_t));
                (void)ready_.setSize(ready_.size() - 1);
            } else {
                const HRESULT hr = chooseNextLeaf(&leaf);
                if (FAILED(hr))
                    return hr;
            }
        }
        const HRESULT hr = prepareLeafData(leaf);
        if (FAILED(hr))
            return hr;
        *outLeaf = leaf;
        return S_OK;
    }

    HRESULT releaseLeaf(std::uint32_t leaf) override
    {
        table_->lockTable();
        forEachCountedBlock(leaf, [&](std::uint32_t key) {
            (void)table_->releaseImageUse(key);
            return S_OK;
        });
        table_->unlockTable();
        return S_OK;
    }

    HRESULT getLeafData(std::uint32_t key, IUnknown** out) override { return table_->waitLoadedImage(key, out); }

private:
    bool counts(std::uint32_t block) const { return !mask_ || (block < maskLength_ && mask_[block] != 0); }

    // Calls f(key) for every counted block of the leaf in order; stops at
    // the first failure and returns it.
    template <class F>
    HRESULT forEachCountedBlock(std::uint32_t leaf, F f)
    {
        const DepthSampleLeaf* record = samples_->getLeaf(leaf);
        for (std::uint32_t i = 0; i < record->blockCount; ++i) {
            const std::uint32_t block = record->firstBlock + i;
            if (!counts(block))
                continue;
            const HRESULT hr = f(samples_->getBlock(block)->key);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

    // Scheduler lock held. Takes the remaining leaf with the fewest counted
    // blocks whose data is not loaded (the first on ties, a leaf with none at
    // once) and protects its data from eviction.
    HRESULT chooseNextLeaf(std::uint32_t* outLeaf)
    {
        table_->lockTable();
        if (remaining_.empty()) {
            table_->unlockTable();
            return E_FAIL;
        }
        std::uint64_t chosen = 0;
        std::uint64_t fewest = ~std::uint64_t(0);
        for (std::uint64_t i = 0; i < remaining_.size(); ++i) {
            std::uint64_t missing = 0;
            (void)forEachCountedBlock(remaining_[i], [&](std::uint32_t key) {
                missing += table_->isImageLoaded(key) ? 0 : 1;
                return S_OK;
            });
            if (missing < fewest) {
                fewest = missing;
                chosen = i;
                if (missing == 0)
                    break;
            }
        }
        const std::uint32_t leaf = remaining_[chosen];
        const HRESULT hr = forEachCountedBlock(leaf, [&](std::uint32_t key) { return table_->touchImage(key); });
        if (SUCCEEDED(hr))
            table_->evictUnused();
        table_->unlockTable();
        if (FAILED(hr))
            return hr;
        remaining_[chosen] = remaining_[remaining_.size() - 1];
        (void)remaining_.setSize(remaining_.size() - 1);
        *outLeaf = leaf;
        return S_OK;
    }

    // Scheduler lock held. S_FALSE when all of the leaf's data is loaded,
    // S_OK when some is not; the keys that are not loaded and that nobody
    // loads yet become needed, each holding one use of its entry.
    HRESULT registerLeafKeys(std::uint32_t leaf)
    {
        bool anyMissing = false;
        const HRESULT hr = forEachCountedBlock(leaf, [&](std::uint32_t key) -> HRESULT {
            ResidentImageEntry* entry = table_->findImageEntry(key);
            if (!entry)
                return E_UNEXPECTED; // touched when the leaf was chosen
            if (table_->isEntryLoaded(entry)) {
                if (KeyMap::Node* node = needed_.find(key)) {
                    needed_.remove(node);
                    table_->dropEntryUse(entry);
                }
                return S_OK;
            }
            anyMissing = true;
            if (needed_.contains(key) || loading_.contains(key))
                return S_OK;
            const HRESULT inserted = needed_.insert(key, entry);
            if (FAILED(inserted))
                return inserted;
            table_->addEntryUse(entry);
            return S_OK;
        });
        if (FAILED(hr))
            return hr;
        return anyMissing ? S_OK : S_FALSE;
    }

    // Scheduler lock held. Moves a needed key to the loading map.
    HRESULT claimNeeded(KeyMap::Node* node, ClaimResult* out)
    {
        const std::uint32_t key = node->key;
        ResidentImageEntry* entry = node->value;
        const HRESULT hr = loading_.insert(key, entry);
        if (FAILED(hr))
            return hr;
        needed_.remove(node);
        *out = {Claim::Load, key, entry};
        return S_OK;
    }

    KeyMap::Node* firstNeeded()
    {
        for (KeyMap::Node& node : needed_)
            return &node;
        return nullptr;
    }

    // Scheduler lock held.
    HRESULT claimPendingKey(std::uint32_t key, ClaimResult* out)
    {
        *out = {};
        if (KeyMap::Node* node = needed_.find(key))
            return claimNeeded(node, out);
        if (!loading_.contains(key))
            return S_OK;
        // Another worker loads the key: load something else meanwhile.
        if (KeyMap::Node* node = firstNeeded())
            return claimNeeded(node, out);
        *out = {Claim::Wait, key, nullptr};
        while (!remaining_.empty()) {
            std::uint32_t ahead = 0;
            HRESULT hr = chooseNextLeaf(&ahead);
            if (FAILED(hr))
                return hr;
            hr = ready_.push(ahead);
            if (FAILED(hr))
                return hr;
            hr = registerLeafKeys(ahead);
            if (FAILED(hr))
                return hr;
            if (KeyMap::Node* node = firstNeeded())
                return claimNeeded(node, out);
        }
        return S_OK;
    }

    HRESULT prepareLeafData(std::uint32_t leaf)
    {
        {
            std::lock_guard<CriticalSection> hold(lock_);
            const HRESULT hr = registerLeafKeys(leaf);
            if (hr != S_OK)
                return FAILED(hr) ? hr : S_OK;
        }
        return forEachCountedBlock(leaf, [&](std::uint32_t key) -> HRESULT {
            ClaimResult claim;
            {
                std::lock_guard<CriticalSection> hold(lock_);
                const HRESULT hr = claimPendingKey(key, &claim);
                if (FAILED(hr))
                    return hr;
            }
            if (claim.claim == Claim::Nothing)
                return S_OK;
            // Outside the scheduler lock; for a key another worker loads, this
            // blocks in the slot until that load ends.
            const HRESULT loaded = table_->loadImage(claim.key);
            if (claim.claim == Claim::Load) {
                std::lock_guard<CriticalSection> hold(lock_);
                if (KeyMap::Node* node = loading_.find(claim.key))
                    loading_.remove(node);
                table_->dropEntryUse(claim.entry);
            }
            return loaded;
        });
    }

    Holder<ILeafDataTable> table_;
    Holder<ILeafBlockSource> samples_;
    GrowableArray<std::uint32_t> remaining_;
    GrowableArray<std::uint32_t> ready_;
    CriticalSection lock_{kSpinCount};
    KeyMap needed_;
    KeyMap loading_;
    const std::uint8_t* mask_ = nullptr;
    std::uint64_t maskLength_ = 0;
};

} // namespace

HRESULT createLeafLoadScheduler(ILeafLoadScheduler** out, const std::uint32_t* leaves, std::uint32_t leafCount,
                                ILeafDataTable* table, ILeafBlockSource* depthSamples, const std::uint8_t* mask,
                                std::uint64_t maskLength)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ILeafLoadScheduler, LeafLoadScheduler>(out, leaves, leafCount, table, depthSamples, mask,
                                                                maskLength);
}

} // namespace vm
