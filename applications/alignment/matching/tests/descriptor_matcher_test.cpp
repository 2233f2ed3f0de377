#include "applications/alignment/matching/descriptor_matcher.h"

#include "applications/core/tasks/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <latch>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Features with their own descriptor storage, linked in order.
struct FeatureSet {
    std::vector<std::array<std::uint8_t, 48>> bytes;
    std::vector<SfmFeature> features;

    void add(const std::array<std::uint8_t, 48>& d, std::uint32_t camera)
    {
        bytes.push_back(d);
        SfmFeature f{};
        f.cameraIndex = camera;
        f.minDistance = kUnmatchedDistance;
        features.push_back(f);
    }
    SfmFeature* link()
    {
        for (std::size_t i = 0; i < features.size(); ++i) {
            features[i].descriptor = bytes[i].data();
            features[i].next = i + 1 < features.size() ? &features[i + 1] : nullptr;
        }
        return features.empty() ? nullptr : &features[0];
    }
};

std::array<std::uint8_t, 48> randomDescriptor(std::mt19937& rng)
{
    std::array<std::uint8_t, 48> d{};
    for (auto& b : d)
        b = static_cast<std::uint8_t>(rng() & 255);
    return d;
}

std::array<std::uint8_t, 48> noisy(const std::array<std::uint8_t, 48>& base, std::mt19937& rng, int spread)
{
    std::array<std::uint8_t, 48> d{};
    for (int i = 0; i < 48; ++i)
        d[i] = static_cast<std::uint8_t>(
            std::clamp(static_cast<int>(base[i]) + static_cast<int>(rng() % (2 * spread + 1)) - spread, 0, 255));
    return d;
}

// Checks every leaf: non-empty, its box bounds its descriptors, and the
// leaves together hold every entry once.
void expectSoundTree(const DescriptorTree& tree, std::uint64_t n)
{
    std::uint64_t total = 0;
    for (const DescriptorLeaf& leaf : tree.leaves) {
        EXPECT_GT(leaf.count, 0u);
        total += leaf.count;
        for (std::uint64_t k = 0; k < leaf.count; ++k)
            for (int i = 0; i < 48; ++i) {
                EXPECT_LE(leaf.minimum[i], leaf.entries[k]->descriptor[i]);
                EXPECT_GE(leaf.maximum[i], leaf.entries[k]->descriptor[i]);
            }
    }
    EXPECT_EQ(total, n);
}

TEST(DescriptorTree, SmallInputsAndClustersGiveTheExpectedShape)
{
    std::mt19937 rng(3);
    {
        FeatureSet set;
        for (int i = 0; i < 50; ++i)
            set.add(randomDescriptor(rng), 0);
        DescriptorTree tree;
        tree.splitThreshold = 85275 >> 3;
        ASSERT_EQ(buildDescriptorTreeFromList(tree, set.link(), 50, nullptr), S_OK);
        EXPECT_EQ(tree.root, -1);
        EXPECT_EQ(tree.leaves.size(), 1u);
    }
    {
        FeatureSet set;
        const auto same = randomDescriptor(rng);
        for (int i = 0; i < 51; ++i)
            set.add(same, 0);
        DescriptorTree tree;
        tree.splitThreshold = 85275 >> 3;
        ASSERT_EQ(buildDescriptorTreeFromList(tree, set.link(), 51, nullptr), S_OK);
        EXPECT_EQ(tree.root, -1);
        ASSERT_EQ(tree.leaves.size(), 1u);
        EXPECT_EQ(tree.leaves[0].count, 51u);
    }
    {
        FeatureSet set;
        std::array<std::uint8_t, 48> low{}, high{};
        low.fill(40);
        high.fill(200);
        for (int i = 0; i < 100; ++i)
            set.add(noisy(low, rng, 5), 0);
        for (int i = 0; i < 100; ++i)
            set.add(noisy(high, rng, 5), 1);
        DescriptorTree tree;
        tree.splitThreshold = 85275 >> 3;
        ASSERT_EQ(buildDescriptorTreeFromList(tree, set.link(), 200, nullptr), S_OK);
        // The root splits. The median lies in the upper group's first bin,
        // so that group is cut once more, and a few of its entries may share
        // a leaf with the other group when no draw picks them.
        ASSERT_EQ(tree.root, 0);
        EXPECT_GE(tree.leaves.size(), 2u);
        EXPECT_LE(tree.leaves.size(), 6u);
        expectSoundTree(tree, 200);
    }
}

