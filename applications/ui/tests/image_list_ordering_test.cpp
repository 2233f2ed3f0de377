/*
 * Checks how the image list is sorted, filtered and annotated with statistics while the work runs
 * as tasks on a background queue. The fakes supply images and count window calls; posted tasks
 * stay in PostedQueues until a test runs them, on its own thread or on a worker, which makes each
 * interleaving repeatable. A finished task reaches the window through a call posted to the main
 * queue. A start does nothing while the list counts as sorted, so a new ordering needs
 * cancelOrdering first. The later tests cover the reference count of a task, the list lock and the
 * cached statistics range.
 */
#include "applications/ui/image_list_ordering.h"

#include "applications/app/project/component_entry.h"
#include "applications/document/component/input_record_table.h"
#include "applications/ui/testing/posted_queues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing::PostedQueues;

// Five inputs; images 0 to 3 have cameras (camera 0 is image 2, camera 1
// image 0, camera 2 image 3, camera 3 image 1) and image 4 has none.
constexpr std::uint32_t kCameraImages[] = {2, 0, 3, 1};

// One track of the test component. The cameras are camera numbers, not image numbers, and a camera
// may occur more than once; each occurrence becomes an observation of its own.
struct TrackSpec {
    std::uint32_t flags;
    std::vector<std::uint32_t> cameras;
};

// With image 2 as the reference its counting tracks are 0, 1, 4 and 5:
// image 2 itself 4, image 0 5 (it is seen twice in tracks 1 and 5, so it
// beats the reference's own count), images 3 and 1 one each, image 4 none.
// The removed track 3 would favour image 1 if it counted.
const std::vector<TrackSpec> kTracks = {
    {0x1, {0, 1}}, {0x1, {0, 1, 1, 2}}, {0x1, {1, 2}}, {0x5, {0, 3, 3, 3}},
    {0x1, {0, 3}}, {0x1, {0, 1, 1}},    {0x1, {1, 3}}, {0x0, {0, 3, 3}},
};

class FakeSource final : public ImageListSource {
public:
    std::vector<std::u16string> paths = {u"b.jpg", u"A.jpg", u"_x.jpg", u"C.jpg", u"a.JPH"};
    std::vector<std::uint32_t> features = {10, 40, 20, 30, 0};
    Holder<IComponentEntry> component;
    std::int32_t reference = -1;
    // No image has this index, so by default no lookup fails on purpose.
    std::uint32_t failingPath = 0xFFFFFFFFu;
    // Runs inside every path lookup (on the task's thread).
    std::function<void(std::uint32_t)> onPath;

    std::uint32_t inputCount() override { return static_cast<std::uint32_t>(paths.size()); }
    HRESULT inputPath(std::uint32_t image, std::u16string* out) override
    {
        // Called before the failure check, so the hook also sees lookups that are about to fail.
        if (onPath)
            onPath(image);
        if (image == failingPath || image >= paths.size())
            return E_FAIL;
        *out = paths[image];
        return S_OK;
    }
    HRESULT inputFeatureCount(std::uint32_t image, std::uint32_t* out) override
    {
        if (image >= features.size())
            return E_FAIL;
        *out = features[image];
        return S_OK;
    }
    HRESULT currentComponent(IComponentEntry** out) override
    {
        *out = component.get();
        // The caller receives a reference of its own, as COM out parameters require. Without this
        // AddRef the caller's release would take away the one held by the member. Having no
        // component is still S_OK, with a null pointer.
        if (*out)
            (*out)->AddRef();
        return S_OK;
    }
    // -1 means that there is no reference image.
    std::int32_t referenceImage() override { return reference; }
};

class FakeWindow final : public ImageListWindow {
public:
    explicit FakeWindow(std::thread::id ui) : ui_(ui) {}
    int started = 0;
    int stopped = 0;
    int invalidated = 0;
    bool offThread = false;
    void startBusyTimer() override { note(started); }
    void stopBusyTimer() override { note(stopped); }
    void invalidate() override { note(invalidated); }

private:
    void note(int& count)
    {
        // Sticky: one call from a foreign thread marks the whole test, however many correct calls
        // follow.
        offThread = offThread || std::this_thread::get_id() != ui_;
        ++count;
    }
    std::thread::id ui_;
};

