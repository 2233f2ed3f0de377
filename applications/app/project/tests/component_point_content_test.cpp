// The control-point content in a real render scene: markers, labels and
// ground-control lines, constraint lines and lengths, relation lines and
// their alphas, the suggestion's lines, and the entry's operations over
// them. The store is filled through its own operations, with positions set
// by hand where a triangulator would place them.
#include "applications/app/project/component_point_content.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/scene_setup.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/project/tests/three_camera_component.h"
#include "applications/core/selection/object_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace vm {
namespace {

// Owner given to suggestions that must not count in the fixture's component, so it has to differ
// from that component's own id.
constexpr GUID kOtherComponent = makeGuid("0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9");
// Component flag that switches on the ground-control lines; the fixture's own component is made
// without it.
constexpr std::uint32_t kGeoreferenced = 0x40000;

// Glyphs for every character but '#'; remembers what was asked for.
class RecordingGlyphs final : public ComObject<RecordingGlyphs, IGlyphSource> {
public:
    // A label is drawn character by character through this call, and a failure here is how a test
    // makes the text builder give up on a label.
    HRESULT getGlyph(std::uint32_t character, GlyphRecord* out) override
    {
        // The character is noted before the refusal below, so a refused '#' still appears in the
        // record as the last one asked for from that text.
        asked += static_cast<char16_t>(character);
        if (character == u'#')
            return E_FAIL;
        *out = GlyphRecord{0.0f, 0.0f, 0.01f, 0.01f, 8.0f, 16.0f, 0.0f, 8.0f};
        return S_OK;
    }
    // Grows over every build of a test and is not reset between them. A test that checks a second
    // build clears it first.
    std::u16string asked;
};

// Three cameras of inputs 10, 11 and 12 with centres (i, 0, 5).
Holder<IComponent> makeComponent(std::uint32_t flags = 0) { return makeThreeCameraComponent(flags); }

// Each test fills the store, adjusts `inputs`, runs one of the show functions into the scene and
// then reads the resulting batch back through its node path. Points are addressed by index in the
// store but by id in the highlight and selection sets, so the helpers keep the two apart.
struct PointContentTest : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(createRenderScene(scene.put()), S_OK);
        // The show functions put their nodes into a geometry group that a newly created scene does
        // not have. Without this step they fail, as the bare scene in the replacement test shows.
        ASSERT_EQ(setupRenderScene(scene.get(), nullptr), S_OK);
        component = makeComponent();
        // Suggestions are matched to a component by this id, so it is read once and handed to
        // `suggest` wherever a suggestion should count here.
        ASSERT_EQ(component->getId(&componentId), S_OK);
        Holder<IControlPointStoreData> data;
        ASSERT_EQ(createControlPointStore(data.put()), S_OK);
        store = Holder<IControlPointStore>(static_cast<IControlPointStore*>(data.get()));
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ((createObject<RecordingGlyphs, RecordingGlyphs>(glyphs.put())), S_OK);
        inputs.store = store;
        inputs.labels = Holder<IGlyphSource>(glyphs.get());
    }
    void TearDown() override { (void)scene->shutdown(); }

    // A point of `type` measured in the images of `inputs`, placed at
    // `position` (w = 0: not triangulated). Returns its index.
    std::uint32_t addPoint(std::int32_t type, const double (&position)[4], std::initializer_list<std::uint32_t> images,
                           const char16_t* name = nullptr)
    {
        ControlPoint record{};
        std::uint32_t index = 0;
        ControlPoint* point = nullptr;
        EXPECT_EQ(store->insertControlPoint(&record, 999, &index, &point), S_OK);
        // The fields are set on the stored record that the insertion returned, not on the local
        // one.
        point->type = type;
        if (name) {
            StringHolder text;
            EXPECT_EQ(setString(text, name), S_OK);
            // detach hands the text over to the record, so the holder does not release it when it
            // goes out of scope at the end of this block.
            point->name = text.detach();
        }
        // Own measurements, not suggested ones. With an empty image list the point stays without
        // any, and is then not placed or drawn even if a position was given.
        measure(index, images, false);
        // The record is looked up again by index once the measurements are in, instead of relying
        // on the pointer from before they were added.
        point = store->controlPointAt(index);
        std::memcpy(point->measurements->position, position, sizeof position);
        // The mark follows w: {2, 4, 6, 2} counts as triangulated, {0, 0, 0, 0} does not.
        point->triangulated = position[3] != 0.0 ? 1 : 0;
        return index;
    }
    // Adds one measurement per image. The images are input keys such as 10, not camera indexes,
    // and `suggested` decides whether they join the point's own measurements or its suggestions.
    void measure(std::uint32_t index, std::initializer_list<std::uint32_t> images, bool suggested)
    {
        for (std::uint32_t image : images) {
            ImageMeasurement m{};
            // A measurement names its point by store index, not by id.
            m.controlPoint = static_cast<std::int32_t>(index);
            EXPECT_EQ(store->addMeasurement(image, &m, nullptr, suggested, -1), S_OK);
        }
    }
    // Gives the point a suggested position in `owner`.
    void suggest(std::uint32_t index, const double (&position)[4], const GUID& owner)
    {
        ControlPoint* point = store->controlPointAt(index);
        // The point has to have a suggested measurement already, so `measure` with `suggested` set
        // must come first. A failure here leaves only this helper; the calling test runs on.
        ASSERT_NE(point->suggested, nullptr);
        std::memcpy(point->suggested->position, position, sizeof position);
        // The owner decides where the position counts: only a component with this id can use it.
        store->getSuggestionState(index)->componentGuid = owner;
    }
    // Highlight and selection sets are filled with ids, so a test converts each index through this
    // before building a set.
    std::int32_t idOf(std::uint32_t index) { return store->controlPointAt(index)->id; }

    // Returns an empty holder when no node has that name, which is how the tests check that a
    // builder made or left nothing.
    Holder<IGeometryBatch> node(const char16_t* name)
    {
        Holder<ISceneNode> found;
        Holder<IGeometryBatch> batch;
        const std::u16string path = std::u16string(kSceneGeometryGroupPath) + u"\\" + name;
        if (SUCCEEDED(scene->findNodeByPath(path.c_str(), found.put()))) {
            // A node that exists under the name but is no geometry batch fails the test here
            // instead of passing for an absent one.
            EXPECT_EQ(found.queryTo(batch), S_OK);
        }
        return batch;
    }
    // Copies the lines out, so the result stays usable after the node is replaced by a later
    // build. The batch must not be null.
    static std::vector<BatchLine> linesOf(IGeometryBatch* batch)
    {
        std::uint32_t count = 0;
        const BatchLine* lines = nullptr;
        EXPECT_EQ(batch->getLines(&count, &lines), S_OK);
        return std::vector<BatchLine>(lines, lines + count);
    }
    static std::vector<BatchTriangle> trianglesOf(IGeometryBatch* batch)
    {
        std::uint32_t count = 0;
        const BatchTriangle* triangles = nullptr;
        EXPECT_EQ(batch->getTriangles(&count, &triangles), S_OK);
        return std::vector<BatchTriangle>(triangles, triangles + count);
    }
    static std::uint32_t displayFlagsOf(IGeometryBatch* batch)
    {
        Holder<ISceneNode> sceneNode;
        // The flags belong to the scene node, so the batch is asked for that interface first.
        EXPECT_EQ(Holder<IGeometryBatch>(batch).queryTo(sceneNode), S_OK);
        return sceneNode->getDisplayFlags();
    }
    // The style a marker quad was drawn with, from its first texture corner.
    static std::uint32_t styleOf(const BatchTriangle& first)
    {
        // Relies on corner 0 of a marker's first triangle carrying the low u and v of its atlas
        // cell.
        const BatchVertex& corner = first.corners[0];
        // Cells are an eighth of the atlas on each side and styles run five to a row: v 0.125 and
        // u 0.25 give 1 * 5 + 2 = 7. Rounding keeps a small float error from landing in the
        // neighbouring cell.
        return static_cast<std::uint32_t>(std::lround(corner.v / 0.125f)) * 5 +
               static_cast<std::uint32_t>(std::lround(corner.u / 0.125f));
    }
    template <class Set>
    static Holder<IUnknown> selectionOf(Set* set)
    {
        // The selection is a list of sets, one for each kind of object; here it has the one set as
        // its single member.
        IUnknown* members[] = {set};
        Holder<IObjectSelection> selection;
        EXPECT_EQ(createObjectSelection(selection.put(), 1, members), S_OK);
        return Holder<IUnknown>(selection.get());
    }
    // Expects point ids, as `idOf` gives them, not store indexes.
    static Holder<IControlPointSet> pointSet(std::initializer_list<std::int32_t> ids)
    {
        Holder<IControlPointSet> set;
        EXPECT_EQ(createEmptyLike(set.put(), GUID_NULL), S_OK);
        for (std::int32_t id : ids)
            EXPECT_EQ(set->add(static_cast<std::uint32_t>(id)), S_OK);
        return set;
    }

    Holder<IRenderScene> scene;
    Holder<IComponent> component;
    GUID componentId{};
    Holder<IControlPointStore> store;
    Holder<RecordingGlyphs> glyphs;
    // Starts with only the store and the glyphs set. Everything else keeps its default until a
    // test changes it.
    PointContentInputs inputs;
};

