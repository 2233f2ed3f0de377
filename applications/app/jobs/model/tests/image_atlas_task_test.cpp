// The image atlas task: the cell and side arithmetic, the only image shown
// itself, the cells of a packed atlas with its preview and progress, the
// empty texels filled only in the rows in use, cancellation and failures
// ending in the container's failure handling, and the node entering its
// container on the main queue.
#include "applications/app/jobs/model/image_atlas_task.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/context/scene_replace_command.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/core/tasks/closures.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/render/scene/texture_resource_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace vm {
namespace {

// Wraps a fresh object in its owning Holder in one expression, so no raw pointer is left for a
// test to release.
template <class T>
Holder<T> make()
{
    return Holder<T>(new T);
}

// ---------------------------------------------------------------------------
// Stand-ins for the application's services.

class RecordingSink final : public ComObject<RecordingSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t stageCode, float) override
    {
        log.push_back("begin " + std::to_string(stageCode));
        // Stages nest, so this is a depth and not a flag. FakeQueues::requestProcessingCancel
        // reads it to decide whether a cancel request is kept.
        ++open;
    }
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        // The pair is recorded before the answer is chosen, so the report that is answered with
        // E_ABORT still appears in the list.
        reports.push_back({done, total});
        return cancelled ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return cancelled ? E_ABORT : S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled; }
    void EndStage(HRESULT outcome, std::int32_t*) override
    {
        // HRESULT is signed, so a failure is logged as a negative decimal. Expected logs go
        // through the same std::to_string call to match.
        log.push_back("end " + std::to_string(outcome));
        --open;
    }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback**) override { return E_NOTIMPL; }

    std::vector<std::string> log;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
    // Nothing in this sink clears the flag. Once set, later progress and intermediate reports
    // answer E_ABORT.
    bool cancelled = false;
    int open = 0;
};

// Posted tasks are held, not run, so a test decides when the main and processing queues advance
// and can inspect what is waiting in between.
class FakeQueues final : public testing::AppQueuesStub<FakeQueues> {
public:
    HRESULT postMainTask(ITask* task) override
    {
        // The refusal is checked before queueing, so a refused task is neither kept nor run.
        if (FAILED(refusal))
            return refusal;
        main.emplace_back(task);
        return S_OK;
    }
    // Runs what is queued, answering the results.
    std::vector<HRESULT> runMain()
    {
        std::vector<Holder<ITask>> tasks;
        // Emptying the member first means that a task posting another one while it runs cannot
        // invalidate the loop below. Such a task waits for the next runMain call.
        tasks.swap(main);
        std::vector<HRESULT> results;
        for (Holder<ITask>& task : tasks)
            results.push_back(task->Invoke(0, nullptr));
        return results;
    }
    HRESULT getProgressSink(IProgressReportCallback** out) override
    {
        *out = sink.get();
        // The caller receives a reference of its own, while the sink member keeps the one the
        // tests read through.
        sink->AddRef();
        return S_OK;
    }
    // The progress object keeps the request only while a stage is open.
    bool requestProcessingCancel() override
    {
        if (sink->open == 0)
            return false;
        sink->cancelled = true;
        return true;
    }

    // The tests invoke tasks directly, so the one test thread stands for both the main and the
    // processing thread.
    bool isMainThread() override { return true; }
    HRESULT postProcessingTask(ITask* task) override
    {
        processing.emplace_back(task);
        return S_OK;
    }

    Holder<RecordingSink> sink{make<RecordingSink>()};
    std::vector<Holder<ITask>> main;
    std::vector<Holder<ITask>> processing;
    // Any failure code set here is returned by each later postMainTask call. postProcessingTask
    // ignores it.
    HRESULT refusal = S_OK;
};

class FakeEvents final : public ComObject<FakeEvents, IAppEvents> {
public:
    HRESULT dispatchAppEvent(std::uint32_t code, void* data) override
    {
        // The pointer argument is kept as an integer because it carries a small value here: null
        // is recorded as 0 and a pointer value of 1 as 1.
        dispatched.push_back({code, reinterpret_cast<std::uintptr_t>(data)});
        return S_OK;
    }
    // Broadcasts land in the same list as dispatches, so the tests do not tell the two apart.
    void broadcastAppEvent(std::uint32_t code, void* data) override { (void)dispatchAppEvent(code, data); }
    HRESULT addAppEventListener(IAppEventListener*) override { return S_OK; }
    HRESULT removeAppEventListener(IAppEventListener*) override { return S_OK; }
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> dispatched;
};

