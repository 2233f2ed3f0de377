// The measurement panel over the jobs' headless context (640 × 480 inputs)
// and a real control-point store: the pixels in single precision and cut
// toward zero, the fill with and without the projection block, the edits
// that clamp, announce, move or validate, the titles, the pin and close
// buttons and the events that refill.
#include "applications/ui/panels/measurement_panel.h"

#include "applications/app/jobs/testing/jobs_test_fixture.h"
#include "applications/ui/panels/input_properties_panel.h"
#include "applications/ui/scene_selection_reactions.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vm {
namespace jobs_testing {
namespace {

// Tests the conversion between stored image positions and shown pixels, then the titles and row
// tables, and last the panel itself over three images and a control-point store. An edit travels
// from the panel's property set through the row-changed call to the store, and the tests pump the
// message queue before they read the store back. Going the other way, a fill copies store values
// into the property set and announces a change without a key. The current measurement set is
// shared by all panels and lies outside the context, so the fixture clears it after each test.
TEST(MeasurementPixels, TheIntegerPartOfTheSinglePrecisionPixelCutTowardZero)
{
    // The pixel is x times the larger side plus half of the side measured, cut toward zero. The
    // shorter side gives 0.25 * 640 + 480 / 2 = 400, and a point left of the image gives -0.6 *
    // 640 + 320 = -64.
    const struct {
        const char* name;
        float x;
        std::uint32_t side;
        std::uint32_t larger;
        std::int32_t pixel;
    } cases[] = {
        {"centre", 0.0f, 640, 640, 320},
        {"left edge", -0.5f, 640, 640, 0},
        {"right edge", 0.5f, 640, 640, 640},
        {"shorter side", 0.25f, 480, 640, 400},
        {"just left of the edge cuts toward zero", -0.50001f, 640, 640, 0},
        {"left of the image", -0.6f, 640, 640, -64},
        // In double precision this is 383.999996; the sum in single
        // precision rounds to 384.
        {"single precision", std::nextafter(0.1f, 0.0f), 640, 640, 384},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 640, 640, 0},
        {"far right", 1e30f, 640, 640, std::numeric_limits<std::int32_t>::max()},
        {"far left", -1e30f, 640, 640, std::numeric_limits<std::int32_t>::min()},
    };
    // The last cases have no ordinary integer result: not-a-number becomes 0 and values too large
    // for 32 bits stop at the limits. A bare cast from float would be undefined for them.
    for (const auto& c : cases)
        EXPECT_EQ(c.pixel, measurementPixel(c.x, c.side, c.larger)) << c.name;

