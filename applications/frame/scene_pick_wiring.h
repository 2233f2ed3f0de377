// What the window's 3-D tools share for picking the surface under the
// pointer and marking it: one geometry picker over the context's scene
// (the offscreen id picker for a shown model, the pick ray otherwise; a
// model's surface before the sparse points) and
// one suggested point marker that follows the view it was shown in.
//
// The offscreen picker draws and reads back on the shared device, which the
// picking makes current first. User-interface thread only.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/geometry_picker.h"
#include "applications/ui/suggested_point_marker.h"

#include <functional>
#include <memory>

namespace vm {

struct SurfacePick {
    // The picked point in world coordinates (divided by w).
    float point[3] = {};
    // Geometry was hit, not the camera's pick plane.
    bool hit = false;
    // The node hit is a point set of a model part.
    bool modelPart = false;
};

class WindowScenePicking {
public:
    // `deviceCurrent` makes the shared device current (may be empty: then
    // no offscreen picker is made and the ray picks). E_INVALIDARG without
    // a render scene.
    static HRESULT create(ApplicationContext& context, std::function<bool()> deviceCurrent,
                          std::shared_ptr<WindowScenePicking>* out);
    ~WindowScenePicking();

    // The point under the event's pixel of its 3-D view; the picker's
    // failures as they come.
    HRESULT pickSurface(const ViewInputEvent& event, SurfacePick* out);
    // A world point in the frame of "reconstruction\geometry", where the
    // marker hangs.
    HRESULT geometryPoint(const float world[3], float out[3]);
    // The marker node in the scene (a stale one replaced), not placed yet.
    HRESULT attachMarker();
    // The marker at a point of the geometry frame, following `view` (an
    // IViewHost), in the colour of "cursorHighlight3DColor". A failure
    // hides it.
    HRESULT showMarkerAt(IUnknown* view, const float local[3], bool modelPart);
    // The same for a world point.
    HRESULT showMarker(IUnknown* view, const float point[3], bool modelPart);
    // Lets the marker follow `view` without moving it (null: none).
    HRESULT followView(IUnknown* view);
    void setMarkerHidden(bool hidden);
    // Takes the marker out of the scene's drawing and lets its view go.
    void hideMarker();

private:
    WindowScenePicking() = default;
    struct Filter;

    Holder<IRenderScene> scene_;
    std::shared_ptr<Filter> filter_;
    Holder<GeometryPicker> picker_;
    Holder<SuggestedPointMarker> marker_;
    Holder<IPropertySet> settings_;
    std::function<bool()> deviceCurrent_;
};

} // namespace vm
