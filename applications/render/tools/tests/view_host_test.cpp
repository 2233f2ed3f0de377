/*
 * Checks the object made by createViewHost through its three interfaces: that they share one
 * identity and one window part, and that the host holds and gives back the objects handed to it.
 * FakeTarget makes ownership visible, because its reference count shows when the host takes or
 * drops a target. Every test builds its own hosts, so no state passes from one to the next.
 */
#include "applications/render/tools/handler_set.h"
#include "applications/render/tools/tests/input_test_support.h"
#include "applications/render/tools/view_host.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::FakeCaptureWindow;

// A render target that only counts its references.
class FakeTarget final : public ComObject<FakeTarget, IRenderTarget> {
public:
    // The count starts at one, the reference that Holder::adopt takes over without adding its own,
    // so references() reads 1 while the test alone holds the target.
    FakeTarget() { setInitialReferenceCount(1); }
    const RenderViewBlock* getViewBlock() override { return &block_; }
    IUnknown* getWindowHost() override { return nullptr; }
    HRESULT getCamera(IUnknown**) override { return E_FAIL; }
    std::int32_t references() const { return referenceCount(); }

private:
    friend class ComObject<FakeTarget, IRenderTarget>;
    ~FakeTarget() override = default;
    RenderViewBlock block_{};
};

TEST(ViewHostTest, AnswersItsThreeInterfacesOnOneObject)
{
    Holder<FakeCaptureWindow> window = Holder<FakeCaptureWindow>::adopt(new FakeCaptureWindow());
    Holder<IViewHost> host;
    ASSERT_EQ(S_OK, createViewHost(host.put(), window.get(), nullptr));

    Holder<IViewHostWindow> base;
    ASSERT_EQ(S_OK, host.queryTo(base));
    Holder<IViewToolAccess> tools;
    ASSERT_EQ(S_OK, host.queryTo(tools));
    // In COM only the IUnknown pointers of two interfaces tell whether they belong to one object;
    // the other interface pointers may differ.
    Holder<IUnknown> fromBase;
    Holder<IUnknown> fromTools;
    ASSERT_EQ(S_OK, base.queryTo(fromBase));
    ASSERT_EQ(S_OK, tools.queryTo(fromTools));
    EXPECT_EQ(fromBase.get(), fromTools.get());

    // The window part is shared: the mask set through one is read through
    // the other.
    EXPECT_EQ(kDefaultViewMask, host->getViewMask());
    base->setViewMask(0);
    EXPECT_EQ(0, host->getViewMask());
    EXPECT_EQ(static_cast<IUnknown*>(window.get()), base->getWindow());
    EXPECT_EQ(E_POINTER, createViewHost(nullptr, nullptr, nullptr));
}

TEST(ViewHostTest, RenderTargetIsRefusedUntilSetAndReplacedWithItsReference)
{
    Holder<IViewHost> host;
    ASSERT_EQ(S_OK, createViewHost(host.put(), nullptr, nullptr));
    Holder<IRenderTarget> out;
    EXPECT_EQ(E_FAIL, host->getRenderTarget(out.put()));
    EXPECT_EQ(E_POINTER, host->getRenderTarget(nullptr));
    EXPECT_EQ(E_INVALIDARG, host->setRenderTarget(nullptr));

    Holder<FakeTarget> first = Holder<FakeTarget>::adopt(new FakeTarget());
    Holder<FakeTarget> second = Holder<FakeTarget>::adopt(new FakeTarget());
    ASSERT_EQ(S_OK, host->setRenderTarget(first.get()));
    // One reference is the test's, the other the host's. Setting second must drop the host's,
    // which brings first back to 1.
    EXPECT_EQ(2, first->references());
    ASSERT_EQ(S_OK, host->setRenderTarget(second.get()));
    EXPECT_EQ(1, first->references());
    ASSERT_EQ(S_OK, host->getRenderTarget(out.put()));
    EXPECT_EQ(static_cast<IRenderTarget*>(second.get()), out.get());
    // The reference handed out by getRenderTarget has to go too, or the last count would read 2
    // after the host is gone.
    out.reset();
    host.reset();
    EXPECT_EQ(1, second->references());
}

TEST(ViewHostTest, WidgetManagerIsHeldFromCreation)
{
    Holder<IHandlerSet> manager;
    ASSERT_EQ(S_OK, createHandlerSet(manager.put()));
    Holder<IViewHost> host;
    ASSERT_EQ(S_OK, createViewHost(host.put(), nullptr, manager.get()));
    Holder<IViewToolAccess> tools;
    ASSERT_EQ(S_OK, host.queryTo(tools));
    Holder<IInputHandlerSet> got;
    ASSERT_EQ(S_OK, tools->getWidgetManager(got.put()));
    EXPECT_EQ(static_cast<IInputHandlerSet*>(manager.get()), got.get());
    EXPECT_EQ(E_POINTER, tools->getWidgetManager(nullptr));

    // A host can be made without a manager; only asking for it fails.
    Holder<IViewHost> bare;
    ASSERT_EQ(S_OK, createViewHost(bare.put(), nullptr, nullptr));
    ASSERT_EQ(S_OK, bare.queryTo(tools));
    EXPECT_EQ(E_FAIL, tools->getWidgetManager(got.put()));
}

} // namespace
} // namespace vm
