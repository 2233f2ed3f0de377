/*
 * Drives the view image loader from the test thread while its worker threads run, and checks what
 * requesters are told, what stays in memory and what shutdown leaves behind. Workers post answers
 * to a queue that the test thread must pump, so a test can look at the state between an answer
 * being posted and being delivered. A hook gate parks a worker at a named point for one cookie,
 * which turns races over eviction, trimming and shutdown into fixed sequences. Those tests park
 * the worker, queue requests behind it, arm the next point if one is needed, then release it. Fake
 * images with invented byte sizes exercise the budgets without using real memory.
 */
#include "applications/ui/loader/view_image_loader.h"

#include "applications/core/text/guid_value.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/ui/loader/image_notification.h"
#include "applications/ui/loader/loader_object.h"
#include "applications/ui/loader/signalling_queue.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Turns each byte into one UTF-16 unit, which is right for ASCII alone. A two-byte UTF-8 letter
// would become two units, so names passed here must stay ASCII.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// An image that only reports a byte size and notes being persisted.
class SizedImage final : public ComObject<SizedImage, ILoaderImage> {
public:
    HRESULT init(std::uint64_t bytes)
    {
        bytes_ = bytes;
        return S_OK;
    }
    HRESULT getSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = *h = 1;
        return S_OK;
    }
    HRESULT getPixels(std::uint32_t**) override { return E_FAIL; }
    std::uint64_t getByteSize() override { return bytes_; }
    HRESULT persist(IFileDiskCache*, IUnknown*) override
    {
        persisted.store(true);
        return S_OK;
    }
    // Atomic so that a test can read it whichever thread made the loader persist the image.
    std::atomic<bool> persisted{false};

private:
    std::uint64_t bytes_ = 0;
};

Holder<ILoaderImage> sized(std::uint64_t bytes)
{
    Holder<ILoaderImage> image;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_EQ(S_OK, (createObject<ILoaderImage, SizedImage>(image.put(), bytes)));
    return image;
}
// The cast is unchecked, so pass only images made by sized(); an image the loader decoded from a
// file is another type.
bool persisted(ILoaderImage* image) { return static_cast<SizedImage*>(image)->persisted.load(); }

// Notes every callback; obsolete cookies are answered true.
class Requester final : public ComObject<Requester, IImageRequester, ILoaderDetach> {
public:
    // One recorded callback. The holder keeps the image alive after the loader drops it, so
    // comparing addresses later compares live objects. A failure is stored with an empty image and
    // kind 0.
    struct Answer {
        std::uint32_t cookie;
        HRESULT result;
        Holder<ILoaderImage> image;
        std::uint32_t kind;
    };
    HRESULT onRequestQueued(std::uint32_t cookie, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counts queueing per cookie, so a test can tell a request that went to a worker from one
        // served from memory or refused as a duplicate.
        ++queued[cookie];
        return S_OK;
    }
    HRESULT onImageLoaded(ILoaderImage* image, std::uint32_t cookie, std::int32_t, std::int32_t, std::int32_t,
                          std::uint32_t kind) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers.push_back({cookie, S_OK, Holder<ILoaderImage>(image), kind});
        // Stays true once an answer has followed a detach; the shutdown test reads it at the end.
        calledAfterDetach |= detached > 0;
        return S_OK;
    }
    HRESULT onImageFailed(std::uint32_t cookie, HRESULT result, std::int32_t, std::int32_t, std::int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers.push_back({cookie, result, {}, 0});
        calledAfterDetach |= detached > 0;
        return S_OK;
    }
    bool isRequestObsolete(std::uint32_t cookie, std::int32_t, std::int32_t, std::int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return obsolete.count(cookie) != 0;
    }
    void detachLoader() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++detached;
    }
    std::size_t answerCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers.size();
    }
    // Copies the matches under the lock, in order of arrival, so the caller can inspect them while
    // further callbacks append to the list.
    std::vector<Answer> answersOf(std::uint32_t cookie)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Answer> out;
        for (const Answer& a : answers)
            if (a.cookie == cookie)
                out.push_back(a);
        return out;
    }
    int queuedCount(std::uint32_t cookie)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Indexing the map adds a zero for a cookie not seen before, so asking about a request
        // that was never queued gives 0.
        return queued[cookie];
    }

    std::mutex mutex_;
    std::vector<Answer> answers;
    std::map<std::uint32_t, int> queued;
    std::set<std::uint32_t> obsolete;
    int detached = 0;
    bool calledAfterDetach = false;
};