    // The inverse takes half the side off and divides by the larger side, so the bottom edge of a
    // 640 by 480 image is (480 - 240) / 640 = 0.375.
    EXPECT_EQ((300.0f - 384.0f) / 768.0f, measurementNormalised(300, 768, 768));
    EXPECT_EQ(0.375f, measurementNormalised(480, 480, 640));
    // A pixel typed in comes back as the same pixel, along either side.
    for (std::int32_t pixel : {0, 1, 255, 256, 299, 300, 511, 512, 767, 768}) {
        // The cut toward zero makes this delicate: a rounding error that put the sum just below a
        // whole number would show the user one pixel less than was typed.
        EXPECT_EQ(pixel, measurementPixel(measurementNormalised(pixel, 768, 768), 768, 768)) << pixel;
        // On the shorter side, 512 is the far edge and still a permitted pixel, so larger ones are
        // skipped.
        if (pixel <= 512)
            EXPECT_EQ(pixel, measurementPixel(measurementNormalised(pixel, 512, 768), 512, 768)) << pixel;
    }
}

TEST(MeasurementTitles, FollowingCountsPinnedNamesTheFiles)
{
    // A count of -1 stands for an unknown number and gives the neutral wording.
    EXPECT_EQ(u"Selected measurement(s)", followingMeasurementsTitle(-1));
    EXPECT_EQ(u"Selected measurement", followingMeasurementsTitle(1));
    EXPECT_EQ(u"Selected 3 measurements", followingMeasurementsTitle(3));
    EXPECT_EQ(u"0001.jpg", ownMeasurementsTitle({u"/data/fountain/0001.jpg"}));
    // With several files the count comes first, and folders are cut off at either kind of slash.
    EXPECT_EQ(u"2 measurements, a.jpg, b.jpg", ownMeasurementsTitle({u"C:\\g\\a.jpg", u"/g/b.jpg"}));
}

TEST(MeasurementRows, TheTablesHoldThePositionRowsAndTheProjectionBlock)
{
    const SettingsRowTable& panel = measurementPanelRowTable();
    EXPECT_EQ(kMeasurementPanelRowTableId, panel.identity);
    ASSERT_EQ(4u, panel.count);
    EXPECT_EQ(std::u16string(kMeasurementKeyName), panel.rows[0].key);
    EXPECT_TRUE(rowFlags(panel.rows[0]) & kRowReadOnly);
    const SettingsRowTable& positions = measurementPositionRowTable();
    ASSERT_EQ(3u, positions.count);
    // The loop expects the Y row's id to follow directly on the X row's.
    for (std::uint32_t i = 0; i < 2; ++i) {
        const SettingsRow& row = positions.rows[i];
        EXPECT_EQ(kRowUnsignedInteger, row.type);
        EXPECT_EQ(0u, rowFlags(row) & kRowReadOnly);
        EXPECT_EQ(0, row.minimum.integer);
        // This limit is the same for every image, so it does not keep a value inside the picture;
        // the panel clamps to the real width or height when the row changes.
        EXPECT_EQ(1048576, row.maximum.integer);
        EXPECT_EQ(kMeasurementRowDefinedX + i, row.rowId);
    }
    const SettingsRow& block = positions.rows[2];
    EXPECT_EQ(kRowCondition, block.type);
    EXPECT_EQ(std::u16string(kMeasurementKeyAligned), block.key);
    // The fill stores 1 under this key for a triangulated point and 0 otherwise, and 1 is the
    // value the condition row carries.
    EXPECT_EQ(1, block.minimum.integer);
    const SettingsRow& group = block.children->rows[0];
    EXPECT_EQ(kMeasurementRowProjection, group.rowId);
    ASSERT_EQ(3u, group.children->count);
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(rowFlags(group.children->rows[i]) & kRowReadOnly);
}

// Gives each test three images, whose inputs count from 0 so that b.jpg is input 1, a store, and a
// listener that records announced settings.
class MeasurementPanelTest : public ControlPointStoreTest {
protected:
    // Calls the set-up of JobsTest by name so that the images can be added between it and the
    // opening of the store.
    void SetUp() override
    {
        // The images come before the store.
        JobsTest::SetUp();
        ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0c.jpg\0\0"), u"/g/"));
        // A fatal failure inside a helper leaves just that helper; this wrapper ends the set-up as
        // well.
        ASSERT_NO_FATAL_FAILURE(openControlPointStore());
        listener_ = Holder<testing_support::ListenerProbe>(new testing_support::ListenerProbe);
        listener_->onEvent = [this](std::uint32_t code, void* data) {
            if (code == kAppEventSettingChanged) {
                // A null key means that all settings may have changed. It is recorded as "(all)"
                // to tell a refill from a clamped edit, which names its key.
                const auto* change = static_cast<SettingChange*>(data);
                announced_.push_back(change->key ? std::u16string(change->key) : u"(all)");
            }
        };
        ASSERT_EQ(S_OK, context_->addAppEventListener(listener_.get()));
    }
    void TearDown() override
    {
        // The current set is reached without a context and would otherwise outlive this test's one
        // and be seen by the next test.
        setCurrentMeasurementSet(AppServices{}, nullptr);
        (void)context_->removeAppEventListener(listener_.get());
        JobsTest::TearDown();
    }