// Two tight groups of unequal size: whichever pivot lands on the larger
// group, moving the hyperplane to the centre of the top bin can leave every
// entry on one side. The node must then become a leaf instead of recursing
// on the same entries without end, and no leaf may be empty.
TEST(DescriptorTree, SplitThatSeparatesNothingBecomesALeaf)
{
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        FeatureSet set;
        const auto a = randomDescriptor(rng);
        const auto b = randomDescriptor(rng);
        for (int i = 0; i < 40; ++i)
            set.add(a, 0);
        for (int i = 0; i < 13; ++i)
            set.add(b, 1);
        DescriptorTree tree;
        tree.splitThreshold = 1;
        tree.generator.state = seed;
        ASSERT_EQ(buildDescriptorTreeFromList(tree, set.link(), 53, nullptr), S_OK);
        expectSoundTree(tree, 53);
    }
}

// Depth is bounded: a node at the depth limit is a leaf of all its entries,
// however far apart they are.
TEST(DescriptorTree, NodeAtTheDepthLimitIsALeaf)
{
    std::mt19937 rng(21);
    FeatureSet set;
    for (int i = 0; i < 200; ++i)
        set.add(randomDescriptor(rng), 0);
    set.link();
    std::vector<SfmFeature*> entries;
    for (auto& f : set.features)
        entries.push_back(&f);
    DescriptorTree tree;
    tree.splitThreshold = 1;
    std::int32_t root = 0;
    ASSERT_EQ(buildDescriptorTree(tree, entries.data(), 200, kDescriptorTreeMaxDepth, nullptr, &root), S_OK);
    EXPECT_EQ(root, -1);
    ASSERT_EQ(tree.leaves.size(), 1u);
    EXPECT_EQ(tree.leaves[0].count, 200u);
    ASSERT_EQ(buildDescriptorTree(tree, entries.data(), 200, kDescriptorTreeMaxDepth - 1, nullptr, &root), S_OK);
    EXPECT_EQ(root, 0);
}

// The ratio test of the match sink: the default factor, and a factor and
// distances large enough that a 32-bit product would wrap and accept.
TEST(DescriptorMatcher, RatioTestProductDoesNotWrap)
{
    struct Case {
        std::uint32_t best, factor, bound;
        bool accepted;
    };
    const Case cases[] = {
        {900, 1137, 1000, true},
        {950, 1137, 1000, false},
        {3121200, 1137, 3465629, true},
        {3121200, 1137, 3465628, false},
        // (3 x R) >> 10 is 6291455; wrapped to 32 bits it would be 2097151.
        {3, 0x7FFFFFFF, 3000000, false},
        {3, 0x7FFFFFFF, 6291455, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ratioTestAccepts(c.best, c.factor, c.bound), c.accepted) << c.best << " " << c.factor;
}

// Matching threads lower the bounds of shared features at the same time.
// Every thread offers its own random values to the same few features; each
// feature must end at the smallest value offered to it (a lowering lost to
// a concurrent one leaves it higher), and offering a larger value never
// raises a bound.
TEST(DescriptorMatcher, ConcurrentLoweringKeepsTheSmallestOffer)
{
    constexpr int kThreads = 8;
    constexpr int kFeatures = 3;
    constexpr int kOffers = 20000;
    std::vector<SfmFeature> features(kFeatures, SfmFeature{});
    for (SfmFeature& f : features)
        f.minDistance = kUnmatchedDistance;
    std::uint32_t smallest[kThreads][kFeatures];
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 generator(static_cast<std::uint32_t>(t) + 1);
            std::uniform_int_distribution<std::uint32_t> draw(1, kUnmatchedDistance);
            for (int k = 0; k < kFeatures; ++k)
                smallest[t][k] = kUnmatchedDistance;
            start.arrive_and_wait();
            for (int i = 0; i < kOffers; ++i) {
                const int k = i % kFeatures;
                // Values mostly fall, so that lowerings of different threads
                // overlap all the time.
                const std::uint32_t value = std::max<std::uint32_t>(1, draw(generator) / (1 + i / 64));
                smallest[t][k] = std::min(smallest[t][k], value);
                lowerDescriptorBound(&features[static_cast<std::size_t>(k)], value);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int k = 0; k < kFeatures; ++k) {
        std::uint32_t expected = kUnmatchedDistance;
        for (int t = 0; t < kThreads; ++t)
            expected = std::min(expected, smallest[t][k]);
        EXPECT_EQ(features[static_cast<std::size_t>(k)].minDistance, expected) << "feature " << k;
        lowerDescriptorBound(&features[static_cast<std::size_t>(k)], expected + 1);
        EXPECT_EQ(features[static_cast<std::size_t>(k)].minDistance, expected) << "feature " << k;
    }
}

// A distance limit below 8 gives a split threshold of 0: identical
// descriptors then have no pivot pair and stay one leaf.
TEST(DescriptorTree, ZeroSplitThresholdKeepsIdenticalDescriptorsInOneLeaf)
{
    FeatureSet set;
    std::array<std::uint8_t, 48> d{};
    d.fill(17);
    for (int i = 0; i < 60; ++i)
        set.add(d, static_cast<std::uint32_t>(i % 3));
    DescriptorMatcher* matcher = nullptr;
    ASSERT_EQ(createDescriptorMatcher(reinterpret_cast<IDescriptorMatcher**>(&matcher), 7, set.link(), nullptr),
              S_OK);
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(matcher->tree(t).root, -1);
        ASSERT_EQ(matcher->tree(t).leaves.size(), 1u);
        EXPECT_EQ(matcher->tree(t).leaves[0].count, 60u);
    }
    matcher->Release();
}

