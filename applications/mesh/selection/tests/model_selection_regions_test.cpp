/*
 * Drives selection regions (a box given by a matrix, and screen shapes backed by a tester object)
 * through their COM faces and compares the returned flags with answers worked by hand. A region is
 * created as an ISelectionSet, queried for ISpatialSelection or ISpatialBoxTest, then handed
 * packed points or oriented boxes. The screen shapes get a fake tester whose point answers depend
 * on one bound, so a flag shows whether the call reached it. Set operations are checked by testing
 * points against the combined object.
 */
#include "applications/mesh/selection/model_selection_regions.h"

#include "applications/mesh/selection/selection_combinations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace vm {
namespace {

constexpr GUID kModel = makeGuid("7C1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
constexpr RegionBounds kRect{10, 20, 110, 220};

template <class I>
Holder<I> face(IUnknown* object)
{
    Holder<I> out;
    EXPECT_EQ(S_OK, object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out.put())));
    return out;
}

// A screen-shape tester selecting the points with x below a bound; with
// box tests it answers fixed ones.
template <class... Faces>
class FakeTester final : public ComObject<FakeTester<Faces...>, ISpatialSelection, Faces...> {
public:
    float bound = 0;
    std::vector<std::uint32_t> parts;

    HRESULT SelectPoints(const double*, std::uint32_t part, const PointLayout& layout, std::uint32_t count,
                         std::uint32_t, const void* points, std::uint8_t* flags) override
    {
        parts.push_back(part);
        const auto* bytes = static_cast<const std::uint8_t*>(points);
        for (std::uint32_t i = 0; i < count; ++i) {
            // The coordinate is copied out by bytes because stride and offset come from the caller
            // and the address need not suit a float. Widening i to size_t keeps i * stride from
            // wrapping at 32 bits.
            float x;
            std::memcpy(&x, bytes + std::size_t{i} * layout.stride + layout.x, 4);
            flags[i] = x < bound ? 1 : 0;
        }
        return S_OK;
    }
    // No override here: with an empty Faces pack no base declares these functions. With
    // ISpatialBoxTest in the pack they implement its virtual functions by signature alone.
    bool BoxTouches(const OrientedBox&) { return true; }
    bool BoxInside(const OrientedBox&) { return false; }
};

using PointTester = FakeTester<>;
using BoxTester = FakeTester<ISpatialBoxTest>;

template <class T>
Holder<T> tester(float bound)
{
    Holder<T> t;
    t.retain(new T());
    t->bound = bound;
    return t;
}

// x scaled by 2, y by 4, z by 0.5, then moved by (10, -5, 1): the box
// [8, 12] x [-9, -1] x [0.5, 1.5] (scales whose inverses are exact).
constexpr float kScaledBox[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5f, 0, 10, -5, 1, 1};

Holder<ISelectionSet> boxRegion(const float* matrix = kScaledBox)
{
    Holder<ISelectionSet> region;
    EXPECT_EQ(S_OK, createModelBoxRegion(region.put(), matrix, kRect, kModel));
    return region;
}

std::vector<std::uint8_t> testPoints(IUnknown* region, const std::vector<float>& xyz, const double* origin = nullptr)
{
    const auto n = static_cast<std::uint32_t>(xyz.size() / 3);
    // The flags start at 9, which is neither answer, so a flag the region leaves unwritten shows
    // up in the comparison.
    std::vector<std::uint8_t> flags(n, 9);
    EXPECT_EQ(S_OK, face<ISpatialSelection>(region)->SelectPoints(origin, 0, PointLayout{12, 0, 4, 8}, n, 0, xyz.data(),
                                                                  flags.data()));
    return flags;
}

// The axis vectors carry the half sizes as their lengths: centre x 10 with hx 2 spans x from 8 to
// 12.
OrientedBox axisBox(float cx, float cy, float cz, float hx, float hy, float hz)
{
    return OrientedBox{{{hx, 0, 0, 0}, {0, hy, 0, 0}, {0, 0, hz, 0}}, {cx, cy, cz, 1}};
}

