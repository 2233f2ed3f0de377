#include "applications/core/pools/residency_manager.h"

#include "applications/core/base/owned_critical_section.h"
#include "applications/core/containers/count_ahead_array.h"
#include "applications/core/pools/event_handle.h"

#include <atomic>
#include <limits>

namespace vm {

namespace {

constexpr std::uint32_t kReleaseWaitMs = 1000;
// Stamps from here on are never chosen for eviction.
constexpr std::uint64_t kStampLimit = 0xFFFFFFFFu;

constexpr std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct ResidencyRecord {
    Holder<IResidentItem> item;
    std::atomic<std::uint32_t> pins{0};
    // The fields below change under the residency lock only.
    std::uint64_t stamp = 0;
    std::uint64_t size = 0; // room reserved when the item was made resident
    bool reserved = false; // that room is counted in the resident total
};

class ResidencyManager final : public ComObject<ResidencyManager, IResidencyManager> {
public:
    HRESULT init(std::uint64_t budget, IInterfaceList* source);
    ~ResidencyManager() override;

    HRESULT Acquire(std::uint32_t index, IResidentItem** out) override;
    HRESULT ReleaseItem(std::uint32_t index) override;
    bool IsLoaded(std::uint32_t index) override { return index < count_ && records_[index].item->IsLoaded(); }
    bool IsPinned(std::uint32_t index) override { return GetPinCount(index) != 0; }
    HRESULT UnloadAll() override;
    std::uint32_t GetPinCount(std::uint32_t index) override { return index < count_ ? records_[index].pins.load() : 0; }
    void SetBudget(std::uint64_t bytes) override { budget_.store(bytes); }
    std::uint64_t GetBudget() override { return budget_.load(); }

private:
    HRESULT makeResidentLocked(ResidencyRecord& record);
    HRESULT evictOneLocked();
    void dropReservationLocked(ResidencyRecord& record);
    void unpin(ResidencyRecord& record);

