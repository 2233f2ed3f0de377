/*
 * Runs the point and mesh filters over small clouds and meshes and compares what is left with a
 * plain brute-force answer. A MaskFilter is first given a mask source and a mode with init, then
 * passed to filterPointsByRegion, filterPointsByElements or filterMeshByMask, which query the
 * source for the interface they need. The sources here are fakes: the region and element fakes log
 * part indices and chunk sizes and can be told to fail, so the tests see how the work was split as
 * well as its result. Point filters write the survivors to an output array with the mode as their
 * id, while the mesh filter rewrites the locked vertex and index buffers in place.
 */
#include "applications/render/scene/mask_filters.h"

#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/part_selection_mask.h"
#include "applications/render/scene/tests/point_index_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace vm {
namespace {

// An axis-aligned box region of the selection code; it answers box tests
// only when asked to.
class BoxRegion final : public ComObject<BoxRegion, ISpatialSelection, ISpatialBoxTest> {
public:
    // Hides the box interface when answersBoxes is off, although the class still implements it.
    // That lets one fake stand for both kinds of region, those an octree walk can question and
    // those it cannot.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == ISpatialBoxTest::IID_ && !answersBoxes)
            return E_NOINTERFACE;
        return ComObject::QueryInterface(iid, out);
    }

    // Tests points that are stored relative to origin: each coordinate is read at its byte offset
    // within the stride, moved by origin and compared with the box. A stored x of 2 with an origin
    // x of 100 is tested as 102.
    HRESULT SelectPoints(const double origin[3], std::uint32_t partIndex, const PointLayout& layout,
                         std::uint32_t count, std::uint32_t reserved, const void* points, std::uint8_t* flags) override
    {
        EXPECT_NE(origin, nullptr);
        EXPECT_EQ(reserved, 0u);
        // The call is logged before failWith is looked at, so a refused call still shows up in the
        // lists, but its flags stay unwritten and its points are not added to testedPoints.
        partIndices.push_back(partIndex);
        chunks.push_back(count);
        if (FAILED(failWith))
            return failWith;
        const auto* base = static_cast<const std::uint8_t*>(points);
        for (std::uint32_t i = 0; i < count; ++i) {
            float p[3];
            // memcpy reads the float without assuming that base, stride and offset add up to an
            // aligned address.
            std::memcpy(&p[0], base + i * layout.stride + layout.x, 4);
            std::memcpy(&p[1], base + i * layout.stride + layout.y, 4);
            std::memcpy(&p[2], base + i * layout.stride + layout.z, 4);
            for (int a = 0; a < 3; ++a)
                p[a] += static_cast<float>(origin[a]);
            flags[i] = contains(p) ? 1 : 0;
        }
        testedPoints += count;
        return S_OK;
    }

    // Takes the diagonal of the axes as half extents, which is right only for a box aligned with
    // the world axes. With centre 5, half extent 1 and hi 3 on one axis, 5 - 1 = 4 lies past 3 and
    // the boxes are apart. The comparisons are strict, so boxes that share just a face still
    // touch.
    bool BoxTouches(const OrientedBox& box) override
    {
        const float half[3] = {box.axes[0].x, box.axes[1].y, box.axes[2].z};
        const float centre[3] = {box.centre.x, box.centre.y, box.centre.z};
        // Spot checks that the caller passes an unrotated box and a centre with w = 1, which the
        // arithmetic below relies on.
        EXPECT_EQ(box.axes[0].y, 0.0f);
        EXPECT_EQ(box.centre.w, 1.0f);
        for (int a = 0; a < 3; ++a)
            if (centre[a] - half[a] > hi[a] || centre[a] + half[a] < lo[a])
                return false;
        return true;
    }

    // True when the queried box lies wholly within the region, shared faces included. This is the
    // answer that lets a walk take a node without testing its points, so a wrong true would let
    // outside points through.
    bool BoxInside(const OrientedBox& box) override
    {
        const float half[3] = {box.axes[0].x, box.axes[1].y, box.axes[2].z};
        const float centre[3] = {box.centre.x, box.centre.y, box.centre.z};
        for (int a = 0; a < 3; ++a)
            if (centre[a] - half[a] < lo[a] || centre[a] + half[a] > hi[a])
                return false;
        return true;
    }