// Seven points are stored and five get a marker: the one suggested only in another component and
// the one never triangulated have no position here.
TEST_F(PointContentTest, MarkerStylesFollowTypeHotAndSelected)
{
    addPoint(kControlPointTie, {1, 2, 3, 1}, {10, 11});
    // Homogeneous position: divided by its w of 2 it lands on (1, 2, 3), the same spot as the tie
    // point before it.
    const std::uint32_t ground = addPoint(kControlPointGround, {2, 4, 6, 2}, {10});
    const std::uint32_t test = addPoint(kControlPointTest, {0, 0, 1, 1}, {11});
    const std::uint32_t both = addPoint(kControlPointGround, {0, 1, 0, 1}, {12});
    // Only suggestions: placed in this component, then in another one.
    const std::uint32_t suggested = addPoint(kControlPointTie, {0, 0, 0, 0}, {});
    measure(suggested, {10}, true);
    suggest(suggested, {5, 5, 5, 1}, componentId);
    const std::uint32_t elsewhere = addPoint(kControlPointTie, {0, 0, 0, 0}, {});
    measure(elsewhere, {10}, true);
    suggest(elsewhere, {6, 6, 6, 1}, kOtherComponent);
    // In use but never triangulated.
    addPoint(kControlPointGround, {0, 0, 0, 0}, {10, 11});

    // `both` is in this set and in the selected one, which covers the combined state.
    Holder<IControlPointSet> hot = pointSet({idOf(ground), idOf(both)});
    Holder<IControlPointSet> selected = pointSet({idOf(test), idOf(both), idOf(suggested)});
    inputs.highlight = Holder<IUnknown>(hot.get());
    inputs.selection = selectionOf(selected.get());
    // This one call builds the relation node as well as the markers, which is why the lines can be
    // checked at the end.
    ASSERT_EQ(showControlPoints(component.get(), inputs, true, scene.get()), S_OK);

    Holder<IGeometryBatch> batch = node(kControlPointNodeName);
    ASSERT_TRUE(batch);
    EXPECT_EQ(displayFlagsOf(batch.get()), 0u);
    const std::vector<BatchTriangle> triangles = trianglesOf(batch.get());
    ASSERT_EQ(triangles.size(), 10u); // five markers of two triangles
    // Within a row the column tells the state: 0 plain, 1 hot, 2 selected, 3 hot and selected. The
    // row comes from the point's type, or is the suggested row for a point placed only by a
    // suggestion.
    const std::uint32_t expected[] = {kMarkerRowTie, kMarkerRowGround + 1, kMarkerRowTest + 2, kMarkerRowGround + 3,
                                      kMarkerRowSuggested + 2};
    const float positions[][3] = {{1, 2, 3}, {1, 2, 3}, {0, 0, 1}, {0, 1, 0}, {5, 5, 5}};
    // Markers come in the order the points were added, two triangles each, so marker k starts at
    // triangle 2 * k.
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(styleOf(triangles[2 * k]), expected[k]) << k;
        EXPECT_EQ(triangles[2 * k].corners[0].x, positions[k][0]) << k;
        EXPECT_EQ(triangles[2 * k].corners[0].z, positions[k][2]) << k;
    }
    // The image is the marker atlas.
    std::uint32_t width = 0, height = 0;
    std::uint32_t* texels = nullptr;
    ASSERT_EQ(batch->getImage(&width, &height, &texels), S_OK);
    ASSERT_EQ(width, kMarkerAtlasSide);
    ASSERT_EQ(height, kMarkerAtlasSide);
    EXPECT_EQ(std::memcmp(texels, controlPointMarkerAtlas(), sizeof(std::uint32_t) * width * height), 0);
    // Every hot or selected point has the line of its one measurement,
    // the suggested one from its suggested position.
    EXPECT_EQ(linesOf(node(kControlPointRelationNodeName).get()).size(), 4u);
}

