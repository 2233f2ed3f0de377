/*
 * Drives the scene distance tool through a whole drag without a real window, renderer or clock.
 * The fixture builds a small scene and hands the tool a port of lambdas that answer from fixture
 * fields and record what the tool asks for. Tests set those fields, send events through bid, begin
 * and process, then check the records, the line node and the tool's own state. Points pass between
 * three spaces: pixels, the world, and the geometry group, which is shifted by 2 along x. Most
 * expected coordinates are in group space, so a world x of 5 appears as 3.
 */
#include "applications/ui/define_distance_scene_tool.h"

#include "applications/alignment/constraints/testing/fake_control_point_store.h"
#include "applications/render/scene/group_node.h"
#include "applications/ui/alignment_analysis_commands.h"
#include "platform/ui/testing/fake_ui_seams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

// Every character is 6 pixels wide; the text asked for is kept.
class RecordingGlyphs final : public ComObject<RecordingGlyphs, IGlyphSource> {
public:
    HRESULT getGlyph(std::uint32_t character, GlyphRecord* out) override
    {
        // One char16_t is kept per request, which is enough for the plain label text compared
        // here; a character beyond U+FFFF would be cut to its low 16 bits.
        asked.push_back(static_cast<char16_t>(character));
        *out = GlyphRecord{0, 0, 0, 0, 7, 12, 0, 6};
        return S_OK;
    }
    std::u16string asked;
};

// Serves as the host of every event the fixture builds; tests compare its address with the tool's
// bound view. Where the cursor lies is steered through input.cursor, not through this window.
class FakeViewWindow final : public ComObject<FakeViewWindow, IViewWindow> {
public:
    HRESULT invalidateView(bool) override { return S_OK; }
    HRESULT getCursorPosition(std::int32_t* x, std::int32_t* y) override
    {
        *x = *y = 0;
        return S_OK;
    }
};

constexpr std::uint32_t kLeft = ViewInputModifier::LeftButton;
constexpr std::uint32_t kRight = ViewInputModifier::RightButton;
// The view's window on the screen.
constexpr HoverRect kViewRect{0, 0, 200, 100};
// The geometry group lies 2 units along x in the world.
constexpr float kGroupShift = 2.0f;

// A copy of one submitDistance call. The port passes the points as bare pointers, so the values
// are copied into arrays that outlive the call. An id of -1 means that end is not an existing
// control point.
struct Submitted {
    std::int32_t startId;
    std::int32_t endId;
    float start[4];
    float end[4];
};

