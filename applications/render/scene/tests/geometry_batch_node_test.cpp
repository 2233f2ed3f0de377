/*
 * Drives the geometry batch from both of its sides: as a container for lines, triangles, pick
 * points, text and an image, and as a scene node with bounds, listeners and hit tests. Tests fill
 * a batch through IGeometryBatch, reach the node side through asNode, and compare what the
 * getters, a ChangeRecorder or a PickRecord then hold. FakeGlyphs supplies the text metrics, and
 * its small character set lets a test provoke a missing glyph. Pick tests take a new record for
 * each hitTest, because a hit leaves its depth and item in the record.
 */
#include "applications/render/scene/geometry_batch_node.h"

#include "applications/core/base/memory.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/tests/drawable_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace vm {
namespace {

using testing::ChangeRecorder;
using testing::orthographicPick;
using testing::perspectivePick;

// Glyphs for 'A' and 'B' only.
class FakeGlyphs final : public ComObject<FakeGlyphs, IGlyphSource> {
public:
    // An unknown character fails and leaves the caller's record untouched.
    HRESULT getGlyph(std::uint32_t character, GlyphRecord* out) override
    {
        const auto found = glyphs.find(character);
        if (found == glyphs.end())
            return E_FAIL;
        *out = found->second;
        return S_OK;
    }
    // Going by the quads expected below, the values are the texture left, top, width and height,
    // then the advance, the height, the left offset and the width, the last four before scaling.
    std::map<std::uint32_t, GlyphRecord> glyphs = {
        {u'A', {0.25f, 0.5f, 0.125f, 0.0625f, 10.0f, 16.0f, 1.0f, 8.0f}},
        {u'B', {0.5f, 0.5f, 0.125f, 0.0625f, 12.0f, 16.0f, 2.0f, 9.0f}},
    };
};

// A batch made without an owner can answer a pick that names no view; the tests pass an owner only
// to check the match between owner and view.
Holder<IGeometryBatch> makeBatch(const char16_t* name = u"batch", IUnknown* owner = nullptr)
{
    Holder<IGeometryBatch> batch;
    EXPECT_EQ(createRenderNode(batch.put(), name, owner), S_OK);
    return batch;
}

// The holder from queryNode is gone when this returns, so the result is a borrowed pointer: it may
// be used only while the caller still holds the batch.
ISceneNode* asNode(IGeometryBatch* batch) { return queryNode<ISceneNode>(batch).get(); }

TEST(GeometryBatchTest, NewBatchIsEmptyWithAWhiteImage)
{
    Holder<IGeometryBatch> batch = makeBatch(u"residuals");
    ISceneNode* node = asNode(batch.get());
    EXPECT_EQ(std::u16string(node->getName()), u"residuals");
    GUID kind{};
    EXPECT_EQ(*node->getKind(&kind), kGeometryBatchKind);

    std::uint32_t width = 0, height = 0;
    std::uint32_t* texels = nullptr;
    ASSERT_EQ(batch->getImage(&width, &height, &texels), S_OK);
    ASSERT_EQ(width, 4u);
    ASSERT_EQ(height, 4u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(texels[i], 0xFFFFFFFFu);
    // The two refusals differ: a missing width gives E_INVALIDARG, a missing texel pointer
    // E_POINTER.
    EXPECT_EQ(batch->getImage(nullptr, &height, &texels), E_INVALIDARG);
    EXPECT_EQ(batch->getImage(&width, &height, nullptr), E_POINTER);

    // No content: the bounds stay at their start values and still count.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float lo[4], hi[4];
    // The start values form an inverted box, low above high, so merging it by minimum and maximum
    // changes nothing: min(1.0e38, 5) is 5.
    EXPECT_TRUE(node->getBounds(identity, lo, hi));
    EXPECT_EQ(lo[0], 1.0e38f);
    EXPECT_EQ(hi[2], -1.0e38f);
    EXPECT_EQ(batch->getTextRangeCount(), 0u);
    EXPECT_EQ(batch->getOwner(), nullptr);
}

TEST(GeometryBatchTest, BoundsCoverLineEndsAndTriangleCornersOnly)
{
    Holder<IGeometryBatch> batch = makeBatch();
    ASSERT_EQ(batch->addLineUniform(-1, 0, 0, 1, 2, 3, 7, 0xFF0000FF), S_OK);
    BatchTriangle triangle{};
    // The values of 100 after the position must not widen the bounds; only x, y and z of a corner
    // count.
    triangle.corners[0] = {0, -4, 0, 100, 100, 0, 0, 0};
    triangle.corners[1] = {0, 0, 5, 0, 0, 0, 0, 0};
    triangle.corners[2] = {0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(batch->addTriangle(&triangle), S_OK);
    // If pick points counted, this one would push the upper bounds to 60, 50 and 50 after the
    // shift.
    ASSERT_EQ(batch->addPickPoint(50, 50, 50, 6, 1), S_OK);
    // The translation sits in the last row, so x moves by 10: the line's -1 to 1 becomes 9 to 11.
    // The low y of -4 and the high z of 5 come from the triangle, the high y of 2 from the line.
    const float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
    float lo[4], hi[4];
    ASSERT_TRUE(asNode(batch.get())->getBounds(shift, lo, hi));
    EXPECT_EQ(lo[0], 9.0f);
    EXPECT_EQ(lo[1], -4.0f);
    EXPECT_EQ(lo[2], 0.0f);
    EXPECT_EQ(hi[0], 11.0f);
    EXPECT_EQ(hi[1], 2.0f);
    EXPECT_EQ(hi[2], 5.0f);
}

TEST(GeometryBatchTest, TextNeedsAResourceAndStopsAtAMissingGlyph)
{
    ChangeRecorder recorder; // outlives the node that holds it
    Holder<IGeometryBatch> batch = makeBatch();
    // Without a glyph source there is nothing to measure the text with, so even a valid string
    // fails.
    EXPECT_EQ(batch->addText(0, 0, 0, 0, 0, 1, u"A", 0xFFFFFFFF), E_FAIL);
    EXPECT_EQ(batch->addTextResource(nullptr), E_INVALIDARG);
    Holder<IGlyphSource> glyphs;
    ASSERT_EQ((createObject<IGlyphSource, FakeGlyphs>(glyphs.put())), S_OK);
    ASSERT_EQ(batch->addTextResource(glyphs.get()), S_OK);
    EXPECT_EQ(batch->addText(0, 0, 0, 0, 0, 1, nullptr, 0xFFFFFFFF), E_INVALIDARG);

    // Listening starts only now, so the recorder sees nothing but the failing addText.
    ASSERT_EQ(asNode(batch.get())->addListener(&recorder, 0, 0xFFFFFFFF), S_OK);
    // 'C' is missing: the 'A' before it stays, the 'B' after it is not
    // reached.
    EXPECT_EQ(batch->addText(1, 2, 3, 0, 0, 1, u"ACB", 0xFF00FF00), E_INVALIDARG);
    std::uint32_t first = 9, count = 9;
    Holder<IGlyphSource> resource;
    ASSERT_EQ(batch->getTextRange(0, &first, &count, resource.put()), S_OK);
    EXPECT_EQ(resource.get(), glyphs.get());
    EXPECT_EQ(first, 0u);
    // The range counts triangles, not characters: the one 'A' that was placed gives two.
    EXPECT_EQ(count, 2u);
    // The failed call tells no change, although the triangles it had already added remain in the
    // batch.
    EXPECT_TRUE(recorder.changes.empty());

    EXPECT_EQ(batch->getTextRange(1, &first, &count, resource.put()), E_INVALIDARG);
    EXPECT_EQ(batch->getTextRange(0, nullptr, &count, resource.put()), E_POINTER);
}

TEST(GeometryBatchTest, TextQuadsFollowTheGlyphMetrics)
{
    ChangeRecorder recorder; // outlives the node that holds it
    Holder<IGeometryBatch> batch = makeBatch();
    Holder<IGlyphSource> glyphs;
    ASSERT_EQ((createObject<IGlyphSource, FakeGlyphs>(glyphs.put())), S_OK);
    ASSERT_EQ(batch->addTextResource(glyphs.get()), S_OK);
    ASSERT_EQ(asNode(batch.get())->addListener(&recorder, 0, 0xFFFFFFFF), S_OK);
    ASSERT_EQ(batch->addText(1, 2, 3, 10, -10, 0.5f, u"AB", 0xFF00FF00), S_OK);
    // The whole string tells a single geometry change, not one for each glyph.
    EXPECT_EQ(recorder.changes, std::vector<std::uint32_t>{NodeChangeFlags::ChangeGeometry});

    std::uint32_t count = 0;
    const BatchTriangle* text = nullptr;
    ASSERT_EQ(batch->getTextTriangles(&count, &text), S_OK);
    ASSERT_EQ(count, 4u);
    // 'A': left = 0.5 * 1 + 10, right = left + 0.5 * 8, top = -10 + 0.5 * 16.
    struct Corner {
        float ox, oy, u, v;
    };
    // Both triangles share the diagonal from lower left to upper right. The texture's v runs
    // against the offset: the lower corners at -10 take 0.5 + 0.0625 = 0.5625, the upper ones at
    // -2 take 0.5.
    const Corner a[6] = {{10.5f, -10, 0.25f, 0.5625f}, {14.5f, -10, 0.375f, 0.5625f}, {14.5f, -2, 0.375f, 0.5f},
                         {10.5f, -10, 0.25f, 0.5625f}, {14.5f, -2, 0.375f, 0.5f},     {10.5f, -2, 0.25f, 0.5f}};
    for (int k = 0; k < 6; ++k) {
        // Index k walks two triangles of three corners: k = 4 is corner 1 of the second. All
        // corners keep the text's anchor as their position, and the shape of the quad lies in the
        // offsets alone.
        const BatchVertex& v = text[k / 3].corners[k % 3];
        EXPECT_EQ(v.x, 1.0f);
        EXPECT_EQ(v.y, 2.0f);
        EXPECT_EQ(v.z, 3.0f);
        EXPECT_EQ(v.colour, 0xFF00FF00u);
        EXPECT_FLOAT_EQ(v.offsetX, a[k].ox) << k;
        EXPECT_FLOAT_EQ(v.offsetY, a[k].oy) << k;
        EXPECT_FLOAT_EQ(v.u, a[k].u) << k;
        EXPECT_FLOAT_EQ(v.v, a[k].v) << k;
    }
    // 'B' starts after A's advance: pen 10 + 0.5 * 10, left = pen + 0.5 * 2.
    EXPECT_FLOAT_EQ(text[2].corners[0].offsetX, 16.0f);
    // The right edge follows from B's own width: 16 + 0.5 * 9 = 20.5.
    EXPECT_FLOAT_EQ(text[2].corners[1].offsetX, 20.5f);

    // A cleared batch starts its text again; a new range starts at 0.
    ASSERT_EQ(batch->clear(), S_OK);
    ASSERT_EQ(batch->getTextTriangles(&count, &text), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(batch->getTextRangeCount(), 0u);
    // Clearing also drops the glyph source, so text fails as on a new batch until a resource is
    // added again.
    EXPECT_EQ(batch->addText(0, 0, 0, 0, 0, 1, u"A", 0), E_FAIL);
}

TEST(GeometryBatchTest, BoxesAddEdgesAndFacesAndAlwaysNotify)
{
    ChangeRecorder recorder; // outlives the node that holds it
    Holder<IGeometryBatch> batch = makeBatch();
    ASSERT_EQ(asNode(batch.get())->addListener(&recorder, 0, 0xFFFFFFFF), S_OK);
    std::uint32_t lines = 0, triangles = 0;
    const BatchLine* lineData = nullptr;
    const BatchTriangle* triangleData = nullptr;

    // A colour of 0 leaves that part out. With both the edge and the face colour 0 the box adds
    // nothing, yet the change is still told.
    ASSERT_EQ(batch->addBox(0, 0, 0, 1, 1, 1, 3, 0, 0), S_OK);
    ASSERT_EQ(batch->getLines(&lines, &lineData), S_OK);
    ASSERT_EQ(batch->getTriangles(&triangles, &triangleData), S_OK);
    EXPECT_EQ(lines, 0u);
    EXPECT_EQ(triangles, 0u);
    EXPECT_EQ(recorder.changes.size(), 1u);

    ASSERT_EQ(batch->addBox(0, 0, 0, 1, 2, 3, 3, 0xFF0000FF, 0), S_OK);
    // Adding can move the storage, so the pointer is fetched again after each box instead of being
    // kept.
    ASSERT_EQ(batch->getLines(&lines, &lineData), S_OK);
    ASSERT_EQ(lines, 12u);
    // Every edge runs along one axis over the whole box.
    float length = 0;
    for (std::uint32_t i = 0; i < lines; ++i) {
        const BatchLine& l = lineData[i];
        const int changed = (l.x1 != l.x2) + (l.y1 != l.y2) + (l.z1 != l.z2);
        EXPECT_EQ(changed, 1);
        // The differences are summed with their sign, so an edge running from high to low would
        // shrink the total. Four edges along each axis of a 1 by 2 by 3 box give 24.
        length += (l.x2 - l.x1) + (l.y2 - l.y1) + (l.z2 - l.z1);
    }
    EXPECT_EQ(length, 4.0f * (1 + 2 + 3));

    const std::uint32_t faces[6] = {1, 2, 3, 4, 5, 6};
    // The edge colour 0 keeps the line count at 12 from the box before, while six faces of two
    // triangles give the 12 triangles.
    ASSERT_EQ(batch->addBoxColoured(-1, -2, -3, 1, 2, 3, 4, 0, faces), S_OK);
    ASSERT_EQ(batch->getLines(&lines, &lineData), S_OK);
    ASSERT_EQ(batch->getTriangles(&triangles, &triangleData), S_OK);
    EXPECT_EQ(lines, 12u);
    ASSERT_EQ(triangles, 12u);
    // The colour order: y = minY, y = maxY, x = maxX, x = minX, z = maxZ,
    // z = minZ; both triangles of a face lie on it.
    const struct {
        int axis;
        float value;
    } plane[6] = {{1, -2}, {1, 2}, {0, 1}, {0, -1}, {2, 3}, {2, -3}};
    // Triangles come in pairs, so t / 2 is the face: triangles 4 and 5 belong to face 2, which has
    // colour 3 and lies at x = 1.
    for (std::uint32_t t = 0; t < 12; ++t)
        for (const BatchVertex& v : triangleData[t].corners) {
            const float coordinate[3] = {v.x, v.y, v.z};
            EXPECT_EQ(v.colour, faces[t / 2]) << t;
            EXPECT_EQ(coordinate[plane[t / 2].axis], plane[t / 2].value) << t;
            EXPECT_EQ(v.offsetX, 0.0f);
            EXPECT_EQ(v.u, 0.0f);
        }
    // One change for each of the three boxes, the empty first one included.
    EXPECT_EQ(recorder.changes.size(), 3u);
}

// Running out of memory stops a box where it is: the edges so far stay,
// nothing is told.
TEST(GeometryBatchTest, BoxThatRunsOutOfMemoryStopsHalfBuilt)
{
    ChangeRecorder recorder; // outlives the node that holds it
    // The batch and its listener are set up before allocations are limited, so they do not use up
    // the two that may succeed.
    Holder<IGeometryBatch> batch = makeBatch();
    ASSERT_EQ(asNode(batch.get())->addListener(&recorder, 0, 0xFFFFFFFF), S_OK);
    HRESULT hr = S_OK;
    {
        // The lines and their ids take room for 4 each; growing the lines
        // for the fifth edge fails.
        vm::testing::FailAllocations failure(2);
        // Only the call under test runs inside the block; the result is checked outside it, where
        // a failing expectation can allocate for its message.
        hr = batch->addBox(0, 0, 0, 1, 1, 1, 9, 0xFFFFFFFF, 0xFFFFFFFF);
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    std::uint32_t lines = 0, triangles = 0;
    const BatchLine* lineData = nullptr;
    const BatchTriangle* triangleData = nullptr;
    ASSERT_EQ(batch->getLines(&lines, &lineData), S_OK);
    ASSERT_EQ(batch->getTriangles(&triangles, &triangleData), S_OK);
    // Four of the twelve edges were stored before the third allocation failed. There is no
    // rollback, so a caller who sees E_OUTOFMEMORY must expect a partial box.
    EXPECT_EQ(lines, 4u);
    EXPECT_EQ(triangles, 0u);
    EXPECT_TRUE(recorder.changes.empty());
}

// A reallocated image hands out its texels and tells an image change; a
// size whose texel bytes overflow is refused and keeps the old image.
TEST(GeometryBatchTest, ImageSizeIsCheckedBeforeReallocating)
{
    ChangeRecorder recorder; // outlives the node that holds it
    Holder<IGeometryBatch> batch = makeBatch();
    ASSERT_EQ(asNode(batch.get())->addListener(&recorder, 0, 0xFFFFFFFF), S_OK);
    std::uint32_t* texels = nullptr;
    EXPECT_EQ(batch->setImageSize(2, 3, nullptr), E_POINTER);
    ASSERT_EQ(batch->setImageSize(2, 3, &texels), S_OK);
    ASSERT_NE(texels, nullptr);
    // Marks all 2 * 3 texels, so that the check of the last one below can tell whether the refused
    // sizes left the old image alone.
    for (int i = 0; i < 6; ++i)
        texels[i] = 0x11223344;
    // A single entry also shows that the refused call with a null output told nothing.
    EXPECT_EQ(recorder.changes, std::vector<std::uint32_t>{NodeChangeFlags::ChangeImage});

    // In 32 bits 0x10000 * 0x10000 and 0x40000000 * 4 both wrap to 0, and 0xFFFFFFFF squared wraps
    // to 1, so an unchecked product would pass for a tiny image.
    const struct {
        std::uint32_t width, height;
    } tooLarge[] = {{0xFFFFFFFF, 0xFFFFFFFF}, {0x10000, 0x10000}, {0x40000000, 4}};
    for (const auto& size : tooLarge) {
        std::uint32_t* refused = nullptr;
        EXPECT_EQ(batch->setImageSize(size.width, size.height, &refused), E_OUTOFMEMORY) << size.width;
        EXPECT_EQ(refused, nullptr);
    }
    std::uint32_t width = 0, height = 0;
    ASSERT_EQ(batch->getImage(&width, &height, &texels), S_OK);
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(height, 3u);
    EXPECT_EQ(texels[5], 0x11223344u);
    // The refused sizes told no further change.
    EXPECT_EQ(recorder.changes.size(), 1u);
}

TEST(GeometryBatchTest, LinesAndPickPointsAreHitNearThePickedPixel)
{
    Holder<IGeometryBatch> batch = makeBatch();
    // A horizontal line 3 pixels above the ray at depth 10 (focal 100), a
    // pick point of radius 6 pixels at depth 20.
    ASSERT_EQ(batch->addLineUniform(-1, 0.3f, 10, 1, 0.3f, 10, 42, 0xFFFFFFFF), S_OK);
    // The point projects to 100 * 1 / 20 = 5 pixels from the centre, inside its radius of 6, so
    // line and point are both candidates for the same pick.
    ASSERT_EQ(batch->addPickPoint(1.0f, 0.0f, 20, 6, 17), S_OK);
    PickRecord record = perspectivePick(100, 0, 0);
    ASSERT_EQ(asNode(batch.get())->hitTest(&record), S_OK);
    EXPECT_EQ(record.hitNode, asNode(batch.get()));
    EXPECT_EQ(record.hitItem, 42);
    EXPECT_EQ(record.hitItemKind, 0);
    // The line wins with depth 10 against the point's 20. Its squared distance is in pixels: 100 *
    // 0.3 / 10 = 3, squared 9.
    EXPECT_FLOAT_EQ(record.bestDepth, 10.0f);
    EXPECT_NEAR(record.bestDistanceSquared, 9.0f, 1e-3f);
    EXPECT_NEAR(record.hitPoint[0], 0.0f, 1e-6f);
    EXPECT_NEAR(record.hitPoint[1], 0.3f, 1e-6f);
    EXPECT_EQ(record.hitFlags, PickHitFlags::LineOrPointHit);

    // Lines left out of the categories: the pick point answers.
    record = perspectivePick(100, 0, 0);
    // With the line masked out the point wins, and the item kind changes from 0 for a line to 1
    // for a pick point.
    record.pickCategories = PickCategories::PickPoints;
    ASSERT_EQ(asNode(batch.get())->hitTest(&record), S_OK);
    EXPECT_EQ(record.hitItem, 17);
    EXPECT_EQ(record.hitItemKind, 1);
    EXPECT_FLOAT_EQ(record.bestDepth, 20.0f);
    EXPECT_NEAR(record.bestDistanceSquared, 25.0f, 1e-3f);
    EXPECT_FLOAT_EQ(record.hitPoint[0], 1.0f);

    // The depth penalty pushes the line behind the point: 10 + 3 * 10 * 0.5.
    record = perspectivePick(100, 0, 0);
    record.depthPenalty = 0.5f;
    ASSERT_EQ(asNode(batch.get())->hitTest(&record), S_OK);
    // The line now ranks at 25, past the point's 20, so the point wins with no category masked
    // out.
    EXPECT_EQ(record.hitItem, 17);

    // Farther than the largest distance: 7 pixels off.
    record = perspectivePick(100, 0, -4);
    record.pickCategories = PickCategories::Lines;
    ASSERT_EQ(asNode(batch.get())->hitTest(&record), S_OK);
    // A miss also returns S_OK; only the hit node left at null tells it from a hit.
    EXPECT_EQ(record.hitNode, nullptr);
}

TEST(GeometryBatchTest, NodesAndLinesThatArePassedOver)
{
    // A line right on the ray, at depth 5.
    const auto addLine = [](IGeometryBatch* batch, std::int32_t id) {
        ASSERT_EQ(batch->addLineUniform(-1, 0, 5, 1, 0, 5, id, 0xFFFFFFFF), S_OK);
    };
    // The addresses of these integers serve only as two distinct identities for owner and view. No
    // object stands behind them, so the test relies on nothing being called through them.
    int viewA = 0, viewB = 0;
    IUnknown* ownerA = reinterpret_cast<IUnknown*>(&viewA);
    IUnknown* ownerB = reinterpret_cast<IUnknown*>(&viewB);

    Holder<IGeometryBatch> unpickable = makeBatch();
    addLine(unpickable.get(), kUnpickableLine);
    Holder<IGeometryBatch> excluded = makeBatch();
    addLine(excluded.get(), 1);
    ASSERT_EQ(asNode(excluded.get())->setDisplayFlags(NodeDisplayFlags::NotPickable), S_OK);
    Holder<IGeometryBatch> owned = makeBatch(u"widget", ownerA);
    addLine(owned.get(), 2);
    Holder<IGeometryBatch> gcp;
    ASSERT_EQ(createGcpPointCloudNode(gcp.put()), S_OK);
    addLine(gcp.get(), 3);

    const struct {
        const char* what;
        IGeometryBatch* batch;
        IUnknown* view;
        bool hit;
    } cases[] = {
        {"line id -1", unpickable.get(), nullptr, false},
        {"excluded from picking", excluded.get(), nullptr, false},
        {"owned, other view", owned.get(), ownerB, false},
        {"owned, no view", owned.get(), nullptr, false},
        {"owned, own view", owned.get(), ownerA, true},
        {"control points answer points only", gcp.get(), nullptr, false},
    };
    // Every line crosses the ray, so distance cannot explain a miss; only the rule named in the
    // case can.
    for (const auto& c : cases) {
        PickRecord record = perspectivePick(100, 0, 0);
        // An owned batch answers only when this equals its owner; neither another view nor a null
        // one will do.
        record.view = c.view;
        ASSERT_EQ(asNode(c.batch)->hitTest(&record), S_OK);
        EXPECT_EQ(record.hitNode != nullptr, c.hit) << c.what;
    }
}

TEST(GeometryBatchTest, ClearedControlPointsStillAnswerPointPicks)
{
    Holder<IGeometryBatch> gcp;
    ASSERT_EQ(createGcpPointCloudNode(gcp.put()), S_OK);
    EXPECT_EQ(std::u16string(asNode(gcp.get())->getName()), u"gcpPointCloud");
    ASSERT_EQ(gcp->addPickPoint(0, 0, 8, 6, 5), S_OK);
    ASSERT_EQ(gcp->addLineUniform(-1, 0, 8, 1, 0, 8, 6, 0xFFFFFFFF), S_OK);
    // Clearing removes the line but must keep the pick point, which the pick below still finds as
    // item 5.
    ASSERT_EQ(gcp->clear(), S_OK);
    std::uint32_t lines = 1;
    const BatchLine* data = nullptr;
    ASSERT_EQ(gcp->getLines(&lines, &data), S_OK);
    EXPECT_EQ(lines, 0u);
    // The point projects to the centre, so the pixel (1, 1) is about 1.4 pixels away, well within
    // the radius of 6.
    PickRecord record = perspectivePick(100, 1, 1);
    ASSERT_EQ(asNode(gcp.get())->hitTest(&record), S_OK);
    EXPECT_EQ(record.hitItem, 5);
    EXPECT_EQ(record.hitItemKind, 1);
}

// In a parallel view w is 1 at every depth: lines and pick points must rank
// by the view depth, so a line loses to a nearer point and wins over a
// farther one, in the same batch and against a hit another node already
// holds.
TEST(GeometryBatchTest, ParallelViewsRankLinesByViewDepth)
{
    const struct {
        const char* what;
        float lineDepth;
        float pointDepth; // 0: no pick point
        float earlierDepth; // a hit another node already holds; 0: none
        std::int32_t winner; // 1 the line, 2 the point, 0 the earlier hit
    } cases[] = {
        {"nearer point beats line", 5, 3, 0, 2},
        {"nearer line beats point", 3, 5, 0, 1},
        {"line behind an earlier hit", 5, 0, 4, 0},
        {"line in front of an earlier hit", 3, 0, 4, 1},
    };
    for (const auto& c : cases) {
        // Both projections must give the same winner, so each case runs once in each, on a new
        // batch.
        for (const bool parallel : {true, false}) {
            Holder<IGeometryBatch> batch = makeBatch();
            // The line has id 1 and the point id 2, the same numbers the table uses for the
            // winner.
            ASSERT_EQ(batch->addLineUniform(-1, 0, c.lineDepth, 1, 0, c.lineDepth, 1, 0xFFFFFFFF), S_OK);
            if (c.pointDepth > 0) {
                ASSERT_EQ(batch->addPickPoint(0, 0, c.pointDepth, 6, 2), S_OK);
            }
            // Half a pixel off the centre keeps line and point both well within reach, so depth
            // alone decides between them.
            PickRecord record = parallel ? orthographicPick(10, 0.5f, 0.5f) : perspectivePick(100, 0.5f, 0.5f);
            if (c.earlierDepth > 0)
                record.bestDepth = c.earlierDepth;
            ASSERT_EQ(asNode(batch.get())->hitTest(&record), S_OK);
            // The earlier hit exists only as a lowered best depth, with no node behind it. A hit
            // node still null therefore means that the batch did not displace it, which the table
            // writes as 0.
            const std::int32_t winner = record.hitNode ? record.hitItem : 0;
            EXPECT_EQ(winner, c.winner) << c.what << (parallel ? " (parallel)" : " (perspective)");
            if (c.winner == 1) {
                // Had the line been ranked by w, a parallel view would leave 1 here whatever the
                // line's depth.
                EXPECT_FLOAT_EQ(record.bestDepth, c.lineDepth) << c.what;
            }
        }
    }
}

} // namespace
} // namespace vm