// ---------------------------------------------------------------------------
// The node, the list and the container.

// A texture node outside any scene: logs its flag and every image.
class LoggingNode final : public ComObject<LoggingNode, ITextureResource, ITextureLoadedFlag> {
public:
    HRESULT setImage(IRasterImage* image) override
    {
        log.push_back("image " + std::to_string(image->getWidth()) + "x" + std::to_string(image->getHeight()));
        // A reference is kept, not a copy, so tests can compare identity. An image altered after
        // being handed over would also show the alteration here.
        images.emplace_back(image);
        return S_OK;
    }
    HRESULT getImage(IRasterImage**) override { return E_NOTIMPL; }
    HRESULT requestImage(ITextureUploadCallback*) override { return E_NOTIMPL; }
    HRESULT getTextureId(GUID*) override { return E_NOTIMPL; }
    std::uint32_t getVersion() override { return 1; }
    void setVersion(std::uint32_t) override {}
    void setTextureLoaded(bool loaded) override { log.push_back(loaded ? "loaded" : "not loaded"); }

    // Flag changes and images share one log, which lets tests check their relative order. The
    // images list holds the images alone, so its indices differ from those of the log.
    std::vector<std::string> log;
    std::vector<Holder<IRasterImage>> images;
};

Holder<IRasterImage> solidImage(std::uint32_t side, std::uint32_t colour)
{
    Holder<IRasterImage> image;
    // EXPECT is used because an ASSERT returns without a value, which does not compile in a
    // function that returns a Holder.
    EXPECT_EQ(S_OK, makeRgba8Image(image.put(), side, side));
    auto* texels = static_cast<std::uint32_t*>(image->getPixels());
    // The texels are written as one run of side * side values, which relies on rows without
    // padding. The texel helper below relies on the same layout.
    for (std::uint32_t i = 0; i < side * side; ++i)
        texels[i] = colour;
    return image;
}

std::uint32_t texel(IRasterImage* image, std::uint32_t x, std::uint32_t y)
{
    // The row is widened before the multiplication so that the index is not computed in 32 bits.
    // In a 4-pixel-wide image, (1, 1) gives 1 * 4 + 1 = 5.
    return static_cast<const std::uint32_t*>(image->getPixels())[std::size_t(y) * image->getWidth() + x];
}

// Opaque colours, one per image.
constexpr std::uint32_t kColours[] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF, 0xFFFF00FF};

// The fields are plain and public so that tests can alter the list after makeTask has handed it to
// the task and before Invoke reads it.
class FakeImageList final : public ComObject<FakeImageList, IAtlasImageList> {
public:
    std::uint32_t getCellSide() override { return cellSide; }
    std::uint32_t getImageCount() override { return static_cast<std::uint32_t>(images.size()); }
    HRESULT getImage(std::uint32_t index, IRasterImage** out) override
    {
        // The hook runs ahead of the checks, so a test can act in the middle of a build, between
        // two progress reports.
        if (onFetch)
            onFetch(index);
        if (index == failingIndex)
            return E_FAIL;
        if (index >= images.size())
            return E_INVALIDARG;
        *out = images[index].get();
        (*out)->AddRef();
        return S_OK;
    }

    std::uint32_t cellSide = 8;
    std::vector<Holder<IRasterImage>> images;
    // The default is the largest 32-bit value, which matches no image index used here. A test sets
    // a real index to make that one fetch fail.
    std::uint32_t failingIndex = ~0u;
    std::function<void(std::uint32_t)> onFetch;
};