// A 200 x 100 view looking down on the plane z = 0, x in [-10, 10] across
// and y in [-10, 10] up; the surface under every pixel is that plane.
class SceneDistanceToolTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, so it has to cope with a
    // fixture that is only partly built.
    void SetUp() override
    {
        ASSERT_EQ(createRenderScene(scene.put()), S_OK);
        Holder<ISceneGroup> root;
        ASSERT_EQ(scene->getRoot(root.put()), S_OK);
        Holder<ISceneGroup> reconstruction;
        // The group names matter: the attach test finds the line at
        // reconstruction\geometry\distanceLine, so renaming either group breaks that path.
        ASSERT_EQ(createGroupNode(reconstruction.put(), u"reconstruction"), S_OK);
        ASSERT_EQ(createGroupNode(geometry.put(), u"geometry"), S_OK);
        ASSERT_EQ(root->addChild(asNode(reconstruction.get()).get()), S_OK);
        ASSERT_EQ(reconstruction->addChild(asNode(geometry.get()).get()), S_OK);
        // The translation sits in the last row, as for row vectors: world x = group x + 2. A
        // surface pick at world x = 0 must therefore come back from the tool as -2.
        const float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, kGroupShift, 0, 0, 1};
        ASSERT_EQ(asNode(geometry.get())->setLocalTransform(shift), S_OK);
        ASSERT_EQ(createGcpPointCloudNode(markers.put()), S_OK);
        ASSERT_EQ((createObject<RecordingGlyphs, RecordingGlyphs>(glyphs.put())), S_OK);
        ASSERT_EQ((createObject<FakeViewWindow, FakeViewWindow>(view.put())), S_OK);
        ASSERT_EQ((createObject<testing::MemoryControlPointStore, testing::MemoryControlPointStore>(store.put())),
                  S_OK);
        // Inside kViewRect, so a drag does not count as having left the view until a test moves
        // the cursor.
        input.cursor = {50, 30};
        ASSERT_EQ(createDefineDistanceSceneTool(makePort(), tool.put()), S_OK);
    }

    // The scene's tree holds its nodes both ways until it is shut down.
    void TearDown() override
    {
        // The tool goes first, while the rest of the fixture is alive. Fields declared after it,
        // such as listeners, would otherwise be destroyed before it, and a port callback made
        // during its release would touch dead vectors.
        tool.reset();
        if (scene)
            (void)scene->shutdown();
    }

    // Returns an owning holder, empty if the query fails. Callers that take .get() from the
    // temporary may use the pointer only within that expression, unless something else keeps the
    // object alive.
    static Holder<ISceneNode> asNode(IUnknown* object)
    {
        Holder<ISceneNode> node;
        EXPECT_EQ(Holder<IUnknown>(object).queryTo(node), S_OK);
        return node;
    }

    // The lambdas capture the fixture by pointer and read its fields at call time, so a test can
    // change surfaceHit, highlighted or input.cursor in mid-drag and the next event sees the new
    // value.
    DefineDistanceScenePort makePort()
    {
        DefineDistanceScenePort port;
        port.timers = &timers;
        port.input = &input;
        port.scene = [this](IRenderScene** out) { return scene.copyTo(out); };
        port.labelGlyphs = [this](IGlyphSource** out) {
            *out = glyphs.get();
            // The out pointer carries a reference of its own to the caller, hence the AddRef;
            // without it the caller's release would take away the fixture's reference. The store
            // lambda below follows the same rule.
            glyphs->AddRef();
            return S_OK;
        };
        // Listeners are kept as plain pointers without a reference, so the list shows registration
        // only and does not prolong the tool's life.
        port.addListener = [this](IAppEventListener* l) {
            listeners.push_back(l);
            return S_OK;
        };
        port.removeListener = [this](IAppEventListener* l) {
            std::erase(listeners, l);
            return S_OK;
        };
        port.viewProjection = [](IUnknown*, SceneViewProjection* out) {
            // Scales x and y by 0.1, so 10 units reach the edge of clip space. On 200 x 100 pixels
            // that gives 10 pixels per unit across but only 5 per unit up. pickSurface below
            // inverts the same mapping; change both together or labels and picks will disagree.
            const float m[16] = {0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0.5f, 1};
            std::copy(m, m + 16, out->viewProjection);
            out->width = 200;
            out->height = 100;
            return S_OK;
        };
        port.viewScreenRect = [](IUnknown*, HoverRect* out) {
            *out = kViewRect;
            return S_OK;
        };
        port.hoverPick = [this](const ViewInputEvent& event, INodeFilter* filter, PickRecord* record) {
            hoverFilters.push_back(filter);
            // Markers are hit by exact pixel only. On a miss the record stays as the caller passed
            // it and the result is still S_OK, so the tool has to tell a miss from the record, not
            // from the return code.
            const auto found = markerAt.find({event.x, event.y});
            if (found != markerAt.end()) {
                // The raw pointer outlives the temporary holder because the fixture's markers
                // field keeps the node alive.
                record->hitNode = asNode(markers.get()).get();
                record->hitItem = found->second;
            }
            return S_OK;
        };
        port.pickSurface = [this](const ViewInputEvent& event, INodeFilter*, ScenePointPick* out) {
            if (!surfaceHit)
                return S_FALSE;
            // World coordinates, not group ones. Pixel (150, 25) gives x = (150 - 100) / 10 = 5
            // and y = (50 - 25) / 5 = 5; y is flipped because pixel rows count downwards.
            out->point[0] = (static_cast<float>(event.x) - 100.0f) / 10.0f;
            out->point[1] = (50.0f - static_cast<float>(event.y)) / 5.0f;
            out->point[2] = 0.0f;
            return S_OK;
        };
        port.showCursorMarker = [this](IUnknown*, const float point[3], bool) {
            ++markerShown;
            markerPoint[0] = point[0];
            markerPoint[1] = point[1];
            return S_OK;
        };
        port.hideCursorMarker = [this] { ++markerHidden; };
        port.highlightedControlPoints = [this] { return highlighted; };
        port.highlightControlPoint = [this](std::int32_t id) {
            highlightCalls.push_back(id);
            return S_OK;
        };
        port.store = [this](IControlPointStore** out) {
            *out = store.get();
            store->AddRef();
            return S_OK;
        };
        port.submitDistance = [this](std::int32_t a, std::int32_t b, const float s[4], const float e[4]) {
            Submitted record{a, b, {}, {}};
            std::copy(s, s + 4, record.start);
            std::copy(e, e + 4, record.end);
            submitted.push_back(record);
            return S_OK;
        };
        port.stopDistanceTools = [this] {
            ++stops;
            return S_OK;
        };
        return port;
    }

    ViewInputEvent event(std::uint32_t kind, std::uint32_t modifiers, std::int32_t x, std::int32_t y) const
    {
        ViewInputEvent e;
        e.host = view.get();
        e.kind = kind;
        e.modifiers = modifiers;
        e.x = x;
        e.y = y;
        return e;
    }

    std::uint32_t bid(const ViewInputEvent& e)
    {
        // Starts at a value no test expects, so a getPriority that succeeds without writing its
        // result is noticed.
        std::uint32_t priority = 99;
        EXPECT_EQ(tool->getPriority(&e, &priority), S_OK);
        return priority;
    }

    // What the router does with an event the tool bid for.
    HRESULT send(std::uint32_t kind, std::uint32_t modifiers, std::int32_t x, std::int32_t y)
    {
        // One event goes through all three calls, since the bid has effects of its own: it binds
        // the view and places the cursor marker. The result is that of process: in these tests
        // S_OK while a drag starts or goes on, S_FALSE once it has ended or was not started.
        const ViewInputEvent e = event(kind, modifiers, x, y);
        (void)bid(e);
        EXPECT_EQ(tool->begin(&e), S_OK);
        return tool->process(&e);
    }

    HRESULT pressAt(std::int32_t x, std::int32_t y) { return send(ViewInputKind::Press, kLeft, x, y); }

    // Gives 0 when there is no line node. With a node, the tests expect 18 while the line is
    // hidden and 16 during a drag; the bit of value 2 is what hides it.
    std::uint32_t lineFlags() const { return tool->lineNode() ? asNode(tool->lineNode())->getDisplayFlags() : 0; }

    std::uint32_t lineCount() const
    {
        std::uint32_t count = 0;
        const BatchLine* lines = nullptr;
        EXPECT_EQ(tool->lineNode()->getLines(&count, &lines), S_OK);
        return count;
    }

    ManualTimerHost timers;
    testing::FakeInputState input;
    Holder<IRenderScene> scene;
    Holder<ISceneGroup> geometry;
    Holder<IGeometryBatch> markers;
    Holder<RecordingGlyphs> glyphs;
    Holder<FakeViewWindow> view;
    Holder<testing::MemoryControlPointStore> store;
    Holder<DefineDistanceSceneTool> tool;

    // Control point id by pixel, returned by hoverPick as the hit item.
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> markerAt;
    bool surfaceHit = true;
    std::vector<IAppEventListener*> listeners;
    std::vector<INodeFilter*> hoverFilters;
    std::vector<std::int32_t> highlighted;
    std::vector<std::int32_t> highlightCalls;
    std::vector<Submitted> submitted;
    int stops = 0;
    int markerShown = 0;
    int markerHidden = 0;
    float markerPoint[2] = {0, 0};
};

