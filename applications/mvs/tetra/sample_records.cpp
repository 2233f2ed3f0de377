/*
 * Keeps records and radii in two paged arrays under one shared count, and finds a record's index
 * from its address by searching the pages.
 */
#include "applications/mvs/tetra/sample_records.h"

#include "applications/core/base/object_model.h"

namespace vm {

HRESULT SampleStore::append(const SampleRecord& record, float radius, SampleRecord** out)
{
    if (count_ == records_.capacity()) {
        VM_RETURN_IF_FAILED(records_.addChunk());
        const HRESULT hr = radii_.addChunk();
        if (FAILED(hr))
            return hr; // the spare record page is used by the next append
    }
    // Holds after an append that got its record page but no radius page: count_ is then below the
    // record capacity, so the block above is skipped.
    if (count_ == radii_.capacity())
        VM_RETURN_IF_FAILED(radii_.addChunk());
    records_[count_] = record;
    radii_[count_] = radius;
    if (out)
        *out = &records_[count_];
    ++count_;
    return S_OK;
}

bool SampleStore::indexOf(const SampleRecord* record, std::uint64_t* out) const
{
    for (std::uint64_t page = 0; page * kPage < count_; ++page) {
        const SampleRecord* base = &records_[page * kPage];
        if (record >= base && record < base + kPage) {
            const std::uint64_t index = page * kPage + std::uint64_t(record - base);
            // The last page may be partly filled: with count_ 65540, slot 5 of page 1 gives 65541
            // and is refused.
            if (index >= count_)
                return false;
            *out = index;
            return true;
        }
    }
    return false;
}

void SampleStore::free()
{
    records_.free();
    radii_.free();
    count_ = 0;
}

} // namespace vm
