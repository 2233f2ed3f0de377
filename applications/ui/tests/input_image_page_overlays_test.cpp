/*
 * Checks what an input image page, and the measurement page built on it, draws, caches and sends
 * back, without a window or pixels. OverlayHost supplies the page's data and records its requests,
 * PageView supplies the cursor and editor slot, and OverlayRecorder copies each draw call. Data is
 * read when updateOverlayData or drawing needs it and then cached, so a test that changes the host
 * afterwards must send an event before it updates again. The last tests run the application's own
 * host over an in-memory store. The control-point and lens-distortion switches lie outside the
 * page, so tests that turn them put them back.
 */
#include "applications/alignment/constraints/testing/fake_control_point_store.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/jobs/common/view_contexts.h"
#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/component/component.h"
#include "applications/ui/input_image_page.h"
#include "applications/ui/input_image_page_host.h"
#include "applications/ui/views2d/lens_distortion_overlay.h"
#include "applications/ui/views2d/tests/overlay_test_entry.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <tuple>
#include <vector>

namespace vm {
namespace {

using testing::OffsetCoordinateSystem;
using testing::OverlayTestEntry;

// One registered input of 300 x 200 pixels with a component and a
// control-point store in memory; the commands are recorded.
class OverlayHost final : public InputImagePageHost {
public:
    // Handed out whole on each readOverlaySource. A change made here reaches the page only when
    // the page reads again, which it does after its cached part has been emptied.
    PageOverlaySource overlay;
    std::vector<PageControlPoint> controlPoints;
    int overlayReads = 0;
    int controlPointReads = 0;
    // A negative number means that no control point is selected; selectedControlPoint returns
    // false then.
    std::int32_t selectedPoint = -1;
    PageMeasurementKind kind = PageMeasurementKind::None;
    // Two ways of placing a measurement end in two lists: confirmed for one that was proposed,
    // posted for a new one.
    std::vector<std::tuple<std::int32_t, float, float>> confirmed;
    std::vector<std::pair<std::int32_t, ImageMeasurementRecord>> posted;
    std::vector<std::pair<std::int32_t, std::int32_t>> rotations;
    std::vector<std::pair<std::int32_t, std::int32_t>> slotSwitches;
    std::uint32_t stateFlags = 0;
    int repaints = 0;

    HRESULT readInput(std::int32_t index, ImagePageSource* out) override
    {
        // Indexes 0 to 3 are valid, in step with inputCount and stepInputIndex, which also work
        // with four inputs.
        if (index < 0 || index > 3)
            return E_INVALIDARG;
        *out = {};
        out->path = u"/p/img.jpg";
        out->width = 300;
        out->height = 200;
        out->stateFlags = stateFlags;
        return S_OK;
    }
    // Reading an image file and fetching a loaded image both fail, so the page has to build its
    // overlays from the sizes and points alone.
    HRESULT readImageFile(const std::u16string&, ImagePageSource*) override { return E_FAIL; }
    bool cameraFlags(std::int32_t, std::uint32_t*) override { return false; }
    HRESULT getLoadedImage(const std::u16string&, std::uint32_t, ILoaderImage**) override { return E_FAIL; }
    HRESULT requestImage(const std::u16string&, std::uint32_t, IImageRequester*, std::uint32_t) override
    {
        return S_OK;
    }
    HRESULT requestInputImage(std::int32_t, IImageRequester*, std::uint32_t) override { return S_OK; }
    void broadcastAppEvent(std::uint32_t, void*) override {}
    std::int32_t stepInputIndex(std::int32_t current, std::int32_t step, bool) override
    {
        // Stepping stops at the ends instead of wrapping: from 3 a step of 1 gives 4, which is
        // past the last input and becomes -1.
        const std::int32_t next = current + step;
        return next < 0 || next > 3 ? -1 : next;
    }
    HRESULT switchEditorSlot(std::int32_t index, std::int32_t slot) override
    {
        slotSwitches.emplace_back(index, slot);
        return S_OK;
    }
    HRESULT createInputViewContext(std::int32_t index, IViewContext** out) override
    {
        return createImageViewContext(out, static_cast<std::uint32_t>(index));
    }
    HRESULT copyTextToClipboard(const std::u16string&) override { return S_OK; }
    HRESULT submitDeleteImage(std::int32_t, std::int32_t) override { return S_OK; }

