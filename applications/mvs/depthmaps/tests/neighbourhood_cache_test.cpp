#include "applications/mvs/depthmaps/depth_map_pipeline.h"
#include "applications/mvs/depthmaps/neighbourhood_cache.h"
#include "applications/mvs/depthmaps/tests/depth_test_cameras.h"
#include "applications/mvs/depthmaps/tests/fake_image_provider.h"
#include "applications/mvs/depthmaps/tests/recording_sink.h"
#include "applications/mvs/depthmaps/whole_image_work_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vm {
namespace {

template <class I, class J>
HRESULT queryInterface(J* object, I** out)
{
    return object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out));
}

constexpr std::uint32_t kWidth = 24;
constexpr std::uint32_t kHeight = 16;

// Image i, item i; item i's neighbours are the given images.
struct CacheFixture {
    Holder<testing::FakeImageProvider> images{new testing::FakeImageProvider};
    Holder<IPointCameraLists> tiePoints;
    Holder<IDepthMapWorkList> workList;

    explicit CacheFixture(const std::vector<std::vector<std::uint32_t>>& neighbours)
    {
        std::vector<MvsCamera> cameras;
        std::vector<std::uint32_t> flat;
        std::vector<std::uint32_t> first = {0};
        for (std::uint32_t i = 0; i < neighbours.size(); ++i) {
            cameras.push_back(testing::makeImageCamera(kWidth, kHeight, i));
            flat.insert(flat.end(), neighbours[i].begin(), neighbours[i].end());
            first.push_back(static_cast<std::uint32_t>(flat.size()));
        }
        const DepthMapParams params = makeDepthMapParams(DepthMapParamsInput{});
        EXPECT_EQ(S_OK, createWholeImageWorkList(params, cameras.data(), static_cast<std::uint32_t>(cameras.size()),
                                                 flat.data(), first.data(), nullptr, workList.put()));
        EXPECT_EQ(S_OK, createTiePointSource(tiePoints.put(), TiePointArrays{}));
    }

    Holder<IImageNeighbourhoodCache> cache(std::uint32_t capacity)
    {
        Holder<IImageNeighbourhoodCache> c;
        EXPECT_EQ(S_OK, createImagePriorCache(c.put(), capacity, images.get(), tiePoints.get(), workList.get()));
        return c;
    }

    ImageLoadArguments arguments(std::uint32_t image)
    {
        ImageLoadArguments a;
        const MvsCamera* camera = workList->getImageCamera(image);
        a.width = camera->source.width;
        a.height = camera->source.height;
        std::memcpy(&a.camera, &camera->source, sizeof a.camera);
        return a;
    }
};

std::uint32_t present(IImageNeighbourhoodCache* cache) { return neighbourhoodCacheCounts(cache).present; }

TEST(NeighbourhoodCacheTest, ChoosesTheCandidateWithFewestMissingKeys)
{
    CacheFixture f({{1}, {2, 3}, {0}, {0}, {0, 1}});
    Holder<IImageNeighbourhoodCache> cache = f.cache(100);
    std::uint32_t position = 9;
    std::uint32_t first[] = {0};
    ASSERT_EQ(S_OK, cache->acquireNeighbourhood(first, 1, &position)); // present: 0, 1
    EXPECT_EQ(0u, position);
    // View 1 misses 2 and 3, view 2 only 2.
    std::uint32_t twoThenOne[] = {1, 2};
    ASSERT_EQ(S_OK, cache->acquireNeighbourhood(twoThenOne, 2, &position));
    EXPECT_EQ(1u, position);
    // Views 4 and 3 miss one each: the first stays.
    std::uint32_t equal[] = {4, 3};
    ASSERT_EQ(S_OK, cache->acquireNeighbourhood(equal, 2, &position));
    EXPECT_EQ(0u, position);
    EXPECT_EQ(4u, present(cache.get()));
    EXPECT_EQ(E_FAIL, cache->acquireNeighbourhood(equal, 0, &position));
    EXPECT_EQ(3, neighbourhoodCachePins(cache.get(), 0));
    EXPECT_EQ(2, neighbourhoodCachePins(cache.get(), 1));
    EXPECT_EQ(-1, neighbourhoodCachePins(cache.get(), 3));
    // A candidate outside the work list is passed over.
    std::uint32_t unknown[] = {40, 3};
    ASSERT_EQ(S_OK, cache->acquireNeighbourhood(unknown, 2, &position));
    EXPECT_EQ(1u, position);
}

