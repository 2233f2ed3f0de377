// The picker of scene geometry under the cursor of a 3-D view, for the
// tools that place points on the model (control points, distance ends).
//
// While the active model shows its mesh parts and the view does not draw
// vertices only, the picker reads the view's offscreen object-id image:
// the depth there is the surface's, exact to the pixel. Otherwise, or when
// that image answers a failure, it casts the pixel's ray through the scene
// with the node filter it was given (groups and model parts), which hits
// points and lines too.
//
// The picker is itself an id picker: pick as above, and setSource binds a
// render target as bindView binds a view's. It holds the bound host, its
// render target and camera, the filter, and the offscreen picker while one
// is needed, one reference each.
//
// User-interface thread only, with the GL context of the views current
// while the offscreen picker is made and used.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/gl/id_render_target.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/view_camera_node.h"

#include <cstdint>
#include <functional>

namespace vm {

struct IViewHost;

// What the picker asks the program for at each binding; tests fake them.
struct GeometryPickerSources {
    // The scene the views show (a reference).
    Holder<IRenderScene> scene;
    // The render mode the scene shows after choosing one (1 'Vertices');
    // without one the picker takes 1.
    std::function<std::uint32_t()> renderMode;
    // The id of the active item of the component list; a failure when
    // there is none.
    std::function<HRESULT(GUID* out)> activeItemId;
    // Makes the offscreen id picker of a target; createIdPicker when empty.
    std::function<HRESULT(IRenderTarget* target, INodeFilter* filter, render_gl::IIdPicker** out)> createIdPicker;
};

class GeometryPicker final : public ComObject<GeometryPicker, render_gl::IIdPicker> {
public:
    HRESULT init(const GeometryPickerSources& sources, INodeFilter* filter);

    // Binds `host`'s render target (setSource) and holds the host.
    // E_INVALIDARG for null; the host's failure without a target, the
    // binding's otherwise (the previous binding then let go).
    HRESULT bindView(IViewHost* host);
    // Fills `hit` for the pixel (x, y) of the bound view, y counted from the
    // top row. The caller starts the record (preparePickRecord). The
    // offscreen picker's answer when it has one that is not a failure;
    // otherwise the ray's (pickRay) with the filter in the record.
    // E_POINTER for a null record, E_UNEXPECTED before a view with a camera
    // was bound.
    HRESULT pick(std::int32_t x, std::int32_t y, PickRecord* hit) override;
    // Binds `target`: reads the render mode, and when it is not 1 and the
    // node "reconstruction\models\<active item id>" is a group holding a
    // mesh part, makes the offscreen picker once (with the filter) and
    // points it at the target; otherwise lets it go. A picker that cannot
    // be made leaves the ray. Then holds the target and its camera.
    // E_INVALIDARG for null; E_FAIL for a target without a camera,
    // E_NOINTERFACE for a camera that is not a view camera.
    HRESULT setSource(IRenderTarget* target) override;

    // The offscreen picker in use (no reference), null while the ray picks.
    render_gl::IIdPicker* idPicker() const { return idPicker_.get(); }
    IViewHost* host() const { return host_.get(); }
    IRenderTarget* target() const { return target_.get(); }
    IViewCamera* camera() const { return camera_.get(); }

private:
    bool activeModelHasMeshPart();

    GeometryPickerSources sources_;
    Holder<render_gl::IIdPicker> idPicker_;
    Holder<INodeFilter> filter_;
    Holder<IViewHost> host_;
    Holder<IRenderTarget> target_;
    Holder<IViewCamera> camera_;
};

// A picker with no view bound. `filter` may be null (every node).
// E_POINTER for a null out.
HRESULT createGeometryPicker(const GeometryPickerSources& sources, INodeFilter* filter, GeometryPicker** out);

} // namespace vm