// A model's texture pages: one layer of the given images, 16 pixels a side.
class FakePageTable final : public ComObject<FakePageTable, ITexturePageTable> {
public:
    // The atlas run takes this as its cell side, which is why two pages give an atlas of 2 * 16 =
    // 32 pixels.
    std::uint32_t getPageSize() override { return 16; }
    std::uint32_t getPageCount() override { return static_cast<std::uint32_t>(pages.size()); }
    HRESULT getLayer(std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    std::uint32_t getLayerCount() override { return layers; }
    HRESULT loadPage(std::uint32_t layer, std::uint32_t page, IRasterImage** out) override
    {
        // Requests are recorded before the range check, so one for a missing layer or page would
        // show up in the list as well.
        loads.push_back({layer, page});
        if (layer >= layers || page >= pages.size())
            return E_INVALIDARG;
        *out = pages[page].get();
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT writeTexturePageTable(IStream*) override { return E_NOTIMPL; }

    std::vector<Holder<IRasterImage>> pages;
    // The layer count is separate from the pages, so a test can remove the layers while the pages
    // stay in place.
    std::uint32_t layers = 1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> loads;
};

class FakeContainer final : public ComObject<FakeContainer, ISceneGroupReference, IAtlasFailureHandler> {
public:
    // The answer is a borrowed pointer and is null unless a test has created a scene. Most tests
    // here use a LoggingNode and run without one.
    IRenderScene* scene() override { return scene_.get(); }
    const char16_t* path() override { return u"reconstruction"; }
    HRESULT onAtlasFailed(ISceneNode* node) override
    {
        // The pointer is stored without a reference and may be null. It serves for comparison
        // while the test itself still holds the node.
        failures.push_back(node);
        return S_OK;
    }

    Holder<IRenderScene> scene_;
    std::vector<ISceneNode*> failures;
};

class ImageAtlasTaskTest : public ::testing::Test {
protected:
    // The events service is added here because the initialiser of services_ fills in the queues
    // alone.
    void SetUp() override { services_.events = Holder<IAppEvents>(events_.get()); }
    // Queued main tasks hold the atlas task, which holds the queues.
    void TearDown() override
    {
        queues_->main.clear();
        queues_->processing.clear();
    }

    // A task over the node with `count` images of `side` pixels.
    Holder<ITask> makeTask(IUnknown* node, std::uint32_t count, std::uint32_t side = 16,
                           std::uint64_t budget = kFallbackAtlasBudget)
    {
        // Images are appended to the shared list, so a second call in one test would add to the
        // first call's images. From the sixth image on, the colours repeat.
        for (std::uint32_t i = 0; i < count; ++i)
            list_->images.push_back(solidImage(side, kColours[i % 5]));
        Holder<ITask> task;
        EXPECT_EQ(S_OK, createImageAtlasTask(task.put()));
        EXPECT_EQ(S_OK, initImageAtlasTask(task.get(), services_, container_->primary(), node, list_.get(), budget));
        return task;
    }
    // The sink is looked up through queues_ on each call, so a test that replaces queues_ reads
    // the new sink from then on.
    RecordingSink& sink() { return *queues_->sink.get(); }

    Holder<FakeQueues> queues_ = make<FakeQueues>();
    Holder<FakeEvents> events_ = make<FakeEvents>();
    // Members are initialised in order of declaration, so queues_ has to stay declared above this
    // one, whose initialiser reads it.
    AppServices services_ = [this] {
        AppServices services;
        services.queues = Holder<IAppQueues>(queues_.get());
        return services;
    }();
    Holder<FakeImageList> list_ = make<FakeImageList>();
    Holder<FakeContainer> container_ = make<FakeContainer>();
    Holder<LoggingNode> node_ = make<LoggingNode>();
};

using Dispatched = std::vector<std::pair<std::uint32_t, std::uintptr_t>>;
// One event code covers both moments, and the data value tells them apart: 0 comes first, when
// loading begins, and 1 when it has ended.
const Dispatched kLoadingBeganAndEnded = {{kAppEventAtlasLoading, 0}, {kAppEventAtlasLoading, 1}};

// ---------------------------------------------------------------------------

TEST(AtlasGeometry, CellsPerSideHoldEveryImage)
{
    // The answer is the smallest power of two whose square holds the count. Five images exceed 2 *
    // 2, so they take 4 per side. For the largest count, 65536 squared is 2^32, which no longer
    // fits in 32 bits.
    const std::pair<std::uint32_t, std::uint32_t> table[] = {{0, 0},  {1, 1},   {2, 2},           {3, 2},
                                                             {4, 2},  {5, 4},   {16, 4},          {17, 8},
                                                             {64, 8}, {65, 16}, {1u << 20, 1024}, {0xFFFFFFFFu, 65536}};
    for (const auto& [count, cells] : table)
        EXPECT_EQ(atlasCellsPerSide(count), cells) << count << " images";
}

TEST(AtlasGeometry, SideFitsTheBudgetAndTheLimit)
{
    constexpr std::uint64_t GiB = 1ull << 30;
    // A side costs (cell * cells)^2 * 4 bytes. For 1000-pixel cells, two per side, that is
    // 16,000,000 bytes, over the 4 MiB budget. The budget leaves 262,144 texels for each of the
    // four cells, so 512 pixels a side, and 512 * 2 = 1024.
    struct Case {
        std::uint32_t cell, cells;
        std::uint64_t budget;
        std::uint32_t side;
    } const table[] = {
        {2048, 2, GiB, 4096}, // 64 MiB of cells fit as they are
        {10000, 2, 1ull << 40, 16384}, // fits, lowered to the side limit
        {8192, 4, GiB, 16384}, // 4 GiB: 4096-pixel cells, times 4
        {1024, 2, 4ull << 20, 1024}, // 16 MiB over 4 MiB: 512-pixel cells
        {1000, 2, 4ull << 20, 1024}, // the fitted cell side is a power of two
        {3, 1, 35, 2}, // 36 bytes over 35: 2-pixel cells
        {8, 65536, GiB, 0}, // not one pixel per cell
        {0, 2, GiB, 0},
    };
    for (const Case& c : table)
        EXPECT_EQ(chooseAtlasSide(c.cell, c.cells, c.budget), c.side) << c.cell << " x " << c.cells;
}

TEST(AtlasGeometry, BudgetIsHalfTheAdapterMemoryElseOneGibibyte)
{
    EXPECT_EQ(atlasMemoryBudget(S_OK, 8ull << 30), 4ull << 30);
    // A plausible amount is passed along with the failure code to show that the amount is ignored
    // when the query failed. A successful query reporting zero takes the same fallback.
    EXPECT_EQ(atlasMemoryBudget(E_NOTIMPL, 8ull << 30), kFallbackAtlasBudget);
    EXPECT_EQ(atlasMemoryBudget(S_OK, 0), kFallbackAtlasBudget);
}

TEST_F(ImageAtlasTaskTest, InitRefusesWhatItCannotUse)
{
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createImageAtlasTask(task.put()));
    // The temporary Holder dies at the end of this statement, so the object lives on through
    // notANode's own reference. It is a valid COM object that lacks the texture interface.
    Holder<IUnknown> notANode(make<FakeEvents>().get());
    // Each call below spoils a single argument and keeps the rest usable, so the code returned can
    // be traced to that argument.
    EXPECT_EQ(E_INVALIDARG,
              initImageAtlasTask(nullptr, services_, container_->primary(), node_->primary(), list_.get(), 1));
    EXPECT_EQ(E_INVALIDARG, initImageAtlasTask(task.get(), services_, nullptr, node_->primary(), list_.get(), 1));
    EXPECT_EQ(E_INVALIDARG, initImageAtlasTask(task.get(), services_, container_->primary(), nullptr, list_.get(), 1));
    EXPECT_EQ(E_INVALIDARG,
              initImageAtlasTask(task.get(), services_, container_->primary(), node_->primary(), nullptr, 1));
    EXPECT_EQ(E_NOINTERFACE,
              initImageAtlasTask(task.get(), services_, container_->primary(), notANode.get(), list_.get(), 1));
    EXPECT_EQ(E_UNEXPECTED,
              initImageAtlasTask(task.get(), AppServices{}, container_->primary(), node_->primary(), list_.get(), 1));
    Holder<ITask> other;
    // This is a working task of another kind, so initialisation has to recognise its own tasks and
    // cannot accept just any ITask.
    ASSERT_EQ(S_OK,
              createFunctionTaskEx(
                  other.put(), [](std::uint32_t, std::uint32_t, IProgressReportCallback*) { return S_OK; }, 0, 0));
    EXPECT_EQ(E_NOINTERFACE,
              initImageAtlasTask(other.get(), services_, container_->primary(), node_->primary(), list_.get(), 1));
    // This runs after all the refused calls on the same task, so it also shows that none of them
    // left the task partly initialised.
    EXPECT_EQ(E_UNEXPECTED, task->Invoke(0, nullptr)) << "never initialised";
}

TEST_F(ImageAtlasTaskTest, OnlyImageWithinBudgetIsShownOpaqueAndFinalAtOnce)
{
    Holder<ITask> task = makeTask(node_->primary(), 1, 4);
    // Index 5 is the texel at (1, 1) of a 4-pixel-wide image. Its top byte, 0x10, is the alpha
    // that the run has to raise to 0xFF.
    static_cast<std::uint32_t*>(list_->images[0]->getPixels())[5] = 0x10203040;
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));

    EXPECT_EQ(node_->log, (std::vector<std::string>{"not loaded", "loaded", "image 4x4"}));
    EXPECT_EQ(node_->images[0].get(), list_->images[0].get()) << "the image itself, not a copy";
    EXPECT_EQ(texel(node_->images[0].get(), 1, 1), 0xFF203040u) << "alpha made opaque, colour kept";
    EXPECT_TRUE(sink().reports.empty()) << "no atlas is built";
    // A single stage is opened here. When an atlas is packed, a second one with the same code is
    // nested inside it.
    EXPECT_EQ(sink().log, (std::vector<std::string>{"begin 18841", "end 0"}));
    EXPECT_EQ(queues_->main.size(), 3u) << "loading, ready, done";
    // The loading announcements travel through the main queue, so the events are compared after it
    // has run.
    queues_->runMain();
    EXPECT_EQ(events_->dispatched, kLoadingBeganAndEnded);
    EXPECT_TRUE(container_->failures.empty());
}

