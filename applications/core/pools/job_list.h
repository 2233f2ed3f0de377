// The work of an out-of-core operation, one job per model part: the job
// object, the part's index (the entry's value) and the job's memory cost
// (the entry's data). Filled by one thread, read-only once shared.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/pools/pool_task.h"

#include <cstdint>

namespace vm {

// What GetItemValue and GetItemData answer for an index past the end.
inline constexpr std::uint32_t kNoJobEntry = 0xFFFFFFFFu;

struct IJobList : IUnknown {
    static constexpr IID IID_ = makeGuid("2474B754-3CBE-4D24-880E-D27122436778");

    virtual std::uint32_t GetCount() = 0;
    // kNoJobEntry when index >= count.
    virtual std::uint32_t GetItemValue(std::uint32_t index) = 0;
    virtual std::uint64_t GetItemData(std::uint32_t index) = 0;
    // E_INVALIDARG when index >= count, E_POINTER for a null out pointer,
    // E_FAIL when the entry has no job; else the job with a reference.
    virtual HRESULT GetItem(std::uint32_t index, ITask** out) = 0;
    // Appends an entry; on failure the list is unchanged.
    virtual HRESULT Add(std::uint32_t value, std::uint64_t data, ITask* job) = 0;
};

HRESULT createJobList(IJobList** out);

// A job that runs `first` and then `second` with the same worker index and
// sink, stopping at the first failure.
HRESULT createTwoStepJob(IPoolTask** out, ITask* first, ITask* second);

} // namespace vm