    // Goes through ISpatialSelection so that the conversion to IUnknown follows one named
    // interface, as the object carries two.
    IUnknown* unknown() { return static_cast<ISpatialSelection*>(this); }

    // Bounds are inclusive on both sides. SelectPoints and insidePositions share this test, so the
    // expected set and the fake's flags cannot disagree about a point on a face.
    bool contains(const float p[3]) const
    {
        for (int a = 0; a < 3; ++a)
            if (p[a] < lo[a] || p[a] > hi[a])
                return false;
        return true;
    }

    float lo[3] = {};
    float hi[3] = {};
    bool answersBoxes = true;
    HRESULT failWith = S_OK;
    std::vector<std::uint32_t> partIndices;
    std::vector<std::uint32_t> chunks;
    // Counts points that went through SelectPoints successfully. A value below the cloud's size
    // shows that some points were accepted or skipped by node alone.
    std::uint64_t testedPoints = 0;
};

// A vertex selection's rows: one part's selected indices or identifiers.
class ElementSet final : public ComObject<ElementSet, IVertexSelectionParts> {
public:
    // Fills flags for the indices 0 to length - 1 of one row. The flags are written even when
    // failWith is set, so a caller has to look at the result and not at the bytes.
    HRESULT getRow(std::uint32_t row, std::uint32_t length, std::uint8_t* out) override
    {
        partIndices.push_back(row);
        ++rangeCalls;
        for (std::uint32_t i = 0; i < length; ++i)
            out[i] = selected.count(i) ? 1 : 0;
        return failWith;
    }
    // Looks up the given identifiers instead of a range. Selected entries come back as 0xFF where
    // getRow gives 1, so the flags have to be read as zero or non-zero; adding the bytes up would
    // make one marked vertex look like many.
    HRESULT getRowFlags(std::uint32_t row, std::uint32_t n, const std::uint32_t* indices, std::uint8_t* out) override
    {
        partIndices.push_back(row);
        chunks.push_back(n);
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = selected.count(indices[i]) ? 0xFF : 0;
        return failWith;
    }
    std::uint64_t rowSelectedCount(std::uint32_t) override { return selected.size(); }
    // The lengths and item totals are fixed at 0, whatever the set holds; getRow fills as many
    // flags as it is asked for.
    std::uint32_t rowLength(std::uint32_t) override { return 0; }
    std::uint64_t selectedTotal() override { return selected.size(); }
    std::uint64_t itemTotal() override { return 0; }

    std::set<std::uint32_t> selected;
    HRESULT failWith = S_OK;
    // Tells the two query styles apart: getRow counts here, getRowFlags appends to chunks instead.
    int rangeCalls = 0;
    std::vector<std::uint32_t> partIndices;
    std::vector<std::uint32_t> chunks;
};

class TriangleSet final : public ComObject<TriangleSet, ITriangleMaskSource> {
public:
    // With all set, each index is accepted, even one past the end of the mesh, so any triangle
    // that goes missing was dropped for another reason.
    bool isTriangleSelected(std::uint32_t triangle) override { return all || selected.count(triangle); }
    std::set<std::uint32_t> selected;
    bool all = false;
};

// Creates a fake and hands its reference to a Holder. It uses EXPECT because the ASSERT macros
// return without a value and so do not compile in a function that returns one.
template <class T>
Holder<T> make()
{
    Holder<T> object;
    EXPECT_EQ((createObject<T, T>(object.put())), S_OK);
    return object;
}

// The fixed seed gives a test the same cloud on each run. The id is none of the modes used with
// these clouds, so an output point whose id was not replaced is noticed.
std::vector<IndexedPoint> randomPoints(std::uint32_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    std::vector<IndexedPoint> points(count);
    for (IndexedPoint& p : points)
        p = {coordinate(random), coordinate(random), coordinate(random), 0xFF00FF00u};
    return points;
}

