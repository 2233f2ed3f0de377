#include "applications/numerics/correspondence_sampling.h"

#include "platform/runtime_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace vm {
namespace {

// Records i at distinct image points (x1 = i, x2 = 2i), so that no draw is
// rejected unless a test places points on purpose.
std::vector<PointCorrespondence> distinctRecords(std::uint32_t n)
{
    std::vector<PointCorrespondence> records(n);
    for (std::uint32_t i = 0; i < n; ++i)
        records[i] = {i, float(i), 0.5f, 1.0f, float(2 * i), -0.5f, 1.0f};
    return records;
}

// Draws of `k` indices from 0..N-1 by swapping each chosen entry of an
// explicit array to the end of the undrawn range: what the pool-free draw
// must reproduce when nothing is rejected.
std::vector<std::uint32_t> swapToEndDraws(std::uint32_t n, std::uint32_t k)
{
    std::vector<std::uint32_t> items(n);
    std::iota(items.begin(), items.end(), 0u);
    std::vector<std::uint32_t> drawn;
    for (std::uint32_t b = n; drawn.size() < k; --b) {
        const std::uint32_t j = drawRandomIndex(b);
        drawn.push_back(items[j]);
        std::swap(items[j], items[b - 1]);
    }
    return drawn;
}

TEST(ShuffleIndices, DrawsEveryPositionOverTheWholeArray)
{
    std::uint32_t untouched = 77;
    shuffleIndices(0, &untouched);
    EXPECT_EQ(untouched, 77u);

    std::uint32_t one = 5;
    shuffleIndices(1, &one);
    EXPECT_EQ(one, 0u);

    // Worked out from the generator's sequence by swapping position j with
    // (n r) >> 30 for j = 0 .. n-1.
    struct Case {
        std::uint32_t seed;
        std::vector<std::uint32_t> want;
    } const cases[] = {{1, {2, 6, 3, 7, 0, 1, 5, 4}}, {7, {0, 3, 2, 4, 1}}};
    for (const Case& c : cases) {
        seedRuntimeRand(c.seed);
        std::vector<std::uint32_t> got(c.want.size());
        shuffleIndices(std::uint32_t(got.size()), got.data());
        EXPECT_EQ(got, c.want) << "seed " << c.seed;
    }
}

TEST(CorrespondenceSampling, CoincidenceIsAStrictSinglePrecisionDistanceInEitherImage)
{
    const PointCorrespondence base{0, 0.25f, 0.25f, 1.0f, -0.25f, 0.5f, 1.0f};
    struct Case {
        const char* what;
        float dx1, dy1, dx2, dy2;
        bool coincide;
    } const cases[] = {
        {"same points", 0, 0, 0, 0, true},
        {"image A shared, B apart", 0, 0, 0.5f, 0, true},
        {"image B shared, A apart", 0.5f, 0.5f, 0, 0, true},
        {"both just inside", 9e-5f, 0, 0, 9e-5f, true},
        {"both well apart", 1e-3f, 0, 0, 1e-3f, false},
        {"A a bit over 1e-4 away", 1.2e-4f, 0, 1, 1, false},
        {"B diagonal just inside", 1, 1, 7e-5f, 7e-5f, true},
    };
    for (const Case& c : cases) {
        PointCorrespondence other = base;
        other.x1 += c.dx1;
        other.y1 += c.dy1;
        other.x2 += c.dx2;
        other.y2 += c.dy2;
        other.w1 = other.w2 = 123.0f; // w is not part of the test
        EXPECT_EQ(correspondencesCoincide(base, other), c.coincide) << c.what;
        EXPECT_EQ(correspondencesCoincide(other, base), c.coincide) << c.what;
    }
}

TEST(CorrespondenceSampling, PoolFreeDrawsMatchSwapToEndDrawing)
{
    std::mt19937 rng(3);
    for (int run = 0; run < 300; ++run) {
        const std::uint32_t n = 6 + rng() % 40;
        const std::uint32_t k = 1 + rng() % n;
        const std::uint32_t seed = rng();
        const std::vector<PointCorrespondence> records = distinctRecords(n);

        seedRuntimeRand(seed);
        const std::vector<std::uint32_t> want = swapToEndDraws(n, k);

        seedRuntimeRand(seed);
        std::vector<PointCorrespondence> sample(k);
        std::vector<std::uint32_t> got(k);
        ASSERT_EQ(drawCorrespondenceSample(sample.data(), got.data(), 0, k, records.data(), n), S_OK);
        ASSERT_EQ(got, want) << "n " << n << " k " << k << " seed " << seed;
        for (std::uint32_t i = 0; i < k; ++i)
            EXPECT_EQ(sample[i].reference, got[i]);

        if (k == kMinimalSampleSize) {
            seedRuntimeRand(seed);
            std::uint32_t six[6];
            ASSERT_EQ(drawMinimalCorrespondenceSample(sample.data(), six, records.data(), n), S_OK);
            EXPECT_TRUE(std::equal(six, six + 6, want.begin()));
        }
    }
}

TEST(CorrespondenceSampling, RepeatedRawDrawStandsForTheEntrySwappedToTheEnd)
{
    // Seed 296 draws 3 from 0..9 and then a raw 3 from 0..8: the second
    // index is the 9 that a swap would have moved into place 3.
    const std::vector<PointCorrespondence> records = distinctRecords(10);
    PointCorrespondence sample[2];
    std::uint32_t indices[2];
    seedRuntimeRand(296);
    ASSERT_EQ(drawCorrespondenceSample(sample, indices, 0, 2, records.data(), 10), S_OK);
    EXPECT_EQ(indices[0], 3u);
    EXPECT_EQ(indices[1], 9u);
}

TEST(CorrespondenceSampling, RecordsAlreadyInTheSampleAreAvoidedByCoincidenceAlone)
{
    // The sample holds records 0..6; every draw of one of them is rejected
    // (and counts towards the N = 10 rejections that end the draw), so a
    // successful draw of three gives 7, 8 and 9 in some order.
    const std::vector<PointCorrespondence> records = distinctRecords(10);
    int successes = 0;
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        PointCorrespondence sample[10];
        std::copy(records.begin(), records.begin() + 7, sample);
        std::uint32_t indices[3];
        seedRuntimeRand(seed);
        if (drawCorrespondenceSample(sample, indices, 7, 3, records.data(), 10) != S_OK)
            continue;
        ++successes;
        std::sort(indices, indices + 3);
        EXPECT_EQ(std::vector<std::uint32_t>(indices, indices + 3), (std::vector<std::uint32_t>{7, 8, 9})) << seed;
        for (std::uint32_t i = 7; i < 10; ++i)
            EXPECT_GE(sample[i].reference, 7u);
    }
    EXPECT_GT(successes, 10);
}