// The quad's corners all sit at the point's position and differ only in their offsets, which cover
// the sprite around the middle of its anchor texel.
TEST_F(PointContentTest, MarkerQuadSpansTheSpriteAroundItsAnchor)
{
    Holder<IGeometryBatch> batch;
    ASSERT_EQ(createGcpPointCloudNode(batch.put()), S_OK);
    ControlPoint point{};
    point.id = 7;
    const double position[4] = {2, 4, 6, 2};
    // Offsets are counted in sprite texels from the anchor, and u and v are fractions of the
    // atlas.
    struct Case {
        std::uint32_t style;
        float left, bottom, right, top, u0, v0, u1, v1;
    };
    // Style 0 is a target 9 texels wide with its anchor at 4, so it runs from -4.5 to 9 - 4.5 =
    // 4.5. Style 7 is a 13 texel disc in row 1, column 2: it starts at u 2 / 8 and v 1 / 8 and
    // ends 13 / 128 further on. Style 19 is row 3, column 4.
    const Case cases[] = {
        {0, -4.5f, -4.5f, 4.5f, 4.5f, 0.0f, 0.0f, 9.0f / 128, 9.0f / 128},
        {7, -6.5f, -6.5f, 6.5f, 6.5f, 0.25f, 0.125f, 0.25f + 13.0f / 128, 0.125f + 13.0f / 128},
        {19, -6.5f, -6.5f, 6.5f, 6.5f, 0.5f, 0.375f, 0.5f + 13.0f / 128, 0.375f + 13.0f / 128},
    };
    for (const Case& c : cases) {
        ControlPointMarker marker;
        marker.point = &point;
        marker.position = position;
        marker.style = c.style;
        ASSERT_EQ(drawControlPointMarker(batch.get(), marker), S_OK);
        const std::vector<BatchTriangle> triangles = trianglesOf(batch.get());
        // Drawing appends to the batch, which is shared by all the cases, so the marker just drawn
        // is the last two triangles.
        const BatchTriangle& first = triangles.end()[-2];
        const BatchTriangle& second = triangles.back();
        const BatchVertex& low = first.corners[0];
        // Corners 0 and 2 of the first triangle are opposite ends of the quad, bottom left and top
        // right, so the two of them give its full extent.
        const BatchVertex& high = first.corners[2];
        EXPECT_EQ(low.offsetX, c.left) << c.style;
        EXPECT_EQ(low.offsetY, c.bottom) << c.style;
        EXPECT_EQ(high.offsetX, c.right) << c.style;
        EXPECT_EQ(high.offsetY, c.top) << c.style;
        EXPECT_FLOAT_EQ(low.u, c.u0) << c.style;
        EXPECT_FLOAT_EQ(low.v, c.v0) << c.style;
        EXPECT_FLOAT_EQ(high.u, c.u1) << c.style;
        EXPECT_FLOAT_EQ(high.v, c.v1) << c.style;
        for (const BatchTriangle* t : {&first, &second})
            for (const BatchVertex& v : t->corners) {
                // The position {2, 4, 6, 2} divided by its w.
                EXPECT_EQ(v.x, 1.0f);
                EXPECT_EQ(v.y, 2.0f);
                EXPECT_EQ(v.z, 3.0f);
                EXPECT_EQ(v.colour, PointContentColours::White);
            }
        // The second triangle closes the quad over the other diagonal.
        EXPECT_EQ(second.corners[0].offsetX, c.left);
        EXPECT_EQ(second.corners[2].offsetX, c.left);
        EXPECT_EQ(second.corners[2].offsetY, c.top);
    }
    ControlPointMarker bad;
    bad.point = &point;
    bad.position = position;
    // Styles count from 0, so the count itself is the first value out of range and must be
    // refused.
    bad.style = kMarkerIconCount;
    EXPECT_EQ(drawControlPointMarker(batch.get(), bad), E_INVALIDARG);
}

// An unnamed point is labelled with its number, and a name whose glyphs cannot all be had is
// replaced by the number with a mark behind it. The recorded characters show both the attempts and
// their order.
TEST_F(PointContentTest, LabelsAreNamesOrNumbersAndRetryWithoutTheirCharacters)
{
    // Longer than a label may be: only 127 of the 200 characters are asked for below.
    const std::u16string longName(200, u'x');
    addPoint(kControlPointTie, {0, 0, 0, 1}, {10}, u"North");
    addPoint(kControlPointTie, {0, 0, 0, 1}, {10});
    addPoint(kControlPointTie, {0, 0, 0, 1}, {10}, u"Mark #3");
    addPoint(kControlPointTie, {0, 0, 0, 1}, {10}, longName.c_str());
    ASSERT_EQ(showControlPoints(component.get(), inputs, true, scene.get()), S_OK);
    // The refused text keeps the glyphs before its '#'; the retry follows.
    EXPECT_EQ(glyphs->asked, u"North"
                             u"point 1"
                             u"Mark #"
                             u"point 2 [!]" +
                                 std::u16string(127, u'x'));

    // Names off, or no glyphs at all: markers without text.
    glyphs->asked.clear();
    // With names off the glyph source is still set, so the switch alone has to keep it from being
    // asked.
    inputs.namesVisible = false;
    ASSERT_EQ(showControlPoints(component.get(), inputs, true, scene.get()), S_OK);
    // Names go back on so that the missing glyph source is the only reason for the lack of text in
    // the next build.
    inputs.namesVisible = true;
    inputs.labels = nullptr;
    ASSERT_EQ(showControlPoints(component.get(), inputs, true, scene.get()), S_OK);
    // One check covers both builds, since the record was last cleared before the first of them.
    EXPECT_TRUE(glyphs->asked.empty());
    Holder<IGeometryBatch> batch = node(kControlPointNodeName);
    ASSERT_TRUE(batch);
    // Four markers of two triangles each, with no glyph quads among them.
    EXPECT_EQ(trianglesOf(batch.get()).size(), 8u);
}