using Position = std::tuple<float, float, float>;

// Collects the first count outputs without regard to order, since an octree walk may deliver
// points in another order than the source. A multiset keeps duplicates, so a point emitted twice
// does not pass for one.
std::multiset<Position> producedPositions(const std::vector<IndexedPoint>& out, std::uint32_t count, std::uint32_t mode)
{
    std::multiset<Position> positions;
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(out[i].id, mode);
        positions.insert({out[i].x, out[i].y, out[i].z});
    }
    return positions;
}

// The reference answer: each point tested directly, with no chunks, index or flags involved.
std::multiset<Position> insidePositions(const BoxRegion& region, const std::vector<IndexedPoint>& points)
{
    std::multiset<Position> positions;
    for (const IndexedPoint& p : points) {
        const float xyz[3] = {p.x, p.y, p.z};
        if (region.contains(xyz))
            positions.insert({p.x, p.y, p.z});
    }
    return positions;
}

void setBox(BoxRegion& region, std::array<float, 3> lo, std::array<float, 3> hi)
{
    for (int a = 0; a < 3; ++a) {
        region.lo[a] = lo[a];
        region.hi[a] = hi[a];
    }
}

TEST(RegionFilterTest, PointsAreTestedInChunksOf1024)
{
    const std::vector<IndexedPoint> points = randomPoints(2500, 1);
    Holder<BoxRegion> region = make<BoxRegion>();
    // The box covers the cloud's full y and z range, so x <= 0 alone decides, which the order
    // check at the end makes use of.
    setBox(*region.get(), {-10, -10, -10}, {0, 10, 10});
    MaskFilter filter;
    ASSERT_EQ(filter.init(region->unknown(), 3), S_OK);
    std::vector<IndexedPoint> out(2500);
    std::uint32_t produced = 0;
    ASSERT_EQ(filterPointsByRegion(filter, 4, 2500, points.data(), nullptr, out.data(), &produced), S_OK);
    // 2500 points split into 1024 + 1024 + 452, and the part index 4 goes along with each of the
    // three calls.
    EXPECT_EQ(region->chunks, (std::vector<std::uint32_t>{1024, 1024, 452}));
    EXPECT_EQ(region->partIndices, (std::vector<std::uint32_t>{4, 4, 4}));
    EXPECT_EQ(producedPositions(out, produced, 3), insidePositions(*region.get(), points));
    // The chunked filter keeps the source order.
    std::uint32_t next = 0;
    // Walks source and output together: the next output must be the next source point with x <= 0.
    // The bound on next keeps the loop inside the produced entries.
    for (const IndexedPoint& p : points)
        if (p.x <= 0.0f && next < produced) {
            ASSERT_EQ(out[next++].x, p.x);
        }
}

TEST(RegionFilterTest, TheSelectionCodesBoxSelectionCutsAnIndexedCloud)
{
    const std::vector<IndexedPoint> points = randomPoints(6000, 12);
    Holder<IPointOctree> octree = vm::testing::buildPointIndex(points);
    const double lo[3] = {-2, -20, -5}, hi[3] = {7, 3, 20};
    Holder<ISpatialSelection> selection;
    ASSERT_EQ(createAxisBoxSelection(selection.put(), lo, hi), S_OK);
    // Serves only as the reference for insidePositions here. The filter itself runs on the
    // selection made by createAxisBoxSelection with the same bounds.
    Holder<BoxRegion> expected = make<BoxRegion>();
    setBox(*expected.get(), {-2, -20, -5}, {7, 3, 20});
    // One pass with the index and one without must give the same set. The cast gives both list
    // entries one type, which the loop's initializer list needs to be deduced.
    for (IPointOctree* index : {octree.get(), static_cast<IPointOctree*>(nullptr)}) {
        MaskFilter filter;
        ASSERT_EQ(filter.init(selection.get(), 5), S_OK);
        std::vector<IndexedPoint> out(points.size());
        std::uint32_t produced = 0;
        ASSERT_EQ(filterPointsByRegion(filter, 0, 6000, points.data(), index, out.data(), &produced), S_OK);
        EXPECT_EQ(producedPositions(out, produced, 5), insidePositions(*expected.get(), points));
    }
}

