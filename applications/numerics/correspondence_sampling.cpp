#include "applications/numerics/correspondence_sampling.h"

#include "platform/runtime_random.h"

#include <utility>

namespace vm {
namespace {

// Squared distances below this count as one image point.
constexpr double kCoincidentSquaredDistance = 1e-8;

bool pointsCoincide(float xa, float ya, float xb, float yb)
{
    const float dx = xa - xb;
    const float dy = ya - yb;
    const float squared = dx * dx + dy * dy; // formed in single precision
    return squared < kCoincidentSquaredDistance;
}

bool coincidesWithAny(const PointCorrespondence* sample, std::uint32_t count, const PointCorrespondence& candidate)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        if (correspondencesCoincide(sample[i], candidate))
            return true;
    }
    return false;
}

// The draw of one index from 0..N-1 without repetition, given the indices
// accepted earlier in this call (drawn[0..count-1]) and `range` = N - count
// entries left: a raw draw below `range` that equals the index accepted at
// position j stands for the entry that a swap-to-end draw left at N - 1 - j,
// which may itself have been drawn, so the scan restarts from the latest.
std::uint32_t drawWithoutRepetition(const std::uint32_t* drawn, std::uint32_t count, std::uint32_t n,
                                    std::uint32_t range)
{
    std::uint32_t x = drawRandomIndex(range);
    std::uint32_t d = count;
    while (d > 0) {
        if (x == drawn[d - 1]) {
            x = n - d; // N - 1 - (d - 1)
            d = count;
        } else {
            --d;
        }
    }
    return x;
}

HRESULT drawIntoSample(PointCorrespondence* sample, std::uint32_t* newIndices, std::uint32_t already, std::uint32_t k,
                       const PointCorrespondence* correspondences, std::uint32_t n)
{
    std::uint32_t accepted = 0; // in this call
    std::uint32_t rejected = 0;
    while (accepted < k && rejected < n) {
        const std::uint32_t x = drawWithoutRepetition(newIndices, accepted, n, n - accepted);
        const std::uint32_t position = already + accepted;
        newIndices[accepted] = x;
        sample[position] = correspondences[x];
        if (coincidesWithAny(sample, position, sample[position]))
            ++rejected; // the slot is overwritten by the next draw
        else
            ++accepted;
    }
    return rejected < n ? S_OK : E_FAIL;
}

} // namespace

bool correspondencesCoincide(const PointCorrespondence& a, const PointCorrespondence& b)
{
    return pointsCoincide(a.x1, a.y1, b.x1, b.y1) || pointsCoincide(a.x2, a.y2, b.x2, b.y2);
}

void shuffleIndices(std::uint32_t n, std::uint32_t* indices)
{
    for (std::uint32_t i = 0; i < n; ++i)
        indices[i] = i;
    for (std::uint32_t j = 0; j < n; ++j)
        std::swap(indices[j], indices[drawRandomIndex(n)]);
}

HRESULT drawIndexSample(PointCorrespondence* sample, std::uint32_t* indices, std::uint32_t len,
                        const PointCorrespondence* correspondences, std::uint32_t* pool, std::uint32_t poolSize)
{
    // With len > P the active pool would run empty and the draw would swap
    // with the entry before the pool.
    if (poolSize == 0 || len > poolSize)
        return E_FAIL;
    std::uint32_t accepted = 0;
    std::uint32_t active = poolSize;
    std::uint32_t rejected = 0;
    while (accepted < len && rejected < poolSize) {
        const std::uint32_t j = drawRandomIndex(active);
        const std::uint32_t x = pool[j];
        std::swap(pool[j], pool[active - 1]);
        indices[accepted] = x;
        sample[accepted] = correspondences[x];
        if (coincidesWithAny(sample, accepted, sample[accepted])) {
            ++rejected; // x stays in the active pool
        } else {
            ++accepted;
            --active;
        }
    }
    return rejected < poolSize ? S_OK : E_FAIL;
}

HRESULT drawCorrespondenceSample(PointCorrespondence* sample, std::uint32_t* newIndices, std::uint32_t already,
                                 std::uint32_t k, const PointCorrespondence* correspondences, std::uint32_t n)
{
    // With k > N the range of undrawn entries would run empty and every draw
    // would repeat an index for ever.
    if (n == 0 || k > n)
        return E_FAIL;
    return drawIntoSample(sample, newIndices, already, k, correspondences, n);
}

HRESULT drawMinimalCorrespondenceSample(PointCorrespondence* sample, std::uint32_t* indices,
                                        const PointCorrespondence* source, std::uint32_t n)
{
    if (n < kMinimalSampleSize)
        return E_FAIL;
    return drawIntoSample(sample, indices, 0, kMinimalSampleSize, source, n);
}

} // namespace vm
