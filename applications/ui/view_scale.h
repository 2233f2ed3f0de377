// What a 3-D view's camera says about the scale at a point: the size in
// world units of one pixel of the view at the point's distance, and the
// holder that keeps a view's host, render target, camera and projection
// together.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"

namespace vm {

struct IRenderTarget;
struct IViewCamera;
struct IViewHost;

// distance(eye, point) / (h × q): h is the render target's height in
// pixels and q half the vertical scale of the camera's projection for the
// target (the projection's y scale over the clip height 2), so that the
// result is one pixel's size at the point in perspective. E_INVALIDARG
// without a host or an out; the queries' errors as they come; E_FAIL for
// a camera that is not a view camera or a projection with no height.
HRESULT distanceToObjectScaled(double* out, const double point[3], IViewHost* host);

struct ViewCameraBinding {
    Holder<IViewHost> host;
    Holder<IRenderTarget> target;
    Holder<IUnknown> camera;
    // The camera's projection (its view camera interface).
    Holder<IViewCamera> projection;
};

// Fills the four slots from `host`; the queries' errors as they come, the
// slots then left empty. E_INVALIDARG without a host.
HRESULT bindViewCamera(ViewCameraBinding& binding, IViewHost* host);

} // namespace vm