TEST(RegionFilterTest, OctreeWalkTakesWholeNodesAndAgreesWithTheChunks)
{
    const std::vector<IndexedPoint> points = randomPoints(20000, 2);
    Holder<IPointOctree> octree = vm::testing::buildPointIndex(points);
    struct Case {
        std::array<float, 3> lo, hi;
    };
    // The boxes cover the whole cloud, cover one corner of it, miss it altogether, and cut a slab
    // two units thick through its middle.
    const Case cases[] = {{{-10, -10, -10}, {10, 10, 10}},
                          {{-3, -3, -3}, {12, 12, 12}},
                          {{20, 20, 20}, {30, 30, 30}},
                          {{-1, -10, -10}, {1, 10, 10}}};
    for (const Case& c : cases) {
        Holder<BoxRegion> region = make<BoxRegion>();
        setBox(*region.get(), c.lo, c.hi);
        MaskFilter filter;
        ASSERT_EQ(filter.init(region->unknown(), 9), S_OK);
        std::vector<IndexedPoint> out(points.size());
        std::uint32_t produced = 0;
        ASSERT_EQ(filterPointsByRegion(filter, 6, 20000, points.data(), octree.get(), out.data(), &produced), S_OK);
        EXPECT_EQ(producedPositions(out, produced, 9), insidePositions(*region.get(), points));
        // Contained nodes are taken without testing their points, and the
        // leaves that are tested hear the caller's part index.
        EXPECT_LT(region->testedPoints, 20000u);
        for (std::uint32_t part : region->partIndices)
            EXPECT_EQ(part, 6u);
    }
}

TEST(RegionFilterTest, NodesWithoutVolumeAreTestedPointByPoint)
{
    // A planar cloud is one flat leaf; an outlier sits alone in its octant.
    std::vector<IndexedPoint> planar = randomPoints(3000, 3);
    // Flattening z leaves a node with no thickness, and so with zero volume.
    for (IndexedPoint& p : planar)
        p.z = 1.0f;
    std::vector<IndexedPoint> outlier = randomPoints(800, 4);
    // Shrinks the cluster to within 1 unit of the origin, so the point added at (9, 9, 9) is far
    // from the other 800 and is the one point the 8 to 10 box can catch.
    for (IndexedPoint& p : outlier)
        p = {p.x * 0.1f, p.y * 0.1f, p.z * 0.1f, 0};
    outlier.push_back({9.0f, 9.0f, 9.0f, 0});
    struct Case {
        const std::vector<IndexedPoint>* points;
        std::array<float, 3> lo, hi;
        // The exact number of points inside, or 0 where it depends on the random cloud and only a
        // non-empty match is required.
        std::size_t expected;
    };
    const Case cases[] = {{&planar, {-5, -5, 0}, {5, 5, 2}, 0},
                          {&planar, {-20, -20, 0}, {20, 20, 2}, 3000},
                          {&outlier, {8, 8, 8}, {10, 10, 10}, 1}};
    for (const Case& c : cases) {
        const std::vector<IndexedPoint>& points = *c.points;
        Holder<IPointOctree> octree = vm::testing::buildPointIndex(points);
        Holder<BoxRegion> region = make<BoxRegion>();
        setBox(*region.get(), c.lo, c.hi);
        MaskFilter filter;
        ASSERT_EQ(filter.init(region->unknown(), 1), S_OK);
        std::vector<IndexedPoint> out(points.size());
        std::uint32_t produced = 0;
        ASSERT_EQ(filterPointsByRegion(filter, 2, static_cast<std::uint32_t>(points.size()), points.data(),
                                       octree.get(), out.data(), &produced),
                  S_OK);
        const std::multiset<Position> expected = insidePositions(*region.get(), points);
        // Guards the comparison below: if the reference were empty, a filter that lost the flat
        // node or the lone point would still agree with it.
        EXPECT_FALSE(expected.empty());
        if (c.expected) {
            EXPECT_EQ(expected.size(), c.expected);
        }
        EXPECT_EQ(producedPositions(out, produced, 1), expected);
    }
}