Holder<Requester> makeRequester()
{
    Holder<IImageRequester> r;
    EXPECT_EQ(S_OK, (createObject<IImageRequester, Requester>(r.put())));
    // Created through the interface, then cast back to the concrete type so that tests can reach
    // the recorded fields.
    return Holder<Requester>(static_cast<Requester*>(r.get()));
}

// Holds a worker at a chosen point for a chosen cookie until released.
class Gate final : public LoaderWorkHook {
public:
    enum Point { before, loaded, after };
    // Sets the next stop. It can be called while a worker is still held at the previous one, and
    // it must come before the release that lets the worker run on, or the worker could pass the
    // new point first.
    void arm(Point point, std::uint32_t cookie)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        point_ = point;
        cookie_ = cookie;
        armed_ = true;
        reached_.reset();
    }
    void waitReached() { ASSERT_EQ(WaitResult::Signalled, reached_.wait(120000)); }
    void release() { released_.set(); }
    void beforeWork(std::uint32_t, const LoaderQueueItem& item) override { hold(before, item.cookie); }
    void afterLoad(std::uint32_t, const LoaderQueueItem& item) override { hold(loaded, item.cookie); }
    void afterAnswer(std::uint32_t, const LoaderQueueItem& item) override { hold(after, item.cookie); }
    void onStopping() override { stopping.set(); }
    Event stopping{true};

private:
    // Called on the worker at each of the three points. It returns at once unless both point and
    // cookie match the armed pair; otherwise it reports its arrival and blocks until release().
    void hold(Point point, std::uint32_t cookie)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The requester is not compared, so a cookie used for a hold should be unique among
            // the requests that can reach that point.
            if (!armed_ || point != point_ || cookie != cookie_)
                return;
            // One arming gives one hold: a cookie that comes past the same point again runs
            // straight through.
            armed_ = false;
            released_.reset(); // a release of the previous hold must not pass this one
        }
        // Set after released_ has been reset. In the other order a test could wake, call release()
        // and have that release wiped out, leaving the worker blocked for good.
        reached_.set();
        // Waits outside the mutex, since the test calls arm() during a hold and would deadlock if
        // the worker still owned it.
        released_.wait(kInfiniteWait);
    }
    std::mutex mutex_;
    Point point_ = before;
    std::uint32_t cookie_ = 0;
    bool armed_ = false;
    Event reached_{true};
    Event released_{true};
};

// Builds a loader over a disk cache in a temporary folder, with a main queue that runs when the
// test pumps it and with the gate installed as work hook.
class ViewImageLoaderTest : public testing::TempFolderTest {
protected:
    ViewImageLoaderTest() : TempFolderTest("vm-view-loader") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, wide((dir_ / "cache").string()).c_str(), cache.put()));
        ASSERT_EQ(S_OK, createTaskExecutor(executor.put()));
        ASSERT_EQ(S_OK, createSignallingQueue(executor.get(), &posted, queue.put()));
        ViewImageLoaderSetup setup;
        setup.diskCache = cache.get();
        setup.mainQueue = queue.get();
        ASSERT_EQ(S_OK, createViewImageLoaderForTest(setup, LoaderHooks{}, &gate, loader.put()));
    }
    void TearDown() override
    {
        // Comes first because shutdownLoader() waits for the worker threads; a test that failed
        // during a hold would otherwise hang here.
        gate.release();
        if (loader)
            loader->shutdownLoader();
        loader.reset();
        // Runs whatever is still posted after the loader is shut down, so leftover answers are
        // used up before the cache closes.
        executor->RunPending();
        if (cache)
            cache->close();
        TempFolderTest::TearDown();
    }
    std::u16string writePng(const std::string& leaf, std::uint32_t w, std::uint32_t h, std::uint32_t colour)
    {
        // Widened before multiplying, so the pixel count is not computed in 32 bits. Each pixel is
        // four bytes, hence the row stride of w * 4 below.
        std::vector<std::uint32_t> pixels(std::size_t(w) * h, colour);
        const std::u16string path = wide((dir_ / leaf).string());
        ImagingHelper helper;
        EXPECT_EQ(S_OK, helper.writeImageFile(path.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, w, h,
                                              w * 4, pixels.data()));
        return path;
    }
    // Runs the main queue until `done` holds; false after a generous
    // deadline (a hang, not a slow machine).
    bool pumpUntil(const std::function<bool()>& done)
    {
        return pumpSignallingQueueUntil(executor.get(), posted, 120000, done);
    }
    // Blocks the whole-image thread on a request of its own.
    void holdMainThread(Requester* r)
    {
        // Cookie 99 is kept for this blocker. Arming precedes the request, since the worker may
        // pick the request up immediately.
        gate.arm(Gate::before, 99);
        ASSERT_EQ(S_OK, loader->requestImage(blocker.c_str(), kImageKindFullImage, r, 99));
        gate.waitReached();
    }

    Holder<IFileDiskCache> cache;
    Holder<ITaskExecutor> executor;
    // Handed by address to the queue and waited on by pumpUntil(). Declared before the queue so
    // that it is destroyed after it.
    Event posted{false};
    Holder<ITaskExecutor> queue;
    // The loader keeps a pointer to this hook, so it is declared before the loader and outlives
    // it.
    Gate gate;
    Holder<IViewImageLoader> loader;
    // Names no existing file, so the blocking request leaves no image in memory that could disturb
    // the byte totals.
    std::u16string blocker = u"/no/such/blocker.png";
};