TEST(ModelBoxRegionTest, APointBelongsWhenItsImageLiesInTheCubeFacesIncluded)
{
    struct Case {
        float x, y, z;
        std::uint8_t inside;
    };
    // Undoing the matrix gives a cube coordinate to compare with 1: x = 12 gives (12 - 10) / 2 = 1
    // and belongs, while x = 12.01 gives 1.005, y = -0.99 gives 1.0025 and z = 0.49 gives -1.02,
    // all outside.
    const Case cases[] = {
        {10, -5, 1, 1}, // centre
        {12, -5, 1, 1}, // on the +x face
        {8, -9, 1.5f, 1}, // a corner
        {12.01f, -5, 1, 0}, // just past the +x face
        {10, -0.99f, 1, 0}, // past +y
        {10, -5, 0.49f, 0}, // past -z
        {0, 0, 0, 0},
    };
    std::vector<float> xyz;
    std::vector<std::uint8_t> expected;
    for (const Case& c : cases) {
        xyz.insert(xyz.end(), {c.x, c.y, c.z});
        expected.push_back(c.inside);
    }
    EXPECT_EQ(expected, testPoints(boxRegion().get(), xyz));
}

TEST(ModelBoxRegionTest, PointsRelativeToAnOriginAreTestedInSinglePrecision)
{
    // A box of half size 0.5 about x = 1e7, where a float of the world
    // coordinate resolves only whole units.
    const float far[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 1e7f, 0, 0, 1};
    Holder<ISelectionSet> region = boxRegion(far);
    const double origin[3] = {1e7, 0, 0};
    // Origin and box centre are both at x = 1e7 and cancel, so the points are measured against the
    // half size alone: 0.5 lies on the face and belongs, 0.51 is past it, and the last point fails
    // on z = 0.6.
    const std::vector<float> relative{0.25f, 0, 0, 0.5f, 0, 0, 0.51f, 0, 0, -0.49f, 0.49f, 0, 0, 0, 0.6f};
    EXPECT_EQ((std::vector<std::uint8_t>{1, 1, 0, 1, 0}), testPoints(region.get(), relative, origin));
    // Without the origin the same numbers are world points far from the box.
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 0, 0}), testPoints(region.get(), relative));
}

TEST(ModelBoxRegionTest, ThePackedLayoutsAnswerAsTheGeneralReader)
{
    // A rotated, sheared box and points scattered about its faces.
    const float matrix[16] = {1.5f, 0.4f, -0.2f, 0, -0.3f, 0.9f, 0.5f, 0, 0.1f, -0.6f, 1.1f, 0, 3, -2, 0.5f, 1};
    Holder<ISelectionSet> region = boxRegion(matrix);
    auto spatial = face<ISpatialSelection>(region.get());
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-3, 3);
    // 4099 is odd, so a reader taking points in groups of 2, 4 or 8 has a remainder to finish, and
    // the comparison covers that tail too.
    const std::uint32_t n = 4099;
    std::vector<float> xyz(3 * n);
    for (float& v : xyz)
        v = spread(random);
    for (std::uint32_t i = 0; i < n; ++i) {
        xyz[3 * i] += 3;
        xyz[3 * i + 1] -= 2;
    }
    const double origin[3] = {0.25, -0.5, 1.0};
    for (const double* o : {static_cast<const double*>(nullptr), origin}) {
        // The general reader: x, y, z at offsets 8, 12, 16 of 28 bytes.
        std::vector<std::uint8_t> general(28 * std::size_t{n});
        for (std::uint32_t i = 0; i < n; ++i)
            std::memcpy(&general[28 * std::size_t{i} + 8], &xyz[3 * i], 12);
        std::vector<std::uint8_t> reference(n);
        ASSERT_EQ(S_OK,
                  spatial->SelectPoints(o, 0, PointLayout{28, 8, 12, 16}, n, 0, general.data(), reference.data()));
        std::uint32_t inside = 0;
        for (std::uint8_t f : reference)
            inside += f;
        // Agreement would mean little if nearly all flags were equal, so the count inside must lie
        // between 205 and 3894.
        ASSERT_GT(inside, n / 20);
        ASSERT_LT(inside, n - n / 20);
        for (std::uint32_t stride : {12u, 16u, 20u, 24u}) {
            // Bytes 12 onward of each wider point keep the 0xCD filler, about -4.3e8 when read as
            // a float, so a reader that took padding for a coordinate would not match the
            // reference.
            std::vector<std::uint8_t> packed(stride * std::size_t{n}, 0xCD);
            for (std::uint32_t i = 0; i < n; ++i)
                std::memcpy(&packed[stride * std::size_t{i}], &xyz[3 * i], 12);
            std::vector<std::uint8_t> flags(n, 9);
            ASSERT_EQ(S_OK,
                      spatial->SelectPoints(o, 0, PointLayout{stride, 0, 4, 8}, n, 0, packed.data(), flags.data()));
            EXPECT_EQ(reference, flags) << "stride " << stride << (o ? " with origin" : "");
        }
    }
}

