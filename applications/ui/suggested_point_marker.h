// The marker of the point the user picks in a 3-D view (a control point to
// suggest, or an end of a distance constraint): the highlight node
// "suggestedGcpX" under "reconstruction\geometry", kept at a constant size
// on the screen. The marker listens to the camera node of the view it
// follows and rescales the node whenever that camera changes.
//
// The object holds one reference on the node's parameter interface (while a
// marker is shown) and one on the followed host; the camera node holds one
// on the object while it follows a view, so the owner ends the following
// with setHost(nullptr) before it lets the marker go.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/scene/highlight_nodes.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>

namespace vm {

struct IPropertySet;
struct IViewHost;

// The marker's size in pixels of the followed view: its radius is this
// many times the size of one pixel at the marker's distance.
inline constexpr double kMarkerPixelRadius = 35.0;
// The camera changes that rescale the marker: transform (0x1), bit 0x4 and
// camera parameters (0x20).
inline constexpr std::uint32_t kMarkerCameraChangeMask = 0x25;
// The marker node's display flags: not pickable, so that the picks under
// the cursor look through it.
inline constexpr std::uint32_t kMarkerNodeFlags = NodeDisplayFlags::NotPickable;

inline constexpr char16_t kCursorHighlightColourKey[] = u"cursorHighlight3DColor";
inline constexpr std::uint32_t kDefaultCursorHighlightColour = 0x9A00BFFFu;

class SuggestedPointMarker final : public ComObject<SuggestedPointMarker, ISceneNodeListener> {
public:
    // E_INVALIDARG without a scene.
    HRESULT init(IRenderScene* scene);

    // Nothing when a marker is shown. Otherwise removes a node
    // "suggestedGcpX" left under "reconstruction\geometry", adds a new one
    // there (creating the groups when missing) with the flags
    // kMarkerNodeFlags, and keeps it. E_FAIL when no node can be made; the
    // scene's failures as they come.
    HRESULT showMarker();
    // Follows `host`'s camera (null: none). The same host changes nothing.
    // The previous host's camera loses the listener and the host is let go
    // first (a failure there is answered after the host was cleared); a new
    // host's camera node gets the listener with kMarkerCameraChangeMask and
    // the host is kept. The queries' failures leave no host.
    HRESULT setHost(IViewHost* host);
    // Clears the node's parameters (it then shows nothing) and lets it go;
    // the node stays in the scene until the next showMarker replaces it.
    // Always S_OK.
    HRESULT removeMarker();
    // The node's local transform. E_UNEXPECTED without a marker,
    // E_INVALIDARG for a null matrix.
    HRESULT setMarkerTransform(const float transform[16]);
    // Sets or clears the node's hidden flag; S_FALSE without a marker.
    HRESULT setMarkerHidden(bool hidden);
    bool hasMarker() const { return marker_ != nullptr; }

    // The node's parameter interface (no reference), null without a marker.
    IHighlightRegionNode* marker() const { return marker_.get(); }
    // The followed host (no reference), null when none.
    IViewHost* host() const { return host_.get(); }

    // A change of the followed camera: with a host, a marker that has its
    // parameters and one of the bits kMarkerCameraChangeMask, the first
    // parameter becomes kMarkerPixelRadius times the pixel size at the
    // marker's world position; the others stay. The pixel size's failure
    // is answered.
    HRESULT onNodeChanged(ISceneNode* node, std::int32_t cookie, std::uint32_t bits) override;
    HRESULT onNodeEvent(ISceneNode*, std::uint32_t, std::uintptr_t) override { return S_OK; }

private:
    Holder<IRenderScene> scene_;
    Holder<IHighlightRegionNode> marker_;
    Holder<IViewHost> host_;
    // The camera node the listener was added to, so that it is removed from
    // the same node even when the host has changed its camera since.
    Holder<ISceneNode> camera_;
};

// A marker over `scene` with no node and no host. E_INVALIDARG without a
// scene, E_POINTER for a null out.
HRESULT createSuggestedPointMarker(IRenderScene* scene, SuggestedPointMarker** out);

// Places the marker at `point` (scene coordinates of the marker's parent):
// local transform the identity moved to the point, radius
// kMarkerPixelRadius times the pixel size of `view` there, `colour`
// (0xAARRGGBB), a falloff for a hit on a model part and a ring otherwise,
// and the node shown. Any failure hides the node and is answered;
// E_UNEXPECTED without a marker, E_INVALIDARG for a null point or view.
HRESULT showCursorHighlight(SuggestedPointMarker& marker, IViewHost* view, const float point[3], std::uint32_t colour,
                            bool modelPartHit);

// The setting "cursorHighlight3DColor" of `settings`,
// kDefaultCursorHighlightColour when it is not set or without settings.
std::uint32_t cursorHighlightColour(IPropertySet* settings);

} // namespace vm