TEST_F(ViewImageLoaderTest, RequestsShareEntriesAndAreAnsweredOnlyThroughTheMainQueue)
{
    const std::u16string photo = writePng("photo.png", 30, 20, 0xFF102030u);
    Holder<Requester> first = makeRequester(), second = makeRequester(), idle = makeRequester();
    // With the worker parked, the next requests stay queued and their return values and counts do
    // not depend on timing.
    holdMainThread(idle.get());
    EXPECT_EQ(S_OK, loader->requestImage(photo.c_str(), kImageKindFullImage, first.get(), 1));
    // The same requester, cookie, name and kind are already waiting, so the call returns 1 and
    // queues nothing. The second requester below may use the same cookie, because the pair is what
    // identifies a request.
    EXPECT_EQ(1, loader->requestImage(photo.c_str(), kImageKindFullImage, first.get(), 1));
    EXPECT_EQ(S_OK, loader->requestImage(photo.c_str(), kImageKindFullImage, second.get(), 1));
    EXPECT_EQ(1, first->queuedCount(1));
    EXPECT_EQ(1, second->queuedCount(1));
    // The entry exists from the moment it is requested, before anything is loaded. The thumbnail
    // of the same file is a separate entry and is not created along with it.
    EXPECT_EQ(1, loader->hasImage(photo.c_str(), kImageKindFullImage));
    EXPECT_EQ(0, loader->hasImage(photo.c_str(), kImageKindThumbnail));
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return first->answerCount() == 1 && second->answerCount() == 1; }));
    const auto a = first->answersOf(1), b = second->answersOf(1);
    ASSERT_EQ(S_OK, a[0].result);
    EXPECT_EQ(a[0].image.get(), b[0].image.get()); // one entry
    std::uint32_t w = 0, h = 0, *pixels = nullptr;
    ASSERT_EQ(S_OK, a[0].image->getSize(&w, &h));
    EXPECT_EQ(30u, w);
    EXPECT_EQ(20u, h);
    ASSERT_EQ(S_OK, a[0].image->getPixels(&pixels));
    EXPECT_EQ(0xFF102030u, pixels[0]);

    // Already in memory: still answered later, never inside the call.
    EXPECT_EQ(S_OK, loader->requestImage(photo.c_str(), kImageKindFullImage, first.get(), 2));
    EXPECT_EQ(0u, first->answersOf(2).size());
    // An image in memory needs no worker, so onRequestQueued is not called for this cookie.
    EXPECT_EQ(0, first->queuedCount(2));
    ASSERT_TRUE(pumpUntil([&] { return first->answersOf(2).size() == 1; }));
    EXPECT_EQ(a[0].image.get(), first->answersOf(2)[0].image.get());
    Holder<ILoaderImage> loaded;
    ASSERT_EQ(S_OK, loader->getLoadedImage(photo.c_str(), kImageKindFullImage, loaded.put()));
    EXPECT_EQ(a[0].image.get(), loaded.get());
    // Kinds do not stand in for one another: the whole image is loaded, yet asking for the
    // thumbnail fails.
    EXPECT_EQ(E_FAIL, loader->getLoadedImage(photo.c_str(), kImageKindThumbnail, loaded.put()));
    EXPECT_EQ(E_POINTER, loader->getLoadedImage(photo.c_str(), kImageKindFullImage, nullptr));
}

