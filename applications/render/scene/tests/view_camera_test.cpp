/*
 * Checks the view camera through its public interfaces: defaults, notifications, projection
 * matrices, fixed views, the up direction and the image block. Expected matrices are worked out
 * from the same constants the camera starts with, so a changed default shows up in several tests.
 * Matrices are sixteen floats in row order, with the three axes in rows 0 to 2 and the position in
 * elements 12 to 14. Where a call must fail, the tests also look at what it left behind.
 */
#include "applications/core/base/memory.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/view_camera_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// Records the change bits a camera tells its listener.
class BitsListener final : public ComObject<BitsListener, ISceneNodeListener> {
public:
    // Keeps just the bits, in the order they arrive, so a test can compare the whole sequence at
    // once.
    HRESULT onNodeChanged(ISceneNode*, std::int32_t, std::uint32_t bits) override
    {
        told.push_back(bits);
        return S_OK;
    }
    HRESULT onNodeEvent(ISceneNode*, std::uint32_t, std::uintptr_t) override { return S_OK; }
    std::vector<std::uint32_t> told;
};

// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
// returns one.
Holder<IViewCamera> makeCamera()
{
    Holder<IViewCamera> camera;
    EXPECT_EQ(createViewCamera(camera.put()), S_OK);
    return camera;
}

// A pose looking along +y from (1, 2, 3): x axis (1, 0, 0), up (0, 0, 1).
void setLevelPose(IViewCamera* camera)
{
    // Row 1 is the up axis (0, 0, 1), row 2 the viewing axis (0, 1, 0) and row 3 the position. The
    // viewing axis has no z part, which is what makes the pose level.
    const float pose[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 2, 3, 1};
    // A failure here returns from this helper only; the calling test goes on.
    ASSERT_EQ(queryNode<ISceneNode>(camera)->setLocalTransform(pose), S_OK);
}

// These values feed the projection tests below, which repeat them as literals.
TEST(ViewCameraTest, NewCameraHasTheViewDefaults)
{
    Holder<IViewCamera> camera = makeCamera();
    EXPECT_FLOAT_EQ(camera->getNear(), 0.01f);
    EXPECT_FLOAT_EQ(camera->getFar(), 10000.0f);
    EXPECT_FLOAT_EQ(camera->getFocal(), 1.22f);
    EXPECT_FLOAT_EQ(camera->getFrameAspect(), 0.75f);
    EXPECT_FLOAT_EQ(camera->getOrthoFactor(), 0.02f);
    EXPECT_EQ(camera->getProjectionType(), 1u);
    EXPECT_EQ(camera->getFitMode(), 1u);
    EXPECT_FLOAT_EQ(camera->getViewPair()->value, 1.0f);
    // The index is signed and starts at -1, while the value starts at 1.
    EXPECT_EQ(camera->getViewPair()->index, -1);
    Holder<ISceneNode> node = queryNode<ISceneNode>(camera.get());
    ASSERT_TRUE(node);
    EXPECT_EQ(std::u16string(node->getName()), u"ViewCamera");
    GUID kind{};
    EXPECT_EQ(*node->getKind(&kind), kViewCameraKind);
    EXPECT_TRUE(queryNode<IRenderable>(camera.get()));
    // Start values other than zero, so the zeros expected below must have been written by
    // getImage.
    std::uint32_t w = 9, h = 9;
    // Any address that is not null will do: it is never read through, and getImage has to replace
    // it with null.
    std::uint32_t* texels = reinterpret_cast<std::uint32_t*>(&w);
    EXPECT_EQ(camera->getImage(&w, &h, &texels), S_OK);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(texels, nullptr);
    EXPECT_EQ(camera->getImage(&w, &h, nullptr), E_POINTER);
    EXPECT_EQ(camera->setViewPair(nullptr), E_INVALIDARG);
}

