/*
 * Checks that rig poses are stored relative to the first camera, that a rig's baseline is
 * recognised and that a component is moved to its mean camera centre. TestRig serves rig
 * definitions from a vector filled by add, which the tested functions read through IRigDefinition.
 * Poses have the form R p + t, so a camera with centre c has t = -R c, and the tests turn t back
 * into a centre where they compare positions.
 */
#include "applications/alignment/constraints/rig_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

constexpr GUID kRig = {0x12, 0x34, 0x56, {1, 1, 2, 3, 5, 8, 13, 21}};

class TestRig final : public ComObject<TestRig, IRigDefinition> {
public:
    std::vector<RigCamera> cameras;
    HRESULT getRigId(GUID* out) override { return out ? (*out = kRig, S_OK) : E_POINTER; }
    std::uint32_t getRigCameraCount() override { return std::uint32_t(cameras.size()); }
    HRESULT getRigCamera(std::uint32_t index, RigCamera* out) override
    {
        if (index >= cameras.size())
            return E_INVALIDARG;
        *out = cameras[index];
        return S_OK;
    }
    HRESULT setRigCamera(std::uint32_t, const RigCamera*) override { return E_NOTIMPL; }
    const char16_t* getRigName() override { return nullptr; }
    HRESULT setRigName(const char16_t*) override { return E_NOTIMPL; }

    // A camera turned by `angle` about y whose centre is `c`.
    void add(double angle, Vector3 c)
    {
        RigCamera camera{};
        const Matrix3 r{{std::cos(angle), 0, std::sin(angle), 0, 1, 0, -std::sin(angle), 0, std::cos(angle)}};
        std::memcpy(camera.rotation, r.m, sizeof r.m);
        // The translation is -R c, which sends the centre to the camera's origin. With angle 0 and
        // centre (4, 0, 0) it is (-4, 0, 0).
        const Vector3 rc = vectorOf(product(r, columnOf(c)));
        camera.translation[0] = -rc.x;
        camera.translation[1] = -rc.y;
        camera.translation[2] = -rc.z;
        cameras.push_back(camera);
    }
};

Holder<TestRig> makeRig()
{
    Holder<TestRig> rig;
    EXPECT_EQ(S_OK, (createObject<TestRig, TestRig>(rig.put())));
    return rig;
}

TEST(RigSetup, PosesAreStoredRelativeToTheFirstCamera)
{
    Holder<TestRig> rig = makeRig();
    rig->add(0.3, {1, 2, 3});
    rig->add(1.1, {1.5, 2, 3});
    rig->add(-0.7, {1, 2.2, 3});
    RigPools pools;
    SfmRig* made = nullptr;
    ASSERT_EQ(S_OK, createRigFromDefinition(pools, rig.get(), &made));
    EXPECT_EQ(kRig, made->id);
    ASSERT_EQ(3u, made->slotCount);
    EXPECT_EQ(1.0, made->slotPoses[0].rotation.m[0]);
    EXPECT_EQ(0.0, made->slotPoses[0].translation.x);
    PoseRecord first{};
    std::memcpy(first.rotation.m, rig->cameras[0].rotation, sizeof first.rotation.m);
    first.translation = {rig->cameras[0].translation[0], rig->cameras[0].translation[1],
                         rig->cameras[0].translation[2]};
    for (std::uint32_t i = 1; i < 3; ++i) {
        const PoseRecord slot{made->slotPoses[i].rotation, made->slotPoses[i].translation, 0};
        // Composing a stored slot pose with the first camera's pose must undo the change of
        // reference and give the definition's own pose back, up to rounding.
        const PoseRecord back = composePoses(slot, first);
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(rig->cameras[i].rotation[k], back.rotation.m[k], 1e-14);
        EXPECT_NEAR(rig->cameras[i].translation[0], back.translation.x, 1e-14);
        EXPECT_NEAR(rig->cameras[i].translation[2], back.translation.z, 1e-14);
    }
    SfmRigInstance* instance = nullptr;
    ASSERT_EQ(S_OK, createRigInstance(pools, made, &instance));
    EXPECT_EQ(made, instance->rig);
    // Index 2 is the last of the rig's three slots; a new instance starts with it empty.
    EXPECT_EQ(nullptr, instance->cameras[2]);
}

// Centres are compared by squared distance against 0.001. The 2 cm step gives 0.0004 and still
// counts as one centre, while the camera added later is 5 cm away, gives 0.0025 and creates a
// baseline.
TEST(RigSetup, PanoramicHeadHasNoBaseline)
{
    Holder<TestRig> head = makeRig();
    head->add(0.0, {4, 0, 0});
    head->add(1.5, {4, 0, 0});
    head->add(3.0, {4.02, 0, 0}); // 2 cm: within sqrt(0.001)
    const RigCamera& own = head->cameras[1];
    Matrix3 r{};
    // The pose is copied out because the later add may reallocate the camera vector, after which
    // the reference own must not be read.
    std::memcpy(r.m, own.rotation, sizeof r.m);
    const Vector3 t{own.translation[0], own.translation[1], own.translation[2]};
    bool baseline = true;
    ASSERT_EQ(S_OK, rigHasBaseline(head.get(), r, t, &baseline));
    EXPECT_FALSE(baseline);
    head->add(0.5, {4, 0.05, 0});
    ASSERT_EQ(S_OK, rigHasBaseline(head.get(), r, t, &baseline));
    EXPECT_TRUE(baseline);
}

// The mean of the centres (10, 0, 0) and (12, 4, 0) is (11, 2, 0), so the cameras end up at (-1,
// -2, 0) and (1, 2, 0). The saved blocks start out zeroed; finding the new translation and the
// focal value 1.5 in them shows that the working blocks were copied after the move.
TEST(RigSetup, CentringMovesTheOriginToTheMeanCentre)
{
    AdjustedCamera working[2]{}, saved[2]{};
    SfmCamera cameras[2]{};
    SfmComponent component{};
    const Vector3 centres[2] = {{10, 0, 0}, {12, 4, 0}};
    for (int i = 0; i < 2; ++i) {
        working[i].rotation = Matrix3{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
        const Vector3 rc = vectorOf(product(working[i].rotation, columnOf(centres[i])));
        working[i].translation = {-rc.x, -rc.y, -rc.z};
        working[i].intrinsics.focal = 1.5;
        cameras[i].workingBlock = &working[i];
        cameras[i].savedBlock = &saved[i];
    }
    cameras[0].nextInComponent = &cameras[1];
    component.firstCamera = &cameras[0];
    centreComponent(component);
    EXPECT_EQ(11.0, component.origin[0]);
    EXPECT_EQ(2.0, component.origin[1]);
    for (int i = 0; i < 2; ++i) {
        const Vector3 c = vectorOf(transposedProduct(working[i].rotation, columnOf(working[i].translation)));
        EXPECT_NEAR(centres[i].x - 11.0, -c.x, 1e-12);
        EXPECT_NEAR(centres[i].y - 2.0, -c.y, 1e-12);
        EXPECT_EQ(working[i].translation.x, saved[i].translation.x);
        EXPECT_EQ(1.5, saved[i].intrinsics.focal);
    }
}

} // namespace
} // namespace vm
