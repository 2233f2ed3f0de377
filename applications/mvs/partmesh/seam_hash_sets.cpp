/*
 * Computes the two hashes by which the seam sets choose an entry's buckets. Centroids reuse the
 * PointHashSet's pair, while triangle keys are mixed here with two rows of constants per hash.
 * Equal keys must hash equally, or a lookup searches the wrong bucket.
 */
#include "applications/mvs/partmesh/seam_hash_sets.h"

#include "applications/mvs/fusion/point_hash_set.h"

#include <cstring>

namespace vm {

namespace {

// Constants above 32767 wrap to their signed 16-bit value, as the lane
// multiply reads them.
constexpr std::int16_t c16(int v) { return static_cast<std::int16_t>(v > 32767 ? v - 65536 : v); }

constexpr std::int16_t kFirstLow[8] = {c16(8485), c16(291), c16(14177), c16(18),
                                       c16(30106), c16(806), c16(21859), c16(19)};
// 38961 is stored as 38961 - 65536 = -26575.
constexpr std::int16_t kFirstHigh[8] = {c16(25473), c16(23), c16(291), c16(152),
                                        c16(21076), c16(1), c16(38961), c16(32)};
constexpr std::int16_t kSecondLow[8] = {c16(30363), c16(26), c16(4964), c16(135),
                                        c16(17251), c16(18), c16(10627), c16(1)};
constexpr std::int16_t kSecondHigh[8] = {c16(13703), c16(18), c16(25425), c16(4760),
                                         c16(10300), c16(1), c16(34667), c16(288)};

// Depends on key order, so a triangle's keys must come in the same order at insert and lookup.
std::uint32_t hashKeys(const std::uint64_t keys[3], const std::int16_t (&low)[8], const std::int16_t (&high)[8])
{
    unsigned char bytes[24];
    std::memcpy(bytes, keys, sizeof bytes);
    std::uint32_t lo[4], hi[4];
    std::memcpy(lo, bytes, 16);
    // The 16-byte windows overlap: lo holds keys 0 and 1, hi keys 1 and 2.
    std::memcpy(hi, bytes + 8, 16);
    std::uint32_t sLo[4], sHi[4], s[4];
    multiplyAddHalves(lo, low, sLo);
    multiplyAddHalves(hi, high, sHi);
    for (int i = 0; i < 4; ++i)
        s[i] = sLo[i] ^ sHi[i];
    return foldLaneSums(s);
}

// The label stays out, as in sameKey, so a centroid can be looked up without knowing its label.
PointKey pointKeyOf(const CentroidLabelEntry& e) { return PointKey{e.x, e.y, e.z, 0}; }

} // namespace

std::uint32_t triangleKeyFirstHash(const std::uint64_t keys[3]) { return hashKeys(keys, kFirstLow, kFirstHigh); }
std::uint32_t triangleKeySecondHash(const std::uint64_t keys[3]) { return hashKeys(keys, kSecondLow, kSecondHigh); }

namespace seamhash {

std::uint32_t CentroidTraits::firstHash(const CentroidLabelEntry& e) { return PointHashSet::firstHash(pointKeyOf(e)); }
std::uint32_t CentroidTraits::secondHash(const CentroidLabelEntry& e)
{
    return PointHashSet::secondHash(pointKeyOf(e));
}
std::uint32_t TriangleKeyTraits::firstHash(const TriangleKeyEntry& e) { return triangleKeyFirstHash(e.keys); }
// Used only when the first bucket's count exceeds 3; positions enter neither hash.
std::uint32_t TriangleKeyTraits::secondHash(const TriangleKeyEntry& e) { return triangleKeySecondHash(e.keys); }

} // namespace seamhash

} // namespace vm