    HRESULT readOverlaySource(std::int32_t, PageOverlaySource* out) override
    {
        ++overlayReads;
        *out = overlay;
        return S_OK;
    }
    HRESULT readControlPoints(std::int32_t, std::vector<PageControlPoint>* out) override
    {
        ++controlPointReads;
        *out = controlPoints;
        return S_OK;
    }
    std::uint32_t inputCount() override { return 4; }
    bool selectedControlPoint(IUnknown*, std::int32_t* pointId) override
    {
        *pointId = selectedPoint;
        return selectedPoint >= 0;
    }
    PageMeasurementKind measurementKind(std::int32_t, std::int32_t) override { return kind; }
    std::uint32_t measurementTag(std::int32_t, std::int32_t) override { return 77; }
    // Point 5 is the only one the host knows, which is why the measurement tests select it.
    bool hasControlPoint(std::int32_t pointId) override { return pointId == 5; }
    HRESULT confirmProposedMeasurement(std::int32_t pointId, std::int32_t, float x, float y) override
    {
        confirmed.emplace_back(pointId, x, y);
        return S_OK;
    }
    HRESULT postMeasurement(std::int32_t image, std::int32_t pointId, const ImageMeasurementRecord& record) override
    {
        // Input 1 is the one the tests open, so a measurement posted for another image is an error
        // wherever it happens.
        EXPECT_EQ(image, 1);
        posted.emplace_back(pointId, record);
        return S_OK;
    }
    HRESULT storeRotation(std::int32_t index, std::int32_t turns) override
    {
        rotations.emplace_back(index, turns);
        return S_OK;
    }
    HRESULT createMeasurementViewContext(std::int32_t image, std::int32_t pointId, std::uint32_t tag,
                                         IViewContext** out) override
    {
        // The qualification is needed because the member of the same name hides the free function
        // inside this class.
        return vm::createMeasurementViewContext(out, static_cast<std::uint32_t>(image),
                                                static_cast<std::uint32_t>(pointId), tag);
    }
    void repaintImageViews() override { ++repaints; }
};

// The view as the page sees it. The tests set the cursor and the slot, and count redraws and the
// contexts the page asks it to show.
class PageView final : public ImagePageView {
public:
    int redraws = 0;
    bool hasCursor = true;
    double cursorX = 0.0;
    double cursorY = 0.0;
    // -1 means that the view is in no editor slot. With a slot set, a page that loses its
    // measurement switches that slot through the host instead of showing a new context here.
    std::int32_t slot = -1;
    int contextsShown = 0;
    Holder<IViewContext> shown;
    void refitPicture() override {}
    void redraw() override { ++redraws; }
    bool isCurrentView() override { return false; }
    void updateRibbonControls() override {}
    bool cursorInImage(double* x, double* y) override
    {
        *x = cursorX;
        *y = cursorY;
        return hasCursor;
    }
    std::int32_t editorSlot() override { return slot; }
    void showViewContext(IViewContext* context) override
    {
        ++contextsShown;
        // Kept in a Holder so that the test can still question the context after the page's call
        // has returned.
        shown = Holder<IViewContext>(context);
    }
};

// One draw call. The coordinates lie as x, y pairs; for points only from is filled and both
// colours are the same.
struct Drawn {
    bool segments;
    std::vector<float> from;
    std::vector<float> to;
    std::uint32_t colour0;
    std::uint32_t colour1;
};

class OverlayRecorder final : public PageOverlayCanvas {
public:
    std::vector<Drawn> drawn;
    // The ends come before the starts in the parameters, so they are swapped when recorded. The
    // count is in segments, and each array therefore holds 2 * count floats. They are copied,
    // since the page may change its lists after the call.
    void drawSegments(const float* ends, const float* starts, std::size_t count,
                      const std::uint32_t (&colours)[2]) override
    {
        drawn.push_back({true, {starts, starts + 2 * count}, {ends, ends + 2 * count}, colours[0], colours[1]});
    }
    void drawPoints(const float* points, std::size_t count, std::uint32_t colour) override
    {
        drawn.push_back({false, {points, points + 2 * count}, {}, colour, colour});
    }
};

// Builds a track whose point is (px, 0, 1), so that its projection can be read off at once: with
// px = 4 projectTenth gives (0.4, 0).
PageTrack track(std::uint32_t flags, std::uint32_t count, float x, float y, double px, bool observed = true)
{
    PageTrack t;
    t.pointFlags = flags;
    t.observationCount = count;
    t.observed = observed;
    t.x = x;
    t.y = y;
    t.point[0] = px;
    t.point[2] = 1.0;
    return t;
}

// The camera looks along +z; a point projects to (X / 10, Y / 10) with the
// depth Z.
void projectTenth(const double point[4], double out[3])
{
    // There is no division by the depth. It is only passed on, so a test can move a point behind
    // the camera without moving its projection.
    out[0] = point[0] / 10.0;
    out[1] = point[1] / 10.0;
    out[2] = point[2];
}

// Opens an InputImagePage on input 1 of a host with two features and six tracks. Nothing has been
// cached by updateOverlayData when a test starts, so changes to the host made before the first
// update are seen without an event.
class InputImagePageOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The switch is shared by all tests in the process, so it is set here rather than taken as
        // another test left it.
        setControlPointsDisplayed(true);
        host_ = std::make_shared<OverlayHost>();
        host_->overlay.registered = true;
        host_->overlay.cameraFlags = 0x40;
        host_->overlay.features = {-0.1f, -0.2f, 0.3f, -0.2f};
        // At first the tracks at 0.10, 0.40 and 0.60 are shown. The last two have only two
        // observations each, so they go when the track length is set to 3. The track at 0.50 has
        // four observations but is left out because this camera has none of them.
        host_->overlay.tracks = {
            track(0x1, 3, 0.10f, 0.11f, 1.0), // shown
            track(0x0, 3, 0.20f, 0.21f, 2.0), // not a valid tie point
            track(0x5, 3, 0.30f, 0.31f, 3.0), // removed
            track(0x1, 2, 0.40f, 0.41f, 4.0), // seen in two images
            track(0x1, 4, 0.50f, 0.51f, 5.0, false), // not seen by this camera
            track(0x3, 2, 0.60f, 0.61f, 6.0), // shown
        };
        host_->overlay.project = &projectTenth;
        ASSERT_EQ(S_OK, (createObject<IPanelContent, InputImagePage>(content_.put(), host_)));
        Holder<IImageViewContent> view;
        ASSERT_EQ(S_OK, content_.queryTo(view));
        // The tests call members that the interfaces do not have, so they use the concrete page.
        // content_ keeps the object alive for this plain pointer.
        page_ = static_cast<InputImagePage*>(view.get());
        ASSERT_EQ(S_OK, page_->setInput(1));
    }

    // Turns on the residuals, which are off on a new page. The tests that look at projections or
    // control-point lines call it before they update.
    void showResiduals()
    {
        bool redraw = false;
        bool changed = false;
        ASSERT_TRUE(page_->onRibbonCommand(ImagePageCommand::Residuals, 0, &redraw, &changed));
    }