// The line joins a ground control point's placed position to its known one. It takes both a point
// of the ground type and a component with the georeferenced flag.
TEST_F(PointContentTest, GroundControlLinesOnlyInGeoreferencedComponents)
{
    const std::uint32_t ground = addPoint(kControlPointGround, {1, 1, 1, 1}, {10});
    addPoint(kControlPointTie, {2, 2, 2, 1}, {10});
    for (std::uint32_t i = 0; i < 2; ++i)
        store->controlPointAt(i)->localPosition[3] = 2.0;
    // The known position is homogeneous too: x 4 over w 2 puts the line's far end at 2. The tie
    // point also got a w of 2, so it is its type that denies it a line.
    store->controlPointAt(ground)->localPosition[0] = 4.0;
    inputs.labels = nullptr;

    ASSERT_EQ(showControlPoints(component.get(), inputs, true, scene.get()), S_OK);
    EXPECT_TRUE(linesOf(node(kControlPointNodeName).get()).empty());

    Holder<IComponent> georeferenced = makeComponent(kGeoreferenced);
    ASSERT_EQ(showControlPoints(georeferenced.get(), inputs, true, scene.get()), S_OK);
    // The second build replaced the node, so it has to be looked up again; the batch of the first
    // build is no longer the one in the scene.
    const std::vector<BatchLine> lines = linesOf(node(kControlPointNodeName).get());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].x1, 1.0f);
    EXPECT_EQ(lines[0].x2, 2.0f); // the known position over its w
    EXPECT_EQ(lines[0].colour1, PointContentColours::Selected);
    EXPECT_EQ(lines[0].colour2, PointContentColours::Selected);
}

// The alpha near the point rises from zero, while the one near the camera starts at half and is
// full from opacity 50 on.
TEST_F(PointContentTest, RelationAlphasFollowTheOpacity)
{
    struct Case {
        float opacity;
        std::uint32_t nearPoint, nearCamera;
    };
    // The values fit opacity * 2.55 near the point and that plus 127.5 near the camera, each cut
    // to a whole number and capped at 255. Opacity 30 gives 76.5, so 76, and 76.5 + 127.5 = 204;
    // adding the cut values would give 203.
    const Case cases[] = {{0, 0, 127},    {1, 2, 130},     {30, 76, 204},  {50, 127, 255},
                          {51, 130, 255}, {100, 255, 255}, {150, 255, 255}};
    for (const Case& c : cases) {
        const RelationAlphas alphas = relationAlphas(c.opacity);
        EXPECT_EQ(alphas.nearPoint, c.nearPoint) << c.opacity;
        EXPECT_EQ(alphas.nearCamera, c.nearCamera) << c.opacity;
    }
}

TEST_F(PointContentTest, SelectedPointsDrawTheirRelationsWithTheOpacity)
{
    // Measured in inputs 10 and 12 and suggested in 11; input 99 has no camera.
    const std::uint32_t index = addPoint(kControlPointGround, {0, 0, 0, 1}, {10, 12, 99});
    // Adds a suggestion to a point that already has its own position, so the suggested line also
    // starts from there.
    measure(index, {11}, true);
    Holder<IControlPointSet> selected = pointSet({idOf(index)});
    inputs.selection = selectionOf(selected.get());
    struct Case {
        float opacity;
        std::size_t lines;
        std::uint32_t nearColour, farColour;
    };
    // At 0.5 the node is made but stays without lines. At 50 the alpha is 0x7F at the point and
    // 0xFF at the camera, and at 100 both ends are opaque; the colour below the alpha does not
    // change.
    const Case cases[] = {
        {0.5f, 0, 0, 0},
        {50, 3, 0x7F55A1FF, 0xFF55A1FF},
        {100, 3, 0xFF55A1FF, 0xFF55A1FF},
    };
    for (const Case& c : cases) {
        inputs.relationOpacity = c.opacity;
        ASSERT_EQ(showControlPoints(component.get(), inputs, true, scene.get()), S_OK);
        Holder<IGeometryBatch> batch = node(kControlPointRelationNodeName);
        ASSERT_TRUE(batch) << c.opacity;
        // Unlike the marker node, whose flags are 0, the relation lines are kept out of picking.
        EXPECT_EQ(displayFlagsOf(batch.get()), NodeDisplayFlags::NotPickable);
        const std::vector<BatchLine> lines = linesOf(batch.get());
        // Four measurements give three lines, as the one in input 99 has no camera to lead to.
        ASSERT_EQ(lines.size(), c.lines) << c.opacity;
        if (lines.empty())
            continue;
        // The own measurements first, to the centres of cameras 0 and 2.
        EXPECT_EQ(lines[0].x2, 0.0f);
        EXPECT_EQ(lines[0].z2, 5.0f);
        EXPECT_EQ(lines[1].x2, 2.0f);
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(lines[k].colour1, c.nearColour) << c.opacity;
            EXPECT_EQ(lines[k].colour2, c.farColour) << c.opacity;
        }
        // Then the suggested one in grey.
        EXPECT_EQ(lines[2].x2, 1.0f);
        // The suggested line keeps the alpha of the others and swaps only the colour: 0x7F55A1FF
        // becomes 0x7FA0A0A0.
        EXPECT_EQ(lines[2].colour1, (c.nearColour & 0xFF000000) | 0xA0A0A0);
    }
}