Holder<IComponentEntry> makeEntry()
{
    std::size_t observationCount = 0;
    // Both arrays are sized when the component is created, so the observations are totalled first:
    // 2 + 4 + 2 + 4 + 2 + 3 + 2 + 3 = 22. This function uses EXPECT throughout because ASSERT
    // needs a function returning void.
    for (const TrackSpec& t : kTracks)
        observationCount += t.cameras.size();
    Holder<IInputRecordTable> table;
    Holder<IComponent> component;
    EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
    EXPECT_EQ(S_OK,
              createComponent(GUID_NULL, 0x100, 4, kTracks.size(), 0, observationCount, table.get(), component.put()));
    // Camera and image numbers differ on purpose, so code that mixes them up gives wrong counts.
    // Image 4 gets no camera and therefore counts as unregistered.
    for (std::uint32_t i = 0; i < 4; ++i) {
        CameraRecord camera{};
        camera.intrinsics.focal = 1.0;
        camera.inputIndex = kCameraImages[i];
        EXPECT_EQ(S_OK, component->setCamera(i, camera));
    }
    TrackPoint* points = nullptr;
    PointObservation* observations = nullptr;
    std::int32_t n = 0, m = 0;
    EXPECT_EQ(S_OK, component->getPoints(&points, &n));
    EXPECT_EQ(S_OK, component->getObservations(&observations, &m));
    for (const TrackSpec& spec : kTracks) {
        TrackPoint& p = *points++;
        p = TrackPoint{};
        p.position[3] = 1.0;
        p.pointFlags = spec.flags;
        p.observationCount = static_cast<std::uint32_t>(spec.cameras.size());
        // Taken before the inner loop moves the pointer on: each point refers to the start of its
        // own run in the one shared observation array, so the runs must be written in track order.
        p.observations = observations;
        std::uint32_t feature = 0;
        for (std::uint32_t camera : spec.cameras)
            *observations++ = PointObservation{camera, feature++, 0.0f, 0.0f};
    }
    Holder<ComponentEntry> entry;
    EXPECT_EQ(S_OK, createComponentEntry(entry.put()));
    EXPECT_EQ(S_OK, entry->initComponentEntry(component.get(), 0, {}));
    return Holder<IComponentEntry>(entry.get());
}

// Release returns the count that is left, so the pair reads it without changing it. A result of 1
// means that only the test's own Holder remains; 2 would mean a release was missed.
std::uint32_t referenceCount(ITask* task)
{
    task->AddRef();
    return task->Release();
}

// The ordering is handed plain pointers to the source, the queues and the window. It is declared
// last so that it is destroyed first, while those still exist.
struct OrderingFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ((createObject<PostedQueues, PostedQueues>(queues.put())), S_OK);
        ordering = std::make_shared<ImageListOrdering>(&source, queues.get(), &window);
    }
    void TearDown() override
    {
        // One test destroys the ordering itself, hence the check.
        if (ordering)
            ordering->detachWindow();
    }

    // Starts an ordering and runs whatever it posted; the result of the
    // start (or of the task when one ran).
    HRESULT order(std::uint32_t type, std::uint32_t reference, std::uint32_t options)
    {
        // Clears the sorted state of the previous ordering; without it the start would return at
        // once and the old list would be taken for the new result.
        ordering->cancelOrdering();
        ordering->setSortType(type);
        ordering->setReference(reference);
        ordering->setOptions(options);
        const HRESULT started = ordering->startOrdering();
        // Anything but pending means that no task is left to run, either because the start failed
        // or because there was nothing to do in the background.
        if (started != kOrderingPending)
            return started;
        const std::vector<HRESULT> results = runBackground();
        // Exactly one task may have been posted. Other counts are turned into an error that no
        // test expects.
        return results.size() == 1 ? results[0] : E_UNEXPECTED;
    }
    std::vector<HRESULT> runBackground()
    {
        std::vector<Holder<ITask>> tasks;
        // Swapped out first, so a task that posts another while running does not disturb the loop.
        // The references held here go away on return, which the reference count checks depend on.
        tasks.swap(queues->background);
        std::vector<HRESULT> results;
        for (Holder<ITask>& task : tasks)
            results.push_back(task->Invoke(0, nullptr));
        return results;
    }

    FakeSource source;
    FakeWindow window{std::this_thread::get_id()};
    Holder<PostedQueues> queues;
    std::shared_ptr<ImageListOrdering> ordering;
};

using List = std::vector<std::uint32_t>;