TEST(RegionFilterTest, RegionsWithoutBoxTestsOrUnusableIndexesUseTheChunks)
{
    const std::vector<IndexedPoint> points = randomPoints(3000, 5);
    Holder<IPointOctree> octree = vm::testing::buildPointIndex(points);
    Holder<IPointOctree> emptyOctree = vm::testing::buildPointIndex({});
    Holder<IPointOctree> largerOctree = vm::testing::buildPointIndex(randomPoints(4000, 6));
    struct Case {
        bool boxes;
        IPointOctree* octree;
    };
    // No box test; an index without root; an index over more points than
    // the caller has room for.
    const Case cases[] = {{false, octree.get()}, {true, emptyOctree.get()}, {true, largerOctree.get()}};
    for (const Case& c : cases) {
        Holder<BoxRegion> region = make<BoxRegion>();
        region->answersBoxes = c.boxes;
        setBox(*region.get(), {0, 0, 0}, {10, 10, 10});
        MaskFilter filter;
        ASSERT_EQ(filter.init(region->unknown(), 2), S_OK);
        std::vector<IndexedPoint> out(points.size());
        std::uint32_t produced = 0;
        ASSERT_EQ(filterPointsByRegion(filter, 0, 3000, points.data(), c.octree, out.data(), &produced), S_OK);
        // These exact sizes show that the whole array was tested in source chunks, 1024 + 1024 +
        // 952, and that no index was followed. Falling back is not an error for the caller.
        EXPECT_EQ(region->chunks, (std::vector<std::uint32_t>{1024, 1024, 952}));
        EXPECT_EQ(producedPositions(out, produced, 2), insidePositions(*region.get(), points));
    }
}

TEST(RegionFilterTest, MaskFailuresEndTheFilter)
{
    const std::vector<IndexedPoint> points = randomPoints(100, 7);
    Holder<BoxRegion> region = make<BoxRegion>();
    region->failWith = E_ABORT;
    MaskFilter filter;
    ASSERT_EQ(filter.init(region->unknown(), 0), S_OK);
    std::vector<IndexedPoint> out(100);
    // Starts at 5 to show that a failing filter resets the count, so the caller does not read
    // stale output.
    std::uint32_t produced = 5;
    EXPECT_EQ(filterPointsByRegion(filter, 0, 100, points.data(), nullptr, out.data(), &produced), E_ABORT);
    EXPECT_EQ(produced, 0u);

    Holder<ElementSet> elements = make<ElementSet>();
    MaskFilter elementFilter;
    ASSERT_EQ(elementFilter.init(elements.get(), 0), S_OK);
    // The source offers rows but no spatial test, and the next call is the reverse case. init
    // accepted both sources, so the mismatch is reported when a filter asks for its interface.
    EXPECT_EQ(filterPointsByRegion(elementFilter, 0, 100, points.data(), nullptr, out.data(), &produced),
              E_NOINTERFACE);
    EXPECT_EQ(filterPointsByElements(filter, 0, nullptr, 0, nullptr, nullptr, &produced), E_NOINTERFACE);
    EXPECT_EQ(filter.init(nullptr, 0), E_INVALIDARG);
}

