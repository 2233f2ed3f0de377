/*
 * Hands out residual slots in order and keeps the used ones packed below count_. Growth fills new
 * slots with a do-nothing residual, so their operation table can be called before a real one is
 * built there. Removal asks each record for its kind through that table and closes holes from the
 * end, so an index may name another residual afterwards.
 */
#include "applications/bundle/priors/residual_array.h"

#include <cstring>

namespace vm {
namespace {

void emptyPrepare(void*, LinearizationContext*) {}
double emptyCost(const void*, const AdjustedCamera*) { return 0.0; }
HRESULT emptyLinearize(void*, BlockAccessor*, LinearizationContext*, double*) { return S_OK; }
void emptySetOwner(void*, std::uint32_t) {}
std::uint32_t emptyBlockIds(const void*, std::uint32_t*) { return 0; }
// Writes the word although it reports none, because removeResiduals tests words[0] without looking
// at the returned count.
std::uint32_t emptyTypeId(const void*, std::uint32_t* words)
{
    words[0] = 0;
    return 0;
}

} // namespace

const ResidualBlockOps kEmptyResidualOps = {emptyPrepare,  emptyCost,     emptyLinearize,
                                            emptySetOwner, emptyBlockIds, emptyTypeId};

HRESULT ResidualArray::growResidualArray()
{
    const std::uint64_t first = slots_.capacity();
    const HRESULT hr = slots_.addChunk();
    if (FAILED(hr))
        return hr;
    const EmptyResidual empty{&kEmptyResidualOps};
    for (std::uint64_t i = first; i < slots_.capacity(); ++i) {
        std::memset(slots_[i].bytes, 0, kResidualSlotBytes);
        placeResidual(slots_[i].bytes, empty);
        setNextInBlock(slots_[i], kNoResidual);
    }
    return S_OK;
}

HRESULT ResidualArray::allocateResidualBlock(void** slot)
{
    if (!slot)
        return E_POINTER;
    *slot = nullptr;
    if (count_ == slots_.capacity()) {
        const HRESULT hr = growResidualArray();
        if (FAILED(hr))
            return hr;
    }
    *slot = slots_[count_++].bytes;
    return S_OK;
}

void ResidualArray::releaseLastResidualBlock()
{
    if (count_ == 0)
        return;
    --count_;
    // Clears only the payload; the link in the last four bytes keeps its value.
    std::memset(slots_[count_].bytes, 0, kResidualPayloadBytes);
    placeResidual(slots_[count_].bytes, EmptyResidual{&kEmptyResidualOps});
}

void ResidualArray::removeResiduals(std::uint32_t mask)
{
    // Also drops kind 0 residuals, which the bit test below would keep.
    if (mask == 0xFFFFFFFFu) {
        count_ = 0;
        return;
    }
    std::uint64_t i = 0;
    while (i < count_) {
        std::uint32_t words[4] = {};
        ops(i)->getTypeId(record(i), words);
        if ((words[0] & mask) == 0) {
            ++i;
            continue;
        }
        // The last slot moves into the hole and is tested in turn.
        --count_;
        // Copies the whole slot, link included; i stays put so the moved residual is tested next.
        if (i != count_)
            std::memcpy(slots_[i].bytes, slots_[count_].bytes, kResidualSlotBytes);
    }
}

} // namespace vm