TEST_F(ImageAtlasTaskTest, OnlyImageOverBudgetIsPackedLikeMany)
{
    // One 16-pixel cell takes 1024 bytes; 1000 fit an 8-pixel cell.
    Holder<ITask> task = makeTask(node_->primary(), 1, 16, 1000);
    // The cell side matches the image, so the budget alone forces the reduction: 1000 / 4 = 250
    // texels, and 8 is the largest power of two whose square fits, since 16 * 16 = 256.
    list_->cellSide = 16;
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    EXPECT_EQ(node_->log,
              (std::vector<std::string>{"not loaded", "image 1x1", "image 1024x1024", "loaded", "image 8x8"}));
    EXPECT_EQ(texel(node_->images[0].get(), 0, 0), 0u) << "a transparent stand-in";
    // Scaling a solid colour leaves it unchanged, so an exact comparison holds even though the
    // image was halved.
    EXPECT_EQ(texel(node_->images.back().get(), 3, 3), kColours[0]);
}

// Five images take four cells per side: image 4 opens the second row, and
// only the two rows of cells in use get their empty texels filled.
TEST_F(ImageAtlasTaskTest, FiveImagesFillTheirCellsWithPreviewsAndProgress)
{
    // The 16-pixel images are reduced to the list's 8-pixel cells, and four cells per side give
    // the 32-pixel atlas checked below.
    Holder<ITask> task = makeTask(node_->primary(), 5);
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));

    ASSERT_EQ(node_->images.size(), 7u) << "stand-in, five previews, full atlas";
    EXPECT_EQ(node_->log.front(), "not loaded");
    EXPECT_EQ(node_->log[node_->log.size() - 2], "loaded");
    for (std::size_t i = 1; i <= 5; ++i) {
        IRasterImage* preview = node_->images[i].get();
        ASSERT_EQ(preview->getWidth(), kPreviewAtlasSide);
        const std::uint32_t index = static_cast<std::uint32_t>(i - 1);
        // A preview cell is 1024 / 4 = 256 pixels wide, and adding 128 samples its centre, away
        // from edges. Image 4 has column 0 and row 1, so it is read at (128, 384).
        EXPECT_EQ(texel(preview, index % 4 * 256 + 128, index / 4 * 256 + 128), kColours[index]) << "preview " << i;
        // Row 1000 lies in the fourth row of cells, while the two rows in use end at 511.
        EXPECT_EQ(texel(preview, 10, 1000), 0u) << "rows below the cells in use stay empty";
    }
    // The node keeps references, so a single reused image would appear here as the same pointer
    // five times.
    EXPECT_NE(node_->images[1].get(), node_->images[5].get()) << "each preview is its own copy";

    IRasterImage* full = node_->images[6].get();
    ASSERT_EQ(full->getWidth(), 32u);
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(texel(full, i % 4 * 8 + 4, i / 4 * 8 + 4), kColours[i]) << "image " << i;
    std::uint32_t filled = 0;
    // Rows 8 to 15 are the second row of cells. Image 4 takes its columns 0 to 7, so columns 8 to
    // 31 cover the three cells that no image owns.
    for (std::uint32_t y = 8; y < 16; ++y)
        for (std::uint32_t x = 8; x < 32; ++x)
            filled += texel(full, x, y) != 0;
    EXPECT_GT(filled, 0u) << "the empty cells of a used row are filled";
    for (std::uint32_t y = 16; y < 32; ++y)
        for (std::uint32_t x = 0; x < 32; ++x)
            ASSERT_EQ(texel(full, x, y), 0u) << "unused rows stay empty at " << x << "," << y;

    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    // Each image accounts for three steps, so five images make 15. Reports run from 0 to 14, and a
    // closing 15 of 15 is not sent.
    for (std::uint32_t done = 0; done < 15; ++done)
        expected.push_back({done, 15});
    EXPECT_EQ(sink().reports, expected);
    EXPECT_EQ(sink().log, (std::vector<std::string>{"begin 18841", "begin 18841", "end 0", "end 0"}));
    queues_->runMain();
    EXPECT_EQ(events_->dispatched, kLoadingBeganAndEnded);
    EXPECT_TRUE(container_->failures.empty());
}