    std::shared_ptr<OverlayHost> host_;
    Holder<IPanelContent> content_;
    InputImagePage* page_ = nullptr;
};

TEST_F(InputImagePageOverlayTest, ObservationsAndProjectionsFollowTheShownTracksInOrder)
{
    showResiduals();
    page_->updateOverlayData();
    EXPECT_TRUE(page_->registered());
    EXPECT_EQ(page_->featureCount(), 2u);
    // The features come first, the observations of the shown tracks after them, all in one list.
    // The projections have no entries for the features: the first projection belongs to the
    // observation at float 4, right behind the two features.
    EXPECT_EQ(page_->pointPositions(),
              (std::vector<float>{-0.1f, -0.2f, 0.3f, -0.2f, 0.10f, 0.11f, 0.40f, 0.41f, 0.60f, 0.61f}));
    EXPECT_EQ(page_->projections(), (std::vector<float>{0.1f, 0.0f, 0.4f, 0.0f, 0.6f, 0.0f}));

    // Three images hide the track seen in two.
    bool redraw = false;
    bool changed = false;
    ASSERT_TRUE(page_->onRibbonCommand(ImagePageCommand::TrackLength, 3, &redraw, &changed));
    EXPECT_TRUE(changed);
    // The new track length empties the list at once, and it is filled again only by the next
    // updateOverlayData.
    EXPECT_TRUE(page_->pointPositions().empty());
    page_->updateOverlayData();
    EXPECT_EQ(page_->pointPositions(), (std::vector<float>{-0.1f, -0.2f, 0.3f, -0.2f, 0.10f, 0.11f}));
    // Both tracks with two observations are gone, and their projections with them, so the two
    // lists stay in step.
    EXPECT_EQ(page_->projections(), (std::vector<float>{0.1f, 0.0f}));
}

TEST_F(InputImagePageOverlayTest, WithoutAPointStoreTheImagesOwnObservationsFollowTheFeatures)
{
    // No event is needed for this change because the page has not read the overlay source yet. The
    // change to registered further down comes after a read and does need one.
    host_->overlay.hasPointStore = false;
    host_->overlay.ownObservations = {0.7f, 0.8f};
    page_->updateOverlayData();
    EXPECT_EQ(page_->pointPositions(), (std::vector<float>{-0.1f, -0.2f, 0.3f, -0.2f, 0.7f, 0.8f}));

    // An unregistered input has no overlay at all.
    host_->overlay.registered = false;
    ASSERT_EQ(S_OK, page_->onAppEvent(nullptr, kPageEventComponentChanged, nullptr));
    page_->updateOverlayData();
    EXPECT_FALSE(page_->registered());
    EXPECT_TRUE(page_->pointPositions().empty());
}

TEST_F(InputImagePageOverlayTest, ControlPointLinesProjectOnlyPointsInFrontOfTheCamera)
{
    struct Case {
        const char* name;
        bool hasPosition;
        double z;
        bool hasReference;
        double referenceZ;
        float projected[2];
        float reference[2];
    };
    // A point with depth 0 or less is not projected, and a missing position is treated the same
    // way. The measured position takes its place in the list, so such a line has no length and the
    // list keeps its size.
    const Case cases[] = {
        {"measured only", false, 0.0, false, 0.0, {0.25f, -0.125f}, {0.25f, -0.125f}},
        {"in front", true, 2.0, false, 0.0, {0.5f, 0.25f}, {0.25f, -0.125f}},
        {"behind the camera", true, -2.0, false, 0.0, {0.25f, -0.125f}, {0.25f, -0.125f}},
        {"on the camera plane", true, 0.0, false, 0.0, {0.25f, -0.125f}, {0.25f, -0.125f}},
        {"reference in front", true, 2.0, true, 1.0, {0.5f, 0.25f}, {-0.5f, 0.0f}},
        {"reference behind", false, 0.0, true, -1.0, {0.25f, -0.125f}, {0.25f, -0.125f}},
    };
    showResiduals();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageControlPoint point;
        point.x = 0.25f;
        point.y = -0.125f;
        point.hasPosition = c.hasPosition;
        // Through projectTenth (5, 2.5, z) lands at (0.5, 0.25), and the reference (-5, 0, z) at
        // (-0.5, 0). Neither equals the measured (0.25, -0.125), so each expected pair shows which
        // source was used.
        point.position[0] = 5.0;
        point.position[1] = 2.5;
        point.position[2] = c.z;
        point.hasReference = c.hasReference;
        point.reference[0] = -5.0;
        point.reference[2] = c.referenceZ;
        // A second point without either position repeats its measured place in all three blocks.
        // It shows that the list is laid out block by block and not point by point.
        PageControlPoint other;
        other.x = 0.0625f;
        other.y = 0.0625f;
        host_->controlPoints = {point, other};
        // The lines of the case before are still cached. Without this event the page would go on
        // showing them.
        ASSERT_EQ(S_OK, page_->onAppEvent(nullptr, kAppEventControlPointsChanged, nullptr));
        page_->updateOverlayData();
        ASSERT_EQ(page_->controlPointCount(), 2u);
        // Three blocks of one x, y pair for each point: the projected positions, the measured
        // ones, then the projected references. With two points that makes 3 * 2 * 2 = 12 floats.
        const std::vector<float> expected = {c.projected[0], c.projected[1], 0.0625f, 0.0625f,
                                             0.25f,          -0.125f,        0.0625f, 0.0625f,
                                             c.reference[0], c.reference[1], 0.0625f, 0.0625f};
        EXPECT_EQ(page_->controlPointLines(), expected);
    }
}