// A sink that copies each query's touched list.
struct Touch {
    std::uint32_t camera;
    SfmFeature* best;
    std::uint32_t bestDistance;
    std::uint32_t secondDistance;
};

class RecordingSink final : public ComObject<RecordingSink, IDescriptorMatchSink> {
public:
    HRESULT onDescriptorMatches(SfmFeature* query, ImageMatchCandidate* touched) override
    {
        std::vector<Touch> list;
        for (ImageMatchCandidate* c = touched; c != nullptr; c = c->next)
            list.push_back({c->best->cameraIndex, c->best, c->bestDistance, c->secondDistance});
        std::lock_guard<std::mutex> guard(lock);
        seen[query] = list;
        ++calls;
        return failWith;
    }
    std::mutex lock;
    std::map<SfmFeature*, std::vector<Touch>> seen;
    int calls = 0;
    HRESULT failWith = S_OK;
};

struct Scene {
    FeatureSet set;
    std::uint32_t points = 0;
    std::uint32_t cameras = 0;
};

Scene makeScene(std::uint32_t points, std::uint32_t cameras, std::uint32_t seed)
{
    Scene s;
    s.points = points;
    s.cameras = cameras;
    std::mt19937 rng(seed);
    std::vector<std::array<std::uint8_t, 48>> base;
    for (std::uint32_t p = 0; p < points; ++p)
        base.push_back(randomDescriptor(rng));
    for (std::uint32_t c = 0; c < cameras; ++c)
        for (std::uint32_t p = 0; p < points; ++p)
            s.set.add(noisy(base[p], rng, 8), c);
    return s;
}

TEST(DescriptorMatcher, SearchFindsTheNearestDescriptorOfEveryOtherCamera)
{
    setParallelMaxThreads(1);
    Scene scene = makeScene(400, 4, 11);
    // One exact copy of a feature in another camera: distance 0 is never a
    // candidate.
    scene.set.bytes[400 + 5] = scene.set.bytes[5];
    IDescriptorMatcher* matcher = nullptr;
    ASSERT_EQ(createDescriptorMatcher(&matcher, 85275, scene.set.link(), nullptr), S_OK);
    auto* sink = new RecordingSink();
    sink->AddRef();
    std::vector<SfmFeature*> queries;
    for (auto& f : scene.set.features)
        queries.push_back(&f);
    ASSERT_EQ(matcher->matchDescriptors(0, static_cast<std::int32_t>(queries.size()), queries.data(), sink), S_OK);
    EXPECT_EQ(sink->calls, static_cast<int>(queries.size()));

    std::size_t reported = 0;
    std::size_t exact = 0;
    for (SfmFeature* q : queries) {
        const auto& list = sink->seen[q];
        std::set<std::uint32_t> cameras;
        bool lowerSeen = false;
        for (const Touch& t : list) {
            EXPECT_NE(t.camera, q->cameraIndex);
            EXPECT_TRUE(cameras.insert(t.camera).second);
            // Upper-tree cameras come before lower ones.
            if (t.camera < q->cameraIndex) {
                lowerSeen = true;
            } else {
                EXPECT_FALSE(lowerSeen);
            }
            const std::uint32_t d = descriptorDistance(q->descriptor, t.best->descriptor);
            EXPECT_EQ(d, t.bestDistance);
            EXPECT_GE(t.bestDistance, 1u);
            EXPECT_LT(t.bestDistance, 85275u);
            EXPECT_GE(t.secondDistance, t.bestDistance);
            std::uint32_t nearest = UINT32_MAX;
            for (SfmFeature* c : queries)
                if (c->cameraIndex == t.camera) {
                    const std::uint32_t e = descriptorDistance(q->descriptor, c->descriptor);
                    if (e != 0)
                        nearest = std::min(nearest, e);
                }
            ++reported;
            exact += nearest == t.bestDistance ? 1 : 0;
        }
        if (q->cameraIndex == 0) {
            EXPECT_FALSE(lowerSeen);
        }
    }
    // Every query has its point in every other camera.
    EXPECT_GE(reported, queries.size() * 3 * 95 / 100);
    EXPECT_GE(exact, reported * 99 / 100);
    sink->Release();
    matcher->Release();
}

