// The ortho overlays (cursor readout, elevation scale) over the content a
// 2-D view shows: the ports they read the content through, and the one set
// of overlays the ortho image items draw from their overlay pass.
//
// The overlays are made once, with the first content, and switched off
// when the last content goes. A view's ports are kept by the view's window
// for as long as its item shows a content.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/ui/views2d/ortho_cursor_readout.h"
#include "applications/ui/views2d/ortho_elevation_scale.h"
#include "applications/ui/views2d/ortho_view_content.h"
#include "applications/ui/views2d/pixel_drawing.h"
#include "applications/ui/views2d/source_view_state.h"

#include <functional>
#include <memory>

namespace vm {

class ImageView2D;

// The view record the readout maps view points through (the last one the
// view drew with); a failure when the view has none.
using OrthoViewStateSource = std::function<HRESULT(ItemViewState* out)>;

// The readout's port over a content (held). `gpsTable` gives the GPS
// system (borrowed; may be null: no GPS line).
std::shared_ptr<OrthoReadoutContent> makeOrthoReadoutPort(OrthoViewContent* content, OrthoViewStateSource viewState,
                                                          ICoordinateSystemTable* gpsTable);

// The elevation scale's port over a content (held). The colour bar is
// drawn into the buffer `target` answers at the time of the paint.
std::shared_ptr<OrthoScaleContent> makeOrthoScalePort(OrthoViewContent* content, std::function<PixelBuffer()> target);

// The process-wide overlays of the ortho views.
struct OrthoOverlayServices {
    std::function<void(std::uint32_t code)> announce;
    ICoordinateSystemTable* gpsTable = nullptr;
};

// Makes the readout and the elevation scale once, with the application's
// overlay services, and arms the readout: taking it over is its first
// event. The ortho items post it to the main queue with the first content.
void makeOrthoOverlays();

// A content starts being shown in the view of `window`: the overlays are
// made now if the posted making has not run yet. Each call is matched by orthoContentHidden.
void orthoContentShown(const void* window, OrthoViewContent* content, const OrthoOverlayServices& services);
// The view's content goes; the last one switches the overlays off.
void orthoContentHidden(const void* window);

// Draws the readout and the scale over the view's overlay buffer, texts
// through `text`. S_FALSE when the overlays were never made.
HRESULT drawOrthoOverlays(const ItemViewState& state, PixelBuffer overlay, ViewTextPainter* text);

// A pointer event of the view (client pixels): moves go to the readout,
// presses, moves and releases to the scale. The answer is the scale's
// claim (kElevationScaleClaim while it drags a handle).
enum class OrthoPointerKind { Move, Press, Release };
std::uint32_t orthoOverlayPointer(const ItemViewState& state, OrthoPointerKind kind, bool buttonDown, std::int32_t x,
                                  std::int32_t y, const std::function<void(bool erase)>& invalidate);

// The key the overlays know a view's window by: its object identity, so
// that any of its interfaces finds it.
const void* orthoWindowKey(IUnknown* window);
// The key of a view reached through its window or through its input host
// (the host's window).
const void* orthoHostWindowKey(IUnknown* hostOrWindow);
// The view record the overlays last drew a window's view with; false when
// the window shows no ortho content.
bool orthoOverlayViewState(const void* window, ItemViewState* out);
// The content the window's view shows (borrowed), or null.
OrthoViewContent* orthoOverlayContent(const void* window);
// Every window that shows an ortho content and has drawn it repaints
// without erasing.
void invalidateOrthoWindows();
// The elevation-scale handle under a client pixel: 0 none, 1 upper, 2 lower.
std::int32_t orthoOverlayHandleAt(const ItemViewState& state, std::int32_t x, std::int32_t y);

// An application event for the scale (0x5098).
void orthoOverlayAppEvent(std::uint32_t code);

// The ortho image items' side. The application's services give the
// announcements and the GPS system to the overlays made later.
void setOrthoOverlayAppServices(const AppServices& services);
// The item's overlay pass: the first one registers the item's content for
// the view's window, a later one with another window moves it there.
HRESULT drawOrthoItemOverlays(const void* item, OrthoViewContent* content, const ItemViewState& state,
                              PixelBuffer overlay, ViewTextPainter* text);
// The item goes: its content is no longer shown.
void orthoItemGone(const void* item);

// Whether the view's item shows an ortho projection (false for null).
bool imageViewShowsOrtho(const ImageView2D* view);

// The overlays, for tests; null until made.
CursorReadoutOverlay* orthoReadoutOverlay();
ElevationScaleOverlay* orthoElevationScaleOverlay();

} // namespace vm