// Covers the ways a line can be called for: through a hot or selected point, and through a hot or
// selected single measurement. Measurement lines come first in the batch, followed by the lines of
// the points.
TEST_F(PointContentTest, RelationColoursOfHotSelectedAndMeasuredPoints)
{
    const std::uint32_t hot = addPoint(kControlPointTie, {0, 0, 0, 1}, {10});
    const std::uint32_t both = addPoint(kControlPointTie, {0, 0, 0, 1}, {11});
    const std::uint32_t selected = addPoint(kControlPointTie, {0, 0, 0, 1}, {12});
    // In neither point set; it comes in only through its selected measurement, yet still gets a
    // point line of its own.
    const std::uint32_t measured = addPoint(kControlPointTie, {0, 0, 0, 1}, {10});
    // Hot measurement 501 of `selected` in input 12, selected measurement
    // 502 of `measured` in input 10.
    Holder<IMeasurementSet> hotMeasurements;
    ASSERT_EQ(createMeasurementSet(hotMeasurements.put()), S_OK);
    // A measurement is named by its own id together with the input key and the id of its point,
    // not the point's index.
    ASSERT_EQ(hotMeasurements->add(501, {12, static_cast<std::uint32_t>(idOf(selected))}), S_OK);
    Holder<IMeasurementSet> selectedMeasurements;
    ASSERT_EQ(createMeasurementSet(selectedMeasurements.put()), S_OK);
    ASSERT_EQ(selectedMeasurements->add(502, {10, static_cast<std::uint32_t>(idOf(measured))}), S_OK);

    Holder<IControlPointSet> hotPoints = pointSet({idOf(hot), idOf(both)});
    Holder<IControlPointSet> selectedPoints = pointSet({idOf(both), idOf(selected)});
    IUnknown* hotMembers[] = {hotPoints.get(), hotMeasurements.get()};
    IUnknown* selectedMembers[] = {selectedPoints.get(), selectedMeasurements.get()};
    Holder<IObjectSelection> hotSelection, selection;
    ASSERT_EQ(createObjectSelection(hotSelection.put(), 2, hotMembers), S_OK);
    ASSERT_EQ(createObjectSelection(selection.put(), 2, selectedMembers), S_OK);
    // Here the highlight is a selection holding two sets, while the marker test hands over a bare
    // point set. Both forms have to be understood.
    inputs.highlight = Holder<IUnknown>(hotSelection.get());
    inputs.selection = Holder<IUnknown>(selection.get());
    inputs.relationOpacity = 100;
    ASSERT_EQ(showControlPointRelations(component.get(), inputs, true, scene.get()), S_OK);

    const std::vector<BatchLine> lines = linesOf(node(kControlPointRelationNodeName).get());
    // Two measurement lines and one line for each of the four points, which have one measurement
    // apiece.
    ASSERT_EQ(lines.size(), 6u);
    // The hot measurement (its point selected), then the selected one.
    EXPECT_EQ(lines[0].colour1, PointContentColours::HotAndSelected);
    // Input 12 is camera 2, whose centre has x = 2.
    EXPECT_EQ(lines[0].x2, 2.0f);
    EXPECT_EQ(lines[1].colour1, PointContentColours::Selected);
    EXPECT_EQ(lines[1].x2, 0.0f);
    // Then each point once, in the colour it first got, with the
    // opacity's alpha.
    std::vector<std::uint32_t> colours;
    // Starts behind the two measurement lines.
    for (std::size_t k = 2; k < 6; ++k)
        colours.push_back(lines[k].colour1);
    // Sorting makes the comparison independent of the order in which the points are drawn; the
    // expected list is in ascending order for the same reason.
    std::sort(colours.begin(), colours.end());
    EXPECT_EQ(colours, (std::vector<std::uint32_t>{0xFF55A1FF, 0xFF808080, 0xFF85D1FF, 0xFFA0A0A0}));
}

// Two different empty results: with nothing hot or selected no node is made at all, while a
// selected point without a position here gives a node that has no lines.
TEST_F(PointContentTest, NoRelationNodeWithoutAnythingToRelate)
{
    addPoint(kControlPointTie, {0, 0, 0, 1}, {10});
    // The stored point is placed and measured, but neither hot nor selected, so it asks for no
    // relation lines.
    ASSERT_EQ(showControlPointRelations(component.get(), inputs, true, scene.get()), S_OK);
    EXPECT_FALSE(node(kControlPointRelationNodeName));
    // A selected point of another component's frame has no position here.
    const std::uint32_t elsewhere = addPoint(kControlPointTie, {0, 0, 0, 0}, {10});
    measure(elsewhere, {11}, true);
    // The point's own position has w = 0, so this suggestion is its only one, and it counts in the
    // other component alone.
    suggest(elsewhere, {1, 1, 1, 1}, kOtherComponent);
    Holder<IControlPointSet> selected = pointSet({idOf(elsewhere)});
    inputs.selection = selectionOf(selected.get());
    ASSERT_EQ(showControlPointRelations(component.get(), inputs, true, scene.get()), S_OK);
    Holder<IGeometryBatch> batch = node(kControlPointRelationNodeName);
    ASSERT_TRUE(batch);
    EXPECT_TRUE(linesOf(batch.get()).empty());
}

