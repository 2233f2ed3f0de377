/*
 * Finds the stored position nearest to a query by hashing entries into buckets by their rounded x
 * and y cell keys, then comparing true squared distances. The cell size must be set before an
 * entry is inserted or a query is run, since both scale by the same inverse. Insertion and search
 * share one rule for when a second bucket counts, which keeps entries reachable. A rebuild changes
 * the cell size and relinks the entries into the same buckets, while init starts an empty hash.
 */
#include "applications/mvs/fusion/position_hash.h"

#include "applications/core/base/memory.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vm {

namespace {

constexpr std::int16_t kFirstConstants[8] = {263, 4813, 11681, 0, 0, 0, 0, 0};
constexpr std::int16_t kSecondConstants[8] = {3929, 997, 5573, 0, 0, 0, 0, 0};
constexpr std::uint32_t kOffsetCount = 1736;
constexpr float kLargestRadiusCells = 1.75f;

struct OffsetTable {
    SearchOffset offsets[kOffsetCount];
    std::uint32_t count = 0;

    OffsetTable()
    {
        // Generated x outermost, then y, then z, each ascending; a stable sort
        // by w keeps that order among equal distances.
        for (int i = -7; i < 7; ++i)
            for (int j = -7; j < 7; ++j)
                for (int k = -7; k < 7; ++k) {
                    const float d[3] = {float(i) + 0.5f, float(j) + 0.5f, float(k) + 0.5f};
                    float w = 0.0f;
                    for (float c : d) {
                        const float excess = std::max(std::fabs(c) - 1.0f, 0.0f);
                        w += excess * excess;
                    }
                    // Offset (6.5, 2.5, 2.5) has excesses 5.5, 1.5 and 1.5, so w = 30.25 + 2.25 +
                    // 2.25 = 34.75 and it is just kept; (6.5, 3.5, 0.5) gives 36.5 and is dropped.
                    if (w <= 34.75f && count < kOffsetCount)
                        offsets[count++] = {d[0], d[1], d[2], w};
                }
        std::stable_sort(offsets, offsets + count,
                         [](const SearchOffset& a, const SearchOffset& b) { return a.w < b.w; });
    }
};

std::uint32_t hashCell(std::int32_t kx, std::int32_t ky, const std::int16_t (&constants)[8])
{
    const std::uint32_t words[4] = {static_cast<std::uint32_t>(kx), static_cast<std::uint32_t>(ky), 0, 0};
    std::uint32_t s[4];
    multiplyAddHalves(words, constants, s);
    return s[0] ^ s[1];
}

float squaredDistance3(const Vector4f& a, const Vector4f& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

} // namespace

const SearchOffset* searchOffsets(std::uint32_t* count)
{
    static const OffsetTable table;
    if (count)
        *count = table.count;
    return table.offsets;
}

std::int32_t nearestInt(float v)
{
    if (std::isnan(v))
        return 0;
    // v - floor(v) is exact, so this is independent of the rounding mode.
    float r = std::floor(v);
    const float fraction = v - r;
    // A tie moves up only from an odd floor: 2.5 stays at 2, 3.5 becomes 4, and -2.5 has floor -3
    // and becomes -2. An infinite v makes the fraction NaN, so both tests fail and the clamps
    // below decide.
    if (fraction > 0.5f || (fraction == 0.5f && std::fmod(r, 2.0f) != 0.0f))
        r += 1.0f;
    // The clamps come before the cast because converting a float outside the int32 range is
    // undefined behaviour.
    if (r >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (r < -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

HRESULT PositionHashCells::setCell(float scale)
{
    const float cell = factor * scale;
    if (!(cell > 0.0f) || !std::isfinite(cell))
        return E_INVALIDARG;
    // A tiny cell such as 1e-39 passes the first test yet has an infinite inverse. No member is
    // written until both tests pass, so a failure leaves the old cell in force.
    const float inv = 1.0f / cell;
    if (!std::isfinite(inv))
        return E_INVALIDARG;
    largestRadius = kLargestRadiusCells * cell;
    inverse = {inv, inv, inv, inv};
    const float sq = inv * inv;
    inverseSquare = {sq, sq, sq, sq};
    return S_OK;
}

std::uint32_t PositionHashCells::firstBucketOf(std::int32_t kx, std::int32_t ky) const
{
    return hashCell(kx, ky, kFirstConstants) & mask;
}

std::uint32_t PositionHashCells::secondBucketOf(std::int32_t kx, std::int32_t ky) const
{
    return hashCell(kx, ky, kSecondConstants) & mask;
}

HRESULT PositionHashCells::insert(PositionChunkPool& pool, const Vector4f& entry, void* payload)
{
    const std::int32_t kx = nearestInt(entry.x * inverse.x);
    const std::int32_t ky = nearestInt(entry.y * inverse.y);
    PositionBucket& first = buckets[firstBucketOf(kx, ky)];
    // The second bucket is considered only once the first holds more than three entries.
    // searchCell skips the second bucket by the same threshold; changing one without the other
    // would hide entries.
    PositionBucket& target = first.count > 3 ? chooseInsertBucket(first, buckets[secondBucketOf(kx, ky)]) : first;
    return pushIntoBucket(target, pool, entry, payload);
}

std::uint64_t PositionHashCells::entryCount() const
{
    std::uint64_t n = 0;
    for (std::uint64_t b = 0; b < bucketCount(); ++b)
        n += buckets[b].count;
    return n;
}

HRESULT PositionHashCells::rebuild(PositionChunkPool& pool, float r)
{
    // The new cell is tried on a copy and the chunks are reserved first, so that an early return
    // leaves this object unchanged. The copy must be assigned before the relinking, because insert
    // reads the new inverse from this object.
    PositionHashCells updated = *this;
    HRESULT hr = updated.setCell(r);
    if (FAILED(hr))
        return hr;
    const std::uint64_t entries = entryCount();
    hr = reserveForRelink(pool, entries, bucketCount());
    if (FAILED(hr))
        return hr;
    *this = updated;
    return relinkBuckets(buckets, bucketCount(), pool, [&](const PositionChunk& chunk, std::uint32_t i) {
        return insert(pool, chunk.entries[i], chunk.payload[i]);
    });
}

void PositionHashCells::searchCell(std::int32_t kx, std::int32_t ky, const Vector4f& query, float* bestSquared,
                                   void** best) const
{
    auto scan = [&](const PositionBucket& bucket) {
        for (const PositionChunk* chunk = bucket.head; chunk; chunk = chunk->link) {
            for (std::uint32_t i = 0; i < chunk->used; ++i) {
                const float d2 = squaredDistance3(chunk->entries[i], query);
                // Entries of other cells can share the bucket. No key is compared, since the
                // distance alone decides and a nearer entry from another cell is a valid answer.
                if (d2 < *bestSquared) {
                    *bestSquared = d2;
                    *best = chunk->payload[i];
                }
            }
        }
    };
    const PositionBucket& first = buckets[firstBucketOf(kx, ky)];
    scan(first);
    if (first.count > 3)
        scan(buckets[secondBucketOf(kx, ky)]);
}

void* PositionHashCells::findNearest(const Vector4f& query, float* bestSquared) const
{
    void* best = nullptr;
    if (!buckets)
        return nullptr;
    const float c[3] = {query.x * inverse.x, query.y * inverse.y, query.z * inverse.z};
    const float d = query.w * inverse.w;
    std::int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        // With c = 2.3 and d = 0.4 the ends 1.9 and 2.7 round to keys 2 and 3, two cells; with c =
        // 2.0 both ends round to 2 and one cell is enough.
        lo[a] = nearestInt(c[a] - d);
        hi[a] = nearestInt(c[a] + d);
    }
    if (lo[0] == hi[0] && lo[1] == hi[1] && lo[2] == hi[2]) {
        searchCell(lo[0], lo[1], query, bestSquared, &best);
        return best;
    }
    const bool narrow = std::int64_t(hi[0]) < std::int64_t(lo[0]) + 2 && std::int64_t(hi[1]) < std::int64_t(lo[1]) + 2 &&
                        std::int64_t(hi[2]) < std::int64_t(lo[2]) + 2;
    // The z key does not enter the hash, so cells that differ only in z
    // share their buckets. Such a cell is searched once: a second scan of
    // the same buckets cannot find an entry strictly nearer than the best
    // one the first scan left, so the answer is the same.
    if (narrow) {
        for (std::int64_t x = lo[0]; x <= hi[0]; ++x)
            for (std::int64_t y = lo[1]; y <= hi[1]; ++y)
                searchCell(std::int32_t(x), std::int32_t(y), query, bestSquared, &best);
        return best;
    }
    // The walk's cells (x, y) lie within the keys of c -/+ 6.5 cells; those
    // searched already are marked in a small grid (a key outside it, which
    // only a huge coordinate can give, is searched every time).
    constexpr std::int64_t kSpan = 32;
    const std::int64_t x0 = std::int64_t(nearestInt(c[0] - 6.5f)) - 1;
    const std::int64_t y0 = std::int64_t(nearestInt(c[1] - 6.5f)) - 1;
    std::uint32_t searched[kSpan] = {};
    std::uint32_t count = 0;
    const SearchOffset* offsets = searchOffsets(&count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const SearchOffset& t = offsets[i];
        // Both sides are squared distances in cells. If the scaled best is 2.0, the walk passes w
        // of 0, 0.25, 0.5 and 0.75 and stops at 2.25; the offsets after that are no nearer because
        // the table ascends by w.
        if (*bestSquared * inverseSquare.x <= t.w)
            break;
        const std::int32_t kx = nearestInt(c[0] + t.dx);
        const std::int32_t ky = nearestInt(c[1] + t.dy);
        const std::int64_t u = std::int64_t(kx) - x0;
        const std::int64_t v = std::int64_t(ky) - y0;
        if (u >= 0 && u < kSpan && v >= 0 && v < kSpan) {
            const std::uint32_t bit = std::uint32_t(1) << v;
            if (searched[u] & bit)
                continue;
            searched[u] |= bit;
        }
        searchCell(kx, ky, query, bestSquared, &best);
    }
    return best;
}

HRESULT PositionHash::init(std::uint64_t n, float a, float scale)
{
    PositionHashCells fresh;
    fresh.factor = a;
    HRESULT hr = fresh.setCell(scale);
    if (FAILED(hr))
        return hr;
    const std::uint64_t quarter = n / 4;
    std::uint64_t buckets = 1;
    // Ends at the first power of two above the quarter: n = 15 gives 4 buckets, n = 16 gives 8.
    // The guard lets the count reach 2^32 at most, whose mask still fits 32 bits.
    while (buckets <= quarter) {
        if (buckets > (std::uint64_t(1) << 31))
            return E_OUTOFMEMORY;
        buckets <<= 1;
    }
    PositionBucket* storage = cells_.buckets;
    if (storageCapacity_ < buckets) {
        // Twice the need is allocated, so a later init for up to double the buckets can reuse the
        // block. The old block is freed only after the new one is obtained, so a failure keeps the
        // previous hash.
        storage = static_cast<PositionBucket*>(allocateBlock(saturatingBytes(2 * buckets, sizeof(PositionBucket))));
        if (!storage)
            return E_OUTOFMEMORY;
        freeBlock(cells_.buckets);
        storageCapacity_ = 2 * buckets;
    }
    for (std::uint64_t b = 0; b < buckets; ++b)
        storage[b] = {nullptr, 0};
    fresh.buckets = storage;
    fresh.mask = static_cast<std::uint32_t>(buckets - 1);
    cells_ = fresh;
    // The pages are recycled only after the buckets have dropped their chunk pointers, which would
    // otherwise lead into reused chunks.
    pool_.rewind();
    return S_OK;
}

void PositionHash::free()
{
    freeBlock(cells_.buckets);
    cells_ = PositionHashCells{};
    storageCapacity_ = 0;
    pool_.release();
}

} // namespace vm
