/*
 * Drives ImageListModel without a window: commands go in through runCommand, application events
 * through onAppEvent, and the tests read back the options, the sort, the order and the repaint or
 * refresh answers. Changes clear the sorted state and startOrdering brings it back, so a test
 * orders the list first wherever it wants to show that a later step makes the order stale.
 * FakeOrdering is handed over where a test needs a pending order or has to count calls; the other
 * models are built without an ordering source. The last two tests check string resources and
 * static text helpers and need no model state.
 */
#include "applications/ui/imagelist/image_list_model.h"

#include "applications/app/context/application_context.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/resources/string_resources.h"
#include "applications/core/selection/id_set.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// An ordering that runs "in the background" until the test finishes it, and
// counts the statistics it is asked for.
class FakeOrdering final : public IImageListOrdering {
public:
    // Kept by the test and not inside the fake: the model takes the ordering over as a unique_ptr,
    // and the test must still flip `finished` and read the counters afterwards.
    struct Calls {
        std::int32_t orders = 0;
        std::int32_t statistics = 0;
        bool finished = false;
        // A permutation of three inputs, so a test that leaves it alone has to order exactly
        // three.
        std::vector<std::int32_t> result{2, 0, 1};
        ImageListOrderRequest last;
    };
    // `calls` is borrowed and has to outlive the model that owns this fake, which is why the tests
    // declare it before the model.
    explicit FakeOrdering(Calls* calls) : calls_(calls) {}

    HRESULT order(const ImageListOrderRequest& request, std::vector<std::int32_t>* out) override
    {
        // Counted before the pending check, so an attempt that ends pending counts as well.
        ++calls_->orders;
        calls_->last = request;
        // `out` stays untouched while pending; the same request has to be made again to fetch the
        // result.
        if (!calls_->finished)
            return kImageListPending;
        *out = calls_->result;
        return S_OK;
    }
    HRESULT statistics(const std::vector<std::int32_t>& order, std::int32_t, std::int32_t first, std::int32_t end,
                       std::vector<ImageListStat>* out) override
    {
        ++calls_->statistics;
        // The range is half-open and counts positions in the order, not images, so `end` may not
        // pass order.size(). With the order {2, 0, 1} and the range 0 to 3, position 2 yields
        // image 1.
        for (std::int32_t p = first; p < end; ++p)
            out->push_back({p, order[static_cast<std::size_t>(p)], true, 1, 7, 0});
        return S_OK;
    }
    // Nothing really runs in the background here, so neither cancel has anything to stop.
    void cancelOrdering() override {}
    void cancelStatistics() override {}

private:
    Calls* calls_;
};

TEST(ImageListModel, OptionAndTileSizeCommands)
{
    ImageListModel model;
    // In 0xFF7 bit 3 is clear, and so are the two filter bits under the mask 0x3000: the list
    // starts unfiltered.
    EXPECT_EQ(model.options(), 0xFF7u);
    EXPECT_EQ(model.tileWidth(), 96);
    EXPECT_EQ(model.tileHeight(), 72);
    EXPECT_TRUE(model.commandState(kImageListOptionFirst, false).checked);

    ImageListRepaint repaint = ImageListRepaint::None;
    // The command toggles its bit: 0xFF7 without bit 0 is 0xFF6. The erase is asked for along with
    // the repaint.
    ASSERT_TRUE(model.runCommand(kImageListOptionFirst, 0, &repaint));
    EXPECT_EQ(model.options(), 0xFF6u);
    EXPECT_EQ(repaint, ImageListRepaint::InvalidateErase);
    const ImageListCommandState state = model.commandState(kImageListOptionFirst, false);
    EXPECT_TRUE(state.known && state.enabled && !state.checked);

    // The second argument is a position among the tile widths, not a width. The height follows at
    // three quarters of it: 160 gives 120, 96 gives 72 and 48 gives 36.
    ASSERT_TRUE(model.runCommand(kImageListTileSizeCommand, 5, &repaint));
    EXPECT_EQ(model.tileWidth(), 160);
    EXPECT_EQ(model.tileHeight(), 120);
    EXPECT_EQ(repaint, ImageListRepaint::InvalidateErase);
    // A position past the last is still a handled command and returns true. The repaint answer is
    // written even when nothing changes, otherwise the InvalidateErase of the previous command
    // would still stand here.
    ASSERT_TRUE(model.runCommand(kImageListTileSizeCommand, 9, &repaint));
    EXPECT_EQ(repaint, ImageListRepaint::None); // 160 is position 5 already
    ASSERT_TRUE(model.runCommand(kImageListTileSizeCommand, 0, &repaint));
    EXPECT_EQ(model.tileWidth(), 48);
    EXPECT_EQ(model.tileHeight(), 36);

    // An id the model does not handle is refused by both calls, even when a component is said to
    // be present.
    EXPECT_FALSE(model.runCommand(32973, 0, &repaint));
    EXPECT_FALSE(model.commandState(32973, true).known);
}