TEST_F(ViewImageLoaderTest, ARequestIsPendingUntilItsAnswerIsPosted)
{
    const std::u16string photo = writePng("photo.png", 30, 20, 0xFF102030u);
    Holder<Requester> r = makeRequester(), idle = makeRequester();
    EXPECT_EQ(0u, loaderPendingRequestCount(loader.get()));
    holdMainThread(idle.get());
    EXPECT_EQ(1u, loaderPendingRequestCount(loader.get())) << "the held request is being worked on";
    EXPECT_EQ(S_OK, loader->requestImage(photo.c_str(), kImageKindFullImage, r.get(), 1));
    // A repeated request adds nothing to the count: one blocker and one photo request make 2.
    EXPECT_EQ(1, loader->requestImage(photo.c_str(), kImageKindFullImage, r.get(), 1));
    EXPECT_EQ(2u, loaderPendingRequestCount(loader.get())) << "one queued behind it, asked twice";
    // The worker held just after posting the photo's answer: nothing is
    // pending, though the answer has not reached the requester yet.
    gate.arm(Gate::after, 1);
    // Frees the blocker; the worker then finishes it, takes the photo and stops again after
    // posting its answer.
    gate.release();
    gate.waitReached();
    EXPECT_EQ(0u, loaderPendingRequestCount(loader.get()));
    // The main queue has not been pumped, so the posted answer is still undelivered.
    EXPECT_EQ(0, r->answerCount());
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return r->answerCount() == 1 && idle->answerCount() == 1; }));
    EXPECT_EQ(0u, loaderPendingRequestCount(loader.get()));
    EXPECT_EQ(0u, loaderPendingRequestCount(nullptr));
}

TEST_F(ViewImageLoaderTest, FailuresObsoleteRequestsAndKindsAreReported)
{
    const std::u16string photo = writePng("photo.png", 400, 300, 0xFF405060u);
    Holder<Requester> r = makeRequester();
    // Filled in before the request is made, while no callback can be reading the set.
    r->obsolete.insert(5);
    EXPECT_EQ(S_OK, loader->requestImage(photo.c_str(), kImageKindFullImage, r.get(), 5));
    EXPECT_EQ(S_OK, loader->requestImage(u"*0A1B2C3D-0000-0000-0000-000000000000_1.png$ortho", kImageKindFullImage,
                                         r.get(), 6));
    // Thumbnail and pinned requests use other entries than the obsolete whole-image request, so
    // their success leaves that entry empty for the check below.
    EXPECT_EQ(S_OK, loader->requestImage(photo.c_str(), kImageKindThumbnail, r.get(), 7));
    EXPECT_EQ(S_OK, loader->requestImage(photo.c_str(), kImageKindPinnedImage, r.get(), 8));
    EXPECT_EQ(S_OK, loader->requestTile(u"map", kImageKindMapTile, 3, 1, 2, r.get(), 9));
    ASSERT_TRUE(pumpUntil([&] { return r->answerCount() == 5; }));
    EXPECT_EQ(E_ABORT, r->answersOf(5)[0].result);
    // Dropped before any work: the entry is still empty.
    Holder<ILoaderImage> none;
    EXPECT_EQ(E_FAIL, loader->getLoadedImage(photo.c_str(), kImageKindFullImage, none.put()));
    EXPECT_EQ(kLoaderInvalidName, r->answersOf(6)[0].result);
    const auto thumb = r->answersOf(7)[0];
    ASSERT_EQ(S_OK, thumb.result);
    EXPECT_EQ(1u, thumb.kind);
    std::uint32_t w = 0, h = 0;
    thumb.image->getSize(&w, &h);
    // 400 x 300 is scaled by 0.4 in both directions, giving 160 x 120 with the proportions kept.
    EXPECT_EQ(160u, w);
    EXPECT_EQ(120u, h);
    EXPECT_EQ(1u, r->answersOf(8)[0].kind); // kind 5 & 3
    EXPECT_EQ(E_NOTIMPL, r->answersOf(9)[0].result);
    LoaderStatistics stats;
    ASSERT_EQ(S_OK, getLoaderStatistics(loader.get(), &stats));
    // Cookies 5, 6 and 9: the obsolete request, the invalid name and the tile. The obsolete one
    // counts as a failure too.
    EXPECT_EQ(3u, stats.failed);
    EXPECT_EQ(E_INVALIDARG,
              loader->addTileEntry(photo.c_str(), kImageKindFullImage, 0, 0, 0, nullptr, nullptr, nullptr, 0));
}