TEST(CorrespondenceSampling, GivesUpAfterAsManyRejectionsAsCandidates)
{
    // Every record shows the same image-A point: the first draw is accepted,
    // every later one rejected.
    std::vector<PointCorrespondence> records = distinctRecords(8);
    for (PointCorrespondence& r : records)
        r.x1 = r.y1 = 0.125f;
    std::uint32_t pool[8];
    std::iota(pool, pool + 8, 0u);
    PointCorrespondence sample[8];
    std::uint32_t indices[8];

    seedRuntimeRand(5);
    EXPECT_EQ(drawMinimalCorrespondenceSample(sample, indices, records.data(), 8), E_FAIL);
    seedRuntimeRand(5);
    EXPECT_EQ(drawCorrespondenceSample(sample, indices, 0, 2, records.data(), 8), E_FAIL);
    seedRuntimeRand(5);
    EXPECT_EQ(drawIndexSample(sample, indices, 2, records.data(), pool, 8), E_FAIL);
    // A sample of one record needs no distinct partner.
    EXPECT_EQ(drawIndexSample(sample, indices, 1, records.data(), pool, 8), S_OK);
}

TEST(CorrespondenceSampling, MinimalSampleOfExactlySixIsThePermutedList)
{
    const std::vector<PointCorrespondence> records = distinctRecords(6);
    for (std::uint32_t seed : {1u, 4u, 2024u}) {
        PointCorrespondence sample[6];
        std::uint32_t indices[6];
        seedRuntimeRand(seed);
        ASSERT_EQ(drawMinimalCorrespondenceSample(sample, indices, records.data(), 6), S_OK);
        std::sort(indices, indices + 6);
        for (std::uint32_t i = 0; i < 6; ++i)
            EXPECT_EQ(indices[i], i);
    }
}