TEST(ImageListModel, SortAndFilterCommandsNeedAComponentWhereTheyDependOnIt)
{
    ImageListModel model;
    // The second argument tells whether there is a current component. Without one the inlier sort
    // is disabled, while the sort after the first stays available.
    EXPECT_FALSE(model.commandState(kImageListSortInliers, false).enabled);
    EXPECT_TRUE(model.commandState(kImageListSortInliers, true).enabled);
    EXPECT_TRUE(model.commandState(kImageListSortFirst + 1, false).enabled);
    EXPECT_TRUE(model.commandState(kImageListSortFirst, false).checked);
    // Walks the ids from first to last, so the filter commands must keep consecutive numbers.
    for (std::uint32_t id = kImageListFilterAll; id <= kImageListFilterUnregisteredCommand; ++id)
        EXPECT_FALSE(model.commandState(id, false).enabled) << id;

    // Ordered first, so that the cleared isSorted() below can only come from the sort command. A
    // null repaint pointer is accepted by runCommand.
    ASSERT_EQ(model.startOrdering(4), S_OK);
    ASSERT_TRUE(model.runCommand(kImageListSortInliers, 0, nullptr));
    EXPECT_EQ(model.sortType(), kImageSortObservations);
    EXPECT_FALSE(model.isSorted());
    EXPECT_TRUE(model.commandState(kImageListSortInliers, true).checked);
    EXPECT_FALSE(model.commandState(kImageListSortFirst, true).checked);

    ASSERT_TRUE(model.runCommand(kImageListFilterRegisteredCommand, 0, nullptr));
    // The filters share the two bits under 0x3000 and exclude each other: choosing one has to
    // remove the other's bit, not just add its own. "All" is the state with neither bit set.
    EXPECT_EQ(model.options() & 0x3000u, kImageListFilterRegistered);
    EXPECT_TRUE(model.commandState(kImageListFilterRegisteredCommand, true).checked);
    EXPECT_FALSE(model.commandState(kImageListFilterAll, true).checked);
    ASSERT_TRUE(model.runCommand(kImageListFilterUnregisteredCommand, 0, nullptr));
    EXPECT_EQ(model.options() & 0x3000u, kImageListFilterUnregistered);
    ASSERT_TRUE(model.runCommand(kImageListFilterAll, 0, nullptr));
    EXPECT_EQ(model.options() & 0x3000u, 0u);
    EXPECT_TRUE(model.commandState(kImageListFilterAll, true).checked);
}

