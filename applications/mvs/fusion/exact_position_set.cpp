#include "applications/mvs/fusion/exact_position_set.h"

#include "applications/core/base/object_model.h"

#include <cstring>
#include <utility>

namespace vm {

namespace {

constexpr std::uint64_t kMinSlots = 16;

// The bits of a coordinate, a negative zero made positive so that values
// that compare equal hash alike.
std::uint64_t bitsOf(float v)
{
    if (v == 0.0f)
        v = 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

bool samePosition(float ax, float ay, float az, float bx, float by, float bz)
{
    return ax == bx && ay == by && az == bz;
}

} // namespace

std::uint64_t ExactPositionSet::slotOf(float x, float y, float z) const
{
    // Both halves of the product of every word mix into the top bits, which
    // pick the slot.
    std::uint64_t h = (bitsOf(x) | bitsOf(y) << 32) * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 29) ^ (bitsOf(z) * 0xC2B2AE3D27D4EB4Full);
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    return shift_ >= 64 ? 0 : h >> shift_;
}

// A table of at least `slots` slots (a power of two) holding the entries,
// or E_OUTOFMEMORY with the set as it was.
HRESULT ExactPositionSet::resize(std::uint64_t slots)
{
    int bits = 0;
    while ((std::uint64_t(1) << bits) < slots) {
        if (++bits >= 60)
            return E_OUTOFMEMORY;
    }
    CountedBuffer<Slot> old;
    VM_RETURN_IF_FAILED(old.reallocateFilled(std::uint64_t(1) << bits, 0));
    std::swap(slots_, old);
    shift_ = 64 - bits;
    const std::uint64_t mask = slots_.size() - 1;
    for (std::uint64_t i = 0; i < old.size(); ++i) {
        const Slot& s = old[i];
        if (!s.used)
            continue;
        std::uint64_t k = slotOf(s.x, s.y, s.z);
        while (slots_[k].used)
            k = (k + 1) & mask;
        slots_[k] = s;
    }
    return S_OK;
}

HRESULT ExactPositionSet::init(std::uint64_t n)
{
    if (n > (std::uint64_t(1) << 58))
        return E_OUTOFMEMORY;
    ExactPositionSet fresh;
    VM_RETURN_IF_FAILED(fresh.resize(2 * n < kMinSlots ? kMinSlots : 2 * n));
    std::swap(slots_, fresh.slots_);
    shift_ = fresh.shift_;
    count_ = 0;
    return S_OK;
}

HRESULT ExactPositionSet::insert(float x, float y, float z)
{
    if (slots_.size() == 0)
        VM_RETURN_IF_FAILED(init(0));
    std::uint64_t mask = slots_.size() - 1;
    std::uint64_t k = slotOf(x, y, z);
    for (; slots_[k].used; k = (k + 1) & mask) {
        if (samePosition(slots_[k].x, slots_[k].y, slots_[k].z, x, y, z))
            return S_FALSE;
    }
    if (2 * (count_ + 1) > slots_.size()) {
        VM_RETURN_IF_FAILED(resize(2 * slots_.size()));
        mask = slots_.size() - 1;
        for (k = slotOf(x, y, z); slots_[k].used; k = (k + 1) & mask) {
        }
    }
    slots_[k] = Slot{x, y, z, 1};
    ++count_;
    return S_OK;
}

bool ExactPositionSet::contains(float x, float y, float z) const
{
    if (slots_.size() == 0)
        return false;
    const std::uint64_t mask = slots_.size() - 1;
    for (std::uint64_t k = slotOf(x, y, z); slots_[k].used; k = (k + 1) & mask) {
        if (samePosition(slots_[k].x, slots_[k].y, slots_[k].z, x, y, z))
            return true;
    }
    return false;
}

void ExactPositionSet::free()
{
    slots_.free();
    count_ = 0;
    shift_ = 64;
}

} // namespace vm