// Each setter sends one notification with one bit. Six of them report 0x20, the camera change, and
// setImageSize alone reports 0x8, the image change.
TEST(ViewCameraTest, SettersTellCameraAndImageChanges)
{
    Holder<IViewCamera> camera = makeCamera();
    Holder<BitsListener> listener;
    ASSERT_EQ((createObject<BitsListener, BitsListener>(listener.put())), S_OK);
    // The mask lets all change bits through, so an unexpected one would appear in the list.
    ASSERT_EQ(queryNode<ISceneNode>(camera.get())->addListener(listener.get(), 1, 0xFFFFFFFF), S_OK);
    const ViewPair pair{2.5f, 7};
    EXPECT_EQ(camera->setFocal(2.0f), S_OK);
    EXPECT_EQ(camera->setOrthoFactor(0.5f), S_OK);
    EXPECT_EQ(camera->setFrameAspect(1.0f), S_OK);
    EXPECT_EQ(camera->setFitMode(0), S_OK);
    EXPECT_EQ(camera->setViewPair(&pair), S_OK);
    EXPECT_EQ(camera->setProjectionType(2), S_OK);
    std::uint32_t* texels = nullptr;
    EXPECT_EQ(camera->setImageSize(2, 3, &texels), S_OK);
    EXPECT_EQ(listener->told, (std::vector<std::uint32_t>{0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x8}));
    // The pair was taken over whole, its index included.
    EXPECT_EQ(camera->getViewPair()->index, 7);
}

// The near plane depends on whether the type is 1 and on nothing else. Going back to 1 must
// restore 0.01, as setProjectionType sets both planes anew each time.
TEST(ViewCameraTest, ProjectionTypeMovesTheNearPlane)
{
    Holder<IViewCamera> camera = makeCamera();
    for (std::uint32_t type : {2u, 4097u, 4102u, 3u}) {
        ASSERT_EQ(camera->setProjectionType(type), S_OK);
        EXPECT_FLOAT_EQ(camera->getNear(), -10000.0f) << type;
        EXPECT_FLOAT_EQ(camera->getFar(), 10000.0f) << type;
    }
    ASSERT_EQ(camera->setProjectionType(1), S_OK);
    EXPECT_FLOAT_EQ(camera->getNear(), 0.01f);
}

TEST(ViewCameraTest, PerspectiveProjectionOfTheDefaults)
{
    Holder<IViewCamera> camera = makeCamera();
    float p[16];
    ASSERT_EQ(camera->getProjectionMatrix(p, 800, 600), S_OK);
    // Twice the focal value 1.22 over the frame aspect 0.75, about 3.2533. On an 800 x 600 target,
    // whose height over width is also 0.75, the aspect cancels and the x scale is -2.44.
    const float s = 2.44f / 0.75f;
    EXPECT_FLOAT_EQ(p[5], s);
    // The x scale is negative: the camera's x axis shows on the left.
    EXPECT_FLOAT_EQ(p[0], -(600.0f * s / 800.0f));
    // Far over the distance between the planes, a little above 1.
    const float a = 10000.0f / (10000.0f - 0.01f);
    EXPECT_FLOAT_EQ(p[10], a);
    EXPECT_FLOAT_EQ(p[11], 1.0f);
    EXPECT_FLOAT_EQ(p[14], -0.01f * a);
    EXPECT_FLOAT_EQ(p[15], 0.0f);
    // D3D depth: the near plane maps to 0 and the far plane to 1.
    for (float depth : {0.01f, 10000.0f}) {
        // A point at this depth on the viewing axis, multiplied as a row vector. At 0.01 the two
        // terms cancel to 0; at 10000 z is a x (10000 - 0.01), which is 10000 and equals w.
        const float z = depth * p[10] + p[14];
        const float w = depth * p[11] + p[15];
        EXPECT_NEAR(z / w, depth > 1.0f ? 1.0f : 0.0f, 1e-6f);
    }
}

TEST(ViewCameraTest, ParallelProjectionAndFitModes)
{
    Holder<IViewCamera> camera = makeCamera();
    ASSERT_EQ(camera->setProjectionType(2), S_OK);
    // A parallel view scales by the ortho factor times the focal value, without the doubling of
    // the perspective case: 0.0244 / 0.75, about 0.03253.
    const float s = 0.02f * 1.22f / 0.75f;
    const float x = -(600.0f * s / 800.0f);
    // The factor is what a fit mode multiplies both scales by, relative to mode 1. Mode 0 gives
    // 800 / 600 and mode 2 gives 0.75 / 600 = 0.00125; the value 7 is accepted and behaves like
    // mode 1.
    struct Case {
        std::uint32_t fit;
        float factor;
    } cases[] = {{0, 800.0f / 600.0f}, {1, 1.0f}, {2, 0.75f / 600.0f}, {7, 1.0f}};
    for (const Case& c : cases) {
        ASSERT_EQ(camera->setFitMode(c.fit), S_OK);
        float p[16];
        ASSERT_EQ(camera->getProjectionMatrix(p, 800, 600), S_OK);
        EXPECT_FLOAT_EQ(p[0], x * c.factor) << c.fit;
        EXPECT_FLOAT_EQ(p[5], s * c.factor) << c.fit;
        // The planes lie at -10000 and 10000, so depth is divided by 20000, and the offset of 0.5
        // puts the camera's own position halfway.
        EXPECT_FLOAT_EQ(p[10], 1.0f / 20000.0f);
        EXPECT_FLOAT_EQ(p[11], 0.0f);
        EXPECT_FLOAT_EQ(p[14], 0.5f);
        EXPECT_FLOAT_EQ(p[15], 1.0f);
    }
}