TEST(NeighbourhoodCacheTest, EvictsOnlyUnpinnedEntriesBeyondTheCapacity)
{
    CacheFixture f({{1}, {2}, {3}, {0}, {1, 1}});
    Holder<IImageNeighbourhoodCache> cache = f.cache(0);
    std::uint32_t position = 0;
    // Capacity 0: every acquisition keeps exactly what is pinned.
    for (std::uint32_t view = 0; view < 4; ++view) {
        std::uint32_t candidate[] = {view};
        ASSERT_EQ(S_OK, cache->acquireNeighbourhood(candidate, 1, &position));
    }
    EXPECT_EQ(4u, present(cache.get())); // all pinned: 2 x capacity and more
    ASSERT_EQ(S_OK, cache->releaseNeighbourhood(0));
    ASSERT_EQ(S_OK, cache->releaseNeighbourhood(1));
    ASSERT_EQ(S_OK, cache->releaseNeighbourhood(2));
    // Releasing evicts nothing; the next acquisition does.
    EXPECT_EQ(4u, present(cache.get()));
    std::uint32_t candidate[] = {3};
    ASSERT_EQ(S_OK, cache->acquireNeighbourhood(candidate, 1, &position));
    EXPECT_EQ(2u, present(cache.get())); // 3 and 0, pinned twice now
    EXPECT_EQ(2, neighbourhoodCachePins(cache.get(), 3));
    EXPECT_EQ(-1, neighbourhoodCachePins(cache.get(), 1));

    // A key listed twice is pinned twice and unpinned twice.
    std::uint32_t twice[] = {4};
    ASSERT_EQ(S_OK, cache->acquireNeighbourhood(twice, 1, &position));
    EXPECT_EQ(2, neighbourhoodCachePins(cache.get(), 1));
    ASSERT_EQ(S_OK, cache->releaseNeighbourhood(4));
    EXPECT_EQ(0, neighbourhoodCachePins(cache.get(), 1));
    EXPECT_EQ(E_INVALIDARG, cache->releaseNeighbourhood(40));
}

TEST(NeighbourhoodCacheTest, IndexGrowsAsEntriesArrive)
{
    std::vector<std::vector<std::uint32_t>> neighbours(20);
    for (std::uint32_t k = 1; k < 20; ++k)
        neighbours[0].push_back(k);
    CacheFixture f(neighbours);
    Holder<IImageNeighbourhoodCache> cache = f.cache(100);
    EXPECT_EQ(0u, neighbourhoodCacheCounts(cache.get()).buckets);
    std::uint32_t position = 0;
    std::uint32_t one[] = {1};
    ASSERT_EQ(S_OK, cache->acquireNeighbourhood(one, 1, &position));
    EXPECT_EQ(4u, neighbourhoodCacheCounts(cache.get()).buckets);
    std::uint32_t all[] = {0};
    ASSERT_EQ(S_OK, cache->acquireNeighbourhood(all, 1, &position));
    const NeighbourhoodCacheCounts counts = neighbourhoodCacheCounts(cache.get());
    EXPECT_EQ(20u, counts.present);
    EXPECT_EQ(20u, counts.indexed);
    EXPECT_EQ(8u, counts.buckets);
    for (std::uint32_t k = 0; k < 20; ++k)
        EXPECT_GE(neighbourhoodCachePins(cache.get(), k), 1) << k;
}