    Holder<IInterfaceList> source_;
    std::atomic<std::uint64_t> budget_{0};
    std::uint64_t residentTotal_ = 0;
    std::uint64_t stampCounter_ = 0;
    OwnedCriticalSection residencyLock_;
    OwnedCriticalSection pinLock_;
    EventHandle releaseEvent_ = nullptr; // manual reset
    FixedRecordArray<ResidencyRecord> records_;
    std::uint32_t count_ = 0;
};

HRESULT ResidencyManager::init(std::uint64_t budget, IInterfaceList* source)
{
    if (!source)
        return E_INVALIDARG;
    source_.retain(source);
    const std::uint32_t count = source->GetCount();
    VM_RETURN_IF_FAILED(initOwnedCriticalSection(residencyLock_));
    VM_RETURN_IF_FAILED(initOwnedCriticalSection(pinLock_));
    VM_RETURN_IF_FAILED(createManualResetEvent(&releaseEvent_));
    VM_RETURN_IF_FAILED(records_.reset(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IUnknown> item;
        VM_RETURN_IF_FAILED(source->GetItem(i, item.put()));
        VM_RETURN_IF_FAILED(item.queryTo(records_[i].item));
        const std::uint64_t size = records_[i].item->GetSize();
        budget = saturatingAdd(budget > size ? budget : size, 1);
    }
    count_ = count;
    budget_.store(budget);
    return S_OK;
}

ResidencyManager::~ResidencyManager()
{
    closeHandleIfSet(releaseEvent_);
    deleteOwnedCriticalSection(pinLock_);
    deleteOwnedCriticalSection(residencyLock_);
    source_.reset();
    records_.free();
}

void ResidencyManager::unpin(ResidencyRecord& record)
{
    record.pins.fetch_sub(1);
    releaseEvent_->set();
}

HRESULT ResidencyManager::Acquire(std::uint32_t index, IResidentItem** out)
{
    if (index >= count_)
        return kResidencyIndexOutOfRange;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    LockGuard pinGuard(pinLock_);
    ResidencyRecord& record = records_[index];
    if (record.pins.fetch_add(1) == 0) {
        const HRESULT hr = makeResidentLocked(record);
        if (FAILED(hr)) {
            // The caller gets no item and will not release it: a pin left
            // here would keep the item from eviction for good.
            unpin(record);
            return hr;
        }
    }
    const HRESULT hr = record.item.copyTo(out);
    if (FAILED(hr))
        unpin(record);
    return hr;
}

HRESULT ResidencyManager::ReleaseItem(std::uint32_t index)
{
    if (index >= count_)
        return kResidencyIndexOutOfRange;
    std::atomic<std::uint32_t>& pins = records_[index].pins;
    // No lock here, so the test and the decrement must be one step: a
    // release without an acquisition must not wrap the count.
    std::uint32_t current = pins.load();
    do {
        if (current == 0)
            return E_UNEXPECTED;
    } while (!pins.compare_exchange_weak(current, current - 1));
    releaseEvent_->set();
    return S_OK;
}

void ResidencyManager::dropReservationLocked(ResidencyRecord& record)
{
    residentTotal_ = residentTotal_ > record.size ? residentTotal_ - record.size : 0;
    record.size = 0;
    record.reserved = false;
}

HRESULT ResidencyManager::makeResidentLocked(ResidencyRecord& record)
{
    LockGuard guard(residencyLock_);
    if (record.item->IsLoaded())
        return S_OK;
    if (record.reserved) {
        // Made resident before but not loaded (its load failed, or it was
        // unloaded behind our back): its room is still counted, so counting
        // it again would inflate the total until nothing fits.
        record.stamp = ++stampCounter_;
        return S_OK;
    }
    const std::uint64_t size = record.item->GetSize();
    const std::uint64_t budget = budget_.load();
    if (budget < saturatingAdd(residentTotal_, size)) {
        // Free at least a quarter of the budget at once, so evictions come
        // in batches; below budget - 1 so that an empty total ends the loop.
        std::uint64_t target = size > budget / 4 ? size : budget / 4;
        const std::uint64_t ceiling = budget != 0 ? budget - 1 : 0;
        if (target > ceiling)
            target = ceiling;
        while (budget < saturatingAdd(residentTotal_, target))
            VM_RETURN_IF_FAILED(evictOneLocked());
    }
    record.size = size;
    record.reserved = true;
    residentTotal_ = saturatingAdd(residentTotal_, size);
    record.stamp = ++stampCounter_;
    return S_OK;
}

HRESULT ResidencyManager::evictOneLocked()
{
    // Reset before looking, so a release during the scan still ends the
    // wait below at once.
    releaseEvent_->reset();
    ResidencyRecord* chosen = nullptr;
    bool chosenLoaded = false;
    std::uint64_t chosenStamp = kStampLimit;
    for (ResidencyRecord& record : records_) {
        if (record.pins.load() != 0)
            continue;
        const bool loaded = record.item->IsLoaded();
        if (!loaded && !record.reserved)
            continue;
        if (record.stamp < chosenStamp) {
            chosen = &record;
            chosenLoaded = loaded;
            chosenStamp = record.stamp;
        }
    }
    if (chosen) {
        if (!chosenLoaded) {
            dropReservationLocked(*chosen);
            return S_OK;
        }
        const HRESULT hr = chosen->item->Unload();
        if (SUCCEEDED(hr))
            dropReservationLocked(*chosen);
        return hr;
    }
    switch (waitForEvent(releaseEvent_, kReleaseWaitMs)) {
    case WaitResult::Signalled:
        return S_OK;
    case WaitResult::Timeout:
        return S_FALSE;
    case WaitResult::Failed:
        break;
    }
    return E_FAIL;
}

HRESULT ResidencyManager::UnloadAll()
{
    LockGuard guard(residencyLock_);
    bool pinned = false;
    HRESULT firstFailure = S_OK;
    HRESULT lastSuccess = S_OK;
    for (ResidencyRecord& record : records_) {
        if (record.pins.load() != 0) {
            pinned = true;
            continue;
        }
        if (record.item->IsLoaded()) {
            const HRESULT hr = record.item->Unload();
            if (SUCCEEDED(hr)) {
                dropReservationLocked(record);
                lastSuccess = hr;
            } else if (SUCCEEDED(firstFailure)) {
                firstFailure = hr;
            }
        } else if (record.reserved) {
            dropReservationLocked(record);
        }
    }
    // A later successful unload must not hide a pinned item or a failure.
    if (pinned)
        return kResidencyItemPinned;
    return FAILED(firstFailure) ? firstFailure : lastSuccess;
}

} // namespace

HRESULT createResidencyManager(IResidencyManager** out, std::uint64_t budget, IInterfaceList* source)
{
    return createObject<IResidencyManager, ResidencyManager>(out, budget, source);
}

HRESULT createResidencyManager(std::uint64_t budget, IInterfaceList* source, IResidencyManager** out)
{
    return createResidencyManager(out, budget, source);
}

} // namespace vm