TEST_F(OrderingFixture, EverySortTypeOrdersAndFiltersAsItsRuleSays)
{
    source.component = makeEntry();
    struct Case {
        const char* what;
        std::uint32_t type;
        std::uint32_t reference;
        std::uint32_t options;
        HRESULT result;
        // Images 1 and 3 tie both in similarity and in observations, and their order is not fixed,
        // so both orders are listed.
        std::vector<List> accepted; // any of these, for ties
    };
    const std::uint32_t registered = kImageListRegisteredOnly;
    const std::uint32_t unregistered = kImageListUnregisteredOnly;
    const Case cases[] = {
        {"index", kSortByIndex, 0, 0, S_OK, {{0, 1, 2, 3, 4}}},
        {"index, registered", kSortByIndex, 0, registered, S_OK, {{0, 1, 2, 3}}},
        {"index, unregistered", kSortByIndex, 0, unregistered, S_OK, {{4}}},
        {"registered wins over unregistered", kSortByIndex, 0, registered | unregistered, S_OK, {{0, 1, 2, 3}}},
        // '_' sorts before the letters only once A to Z are folded.
        {"name", kSortByName, 0, 0, S_OK, {{2, 1, 4, 0, 3}}},
        {"similarity puts the reference first", kSortBySimilarity, 2, 0, S_OK, {{2, 0, 3, 1, 4}, {2, 0, 1, 3, 4}}},
        {"similarity, registered", kSortBySimilarity, 2, registered, S_OK, {{2, 0, 3, 1}, {2, 0, 1, 3}}},
        {"similarity, unregistered", kSortBySimilarity, 2, unregistered, S_OK, {{4}}},
        {"similarity to no image", kSortBySimilarity, 0xFFFFFFFFu, 0, S_OK, {{0, 1, 2, 3, 4}}},
        {"similarity past the inputs", kSortBySimilarity, 5, 0, S_OK, {{0, 1, 2, 3, 4}}},
        // Observations of counting tracks: image 0 7, image 2 4, image 3 2,
        // image 1 2, image 4 none.
        {"observations", kSortByObservations, 0, 0, S_OK, {{0, 2, 3, 1, 4}, {0, 2, 1, 3, 4}}},
        {"features", kSortByFeatures, 0, 0, S_OK, {{1, 3, 2, 0, 4}}},
        {"the unused type", kSortUnused, 0, 0, E_NOTIMPL, {{}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, order(c.type, c.reference, c.options)) << c.what;
        // The list must equal one of the accepted ones as a whole. For the unused type that is the
        // empty list.
        const List shown = ordering->displayedList();
        EXPECT_NE(c.accepted.end(), std::find(c.accepted.begin(), c.accepted.end(), shown)) << c.what;
    }
}

TEST_F(OrderingFixture, WithoutComponentFiltersEmptyTheListAndFailuresKeepTheFilteredOne)
{
    // Without a component no image is registered, so this filter leaves nothing.
    EXPECT_EQ(S_OK, order(kSortByIndex, 0, kImageListRegisteredOnly));
    EXPECT_TRUE(ordering->displayedList().empty());
    // With no observations to compare, the order of the indices stays.
    EXPECT_EQ(S_OK, order(kSortByObservations, 0, 0));
    EXPECT_EQ((List{0, 1, 2, 3, 4}), ordering->displayedList());
    // The lookup fails in the middle of the name sort. The error is returned and the list keeps
    // its index order instead of a half sorted one.
    source.failingPath = 3;
    EXPECT_EQ(E_FAIL, order(kSortByName, 0, 0));
    EXPECT_EQ((List{0, 1, 2, 3, 4}), ordering->displayedList());
    // Sorted stays set until the next cancellation: a start does nothing.
    EXPECT_EQ(S_OK, ordering->startOrdering());
    EXPECT_TRUE(queues->background.empty());
    // A refused post leaves no running task behind.
    ordering->cancelOrdering();
    // The queue now rejects the task. The list counts as sorted all the same, so a repeated start
    // would not try again before a cancellation.
    queues->refusal = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, ordering->startOrdering());
    EXPECT_FALSE(ordering->isSortRunning());
    EXPECT_TRUE(ordering->isSorted());
}