// The first three parts are compared within 1e-4 to absorb the rounding of the matrix steps; the
// fourth must be exactly 1, which tells a set point from a cleared one.
void expectPoint(const float* actual, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(actual[0], x, 1e-4f) << what;
    EXPECT_NEAR(actual[1], y, 1e-4f) << what;
    EXPECT_NEAR(actual[2], z, 1e-4f) << what;
    EXPECT_EQ(actual[3], 1.0f) << what;
}

TEST_F(SceneDistanceToolTest, AttachPutsAHiddenLineUnderTheGeometryGroupUntilDetach)
{
    GUID identifier{};
    ASSERT_EQ(tool->getToolIdentifier(&identifier), S_OK);
    EXPECT_EQ(identifier, kSceneDistanceToolId);
    EXPECT_EQ(tool->lineNode(), nullptr);

    ASSERT_EQ(tool->attach(nullptr), S_OK);
    Holder<ISceneNode> found;
    ASSERT_EQ(scene->findNodeByPath(u"reconstruction\\geometry\\distanceLine", found.put()), S_OK);
    EXPECT_EQ(found.get(), asNode(tool->lineNode()).get());
    EXPECT_EQ(lineFlags(), 18u);
    // Attaching registers the tool exactly once; the rebuild below must not lose the line, and
    // detach must empty this list again.
    EXPECT_EQ(listeners, (std::vector<IAppEventListener*>{tool.get()}));

    // A rebuilt component scene: the node is made anew, still one of it.
    IGeometryBatch* first = tool->lineNode();
    ASSERT_EQ(tool->onAppEvent(SceneDistanceEvent::ComponentsReplaced, nullptr), S_OK);
    EXPECT_NE(tool->lineNode(), first);
    // Still one child: the old line node has to leave the group when the new one is added, or each
    // rebuild would leave a stale line behind.
    EXPECT_EQ(geometry->getChildCount(), 1u);
    EXPECT_EQ(lineFlags(), 18u);

    ASSERT_EQ(tool->detach(nullptr), S_OK);
    EXPECT_EQ(tool->lineNode(), nullptr);
    EXPECT_EQ(geometry->getChildCount(), 0u);
    EXPECT_TRUE(listeners.empty());
    // Not attached: the event makes nothing.
    ASSERT_EQ(tool->onAppEvent(SceneDistanceEvent::ComponentsRemoved, nullptr), S_OK);
    EXPECT_EQ(geometry->getChildCount(), 0u);
}