TEST(ImageListModel, DefaultOrderIsTheIndexOrderAndUnknownSortsShowNothing)
{
    ImageListModel model;
    // With no ordering source the model orders by itself and is done at once, never pending.
    ASSERT_EQ(model.startOrdering(2), S_OK);
    EXPECT_EQ(model.order(), (std::vector<std::int32_t>{0, 1}));
    // More inputs arrived: the list orders again.
    ASSERT_EQ(model.startOrdering(4), S_OK);
    EXPECT_EQ(model.order(), (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(model.isSorted());
    // Such a model has an order but no statistics: the update fails and statAt answers null, so
    // callers must check the pointer before they draw a figure.
    EXPECT_FALSE(SUCCEEDED(model.updateStatistics(0, 4)));
    EXPECT_EQ(model.statAt(0), nullptr);

    // This sort cannot be made without an ordering source. The failure also empties the order {0,
    // 1, 2, 3} shown until now, so no stale order stays under the new sort.
    ASSERT_TRUE(model.runCommand(kImageListSortFirst + 4, 0, nullptr));
    EXPECT_EQ(model.startOrdering(4), E_NOTIMPL);
    EXPECT_TRUE(model.order().empty());
}

TEST(ImageListModel, PendingOrderDrawsNothingUntilTheSourceFinishes)
{
    FakeOrdering::Calls calls;
    calls.result = {2, 0, 9, 1, -3}; // indices outside the inputs are dropped
    ImageListModel model(std::make_unique<FakeOrdering>(&calls));
    // Pending is neither an order nor an error: the caller has to call startOrdering again until
    // it answers S_OK.
    EXPECT_EQ(model.startOrdering(3), kImageListPending);
    EXPECT_FALSE(model.isSorted());
    EXPECT_TRUE(model.order().empty());
    calls.finished = true;
    ASSERT_EQ(model.startOrdering(3), S_OK);
    // Three inputs allow the indices 0 to 2, so {2, 0, 9, 1, -3} keeps 2, 0 and 1 in the sequence
    // the source gave them.
    EXPECT_EQ(model.order(), (std::vector<std::int32_t>{2, 0, 1}));
    ASSERT_EQ(model.startOrdering(3), S_OK);
    // One call ended pending and one delivered; the third startOrdering was answered by the model
    // itself.
    EXPECT_EQ(calls.orders, 2); // sorted: not asked again

    // Statistics are kept while the kept range covers the visible one.
    ASSERT_EQ(model.updateStatistics(0, 3), S_OK);
    // Positions 1 to 3 lie inside the kept 0 to 3, so the source is not asked a second time.
    ASSERT_EQ(model.updateStatistics(1, 3), S_OK);
    EXPECT_EQ(calls.statistics, 1);
    ASSERT_NE(model.statAt(2), nullptr);
    // statAt takes a displayed position: position 2 of {2, 0, 1} shows image 1.
    EXPECT_EQ(model.statAt(2)->image, 1);
    EXPECT_EQ(model.statAt(2)->shared, 7u);
    model.setStatisticsReference(2);
    ASSERT_EQ(model.updateStatistics(1, 3), S_OK);
    EXPECT_EQ(calls.statistics, 2); // a new reference computes again
}

TEST(ImageListModel, DoubleClickOrdersBySimilarityToTheImage)
{
    FakeOrdering::Calls calls;
    calls.finished = true;
    ImageListModel model(std::make_unique<FakeOrdering>(&calls));
    ASSERT_EQ(model.startOrdering(3), S_OK);

    // True means that the list has to be ordered again. The index -1 is a valid argument, switches
    // the sort like any other and reaches the source unchanged.
    EXPECT_TRUE(model.doubleClick(-1));
    EXPECT_EQ(model.sortType(), kImageSortSimilarity);
    EXPECT_EQ(model.reference(), -1);
    EXPECT_FALSE(model.isSorted());
    ASSERT_EQ(model.startOrdering(3), S_OK);
    EXPECT_EQ(calls.last.sortType, kImageSortSimilarity);
    EXPECT_EQ(calls.last.reference, -1);
    EXPECT_FALSE(model.doubleClick(-1)); // same reference, same sort
    EXPECT_TRUE(model.isSorted());
    EXPECT_TRUE(model.doubleClick(1));
    EXPECT_EQ(model.reference(), 1);

    // Leaving the similarity sort makes the order stale too, so a startOrdering has to follow.
    model.resetSimilar();
    EXPECT_EQ(model.sortType(), kImageSortIndex);
    EXPECT_FALSE(model.isSorted());

    // An event reorders a plain index order only when a filter is set.
    ASSERT_EQ(model.startOrdering(3), S_OK);
    model.resort();
    EXPECT_TRUE(model.isSorted());
    ASSERT_TRUE(model.runCommand(kImageListFilterRegisteredCommand, 0, nullptr));
    // Ordered again after the filter command, so that the cleared state below can only come from
    // resort().
    ASSERT_EQ(model.startOrdering(3), S_OK);
    model.resort();
    EXPECT_FALSE(model.isSorted());
}

TEST(ImageListModel, EventsFollowARunningAlignmentAndAReset)
{
    ImageListModel model;
    // Both words carry the same id, so the test holds whichever of them the model reads.
    const std::uint32_t alignment[2] = {kImageListRefreshedJob, kImageListRefreshedJob};
    const std::uint32_t other[2] = {7, 7};
    EXPECT_TRUE(model.onAppEvent(kImageListEventProcessingBegins, alignment, 0).startRefresh);
    EXPECT_FALSE(model.onAppEvent(kImageListEventProcessingBegins, other, 0).startRefresh);
    // An event without data must be tolerated and starts no refresh.
    EXPECT_FALSE(model.onAppEvent(kImageListEventProcessingBegins, nullptr, 0).startRefresh);

    ASSERT_EQ(model.startOrdering(3), S_OK);
    // The end of the job stops the periodic refresh and also makes the order stale, since
    // isSorted() was true just before.
    const ImageListEventResult ends = model.onAppEvent(kImageListEventProcessingEnds, alignment, 0);
    EXPECT_TRUE(ends.stopRefresh && ends.invalidate);
    EXPECT_FALSE(model.isSorted());

    // A reset drops the data-dependent sort and the filters.
    ASSERT_TRUE(model.runCommand(kImageListSortInliers, 0, nullptr));
    ASSERT_TRUE(model.runCommand(kImageListFilterRegisteredCommand, 0, nullptr));
    EXPECT_TRUE(model.onAppEvent(kImageListEventProjectReset, nullptr, 0).invalidate);
    EXPECT_EQ(model.sortType(), kImageSortIndex);
    EXPECT_EQ(model.options() & 0x3000u, 0u);

    // Another component's change leaves the list alone.
    const std::uint32_t component = 2;
    // The data names component 2 and the third argument is the current component: 1 does not
    // match, 2 does.
    EXPECT_FALSE(model.onAppEvent(kImageListEventComponentChanged, &component, 1).invalidate);
    EXPECT_TRUE(model.onAppEvent(kImageListEventComponentChanged, &component, 2).invalidate);
    // The editor tool repaints only while flags are shown.
    EXPECT_TRUE(model.onAppEvent(kImageListEventEditorTool, nullptr, 0).invalidate);
    // The command toggles: it was on by default, so running it once switches it off and the same
    // event no longer repaints.
    ASSERT_TRUE(model.runCommand(kImageListOptionFirst + 1, 0, nullptr));
    EXPECT_FALSE(model.onAppEvent(kImageListEventEditorTool, nullptr, 0).invalidate);
}

TEST(ImageListModel, EventsRepaintReactivateOrLeaveTheListAsTheyAsk)
{
    // Two separate stores, because a setting counts only when it changed in the store handed to
    // onAppEvent; the same key in the other one must be ignored.
    Holder<IPropertySet> application;
    Holder<IPropertySet> project;
    ASSERT_EQ(createPropertySet(application.put()), S_OK);
    ASSERT_EQ(createPropertySet(project.put()), S_OK);
    Holder<ICameraSet> images;
    const std::uint32_t ids[] = {3, 4};
    ASSERT_EQ(createIdSetFrom(images.put(), 2, ids), S_OK);
    SettingChange normalise{application.get(), u"MvsDoColorNormalization"};
    SettingChange reference{application.get(), u"MvsColorReference"};
    // One letter longer than the real key, so a comparison of the beginning alone would be caught.
    SettingChange otherKey{application.get(), u"MvsColorReferences"};
    SettingChange otherStore{project.get(), u"MvsColorReference"};
    SettingChange wholeStore{application.get(), nullptr};
    const struct {
        const char* name;
        std::uint32_t code;
        // Untyped, so a row must pass exactly the pointer the event carries. The set is cast to
        // IUnknown* before it becomes a void pointer, because the receiver cannot adjust the
        // address afterwards.
        const void* data;
        bool invalidate;
        bool repaintSet;
        bool reactivate;
    } cases[] = {
        {"normalisation switched", kImageListEventSettingChanged, &normalise, true, false, false},
        {"colour reference", kImageListEventSettingChanged, &reference, true, false, false},
        {"another key", kImageListEventSettingChanged, &otherKey, false, false, false},
        {"another store", kImageListEventSettingChanged, &otherStore, false, false, false},
        {"the store without a key", kImageListEventSettingChanged, &wholeStore, false, false, false},
        {"a setting without data", kImageListEventSettingChanged, nullptr, false, false, false},
        {"inputs of a set", kImageListEventRedraw, static_cast<IUnknown*>(images.get()), false, true, false},
        {"inputs without a set", kImageListEventRedraw, nullptr, true, false, false},
        {"component added", kImageListEventComponentAdded, nullptr, true, false, true},
        {"new project", kImageListEventProjectReset, nullptr, true, false, true},
        {"reorder", kImageListEventReorder, nullptr, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each row, so no event sees what an earlier one left behind.
        ImageListModel model;
        const ImageListEventResult result = model.onAppEvent(c.code, c.data, 0, application.get());
        EXPECT_EQ(result.invalidate, c.invalidate);
        EXPECT_EQ(result.repaintSet, c.repaintSet);
        EXPECT_EQ(result.reactivate, c.reactivate);
    }
    // Without the application's store no setting repaints.
    ImageListModel model;
    // The key matches here, so only the null store can be what prevents the repaint.
    EXPECT_FALSE(model.onAppEvent(kImageListEventSettingChanged, &normalise, 0, nullptr).invalidate);
}

TEST(ImageListModel, EverySortAndFilterCommandHasItsTooltip)
{
    const struct {
        std::uint32_t id;
        const char16_t* text;
    } cases[] = {
        {32983, u"Sort by image index"},
        {32984, u"Sort by image name"},
        {32986, u"Sort by verified matches count"},
        {32987, u"Sort by count of all possible matches between image and scene"},
        {32988, u"Sort by image features count"},
        {kImageListFilterAll, u"Show all images"},
        {kImageListFilterRegisteredCommand, u"Show only registered images"},
        {kImageListFilterUnregisteredCommand, u"Show only unregistered images"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        char16_t text[160] = {};
        // A missing string ends the whole test here, while a wrong text below is only recorded and
        // the next id still gets checked.
        ASSERT_GT(loadStringResource(c.id, text, 160), 0u);
        EXPECT_EQ(std::u16string(text), c.text);
    }
}

TEST(ImageListModel, FooterSummaryAndViewTypes)
{
    EXPECT_EQ(ImageListModel::emptyProjectText(),
              u"Empty project. Add images using\noptions in WORKFLOW tab, or press\nF1 to open the application help\n"
              u"for further instructions.");
    // Equal counts take the "all" wording; any hidden image switches to the fraction, as with 4 of
    // 11.
    EXPECT_EQ(ImageListModel::footerText(11, 11), u"displayed all 11 images");
    EXPECT_EQ(ImageListModel::footerText(4, 11), u"displayed 4/11 images");
    // Nothing selected gives an empty text, not "selected 0 images"; one image takes the singular.
    EXPECT_EQ(ImageListModel::summaryText(0), u"");
    EXPECT_EQ(ImageListModel::summaryText(1), u"selected 1 image");
    EXPECT_EQ(ImageListModel::summaryText(3), u"selected 3 images");

    EXPECT_EQ(imageListViewTypeForKind(0), 8u);
    EXPECT_EQ(imageListViewTypeForKind(2), 10u);
    // The mapping is no plain offset of 8: kinds 0 and 2 give 8 and 10, but kind 1 gives 0 and not
    // 9.
    EXPECT_EQ(imageListViewTypeForKind(1), 0u);
}

} // namespace
} // namespace vm