TEST(NeighbourhoodCacheTest, EntriesLoadOnceAndFailedLoadsReleaseWaiters)
{
    CacheFixture f({{1, 2}, {0}, {0}});
    f.images->failing[2] = true;
    Holder<IImageNeighbourhoodCache> cache = f.cache(10);
    Holder<IRasterImage> image;
    Holder<IRasterImage> prior;
    EXPECT_EQ(E_INVALIDARG, cache->loadEntry(0, f.arguments(0)));
    EXPECT_EQ(E_INVALIDARG, cache->getEntryData(0, image.put(), prior.put()));
    std::uint32_t position = 0;
    std::uint32_t view[] = {0};
    ASSERT_EQ(S_OK, cache->acquireNeighbourhood(view, 1, &position));
    EXPECT_FALSE(cache->isEntryLoaded(1));

    // A reader waits for the loader on another thread.
    std::thread reader([&] {
        Holder<IRasterImage> i;
        Holder<IRasterImage> p;
        EXPECT_EQ(S_OK, cache->getEntryData(1, i.put(), p.put()));
        EXPECT_EQ(1, static_cast<const std::uint8_t*>(i->getPixels())[5]);
    });
    std::thread loader([&] { EXPECT_EQ(S_OK, cache->loadEntry(1, f.arguments(1))); });
    loader.join();
    reader.join();
    EXPECT_EQ(S_OK, cache->loadEntry(1, f.arguments(1)));
    EXPECT_EQ(1, f.images->made[1].load());
    EXPECT_TRUE(cache->isEntryLoaded(1));
    ASSERT_EQ(S_OK, cache->getEntryData(1, image.put(), prior.put()));
    EXPECT_EQ(kWidth, image->getWidth());
    EXPECT_EQ(kWidth, prior->getWidth());
    EXPECT_EQ(4u, prior->getPixelType());

    // A failing image: the waiter gets E_FAIL; a later load tries again.
    std::thread waiter([&] {
        Holder<IRasterImage> i;
        EXPECT_EQ(E_FAIL, cache->getEntryData(2, i.put(), nullptr));
    });
    EXPECT_EQ(E_FAIL, cache->loadEntry(2, f.arguments(2)));
    waiter.join();
    f.images->failing[2] = false;
    EXPECT_EQ(S_OK, cache->loadEntry(2, f.arguments(2)));
    EXPECT_EQ(2, f.images->made[2].load());
    EXPECT_EQ(S_OK, cache->getEntryData(2, image.put(), nullptr));
}

// Runs `workers` workers and one loader over the views until none is left;
// every worker takes the images of its view's neighbourhood.
struct RunResult {
    std::vector<std::uint32_t> handedOut;
    HRESULT loader = S_OK;
    int dataFailures = 0;
};

RunResult runPipeline(CacheFixture& f, IImagePriorPipeline* pipeline, int workers, bool cancelAfterFirst = false)
{
    Holder<IDepthMapPipeline> images;
    EXPECT_EQ(S_OK, queryInterface(pipeline, images.put()));
    RunResult result;
    std::mutex lock;
    std::thread loader([&] { result.loader = images->runLoader(nullptr); });
    std::vector<std::thread> team;
    for (int w = 0; w < workers; ++w)
        team.emplace_back([&] {
            for (;;) {
                std::uint32_t view = 0;
                if (FAILED(pipeline->nextView(&view, nullptr))) {
                    // As the engine does after a failed worker.
                    images->cancel();
                    return;
                }
                CameraTableEntry entry{};
                const std::uint32_t primary = f.workList->getItemCameraEntry(view, &entry);
                int failures = 0;
                for (std::uint32_t k = 0; k <= primary; ++k) {
                    CameraTableEntry e = entry;
                    if (k > 0) {
                        EXPECT_EQ(S_OK, f.workList->getNeighbourCameraEntry(view, k - 1, &e));
                    }
                    Holder<IRasterImage> image;
                    if (FAILED(images->getEntryData(e.imageIndex, image.put(), nullptr)))
                        ++failures;
                }
                EXPECT_EQ(S_OK, images->releaseView(view));
                std::lock_guard<std::mutex> guard(lock);
                result.handedOut.push_back(view);
                result.dataFailures += failures;
                if (cancelAfterFirst)
                    images->cancel();
            }
        });
    for (std::thread& t : team)
        t.join();
    loader.join();
    return result;
}

Holder<IImagePriorPipeline> makePipeline(IImageNeighbourhoodCache* cache, std::uint32_t viewCount)
{
    std::vector<std::uint32_t> views(viewCount);
    for (std::uint32_t i = 0; i < viewCount; ++i)
        views[i] = i;
    Holder<IImagePriorPipeline> pipeline;
    EXPECT_EQ(S_OK, createImagePriorPipeline(pipeline.put(), views.data(), viewCount, cache));
    return pipeline;
}

