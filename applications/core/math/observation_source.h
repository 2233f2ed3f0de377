// The observation lists of the alignment front end, as the neighbourhood
// tables read them: a list of records, each naming an owner (a camera) and a
// run of an index list (the points it observes).
//
// The front end implements this; the core code only reads it. Sizes are
// 32-bit because the tables built from them use 32-bit offsets. A reader
// must not trust a record's run to lie inside the index list, nor an index
// value to lie inside the value space: check before use.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

// Record k covers index[first .. first + count - 1].
struct ObservationRecord {
    std::uint32_t reserved; // not read
    std::uint32_t owner;
    std::uint32_t first;
    std::uint32_t count;
};
static_assert(sizeof(ObservationRecord) == 16);

struct IObservationSource : IUnknown {
    static constexpr IID IID_ = makeGuid("1D4FD426-E39C-4BDE-8C3D-0773BB937DD3");

    // The records and their number; the array stays valid while the source
    // lives and is not changed. E_POINTER for a null out pointer.
    virtual HRESULT getObservationRecords(const ObservationRecord** records, std::uint32_t* count) = 0;
    // The number of rows (values; in practice points) of a table built from
    // the records.
    virtual HRESULT getRowCount(std::uint32_t* rows) = 0;
    // The index list the records point into, and its length.
    virtual HRESULT getObservationIndices(const std::uint32_t** indices, std::uint32_t* count) = 0;
    // The size of the value space, which the index values are meant to stay
    // below (a stamp buffer of this size is indexed by them).
    virtual HRESULT getValueCount(std::uint32_t* count) = 0;
};

} // namespace vm