TEST_F(ImageAtlasTaskTest, CancelDuringTheBuildEndsInTheFailureHandling)
{
    Holder<ITask> task = makeTask(node_->primary(), 3);
    // The hook captures the local task by reference, which holds because fetches happen inside the
    // Invoke call below.
    list_->onFetch = [&](std::uint32_t index) {
        // By the second fetch both stages are open, so the request is kept, unlike a cancel made
        // before the run.
        if (index == 1) {
            Holder<ISuggestionControl> control;
            ASSERT_EQ(S_OK, task->QueryInterface(ISuggestionControl::IID_, reinterpret_cast<void**>(control.put())));
            control->cancel();
        }
    };
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr)) << "the result of posting the failure";

    // Three images make nine steps. Image 0 takes 0 to 2 and image 1 starts with 3. The cancel
    // comes during its fetch, so report 4 is the first to be refused.
    EXPECT_EQ(sink().reports.back(), (std::pair<std::uint32_t, std::uint32_t>{4, 9}));
    // The inner stage ends with the abort itself. The outer one ends with the result of posting
    // the failure handling, which succeeded.
    EXPECT_EQ(sink().log,
              (std::vector<std::string>{"begin 18841", "begin 18841", "end " + std::to_string(E_ABORT), "end 0"}));
    EXPECT_EQ(node_->log.back(), "image 1024x1024") << "the full atlas never comes";
    EXPECT_EQ(std::count(node_->log.begin(), node_->log.end(), "loaded"), 0);
    const std::vector<HRESULT> ran = queues_->runMain();
    EXPECT_EQ(ran.size(), 4u) << "loading, ready, failed, done";
    ASSERT_EQ(container_->failures.size(), 1u);
    // A node without the scene interface does not suppress the handler. It is called with null
    // instead.
    EXPECT_EQ(container_->failures[0], nullptr) << "the logging node is no scene node";
    EXPECT_EQ(events_->dispatched, kLoadingBeganAndEnded);
}

