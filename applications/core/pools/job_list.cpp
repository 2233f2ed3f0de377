/*
 * Keeps jobs in two parallel stores, plain numbers in one and owned job pointers in the other,
 * matched by index. The count is read from the pointer store alone, so an entry becomes visible
 * only when its job is pushed. The two-step job holds its steps in such a list and runs them in
 * order. Nothing here locks, so filling must be over before other threads read.
 */
#include "applications/core/pools/job_list.h"

#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/interface_array.h"

#include <limits>

namespace vm {

namespace {

struct JobEntry {
    std::uint64_t data;
    std::uint32_t value;
};
static_assert(sizeof(JobEntry) == 16);

class JobList final : public ComObject<JobList, IJobList> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(jobs_.size()); }

    std::uint32_t GetItemValue(std::uint32_t index) override
    {
        return index < GetCount() ? entries_[index].value : kNoJobEntry;
    }

    std::uint64_t GetItemData(std::uint32_t index) override
    {
        // The 32-bit marker widens to 0x00000000FFFFFFFF here, not to a 64-bit value of all ones.
        return index < GetCount() ? entries_[index].data : kNoJobEntry;
    }

    HRESULT GetItem(std::uint32_t index, ITask** out) override
    {
        if (index >= GetCount())
            return E_INVALIDARG;
        return getHeldInterface(jobs_[index], out);
    }

    HRESULT Add(std::uint32_t value, std::uint64_t data, ITask* job) override
    {
        // Keeps the count within 32 bits, so the cast in GetCount loses nothing.
        if (jobs_.size() >= std::numeric_limits<std::uint32_t>::max())
            return E_OUTOFMEMORY;
        // Room in both stores first, so that a failure leaves the entries
        // and the jobs in step.
        if (jobs_.size() == jobs_.capacity())
            VM_RETURN_IF_FAILED(jobs_.grow());
        JobEntry* entry = nullptr;
        // A failure here leaves jobs_ with spare capacity at most; its size, and with it GetCount,
        // is unchanged.
        VM_RETURN_IF_FAILED(entries_.takeNextSlot(&entry));
        entry->data = data;
        entry->value = value;
        Holder<ITask> held(job);
        return jobs_.push(held);
    }

private:
    ChunkedArray<JobEntry, 65536> entries_;
    InterfaceArray<ITask> jobs_;
};

class TwoStepJob final : public ComObject<TwoStepJob, IPoolTask> {
public:
    HRESULT init(ITask* first, ITask* second)
    {
        VM_RETURN_IF_FAILED(createJobList(steps_.put()));
        // Invoke goes by position and never reads the values 0 and 1 or the zero data.
        VM_RETURN_IF_FAILED(steps_->Add(0, 0, first));
        return steps_->Add(1, 0, second);
    }

    // Answers ITask as well: it is one, and a queue may ask.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<IPoolTask, ITask>(this, iid, out);
    }

    HRESULT Invoke(std::uint32_t workerIndex, IProgressReportCallback* sink) override
    {
        HRESULT hr = S_OK;
        const std::uint32_t count = steps_->GetCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<ITask> step;
            hr = steps_->GetItem(i, step.put());
            if (FAILED(hr))
                return hr;
            // Each step overwrites hr, so of the success codes only the last step's reaches the
            // caller.
            hr = step->Invoke(workerIndex, sink);
            if (FAILED(hr))
                return hr;
        }
        return hr;
    }

private:
    Holder<IJobList> steps_;
};

} // namespace

HRESULT createJobList(IJobList** out)
{
    return createObject<IJobList, JobList>(out);
}

HRESULT createTwoStepJob(IPoolTask** out, ITask* first, ITask* second)
{
    return createObject<IPoolTask, TwoStepJob>(out, first, second);
}

} // namespace vm