TEST_F(InputImagePageOverlayTest, EventsEmptyOnlyTheirPartOfTheCache)
{
    struct Case {
        std::uint32_t code;
        std::uint32_t index;
        bool pointsEmptied;
        bool linesEmptied;
    };
    // An input's loading empties the page only when it names the page's own input, which is 1.
    // Control-point events leave the tie points alone and empty only the lines, and a mere redraw
    // of the control points empties nothing.
    const Case cases[] = {
        {kPageEventComponentChanged, 0, true, true},  {kPageEventInputsChanged, 0, false, false},
        {kPageEventRotationChanged, 0, false, false}, {kPageEventNewProject, 0, false, false},
        {kPageEventInputLoaded, 1, true, true},       {kPageEventInputAdded, 2, false, false},
        {kAppEventControlPointAdded, 0, false, true}, {kAppEventMeasurementRemoved, 0, false, true},
        {kAppEventMeasurementMoved, 0, false, true},  {kPageEventControlPointsRedraw, 0, false, false},
    };
    // One default control point is enough to make the lines non-empty, so that their emptying can
    // be seen.
    host_->controlPoints = {PageControlPoint{}};
    showResiduals();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code);
        // Fills again whatever the case before emptied, so each case starts from a full cache.
        page_->updateOverlayData();
        ASSERT_FALSE(page_->pointPositions().empty());
        ASSERT_FALSE(page_->controlPointLines().empty());
        const std::uint32_t index = c.index;
        MeasurementEvent event{};
        // The type behind the data pointer depends on the event: an input index for loaded and
        // added, a MeasurementEvent for a removal, and null for the rest. A wrong pairing would
        // make the page read the wrong memory.
        void* data = c.code == kPageEventInputLoaded || c.code == kPageEventInputAdded
                         ? static_cast<void*>(const_cast<std::uint32_t*>(&index))
                     : c.code == kAppEventMeasurementRemoved ? static_cast<void*>(&event)
                                                             : nullptr;
        PageView view;
        (void)page_->onAppEvent(&view, c.code, data);
        EXPECT_EQ(page_->pointPositions().empty(), c.pointsEmptied);
        EXPECT_EQ(page_->projections().empty(), c.pointsEmptied);
        EXPECT_EQ(page_->controlPointLines().empty(), c.linesEmptied);
    }
    // Drawing again reuses what is there.
    const int reads = host_->overlayReads;
    page_->updateOverlayData();
    page_->updateOverlayData();
    // Whatever the last case left, two updates may cost at most one read, since the second must
    // find the cache filled by the first.
    EXPECT_LE(host_->overlayReads, reads + 1);
}

TEST_F(InputImagePageOverlayTest, DrawingUsesTheColoursOfEachOverlay)
{
    PageControlPoint point;
    point.x = 0.25f;
    point.y = 0.0f;
    host_->controlPoints = {point};
    OverlayRecorder canvas;
    // Nothing shown but the detected features bit: nothing drawn.
    ASSERT_EQ(S_OK, page_->drawOverlays(nullptr, &canvas));
    EXPECT_TRUE(canvas.drawn.empty());

    bool redraw = false;
    bool changed = false;
    ASSERT_TRUE(page_->onRibbonCommand(ImagePageCommand::TiePoints, 0, &redraw, &changed));
    showResiduals();
    ASSERT_TRUE(page_->onRibbonCommand(ImagePageCommand::TiePoints + 3, 0, &redraw, &changed)); // show features
    ASSERT_EQ(S_OK, page_->drawOverlays(nullptr, &canvas));
    // The order is fixed: the residuals of the tie points, two sets of control-point lines, the
    // features as points, and last the observations of the shown tracks.
    ASSERT_EQ(canvas.drawn.size(), 5u);
    EXPECT_TRUE(canvas.drawn[0].segments);
    // Each residual runs from the observation to the projection with the same index, three of them
    // for the three shown tracks.
    EXPECT_EQ(canvas.drawn[0].from, (std::vector<float>{0.10f, 0.11f, 0.40f, 0.41f, 0.60f, 0.61f}));
    EXPECT_EQ(canvas.drawn[0].to, page_->projections());
    EXPECT_EQ(canvas.drawn[0].colour0, 0xFFFFA155u);
    EXPECT_EQ(canvas.drawn[0].colour1, 0xFFFF55A1u);
    // The two sets of control-point lines are told apart by their second colour. The first shares
    // its one with the tie-point residuals.
    EXPECT_EQ(canvas.drawn[1].colour1, 0xFFFF55A1u);
    EXPECT_EQ(canvas.drawn[2].colour1, 0xFFFFA155u);
    EXPECT_FALSE(canvas.drawn[3].segments);
    EXPECT_EQ(canvas.drawn[3].from, (std::vector<float>{-0.1f, -0.2f, 0.3f, -0.2f}));
    EXPECT_EQ(canvas.drawn[3].colour0, 0xFFFFA155u);
    // Six floats are three points: the features, which lead the page's list, have been drawn by
    // the call before and are left out here.
    EXPECT_EQ(canvas.drawn[4].from.size(), 6u);
    EXPECT_EQ(canvas.drawn[4].colour0, 0xFF55FFA1u);

    // Without the control-point display the lines stay away.
    setControlPointsDisplayed(false);
    canvas.drawn.clear();
    ASSERT_EQ(S_OK, page_->drawOverlays(nullptr, &canvas));
    // Only the two sets of control-point lines go; the residuals, features and observations
    // remain, 5 - 2 = 3.
    EXPECT_EQ(canvas.drawn.size(), 3u);
    setControlPointsDisplayed(true);

    ASSERT_EQ(S_OK, page_->setInput(-1));
    // Without an input the result is 1, which is S_FALSE: nothing to draw, but no failure.
    EXPECT_EQ(1, page_->drawOverlays(nullptr, &canvas));
}