TEST(DepthMapPipelineTest, TwoWorkersSharingImagesLoadEachImageOnce)
{
    CacheFixture f({{1, 2}, {0, 2}, {0, 1, 3}, {2, 4}, {3, 5}, {4, 0}});
    Holder<IImageNeighbourhoodCache> cache = f.cache(3);
    Holder<IImagePriorPipeline> pipeline = makePipeline(cache.get(), 6);
    RunResult run = runPipeline(f, pipeline.get(), 2);
    std::sort(run.handedOut.begin(), run.handedOut.end());
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}), run.handedOut);
    EXPECT_EQ(0, run.dataFailures);
    EXPECT_EQ(S_OK, run.loader);
    // A tiny capacity makes images leave and come back, but an image present
    // is never loaded twice: at least once each, and never more often than
    // views that need it.
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_GE(f.images->made[i].load(), 1) << i;
        EXPECT_LE(f.images->made[i].load(), 4) << i;
    }
    std::uint32_t view = 0;
    EXPECT_EQ(E_FAIL, pipeline->nextView(&view, nullptr));

    // With room for everything, each image is made exactly once.
    CacheFixture g({{1, 2}, {0, 2}, {0, 1, 3}, {2, 4}, {3, 5}, {4, 0}});
    Holder<IImageNeighbourhoodCache> roomy = g.cache(100);
    Holder<IImagePriorPipeline> second = makePipeline(roomy.get(), 6);
    run = runPipeline(g, second.get(), 2);
    EXPECT_EQ(6u, run.handedOut.size());
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(1, g.images->made[i].load()) << i;
}

TEST(DepthMapPipelineTest, FullyLoadedViewNeedsNoLoaderAndCancelEndsTheRun)
{
    CacheFixture f({{1}, {0}, {0}, {1}});
    Holder<IImageNeighbourhoodCache> cache = f.cache(100);
    std::uint32_t position = 0;
    std::uint32_t first[] = {0};
    ASSERT_EQ(S_OK, cache->acquireNeighbourhood(first, 1, &position));
    ASSERT_EQ(S_OK, cache->loadEntry(0, f.arguments(0)));
    ASSERT_EQ(S_OK, cache->loadEntry(1, f.arguments(1)));
    Holder<IImagePriorPipeline> single = makePipeline(cache.get(), 1);
    std::uint32_t view = 9;
    ASSERT_EQ(S_OK, single->nextView(&view, nullptr));
    EXPECT_EQ(0u, view);
    Holder<IDepthMapPipeline> images;
    ASSERT_EQ(S_OK, queryInterface(single.get(), images.put()));
    EXPECT_EQ(S_OK, images->runLoader(nullptr)); // signalled: nothing left
    EXPECT_EQ(2, f.images->made[0].load() + f.images->made[1].load());

    // Cancel after the first view: nothing more is handed out.
    Holder<IImagePriorPipeline> pipeline = makePipeline(cache.get(), 4);
    const RunResult run = runPipeline(f, pipeline.get(), 1, true);
    EXPECT_EQ(1u, run.handedOut.size());
    EXPECT_EQ(S_OK, run.loader);
    EXPECT_EQ(E_FAIL, pipeline->nextView(&view, nullptr));

    // A cancelled sink ends an idle loader while views are still pending.
    Holder<IImagePriorPipeline> idle = makePipeline(cache.get(), 4);
    ASSERT_EQ(S_OK, queryInterface(idle.get(), images.put()));
    testing::RecordingSink sink;
    sink.cancelled = true;
    EXPECT_EQ(E_ABORT, images->runLoader(&sink));
}

TEST(DepthMapPipelineTest, FailingLoadReachesTheWorkerWithoutHanging)
{
    CacheFixture f({{1, 2}, {2}, {0}, {2, 1}});
    f.images->failing[2] = true;
    Holder<IImageNeighbourhoodCache> cache = f.cache(100);
    Holder<IImagePriorPipeline> pipeline = makePipeline(cache.get(), 4);
    const RunResult run = runPipeline(f, pipeline.get(), 2);
    // Every view that needs image 2 either failed in nextView (its worker
    // loaded image 2 itself) or saw E_FAIL from its data access.
    EXPECT_EQ(S_OK, run.loader);
    std::uint32_t view = 0;
    EXPECT_EQ(E_FAIL, pipeline->nextView(&view, nullptr));
    EXPECT_GE(f.images->made[2].load(), 1);
}