    // Measurement ids counted from `firstId`.
    Holder<IMeasurementSet> setOf(std::vector<std::pair<std::uint32_t, std::int32_t>> entries,
                                  std::uint32_t firstId = 100)
    {
        // Entries are pairs of image input and control point id, in that order.
        Holder<IMeasurementSet> set;
        EXPECT_EQ(S_OK, createMeasurementSet(set.put()));
        std::uint32_t id = firstId;
        for (const auto& [input, point] : entries)
            EXPECT_EQ(S_OK, set->add(id++, MeasurementValues{input, static_cast<std::uint32_t>(point)}));
        return set;
    }
    Holder<MeasurementPanel> panelOf(IMeasurementSet* set, bool follow = false)
    {
        Holder<MeasurementPanel> panel;
        EXPECT_EQ(S_OK, createMeasurementPanel(panel.put(), AppServices(context_), set, follow));
        return panel;
    }
    // The point's measurement in the image: x, y and whether it is only
    // suggested; NaN without one.
    ImageMeasurement measured(std::int32_t point, std::uint32_t input, std::uint32_t* suggested = nullptr)
    {
        // The lookup's result is ignored on purpose: without a measurement the NaN stays, and as
        // it equals nothing, a comparison with an expected position fails instead of matching a
        // leftover zero.
        ImageMeasurement m{};
        m.x = m.y = std::numeric_limits<float>::quiet_NaN();
        std::uint32_t kind = 0;
        (void)getImageMeasurement(store_.get(), &m, &kind, point, input);
        if (suggested)
            *suggested = kind;
        return m;
    }
    // Types `value` into the row as the grid does: stored, then the owner
    // told.
    HRESULT type(MeasurementPanel& panel, const char16_t* key, std::uint32_t rowId, std::uint32_t value)
    {
        // The value must be stored first, because the row-changed call passes just the key and row
        // and the panel reads the value from the property set.
        EXPECT_EQ(S_OK, panel.values()->SetUInt32(key, value));
        return panel.onRowChanged(key, rowId);
    }
    // Makes a component with the given images current and marks the point as triangulated by hand,
    // so the projection has known input and no triangulation has to run.
    void makeTriangulatedCurrent(std::int32_t point, const std::vector<std::uint32_t>& inputs)
    {
        Holder<CameraEntry> entry(new CameraEntry(inputs, true));
        ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
        ASSERT_EQ(S_OK, context_->setCurrentComponent(entry.get()));
        // The store is indexed by position, not by id, so the id is looked up first.
        ControlPoint* record = store_->controlPointAt(static_cast<std::uint32_t>(store_->findControlPointById(point)));
        ASSERT_NE(nullptr, record);
        for (int k = 0; k < 4; ++k)
            record->measurements->position[k] = CameraEntry::tiePointAt[k];
        // A position alone is not enough; the panel shows the projection for points that carry
        // this flag.
        record->triangulated = 1;
    }

