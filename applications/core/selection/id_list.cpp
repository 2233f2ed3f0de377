/*
 * Keeps item ids in one contiguous array and counts the edits made to it, so that a reader can
 * compare counter values instead of contents. Editing and persistence work on the same array
 * through two interfaces of one object. remove and prune compact the array in place, so pointers
 * obtained from items() must be fetched again after a change.
 */
#include "applications/core/selection/id_list.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/application_context_registry.h"

#include <limits>

namespace vm {

namespace {

class IdList final : public ComObject<IdList, IIdList, IIdListStream> {
public:
    HRESULT add(const GUID& id) override
    {
        ++changes_;
        // Stops at 4294967295 ids, the largest count items() can report in 32 bits.
        if (ids_.size() >= std::numeric_limits<std::uint32_t>::max())
            return E_OUTOFMEMORY;
        return ids_.push(id);
    }

    HRESULT remove(const GUID& id) override
    {
        ++changes_;
        GUID* first = ids_.data();
        const std::uint64_t n = ids_.size();
        for (std::uint64_t i = 0; i < n; ++i) {
            if (first[i] == id) {
                // Shifts the tail left by one: removing A from A, B, A, C leaves B, A, C, with the
                // later A untouched.
                for (std::uint64_t j = i + 1; j < n; ++j)
                    first[j - 1] = first[j];
                ids_.setSize(n - 1);
                return S_OK;
            }
        }
        return E_FAIL;
    }

    void clear() override
    {
        ++changes_;
        ids_.free();
    }

    std::uint32_t changeCount() override { return changes_; }

    bool prune() override
    {
        Holder<IApplicationContext> context;
        if (FAILED(getApplicationContext(context.put())) || !context)
            return false;
        GUID* first = ids_.data();
        const std::uint64_t n = ids_.size();
        std::uint64_t kept = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            Holder<IUnknown> component;
            Holder<IUnknown> item;
            // Compacts while reading; kept never exceeds i, so no unread id is overwritten. If B
            // of A, B, C is not found, C moves to index 1 and kept ends at 2.
            if (SUCCEEDED(context->findComponentAndItemById(first[i], component.put(), item.put())))
                first[kept++] = first[i];
        }
        // Nothing was dropped, so the counter stays put and views see no edit.
        if (kept == n)
            return false;
        ids_.setSize(kept);
        ++changes_;
        return true;
    }

    void items(const GUID** first, std::uint32_t* count) override
    {
        if (first)
            *first = ids_.data();
        if (count)
            *count = static_cast<std::uint32_t>(ids_.size());
    }

    void noteChange() override { ++changes_; }

    HRESULT load(IStream* stream) override
    {
        changes_ = 1;
        if (!stream)
            return E_INVALIDARG;
        // Reads into a separate array and swaps at the end, so a failure on the way does not touch
        // ids_.
        GrowableArray<GUID> read;
        VM_RETURN_IF_FAILED(readStreamArray(stream, read));
        // items() reports the count in 32 bits.
        if (read.size() > std::numeric_limits<std::uint32_t>::max())
            return E_INVALIDARG;
        read.swapArrayContents(ids_);
        return S_OK;
    }

    HRESULT save(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        return writeStreamArray(stream, ids_);
    }

private:
    GrowableArray<GUID> ids_;
    std::uint32_t changes_ = 1;
};

} // namespace

HRESULT createIdList(IIdList** out) { return createObject<IIdList, IdList>(out); }

} // namespace vm
