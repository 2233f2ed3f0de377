#include "applications/ui/scene_distance_label.h"

#include "applications/alignment/constraints/testing/fake_control_point_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vm {
namespace {

// World x in [-10, 10] fills the 200 pixels across, y in [-10, 10] the 100
// pixels down: one unit is 10 pixels across but 5 up, so a direction taken
// in the world instead of on the screen lands elsewhere.
SceneViewProjection parallelView()
{
    SceneViewProjection view;
    const float m[16] = {0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0.5f, 1};
    std::copy(m, m + 16, view.viewProjection);
    view.width = 200;
    view.height = 100;
    return view;
}

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct PlacementCase {
    const char* name;
    float nodeWorld[16];
    float start[3];
    float end[3];
    float anchor[3];
    float penX;
    float baselineY;
};

TEST(SceneDistanceLabelTest, AnchorLiesFortyPixelsBeyondTheEndAndTheBoxTurnsWithTheQuadrant)
{
    const float diagonal = std::sqrt(0.5f);
    const float shifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 0, 1};
    const PlacementCase cases[] = {
        {"right", {}, {0, 0, 0}, {5, 0, 0}, {9, 0, 0}, 44 - 25, -8},
        {"left", {}, {0, 0, 0}, {-5, 0, 0}, {-9, 0, 0}, -38 - 25, -8},
        {"up", {}, {0, 0, 0}, {0, 4, 0}, {0, 12, 0}, -25, 22 * 1.1f - 8},
        {"down", {}, {0, 0, 0}, {0, -4, 0}, {0, -12, 0}, -25, -32 - 8},
        // 30 pixels right and 30 up, though the world line is steeper.
        {"up-right on the screen",
         {},
         {0, 0, 0},
         {3, 6, 0},
         {3 + 4 * diagonal, 6 + 8 * diagonal, 0},
         diagonal * 44 - 25,
         diagonal * 22 * 1.1f - 8},
        {"down-left",
         {},
         {0, 0, 0},
         {-3, -6, 0},
         {-3 - 4 * diagonal, -6 - 8 * diagonal, 0},
         -diagonal * 38 - 25,
         -diagonal * 32 - 8},
        // The anchor is given in the node's frame, not the world's.
        {"node moved", {}, {0, 0, 0}, {5, 0, 0}, {9, 0, 0}, 44 - 25, -8},
        // Both ends on one pixel, once by equal points and once along the
        // viewing axis: the label sits on the end.
        {"equal ends", {}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, -25, -8},
        {"along the view axis", {}, {0, 0, 0}, {0, 0, 5}, {0, 0, 5}, -25, -8},
    };
    for (const PlacementCase& c : cases) {
        const bool moved = std::string(c.name) == "node moved";
        const DistanceLabelPlacement label = placeDistanceLabel(parallelView(), moved ? shifted : kIdentity, c.start,
                                                                c.end);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(label.anchor[k], c.anchor[k], 1e-4f) << c.name << " " << k;
        EXPECT_NEAR(label.penX, c.penX, 1e-4f) << c.name;
        EXPECT_NEAR(label.baselineY, c.baselineY, 1e-4f) << c.name;
    }
}

TEST(SceneDistanceLabelTest, ViewsThatGiveNoDirectionPutTheLabelOnTheEnd)
{
    const float start[3] = {0, 0, 2};
    const float behind[3] = {1, 0, -1};
    // Clip w is the depth: the end lies behind the camera.
    SceneViewProjection perspective;
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 1, 0, 0, 0.5f, 0};
    std::copy(m, m + 16, perspective.viewProjection);
    perspective.width = 100;
    perspective.height = 100;
    SceneViewProjection empty = parallelView();
    empty.width = 0;
    SceneViewProjection singular = parallelView();
    singular.viewProjection[10] = 0.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float lost[3] = {nan, nan, nan};

    struct Case {
        const char* name;
        SceneViewProjection view;
        const float* end;
    };
    const float far[3] = {4, 0, 2};
    const Case cases[] = {
        {"behind the camera", perspective, behind},
        {"empty viewport", empty, far},
        {"singular matrix", singular, far},
        {"end not a number", parallelView(), lost},
    };
    for (const Case& c : cases) {
        const DistanceLabelPlacement label = placeDistanceLabel(c.view, kIdentity, start, c.end);
        for (int k = 0; k < 3; ++k) {
            if (std::isfinite(c.end[k])) {
                EXPECT_EQ(label.anchor[k], c.end[k]) << c.name;
            }
        }
        EXPECT_EQ(label.penX, -25.0f) << c.name;
        EXPECT_EQ(label.baselineY, -8.0f) << c.name;
    }
    float x = 0, y = 0;
    distanceLabelShift(nan, nan, &x, &y);
    EXPECT_EQ(x, -25.0f);
    EXPECT_EQ(y, -8.0f);
}

// A georeferenced component whose work frame turns the component's axes a
// quarter about z and moves them far from the origin.
Holder<IComponent> georeferencedComponent()
{
    Holder<IComponent> component;
    EXPECT_EQ(createEmptyComponent(component.put()), S_OK);
    const double rotation[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const double origin[3] = {4.2e6, 1.1e6, 4.6e6};
    component->setGeoRotation(rotation);
    component->setOrigin(origin);
    component->setFlags(0x80000);
    return component;
}

TEST(SceneDistanceLabelTest, LengthReadsMetresWhateverTheWorkSystemsUnit)
{
    const float a[3] = {1, 2, 3};
    const float b[3] = {4, 6, 3};
    struct Case {
        const char* name;
        double scale;
        double unitsToMeter;
        bool georeferenced;
    };
    const Case cases[] = {
        {"metres", 1.0, 1.0, true},
        {"feet", 1.0 / 0.3048, 0.3048, true},
        // A geographic system: ground coordinates in degrees (about 1e-5
        // a metre) and no length unit.
        {"degrees", 1.0 / 111319.49, 1.0, true},
        {"feet, not georeferenced", 1.0 / 0.3048, 0.3048, false},
        {"no usable factor", 1.0, 0.0, true},
    };
    for (const Case& c : cases) {
        Holder<testing::MemoryControlPointStore> store;
        ASSERT_EQ((createObject<testing::MemoryControlPointStore, testing::MemoryControlPointStore>(store.put())),
                  S_OK);
        Holder<testing::OffsetCoordinateSystem> system;
        ASSERT_EQ((createObject<testing::OffsetCoordinateSystem, testing::OffsetCoordinateSystem>(system.put())), S_OK);
        system->scale = c.scale;
        system->unitsToMeter = c.unitsToMeter;
        store->workSystem.retain(system.get());
        const Holder<IComponent> component = c.georeferenced ? georeferencedComponent() : Holder<IComponent>();
        const double metres = distanceLabelMetres(store.get(), component.get(), a, b);
        EXPECT_NEAR(metres, 5.0, 1e-9) << c.name;
        char16_t text[kDistanceLabelCapacity];
        ASSERT_EQ(formatDistanceLabel(metres, text, kDistanceLabelCapacity), S_OK);
        EXPECT_EQ(std::u16string(text), u"5.00 m") << c.name;
    }
    EXPECT_NEAR(distanceLabelMetres(nullptr, nullptr, a, b), 5.0, 1e-9);
    char16_t small[1];
    EXPECT_EQ(formatDistanceLabel(1.0, small, 1), E_INVALIDARG);
}

} // namespace
} // namespace vm