TEST(DescriptorMatcher, OneThreadGivesTheSameResultTwiceAndBudgetLimitsTheSearch)
{
    setParallelMaxThreads(1);
    auto run = [](std::int32_t budget) {
        Scene scene = makeScene(300, 3, 5);
        IDescriptorMatcher* matcher = nullptr;
        EXPECT_EQ(createDescriptorMatcher(&matcher, 85275, scene.set.link(), nullptr), S_OK);
        auto* sink = new RecordingSink();
        sink->AddRef();
        std::vector<SfmFeature*> queries;
        for (auto& f : scene.set.features)
            queries.push_back(&f);
        EXPECT_EQ(matcher->matchDescriptors(budget, static_cast<std::int32_t>(queries.size()), queries.data(), sink),
                  S_OK);
        std::vector<std::uint64_t> flat;
        for (SfmFeature* q : queries)
            for (const Touch& t : sink->seen[q])
                flat.push_back((static_cast<std::uint64_t>(t.best - scene.set.features.data()) << 32) |
                               t.bestDistance);
        sink->Release();
        matcher->Release();
        return flat;
    };
    const auto first = run(0);
    EXPECT_EQ(first, run(0));
    // With one leaf per tree fewer candidates are found.
    EXPECT_LT(run(1).size(), first.size());
}

TEST(DescriptorMatcher, ArgumentsEmptyIndexAndFailingSink)
{
    setParallelMaxThreads(2);
    IDescriptorMatcher* matcher = nullptr;
    EXPECT_EQ(createDescriptorMatcher(nullptr, 85275, nullptr, nullptr), E_POINTER);
    ASSERT_EQ(createDescriptorMatcher(&matcher, 85275, nullptr, nullptr), S_OK);
    auto* sink = new RecordingSink();
    sink->AddRef();
    SfmFeature lone{};
    SfmFeature* one[1] = {&lone};
    EXPECT_EQ(matcher->matchDescriptors(0, 1, nullptr, sink), E_INVALIDARG);
    EXPECT_EQ(matcher->matchDescriptors(0, 1, one, nullptr), E_INVALIDARG);
    EXPECT_EQ(matcher->matchDescriptors(0, 1, one, sink), S_OK);
    EXPECT_EQ(sink->calls, 1);
    matcher->Release();

    Scene scene = makeScene(100, 2, 9);
    ASSERT_EQ(createDescriptorMatcher(&matcher, 85275, scene.set.link(), nullptr), S_OK);
    std::vector<SfmFeature*> queries;
    for (auto& f : scene.set.features)
        queries.push_back(&f);
    sink->failWith = E_FAIL;
    sink->calls = 0;
    EXPECT_EQ(matcher->matchDescriptors(0, static_cast<std::int32_t>(queries.size()), queries.data(), sink), E_FAIL);
    EXPECT_LT(sink->calls, static_cast<int>(queries.size()));
    sink->Release();
    matcher->Release();
    setParallelMaxThreads(0);
}

class CountingProgress final : public ComObject<CountingProgress, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override { }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override
    {
        ++reports;
        return answer;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override { }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }
    int reports = 0;
    HRESULT answer = S_OK;
};

TEST(DescriptorMatcher, BuildProgressAndCancellation)
{
    auto* progress = new CountingProgress();
    progress->AddRef();
    {
        Scene scene = makeScene(1000, 1, 2);
        IDescriptorMatcher* matcher = nullptr;
        ASSERT_EQ(createDescriptorMatcher(&matcher, 85275, scene.set.link(), progress), S_OK);
        EXPECT_EQ(progress->reports, 0);
        matcher->Release();
    }
    {
        Scene scene = makeScene(15000, 2, 2);
        progress->answer = E_ABORT;
        IDescriptorMatcher* matcher = reinterpret_cast<IDescriptorMatcher*>(&scene);
        EXPECT_EQ(createDescriptorMatcher(&matcher, 85275, scene.set.link(), progress), E_ABORT);
        EXPECT_EQ(matcher, nullptr);
        EXPECT_GT(progress->reports, 0);
    }
    progress->Release();
}

} // namespace
} // namespace vm