TEST_F(ViewImageLoaderTest, EvictionFollowsAgeTheSideBudgetAndSparesPinnedImages)
{
    constexpr std::uint64_t MB = 1000000;
    struct Add {
        const char16_t* name;
        std::uint32_t kind;
        std::uint64_t bytes;
        bool evicted;
    };
    // 4 + 4 MB of thumbnails stay within the side budget; the third makes
    // 12 MB, so the oldest thumbnail goes; whole images go oldest first
    // until at most 275,251,200 bytes remain; the pinned image stays.
    const Add adds[] = {
        {u"t1", kImageKindThumbnail, 4 * MB, true},   {u"p", kImageKindPinnedImage, 500 * MB, false},
        {u"a", kImageKindFullImage, 100 * MB, true},  {u"t2", kImageKindThumbnail, 4 * MB, false},
        {u"b", kImageKindFullImage, 100 * MB, true},  {u"t3", kImageKindThumbnail, 4 * MB, false},
        {u"c", kImageKindFullImage, 100 * MB, false}, {u"d", kImageKindFullImage, 100 * MB, false},
    };
    // Keeps a reference to each image, so persisted() can still be asked after the loader has let
    // an image go.
    std::vector<Holder<ILoaderImage>> images;
    // Adding order is age order. Counted without the pinned 500 MB, the total reaches 212 MB at
    // t3, where t1 leaves and makes it 208. With c it is 308 and with d 408, above the budget of
    // 393,216,000; a and b go, which brings it back to 208, below the trim target.
    for (const Add& add : adds) {
        images.push_back(sized(add.bytes));
        ASSERT_EQ(S_OK, loader->addImageEntry(add.name, add.kind, nullptr, images.back().get(), nullptr, 0));
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(adds[i].evicted, persisted(images[i].get()));
        Holder<ILoaderImage> back;
        EXPECT_EQ(adds[i].evicted ? E_FAIL : S_OK, loader->getLoadedImage(adds[i].name, adds[i].kind, back.put()));
        EXPECT_EQ(1, loader->hasImage(adds[i].name, adds[i].kind)); // evicted entries stay reloadable
    }
    // The pinned image is not counted after the trim either, so the next
    // image fits beside what is left and stays.
    EXPECT_EQ(208 * MB, loaderTotalBytes(loader.get()));
    // 208 + 100 = 308 MB, still within the budget. Had the pinned 500 MB been counted, this image
    // would have set off another trim.
    Holder<ILoaderImage> next = sized(100 * MB);
    ASSERT_EQ(S_OK, loader->addImageEntry(u"e", kImageKindFullImage, nullptr, next.get(), nullptr, 0));
    EXPECT_FALSE(persisted(next.get()));
    EXPECT_EQ(308 * MB, loaderTotalBytes(loader.get()));
    // A fifth of the whole budget, 78,643,200 bytes.
    EXPECT_EQ(393216000u / 5, loader->getBudgetFifth());
}

TEST_F(ViewImageLoaderTest, TotalsDoNotWrapAtFourGigabytes)
{
    // In 32 bits this size would wrap to 100 and look tiny. Being persisted at once shows that the
    // sum is kept in 64 bits, and that an image too big for the budget is evicted even when it is
    // the one just added.
    Holder<ILoaderImage> huge = sized((std::uint64_t(1) << 32) + 100);
    ASSERT_EQ(S_OK, loader->addImageEntry(u"huge", kImageKindFullImage, nullptr, huge.get(), nullptr, 0));
    EXPECT_TRUE(persisted(huge.get()));
    EXPECT_EQ(0u, loaderTotalBytes(loader.get()));
    // Removing listed entries takes their bytes off again.
    Holder<ILoaderImage> small = sized(1000), pinned = sized(5000);
    ASSERT_EQ(S_OK, loader->addImageEntry(u"s", kImageKindThumbnail, nullptr, small.get(), nullptr, 0));
    ASSERT_EQ(S_OK, loader->addImageEntry(u"p", kImageKindPinnedImage, nullptr, pinned.get(), nullptr, 0));
    // The thumbnail's 1000 bytes count in both the overall and the side total; the pinned 5000
    // count in neither.
    EXPECT_EQ(1000u, loaderTotalBytes(loader.get()));
    EXPECT_EQ(1000u, loaderSideTotalBytes(loader.get()));
    EXPECT_EQ(1, loader->removeImage(u"s", kImageKindThumbnail));
    // Removal takes the entry itself away, unlike eviction, so a second removal finds nothing and
    // hasImage() then answers 0.
    EXPECT_EQ(0, loader->removeImage(u"s", kImageKindThumbnail));
    EXPECT_EQ(1, loader->removeImage(u"p", kImageKindPinnedImage));
    EXPECT_EQ(0u, loaderTotalBytes(loader.get()));
    EXPECT_EQ(0u, loaderSideTotalBytes(loader.get()));
    EXPECT_EQ(0, loader->hasImage(u"s", kImageKindThumbnail));
}