TEST_F(ImageAtlasTaskTest, CancelOutsideAStageIsNotKept)
{
    Holder<ITask> task = makeTask(node_->primary(), 2);
    Holder<ISuggestionControl> control;
    ASSERT_EQ(S_OK, task->QueryInterface(ISuggestionControl::IID_, reinterpret_cast<void**>(control.put())));
    // No stage is open before Invoke, so FakeQueues answers false and leaves the sink's flag
    // unset. The run then completes with two 8-pixel cells per side.
    control->cancel();
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    queues_->runMain();
    EXPECT_TRUE(container_->failures.empty());
    EXPECT_EQ(node_->log.back(), "image 16x16");
}

// Every failure posts the container's failure handling, ends the outer
// stage with the posting's result and still announces the end.
TEST_F(ImageAtlasTaskTest, FailuresEndInTheFailureHandling)
{
    struct Case {
        const char* name;
        std::uint32_t count;
        std::uint32_t cellSide;
        std::uint32_t failingIndex;
        std::size_t imagesShown;
    } const table[] = {
        {"no images", 0, 8, ~0u, 0},
        {"no cell side", 3, 0, ~0u, 0},
        {"the third image fails", 3, 8, 2, 3}, // stand-in and two previews
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        queues_ = make<FakeQueues>();
        // The services must be pointed at the new queues too, or the task would post to the
        // previous case's queues while the checks read the new ones.
        services_.queues = Holder<IAppQueues>(queues_.get());
        node_ = make<LoggingNode>();
        container_ = make<FakeContainer>();
        list_ = make<FakeImageList>();
        Holder<ITask> task = makeTask(node_->primary(), c.count);
        list_->cellSide = c.cellSide;
        list_->failingIndex = c.failingIndex;

        EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
        EXPECT_EQ(node_->images.size(), c.imagesShown);
        EXPECT_EQ(sink().log.back(), "end 0");
        queues_->runMain();
        EXPECT_EQ(container_->failures.size(), 1u);
        EXPECT_EQ(events_->dispatched, kLoadingBeganAndEnded);
        // The events object is the one recorder shared by all cases, so it is emptied for the next
        // comparison.
        events_->dispatched.clear();
    }
    // The sink now belongs to the last case, where the fetch failed inside the inner stage, so
    // that stage carries E_FAIL.
    EXPECT_EQ(sink().log,
              (std::vector<std::string>{"begin 18841", "begin 18841", "end " + std::to_string(E_FAIL), "end 0"}));
}

