// What the map view and the objects it shows say to each other.
//
// A map pane's view shows an ordered list of items handed out by its view
// source: item 0 is the web base map, the further items are rasters
// placed on it. Every item lives in one map plane where x and y run from
// -0.5 to 0.5 across the world (normalised Web-Mercator, north up, y
// growing southwards); the source gives each item the placement that maps
// the item's normalised coordinates into that plane.
//
// - `IViewItem2D`: one item as the view draws and asks it.
// - `IDashboardSource`: the view's source of items (the map objects).
// - `IDashboardContent`: what a pane hands the view (the map-objects
//   object); it makes the source.
// - `IDashboardViewHost`: the view as items, sources and 2-D tools reach
//   it (the view's interaction host; a window face too, so overlay tools
//   such as the credentials prompt can be owned by it).
// - `IDashboardItemRequester`: the per-item requester's own face.
// - `IViewCommandHandler`, `IViewDropTarget`, `IViewTakeOver`: the
//   optional faces of items and sources.
// - `IMapLayer`: the base map as the map source's layer content.
// - `IBaseMapStatus`, `IMapMarkerCount`: small questions the harness and
//   the status texts ask of the base map and of the marker overlay.
//
// Threads: every operation runs on the user-interface thread, except
// `IViewItem2D::isRequestObsolete`, which the image loader's workers ask
// (an item must answer it without touching the view).
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/app/members/image_view_navigator.h"
#include "applications/core/base/object_model.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/views2d/dialog_tool_button.h"
#include "applications/ui/views2d/source_view_state.h"
#include "applications/ui/views2d/tiled_image.h"
#include "platform/guid.h"

#include <cstdint>
#include <string>

namespace vm {

struct IDashboardViewHost;

// Bits of `IViewItem2D::getDrawingFlags`.
inline constexpr std::uint32_t kViewItemDrawsGdi = 0x1;
inline constexpr std::uint32_t kViewItemDrawsOverlay = 0x2;

// The identity kind of an item that shows a document object (its id is the
// object's 16-byte id, as selections hold it).
inline constexpr std::uint32_t kViewItemObjectIdentity = 1;

// Who an item is: a kind number and, for kind 1, the shown object's id.
struct ViewItemIdentity {
    std::uint32_t kind = kNoItemIdentity;
    GUID id{};
};

// One item of a map view. It is the 2-D content a 2-D view shows, so it
// carries that content's id; a content object that answers the id as a
// bare marker is never handed to the map view as an item.
struct IViewItem2D : IPanelContent {
    // Completes the record the view filled; `identity` (may be null)
    // receives who the item is.
    virtual HRESULT completeViewState(ItemViewState* state, ViewItemIdentity* identity) = 0;
    // A whole image to show while the layer is missing.
    virtual HRESULT getFallbackImage(IImageRequester* requester, std::uint32_t cookie, ILoaderImage** out) = 0;
    // The tiled image layer and, with it, an extra object of the item
    // (either out may stay null).
    virtual HRESULT getImageLayer(IImageRequester* requester, std::uint32_t cookie, IUnknown** extra,
                                  ITiledImage** layer) = 0;
    // Asked on a loader worker: true when the tile is no longer wanted.
    virtual bool isRequestObsolete(std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y) = 0;
    // Its size in pixels.
    virtual HRESULT getItemSize(std::uint32_t* width, std::uint32_t* height) = 0;
    // Draws straight into the window's picture (drawing flag bit 0), before
    // the image canvas is composed: `canvas` is the client area.
    virtual HRESULT drawGdi(IDashboardViewHost* view, PixelBuffer canvas, const ClientRect2D& client) = 0;
    // Draws into the overlay canvas (drawing flag bit 1); `context` holds
    // the overlay buffer of the client size and the text painter.
    virtual HRESULT drawOverlay(IDashboardViewHost* view, const ItemViewState& state, const ViewOverlayContext& context,
                                const ClientRect2D& client) = 0;
    // Every application event the view's source sees.
    virtual HRESULT onItemAppEvent(IDashboardViewHost* view, std::uint32_t code, void* data) = 0;
    // A key with the pane's cursor slot (0 to 3, or -1); `handled` when
    // the item took it.
    virtual HRESULT onKey(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags, std::int32_t cursor,
                          bool* handled) = 0;
    // Writes the state that fits the item into a window of the size;
    // E_NOTIMPL declines, and the view's own fit rule runs.
    virtual HRESULT fitToWindow(std::int32_t width, std::int32_t height, ViewState2D* state) = 0;
    // The item's own turn of its picture, before its placement.
    virtual HRESULT getLocalTransform(Affine2D* out) = 0;
    // kViewItemDrawsGdi | kViewItemDrawsOverlay.
    virtual std::uint32_t getDrawingFlags() = 0;
};

// The commands of an item or a source. The state object of an update is
// the window's command-state object (borrowed, may be null in tests).
struct IViewCommandHandler : IUnknown {
    static constexpr IID IID_ = makeGuid("88791580-7925-4655-ACEF-B93D7EA3C9B1");
    // The ribbon context the handler's commands live in (0: none).
    virtual std::uint32_t getRibbonContext() = 0;
    // The handler's context became the shown one.
    virtual HRESULT activate() = 0;
    // True when taken; the handler may ask the view to rebuild its items
    // and to redraw.
    virtual bool onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw) = 0;
    virtual bool onUpdateViewCommand(std::uint32_t id, void* state) = 0;
};