TEST_F(InputImagePageOverlayTest, PlacedMeasurementsStayOnThePicture)
{
    // 300 x 200: the half extents are 0.5 and 1/3.
    struct Case {
        double x, y;
        float placedX, placedY;
    };
    // Positions are measured from the centre in units of the longer side, so y ends at 100 / 300 =
    // 1/3. Each axis is held on its own: (-0.9, 0.5) becomes (-0.5, 1/3), while (0.1, -0.4) keeps
    // its x.
    const Case cases[] = {
        {0.25, -0.125, 0.25f, -0.125f},
        {0.75, 0.0, 0.5f, 0.0f},
        {-0.9, 0.5, -0.5f, static_cast<float>(1.0 / 3.0)},
        {0.1, -0.4, 0.1f, static_cast<float>(-1.0 / 3.0)},
    };
    host_->selectedPoint = 5;
    PageView view;
    for (const Case& c : cases) {
        view.cursorX = c.x;
        view.cursorY = c.y;
        // Emptied for each case, so the count below shows that one click posts exactly one
        // measurement.
        host_->posted.clear();
        ASSERT_EQ(S_OK, page_->placeMeasurement(&view, nullptr));
        ASSERT_EQ(host_->posted.size(), 1u);
        const ImageMeasurementRecord& record = host_->posted[0].second;
        EXPECT_EQ(host_->posted[0].first, 5);
        EXPECT_FLOAT_EQ(record.x, c.placedX);
        EXPECT_FLOAT_EQ(record.y, c.placedY);
        EXPECT_EQ(record.weight[0], 1.0f);
        EXPECT_EQ(record.weight[1], 1.0f);
        EXPECT_EQ(record.extra, 0.0f);
        // The record itself names neither a point nor an id. The point goes to the host as a
        // separate argument.
        EXPECT_EQ(record.point, -1);
        EXPECT_EQ(record.id, -1);
    }

    // A proposed measurement is confirmed where the cursor is, held to the
    // picture as well.
    host_->kind = PageMeasurementKind::Proposed;
    EXPECT_TRUE(page_->canPlaceMeasurement(nullptr));
    view.cursorX = 0.8;
    view.cursorY = 0.1;
    ASSERT_EQ(S_OK, page_->placeMeasurement(&view, nullptr));
    ASSERT_EQ(host_->confirmed.size(), 1u);
    // The x of 0.8 is held to 0.5 and the y of 0.1 is kept. The kind the host reports sends this
    // click to the confirmation instead of the posting.
    EXPECT_EQ(host_->confirmed[0], std::make_tuple(5, 0.5f, 0.1f));

    // A point that already has a stored measurement in this image can't be placed again, and
    // without a selected point there is nothing to place. In the latter case the call itself fails
    // with E_UNEXPECTED.
    host_->kind = PageMeasurementKind::Stored;
    EXPECT_FALSE(page_->canPlaceMeasurement(nullptr));
    host_->selectedPoint = -1;
    EXPECT_FALSE(page_->canPlaceMeasurement(nullptr));
    EXPECT_EQ(E_UNEXPECTED, page_->placeMeasurement(&view, nullptr));
}

TEST_F(InputImagePageOverlayTest, RibbonCommandsChangeTheSettingsTheyName)
{
    namespace C = ImagePageCommand;
    bool redraw = false;
    bool changed = false;
    ASSERT_TRUE(page_->onRibbonCommand(C::LayerImage + 2, 0, &redraw, &changed));
    EXPECT_EQ(page_->layer(), kPageLayerMask);
    EXPECT_TRUE(redraw && changed);
    // The flags are cleared by hand before the repeated command. Choosing the layer that is
    // already shown must leave both false, which old values would hide.
    redraw = changed = false;
    ASSERT_TRUE(page_->onRibbonCommand(C::LayerImage + 2, 0, &redraw, &changed));
    EXPECT_FALSE(redraw || changed);

    InputImagePage::CommandState state;
    ASSERT_TRUE(page_->updateCommandState(C::LayerImage + 2, &state));
    EXPECT_TRUE(state.checked && state.enabled);
    ASSERT_TRUE(page_->updateCommandState(C::LayerImage + 1, &state));
    EXPECT_FALSE(state.checked || state.enabled); // an image has no intensity map
    ASSERT_TRUE(page_->updateCommandState(C::Residuals, &state));
    EXPECT_FALSE(state.checked);
    EXPECT_TRUE(state.enabled);

    ASSERT_TRUE(page_->onRibbonCommand(C::Residuals, 0, &redraw, &changed));
    ASSERT_TRUE(page_->updateCommandState(C::Residuals, &state));
    EXPECT_TRUE(state.checked);
    EXPECT_EQ(page_->overlayFlags(), 8 | kOverlayResiduals);

    // Lens Distortion turns the image views' one switch, which the check
    // mark follows, and every view repaints.
    ASSERT_FALSE(lensDistortionShown());
    ASSERT_TRUE(page_->updateCommandState(C::LensDistortion, &state));
    EXPECT_FALSE(state.checked);
    EXPECT_TRUE(state.enabled);
    changed = false;
    ASSERT_TRUE(page_->onRibbonCommand(C::LensDistortion, 0, &redraw, &changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(lensDistortionShown());
    // The other views are reached through the host, one call for each turn of the switch.
    EXPECT_EQ(host_->repaints, 1);
    ASSERT_TRUE(page_->updateCommandState(C::LensDistortion, &state));
    EXPECT_TRUE(state.checked);
    ASSERT_TRUE(page_->onRibbonCommand(C::LensDistortion, 0, &redraw, &changed));
    EXPECT_FALSE(lensDistortionShown());
    EXPECT_EQ(host_->repaints, 2);

    redraw = changed = false;
    ASSERT_TRUE(page_->onRibbonCommand(C::Rotation, 3, &redraw, &changed));
    EXPECT_TRUE(redraw && changed);
    EXPECT_EQ(page_->rotation(), 3);
    // The rotation is also handed to the host to be stored, under the page's input 1 and with the
    // 3 given to the command.
    EXPECT_EQ(host_->rotations, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 3}}));

    // An id that the page does not know is answered with false by both calls, so the caller can
    // tell it was not handled.
    EXPECT_FALSE(page_->onRibbonCommand(32771, 0, &redraw, &changed));
    EXPECT_FALSE(page_->updateCommandState(32771, &state));
    EXPECT_EQ(page_->ribbonContext(), 32920u);
}