    Holder<testing_support::ListenerProbe> listener_;
    // Keys in the order they were announced. Tests clear it before a step whose first announcement
    // matters.
    std::vector<std::u16string> announced_;
};

TEST_F(MeasurementPanelTest, TheFillShowsTheImageAndThePixelsAndHidesTheProjectionOfAnUntriangulatedPoint)
{
    const std::int32_t a = addMeasuredPoint(1, 0.1f, 0.25f, false);
    Holder<MeasurementPanel> panel = panelOf(setOf({{1, a}}).get());
    IPropertySet* values = panel->values();
    EXPECT_EQ(std::u16string(u"/g/b.jpg"), values->GetString(kMeasurementKeyName, u""));
    // 0.1 * 640 + 320 = 384 across, and 0.25 * 640 + 240 = 400 down.
    EXPECT_EQ(384, values->GetInt32(kMeasurementKeyDefinedX, -1));
    EXPECT_EQ(400, values->GetInt32(kMeasurementKeyDefinedY, -1));
    EXPECT_EQ(0, values->GetInt32(kMeasurementKeyAligned, -1));
    // The projected pixel is not stored at all, rather than stored as a zero that could be taken
    // for a real position.
    EXPECT_FALSE(values->Contains(kMeasurementKeyProjectedX));
    EXPECT_EQ(&measurementPanelRowTable(), panel->getPanelRowTable());

    // Without a set there are no rows and nothing to fill.
    Holder<MeasurementPanel> none = panelOf(nullptr);
    EXPECT_EQ(nullptr, none->getPanelRowTable());
    EXPECT_EQ(1, none->fill());
}

TEST_F(MeasurementPanelTest, ATriangulatedPointShowsItsProjectionIntoTheImage)
{
    const std::int32_t a = addMeasuredPoint(1, 0.0f, 0.0f, false);
    ASSERT_NO_FATAL_FAILURE(makeTriangulatedCurrent(a, {0, 1}));
    Holder<MeasurementPanel> panel = panelOf(setOf({{1, a}}).get());
    IPropertySet* values = panel->values();
    EXPECT_EQ(1, values->GetInt32(kMeasurementKeyAligned, -1));
    // (0.1, 0.05, 1) seen by a camera at the origin with focal 1.
    EXPECT_EQ(384, values->GetInt32(kMeasurementKeyProjectedX, -1));
    // The projection is 0.1 * 640 + 320 = 384 and 0.05 * 640 + 240 = 272, using the larger side
    // for both axes.
    EXPECT_EQ(272, values->GetInt32(kMeasurementKeyProjectedY, -1));
    EXPECT_TRUE(values->Contains(kMeasurementKeyError));

    // With several entries the last one's values remain.
    const std::int32_t b = addMeasuredPoint(2, -0.25f, 0.0f, false);
    Holder<MeasurementPanel> two = panelOf(setOf({{1, a}, {2, b}}).get());
    const std::int32_t lastX = two->values()->GetInt32(kMeasurementKeyDefinedX, -1);
    // Either entry may come last in the set: 160 belongs to b, -0.25 * 640 + 320, and 320 to a.
    // The projection flag checked next must come from that same entry, 0 for b and 1 for a.
    EXPECT_TRUE(lastX == 160 || lastX == 320);
    EXPECT_EQ(lastX == 160 ? 0 : 1, two->values()->GetInt32(kMeasurementKeyAligned, -1));
}

TEST_F(MeasurementPanelTest, EditsAreClampedToTheImageAndMoveTheMeasurement)
{
    const std::int32_t a = addMeasuredPoint(1, 0.1f, 0.25f, false);
    Holder<MeasurementPanel> panel = panelOf(setOf({{1, a}}).get());
    // The cases run on one panel and build on each other, so x stays at -0.03125 through the two
    // height cases. That value is (300 - 320) / 640; the typed 5000 is cut to 480 and stored as
    // (480 - 240) / 640 = 0.375.
    const struct {
        const char* name;
        const char16_t* key;
        std::uint32_t row;
        std::uint32_t typed;
        std::int32_t kept;
        float x;
        float y;
        bool announced;
    } cases[] = {
        {"past the width", kMeasurementKeyDefinedX, kMeasurementRowDefinedX, 1048576, 640, 0.5f, 0.25f, true},
        {"the left edge", kMeasurementKeyDefinedX, kMeasurementRowDefinedX, 0, 0, -0.5f, 0.25f, false},
        {"inside", kMeasurementKeyDefinedX, kMeasurementRowDefinedX, 300, 300, -0.03125f, 0.25f, false},
        {"past the height", kMeasurementKeyDefinedY, kMeasurementRowDefinedY, 5000, 480, -0.03125f, 0.375f, true},
        {"the top", kMeasurementKeyDefinedY, kMeasurementRowDefinedY, 0, 0, -0.03125f, -0.375f, false},
    };
    for (const auto& c : cases) {
        announced_.clear();
        ASSERT_EQ(S_OK, type(*panel.get(), c.key, c.row, c.typed)) << c.name;
        EXPECT_EQ(c.kept, panel->values()->GetInt32(c.key, -1)) << c.name;
        // Checked before the pump, since the refill that follows the move adds its own
        // announcement. A value already inside the image is not announced by its key.
        EXPECT_EQ(c.announced, !announced_.empty() && announced_.front() == c.key) << c.name;
        pump();
        const ImageMeasurement m = measured(a, 1);
        EXPECT_EQ(c.x, m.x) << c.name;
        EXPECT_EQ(c.y, m.y) << c.name;
        // The move refilled the rows from the store.
        EXPECT_EQ(c.kept, panel->values()->GetInt32(c.key, -1)) << c.name;
    }
}

TEST_F(MeasurementPanelTest, ANegativeValueIsStoredAsZero)
{
    const std::int32_t a = addMeasuredPoint(1, 0.1f, 0.25f, false);
    Holder<MeasurementPanel> panel = panelOf(setOf({{1, a}}).get());
    // Read as unsigned, -40 would be 4294967256 and end at the right edge, 640; the zero below
    // shows that the sign is respected.
    ASSERT_EQ(S_OK, panel->values()->SetInt32(kMeasurementKeyDefinedX, -40));
    ASSERT_EQ(S_OK, panel->onRowChanged(kMeasurementKeyDefinedX, kMeasurementRowDefinedX));
    EXPECT_EQ(0, panel->values()->GetInt32(kMeasurementKeyDefinedX, -1));
    ASSERT_FALSE(announced_.empty());
    EXPECT_EQ(std::u16string(kMeasurementKeyDefinedX), announced_.front());
    pump();
    EXPECT_EQ(-0.5f, measured(a, 1).x);
}

TEST_F(MeasurementPanelTest, EditingASuggestionValidatesItThere)
{
    const std::int32_t a = addMeasuredPoint(2, 0.0f, 0.0f, true);
    Holder<MeasurementPanel> panel = panelOf(setOf({{2, a}}).get());
    ASSERT_EQ(S_OK, type(*panel.get(), kMeasurementKeyDefinedX, kMeasurementRowDefinedX, 160));
    pump();
    std::uint32_t suggested = 1;
    const ImageMeasurement m = measured(a, 2, &suggested);
    EXPECT_EQ(0u, suggested);
    // A missing measurement would also read as not suggested, so the position matters here: (160 -
    // 320) / 640 = -0.25, with the untouched y kept.
    EXPECT_EQ(-0.25f, m.x);
    EXPECT_EQ(0.0f, m.y);
}

TEST_F(MeasurementPanelTest, TheEditorSlotOfAMeasurementIsTheOneShowingExactlyIt)
{
    const std::int32_t a = addMeasuredPoint(2, 0.0f, 0.0f, true);
    Holder<ICameraSet> image;
    ASSERT_EQ(S_OK, createSingleIdSet(image.put(), 2));
    ASSERT_EQ(S_OK, context_->setEditorTool(image.get(), 0));
    // Slot 0 shows the right image but not the measurement, and that does not count as a match.
    EXPECT_EQ(-1, editorSlotOfMeasurement(AppServices(context_), 2, a)) << "the image alone";
    Holder<IMeasurementSet> shown = setOf({{2, a}});
    ASSERT_EQ(S_OK, context_->setEditorTool(shown.get(), 2));
    EXPECT_EQ(2, editorSlotOfMeasurement(AppServices(context_), 2, a));
    EXPECT_EQ(-1, editorSlotOfMeasurement(AppServices(context_), 1, a)) << "another image";
    EXPECT_EQ(-1, editorSlotOfMeasurement(AppServices(context_), 2, a + 1)) << "another point";
}

TEST_F(MeasurementPanelTest, EditsNeedOneEntryAndAMeasurementThatIsStillThere)
{
    const std::int32_t a = addMeasuredPoint(1, 0.1f, 0.25f, false);
    const std::int32_t b = addMeasuredPoint(2, 0.1f, 0.25f, false);
    Holder<MeasurementPanel> two = panelOf(setOf({{1, a}, {2, b}}).get());
    // With two entries the edit is accepted but moves neither, as it would be unclear which one is
    // meant.
    ASSERT_EQ(S_OK, type(*two.get(), kMeasurementKeyDefinedX, kMeasurementRowDefinedX, 0));
    pump();
    EXPECT_EQ(0.1f, measured(a, 1).x);
    EXPECT_EQ(0.1f, measured(b, 2).x);

    Holder<MeasurementPanel> one = panelOf(setOf({{1, a}}).get());
    // The panel was made while the measurement existed, so the edit has to notice by itself that
    // it is gone.
    ASSERT_TRUE(store_->removeMeasurement(static_cast<std::uint32_t>(store_->findControlPointById(a)), 1, nullptr,
                                          false, nullptr));
    // A vanished measurement is answered with S_FALSE, while the image input 9, which was never
    // added, gives a real failure.
    EXPECT_EQ(S_FALSE, type(*one.get(), kMeasurementKeyDefinedX, kMeasurementRowDefinedX, 0));
    Holder<MeasurementPanel> unknown = panelOf(setOf({{9, a}}).get());
    EXPECT_TRUE(FAILED(type(*unknown.get(), kMeasurementKeyDefinedX, kMeasurementRowDefinedX, 0)));
}

TEST_F(MeasurementPanelTest, AFollowingPanelShowsTheCurrentSetUntilItIsPinned)
{
    const std::int32_t a = addMeasuredPoint(1, 0.1f, 0.25f, false);
    // Drops the events of the set-up, so the set-changed event found below comes from creating the
    // following panel.
    listener_->codes.clear();
    Holder<IMeasurementSet> set = setOf({{1, a}});
    Holder<MeasurementPanel> panel = panelOf(set.get(), true);
    EXPECT_TRUE(panel->following());
    EXPECT_NE(listener_->codes.end(),
              std::find(listener_->codes.begin(), listener_->codes.end(), kMeasurementSetChangedEvent));
    std::u16string title;
    ASSERT_EQ(S_OK, panel->title(title));
    EXPECT_EQ(u"Selected measurement", title);

    // Pinning takes the current set over and releases it.
    HRESULT result = E_FAIL;
    // The return value and the result are separate answers: the call returns false while the
    // result reports success.
    EXPECT_FALSE(panel->onPanelButton(nullptr, kPanelPinButton, &result));
    EXPECT_EQ(S_OK, result);
    EXPECT_FALSE(panel->following());
    Holder<IMeasurementSet> current;
    EXPECT_EQ(S_FALSE, getCurrentMeasurementSet(current.put()));
    ASSERT_EQ(S_OK, panel->title(title));
    // A pinned panel is titled by its image file instead of by the number of selected
    // measurements.
    EXPECT_EQ(u"b.jpg", title);
    EXPECT_EQ(384, panel->values()->GetInt32(kMeasurementKeyDefinedX, -1));

    // Closing a following panel releases the current set.
    Holder<MeasurementPanel> other = panelOf(set.get(), true);
    ASSERT_EQ(S_OK, getCurrentMeasurementSet(current.put()));
    EXPECT_FALSE(other->onPanelButton(nullptr, kPanelCloseButton, &result));
    EXPECT_EQ(S_FALSE, getCurrentMeasurementSet(current.put()));
}

TEST_F(MeasurementPanelTest, OpeningMakesTheSetCurrentAndAPanelThatCannotShowItClosesAgain)
{
    const std::int32_t a = addMeasuredPoint(1, 0.1f, 0.25f, false);
    Holder<IMeasurementSet> set = setOf({{1, a}});
    ASSERT_EQ(S_OK, openMeasurementPanel(AppServices(context_), set.get()));
    Holder<IMeasurementSet> current;
    ASSERT_EQ(S_OK, getCurrentMeasurementSet(current.put()));
    EXPECT_EQ(set.get(), current.get());
    pump();

    // No set: no rows to open the panel with.
    EXPECT_TRUE(FAILED(openMeasurementPanel(AppServices(context_), nullptr)));
    // The failed opening also released the set that the earlier, successful one had made current.
    EXPECT_EQ(S_FALSE, getCurrentMeasurementSet(current.put()));
    ASSERT_EQ(S_OK, openMeasurementPanel(AppServices(context_), set.get()));
    ASSERT_EQ(S_OK, closeMeasurementPanel(AppServices(context_)));
    EXPECT_EQ(S_FALSE, getCurrentMeasurementSet(current.put()));
    pump();
}

TEST_F(MeasurementPanelTest, OnlyEventsAboutTheShownMeasurementRefill)
{
    const std::int32_t a = addMeasuredPoint(1, 0.1f, 0.25f, false);
    const std::int32_t b = addMeasuredPoint(2, 0.1f, 0.25f, false);
    Holder<MeasurementPanel> panel = panelOf(setOf({{1, a}}).get());
    // Moves the measurement in the store without telling the panel. The store now stands for pixel
    // 320 while the panel shows 384, so an unwanted refill would be visible.
    ASSERT_EQ(S_OK, store_->setMeasurementPosition(1, 0, 0.0f, 0.25f, false));
    const auto shownX = [&] { return panel->values()->GetInt32(kMeasurementKeyDefinedX, -1); };

    // Counting from 200 keeps its ids apart from the panel's own entry, which has id 100, so the
    // two sets share no id, image or point.
    Holder<IMeasurementSet> elsewhere = setOf({{2, b}}, 200);
    Holder<IControlPointSet> otherPoint;
    ASSERT_EQ(S_OK, createSingleControlPointSet(otherPoint.put(), static_cast<std::uint32_t>(b)));
    bool redraw = false;
    ASSERT_EQ(S_OK, panel->onPanelEvent(nullptr, kMeasurementPanelMoved, elsewhere.get(), &redraw));
    ASSERT_EQ(S_OK, panel->onPanelEvent(nullptr, kMeasurementPanelPointsChanged, otherPoint.get(), &redraw));
    // A null object does not refill for a change of points, but it does for the moved and added
    // events further down.
    ASSERT_EQ(S_OK, panel->onPanelEvent(nullptr, kMeasurementPanelPointsChanged, nullptr, &redraw));
    EXPECT_EQ(384, shownX());
    EXPECT_TRUE(announced_.empty());

    Holder<IControlPointSet> thisPoint;
    ASSERT_EQ(S_OK, createSingleControlPointSet(thisPoint.put(), static_cast<std::uint32_t>(a)));
    ASSERT_EQ(S_OK, panel->onPanelEvent(nullptr, kMeasurementPanelPointsChanged, thisPoint.get(), &redraw));
    EXPECT_EQ(320, shownX());
    ASSERT_FALSE(announced_.empty());
    // The refill announces once without a key instead of naming each row.
    EXPECT_EQ(u"(all)", announced_.back());

    ASSERT_EQ(S_OK, store_->setMeasurementPosition(1, 0, -0.5f, 0.25f, false));
    ASSERT_EQ(S_OK, panel->onPanelEvent(nullptr, kMeasurementPanelMoved, nullptr, &redraw));
    EXPECT_EQ(0, shownX());
    ASSERT_EQ(S_OK, store_->setMeasurementPosition(1, 0, 0.5f, 0.25f, false));
    ASSERT_EQ(S_OK, panel->onPanelEvent(nullptr, kMeasurementPanelAdded, nullptr, &redraw));
    EXPECT_EQ(640, shownX());
}

} // namespace
} // namespace jobs_testing
} // namespace vm