TEST_F(SceneDistanceToolTest, BidsDependOnTheDragAndTheRightButton)
{
    ASSERT_EQ(tool->attach(nullptr), S_OK);
    struct Case {
        bool dragging;
        std::uint32_t kind;
        std::uint32_t modifiers;
        std::uint32_t priority;
    };
    // With the right button down the bid is 4000, whether or not a drag runs and even if the left
    // button is down too. A left press bids 1000 only while idle, a left move only while dragging,
    // so one drag cannot start inside another.
    const Case cases[] = {
        {false, ViewInputKind::Move, 0, 0},
        {false, ViewInputKind::Move, kLeft, 0},
        {false, ViewInputKind::Press, kLeft, 1000},
        {false, ViewInputKind::Press, kRight, 4000},
        {false, ViewInputKind::Click, kRight, 4000},
        {false, ViewInputKind::Click, kLeft, 0},
        {false, ViewInputKind::Wheel, 0, 0},
        {true, ViewInputKind::Move, kLeft, 1000},
        {true, ViewInputKind::Move, kLeft | kRight, 4000},
        {true, ViewInputKind::Press, kLeft, 0},
        {true, ViewInputKind::Click, kRight, 4000},
        {true, ViewInputKind::Click, kLeft, 0},
    };
    // The table starts with idle cases, so this drag also forces the first pass through the detach
    // below and shows that detaching ends a drag.
    ASSERT_EQ(pressAt(100, 50), S_OK);
    ASSERT_TRUE(tool->dragging());
    for (const Case& c : cases) {
        // Cases only bid and never process, so the drag state changes here alone. Detach and
        // attach give a fresh idle tool, and a press then starts a drag if the case needs one.
        if (tool->dragging() != c.dragging) {
            ASSERT_EQ(tool->detach(nullptr), S_OK);
            ASSERT_EQ(tool->attach(nullptr), S_OK);
            if (c.dragging) {
                ASSERT_EQ(pressAt(100, 50), S_OK);
            }
        }
        EXPECT_EQ(bid(event(c.kind, c.modifiers, 120, 40)), c.priority)
            << c.dragging << " " << c.kind << " " << c.modifiers;
    }

    // Every bid binds the view and moves the cursor marker onto the surface.
    const int shown = markerShown;
    (void)bid(event(ViewInputKind::Move, 0, 150, 25));
    EXPECT_EQ(markerShown, shown + 1);
    EXPECT_FLOAT_EQ(markerPoint[0], 5.0f);
    EXPECT_FLOAT_EQ(markerPoint[1], 5.0f);
    EXPECT_EQ(tool->boundView(), view.get());
    surfaceHit = false;
    const int hidden = markerHidden;
    (void)bid(event(ViewInputKind::Move, 0, 150, 25));
    EXPECT_EQ(markerHidden, hidden + 1);
}