// A measurement set of one measurement {image 1, point 5}.
Holder<IViewContext> measurementContext()
{
    Holder<IViewContext> context;
    EXPECT_EQ(S_OK, createMeasurementViewContext(context.put(), 1, 5, 9));
    return context;
}

TEST(MeasurementImagePageTest, AttachesToItsMeasurementAndLeavesWhenItGoes)
{
    auto host = std::make_shared<OverlayHost>();
    host->kind = PageMeasurementKind::Stored;
    Holder<IPanelContent> content;
    // The context is a temporary, so the test's own reference to it ends with this statement.
    ASSERT_EQ(S_OK, createMeasurementImagePage(content.put(), host, measurementContext().get()));
    Holder<IImagePageSettings> settings;
    ASSERT_EQ(S_OK, content.queryTo(settings));
    // For a measurement page the index is the id of the control point, 5, and not the image's 1.
    EXPECT_EQ(settings->pageIndex(), 5);
    Holder<IImageViewContent> page;
    ASSERT_EQ(S_OK, content.queryTo(page));
    // One object behind every interface.
    Holder<IMeasurementImagePage> measurement;
    ASSERT_EQ(S_OK, page.queryTo(measurement));
    EXPECT_EQ(measurement->measurementPointId(), 5);
    // Two references name the same object when their IUnknown pointers are equal, which is the COM
    // rule for identity. Pointers to other interfaces of one object may differ.
    Holder<IUnknown> fromMeasurement;
    Holder<IUnknown> fromPage;
    ASSERT_EQ(S_OK, measurement.queryTo(fromMeasurement));
    ASSERT_EQ(S_OK, page.queryTo(fromPage));
    EXPECT_EQ(fromMeasurement.get(), fromPage.get());
    // An input's page is no measurement page.
    Holder<IPanelContent> plain;
    ASSERT_EQ(S_OK, (createObject<IPanelContent, InputImagePage>(plain.put(), host)));
    Holder<IMeasurementImagePage> none;
    EXPECT_EQ(E_NOINTERFACE, plain.queryTo(none));

    Holder<IViewContext> made;
    ASSERT_EQ(S_OK, page->createViewContext(made.put()));
    EXPECT_EQ(made->capabilities(), kMeasurementViewContextCapabilities);
    // Once the host no longer reports a measurement there is nothing to make a context of, and the
    // page fails instead of returning a stale one.
    host->kind = PageMeasurementKind::None;
    EXPECT_EQ(E_FAIL, page->createViewContext(made.put()));

    // Another image's removal is an ordinary control-point change.
    PageView view;
    // The first field is the image and the third the point. This event has the page's point 5 but
    // image 2, so the page redraws and stays.
    MeasurementEvent elsewhere{2, 0, 5, 1};
    ASSERT_EQ(S_OK, page->onAppEvent(&view, kAppEventMeasurementRemoved, &elsewhere));
    EXPECT_EQ(view.contextsShown, 0);
    EXPECT_EQ(view.redraws, 1);

    MeasurementEvent removed{1, 0, 5, 1};
    ASSERT_EQ(S_OK, page->onAppEvent(&view, kAppEventMeasurementRemoved, &removed));
    ASSERT_EQ(view.contextsShown, 1);
    ASSERT_TRUE(view.shown);
    // The page gives way to the plain image: the view receives an image context in place of the
    // measurement.
    EXPECT_EQ(view.shown->capabilities(), kImageViewContextCapabilities);

    // In an editor slot the slot turns to the plain input.
    view.slot = 2;
    // This event's data is a pointer to the point id alone, unlike the removal of a measurement,
    // which passes a whole MeasurementEvent.
    const std::int32_t point = 5;
    ASSERT_EQ(S_OK, page->onAppEvent(&view, kAppEventControlPointRemoved, const_cast<std::int32_t*>(&point)));
    // Input 1 is put in slot 2 through the host, and the view's own count stays at 1, so the page
    // takes one way or the other but not both.
    EXPECT_EQ(host->slotSwitches, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 2}}));
    EXPECT_EQ(view.contextsShown, 1);

    // An image view context is not a measurement.
    Holder<IViewContext> image;
    ASSERT_EQ(S_OK, createImageViewContext(image.put(), 1));
    EXPECT_EQ(E_FAIL, page->attach(image.get()));
}