TEST(ModelBoxRegionTest, BoxesAreClassifiedInsideTouchingOrApart)
{
    Holder<ISelectionSet> region = boxRegion();
    auto boxes = face<ISpatialBoxTest>(region.get());
    struct Case {
        const char* name;
        OrientedBox box;
        bool touches, inside;
    };
    // The vector (h, h) has length h * sqrt(2) = 0.5, so the turned box has half size 0.5 along
    // its own axes in the plane, and its corners reach 2h, about 0.707, along x and y.
    const float h = 0.5f * std::sqrt(0.5f);
    // Filling the region exactly counts as inside because the faces are included; the third box
    // reaches x = 12.5, past the face at 12. For the turned box, project on (1, 1) / sqrt(2): the
    // region ends at 11 / sqrt(2) = 7.78 and the box begins at 11.99 / sqrt(2) - 0.5 = 7.98, so
    // they are apart.
    const Case cases[] = {
        {"well inside", axisBox(10, -5, 1, 1, 1, 0.25f), true, true},
        {"filling it exactly", axisBox(10, -5, 1, 2, 4, 0.5f), true, true},
        {"one corner outside", axisBox(11.5f, -5, 1, 1, 1, 0.25f), true, false},
        {"around it", axisBox(10, -5, 1, 10, 10, 10), true, false},
        {"far off", axisBox(30, 0, 0, 1, 1, 1), false, false},
        // Turned 45 degrees about z just off the (+x, +y) edge: the axis
        // boxes overlap, the turned box's own axis separates them.
        {"turned off an edge", OrientedBox{{{h, h, 0, 0}, {-h, h, 0, 0}, {0, 0, 1, 0}}, {12.495f, -0.505f, 1, 1}},
         false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.touches, boxes->BoxTouches(c.box)) << c.name;
        EXPECT_EQ(c.inside, boxes->BoxInside(c.box)) << c.name;
    }
}

TEST(ModelBoxRegionTest, ASingularMatrixMakesNoRegion)
{
    float flat[16];
    std::memcpy(flat, kScaledBox, sizeof flat);
    // With a z scale of 0 the matrix flattens the cube and has no inverse, so a point could not be
    // carried back into cube coordinates.
    flat[10] = 0;
    Holder<ISelectionSet> region;
    EXPECT_EQ(E_INVALIDARG, createModelBoxRegion(region.put(), flat, kRect, kModel));
    EXPECT_EQ(nullptr, region.get());
    EXPECT_EQ(E_INVALIDARG, createModelBoxRegion(region.put(), nullptr, kRect, kModel));
    EXPECT_EQ(E_POINTER, createModelBoxRegion(nullptr, kScaledBox, kRect, kModel));
}

TEST(ModelRegionTest, ARegionIsAVertexSelectionOfItsModel)
{
    Holder<BoxTester> shape = tester<BoxTester>(5);
    Holder<ISelectionSet> rect;
    ASSERT_EQ(S_OK, createRectRegion(rect.put(), shape.get(), kRect, kModel));
    Holder<ISelectionSet> box = boxRegion();
    for (ISelectionSet* region : {rect.get(), box.get()}) {
        EXPECT_EQ(1u, region->count());
        EXPECT_EQ(kVertexSelectionKind, region->kind());
        EXPECT_EQ(kModel, region->scope());
        // Both calls answer false, intersects even for the region itself, so neither tells which
        // vertices a region holds; the point test does that.
        EXPECT_FALSE(region->intersects(region));
        EXPECT_FALSE(region->containsId(0));
        Holder<ISelectionSet> asKind;
        EXPECT_EQ(S_OK, region->QueryInterface(kVertexSelectionKind, reinterpret_cast<void**>(asKind.put())));
        EXPECT_EQ(kVertexSelectionKind, face<ISelectionKind>(region)->kind());
        auto bounds = face<IModelRegion>(region);
        EXPECT_EQ(0, std::memcmp(&kRect, &bounds->firstBounds(), sizeof kRect));
        EXPECT_EQ(0, bounds->secondBounds().right);
        bounds->setSecondBounds(RegionBounds{1, 2, 3, 4});
        EXPECT_EQ(3, bounds->secondBounds().right);
    }
}