TEST_F(SceneDistanceToolTest, DragAcrossTheSurfaceDrawsTheLineAndReleaseMakesTwoNewPoints)
{
    ASSERT_EQ(tool->attach(nullptr), S_OK);
    // The surface point (0, 0, 0) of the world lies at -2 in the group.
    ASSERT_EQ(pressAt(100, 50), S_OK);
    ASSERT_TRUE(tool->dragging());
    expectPoint(tool->startPoint(), -kGroupShift, 0, 0, "start");
    EXPECT_EQ(lineFlags(), 16u);

    // Drops whatever the press asked for, so that the text checked below comes from this move
    // alone.
    glyphs->asked.clear();
    ASSERT_EQ(send(ViewInputKind::Move, kLeft, 150, 50), S_OK);
    expectPoint(tool->endPoint(), 5 - kGroupShift, 0, 0, "end");
    std::uint32_t count = 0;
    const BatchLine* lines = nullptr;
    ASSERT_EQ(tool->lineNode()->getLines(&count, &lines), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_FLOAT_EQ(lines[0].x1, -kGroupShift);
    EXPECT_FLOAT_EQ(lines[0].x2, 5 - kGroupShift);
    EXPECT_EQ(lines[0].colour1, 0xFFFFFFFFu);
    EXPECT_EQ(glyphs->asked, u"5.00 m");
    // 40 pixels right of the end's pixel (150, 50) is the world's x = 9;
    // the box starts 44 - 25 pixels right of it, its baseline 8 below.
    const BatchTriangle* text = nullptr;
    ASSERT_EQ(tool->lineNode()->getTextTriangles(&count, &text), S_OK);
    // Two triangles for each of the six characters of "5.00 m", the space included, because the
    // fake gives every character the same glyph.
    ASSERT_EQ(count, 12u);
    EXPECT_NEAR(text[0].corners[0].x, 9 - kGroupShift, 1e-4f);
    EXPECT_NEAR(text[0].corners[0].y, 0.0f, 1e-4f);
    EXPECT_NEAR(text[0].corners[0].offsetX, 19.0f, 1e-4f);
    EXPECT_NEAR(text[0].corners[0].offsetY, -8.0f, 1e-4f);
    // A pick that hits nothing keeps the last end.
    surfaceHit = false;
    ASSERT_EQ(send(ViewInputKind::Move, kLeft, 180, 50), S_OK);
    expectPoint(tool->endPoint(), 5 - kGroupShift, 0, 0, "kept end");
    surfaceHit = true;

    // The release: a move without the left button.
    EXPECT_EQ(send(ViewInputKind::Move, 0, 150, 50), S_FALSE);
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].startId, -1);
    EXPECT_EQ(submitted[0].endId, -1);
    expectPoint(submitted[0].start, -kGroupShift, 0, 0, "submitted start");
    expectPoint(submitted[0].end, 5 - kGroupShift, 0, 0, "submitted end");
    EXPECT_FALSE(tool->dragging());
    EXPECT_EQ(lineFlags(), 18u);
    EXPECT_EQ(tool->boundView(), nullptr);
    // The cleared fourth part marks the end point as unset, so the next drag cannot pick up this
    // one's end.
    EXPECT_EQ(tool->endPoint()[3], 0.0f);
}