TEST(CorrespondenceSampling, RequestsThatCannotBeMetFailAtOnceWithoutDrawing)
{
    // Before these were refused, fewer than six records for the minimal
    // sample and k > N for the pool-free draw cycled for ever, and len > P
    // swapped the pool's first entry with the word in front of it.
    const std::vector<PointCorrespondence> records = distinctRecords(5);
    PointCorrespondence sample[8];
    std::uint32_t indices[8];
    std::uint32_t guardedPool[1 + 5 + 1] = {0xDEADBEEF, 0, 1, 2, 3, 4, 0xFEEDFACE};
    std::uint32_t* pool = guardedPool + 1;

    struct Case {
        const char* what;
        HRESULT (*draw)(PointCorrespondence*, std::uint32_t*, const PointCorrespondence*, std::uint32_t*);
    } const cases[] = {
        {"minimal sample from 5",
         [](PointCorrespondence* s, std::uint32_t* i, const PointCorrespondence* r, std::uint32_t*) {
             return drawMinimalCorrespondenceSample(s, i, r, 5);
         }},
        {"minimal sample from none",
         [](PointCorrespondence* s, std::uint32_t* i, const PointCorrespondence* r, std::uint32_t*) {
             return drawMinimalCorrespondenceSample(s, i, r, 0);
         }},
        {"6 of 5 without a pool",
         [](PointCorrespondence* s, std::uint32_t* i, const PointCorrespondence* r, std::uint32_t*) {
             return drawCorrespondenceSample(s, i, 0, 6, r, 5);
         }},
        {"0 of no records",
         [](PointCorrespondence* s, std::uint32_t* i, const PointCorrespondence* r, std::uint32_t*) {
             return drawCorrespondenceSample(s, i, 0, 0, r, 0);
         }},
        {"6 from a pool of 5",
         [](PointCorrespondence* s, std::uint32_t* i, const PointCorrespondence* r, std::uint32_t* p) {
             return drawIndexSample(s, i, 6, r, p, 5);
         }},
        {"0 from an empty pool",
         [](PointCorrespondence* s, std::uint32_t* i, const PointCorrespondence* r, std::uint32_t* p) {
             return drawIndexSample(s, i, 0, r, p, 0);
         }},
    };
    for (const Case& c : cases) {
        seedRuntimeRand(1);
        EXPECT_EQ(c.draw(sample, indices, records.data(), pool), E_FAIL) << c.what;
        EXPECT_EQ(runtimeRand(), 41u) << c.what << ": the generator moved";
        EXPECT_EQ(guardedPool[0], 0xDEADBEEF) << c.what;
        EXPECT_EQ(guardedPool[6], 0xFEEDFACE) << c.what;
    }

    // Nothing to draw from a non-empty set succeeds without drawing.
    seedRuntimeRand(1);
    EXPECT_EQ(drawIndexSample(sample, indices, 0, records.data(), pool, 5), S_OK);
    EXPECT_EQ(drawCorrespondenceSample(sample, indices, 0, 0, records.data(), 5), S_OK);
    EXPECT_EQ(runtimeRand(), 41u);
}

TEST(CorrespondenceSampling, IndexSampleMovesEachAcceptedEntryToTheEndOfTheActivePool)
{
    const std::vector<PointCorrespondence> records = distinctRecords(8);
    for (std::uint32_t seed : {1u, 8u, 31u, 500u}) {
        std::uint32_t pool[3] = {5, 6, 7};
        PointCorrespondence sample[2];
        std::uint32_t indices[2];
        seedRuntimeRand(seed);
        ASSERT_EQ(drawIndexSample(sample, indices, 2, records.data(), pool, 3), S_OK);
        EXPECT_EQ(pool[2], indices[0]) << seed;
        EXPECT_EQ(pool[1], indices[1]) << seed;
        EXPECT_EQ(sample[0].reference, indices[0]);
        EXPECT_EQ(sample[1].reference, indices[1]);
        std::sort(pool, pool + 3);
        EXPECT_EQ(pool[0], 5u);
        EXPECT_EQ(pool[2], 7u);
    }
}

TEST(CorrespondenceSampling, RejectedPoolEntryStaysDrawable)
{
    // Records 0 and 1 share their image-B point. Drawing both from a pool of
    // two must fail, but a rejected entry is not lost: asking for one more
    // record than fits distinctly still finds the third.
    std::vector<PointCorrespondence> records = distinctRecords(3);
    records[1].x2 = records[0].x2;
    records[1].y2 = records[0].y2;
    for (std::uint32_t seed = 1; seed < 40; ++seed) {
        std::uint32_t pool[3] = {0, 1, 2};
        PointCorrespondence sample[2];
        std::uint32_t indices[2];
        seedRuntimeRand(seed);
        const HRESULT hr = drawIndexSample(sample, indices, 2, records.data(), pool, 3);
        if (hr == S_OK) {
            EXPECT_TRUE(indices[0] == 2 || indices[1] == 2) << seed;
            EXPECT_FALSE(correspondencesCoincide(sample[0], sample[1])) << seed;
        }
        std::sort(pool, pool + 3);
        EXPECT_EQ(pool[0] + pool[1] + pool[2], 3u) << "the pool stays a permutation";
    }
}

} // namespace
} // namespace vm