// The second queued request of an entry meets an evicted image, before
// its work starts or between finding the entry loaded and answering: it
// is loaded again, never answered with the released image.
TEST_F(ViewImageLoaderTest, EntryEvictedWhileQueuedIsLoadedAgain)
{
    const std::u16string photo = writePng("photo.png", 64, 32, 0xFF223344u);
    for (Gate::Point point : {Gate::before, Gate::loaded}) {
        SCOPED_TRACE(int(point));
        Holder<Requester> idle = makeRequester(), r = makeRequester();
        // The first round leaves a loaded photo behind. Without this removal the second round
        // would be answered from memory, no request would be queued and the gate would never be
        // reached.
        loader->removeImage(photo.c_str(), kImageKindFullImage);
        holdMainThread(idle.get());
        ASSERT_EQ(S_OK, loader->requestImage(photo.c_str(), kImageKindFullImage, r.get(), 1));
        ASSERT_EQ(S_OK, loader->requestImage(photo.c_str(), kImageKindFullImage, r.get(), 2));
        gate.arm(point, 1); // newest first: cookie 2 loads, cookie 1 waits here
        // Frees the blocker, not the new hold: hold() resets the release event when cookie 1
        // arrives.
        gate.release();
        gate.waitReached();
        // One byte over the budget of 393,216,000, so adding it forces a trim whatever else is
        // listed.
        Holder<ILoaderImage> filler = sized(393216001);
        ASSERT_EQ(S_OK, loader->addImageEntry(u"filler", kImageKindFullImage, nullptr, filler.get(), nullptr, 0));
        Holder<ILoaderImage> gone;
        EXPECT_EQ(E_FAIL, loader->getLoadedImage(photo.c_str(), kImageKindFullImage, gone.put()));
        gate.release();
        ASSERT_TRUE(pumpUntil([&] { return r->answerCount() == 2; }));
        const auto one = r->answersOf(1), two = r->answersOf(2);
        ASSERT_EQ(S_OK, one[0].result);
        ASSERT_TRUE(one[0].image);
        EXPECT_NE(one[0].image.get(), two[0].image.get()); // a fresh load
        std::uint32_t* pixels = nullptr;
        ASSERT_EQ(S_OK, one[0].image->getPixels(&pixels));
        // Pixel 2047, the last of 64 x 32, shows that the reloaded image is complete.
        EXPECT_EQ(0xFF223344u, pixels[64 * 32 - 1]);
    }
}

// Trimming answers a queued request whose entry is loaded; it is then no
// longer pending, so the same requester and cookie queue again.
TEST_F(ViewImageLoaderTest, RequestAnsweredDuringTrimmingCanBeQueuedAgain)
{
    const std::u16string photo = writePng("photo.png", 16, 16, 0xFF0000FFu);
    Holder<Requester> idle = makeRequester(), r = makeRequester();
    holdMainThread(idle.get());
    ASSERT_EQ(S_OK, loader->requestImage(photo.c_str(), kImageKindFullImage, r.get(), 1));
    ASSERT_EQ(S_OK, loader->requestImage(photo.c_str(), kImageKindFullImage, r.get(), 2));
    gate.arm(Gate::after, 2); // cookie 1 stays queued behind a loaded entry
    gate.release();
    gate.waitReached();
    Holder<ILoaderImage> filler = sized(393216001);
    // The trim wants to evict the photo while cookie 1 still waits for it, so it posts the answer
    // with the image first. The worker is parked, so the answer cannot have come from there.
    ASSERT_EQ(S_OK, loader->addImageEntry(u"filler", kImageKindFullImage, nullptr, filler.get(), nullptr, 0));
    ASSERT_TRUE(pumpUntil([&] { return r->answersOf(1).size() == 1; }));
    EXPECT_EQ(S_OK, r->answersOf(1)[0].result);
    EXPECT_TRUE(r->answersOf(1)[0].image);
    // S_OK rather than 1: the answered request no longer counts as a duplicate. The photo has been
    // evicted, so it goes to a worker and the queued count rises to 2.
    EXPECT_EQ(S_OK, loader->requestImage(photo.c_str(), kImageKindFullImage, r.get(), 1));
    EXPECT_EQ(2, r->queuedCount(1));
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return r->answersOf(1).size() == 2; }));
    EXPECT_EQ(S_OK, r->answersOf(1)[1].result);
}