// Both entry points must refuse the size before writing: one leaves the caller's array alone, the
// other the node's world transform.
TEST(ViewCameraTest, EmptyTargetSizeIsRefusedWithTheMatrixUntouched)
{
    Holder<IViewCamera> camera = makeCamera();
    setLevelPose(camera.get());
    Holder<ISceneNode> node = queryNode<ISceneNode>(camera.get());
    // A copy, since the pointer alone would show any later change on both sides of the comparison.
    const std::vector<float> world(node->getWorldTransform(), node->getWorldTransform() + 16);
    for (auto size : {std::pair{0u, 600u}, std::pair{800u, 0u}, std::pair{0u, 0u}}) {
        float p[16];
        // A byte pattern no call here would write, so even a partial write to the matrix shows in
        // memcmp.
        std::memset(p, 0x5A, sizeof p);
        float untouched[16];
        std::memcpy(untouched, p, sizeof p);
        EXPECT_EQ(camera->getProjectionMatrix(p, size.first, size.second), E_INVALIDARG);
        EXPECT_EQ(std::memcmp(p, untouched, sizeof p), 0);
        // Scales by 2, so a product stored by mistake would differ from the level pose.
        const float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
        EXPECT_EQ(camera->computeViewProjection(m, size.first, size.second), E_INVALIDARG);
        EXPECT_EQ(std::vector<float>(node->getWorldTransform(), node->getWorldTransform() + 16), world);
    }
    // The output pointer is checked as well; here the size is a usable one.
    EXPECT_EQ(camera->getProjectionMatrix(nullptr, 8, 6), E_POINTER);
}

TEST(ViewCameraTest, ComputeViewProjectionStoresTheProductAsWorld)
{
    Holder<IViewCamera> camera = makeCamera();
    float m[16];
    setIdentityMatrix(m);
    // The translation makes the order of the factors visible: projection times m puts 4 in element
    // 8 and 0 in element 12, while the other order would put 4 times the x scale in element 12.
    m[12] = 4.0f;
    ASSERT_EQ(camera->computeViewProjection(m, 800, 600), S_OK);
    float p[16];
    // May be read after the product was stored, because the projection depends on the camera's
    // settings and not on its world transform.
    ASSERT_EQ(camera->getProjectionMatrix(p, 800, 600), S_OK);
    float expected[16];
    multiplyRowMatrices(p, m, expected);
    const float* world = queryNode<ISceneNode>(camera.get())->getWorldTransform();
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(world[i], expected[i]) << i;
}