// Six constraints are added and three are drawn; the disabled one, the one with an unplaced end
// and the angle are passed over. Only the hot and the selected line get a length label.
TEST_F(PointContentTest, ConstraintsTakeColoursAndLengthsFromHotAndSelected)
{
    const std::uint32_t a = addPoint(kControlPointGround, {0, 0, 0, 1}, {10});
    const std::uint32_t b = addPoint(kControlPointGround, {3, 4, 0, 1}, {10});
    const std::uint32_t unplaced = addPoint(kControlPointGround, {0, 0, 0, 0}, {10});
    const std::uint32_t d = addPoint(kControlPointGround, {0, 1, 0, 1}, {10});
    const std::uint32_t c = addPoint(kControlPointTie, {0, 0, 0, 0}, {});
    measure(c, {11}, true);
    suggest(c, {0, 0, 8, 1}, componentId);
    // Returns the new constraint's id, which the sets need, while the distance callback below is
    // given its index.
    auto add = [&](std::uint32_t kind, std::uint32_t first, std::uint32_t second, std::uint32_t flags) {
        DistanceConstraint record{};
        record.kind = kind;
        record.endpoints[0] = static_cast<std::int32_t>(first);
        record.endpoints[1] = static_cast<std::int32_t>(second);
        // -1 marks an endpoint as unused; a distance has two ends only.
        record.endpoints[2] = record.endpoints[3] = -1;
        record.flags = flags;
        DistanceConstraint* added = nullptr;
        EXPECT_EQ(store->addDistanceConstraint(&record, &added), S_OK);
        return added->id;
    };
    const std::int32_t plain = add(0, a, b, 0);
    const std::int32_t hot = add(0, b, c, 0);
    const std::int32_t selected = add(0, a, c, 0);
    add(0, b, d, kConstraintDisabled);
    add(0, a, unplaced, 0);
    add(1, a, b, 0); // an angle has no length to draw
    Holder<IConstraintSet> hotSet;
    ASSERT_EQ(createEmptyLike(hotSet.put(), GUID_NULL), S_OK);
    ASSERT_EQ(hotSet->add(static_cast<std::uint32_t>(hot)), S_OK);
    Holder<IConstraintSet> selectedSet;
    ASSERT_EQ(createEmptyLike(selectedSet.put(), GUID_NULL), S_OK);
    ASSERT_EQ(selectedSet->add(static_cast<std::uint32_t>(selected)), S_OK);
    inputs.highlight = Holder<IUnknown>(hotSet.get());
    inputs.selection = selectionOf(selectedSet.get());
    std::vector<std::uint32_t> measured;
    // The lengths are made up and do not match the points, so a correct label can only have come
    // from this callback.
    inputs.distance = [&](IComponent* drawn, std::uint32_t index, double* out) {
        EXPECT_EQ(drawn, component.get());
        measured.push_back(index);
        *out = 10.0 + index + 0.126;
        return S_OK;
    };
    ASSERT_EQ(showDistanceConstraints(component.get(), inputs, true, scene.get()), S_OK);

    Holder<IGeometryBatch> batch = node(kDistanceConstraintNodeName);
    ASSERT_TRUE(batch);
    EXPECT_EQ(displayFlagsOf(batch.get()), 0u);
    const std::vector<BatchLine> lines = linesOf(batch.get());
    // The lines follow the order of adding: plain, hot, selected.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].colour1, PointContentColours::Constraint);
    EXPECT_EQ(lines[1].colour1, PointContentColours::HotConstraint);
    EXPECT_EQ(lines[1].z2, 8.0f); // the suggested end
    EXPECT_EQ(lines[2].colour1, PointContentColours::SelectedConstraint);
    EXPECT_EQ(lines[2].colour2, PointContentColours::SelectedConstraint);
    (void)plain;
    // Constraint 0 is plain and is never measured. Indexes 1 and 2 are the hot and the selected
    // one.
    EXPECT_EQ(measured, (std::vector<std::uint32_t>{1, 2}));
    // 10 + 1 + 0.126 = 11.126 is written with two decimals as 11.13, and index 2 gives 12.13 in
    // the same way. The two labels follow each other without a gap in the record.
    EXPECT_EQ(glyphs->asked, u"11.13 m12.13 m");

    // The switch off removes the node.
    ASSERT_EQ(showDistanceConstraints(component.get(), inputs, false, scene.get()), S_OK);
    EXPECT_FALSE(node(kDistanceConstraintNodeName));
}

// These lines come from the store's single suggestion point and its own measurement list, not from
// any control point. The tie point added first gives no line here.
TEST_F(PointContentTest, SuggestionLinesAreWhiteWithTheOpacityInItsOwnComponent)
{
    addPoint(kControlPointTie, {0, 0, 0, 1}, {10});
    const float at[3] = {1, 1, 1};
    store->setSuggestionPoint(at, &componentId);
    PointMeasurementList* list = nullptr;
    // The list belongs to the store and is filled in place, so the suggestion point has to be set
    // before this call.
    ASSERT_TRUE(store->getSuggestionPoint(&list, nullptr));
    list->entries()[0] = PointMeasurementEntry{11, 0xFFFFFFFFu, 0, 0};
    list->entries()[1] = PointMeasurementEntry{12, 0xFFFFFFFFu, 0, 0};
    // The count is not derived from the entries and has to be set along with them.
    list->count = 2;
    ASSERT_EQ(showSuggestedRelations(component.get(), inputs, true, scene.get()), S_OK);
    Holder<IGeometryBatch> batch = node(kSuggestedRelationNodeName);
    ASSERT_TRUE(batch);
    EXPECT_EQ(displayFlagsOf(batch.get()), NodeDisplayFlags::NotPickable);
    const std::vector<BatchLine> lines = linesOf(batch.get());
    ASSERT_EQ(lines.size(), 2u);
    // The near end is the suggestion point. The far ends are the centres of cameras 1 and 2, for
    // inputs 11 and 12.
    EXPECT_EQ(lines[0].x1, 1.0f);
    EXPECT_EQ(lines[0].x2, 1.0f);
    EXPECT_EQ(lines[1].x2, 2.0f);
    // The opacity is left at its default here, and the alphas 127 and 255 are the pair that
    // opacity 50 gives.
    EXPECT_EQ(lines[0].colour1, 0x7FFFFFFFu);
    EXPECT_EQ(lines[0].colour2, 0xFFFFFFFFu);

    // Another component's suggestion, or none: no node.
    store->setSuggestionPoint(at, &kOtherComponent);
    // The node of the build before is still in the scene at this point, so this also shows that it
    // is taken away when there is nothing to draw.
    ASSERT_EQ(showSuggestedRelations(component.get(), inputs, true, scene.get()), S_OK);
    EXPECT_FALSE(node(kSuggestedRelationNodeName));
}

