#include "applications/alignment/output/component_frame.h"

#include "applications/alignment/adjustment/tests/engine_scene.h"
#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/core/math/ellipsoid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

TEST(SortFloatKeys, OrdersAsTheFloatsDo)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1e6f, 1e6f);
    for (std::size_t n : {0u, 1u, 7u, 3000u}) {
        std::vector<float> keys(n), scratch(n);
        for (float& k : keys)
            k = u(rng);
        if (n > 5) {
            keys[0] = -0.0f;
            keys[1] = 0.0f;
            keys[2] = -std::numeric_limits<float>::infinity();
            keys[3] = 1e-40f; // subnormal
            keys[4] = keys[5];
        }
        std::vector<float> expected = keys;
        std::stable_sort(expected.begin(), expected.end());
        sortFloatKeys(keys.data(), scratch.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(expected[i], scratch[i]) << i;
            EXPECT_EQ(std::signbit(expected[i]), std::signbit(scratch[i])) << i;
        }
    }
}

// A component of `cameras` cameras at the origin and the given points.
Holder<IComponent> componentWith(std::uint32_t cameras, const std::vector<Vector3>& points,
                                 std::uint32_t flaggedPoint = 0xFFFFFFFFu)
{
    Holder<IInputRecordTable> table;
    EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
    Holder<IComponent> c;
    EXPECT_EQ(S_OK, createComponent(GUID{}, 0x102, cameras, points.size(), 0, 0, table.get(), c.put()));
    CameraRecord* records = nullptr;
    TrackPoint* written = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(S_OK, c->getCameras(&records, &n));
    for (std::uint32_t i = 0; i < cameras; ++i) {
        records[i] = CameraRecord{};
        records[i].rotation = Matrix3::identity();
    }
    EXPECT_EQ(S_OK, c->getPoints(&written, &n));
    for (std::size_t i = 0; i < points.size(); ++i) {
        written[i] = TrackPoint{};
        // Homogeneous with W = 2.
        written[i].position[0] = 2 * points[i].x;
        written[i].position[1] = 2 * points[i].y;
        written[i].position[2] = 2 * points[i].z;
        written[i].position[3] = 2;
        written[i].pointFlags = i == flaggedPoint ? 0x2 : 0x1;
    }
    return c;
}

TEST(RobustExtent, QuartilesAcrossAndTheNarrowestWindowInHeight)
{
    // x: 0, 0.1, ... 7.9 (80 points) -> quartiles 2 and 6; y = 1; z: a
    // wall of 72 points between 0 and 1 and eight far outliers.
    std::vector<Vector3> pts;
    for (int i = 0; i < 80; ++i)
        pts.push_back({0.1 * i, 1.0, i < 72 ? i / 71.0 : 100.0 + i});
    Holder<IComponent> c = componentWith(0, pts);
    double e[6] = {};
    ASSERT_EQ(S_OK, robustExtent(c.get(), e));
    EXPECT_NEAR(4.0, e[3], 1e-6);
    EXPECT_NEAR(4.0, e[0], 1e-6);
    EXPECT_EQ(0.0, e[4]);
    EXPECT_NEAR(1.0, e[1], 1e-7);
    // The window drops the outliers: its height stays near the wall's.
    EXPECT_LT(e[5], 1.5);
    EXPECT_GT(e[5], 0.9);
    EXPECT_GE(e[2] - e[5] / 2, -1e-6);
}

TEST(RobustExtent, NeedsMoreThanFourCamerasAndPointsAndSkipsFlaggedPoints)
{
    double e[6] = {};
    EXPECT_EQ(E_FAIL, robustExtent(componentWith(2, {{0, 0, 0}, {1, 1, 1}}).get(), e));
    // Five values: cameras at 0 and three points; the flagged point far away
    // is not collected.
    Holder<IComponent> c = componentWith(2, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1000, 0, 0}}, 3);
    ASSERT_EQ(S_OK, robustExtent(c.get(), e));
    // Sorted x over five values collected: 0 0 1 2 3 -> v[1] = 0, v[3] = 2.
    EXPECT_EQ(2.0, e[3]);
    EXPECT_EQ(1.0, e[0]);
    // Fewer than eight values: the window is the whole range.
    EXPECT_EQ(0.0, e[5]);
}

struct FrameScene : testing::EngineScene {
    ComponentFrame frameOf(IComponent* c, std::uint32_t slotFlags, const double origin[3] = nullptr)
    {
        SfmComponent slot{};
        slot.flags = slotFlags;
        if (origin)
            std::memcpy(slot.origin, origin, sizeof slot.origin);
        ComponentFrame f;
        EXPECT_EQ(S_OK, computeComponentFrame(*engine, frontEnd.get(), c, slot, &f));
        return f;
    }
};

