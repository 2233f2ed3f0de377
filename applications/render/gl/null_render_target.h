// The render target of a view that has let go of its window target: it
// draws nothing, has no size, no surface and no host, and keeps only the
// camera it is given, so that the view's interaction host and the tools
// that ask it for its camera need no special case while the view has no
// real target.
#pragma once

#include "applications/render/gl/window_render_target.h"

namespace vm::render_gl {

// The operations that would draw, resize or hand out a surface do nothing
// and answer S_FALSE with their outputs null; the size and the frame rate
// are 0, the target is always up to date and its view block is all zeros.
// setCamera takes any object (null holds none) and answers S_OK; getCamera
// answers the held one with a reference, E_POINTER for a null out and
// E_FAIL when none is held.
HRESULT createNullRenderTarget(IWindowRenderTarget** out);

} // namespace vm::render_gl