// Dropping objects on the view.
struct IViewDropTarget : IUnknown {
    static constexpr IID IID_ = makeGuid("E0378919-A37C-42D7-88AA-35397C615E58");
    // Whether the object would be taken (the view's answer).
    virtual std::int32_t canDrop(IUnknown* object) = 0;
    // 0 is success.
    virtual std::int32_t drop(IUnknown* object) = 0;
};

// A new source or item takes over from the one it replaces (its state,
// say) before the view shows it; `previous` may be null.
struct IViewTakeOver : IUnknown {
    static constexpr IID IID_ = makeGuid("7E41D865-A352-44DD-9D67-BB13F32B34AE");
    virtual HRESULT takeOverFrom(IUnknown* previous) = 0;
};

// The ribbon context ids a map view uses.
inline constexpr std::uint32_t kRibbonContext2DDem = 32834;
inline constexpr std::uint32_t kRibbonContextMapDem = 32863;

// Where a source's items come from and how they lie on the map. Answers
// IViewCommandHandler too (the map commands, the rest going to item 0)
// and, when it takes drops, IViewDropTarget.
struct IDashboardSource : IUnknown {
    static constexpr IID IID_ = makeGuid("26D67D1B-CB76-4471-869D-D1FF17CC5442");
    // The item with a reference: E_INVALIDARG for an index at or past the
    // count, E_POINTER for a null out, E_FAIL when the record has none.
    virtual HRESULT getItem(std::uint32_t index, IViewItem2D** out) = 0;
    // The item's placement (item normalised coordinates to the map plane);
    // E_INVALIDARG for an index at or past the count.
    virtual HRESULT getItemPlacement(std::uint32_t index, Affine2D* out) = 0;
    virtual std::uint32_t getItemCount() = 0;
    // The bounding box of the items after item 0 in map units; E_FAIL when
    // nothing is placed.
    virtual HRESULT getBounds(double* x, double* y, double* width, double* height) = 0;
    // A new pane object that shows what the source shows.
    virtual HRESULT makeViewObject(IUnknown** out) = 0;
    // The pane hands a new object (or none). 1: no object was given and
    // nothing was added, so the view need not rebuild.
    virtual HRESULT setSourceContent(IUnknown* object) = 0;
    // Every application event the view sees (`view` borrowed); the source
    // asks the view to rebuild through it when its items changed.
    virtual HRESULT onSourceAppEvent(IDashboardViewHost* view, std::uint32_t code, void* data) = 0;
    // The context an item's handler names, as this source's panes show it.
    virtual HRESULT adjustRibbonContext(std::uint32_t* context) = 0;
    // The object shown for the moment beside the listed ones (or none);
    // `changed` when the items changed. 1: the same object again.
    virtual HRESULT setExtraObject(IUnknown* object, bool* changed) = 0;
};