TEST_F(ImageAtlasTaskTest, RefusedFailurePostIsTheRunsResult)
{
    Holder<ITask> task = makeTask(node_->primary(), 0);
    // This refuses all posts to the main queue, not just the failure handling. With that last
    // resort refused, the error becomes the result of both the outer stage and the run.
    queues_->refusal = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, task->Invoke(0, nullptr));
    EXPECT_EQ(sink().log.back(), "end " + std::to_string(E_OUTOFMEMORY));
}

// ---------------------------------------------------------------------------
// The callbacks against a scene.

class KeptImages final : public ComObject<KeptImages, ITextureImageSource> {
public:
    HRESULT getImageByKey(const char16_t*, IRasterImage**) override { return E_FAIL; }
    HRESULT requestImageByKey(const char16_t*, ITextureUploadCallback*) override { return E_FAIL; }
    HRESULT storeImageByKey(const char16_t*, IRasterImage* image) override
    {
        // The key is ignored and images are kept in order of arrival, so a test can see what a
        // real texture node was given.
        stored.emplace_back(image);
        return S_OK;
    }
    std::vector<Holder<IRasterImage>> stored;
};

TEST_F(ImageAtlasTaskTest, ReadyNodeTakesItsPredecessorsPlaceInTheContainer)
{
    ASSERT_EQ(S_OK, createRenderScene(container_->scene_.put()));
    IRenderScene* scene = container_->scene_.get();
    // The group's name has to equal what FakeContainer::path answers, since the ready callback
    // looks for its container there.
    ASSERT_EQ(S_OK, addSceneNode(scene, u"", u"reconstruction", SceneNodeKind::Group));
    // This plain group plays the predecessor: it occupies the name that the finished texture node
    // is to take.
    ASSERT_EQ(S_OK, addSceneNode(scene, u"reconstruction", u"diffuseTexture", SceneNodeKind::Group));
    Holder<KeptImages> source = make<KeptImages>();
    Holder<ITextureResource> texture;
    ASSERT_EQ(S_OK, createTextureResourceNode(GUID{}, source.get(), texture.put()));

    Holder<ITask> task = makeTask(texture.get(), 1, 4);
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    ASSERT_EQ(source->stored.size(), 1u);
    EXPECT_EQ(source->stored[0].get(), list_->images[0].get());
    // The node enters the scene while these tasks run, so the lookup below has to come after them.
    EXPECT_EQ(queues_->runMain(), (std::vector<HRESULT>{S_OK, S_OK, S_OK}));

    Holder<ISceneNode> found;
    ASSERT_EQ(S_OK, findSceneNode(scene, u"reconstruction\\diffuseTexture", found.put()));
    Holder<ISceneNode> expected;
    // Interface pointers of one object may differ in value, so both sides are compared as
    // ISceneNode.
    ASSERT_EQ(S_OK, texture->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(expected.put())));
    EXPECT_EQ(found.get(), expected.get());
    std::vector<SceneNodeRecord> records;
    ASSERT_EQ(S_OK, listSceneNodes(scene, records));
    // The two records are the container group and the new node. Had the predecessor stayed beside
    // it, there would be three.
    EXPECT_EQ(records.size(), 2u) << "the old node is gone";
    (void)scene->shutdown();
}