// Building twice must not pile up nodes, and switching off has to take away the relation node
// together with the markers.
TEST_F(PointContentTest, BuildersReplaceTheirNodeAndTheSwitchRemovesIt)
{
    const std::uint32_t index = addPoint(kControlPointGround, {0, 0, 0, 1}, {10});
    Holder<IControlPointSet> selected = pointSet({idOf(index)});
    inputs.selection = selectionOf(selected.get());
    inputs.relationOpacity = 100;
    Holder<ISceneGroup> group;
    // The children are counted on the group itself, because a lookup by name would not reveal a
    // second node of the same name.
    ASSERT_EQ(scene->getNodeByPath(kSceneGeometryGroupPath, group.put()), S_OK);
    for (int round = 0; round < 2; ++round)
        ASSERT_EQ(showControlPoints(component.get(), inputs, true, scene.get()), S_OK);
    EXPECT_EQ(group->getChildCount(), 2u); // markers and relation lines, once each
    ASSERT_EQ(showControlPoints(component.get(), inputs, false, scene.get()), S_OK);
    EXPECT_EQ(group->getChildCount(), 0u);

    // Shown without a component, or into a scene without the group.
    EXPECT_EQ(showControlPoints(nullptr, inputs, true, scene.get()), E_FAIL);
    Holder<IRenderScene> bare;
    // Left without setupRenderScene on purpose, so the geometry group is missing. TearDown only
    // shuts down the fixture's scene, so this one is shut down in the test.
    ASSERT_EQ(createRenderScene(bare.put()), S_OK);
    EXPECT_FALSE(SUCCEEDED(showControlPoints(component.get(), inputs, true, bare.get())));
    EXPECT_FALSE(SUCCEEDED(showDistanceConstraints(component.get(), inputs, true, bare.get())));
    (void)bare->shutdown();
    // A missing scene is refused as a bad argument, whereas a missing component above gives
    // E_FAIL.
    EXPECT_EQ(showSuggestedRelations(component.get(), inputs, true, nullptr), E_INVALIDARG);
}

// A point's own triangulated position is taken when there is one, otherwise a suggested position,
// provided it belongs to the component asked about.
TEST_F(PointContentTest, PositionInTheComponent)
{
    const std::uint32_t own = addPoint(kControlPointTie, {2, 4, 6, 2}, {10});
    // Has an own measurement but no triangulated position, so the suggestion given below has to
    // step in.
    const std::uint32_t here = addPoint(kControlPointTie, {0, 0, 0, 0}, {10});
    measure(here, {11}, true);
    suggest(here, {3, 3, 3, 3}, componentId);
    const std::uint32_t there = addPoint(kControlPointTie, {0, 0, 0, 0}, {10});
    measure(there, {11}, true);
    suggest(there, {3, 3, 3, 3}, kOtherComponent);
    // Carries a valid position but no measurement at all, which makes it count as not in use.
    const std::uint32_t unused = addPoint(kControlPointTie, {1, 1, 1, 1}, {});
    struct Case {
        std::uint32_t index;
        HRESULT result;
        double x;
    };
    // 2 / 2 and 3 / 3 both come to 1, so own and suggested positions are seen to be divided by w.
    // Index 99 lies beyond the stored points.
    const Case cases[] = {
        {own, S_OK, 1.0}, {here, S_OK, 1.0}, {there, E_FAIL, 0}, {unused, E_FAIL, 0}, {99, E_FAIL, 0}};
    for (const Case& c : cases) {
        // Reset for each case, so a 0 after a failure cannot be left over from an earlier success.
        double out[3] = {0, 0, 0};
        EXPECT_EQ(getControlPointPosition(store.get(), componentId, c.index, out), c.result) << c.index;
        EXPECT_EQ(out[0], c.x) << c.index;
    }
    EXPECT_EQ(getControlPointPosition(store.get(), componentId, own, nullptr), E_POINTER);
}

TEST(MarkerAtlasTest, SpritesSitInTheirCellsOnTransparentGround)
{
    const std::uint32_t* atlas = controlPointMarkerAtlas();
    auto texel = [&](std::uint32_t style, std::uint32_t x, std::uint32_t y) {
        // Turns a texel within a style's cell into an index into the whole atlas, stored row by
        // row. With cells of 16 and a side of 128, style 7 at (2, 6) is (16 + 6) * 128 + 32 + 2 =
        // 2850.
        return atlas[((style / 5) * kMarkerAtlasCell + y) * kMarkerAtlasSide + (style % 5) * kMarkerAtlasCell + x];
    };
    for (std::uint32_t style = 0; style < kMarkerIconCount; ++style) {
        const MarkerSprite sprite = markerSprite(style);
        // The first column of each row, the plain state, is the small target; the other columns
        // are the larger discs.
        const bool target = style % 5 == 0;
        EXPECT_EQ(sprite.width, target ? 9u : 13u);
        // The anchor is the middle texel of an odd width: (9 - 1) / 2 = 4 and (13 - 1) / 2 = 6.
        EXPECT_EQ(sprite.anchorX, target ? 4u : 6u);
        // A target has a black centre; a disc is open there so the measured
        // spot stays visible.
        EXPECT_EQ(texel(style, sprite.anchorX, sprite.anchorY), target ? 0xFF000000u : 0u) << style;
        // Opaque at the edge's middle, transparent in the corners and
        // outside the sprite.
        EXPECT_EQ(texel(style, 0, sprite.anchorY) >> 24, 0xFFu) << style;
        EXPECT_EQ(texel(style, 0, 0), 0u) << style;
        // Checks the rest of the cell at the anchor's height, from the sprite's right edge up to
        // the neighbouring cell.
        for (std::uint32_t k = sprite.width; k < kMarkerAtlasCell; ++k)
            EXPECT_EQ(texel(style, k, sprite.anchorY), 0u) << style;
    }
    // Ring colours: ground control plain blue, ground test selected pink,
    // the last column brown.
    EXPECT_EQ(texel(5, 0, 4), 0xFF0054A8u);
    // Style 12 is row 2, column 2. A disc's ring is sampled two texels in from the left edge at
    // the anchor's height, while the target above is sampled at its very edge.
    EXPECT_EQ(texel(12, 2, 6), 0xFFFF55A1u);
    EXPECT_EQ(texel(19, 2, 6), 0xFFA85400u);
}