TEST(ElementFilterTest, IdentifiersAreTestedInChunks)
{
    const std::vector<IndexedPoint> points = randomPoints(2500, 8);
    std::vector<std::uint32_t> ids(2500);
    Holder<ElementSet> elements = make<ElementSet>();
    for (std::uint32_t i = 0; i < 2500; ++i) {
        // Identifiers start at 1000, so they differ from the array index. Testing the index by
        // mistake would select other points.
        ids[i] = 1000 + i;
        if (i % 3 == 0)
            elements->selected.insert(ids[i]);
    }
    MaskFilter filter;
    ASSERT_EQ(filter.init(elements.get(), 7), S_OK);
    std::vector<IndexedPoint> out(2500);
    std::uint32_t produced = 0;
    ASSERT_EQ(filterPointsByElements(filter, 3, ids.data(), 2500, points.data(), out.data(), &produced), S_OK);
    EXPECT_EQ(elements->chunks, (std::vector<std::uint32_t>{1024, 1024, 452}));
    // i runs from 0 to 2499 and each multiple of 3 is selected: 2499 / 3 = 833, plus one for i =
    // 0. Output k is therefore source point 3k, up to k = 833 and point 2499.
    ASSERT_EQ(produced, 834u);
    for (std::uint32_t k = 0; k < produced; ++k) {
        EXPECT_EQ(out[k].x, points[k * 3].x);
        EXPECT_EQ(out[k].id, 7u);
    }
    for (std::uint32_t part : elements->partIndices)
        EXPECT_EQ(part, 3u);
    // The fake still fills in the flags, so E_FAIL can only come from the filter passing on the
    // call's result.
    elements->failWith = E_FAIL;
    EXPECT_EQ(filterPointsByElements(filter, 3, ids.data(), 2500, points.data(), out.data(), &produced), E_FAIL);
}

// Six vertices at (i, 0 or 10, 0): y = 0 marks the vertices 0, 1 and 4.
struct MeshFixture {
    Holder<IElementBuffer> vertices;
    Holder<IElementBuffer> indices;
    Holder<IElementBuffer> values;

    // Fills the three buffers with a lock, write and unlock each. A vertex takes 16 bytes, three
    // floats and an id; vertex i has x = i, which later names it after renumbering, and the value
    // 100 + i, which serves as its identifier.
    explicit MeshFixture(std::vector<std::uint32_t> triangles, std::uint32_t vertexCount = 6)
    {
        EXPECT_EQ(createPixelBuffer(vertices.put(), ElementFormat::Vertices), S_OK);
        EXPECT_EQ(createPixelBuffer(indices.put(), ElementFormat::TriangleIndices), S_OK);
        EXPECT_EQ(createPixelBuffer(values.put(), ElementFormat::Values), S_OK);
        void* data = nullptr;
        EXPECT_EQ(vertices->lock(vertexCount, 16, &data), S_OK);
        auto* v = static_cast<IndexedPoint*>(data);
        for (std::uint32_t i = 0; i < vertexCount; ++i)
            v[i] = {float(i), (i == 0 || i == 1 || i == 4) ? 0.0f : 10.0f, 0.0f, 40 + i};
        EXPECT_EQ(vertices->unlock(), S_OK);
        EXPECT_EQ(indices->lock(static_cast<std::uint32_t>(triangles.size()), 4, &data), S_OK);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!triangles.empty())
            std::memcpy(data, triangles.data(), triangles.size() * 4);
        EXPECT_EQ(indices->unlock(), S_OK);
        EXPECT_EQ(values->lock(vertexCount, 4, &data), S_OK);
        for (std::uint32_t i = 0; i < vertexCount; ++i)
            static_cast<std::uint32_t*>(data)[i] = 100 + i;
        EXPECT_EQ(values->unlock(), S_OK);
    }

    // As x was set to the original vertex number, this list shows which vertices survived and in
    // what order: {0, 1, 2, 4, 5} means that vertex 3 is gone.
    std::vector<float> vertexXs()
    {
        std::uint32_t count = 0, size = 0;
        void* data = nullptr;
        EXPECT_EQ(vertices->getInfo(&count, &size, &data), S_OK);
        std::vector<float> xs;
        for (std::uint32_t i = 0; i < count; ++i)
            xs.push_back(static_cast<IndexedPoint*>(data)[i].x);
        return xs;
    }

    // The buffer counts single indices, so the result holds three entries per triangle.
    std::vector<std::uint32_t> triangleIndices()
    {
        std::uint32_t count = 0, size = 0;
        void* data = nullptr;
        EXPECT_EQ(indices->getInfo(&count, &size, &data), S_OK);
        auto* first = static_cast<std::uint32_t*>(data);
        return std::vector<std::uint32_t>(first, first + count);
    }

    // Both buffers are free again.
    void expectUnlocked()
    {
        void* data = nullptr;
        std::uint32_t count = 0, size = 0;
        // A lock that is still held makes a second lock fail, so locking again with the present
        // count and size shows that the filter has let go.
        for (IElementBuffer* buffer : {vertices.get(), indices.get()}) {
            ASSERT_EQ(buffer->getInfo(&count, &size, &data), S_OK);
            EXPECT_EQ(buffer->lock(count, size, &data), S_OK);
            EXPECT_EQ(buffer->unlock(), S_OK);
        }
    }
};

