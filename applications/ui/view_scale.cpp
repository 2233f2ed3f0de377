/*
 * Works out how large one pixel is in world units at a point seen by a 3-D view. The binding step
 * collects host, render target, camera and projection with references, so that they stay alive
 * during the calculation.
 */
#include "applications/ui/view_scale.h"

#include "applications/render/renderer_interfaces.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/render/tools/view_host.h"

#include <cmath>

namespace vm {

HRESULT bindViewCamera(ViewCameraBinding& binding, IViewHost* host)
{
    binding = ViewCameraBinding{};
    if (!host)
        return E_INVALIDARG;
    // Built in a local and moved over only when complete; an early return releases what was
    // gathered and leaves the caller's binding empty.
    ViewCameraBinding bound;
    bound.host.retain(host);
    VM_RETURN_IF_FAILED(host->getRenderTarget(bound.target.put()));
    VM_RETURN_IF_FAILED(bound.target->getCamera(bound.camera.put()));
    VM_RETURN_IF_FAILED(bound.camera.queryTo(bound.projection));
    binding = std::move(bound);
    return S_OK;
}

HRESULT distanceToObjectScaled(double* out, const double point[3], IViewHost* host)
{
    if (!out || !point || !host)
        return E_INVALIDARG;
    ViewCameraBinding view;
    VM_RETURN_IF_FAILED(bindViewCamera(view, host));
    if (!view.projection)
        return E_FAIL;
    const RenderViewBlock* block = view.target->getViewBlock();
    float camera[16];
    float projection[16];
    VM_RETURN_IF_FAILED(view.projection->getCameraMatrix(camera));
    VM_RETURN_IF_FAILED(view.projection->getProjectionMatrix(projection, block->width, block->height));
    // Row 3 of the camera's world transform is its eye.
    const double dx = point[0] - camera[12];
    const double dy = point[1] - camera[13];
    const double dz = point[2] - camera[14];
    // For example, a y scale of 2 gives q = 1; with a height of 1000 that makes 1000, and a point
    // 50 units from the eye yields 0.05.
    const double q = std::fabs(static_cast<double>(projection[5])) / 2.0;
    const double pixels = static_cast<double>(block->height) * q;
    // Written as a negated comparison so that NaN is rejected along with zero, which would divide
    // by zero.
    if (!(pixels > 0.0) || !std::isfinite(pixels))
        return E_FAIL;
    *out = std::sqrt(dx * dx + dy * dy + dz * dz) / pixels;
    return S_OK;
}

} // namespace vm