TEST_F(OrderingFixture, TheTaskReleasesTheViewsReferenceExactlyOnceWhoeverEndsIt)
{
    // The task ends by itself: one release, and a later cancel releases
    // nothing more.
    ordering->setSortType(kSortByFeatures);
    ASSERT_EQ(kOrderingPending, ordering->startOrdering());
    // A second start while one is pending reports the same state and posts nothing, as the single
    // result of runBackground shows.
    EXPECT_EQ(kOrderingPending, ordering->startOrdering());
    // This extra reference keeps the task alive after the queue and the view have let go, so its
    // count can still be read.
    Holder<ITask> finished = queues->background.at(0);
    EXPECT_EQ(1u, runBackground().size());
    EXPECT_FALSE(ordering->isSortRunning());
    ordering->cancelOrdering();
    EXPECT_EQ(1u, referenceCount(finished.get()));

    // The view gives the task up before it ran: the task then leaves the
    // view alone.
    ASSERT_EQ(kOrderingPending, ordering->startOrdering());
    Holder<ITask> abandoned = queues->background.at(0);
    ordering->cancelOrdering();
    EXPECT_FALSE(ordering->isSortRunning());
    const List before = ordering->displayedList();
    // The task is still in the queue and does run, but it finds itself given up, returns E_ABORT
    // and changes neither the list nor the main queue.
    EXPECT_EQ((std::vector<HRESULT>{E_ABORT}), runBackground());
    EXPECT_EQ(before, ordering->displayedList());
    EXPECT_EQ(1u, referenceCount(abandoned.get()));
    EXPECT_EQ(1u, queues->main.size()); // only the first task's end

    // The view cancels while the task runs on another thread: the cancel
    // waits for it without the main queue being run, and one of the two
    // releases.
    ordering->cancelOrdering();
    ordering->setSortType(kSortByName);
    ASSERT_EQ(kOrderingPending, ordering->startOrdering());
    Holder<ITask> raced = queues->background.at(0);
    queues->background.clear();
    std::atomic<bool> inside{false};
    // Holds the task inside a path lookup until the view has given it up. The blocked task cannot
    // clear the running state itself, so the cancel must do so before it waits; in the other order
    // both would wait forever.
    source.onPath = [&](std::uint32_t) {
        inside = true;
        while (ordering->isSortRunning()) {
        }
    };
    HRESULT result = S_OK;
    std::thread worker([&] { result = raced->Invoke(0, nullptr); });
    // Without this wait the cancel could come before the task has started, which would only repeat
    // the case above.
    while (!inside) {
    }
    ordering->cancelOrdering();
    worker.join();
    // Either result is allowed, depending on whether the task notices the cancel before it ends.
    // The join comes first, so reading the result is no data race.
    EXPECT_TRUE(result == E_ABORT || result == S_OK);
    EXPECT_FALSE(ordering->isSortRunning());
    EXPECT_EQ(1u, referenceCount(raced.get()));
}

TEST_F(OrderingFixture, ATaskOnTheBackgroundThreadTouchesTheWindowOnlyThroughTheMainQueue)
{
    ordering->setSortType(kSortByFeatures);
    ASSERT_EQ(kOrderingPending, ordering->startOrdering());
    // The busy timer is started directly by startOrdering, on the calling thread.
    EXPECT_EQ(1, window.started);
    Holder<ITask> task = queues->background.at(0);
    queues->background.clear();
    std::thread worker([&] { EXPECT_EQ(S_OK, task->Invoke(0, nullptr)); });
    worker.join();
    // The task is done, but its effect on the window still waits in the main queue.
    EXPECT_EQ(0, window.stopped);
    EXPECT_EQ(0, window.invalidated);
    // Runs the posted call on the test's thread, the one FakeWindow was given as the UI thread.
    EXPECT_EQ(1u, queues->runMain());
    EXPECT_EQ(1, window.stopped);
    EXPECT_EQ(1, window.invalidated);
    EXPECT_FALSE(window.offThread);

    // The statistics task repaints the same way and leaves the busy timer
    // alone; one given up before it ran posts nothing.
    source.component = makeEntry();
    source.reference = 2;
    ASSERT_EQ(S_OK, ordering->updateStatistics(0, 3));
    Holder<ITask> stats = queues->background.at(0);
    queues->background.clear();
    std::thread statsWorker([&] { EXPECT_EQ(S_OK, stats->Invoke(0, nullptr)); });
    statsWorker.join();
    EXPECT_EQ(1, window.invalidated);
    EXPECT_EQ(1u, queues->runMain());
    EXPECT_EQ(2, window.invalidated);
    EXPECT_EQ(1, window.stopped);
    EXPECT_EQ(1u, referenceCount(stats.get()));
    // Drops the cached range. Otherwise the same range 0 to 3 would be found in the cache and no
    // second task would be posted.
    ordering->cancelStatistics();
    ASSERT_EQ(S_OK, ordering->updateStatistics(0, 3));
    ordering->cancelStatistics();
    EXPECT_EQ((std::vector<HRESULT>{E_ABORT}), runBackground());
    EXPECT_TRUE(queues->main.empty());
    EXPECT_FALSE(window.offThread);
    source.component = nullptr;
    source.reference = -1;

    // A view that went before the posted call ran is not touched.
    ordering->cancelOrdering();
    ASSERT_EQ(kOrderingPending, ordering->startOrdering());
    runBackground();
    ordering->detachWindow();
    ordering.reset();
    // The posted call outlives the ordering and is still run, so it must find out by itself that
    // the view has gone. The timer count stays at 1.
    EXPECT_EQ(1u, queues->runMain());
    EXPECT_EQ(1, window.stopped);
}

