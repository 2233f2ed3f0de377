/*
 * Checks the proxy that stands between a set of selected cameras and the target that receives it.
 * The fixture supplies a component with four cameras, a target that counts its calls, and a scene
 * whose callbacks read the fixture's own members. A test can therefore switch the current
 * component after the proxy was made, and the proxy sees the change at its next check. The cases
 * cover the bounds in scene space, nested updates, component switches and refused creation.
 */
#include "applications/frame/tree/camera_selection_proxy.h"

#include "applications/frame/tree/tests/pose_test_component.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using testing::PoseTestComponent;

class CountingTarget final : public ComObject<CountingTarget, ICameraSelectionTarget> {
public:
    HRESULT applySelection(ICameraSet* selection) override
    {
        ++applied;
        // Kept without a reference, so it may be read only while something else, here the proxy,
        // holds the set.
        last = selection;
        return S_OK;
    }
    int applied = 0;
    ICameraSet* last = nullptr;
};

GUID idOf(std::uint32_t n)
{
    GUID id{};
    id.Data1 = n;
    return id;
}

class CameraSelectionProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(testing::makePoseTestEntry(idOf(1), {10, 11, 12, 13}, component_, entry_), S_OK);
        // The proxy's own component starts as the current one, so a first check finds no switch.
        current_ = Holder<IComponentEntry>(entry_.get());
        target_.attach(new CountingTarget());
        target_->AddRef();
    }

    CameraSelectionScene scene()
    {
        CameraSelectionScene out;
        // Captures the fixture rather than the entry, so assigning current_ later also reaches
        // proxies that already exist.
        out.currentEntry = [this](IComponentEntry** entry) { return current_.copyTo(entry); };
        out.camerasWorld = [this](float world[16]) {
            std::copy(world_, world_ + 16, world);
            return S_OK;
        };
        return out;
    }

    Holder<ICameraSelectionProxy> makeProxy(const std::vector<std::uint32_t>& keys)
    {
        Holder<ICameraSet> set;
        EXPECT_EQ(createIdSetFrom(set.put(), static_cast<std::uint32_t>(keys.size()), keys.data()), S_OK);
        Holder<ICameraSelectionProxy> proxy;
        EXPECT_EQ(createCameraSelectionProxy(proxy.put(), target_.get(), entry_.get(), set.get(), scene()), S_OK);
        return proxy;
    }

    Holder<PoseTestComponent> component_;
    Holder<ComponentEntry> entry_;
    Holder<IComponentEntry> current_;
    Holder<CountingTarget> target_;
    // Scale 2, then move by (100, 0, 0).
    float world_[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 100, 0, 0, 1};
};

TEST_F(CameraSelectionProxyTest, BoundsCoverTheSelectedCamerasInSceneSpace)
{
    // Cameras 1 and 3 sit at (1, 2, 3) and (3, 6, 9); key 99 is no camera.
    Holder<ICameraSelectionProxy> proxy = makeProxy({11, 13, 99});
    float low[4] = {};
    float high[4] = {};
    ASSERT_EQ(proxy->getCameraBounds(low, high), S_OK);
    // Each position is doubled and then moved: (1, 2, 3) becomes (102, 4, 6), and (3, 6, 9)
    // becomes (106, 12, 18).
    EXPECT_EQ(std::vector<float>(low, low + 4), (std::vector<float>{102, 4, 6, 1}));
    EXPECT_EQ(std::vector<float>(high, high + 4), (std::vector<float>{106, 12, 18, 1}));
}

TEST_F(CameraSelectionProxyTest, NoSelectedCameraLeavesTheEmptyBoxAndSaysSo)
{
    // Framing must not take the empty box for a real one.
    Holder<ICameraSelectionProxy> proxy = makeProxy({98, 99});
    float low[4] = {};
    float high[4] = {};
    EXPECT_EQ(proxy->getCameraBounds(low, high), S_FALSE);
    for (int c = 0; c < 4; ++c) {
        // The empty box is inside out, with its low corner above its high one, so it can't pass
        // for the box of a camera.
        EXPECT_EQ(low[c], kEmptyCameraBound);
        EXPECT_EQ(high[c], -kEmptyCameraBound);
    }
    EXPECT_EQ(proxy->reset(), S_OK);
    // After a reset the call fails outright, which differs from the S_FALSE of a selection that
    // matches no camera.
    EXPECT_EQ(proxy->getCameraBounds(low, high), E_FAIL);
}

TEST_F(CameraSelectionProxyTest, NestedUpdatesHandTheSelectionOverOnceAtTheOuterEnd)
{
    Holder<ICameraSelectionProxy> proxy = makeProxy({10});
    proxy->beginUpdate();
    proxy->beginUpdate();
    // Closes the inner update. It succeeds, but one level is still open and the target hears
    // nothing.
    EXPECT_EQ(proxy->endUpdate(), S_OK);
    EXPECT_EQ(target_->applied, 0);
    EXPECT_EQ(proxy->endUpdate(), S_OK);
    EXPECT_EQ(target_->applied, 1);
    ASSERT_NE(target_->last, nullptr);
    EXPECT_TRUE(target_->last->containsId(10));
    // Without a target nothing is handed over.
    proxy->reset();
    proxy->beginUpdate();
    EXPECT_EQ(proxy->endUpdate(), S_OK);
    EXPECT_EQ(target_->applied, 1);
}

TEST_F(CameraSelectionProxyTest, EachSwitchOfTheCurrentComponentIsCounted)
{
    Holder<ICameraSelectionProxy> proxy = makeProxy({10});
    EXPECT_EQ(proxy->checkComponent(), S_OK);
    EXPECT_EQ(proxy->changeCount(), 0u);
    Holder<PoseTestComponent> otherComponent;
    Holder<ComponentEntry> other;
    ASSERT_EQ(testing::makePoseTestEntry(idOf(2), {20}, otherComponent, other), S_OK);
    current_ = Holder<IComponentEntry>(other.get());
    // The first check counts the switch and the second finds the same component again. Returning
    // to the proxy's own component counts too, which makes two.
    proxy->checkComponent();
    proxy->checkComponent();
    current_ = Holder<IComponentEntry>(entry_.get());
    proxy->checkComponent();
    EXPECT_EQ(proxy->changeCount(), 2u);
}

TEST_F(CameraSelectionProxyTest, CreationNeedsASelection)
{
    Holder<ICameraSelectionProxy> proxy;
    EXPECT_EQ(createCameraSelectionProxy(proxy.put(), nullptr, entry_.get(), nullptr, scene()), E_INVALIDARG);
    EXPECT_EQ(proxy.get(), nullptr);
    // The selection is missing here as well, yet the null output pointer decides the error.
    EXPECT_EQ(createCameraSelectionProxy(nullptr, nullptr, nullptr, nullptr, scene()), E_POINTER);
}

} // namespace
} // namespace vm