TEST(ModelRegionTest, TheShapeRegionsUseTheirTesterAndItsBoxTestsOnlyWhenItHasThem)
{
    Holder<PointTester> points = tester<PointTester>(2);
    Holder<ISelectionSet> lasso;
    ASSERT_EQ(S_OK, createLassoRegion(lasso.put(), points.get(), kRect, kModel));
    // With the bound at 2, x = 1 passes while x = 2 fails the strict comparison.
    const std::vector<float> xyz{1, 0, 0, 2, 0, 0, 3, 0, 0};
    EXPECT_EQ((std::vector<std::uint8_t>{1, 0, 0}), testPoints(lasso.get(), xyz));
    Holder<ISpatialBoxTest> none;
    EXPECT_EQ(E_NOINTERFACE, lasso->QueryInterface(iidOf<ISpatialBoxTest>(), reinterpret_cast<void**>(none.put())));

    Holder<BoxTester> boxed = tester<BoxTester>(2);
    Holder<ISelectionSet> rect;
    ASSERT_EQ(S_OK, createRectRegion(rect.put(), boxed.get(), kRect, kModel));
    // The fake answers true for whatever box it gets, so this shows that the region passed the
    // question on to its tester.
    EXPECT_TRUE(face<ISpatialBoxTest>(rect.get())->BoxTouches(OrientedBox{}));

    Holder<ISelectionSet> out;
    EXPECT_EQ(E_INVALIDARG, createRectRegion(out.put(), nullptr, kRect, kModel));
    EXPECT_EQ(nullptr, out.get());
}

TEST(ModelRegionTest, SetOperationsCombineLazilyWithTheRegionFirst)
{
    // The box region holds x in [8, 12] (y = -5, z = 1); the lasso x < 10.
    Holder<ISelectionSet> box = boxRegion();
    Holder<PointTester> points = tester<PointTester>(10);
    Holder<ISelectionSet> lasso;
    ASSERT_EQ(S_OK, createLassoRegion(lasso.put(), points.get(), kRect, kModel));
    // y and z sit at the box centre so that x alone decides: the box takes 9 and 11, the lasso 7
    // and 9.
    const std::vector<float> xyz{7, -5, 1, 9, -5, 1, 11, -5, 1, 13, -5, 1};
    using Operation = HRESULT (ISelectionSet::*)(ISelectionSet*, ISelectionSet**);
    // The flags stand for x = 7, 9, 11 and 13. The difference keeps 11, which the receiver holds
    // and the argument does not; selections stored in rows take the difference the other way
    // round, so the operand order matters here.
    const std::pair<Operation, std::vector<std::uint8_t>> operations[] = {
        {&ISelectionSet::unite, {1, 1, 1, 0}},
        {&ISelectionSet::intersection, {0, 1, 0, 0}},
        {&ISelectionSet::difference, {0, 0, 1, 0}}, // the box minus the lasso
        {&ISelectionSet::symmetricDifference, {1, 0, 1, 0}},
    };
    for (const auto& [operation, expected] : operations) {
        Holder<ISelectionSet> combined;
        ASSERT_EQ(S_OK, (box.get()->*operation)(lasso.get(), combined.put()));
        EXPECT_EQ(expected, testPoints(combined.get(), xyz));
        EXPECT_EQ(kModel, combined->scope());
    }

    // Something that is neither a selection of points nor rows cannot be combined.
    Holder<ICameraSet> cameras;
    ASSERT_EQ(S_OK, createCameraSet(cameras.put()));
    Holder<ISelectionSet> none;
    EXPECT_EQ(E_NOTIMPL, box->unite(cameras.get(), none.put()));
    EXPECT_EQ(nullptr, none.get());
}

} // namespace
} // namespace vm