TEST(MeasurementImagePageTest, TheMeasurementViewContextsPanelIsThePageOfItsMeasurement)
{
    auto host = std::make_shared<OverlayHost>();
    // The registration is shared by the whole process. It is taken back before the first ASSERT,
    // because a failing ASSERT leaves the test and would leave the host registered for the others.
    registerInputImagePages(host);
    Holder<IPanelContent> panel;
    EXPECT_EQ(S_OK, measurementContext()->createPanel(panel.put()));
    registerInputImagePages(nullptr);
    ASSERT_TRUE(panel);
    Holder<IImagePageSettings> settings;
    ASSERT_EQ(S_OK, panel.queryTo(settings));
    EXPECT_EQ(settings->pageIndex(), 5);
    Holder<IPanelContent> none;
    // With no host registered a measurement context has no page to make, and createPanel fails.
    EXPECT_TRUE(FAILED(measurementContext()->createPanel(none.put())));
}

// A ground control point's defined position reaches the component's
// frame through its system, less the origin, turned by the geo rotation.
TEST(ControlPointReferenceTest, TheDefinedPositionIsTakenIntoTheComponentsFrame)
{
    Holder<OffsetCoordinateSystem> doubling;
    ASSERT_EQ(S_OK, (createObject<OffsetCoordinateSystem, OffsetCoordinateSystem>(doubling.put())));
    doubling->scale = 2.0;
    doubling->offset[0] = 10.0;
    Holder<OffsetCoordinateSystem> failing;
    ASSERT_EQ(S_OK, (createObject<OffsetCoordinateSystem, OffsetCoordinateSystem>(failing.put())));
    failing->transformFailure = E_FAIL;
    Holder<OffsetCoordinateSystem> unexpressible;
    ASSERT_EQ(S_OK, (createObject<OffsetCoordinateSystem, OffsetCoordinateSystem>(unexpressible.put())));
    // The transform itself succeeds but gives an infinite x. Such a result must be turned down
    // like a failed transform.
    unexpressible->offset[0] = std::numeric_limits<double>::infinity();
    const double origin[3] = {1.0, 2.0, 3.0};
    // A quarter turn about z: (x, y, z) -> (-y, x, z).
    const double quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        const char* name;
        std::int32_t type;
        ICoordinateSystem* system;
        const double* origin;
        const double* rotation;
        bool has;
        double expected[3];
    };
    // The steps run in a fixed order: system, origin, rotation. With all three, (4, 5, 6) becomes
    // (2 * 4 + 10, 10, 12) = (18, 10, 12), less the origin (17, 8, 9), and turned (-8, 17, 9). A
    // null system, origin or rotation skips its step.
    const Case cases[] = {
        {"as stored", kControlPointGround, nullptr, nullptr, nullptr, true, {4.0, 5.0, 6.0}},
        {"through the system", kControlPointGround, doubling.get(), nullptr, nullptr, true, {18.0, 10.0, 12.0}},
        {"less the origin, turned", kControlPointGround, nullptr, origin, quarter, true, {-3.0, 3.0, 3.0}},
        {"all three", kControlPointGround, doubling.get(), origin, quarter, true, {-8.0, 17.0, 9.0}},
        {"a check point", kControlPointTest, nullptr, origin, nullptr, true, {3.0, 3.0, 3.0}},
        {"a tie point has no coordinates", kControlPointTie, nullptr, nullptr, nullptr, false, {}},
        {"a failing system", kControlPointGround, failing.get(), nullptr, nullptr, false, {}},
        {"a position the system cannot express", kControlPointGround, unexpressible.get(), nullptr, nullptr, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlPoint point{};
        point.type = c.type;
        point.position[0] = 4.0;
        point.position[1] = 5.0;
        point.position[2] = 6.0;
        // Filled with -7, a value no case expects, so an element left unwritten shows up in the
        // comparison, the fourth one, which must be 1, included.
        double out[4] = {-7.0, -7.0, -7.0, -7.0};
        ASSERT_EQ(controlPointReferencePosition(point, c.system, c.origin, c.rotation, out), c.has);
        if (!c.has)
            continue;
        EXPECT_EQ(std::vector<double>(out, out + 4),
                  (std::vector<double>{c.expected[0], c.expected[1], c.expected[2], 1.0}));
    }
}

// The project as the application's host reads it for the control-point
// lines: a store with two points measured in image 0, and a component list
// whose current entry holds `component`.
class PointStore final : public EmptyControlPointStoreOf<ComObject<PointStore, IControlPointStore>> {
public:
    std::vector<ControlPoint> points;
    std::vector<Holder<ICoordinateSystem>> systems;
    std::vector<ImageMeasurement> measurements;
    // Returns a pointer into the vector, valid until points is changed, or null past its end.
    ControlPoint* controlPointAt(std::uint32_t index) override
    {
        return index < points.size() ? &points[index] : nullptr;
    }
    HRESULT getControlPointCoordinateSystem(std::uint32_t index, ICoordinateSystem** out) override
    {
        *out = nullptr;
        // The out pointer is cleared first, so a point with no system gets null together with
        // E_FAIL. An index past the end and an empty Holder count alike.
        return index < systems.size() && systems[index] ? systems[index].copyTo(out) : E_FAIL;
    }
    ImageMeasurement* getImageMeasurements(std::uint32_t image, std::uint32_t* count, bool suggested) override
    {
        // Only image 0 has measurements, and no suggested ones exist. Any other request gets a
        // count of 0 and a null pointer.
        const bool any = image == 0 && !suggested;
        *count = any ? static_cast<std::uint32_t>(measurements.size()) : 0;
        return any ? measurements.data() : nullptr;
    }
};

class ProjectPoints final : public testing::ProjectStoresStub<ProjectPoints> {
public:
    IControlPointStore* controlPointStore() override { return store.get(); }
    Holder<PointStore> store;
};

class CurrentComponent final : public testing::ComponentStoreStub<CurrentComponent> {
public:
    // The pointer is wrapped in a second Holder and detached from it, so the caller receives a
    // reference of its own to release while entry keeps its own.
    HRESULT getCurrentComponent(IComponentEntry** out) override
    {
        *out = Holder<IComponentEntry>(entry.get()).detach();
        return S_OK;
    }
    Holder<OverlayTestEntry> entry;
};