// Shutdown waits for the threads, detaches the requesters still queued and
// calls nobody afterwards, also for answers posted before it.
TEST_F(ViewImageLoaderTest, ShutdownDetachesQueuedRequestersAndCallsNobodyAfterwards)
{
    const std::u16string photo = writePng("photo.png", 8, 8, 0xFF00FF00u);
    Holder<Requester> idle = makeRequester(), early = makeRequester(), queued = makeRequester();
    ASSERT_EQ(S_OK, loader->requestImage(photo.c_str(), kImageKindFullImage, early.get(), 1));
    ASSERT_TRUE(pumpUntil([&] { return early->answerCount() == 1; }));
    // The photo is in memory after the first answer, so this one is posted straight away and waits
    // in the main queue through the shutdown.
    ASSERT_EQ(S_OK, loader->requestImage(photo.c_str(), kImageKindFullImage, early.get(), 2)); // posted, not run
    holdMainThread(idle.get());
    for (std::uint32_t cookie = 1; cookie <= 3; ++cookie)
        ASSERT_EQ(S_OK, loader->requestImage((photo + u"x").c_str(), kImageKindFullImage, queued.get(), cookie));
    // Runs on its own thread because shutdownLoader() blocks until the parked worker ends, and
    // that worker needs the release made below.
    std::thread stopper([&] { EXPECT_EQ(S_OK, loader->shutdownLoader()); });
    // The release must wait for this signal. Freed any earlier, the worker could go on to the
    // three queued requests, and they would be answered instead of detached.
    EXPECT_EQ(WaitResult::Signalled, gate.stopping.wait(120000));
    EXPECT_TRUE(loaderHostOf(loader.get())->isStopping());
    gate.release(); // the busy thread finishes its item, then ends
    stopper.join();
    // One detach per queued request, not per requester or entry: the three cookies share both.
    EXPECT_EQ(3, queued->detached);
    // The blocker was already being worked on, not queued, so its requester is not detached.
    EXPECT_EQ(0, idle->detached);
    // Only the answer posted before shutdown waits; the busy thread's
    // answer was never posted.
    Holder<ITaskExecutorStatistics> waiting;
    ASSERT_EQ(S_OK, executor->QueryInterface(ITaskExecutorStatistics::IID_, reinterpret_cast<void**>(waiting.put())));
    EXPECT_EQ(1u, waiting->GetPendingCount());
    // Runs the answer posted before shutdown; it finds the loader stopped and leaves the requester
    // alone, so the count stays at 1.
    executor->RunPending();
    EXPECT_EQ(1u, early->answerCount());
    EXPECT_EQ(0u, idle->answerCount());
    EXPECT_EQ(0u, queued->answerCount());
    EXPECT_EQ(E_ABORT, loader->requestImage(photo.c_str(), kImageKindFullImage, queued.get(), 9));
    // A second shutdown is harmless, which TearDown relies on when it shuts the same loader down
    // again.
    EXPECT_EQ(S_OK, loader->shutdownLoader());
    executor->RunPending();
    EXPECT_FALSE(queued->calledAfterDetach);
    EXPECT_EQ(0u, queued->answerCount());
}

TEST_F(ViewImageLoaderTest, ChangedFilesAndAliasesAreTakenOut)
{
    const std::u16string photo = writePng("photo.png", 8, 8, 0xFF00FF00u);
    Holder<ILoaderImage> image = sized(64), tile = sized(64);
    // With an alias the entry is listed under the alias and not under the path, but it still
    // remembers which file it came from.
    ASSERT_EQ(S_OK, loader->addImageEntry(photo.c_str(), kImageKindFullImage, u"alias", image.get(), nullptr, 0));
    ASSERT_EQ(S_OK,
              loader->addTileEntry(photo.c_str(), kImageKindDeepZoomColour, 1, 2, 3, nullptr, tile.get(), nullptr, 0));
    EXPECT_EQ(1, loader->hasImage(u"alias", kImageKindFullImage));
    EXPECT_EQ(0, loader->hasImage(photo.c_str(), kImageKindFullImage));
    EXPECT_EQ(1, loader->hasTile(photo.c_str(), kImageKindDeepZoomColour, 1, 2, 3));
    // Column and row are not interchangeable: 2, 3 and 3, 2 are different tiles.
    EXPECT_EQ(0, loader->hasTile(photo.c_str(), kImageKindDeepZoomColour, 1, 3, 2));
    EXPECT_EQ(S_OK, loader->dropChangedFile(photo.c_str())); // unchanged: nothing goes
    EXPECT_EQ(1, loader->hasImage(u"alias", kImageKindFullImage));
    writePng("photo.png", 9, 9, 0xFF0000FFu);
    // A later write time (the file system may keep whole seconds).
    std::filesystem::last_write_time(dir_ / "photo.png",
                                     std::filesystem::last_write_time(dir_ / "photo.png") + std::chrono::hours(1));
    // Matches by source file, so the alias entry and the tile both go although neither is listed
    // as a whole image under this path.
    EXPECT_EQ(S_OK, loader->dropChangedFile(photo.c_str()));
    EXPECT_EQ(0, loader->hasImage(u"alias", kImageKindFullImage));
    EXPECT_EQ(0, loader->hasTile(photo.c_str(), kImageKindDeepZoomColour, 1, 2, 3));
    // A missing file with no entries is not an error.
    EXPECT_EQ(S_OK, loader->dropChangedFile(u"/no/such/file.png"));
}