TEST(MeshFilterTest, TrianglesWithTwoMarkedVerticesStayWithAllTheirVertices)
{
    // Triangle 0 has two marked vertices, 1 only one, 2 two again.
    const std::vector<std::uint32_t> triangles = {0, 1, 2, 2, 3, 4, 1, 4, 5};
    enum class Mask { Region, RegionWithValues, ElementRange, ElementIds, Triangles };
    // The same triangles are chosen five ways: by position, by position with values present, by
    // vertex index, by vertex identifier and by triangle. The results must be identical.
    for (Mask mask : {Mask::Region, Mask::RegionWithValues, Mask::ElementRange, Mask::ElementIds, Mask::Triangles}) {
        MeshFixture mesh(triangles);
        Holder<IUnknown> source;
        Holder<BoxRegion> region = make<BoxRegion>();
        Holder<ElementSet> elements = make<ElementSet>();
        Holder<TriangleSet> picked = make<TriangleSet>();
        // The y range of -1 to 1 takes the vertices at y = 0 and leaves those at 10; x is wide
        // enough for the whole row.
        setBox(*region.get(), {-1, -1, -1}, {10, 1, 1});
        // With values passed, the element mask is asked about those values, so the vertices 0, 1
        // and 4 go by the names 100, 101 and 104.
        elements->selected = mask == Mask::ElementIds ? std::set<std::uint32_t>{100, 101, 104}
                                                      : std::set<std::uint32_t>{0, 1, 4};
        picked->selected = {0, 2};
        IUnknown* values = nullptr;
        switch (mask) {
        case Mask::RegionWithValues:
            values = mesh.values.get();
            [[fallthrough]];
        case Mask::Region:
            source.retain(region->unknown());
            break;
        case Mask::ElementIds:
            values = mesh.values.get();
            [[fallthrough]];
        case Mask::ElementRange:
            source.retain(elements.get());
            break;
        case Mask::Triangles:
            source.retain(picked.get());
            break;
        }
        MaskFilter filter;
        ASSERT_EQ(filter.init(source.get(), 0), S_OK);
        ASSERT_EQ(filterMeshByMask(filter, 8, values, mesh.vertices.get(), mesh.indices.get()), S_OK) << int(mask);
        // The kept triangles 0 and 2 use the vertices 0, 1, 2, 4 and 5. Unmarked 2 and 5 stay
        // because a kept triangle needs them, and 3 goes.
        EXPECT_EQ(mesh.vertexXs(), (std::vector<float>{0, 1, 2, 4, 5})) << int(mask);
        // Removing vertex 3 moves 4 to 3 and 5 to 4, so the triangle (1, 4, 5) is rewritten as (1,
        // 3, 4).
        EXPECT_EQ(mesh.triangleIndices(), (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 4})) << int(mask);
        mesh.expectUnlocked();
        if (mask == Mask::Region || mask == Mask::RegionWithValues) {
            // One entry means that the six vertices were tested in a single call, and that passing
            // values does not turn a region into an identifier lookup.
            EXPECT_EQ(region->partIndices, (std::vector<std::uint32_t>{8}));
        }
        if (mask == Mask::ElementRange) {
            EXPECT_EQ(elements->rangeCalls, 1);
        }
    }
}