TEST_F(OrderingFixture, ReadersUnderTheLockSeeOnlyWholeListsWhileTheTaskSorts)
{
    source.paths.clear();
    source.features.clear();
    // 7 and 26 have no common factor, so the steps reach every letter: a, h, o, v, c and so on.
    // With 400 images each letter occurs 15 or 16 times, which gives the sort many ties.
    for (std::uint32_t i = 0; i < 400; ++i)
        source.paths.push_back(std::u16string(1, static_cast<char16_t>(u'a' + (i * 7) % 26)) + u".jpg");
    ordering->setSortType(kSortByName);
    ASSERT_EQ(kOrderingPending, ordering->startOrdering());
    Holder<ITask> task = queues->background.at(0);
    queues->background.clear();
    std::atomic<bool> done{false};
    std::set<std::size_t> sizesSeen;
    bool partial = false;
    std::thread reader([&] {
        while (!done) {
            // The list is returned by reference, so the guard has to be held for as long as it is
            // read.
            std::lock_guard<std::mutex> guard(ordering->lock());
            const List& list = ordering->displayedListLocked();
            sizesSeen.insert(list.size());
            // Whole lists only: empty, or every image once.
            std::vector<bool> seen(400, false);
            for (std::uint32_t image : list)
                if (image < 400)
                    seen[image] = true;
            // The size alone would miss a list of 400 entries with one image twice and another
            // absent; marking the images finds that.
            partial = partial || (!list.empty() && std::count(seen.begin(), seen.end(), true) != 400);
        }
    });
    std::thread worker([&] { EXPECT_EQ(S_OK, task->Invoke(0, nullptr)); });
    worker.join();
    // Set only after the worker has ended, so the reader keeps looking throughout the sort. Its
    // results are plain variables and are read only after its own join.
    done = true;
    reader.join();
    EXPECT_FALSE(partial);
    for (std::size_t size : sizesSeen)
        EXPECT_TRUE(size == 0 || size == 400) << size;
    const List shown = ordering->displayedList();
    ASSERT_EQ(400u, shown.size());
    // Equal names are allowed next to each other, hence "less or equal". Checking neighbours is
    // enough to prove the order of the whole list.
    for (std::size_t i = 1; i < shown.size(); ++i)
        EXPECT_LE(nameOrdering(source.paths[shown[i - 1]], source.paths[shown[i]]), 0);
}