// Entries made without a position are whole images; every kind and
// position of one name shares the name's cache file.
TEST(LoaderEntries, WholeImagePositionAndOneCacheNamePerName)
{
    // Mixes both separators, so the leaf name must be cut at the last one of either sort.
    const char16_t* name = u"C:\\shoot/day 1\\IMG_0042.JPG";
    char hex[16];
    StringHolder text;
    ASSERT_EQ(S_OK, setString(text, name));
    // The hash covers the full name, folders included, so equal leaf names in different folders
    // can be told apart. Eight hex digits and the terminator fit easily.
    std::snprintf(hex, sizeof hex, "%x", hashString(text));
    const std::u16string want = u"IMG_0042.JPG." + wide(hex);
    Holder<LoaderEntry> whole, tile;
    ASSERT_EQ(S_OK, createLoaderEntryFor(whole.put(), name, kImageKindThumbnail | kLoaderStatusAlias, 77));
    ASSERT_EQ(S_OK, createLoaderEntryAt(tile.put(), name, kImageKindDeepZoomDepth, 3, 5, 7, 0));
    EXPECT_EQ(-1, whole->key().level);
    EXPECT_EQ(-1, whole->key().column);
    EXPECT_EQ(-1, whole->key().row);
    // The alias flag passed in with the kind is stripped from the key but kept in the status, so
    // flags do not split one image into two entries.
    EXPECT_EQ(kImageKindThumbnail, whole->key().kind);
    EXPECT_EQ(kImageKindThumbnail | kLoaderStatusAlias, whole->status);
    EXPECT_EQ(77u, whole->fileTime);
    EXPECT_EQ(3, tile->key().level);
    EXPECT_EQ(5, tile->key().column);
    EXPECT_EQ(7, tile->key().row);
    // A thumbnail and a depth tile of the same name must give the same cache file name: leaf, dot,
    // hash, with neither kind nor position in it.
    for (LoaderEntry* entry : {whole.get(), tile.get()}) {
        Holder<IGuidValue> key;
        ASSERT_EQ(S_OK, entry->cacheKey()->QueryInterface(IGuidValue::IID_, reinterpret_cast<void**>(key.put())));
        char16_t buffer[64];
        ASSERT_EQ(S_OK, key->FormatText(buffer, 64));
        EXPECT_EQ(want, std::u16string(buffer));
    }
}

TEST(ViewImageLoaderCreation, NeedsACacheAndAMainQueue)
{
    ViewImageLoaderSetup setup;
    Holder<IViewImageLoader> loader;
    // The setup is empty here as well, so this code shows that the output pointer is checked
    // first.
    EXPECT_EQ(E_POINTER, createViewImageLoader(setup, nullptr));
    EXPECT_EQ(E_INVALIDARG, createViewImageLoader(setup, loader.put()));
    EXPECT_FALSE(loader);
    LoaderStatistics stats;
    EXPECT_EQ(E_INVALIDARG, getLoaderStatistics(nullptr, &stats));
}

// A loader whose events or threads cannot all be made fails with the
// step's code and stops what it had started.
TEST_F(ViewImageLoaderTest, CreationFailuresAreReportedAndUndone)
{
    ViewImageLoaderSetup setup;
    setup.diskCache = cache.get();
    setup.mainQueue = queue.get();
    // Fails at the first step and at two later ones, so that undoing is tried with nothing, some
    // and more already started.
    for (int after : {0, 4, 9}) {
        SCOPED_TRACE(after);
        Holder<IViewImageLoader> failed;
        testing::failEventCreationAfter(after);
        const HRESULT events = createViewImageLoader(setup, failed.put());
        // Switched off before the results are checked; left on, it would also break the thread
        // step below, which must fail with its own code.
        testing::failEventCreationAfter(-1);
        EXPECT_TRUE(FAILED(events));
        EXPECT_NE(E_FAIL, events); // the system's code, not the thread step's
        EXPECT_FALSE(failed);
        testing::failThreadStartAfter(after);
        const HRESULT threads = createViewImageLoader(setup, failed.put());
        testing::failThreadStartAfter(-1);
        EXPECT_EQ(E_FAIL, threads);
        EXPECT_FALSE(failed);
    }
    Holder<IViewImageLoader> working;
    // The failed attempts used the same cache and queue as this one, so success shows that they
    // left both usable.
    ASSERT_EQ(S_OK, createViewImageLoader(setup, working.put()));
    EXPECT_EQ(S_OK, working->shutdownLoader());
}

} // namespace
} // namespace vm
