// The adjuster's residual store: 240-byte slots in chunks of 32 that never
// move, so a residual keeps its address while the store grows. Every slot of
// a fresh chunk holds an EmptyResidual; a slot handed out again after a
// removal still holds its old contents until the caller builds into it.
//
// Used on the thread that drives the adjuster; not synchronised.
#pragma once

#include "applications/bundle/priors/residual_block.h"
#include "applications/core/containers/chunked_array.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class ResidualArray {
public:
    static constexpr std::uint64_t kSlotsPerChunk = 32;

    // Adds one chunk of empty slots; E_OUTOFMEMORY leaves the store as it was.
    HRESULT growResidualArray();
    // The next slot (growing by one chunk when every slot is in use);
    // E_OUTOFMEMORY with a null slot when the store cannot grow.
    HRESULT allocateResidualBlock(void** slot);
    // Gives back the slot handed out last (a residual whose build failed):
    // the count drops by one and the slot holds an EmptyResidual again.
    void releaseLastResidualBlock();
    // Mask all-ones empties the store at once. Otherwise every residual
    // whose first kind word meets the mask goes, and the slots from the end
    // are moved into the holes (order not kept).
    void removeResiduals(std::uint32_t mask);

    std::uint64_t count() const { return count_; }
    std::uint64_t capacity() const { return slots_.capacity(); }
    ResidualSlot& slot(std::uint64_t i) { return slots_[i]; }
    const ResidualSlot& slot(std::uint64_t i) const { return slots_[i]; }
    // A slot's residual: its table and its record.
    const ResidualBlockOps* ops(std::uint64_t i) const { return residualOps(slots_[i].bytes); }
    void* record(std::uint64_t i) { return slots_[i].bytes; }
    const void* record(std::uint64_t i) const { return slots_[i].bytes; }

private:
    ChunkedArray<ResidualSlot, kSlotsPerChunk> slots_;
    std::uint64_t count_ = 0;
};

} // namespace vm