// Bit of `IDashboardContent::getContentFlags`: map content.
inline constexpr std::uint32_t kContentFlagMap = 0x2;

// What a map pane hands its view (the map-objects object, which answers
// IMapSource too): its content flags and the factory of its view source.
struct IDashboardContent : IUnknown {
    static constexpr IID IID_ = makeGuid("8BD08B9B-974D-4613-B8FA-8D140E760228");
    virtual std::uint32_t getContentFlags() = 0;
    // A new source over the object's map (base map item and map entity).
    virtual HRESULT createViewSource(IDashboardSource** out) = 0;
};

// The map view as its items, its source and the 2-D tools reach it. The
// host keeps a plain pointer to the view, which detaches it before it
// goes; afterwards the operations answer E_UNEXPECTED, 0 or nothing, and
// the window face does nothing.
struct IDashboardViewHost : IViewWindow {
    // Forgets the view and its window.
    virtual void detachView() = 0;
    // The record of the item at the index with its placement composed in;
    // E_UNEXPECTED without a source or for an index outside the items.
    virtual HRESULT selectDashboardItem(std::int32_t index, ItemViewState* out) = 0;
    // The record of the current item (item 0 when none is current).
    virtual HRESULT getCurrentItemViewState(ItemViewState* out) = 0;
    // The source's item count (0 without a source or once detached).
    virtual std::uint32_t getDashboardItemCount() = 0;
    // The source changed its items: the view makes its records anew.
    virtual HRESULT rebuildDashboardItems() = 0;
    // The view's navigation target (null once detached), for framing.
    virtual NavigationTarget2D* navigationTarget() = 0;
    // The client size in pixels.
    virtual HRESULT getClientSize(std::int32_t* width, std::int32_t* height) = 0;
    // The view type of the pane (29 for a map pane) and its cursor slot
    // (0 to 3, or -1).
    virtual std::uint32_t getViewType() = 0;
    virtual std::int32_t getCursorSlot() = 0;
    // The source's item at the index with a reference (for the 2-D tools
    // that pick items); E_UNEXPECTED once detached.
    virtual HRESULT getDashboardItem(std::uint32_t index, IViewItem2D** out)
    {
        (void)index;
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
};

// The per-item requester's own operation: the deep-zoom drawing calls it
// when the thumbnail or a visible tile of the item has loaded.
struct IDashboardItemRequester : IUnknown {
    static constexpr IID IID_ = makeGuid("03A8AE72-1F50-45EC-A004-5965FD99E7BA");
    // Marks the view's canvas invalid and repaints with erase.
    virtual HRESULT invalidateCanvas() = 0;
};

// What the base-map item tells about its tile service.
struct BaseMapStatus {
    // The selected provider's name, host and port.
    std::u16string provider;
    std::u16string host;
    std::int32_t port = 0;
    // The stored error of the last tile request: an HTTP status of 400 or
    // more, a failing result, or 0.
    std::int32_t status = 0;
    // A credentials prompt is shown.
    bool prompt = false;
};

// The map layer's own face, the base-map item's first: the id it was made
// with and the provider list it shows.
struct IMapLayer : IUnknown {
    static constexpr IID IID_ = makeGuid("82CDEEE5-550A-44A3-BF8A-801F60051F7F");
    // E_POINTER for a null out.
    virtual HRESULT getMapLayerId(GUID* out) = 0;
    // The list with a reference; E_POINTER for a null out.
    virtual HRESULT getMapProviders(IMapProviderList** out) = 0;
};

// Answered by the base-map item (item 0).
struct IBaseMapStatus : IUnknown {
    static constexpr IID IID_ = makeGuid("0F88701A-5CB5-4D43-BC2E-E8956F0BD791");
    virtual HRESULT getBaseMapStatus(BaseMapStatus* out) = 0;
};

// Answered by what draws markers over a map view (the camera overlay).
struct IMapMarkerCount : IUnknown {
    static constexpr IID IID_ = makeGuid("42CE494C-2A67-4796-9929-B967CF106DCC");
    // The records drawn by the last paint of the view with the window.
    virtual std::int32_t getDrawnMarkerCount(IUnknown* window) = 0;
};

} // namespace vm