// The entry's operations over the inputs its source gives.
TEST_F(PointContentTest, EntryBuildsFromItsSourceWhenShown)
{
    addPoint(kControlPointGround, {0, 0, 0, 1}, {10});
    const std::uint32_t b = addPoint(kControlPointGround, {1, 0, 0, 1}, {10});
    DistanceConstraint record{};
    // Counts on the first point added to the fresh store having index 0.
    record.endpoints[0] = 0;
    record.endpoints[1] = static_cast<std::int32_t>(b);
    record.endpoints[2] = record.endpoints[3] = -1;
    // The added record is not needed here, and the store takes a null output for it.
    ASSERT_EQ(store->addDistanceConstraint(&record, nullptr), S_OK);

    Holder<ComponentEntry> entry;
    ASSERT_EQ(createComponentEntry(entry.put()), S_OK);
    ASSERT_EQ(entry->initComponentEntry(component.get(), 1, UniqueNameMaker()), S_OK);
    int asked = 0;
    // The entry holds no inputs of its own and asks this source when it builds; the counter shows
    // how often that happens.
    entry->setPointContentSource([&](PointContentInputs& out) {
        ++asked;
        out = inputs;
        return S_OK;
    });
    IComponentEntry* face = entry.get();
    // No show call comes first, so an entry starts out with its control points and constraints
    // switched on.
    ASSERT_EQ(face->rebuildControlPointContent(scene.get()), S_OK);
    ASSERT_EQ(face->rebuildConstraintContent(scene.get()), S_OK);
    EXPECT_TRUE(node(kControlPointNodeName));
    EXPECT_EQ(linesOf(node(kDistanceConstraintNodeName).get()).size(), 1u);
    // One request for each of the two rebuilds.
    EXPECT_EQ(asked, 2);
    // Hiding asks for nothing.
    ASSERT_EQ(face->showControlPoints(false, scene.get()), S_OK);
    ASSERT_EQ(face->showDistanceConstraints(false, scene.get()), S_OK);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(node(kControlPointNodeName));
    EXPECT_FALSE(node(kDistanceConstraintNodeName));
    // A failing source leaves the node absent.
    ASSERT_EQ(face->showControlPoints(true, scene.get()), S_OK);
    EXPECT_TRUE(node(kControlPointNodeName));
    // The markers from the last successful build are still in the scene when the source starts to
    // fail, so the check below shows that a failed build removes them rather than leaving stale
    // ones.
    entry->setPointContentSource([](PointContentInputs&) { return E_ACCESSDENIED; });
    EXPECT_EQ(face->showControlPoints(true, scene.get()), E_ACCESSDENIED);
    EXPECT_FALSE(node(kControlPointNodeName));
}

// What the context gives: its store, and the constraints' current lengths
// over it in the component drawn; no label glyphs without a renderer.
TEST(PointContentInputsTest, TheContextHandsItsStoreAndTheConstraintsCurrentLengths)
{
    Holder<IApplicationContext> holder;
    ASSERT_EQ(createApplicationContext(holder.put()), S_OK);
    // setDocument and the shutdown are called on the concrete class, so the interface pointer is
    // cast back; `holder` keeps the ownership.
    auto* context = static_cast<ApplicationContext*>(holder.get());
    Holder<IControlPointStoreData> data;
    ASSERT_EQ(createControlPointStore(data.put()), S_OK);
    const Holder<IControlPointStore> store(static_cast<IControlPointStore*>(data.get()));
    ASSERT_EQ(context->setDocument(nullptr, store.get()), S_OK);
    // The ends lie 3 apart in x and 4 in y, which makes the length exactly 5.
    const double ends[2][4] = {{1, 1, 0, 1}, {4, 5, 0, 1}};
    for (const auto& position : ends) {
        ControlPoint record{};
        ControlPoint* point = nullptr;
        std::uint32_t index = 0;
        ASSERT_EQ(store->insertControlPoint(&record, 999, &index, &point), S_OK);
        ImageMeasurement m{};
        m.controlPoint = static_cast<std::int32_t>(index);
        ASSERT_EQ(store->addMeasurement(10, &m, nullptr, false, -1), S_OK);
        // Only the position is written and the triangulated mark is not set by the test; the
        // length is computed from the position all the same.
        std::memcpy(store->controlPointAt(index)->measurements->position, position, sizeof position);
    }
    DistanceConstraint record{};
    record.endpoints[0] = 0;
    record.endpoints[1] = 1;
    record.endpoints[2] = record.endpoints[3] = -1;
    ASSERT_EQ(store->addDistanceConstraint(&record, nullptr), S_OK);

    PointContentInputs inputs;
    readPointContentInputs(holder.get(), inputs);
    EXPECT_EQ(inputs.store.get(), store.get());
    EXPECT_FALSE(inputs.labels);
    // Has to be an ASSERT, since calling an empty std::function below would throw.
    ASSERT_TRUE(inputs.distance);
    const Holder<IComponent> component = makeComponent();
    // A start value that no length can have, so a call that reports success without writing is
    // noticed.
    double length = -1.0;
    EXPECT_EQ(inputs.distance(component.get(), 0, &length), S_OK);
    EXPECT_DOUBLE_EQ(length, 5.0);
    // The store has a single constraint, so index 1 is the first one out of range. The failure
    // also resets the output to 0 instead of leaving the 5 from the call before.
    EXPECT_EQ(inputs.distance(component.get(), 1, &length), E_INVALIDARG);
    EXPECT_EQ(length, 0.0);
    EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
}

} // namespace
} // namespace vm