TEST_F(OrderingFixture, StatisticsFillTheVisibleRangeAndKeepItAcrossScrolling)
{
    source.component = makeEntry();
    // In index order a position in the list equals the image number, so the ranges below can be
    // read as images.
    ASSERT_EQ(S_OK, order(kSortByIndex, 0, 0));
    // Statistics take the reference from the source, not from the value order() passed to
    // setReference, which was 0.
    source.reference = 2;
    // The end of the range is exclusive: 1 to 4 covers positions 1, 2 and 3.
    ASSERT_EQ(S_OK, ordering->updateStatistics(1, 4));
    // The registered dots are there before the task ran.
    std::uint32_t first = 0;
    std::vector<ImageStatsRecord> records = ordering->records(&first);
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(1u, first);
    for (const ImageStatsRecord& r : records) {
        EXPECT_EQ(0, r.computed);
        EXPECT_EQ(1, r.registered);
    }
    EXPECT_EQ(1u, runBackground().size());
    records = ordering->records(&first);
    // Images 1, 2 and 3 against image 2. The reference itself has 4, its observations in tracks 0,
    // 1, 4 and 5.
    const std::uint32_t shared[] = {1, 4, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(1, records[i].computed);
        EXPECT_EQ(shared[i], records[i].shared) << i;
        EXPECT_EQ(0u, records[i].pair);
    }

    // Inside the cached range nothing is asked again.
    EXPECT_EQ(S_OK, ordering->updateStatistics(2, 4));
    EXPECT_TRUE(queues->background.empty());

    // Scrolling on keeps the overlap as computed: with another reference
    // only the new positions count against it.
    source.reference = 0;
    ASSERT_EQ(S_OK, ordering->updateStatistics(3, 5));
    EXPECT_EQ(1u, runBackground().size());
    records = ordering->records(&first);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(3u, first);
    // A new count would not give 1, since images 3 and 0 meet in both track 1 and track 2. The old
    // value shows that the overlap was copied.
    EXPECT_EQ(1u, records[0].shared); // image 3 against image 2, kept
    EXPECT_EQ(1, records[1].computed);
    EXPECT_EQ(0, records[1].registered); // image 4 has no camera
    EXPECT_EQ(0u, records[1].shared);

    // No reference: the counts stay 0.
    ordering->cancelStatistics();
    source.reference = -1;
    ASSERT_EQ(S_OK, ordering->updateStatistics(0, 5));
    runBackground();
    for (const ImageStatsRecord& r : ordering->records(&first))
        EXPECT_EQ(0u, r.shared);

    // Neither component nor reference: nothing to post.
    ordering->cancelStatistics();
    source.component = nullptr;
    ASSERT_EQ(S_OK, ordering->updateStatistics(0, 5));
    EXPECT_TRUE(queues->background.empty());
}

TEST(ImageListSorts, NameOrderFoldsOnlyAToZAndHeapSortsOrderBothWays)
{
    EXPECT_EQ(0, nameOrdering(u"IMG.jpg", u"img.JPG"));
    // '_' lies between 'Z' and 'a' in the code table, so this result shows that letters are folded
    // to lower case; folded to upper case, 'A' would come first.
    EXPECT_LT(nameOrdering(u"_a", u"A"), 0);
    EXPECT_GT(nameOrdering(u"\u00C9", u"z"), 0);
    // Letters outside A to Z are compared by their code, so the two cases of an accented letter
    // stay different.
    EXPECT_NE(0, nameOrdering(u"\u00C9", u"\u00E9"));
    EXPECT_LT(nameOrdering(u"ab", u"abc"), 0);

    const std::vector<std::u16string> keys = {u"d", u"B", u"a", u"C"};
    List indices = {0, 1, 2, 3};
    // Only the indices are moved, the keys stay in place: a is at 2, B at 1, C at 3 and d at 0.
    sortIndicesByTextAscending(indices, keys);
    EXPECT_EQ((List{2, 1, 3, 0}), indices);
    // Starts from the ascending result, so the sort has to reverse an order that is already
    // complete.
    sortIndicesByTextDescending(indices, keys);
    EXPECT_EQ((List{0, 3, 1, 2}), indices);

    const List values = {5, 9, 1, 7, 3, 8};
    List byValue = {0, 1, 2, 3, 4, 5};
    // Largest value first: 9 at 1, 8 at 5, 7 at 3, 5 at 0, 3 at 4 and 1 at 2.
    sortIndicesByValue(byValue, values);
    EXPECT_EQ((List{1, 5, 3, 0, 4, 2}), byValue);
    List empty;
    sortIndicesByValue(empty, values);
    EXPECT_TRUE(empty.empty());
}

TEST(AppImageListSourceTest, AnApplicationWithoutProjectListsNothing)
{
    // The services are value-initialised, so there is no project behind the source. Asking for one
    // image fails, while a missing component is a valid answer: S_OK with a null entry.
    AppImageListSource source{AppServices{}};
    std::u16string path = u"kept";
    std::uint32_t features = 7;
    Holder<IComponentEntry> entry;
    EXPECT_EQ(0u, source.inputCount());
    EXPECT_EQ(E_FAIL, source.inputPath(0, &path));
    EXPECT_EQ(E_FAIL, source.inputFeatureCount(0, &features));
    EXPECT_EQ(S_OK, source.currentComponent(entry.put()));
    EXPECT_EQ(nullptr, entry.get());
    EXPECT_EQ(-1, source.referenceImage());
}

} // namespace
} // namespace vm