TEST_F(ImageAtlasTaskTest, FailureHandlingGetsTheSceneNode)
{
    Holder<KeptImages> source = make<KeptImages>();
    Holder<ITextureResource> texture;
    ASSERT_EQ(S_OK, createTextureResourceNode(GUID{}, source.get(), texture.put()));
    // An empty list makes the run fail, this time with a node that does answer ISceneNode, so the
    // handler receives it in place of null.
    Holder<ITask> task = makeTask(texture.get(), 0);
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    queues_->runMain();
    Holder<ISceneNode> expected;
    ASSERT_EQ(S_OK, texture->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(expected.put())));
    ASSERT_EQ(container_->failures.size(), 1u);
    EXPECT_EQ(container_->failures[0], expected.get());
}

// A model's pages go to the processing queue as one atlas run over the
// first layer, in cells of the page size; a table without layers packs
// nothing and ends in the failure handling.
TEST_F(ImageAtlasTaskTest, ModelPagesArePackedOnTheProcessingQueue)
{
    Holder<FakePageTable> table = make<FakePageTable>();
    table->pages = {solidImage(16, kColours[0]), solidImage(16, kColours[1])};
    // A missing table is refused at the call itself, before anything is queued.
    EXPECT_EQ(E_INVALIDARG, postTextureAtlas(services_, container_->primary(), node_->primary(), nullptr, 1u << 30));
    EXPECT_TRUE(queues_->processing.empty());
    ASSERT_EQ(S_OK, postTextureAtlas(services_, container_->primary(), node_->primary(), table.get(), 1u << 30));
    ASSERT_EQ(queues_->processing.size(), 1u);
    EXPECT_EQ(S_OK, queues_->processing[0]->Invoke(0, nullptr));
    // Both requests name layer 0, in page order, and each page is loaded once.
    EXPECT_EQ(table->loads, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {0, 1}}));
    IRasterImage* full = node_->images.back().get();
    ASSERT_EQ(full->getWidth(), 32u) << "two 16-pixel cells a row";
    // The samples are the centres of the two cells in the first row: 8 for the first and 16 + 8 =
    // 24 for the second.
    EXPECT_EQ(texel(full, 8, 8), kColours[0]);
    EXPECT_EQ(texel(full, 24, 8), kColours[1]);
    queues_->runMain();
    EXPECT_TRUE(container_->failures.empty());

    table->layers = 0;
    // The finished run is dropped so that index 0 below is the newly posted one.
    queues_->processing.clear();
    // Posting still succeeds for a table without layers. The failure shows when the task runs, and
    // it reaches the container through the main queue.
    ASSERT_EQ(S_OK, postTextureAtlas(services_, container_->primary(), node_->primary(), table.get(), 1u << 30));
    ASSERT_EQ(queues_->processing.size(), 1u);
    EXPECT_EQ(S_OK, queues_->processing[0]->Invoke(0, nullptr));
    queues_->runMain();
    EXPECT_EQ(container_->failures.size(), 1u);
}

} // namespace
} // namespace vm