std::vector<Vector3> spreadOverFour()
{
    std::vector<Vector3> pts;
    for (int i = 0; i < 80; ++i)
        pts.push_back({0.1 * i, 0.0, 0.0});
    return pts;
}

TEST_F(FrameScene, AFreeComponentIsScaledToStandardSize)
{
    // Largest robust range 4: similarity scale 20 / 4. The ground frame
    // keeps (0, 0, 1) as up (slot flag 0x4).
    Holder<IComponent> c = componentWith(0, spreadOverFour());
    const ComponentFrame f = frameOf(c.get(), 0x4);
    EXPECT_EQ(kWrittenFreeFlags, c->getFlags());
    EXPECT_NEAR(5.0, f.similarity.scale, 1e-6);
    EXPECT_EQ(1.0, f.displayScale);
    // With a known scale the similarity keeps it and the display scale is
    // 10 / 10^0.
    const ComponentFrame g = frameOf(c.get(), 0x4 | kComponentScaleKnown);
    EXPECT_EQ(kWrittenScaledFlags, c->getFlags());
    EXPECT_NEAR(1.0, g.similarity.scale, 1e-12);
    EXPECT_EQ(10.0, g.displayScale);
    const double expected[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(expected, g.localFrame, sizeof expected));
    // Without a front end the frame cannot be computed.
    SfmComponent slot{};
    ComponentFrame h;
    EXPECT_EQ(E_INVALIDARG, computeComponentFrame(*engine, nullptr, c.get(), slot, &h));
}

TEST_F(FrameScene, AGeoreferencedComponentMovesItsOriginToTheFootOfItsPoints)
{
    // Points in the east-north-up frame at G: x in [0, 7.9], height 0.
    const Ellipsoid earth;
    const Vector3 g = earth.geodeticToEcef(47.3769 * M_PI / 180, 8.5417 * M_PI / 180, 420.0);
    const double origin[3] = {g.x, g.y, g.z};
    Holder<IComponent> c = componentWith(0, spreadOverFour());
    const ComponentFrame f = frameOf(c.get(), kComponentOriented, origin);
    EXPECT_EQ(kWrittenGeoreferencedFlags, c->getFlags());
    EXPECT_EQ(10.0, f.displayScale); // 10 / 10^floor(log10 4)
    // The new origin lies 4 m east of G (the middle of the x quartiles).
    const Matrix3 r0 = earth.localFrameAtEcef(g);
    const Vector3 s{f.origin[0] - g.x, f.origin[1] - g.y, f.origin[2] - g.z};
    const Vector3 local = vectorOf(product(r0, columnOf(s)));
    EXPECT_NEAR(4.0, local.x, 1e-6);
    EXPECT_NEAR(0.0, local.y, 1e-6);
    EXPECT_NEAR(0.0, local.z, 1e-6);
    // A point of the component lands where it was on the earth: origin +
    // frame^T (similarity applied to the point).
    const Vector3 p{7.0, 0.0, 0.0};
    const Vector3 moved = vectorOf(product(f.similarity.rotation, columnOf(p)));
    const Vector3 q{moved.x + f.similarity.translation.x, moved.y + f.similarity.translation.y,
                    moved.z + f.similarity.translation.z};
    Matrix3 r1{};
    std::memcpy(r1.m, f.localFrame, sizeof r1.m);
    const Vector3 back = vectorOf(transposedProduct(r1, columnOf(q)));
    const Vector3 truth = vectorOf(transposedProduct(r0, columnOf(p)));
    EXPECT_NEAR(g.x + truth.x, f.origin[0] + back.x, 1e-6);
    EXPECT_NEAR(g.y + truth.y, f.origin[1] + back.y, 1e-6);
    EXPECT_NEAR(g.z + truth.z, f.origin[2] + back.z, 1e-6);

    frameOf(c.get(), kComponentOriented | 0x8, origin);
    EXPECT_EQ(kWrittenGeoreferencedPoseGroupFlags, c->getFlags());
}

TEST_F(FrameScene, ASmallLocalFrameKeepsItsOrigin)
{
    GroundControlSet* control = nullptr;
    ASSERT_EQ(S_OK, engineGroundControl(*engine, &control));
    control->localFrame = true;
    const double origin[3] = {1, 2, 3};
    Holder<IComponent> c = componentWith(0, spreadOverFour());
    const ComponentFrame f = frameOf(c.get(), kComponentOriented, origin);
    EXPECT_EQ(0.0, f.origin[0]);
    EXPECT_EQ(0.0, f.origin[2]);
    EXPECT_EQ(1.0, f.similarity.translation.x);
    EXPECT_EQ(3.0, f.similarity.translation.z);
    EXPECT_EQ(1.0, f.similarity.rotation(0, 0));
}

} // namespace
} // namespace vm