TEST_F(SceneDistanceToolTest, DragFromTheHoveredPointToAMarkerNamesBothPoints)
{
    const std::uint32_t a = store->addPoint(kControlPointGround, 0, 0, 0, {});
    const std::uint32_t b = store->addPoint(kControlPointGround, 0, 0, 0, {});
    ControlPoint& first = store->points()[a];
    first.triangulated = 1;
    // Homogeneous: the position is (2, 4, 6) / 2 = (1, 2, 3). The start below is expected at just
    // that place with no shift of -2, because control points are already in the group's space,
    // unlike surface picks.
    const double triangulated[4] = {2, 4, 6, 2};
    std::copy(triangulated, triangulated + 4, first.measurements->position);
    const std::int32_t idA = first.id;
    const std::int32_t idB = store->points()[b].id;
    markerAt[{60, 20}] = idB;
    ASSERT_EQ(tool->attach(nullptr), S_OK);

    // Two hovered points name no start: the drag starts on the surface.
    highlighted = {idA, idB};
    ASSERT_EQ(pressAt(100, 50), S_OK);
    EXPECT_EQ(tool->startControlPoint(), -1);
    expectPoint(tool->startPoint(), -kGroupShift, 0, 0, "surface start");
    ASSERT_EQ(tool->detach(nullptr), S_OK);
    ASSERT_EQ(tool->attach(nullptr), S_OK);

    highlighted = {idA};
    ASSERT_EQ(pressAt(100, 50), S_OK);
    EXPECT_EQ(tool->startControlPoint(), idA);
    expectPoint(tool->startPoint(), 1, 2, 3, "triangulated start");
    ASSERT_EQ(send(ViewInputKind::Move, kLeft, 60, 20), S_OK);
    EXPECT_EQ(tool->hoveredControlPoint(), idB);
    ASSERT_EQ(send(ViewInputKind::Move, kLeft, 70, 20), S_OK);
    EXPECT_EQ(tool->hoveredControlPoint(), -1);
    ASSERT_EQ(send(ViewInputKind::Move, kLeft, 60, 20), S_OK);
    // Only changes are passed on. The press hit no marker and the hover was already -1, so it adds
    // nothing; entering, leaving and entering again give three calls.
    EXPECT_EQ(highlightCalls, (std::vector<std::int32_t>{idB, -1, idB}));
    EXPECT_EQ(hoverFilters.back(), tool->hoverFilter());
    EXPECT_EQ(send(ViewInputKind::Move, 0, 60, 20), S_FALSE);
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].startId, idA);
    EXPECT_EQ(submitted[0].endId, idB);
    expectPoint(submitted[0].start, 1, 2, 3, "submitted start");
}

TEST(ControlPointDragPositionTest, TriangulatedFirstThenTheSuggestion)
{
    struct Case {
        const char* name;
        bool triangulated;
        double own[4];
        bool hasSuggestion;
        double suggested[4];
        bool found;
        double expected[3];
    };
    // A position counts only if its fourth part is not zero. The first row prefers the point's own
    // (2, 4, 6) / 2 to a valid suggestion; the second ignores it as not triangulated and takes 1 /
    // 0.5 = 2; the third falls back because its own divisor is 0; the last two have nothing left
    // to use.
    const Case cases[] = {
        {"triangulated", true, {2, 4, 6, 2}, true, {9, 9, 9, 1}, true, {1, 2, 3}},
        {"not triangulated", false, {2, 4, 6, 2}, true, {1, 1, 1, 0.5}, true, {2, 2, 2}},
        {"triangulated without a position", true, {2, 4, 6, 0}, true, {3, 3, 3, 1}, true, {3, 3, 3}},
        {"suggestion without a position", false, {2, 4, 6, 2}, true, {3, 3, 3, 0}, false, {}},
        {"no suggestion", false, {2, 4, 6, 2}, false, {}, false, {}},
    };
    for (const Case& c : cases) {
        PointMeasurementList own{};
        PointMeasurementList suggested{};
        std::copy(c.own, c.own + 4, own.position);
        std::copy(c.suggested, c.suggested + 4, suggested.position);
        ControlPoint point{};
        point.measurements = &own;
        point.triangulated = c.triangulated ? 1 : 0;
        point.suggested = c.hasSuggestion ? &suggested : nullptr;
        double out[3] = {};
        ASSERT_EQ(controlPointDragPosition(point, out), c.found) << c.name;
        // When no position is found there is nothing to compare; expected is just a filler in
        // those rows.
        if (!c.found)
            continue;
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(out[k], c.expected[k]) << c.name;
    }
}

