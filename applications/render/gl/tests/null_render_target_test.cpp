/*
 * Pins down how the window render target made by createNullRenderTarget behaves for a caller.
 * makeTarget gives both tests a fresh target. The first test follows the camera from unset through
 * set, replaced and cleared, and uses referencesOf to see when the target holds it. The second
 * checks the sizes, result codes and outputs of a target that has no picture, scene or renderer to
 * offer.
 */
#include "applications/render/gl/null_render_target.h"

#include "applications/render/scene/view_camera_node.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vm::render_gl {
namespace {

// A camera held by the target keeps one reference more than its own.
std::uint32_t referencesOf(IUnknown* object)
{
    // Release answers the count left after it, so the pair reads the count without changing it: an
    // object with one owner goes 1, 2, 1 and the answer is 1.
    object->AddRef();
    return object->Release();
}

Holder<IWindowRenderTarget> makeTarget()
{
    Holder<IWindowRenderTarget> target;
    EXPECT_EQ(createNullRenderTarget(target.put()), S_OK);
    return target;
}

TEST(NullRenderTargetTest, GetCameraAnswersTheCameraItWasGivenWithOneReference)
{
    Holder<IWindowRenderTarget> target = makeTarget();
    Holder<IUnknown> out;
    EXPECT_EQ(target->getCamera(out.put()), E_FAIL);
    EXPECT_EQ(out.get(), nullptr);
    EXPECT_EQ(target->getCamera(nullptr), E_POINTER);

    Holder<IViewCamera> first;
    ASSERT_EQ(createViewCamera(first.put()), S_OK);
    Holder<IViewCamera> second;
    ASSERT_EQ(createViewCamera(second.put()), S_OK);
    const std::uint32_t alone = referencesOf(first.get());

    ASSERT_EQ(target->setCamera(first.get()), S_OK);
    EXPECT_EQ(referencesOf(first.get()), alone + 1);
    // Drawing, resizing and letting go of the device keep the camera.
    EXPECT_EQ(target->render(), S_FALSE);
    EXPECT_EQ(target->resize(TargetRect{0, 0, 640, 480}), S_FALSE);
    EXPECT_EQ(target->shutdown(), S_FALSE);
    ASSERT_EQ(target->getCamera(out.put()), S_OK);
    EXPECT_EQ(out.get(), static_cast<IUnknown*>(first.get()));
    // Gives back the reference getCamera added; held on, it would make the count of the first
    // camera one too high after the replacement.
    out.reset();

    // A new camera replaces the old one, which is let go of.
    ASSERT_EQ(target->setCamera(second.get()), S_OK);
    EXPECT_EQ(referencesOf(first.get()), alone);
    ASSERT_EQ(target->getCamera(out.put()), S_OK);
    EXPECT_EQ(out.get(), static_cast<IUnknown*>(second.get()));
    out.reset();

    // The target is one of the drawables' render targets as well.
    Holder<IRenderTarget> plain;
    ASSERT_EQ(target->QueryInterface(IRenderTarget::IID_, reinterpret_cast<void**>(plain.put())), S_OK);
    ASSERT_EQ(plain->getCamera(out.put()), S_OK);
    EXPECT_EQ(out.get(), static_cast<IUnknown*>(second.get()));

    // Null is a valid argument and clears the camera, after which the target answers as a new one
    // does.
    ASSERT_EQ(target->setCamera(nullptr), S_OK);
    EXPECT_EQ(target->getCamera(out.put()), E_FAIL);
}

TEST(NullRenderTargetTest, DoesNothingAndHandsOutNothing)
{
    Holder<IWindowRenderTarget> target = makeTarget();
    EXPECT_EQ(target->getWidth(), 0u);
    EXPECT_EQ(target->getHeight(), 0u);
    EXPECT_EQ(target->getWindowHost(), nullptr);
    const RenderViewBlock* block = target->getViewBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->width, 0u);
    EXPECT_EQ(block->height, 0u);
    EXPECT_EQ(target->getFramesPerSecond(), 0.0);
    EXPECT_TRUE(target->isUpToDate());

    struct Step {
        const char* name;
        HRESULT result;
    };
    // The calls run here, in list order, while the array is filled; the loop below only compares.
    const Step steps[] = {
        {"invalidate", target->invalidate()},
        {"renderIfChanged", target->renderIfChanged()},
        {"releaseDC", target->releaseDC()},
        {"present", target->present()},
        {"setFlags", target->setFlags(TargetFlags::GdiMask)},
        {"disableOverlay", target->disableOverlay()},
        {"clearOverlay", target->clearOverlay(0xFFFFFFFFu)},
    };
    for (const Step& step : steps)
        EXPECT_EQ(step.result, S_FALSE) << step.name;
    EXPECT_EQ(target->setOverlayOn(true), S_OK);

    // Outputs come back null, whatever they held.
    auto* stale = reinterpret_cast<IRenderScene*>(std::uintptr_t{0x10});
    // The address is only a non-null mark and is never followed; an output the target left alone
    // would still hold it and fail the null check.
    IRenderScene* scene = stale;
    EXPECT_EQ(target->getScene(&scene), S_FALSE);
    EXPECT_EQ(scene, nullptr);
    IRenderer* renderer = reinterpret_cast<IRenderer*>(std::uintptr_t{0x10});
    EXPECT_EQ(target->getRenderer(&renderer), S_FALSE);
    EXPECT_EQ(renderer, nullptr);
    PixelSurface* surface = reinterpret_cast<PixelSurface*>(std::uintptr_t{0x10});
    EXPECT_EQ(target->getDC(&surface), S_FALSE);
    EXPECT_EQ(surface, nullptr);
    std::uint8_t pixel[4] = {};
    EXPECT_EQ(target->readColor(pixel, sizeof pixel), E_FAIL);
    // present() ran in the table above, yet nothing was counted.
    EXPECT_EQ(target->getPresentCount(), 0u);
}

} // namespace
} // namespace vm::render_gl
