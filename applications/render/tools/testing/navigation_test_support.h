// A view for the navigation handlers' tests: a host with a render target
// of a fixed size over a view camera (no scene, so every pick falls back
// to the camera's pick plane, the ground z = 0), a pivot that answers one
// point, and the reference geometry the tests compare with, in double.
#pragma once

#include "applications/render/scene/pick_ray.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/render/tools/navigation_handlers.h"
#include "applications/render/tools/view_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vm::testing {

inline constexpr std::uint32_t kViewWidth = 640;
inline constexpr std::uint32_t kViewHeight = 480;

class FakeTarget final : public ComObject<FakeTarget, IRenderTarget> {
public:
    FakeTarget() { setInitialReferenceCount(1); }
    const RenderViewBlock* getViewBlock() override { return &block; }
    IUnknown* getWindowHost() override { return nullptr; }
    HRESULT getCamera(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!camera)
            return E_FAIL;
        camera->AddRef();
        *out = camera.get();
        return S_OK;
    }
    RenderViewBlock block{};
    Holder<IViewCamera> camera;
};

class FakeHost final : public ComObject<FakeHost, IViewHost, IViewToolAccess> {
public:
    FakeHost() { setInitialReferenceCount(1); }
    IUnknown* getWindow() override { return nullptr; }
    std::int32_t getViewMask() override { return 1; }
    void setViewMask(std::int32_t) override {}
    HRESULT setRenderTarget(IRenderTarget* value) override
    {
        if (!value)
            return E_INVALIDARG;
        target.retain(value);
        return S_OK;
    }
    HRESULT getRenderTarget(IRenderTarget** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!target)
            return E_FAIL;
        return target.copyTo(out);
    }
    HRESULT getWidgetManager(IInputHandlerSet** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return E_FAIL;
    }
    Holder<IRenderTarget> target;
};

class FakePivot final : public ComObject<FakePivot, ISelectionFrameSource> {
public:
    FakePivot() { setInitialReferenceCount(1); }
    HRESULT computeSelectionFrame(std::uint32_t frameType, IUnknown* reference, float out[16]) override
    {
        lastType = frameType;
        lastReference = reference;
        ++calls;
        if (FAILED(result))
            return result;
        std::memset(out, 0, 16 * sizeof(float));
        out[0] = out[5] = out[10] = out[15] = 1.0f;
        std::memcpy(out + 12, origin, 3 * sizeof(float));
        return result;
    }
    float origin[3] = {0, 0, 0};
    HRESULT result = S_OK;
    std::uint32_t lastType = 0;
    IUnknown* lastReference = nullptr;
    int calls = 0;
};

// A camera at `eye` looking at `target`, world z up: rows right, up,
// forward, position.
struct Pose {
    double m[16];
};

inline Pose poseLookingAt(const double eye[3], const double target[3])
{
    double f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double& v : f)
        v /= fl;
    double r[3] = {f[1], -f[0], 0.0};
    const double rl = std::sqrt(r[0] * r[0] + r[1] * r[1]);
    for (double& v : r)
        v /= rl;
    const double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    Pose p{};
    for (int i = 0; i < 3; ++i) {
        p.m[i] = r[i];
        p.m[4 + i] = u[i];
        p.m[8 + i] = f[i];
        p.m[12 + i] = eye[i];
    }
    p.m[15] = 1.0;
    return p;
}

// One 3-D view: the host with its target and camera.
struct TestView {
    TestView()
    {
        target.block.width = kViewWidth;
        target.block.height = kViewHeight;
        EXPECT_EQ(createViewCamera(camera.put()), S_OK);
        target.camera = camera;
        EXPECT_EQ(host.setRenderTarget(&target), S_OK);
        EXPECT_EQ(camera.queryTo(node), S_OK);
    }
    ~TestView() { host.target.reset(); }

    void setPose(const Pose& pose)
    {
        float m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = static_cast<float>(pose.m[i]);
        ASSERT_EQ(node->setLocalTransform(m), S_OK);
    }
    const float* pose() { return node->getLocalTransform(); }

    ViewInputEvent event(std::uint32_t kind, std::uint32_t modifiers, std::int32_t x, std::int32_t y,
                         std::int32_t wheel = 0)
    {
        ViewInputEvent e;
        e.host = static_cast<IViewHost*>(&host);
        e.kind = kind;
        e.modifiers = modifiers;
        e.x = x;
        e.y = y;
        e.wheelDelta = wheel;
        return e;
    }

    // Where the ray through the pixel meets the ground z = 0 (double, from
    // the ray the scene's picking builds).
    void groundUnder(std::int32_t x, std::int32_t y, double out[3])
    {
        float origin[4];
        float direction[4];
        ASSERT_EQ(rayFromPixel(camera.get(), kViewWidth, kViewHeight, static_cast<float>(x), static_cast<float>(y),
                               origin, direction),
                  S_OK);
        const double t = -static_cast<double>(origin[2]) / direction[2];
        for (int i = 0; i < 3; ++i)
            out[i] = origin[i] + t * direction[i];
    }

    // The distance from `point` to the line of the ray through the pixel.
    double distanceFromPixelRay(std::int32_t x, std::int32_t y, const double point[3])
    {
        float origin[4];
        float direction[4];
        EXPECT_EQ(rayFromPixel(camera.get(), kViewWidth, kViewHeight, static_cast<float>(x), static_cast<float>(y),
                               origin, direction),
                  S_OK);
        double d[3];
        double w[3];
        double dd = 0.0;
        for (int i = 0; i < 3; ++i) {
            d[i] = direction[i];
            w[i] = point[i] - origin[i];
            dd += d[i] * d[i];
        }
        const double t = (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd;
        double sum = 0.0;
        for (int i = 0; i < 3; ++i)
            sum += (w[i] - t * d[i]) * (w[i] - t * d[i]);
        return std::sqrt(sum);
    }

    FakeTarget target;
    FakeHost host;
    Holder<IViewCamera> camera;
    Holder<ISceneNode> node;
};

// The rotation about z by `angle` through `centre` applied to a pose, row
// vectors: directions turn, the position turns about the centre.
inline Pose rotatedAboutZ(const Pose& pose, double angle, const double centre[3])
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    Pose out = pose;
    for (int row = 0; row < 4; ++row) {
        double x = pose.m[row * 4];
        double y = pose.m[row * 4 + 1];
        if (row == 3) {
            x -= centre[0];
            y -= centre[1];
        }
        double rx = c * x - s * y;
        double ry = s * x + c * y;
        if (row == 3) {
            rx += centre[0];
            ry += centre[1];
        }
        out.m[row * 4] = rx;
        out.m[row * 4 + 1] = ry;
    }
    return out;
}

inline void expectPose(const float* got, const Pose& expected, double tolerance)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(got[i], expected.m[i], tolerance) << "element " << i;
}

// Drives a handler as the router does: begin and process with the first
// event, process with the rest. The first failure is returned.
inline HRESULT drive(IViewInputHandler* handler, const ViewInputEvent* events, std::size_t count)
{
    HRESULT hr = handler->begin(&events[0]);
    if (FAILED(hr))
        return hr;
    for (std::size_t i = 0; i < count && SUCCEEDED(hr); ++i)
        hr = handler->process(&events[i]);
    return hr;
}

} // namespace vm::testing