TEST_F(SceneDistanceToolTest, RightPressLeavingTheViewAndItsTimerCancelTheDrag)
{
    ASSERT_EQ(tool->attach(nullptr), S_OK);
    enum class Ending { RightClick, ReleaseOutside, TimerOutside };
    // The same attached tool runs through the three endings in turn, so each also shows that the
    // one before left it able to start a new drag.
    for (const Ending ending : {Ending::RightClick, Ending::ReleaseOutside, Ending::TimerOutside}) {
        input.cursor = {50, 30};
        ASSERT_EQ(pressAt(100, 50), S_OK);
        ASSERT_EQ(send(ViewInputKind::Move, kLeft, 150, 50), S_OK);
        ASSERT_TRUE(tool->dragging());
        switch (ending) {
        case Ending::RightClick:
            EXPECT_EQ(send(ViewInputKind::Click, kRight, 150, 50), S_FALSE);
            break;
        case Ending::ReleaseOutside:
            // The view is 200 wide, so x = 250 is outside. The event itself still says (150, 50):
            // the cursor position decides that this release cancels instead of submitting.
            input.cursor = {250, 30};
            EXPECT_EQ(send(ViewInputKind::Move, 0, 150, 50), S_FALSE);
            break;
        case Ending::TimerOutside:
            // A tick while the cursor is inside leaves the drag running.
            timers.advance(kHoverTimerPeriodMs);
            ASSERT_TRUE(tool->dragging());
            // Below the view, whose height is 100. No event is sent here; the timer tick alone has
            // to notice that the cursor has left.
            input.cursor = {50, 130};
            timers.advance(kHoverTimerPeriodMs);
            break;
        }
        const int which = static_cast<int>(ending);
        EXPECT_FALSE(tool->dragging()) << which;
        EXPECT_EQ(lineFlags(), 18u) << which;
        EXPECT_EQ(tool->boundView(), nullptr) << which;
    }
    EXPECT_TRUE(submitted.empty());
    // During a drag the right button gives up that drag only; the tools keep running. The idle
    // case is in the next test. No timer may outlive its drag either.
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(timers.activeTimers(), 0u);
}

TEST_F(SceneDistanceToolTest, RightClickWhileIdleStopsBothTools)
{
    ASSERT_EQ(tool->attach(nullptr), S_OK);
    // Not the right button alone: nothing stops.
    EXPECT_EQ(send(ViewInputKind::Click, kRight | ViewInputModifier::Shift, 100, 50), S_FALSE);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(send(ViewInputKind::Click, kRight, 100, 50), S_FALSE);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(tool->dragging());
}

TEST_F(SceneDistanceToolTest, NoDragWithoutALineNodeOrASurfaceUnderThePress)
{
    // Not attached: no line node.
    EXPECT_EQ(pressAt(100, 50), E_UNEXPECTED);
    EXPECT_FALSE(tool->dragging());
    ASSERT_EQ(tool->attach(nullptr), S_OK);
    surfaceHit = false;
    EXPECT_EQ(pressAt(100, 50), S_FALSE);
    EXPECT_FALSE(tool->dragging());
    // Only the left button alone starts one.
    surfaceHit = true;
    EXPECT_EQ(send(ViewInputKind::Press, kLeft | ViewInputModifier::Control, 100, 50), S_FALSE);
    EXPECT_FALSE(tool->dragging());
    EXPECT_EQ(lineFlags(), 18u);
}

TEST_F(SceneDistanceToolTest, LabelReadsMetresInAWorkSystemOfFeet)
{
    Holder<testing::OffsetCoordinateSystem> feet;
    ASSERT_EQ((createObject<testing::OffsetCoordinateSystem, testing::OffsetCoordinateSystem>(feet.put())), S_OK);
    // One metre is 1 / 0.3048 feet, and unitsToMeter turns feet back into metres, so the two
    // factors cancel.
    feet->scale = 1.0 / 0.3048;
    feet->unitsToMeter = 0.3048;
    store->workSystem.retain(feet.get());
    ASSERT_EQ(tool->attach(nullptr), S_OK);
    ASSERT_EQ(pressAt(100, 50), S_OK);
    glyphs->asked.clear();
    // 3 units across and 4 up.
    ASSERT_EQ(send(ViewInputKind::Move, kLeft, 130, 30), S_OK);
    // Pixel (130, 30) is the world point (3, 4), at distance 5 from the start at the origin. A
    // label in work units would read about 16.40 instead.
    EXPECT_EQ(glyphs->asked, u"5.00 m");
}

} // namespace
} // namespace vm