// Views that a worker pulled forward (chosen and pinned) while another
// worker loaded an image they share are unpinned by a cancel, so their
// images can leave the cache again.
TEST(DepthMapPipelineTest, CancelUnpinsViewsPulledForward)
{
    // Views 0 and 2 share image 0; view 1 has image 1 alone.
    CacheFixture f({{}, {}, {0}});
    f.images->gate(0);
    f.images->gate(1);
    Holder<IImageNeighbourhoodCache> cache = f.cache(100);
    Holder<IImagePriorPipeline> pipeline = makePipeline(cache.get(), 3);
    Holder<IDepthMapPipeline> images;
    ASSERT_EQ(S_OK, queryInterface(pipeline.get(), images.put()));

    std::uint32_t first = 9;
    std::thread loadsImage0([&] { EXPECT_EQ(S_OK, pipeline->nextView(&first, nullptr)); });
    f.images->waitEntered(0);
    // The second worker takes view 2; image 0 is being loaded, nothing is
    // requested, so it pulls view 1 forward and loads image 1 itself.
    std::uint32_t second = 9;
    std::thread pullsForward([&] { EXPECT_EQ(S_OK, pipeline->nextView(&second, nullptr)); });
    f.images->waitEntered(1);
    EXPECT_EQ(1, neighbourhoodCachePins(cache.get(), 1));
    EXPECT_EQ(S_OK, images->cancel());
    f.images->open(0);
    f.images->open(1);
    loadsImage0.join();
    pullsForward.join();
    EXPECT_EQ(0u, first);
    EXPECT_EQ(2u, second);
    std::uint32_t view = 9;
    EXPECT_EQ(E_FAIL, pipeline->nextView(&view, nullptr));
    EXPECT_EQ(S_OK, images->releaseView(first));
    EXPECT_EQ(S_OK, images->releaseView(second));
    for (std::uint32_t image = 0; image < 3; ++image)
        EXPECT_EQ(0, neighbourhoodCachePins(cache.get(), image)) << image;
}

// A view whose images fail to load is not handed out; it is unpinned, so
// its images do not stay in the cache for the rest of the run.
TEST(DepthMapPipelineTest, ViewThatFailsToLoadIsUnpinned)
{
    // View 0 needs images 0 and 1; view 2 only image 2.
    CacheFixture f({{1}, {0}, {}});
    f.images->failing[1] = true;
    Holder<IImageNeighbourhoodCache> cache = f.cache(1);
    Holder<IImagePriorPipeline> pipeline = makePipeline(cache.get(), 1);
    std::uint32_t view = 9;
    EXPECT_EQ(E_FAIL, pipeline->nextView(&view, nullptr));
    EXPECT_EQ(9u, view);
    EXPECT_EQ(0, neighbourhoodCachePins(cache.get(), 0));
    EXPECT_EQ(0, neighbourhoodCachePins(cache.get(), 1));
    // The next view's images push them out of the cache.
    std::uint32_t position = 0;
    std::uint32_t next[] = {2};
    ASSERT_EQ(S_OK, cache->acquireNeighbourhood(next, 1, &position));
    EXPECT_EQ(1u, present(cache.get()));
    EXPECT_EQ(-1, neighbourhoodCachePins(cache.get(), 0));
}

// A loader that takes a requested key but cannot record it as loading (out
// of memory) still loads it: the worker whose view needs it then finds it
// loaded instead of counting it loaded while nobody loads it.
TEST(DepthMapPipelineTest, LoaderThatCannotRecordAKeyStillLoadsIt)
{
    // View 0 needs images 0 and 1.
    CacheFixture f({{1}, {0}});
    f.images->gate(0);
    Holder<IImageNeighbourhoodCache> cache = f.cache(100);
    Holder<IImagePriorPipeline> pipeline = makePipeline(cache.get(), 1);
    Holder<IDepthMapPipeline> images;
    ASSERT_EQ(S_OK, queryInterface(pipeline.get(), images.put()));

    // The worker requests both images and loads image 0 itself; image 1 stays
    // requested until the loader takes it.
    std::uint32_t view = 9;
    std::thread worker([&] { EXPECT_EQ(S_OK, pipeline->nextView(&view, nullptr)); });
    f.images->waitEntered(0);
    std::thread loader([&] {
        testing::failLoadRecordsOnThisThread(1);
        EXPECT_EQ(S_OK, images->runLoader(nullptr));
        testing::failLoadRecordsOnThisThread(0);
    });
    loader.join();
    f.images->open(0);
    worker.join();
    ASSERT_EQ(0u, view);
    EXPECT_EQ(1, f.images->made[1].load());
    ASSERT_TRUE(cache->isEntryLoaded(1)); // otherwise the reads below would wait for ever
    Holder<IRasterImage> image;
    EXPECT_EQ(S_OK, images->getEntryData(1, image.put(), nullptr));
    EXPECT_EQ(S_OK, images->releaseView(view));
}

} // namespace
} // namespace vm