TEST(MeshFilterTest, TrianglesNamingMissingVerticesAreDropped)
{
    // With six vertices, 6 is the first index out of range. The bad index stands in the last,
    // first and middle corner in turn, so checking one corner is not enough.
    MeshFixture mesh({0, 1, 6, 0xFFFFFFFFu, 1, 2, 3, 4, 5, 2, 1, 0, 5, 6000000, 1});
    Holder<TriangleSet> all = make<TriangleSet>();
    all->all = true;
    MaskFilter filter;
    ASSERT_EQ(filter.init(all.get(), 0), S_OK);
    ASSERT_EQ(filterMeshByMask(filter, 0, nullptr, mesh.vertices.get(), mesh.indices.get()), S_OK);
    EXPECT_EQ(mesh.vertexXs(), (std::vector<float>{0, 1, 2, 3, 4, 5}));
    // The two valid triangles move up in their old order and keep their corner order, which fixes
    // which way they face.
    EXPECT_EQ(mesh.triangleIndices(), (std::vector<std::uint32_t>{3, 4, 5, 2, 1, 0}));
}

TEST(MeshFilterTest, LockedBuffersAndMaskFailuresEndTheFilterUnchanged)
{
    const std::vector<std::uint32_t> triangles = {0, 1, 2, 2, 3, 4};
    Holder<ElementSet> elements = make<ElementSet>();
    elements->selected = {0, 1, 2};
    // Round 0 holds the vertex buffer, round 1 the index buffer, and round 2 leaves both free but
    // lets the mask fail.
    for (int which = 0; which < 3; ++which) {
        MeshFixture mesh(triangles);
        MaskFilter filter;
        ASSERT_EQ(filter.init(elements.get(), 0), S_OK);
        void* data = nullptr;
        IElementBuffer* held = which == 0 ? mesh.vertices.get() : mesh.indices.get();
        if (which < 2) {
            // Six fits both buffers: there are six vertices of 16 bytes and two triangles of three
            // 4-byte indices.
            ASSERT_EQ(held->lock(6, which == 0 ? 16 : 4, &data), S_OK);
        }
        elements->failWith = which == 2 ? E_ABORT : S_OK;
        EXPECT_EQ(filterMeshByMask(filter, 0, nullptr, mesh.vertices.get(), mesh.indices.get()),
                  which == 2 ? E_ABORT : E_FAIL);
        if (which < 2) {
            ASSERT_EQ(held->unlock(), S_OK);
        }
        EXPECT_EQ(mesh.vertexXs().size(), 6u);
        EXPECT_EQ(mesh.triangleIndices(), triangles);
        // Whatever the filter locked before it failed must be released again, or the buffers would
        // stay blocked for later users.
        mesh.expectUnlocked();
    }
    // A value array shorter than the vertices, and a source with no mask.
    MeshFixture mesh(triangles);
    ASSERT_EQ(mesh.values->setCount(3), S_OK);
    // The last round of the loop left E_ABORT in the shared fake, which would hide the result this
    // case is after.
    elements->failWith = S_OK;
    MaskFilter filter;
    ASSERT_EQ(filter.init(elements.get(), 0), S_OK);
    EXPECT_EQ(filterMeshByMask(filter, 0, mesh.values.get(), mesh.vertices.get(), mesh.indices.get()), E_INVALIDARG);
    mesh.expectUnlocked();
    Holder<IElementBuffer> unrelated;
    // A pixel buffer is a valid object that offers none of the mask interfaces. init takes it, and
    // the filter refuses it with E_NOINTERFACE.
    ASSERT_EQ(createPixelBuffer(unrelated.put(), 0), S_OK);
    MaskFilter none;
    ASSERT_EQ(none.init(unrelated.get(), 0), S_OK);
    EXPECT_EQ(filterMeshByMask(none, 0, nullptr, mesh.vertices.get(), mesh.indices.get()), E_NOINTERFACE);
}

} // namespace
} // namespace vm
