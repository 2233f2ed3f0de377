/*
 * Checks the state of newly created rig definitions and rig instances and the way their setters
 * and getters answer. A definition holds a fixed number of cameras reached by index, and an
 * instance ties a placement id to a rig id and carries a pose, two priors and a text. The tests
 * read the defaults first, then write values and read them back, with null pointers and
 * out-of-range indexes in between.
 */
#include "applications/coordsys/coordinate_system.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vm {
namespace {

constexpr GUID kRig = makeGuid("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
constexpr GUID kPlacement = makeGuid("11111111-2222-4333-8444-555555555555");

// A new rig reports its cameras at identity with zero intrinsics and its
// name is its id; indexes at the count are refused and change nothing.
TEST(RigObjects, NewDefinitionHoldsIdentityCamerasAndRefusesIndexesAtTheCount)
{
    Holder<IRigDefinition> rig;
    ASSERT_EQ(S_OK, createRigDefinitionFromId(kRig, 3, rig.put()));
    EXPECT_EQ(3u, rig->getRigCameraCount());
    // The default name is the id in braces with upper-case digits.
    EXPECT_EQ(std::u16string(u"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"), rig->getRigName());
    GUID id{};
    ASSERT_EQ(S_OK, rig->getRigId(&id));
    EXPECT_EQ(kRig, id);
    RigCamera camera{};
    ASSERT_EQ(S_OK, rig->getRigCamera(2, &camera));
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // A byte comparison is stricter than ==: a -0.0 in the matrix would fail it.
    EXPECT_EQ(0, std::memcmp(identity, camera.rotation, sizeof identity));
    for (double v : camera.intrinsics)
        EXPECT_EQ(0.0, v);
    EXPECT_EQ(0u, camera.priorFlags);

    camera.intrinsics[0] = 0.5;
    camera.priorFlags = 0x2951;
    // With three cameras the valid indexes are 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(E_INVALIDARG, rig->setRigCamera(3, &camera));
    EXPECT_EQ(E_INVALIDARG, rig->getRigCamera(3, &camera));
    ASSERT_EQ(S_OK, rig->setRigCamera(1, &camera));
    RigCamera back{};
    ASSERT_EQ(S_OK, rig->getRigCamera(1, &back));
    EXPECT_EQ(0.5, back.intrinsics[0]);
    EXPECT_EQ(0x2951u, back.priorFlags);
    // back still holds 0.5 from camera 1. Reading 0 now proves both that the getter overwrites it
    // and that setting camera 1 left camera 0 alone.
    ASSERT_EQ(S_OK, rig->getRigCamera(0, &back));
    EXPECT_EQ(0.0, back.intrinsics[0]);
    EXPECT_EQ(E_POINTER, createRigDefinition(nullptr, kRig, 1));
}

// A new instance is named after its own id, not the rig's; its priors keep
// a reference to their systems.
TEST(RigObjects, NewInstanceIsNamedAfterItsOwnIdAndKeepsItsPriors)
{
    Holder<IRigInstance> instance;
    ASSERT_EQ(S_OK, createRigInstance(kRig, kPlacement, instance.put()));
    EXPECT_EQ(std::u16string(u"{11111111-2222-4333-8444-555555555555}"), instance->getRigName());
    GUID id{};
    ASSERT_EQ(S_OK, instance->getRigId(&id));
    EXPECT_EQ(kRig, id);
    ASSERT_EQ(S_OK, instance->getInstanceId(&id));
    EXPECT_EQ(kPlacement, id);
    RigInstancePose pose{};
    ASSERT_EQ(S_OK, instance->getPose(&pose));
    EXPECT_EQ(1.0, pose.rotation[0]);
    EXPECT_EQ(1.0, pose.rotation[8]);
    EXPECT_EQ(0u, pose.word);
    EXPECT_EQ(E_INVALIDARG, instance->setPose(nullptr));

    // Starts at a value other than 0, so the 0 read below must have been written by getPriorB.
    std::uint32_t word = 7;
    Holder<ICoordinateSystem> system;
    EXPECT_EQ(E_POINTER, instance->getPriorA(nullptr, system.put()));
    ASSERT_EQ(S_OK, instance->getPriorB(&word, system.put()));
    EXPECT_EQ(0u, word);
    EXPECT_FALSE(system);
    // A prior may carry flags without a coordinate system; the null system is accepted and the
    // word is still stored.
    ASSERT_EQ(S_OK, instance->setPriorA(0x403, nullptr));
    ASSERT_EQ(S_OK, instance->getPriorA(&word, system.put()));
    EXPECT_EQ(0x403u, word);
    // The text is a null pointer until it is first set, not an empty string, so callers must check
    // before building a string from it.
    EXPECT_EQ(nullptr, instance->getText());
    ASSERT_EQ(S_OK, instance->setText(u"scan"));
    EXPECT_EQ(std::u16string(u"scan"), instance->getText());
}

} // namespace
} // namespace vm