TEST(MeasurementImagePageTest, TheApplicationsHostReadsBothPositionsOfEachMeasuredPoint)
{
    Holder<PointStore> store;
    ASSERT_EQ(S_OK, (createObject<PointStore, PointStore>(store.put())));
    Holder<OffsetCoordinateSystem> doubling;
    ASSERT_EQ(S_OK, (createObject<OffsetCoordinateSystem, OffsetCoordinateSystem>(doubling.put())));
    doubling->scale = 2.0;
    doubling->offset[0] = 10.0;
    // A ground control point at (4, 5, 6) in its doubling system, placed
    // by the store at (7, 8, 9); a tie point that is not placed.
    PointMeasurementList placed{{7.0, 8.0, 9.0, 1.0}, 0, kMeasurementListEnabled, 0, 0};
    // The fourth coordinate tells whether the store has placed the point: 1 for the first list, 0
    // here. The other three must then not be taken as a position.
    PointMeasurementList unplaced{{1.0, 1.0, 1.0, 0.0}, 0, kMeasurementListEnabled, 0, 0};
    ControlPoint ground{};
    ground.type = kControlPointGround;
    ground.position[0] = 4.0;
    ground.position[1] = 5.0;
    ground.position[2] = 6.0;
    // Only the address is stored, and copying the point into the store copies that address. Both
    // lists must therefore outlive the reads below.
    ground.measurements = &placed;
    ControlPoint tie{};
    tie.type = kControlPointTie;
    tie.measurements = &unplaced;
    store->points = {ground, tie};
    // The systems match the points by index. The empty Holder leaves the tie point without one.
    store->systems = {Holder<ICoordinateSystem>(doubling.get()), Holder<ICoordinateSystem>()};
    store->measurements = {{0.25f, -0.125f, {1.0f, 1.0f}, 0, 0, 1}, {0.5f, 0.0f, {1.0f, 1.0f}, 0, 1, 2}};

    Holder<IComponent> component;
    ASSERT_EQ(S_OK, createEmptyComponent(component.put()));
    const double origin[3] = {1.0, 2.0, 3.0};
    const double quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    component->setOrigin(origin);
    component->setGeoRotation(quarter);
    Holder<CurrentComponent> components;
    ASSERT_EQ(S_OK, (createObject<CurrentComponent, CurrentComponent>(components.put())));
    ASSERT_EQ(S_OK, (createObject<OverlayTestEntry, OverlayTestEntry>(components->entry.put())));
    components->entry->component = component;
    Holder<ProjectPoints> stores;
    ASSERT_EQ(S_OK, (createObject<ProjectPoints, ProjectPoints>(stores.put())));
    stores->store = store;
    AppServices services;
    services.stores = Holder<IProjectStores>(stores.get());
    services.components = Holder<IComponentStore>(components.get());
    AppInputImagePageHost host(services, {});

    std::vector<PageControlPoint> points;
    ASSERT_EQ(S_OK, host.readControlPoints(0, &points));
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].x, 0.25f);
    EXPECT_EQ(points[0].y, -0.125f);
    ASSERT_TRUE(points[0].hasPosition);
    // The store's own position is taken as it is. The system, the origin and the rotation apply
    // only to the defined position.
    EXPECT_EQ(std::vector<double>(points[0].position, points[0].position + 4),
              (std::vector<double>{7.0, 8.0, 9.0, 1.0}));
    // (2 * 4 + 10, 10, 12) less the origin, turned a quarter about z.
    ASSERT_TRUE(points[0].hasReference);
    EXPECT_EQ(std::vector<double>(points[0].reference, points[0].reference + 4),
              (std::vector<double>{-8.0, 17.0, 9.0, 1.0}));
    EXPECT_EQ(points[1].x, 0.5f);
    EXPECT_FALSE(points[1].hasPosition);
    EXPECT_FALSE(points[1].hasReference);

    // Without a component there is no frame for the defined position.
    components->entry->component.reset();
    ASSERT_EQ(S_OK, host.readControlPoints(0, &points));
    // The same vector is read into again and still has two points, so the host replaces its
    // content and does not append to it.
    ASSERT_EQ(points.size(), 2u);
    // The placed position comes from the store alone and survives the loss of the component.
    EXPECT_TRUE(points[0].hasPosition);
    EXPECT_FALSE(points[0].hasReference);
}

TEST(MeasurementImagePageTest, TheApplicationsHostWithoutAProjectHasNoOverlaysOrPoints)
{
    // With empty services every member the host would read from is absent. The reads have to fail
    // or answer with zero, false or None, and must not follow a null pointer.
    AppInputImagePageHost host(AppServices{}, {});
    PageOverlaySource overlay;
    EXPECT_TRUE(FAILED(host.readOverlaySource(0, &overlay)));
    EXPECT_FALSE(overlay.registered);
    std::vector<PageControlPoint> points;
    EXPECT_TRUE(FAILED(host.readControlPoints(0, &points)));
    EXPECT_EQ(host.inputCount(), 0u);
    std::int32_t point = -1;
    EXPECT_FALSE(host.selectedControlPoint(nullptr, &point));
    // An owner that is not a selection holder names no point.
    EXPECT_FALSE(host.selectedControlPoint(measurementContext().get(), &point));
    EXPECT_EQ(host.measurementKind(5, 0), PageMeasurementKind::None);
    EXPECT_FALSE(host.hasControlPoint(5));
    EXPECT_TRUE(FAILED(host.storeRotation(-1, 1)));
}

} // namespace
} // namespace vm
