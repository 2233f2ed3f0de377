/*
 * Drives an ImageListModel whose ordering runs through hand-operated queues, so each test decides
 * when the background sort and its follow-up on the main queue happen. A command changes the sort,
 * startOrdering() stands for a paint and answers kImageListPending until the result is in, and
 * finishAndPaint() runs both queues and paints again. The window only counts repaint requests.
 */
#include "applications/ui/imagelist/background_ordering.h"

#include "applications/ui/testing/posted_queues.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using testing::PostedQueues;

// Four inputs and no component: every order is by index or by name.
class NamesSource final : public ImageListSource {
public:
    // The index order and the name order differ, and the capital B tells a sort that ignores case
    // from one by character code: the first gives a, B, c, d, the second would put B before a.
    std::vector<std::u16string> paths = {u"d.jpg", u"B.jpg", u"c.jpg", u"a.jpg"};
    std::uint32_t inputCount() override { return static_cast<std::uint32_t>(paths.size()); }
    HRESULT inputPath(std::uint32_t image, std::u16string* out) override
    {
        if (image >= paths.size())
            return E_FAIL;
        *out = paths[image];
        return S_OK;
    }
    HRESULT inputFeatureCount(std::uint32_t, std::uint32_t* out) override
    {
        *out = 0;
        return S_OK;
    }
    HRESULT currentComponent(IComponentEntry** out) override
    {
        *out = nullptr;
        return S_OK;
    }
    // -1 means that there is no reference image.
    std::int32_t referenceImage() override { return -1; }
};

// The count shows whether a finished sort asked for a repaint.
class CountingWindow final : public ImageListWindow {
public:
    int invalidated = 0;
    void startBusyTimer() override {}
    void stopBusyTimer() override {}
    void invalidate() override { ++invalidated; }
};

struct BackgroundOrderingTest : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ((createObject<PostedQueues, PostedQueues>(queues.put())), S_OK);
        ordering = std::make_shared<ImageListOrdering>(&source, queues.get(), &window);
        model = std::make_unique<ImageListModel>(makeBackgroundImageListOrdering(ordering));
    }
    // The model goes first, then the ordering is cut off from the window, which is a plain member
    // of the fixture and about to be destroyed.
    void TearDown() override
    {
        model.reset();
        ordering->detachWindow();
    }
    // What a paint after the background and main queues ran sees.
    HRESULT finishAndPaint()
    {
        // Background work runs before the main queue, so anything it posts there is handled in the
        // same call and the paint below sees the result.
        queues->runBackground();
        queues->runMain();
        return model->startOrdering(4);
    }

    // Members are destroyed in reverse order. The ordering is given the addresses of the source
    // and the window, so both are declared before it.
    NamesSource source;
    CountingWindow window;
    Holder<PostedQueues> queues;
    std::shared_ptr<ImageListOrdering> ordering;
    std::unique_ptr<ImageListModel> model;
};

using Order = std::vector<std::int32_t>;

TEST_F(BackgroundOrderingTest, ABackgroundSortShowsNothingUntilItEndedAndRepainted)
{
    ASSERT_EQ(S_OK, model->startOrdering(4));
    EXPECT_EQ(model->order(), (Order{0, 1, 2, 3}));

    ImageListRepaint repaint{};
    ASSERT_TRUE(model->runCommand(kImageListSortFirst + 1, 0, &repaint)); // by name
    EXPECT_EQ(kImageListPending, model->startOrdering(4));
    // A paint while the task has not run yet asks again and is told to wait.
    EXPECT_EQ(kImageListPending, model->startOrdering(4));
    // Two paints have asked by now, yet one task is queued: a paint during a pending sort must not
    // start another.
    EXPECT_EQ(1u, queues->background.size());

    EXPECT_EQ(S_OK, finishAndPaint());
    EXPECT_EQ(1, window.invalidated);
    // a.jpg is input 3, B.jpg 1, c.jpg 2 and d.jpg 0.
    EXPECT_EQ(model->order(), (Order{3, 1, 2, 0}));
    EXPECT_TRUE(queues->background.empty());
}

TEST_F(BackgroundOrderingTest, SimilarityToNoImageOrdersByIndex)
{
    // Sorting by name first leaves {3, 1, 2, 0} on show, so the index order expected at the end
    // cannot be a leftover from the start.
    ImageListRepaint repaint{};
    ASSERT_TRUE(model->runCommand(kImageListSortFirst + 1, 0, &repaint));
    ASSERT_EQ(kImageListPending, model->startOrdering(4));
    ASSERT_EQ(S_OK, finishAndPaint());

    // -1 is a double click on no image: the sort type still becomes similarity, and the order
    // still goes through the background queue.
    ASSERT_TRUE(model->doubleClick(-1));
    EXPECT_EQ(kImageSortSimilarity, model->sortType());
    EXPECT_EQ(kImageListPending, model->startOrdering(4));
    EXPECT_EQ(S_OK, finishAndPaint());
    EXPECT_EQ(model->order(), (Order{0, 1, 2, 3}));
}

TEST_F(BackgroundOrderingTest, ASortCancelledBeforeItRanNeverReplacesTheNextOrder)
{
    ImageListRepaint repaint{};
    ASSERT_TRUE(model->runCommand(kImageListSortFirst + 1, 0, &repaint));
    ASSERT_EQ(kImageListPending, model->startOrdering(4));
    // Back to the index order before the name task ran: it is given up.
    ASSERT_TRUE(model->runCommand(kImageListSortFirst, 0, &repaint));
    EXPECT_EQ(S_OK, model->startOrdering(4));
    EXPECT_EQ(model->order(), (Order{0, 1, 2, 3}));

    // The queues run only now, to give the abandoned name sort its chance to deliver. It must
    // neither ask for a repaint nor replace the index order.
    queues->runBackground();
    queues->runMain();
    EXPECT_EQ(0, window.invalidated);
    EXPECT_EQ(S_OK, model->startOrdering(4));
    EXPECT_EQ(model->order(), (Order{0, 1, 2, 3}));
}

TEST_F(BackgroundOrderingTest, StatisticsWithoutComponentOrReferenceAreEmptyRecordsAtOnce)
{
    ASSERT_EQ(S_OK, model->startOrdering(4));
    // The end of the range is not counted: 1 to 3 gives 3 - 1 = 2 records. Position 0 lies outside
    // it, so statAt(0) finds none.
    EXPECT_EQ(S_OK, model->updateStatistics(1, 3));
    EXPECT_TRUE(queues->background.empty());
    ASSERT_EQ(2u, model->stats().size());
    for (const ImageListStat& stat : model->stats()) {
        EXPECT_EQ(stat.image, stat.position);
        EXPECT_FALSE(stat.computed);
        EXPECT_EQ(0, stat.registered);
        EXPECT_EQ(0u, stat.shared);
    }
    EXPECT_EQ(nullptr, model->statAt(0));
}

} // namespace
} // namespace vm