// A fixed view changes what getCameraMatrix reports, not the node's pose. The test sets the pose
// once and goes through all six types, so a type that wrote to the transform would spoil the ones
// after it.
TEST(ViewCameraTest, FixedViewsReplaceTheAxesOfTheCameraMatrixOnly)
{
    Holder<IViewCamera> camera = makeCamera();
    setLevelPose(camera.get());
    Holder<ISceneNode> node = queryNode<ISceneNode>(camera.get());
    // The camera has no parent, so this copy serves as the expected world transform too.
    const std::vector<float> local(node->getLocalTransform(), node->getLocalTransform() + 16);
    struct Case {
        std::uint32_t type;
        float rows[3][3];
    } cases[] = {
        {4097, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {4098, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {4099, {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}}}, {4100, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
        {4101, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},  {4102, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(camera->setProjectionType(c.type), S_OK);
        float m[16];
        ASSERT_EQ(camera->getCameraMatrix(m), S_OK);
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(m[r * 4 + k], c.rows[r][k]) << c.type << " row " << r;
            EXPECT_EQ(m[r * 4 + 3], 0.0f);
        }
        // The position (1, 2, 3) comes from the pose, since only the axis rows are replaced.
        EXPECT_EQ(m[12], 1.0f);
        EXPECT_EQ(m[13], 2.0f);
        EXPECT_EQ(m[14], 3.0f);
        EXPECT_EQ(m[15], 1.0f);
        EXPECT_EQ(std::vector<float>(node->getLocalTransform(), node->getLocalTransform() + 16), local);
        EXPECT_EQ(std::vector<float>(node->getWorldTransform(), node->getWorldTransform() + 16), local);
    }
    // A free parallel view keeps the pose.
    ASSERT_EQ(camera->setProjectionType(2), S_OK);
    float m[16];
    ASSERT_EQ(camera->getCameraMatrix(m), S_OK);
    // Type 2 has no axes of its own, so all sixteen elements equal the pose again.
    EXPECT_EQ(std::vector<float>(m, m + 16), local);
}

TEST(ViewCameraTest, UpDirectionIsVerticalUnlessTheCameraLooksLevel)
{
    Holder<IViewCamera> camera = makeCamera();
    float up[4];
    // Straight down (the top view) and the identity pose (looking up z).
    ASSERT_EQ(camera->getUpDirection(up), S_OK);
    EXPECT_EQ(std::vector<float>(up, up + 4), (std::vector<float>{0, 0, 1, 0}));
    // The top view's viewing axis is (0, 0, -1). Its z part is not zero, so the answer is the
    // vertical and not the axis, whatever the sign.
    ASSERT_EQ(camera->setProjectionType(4097), S_OK);
    ASSERT_EQ(camera->getUpDirection(up), S_OK);
    EXPECT_EQ(std::vector<float>(up, up + 4), (std::vector<float>{0, 0, 1, 0}));
    // Level views pick on the plane facing them.
    ASSERT_EQ(camera->setProjectionType(4101), S_OK);
    ASSERT_EQ(camera->getUpDirection(up), S_OK);
    EXPECT_EQ(std::vector<float>(up, up + 4), (std::vector<float>{0, -1, 0, 0}));
    // Back to a type without fixed axes, or the pose set next would not count.
    ASSERT_EQ(camera->setProjectionType(1), S_OK);
    setLevelPose(camera.get());
    ASSERT_EQ(camera->getUpDirection(up), S_OK);
    EXPECT_EQ(std::vector<float>(up, up + 4), (std::vector<float>{0, 1, 0, 0}));
}

TEST(ViewCameraTest, ImageSizeProductIsChecked)
{
    Holder<IViewCamera> camera = makeCamera();
    std::uint32_t* texels = nullptr;
    ASSERT_EQ(camera->setImageSize(2, 3, &texels), S_OK);
    ASSERT_NE(texels, nullptr);
    // Writes all 2 x 3 texels, the full extent the block was asked for.
    for (int i = 0; i < 6; ++i)
        texels[i] = 0xFF0000FFu;
    std::uint32_t w = 0, h = 0;
    std::uint32_t* held = nullptr;
    ASSERT_EQ(camera->getImage(&w, &h, &held), S_OK);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 3u);
    // getImage lends out the same block and makes no copy.
    EXPECT_EQ(held, texels);

    // width x height x 4 overflows (2^31 x 2^31 x 4 wraps to 0 even in 64
    // bits): the request fails instead of wrapping to a small block.
    for (std::uint32_t side : {0x80000000u, 0xFFFFFFFFu}) {
        // Starts each round with a working image, so the zeros checked below show that the failed
        // request dropped it.
        ASSERT_EQ(camera->setImageSize(2, 3, &texels), S_OK);
        // Must not be null beforehand, or the check that a failed call clears it would prove
        // nothing.
        texels = reinterpret_cast<std::uint32_t*>(&w);
        EXPECT_EQ(camera->setImageSize(side, side, &texels), E_OUTOFMEMORY) << side;
        EXPECT_EQ(texels, nullptr);
        ASSERT_EQ(camera->getImage(&w, &h, &held), S_OK);
        EXPECT_EQ(w, 0u);
        EXPECT_EQ(h, 0u);
        EXPECT_EQ(held, nullptr);
    }

    ASSERT_EQ(camera->setImageSize(4, 4, &texels), S_OK);
    {
        // Makes the allocation inside these braces fail, and the failing ends with the scope. This
        // covers a plain shortage of memory for a size that does not overflow.
        testing::FailAllocations fail(0);
        EXPECT_EQ(camera->setImageSize(8, 8, &texels), E_OUTOFMEMORY);
    }
    ASSERT_EQ(camera->getImage(&w, &h, &held), S_OK);
    // The 4 x 4 image is gone too: the old block is freed before the new one is asked for.
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    // An empty size is an empty image, not a failure.
    EXPECT_EQ(camera->setImageSize(0, 5, &texels), S_OK);
    EXPECT_EQ(texels, nullptr);
}

} // namespace
} // namespace vm
