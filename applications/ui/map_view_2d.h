// The map view: the client window of a map pane. It shows the ordered
// items of its view source (item 0 the web base map, then the rasters
// placed on it) in one map plane, draws each item's image layer into the
// image canvas (tiles through the image loader), outlines the items that
// are selected, highlighted or in a cursor selection, lets items draw
// their overlays, and routes keys and ribbon commands to the source and to
// the current item (the first item the pane's selection holds).
//
// Per item the view keeps a `DashboardItemRecord`: the item's renderer
// with its layer, fallback and extra object, its layer state and its
// `DashboardItemRequester`, the loader's requester for that item. Items,
// sources and 2-D tools reach the view through its interaction host
// (`IDashboardViewHost`, which also answers the navigators' IViewScale
// with view kind 3).
//
// What the view needs of the application (selections, the ribbon's
// context categories, the framing task, the control points, the text
// painter) comes through a `MapViewEnvironment` the pane hands it.
//
// Only the logic lives here; the Qt widget hands it its client rectangle
// and events and paints the three canvases.
//
// Threads: the user-interface thread, except the requesters' obsolescence
// question, which the loader's workers ask.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/source_view_2d.h"
#include "applications/ui/view_hosts_2d.h"
#include "applications/ui/views2d/map_view_interfaces.h"
#include "applications/ui/views2d/view_item_storage.h"
#include "platform/threading.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vm {

class MapView2D;

// The view type of a map pane.
inline constexpr std::uint32_t kMapViewType = 29;
// The navigators' kind of a map view.
inline constexpr std::int32_t kMapViewKind = 3;
// The map view's commands beyond the reset.
inline constexpr std::uint32_t kFrameImagesCommand = 33443; // "Frame Images"
inline constexpr std::uint32_t kFrameControlPointsCommand = 33444; // "Frame Control Points"
// The pixels kept free around the framed images, on both sides together.
inline constexpr double kMapFrameMargin = 10.0;
// The opacity mask of the items drawn over the base map.
inline constexpr std::uint32_t kMapOverlayItemMask = 0xFF000000u;
// The text drawn for an item that could not be loaded.
inline constexpr std::uint32_t kFailedToLoadImageString = 7167;

// The marks of the canvas build: selected, highlighted, and in cursor
// selection k (0 to 3) as 16·(k + 1).
inline constexpr std::uint32_t kMapMarkSelected = 1;
inline constexpr std::uint32_t kMapMarkHighlighted = 2;
constexpr std::uint32_t mapCursorMark(std::int32_t cursor) { return 16u * static_cast<std::uint32_t>(cursor + 1); }

// Which selection the environment reads: the current one, cursor
// selection 0 to 3, or the highlight.
inline constexpr std::int32_t kMapSelectionCurrent = -1;
inline constexpr std::int32_t kMapSelectionHighlight = 4;

// The application as the map view uses it. Every operation has a harmless
// default, so a view without an environment still runs.
class MapViewEnvironment {
public:
    virtual ~MapViewEnvironment() = default;
    // The 16-byte ids of a selection: S_OK for a selection of objects
    // (kind 1), S_FALSE for another kind (no ids), a failure when it
    // cannot be read.
    virtual HRESULT readSelectionIds(std::int32_t which, std::vector<GUID>* ids)
    {
        (void)which, (void)ids;
        return E_NOTIMPL;
    }
    // The pane's ribbon contexts through the main frame.
    virtual void showContextCategory(std::uint32_t id, bool activate) { (void)id, (void)activate; }
    virtual void hideContextCategories() {}
    // Posts the framing task for the target: of the control points with
    // the indices, or (null) of the current selection's.
    virtual void postFraming(NavigationTarget2D* target, const std::vector<std::uint32_t>* controlPoints)
    {
        (void)target, (void)controlPoints;
    }
    // The number of control points, and the indices of those with world
    // coordinates.
    virtual std::uint32_t controlPointCount() { return 0; }
    virtual std::vector<std::uint32_t> worldControlPoints() { return {}; }
    // Enables or disables a command in the window's command-state object.
    virtual void setCommandEnabled(void* state, bool enabled) { (void)state, (void)enabled; }
    // Draws the outline of an item with its marks around the quad (top-left,
    // top-right, bottom-right, bottom-left) into the image canvas.
    virtual void drawItemOutline(PixelBuffer canvas, const float (&quad)[8], std::uint32_t marks);
    // The text painter of the overlays (null: no text).
    virtual ViewTextPainter* textPainter() { return nullptr; }
};

// The power-of-two framing of bounds (x, y, w, h in map units) in a W × H
// client: the largest power of two not above min((W − 10)/w, (H − 10)/h),
// the bounds centred. False, `out` untouched, for bounds of no width or
// height, a client of 10 pixels or less either way, or a scale that is
// not a finite positive number.
bool frameBoundsState(double x, double y, double width, double height, std::int32_t clientWidth,
                      std::int32_t clientHeight, ViewState2D* out);
// The largest power of two not above a positive finite value.
double largestPowerOfTwoNotAbove(double value);
// The placement P applied after S.
Affine2D composePlacement(const Affine2D& placement, const Affine2D& s);

// The loader's requester of one item: it reports to the view with the
// item's index as cookie. The item it asks about obsolescence is its own
// copy, so a worker never reaches the view or the source.
class DashboardItemRequester final
    : public ComObject<DashboardItemRequester, IDashboardItemRequester, IImageRequester, ITileRendererHost> {
public:
    HRESULT init(MapView2D* view, std::uint32_t index)
    {
        view_ = view;
        index_ = index;
        return S_OK;
    }

    HRESULT invalidateCanvas() override;
    void redraw(std::uint32_t code, std::uint32_t cookie) override;
    HRESULT onRequestQueued(std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y,
                            std::uint32_t kind) override;
    HRESULT onImageLoaded(ILoaderImage* image, std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y,
                          std::uint32_t kind) override;
    HRESULT onImageFailed(std::uint32_t cookie, HRESULT result, std::int32_t level, std::int32_t x,
                          std::int32_t y) override;
    bool isRequestObsolete(std::uint32_t cookie, std::int32_t level, std::int32_t x, std::int32_t y) override;

    // The item the requests are for (null: every request is obsolete).
    void setItem(IViewItem2D* item);
    // Forgets the view and the item.
    void detach();
    MapView2D* view() const { return view_; }
    std::uint32_t index() const { return index_; }

private:
    friend class ComObject<DashboardItemRequester, IDashboardItemRequester, IImageRequester, ITileRendererHost>;
    ~DashboardItemRequester() override = default;

    // Only the user-interface thread writes these, under the lock.
    CriticalSection lock_;
    MapView2D* view_ = nullptr;
    Holder<IViewItem2D> item_;
    std::uint32_t index_ = 0;
};

// One item's drawing state in the view.
struct DashboardItemRecord {
    // The renderer (bound to the loader with the requester as its host),
    // the layer, the fallback image and the item's filter.
    ItemSlot slot;
    Holder<IUnknown> extra;
    // kItemLayersWanted, kItemLayersPresent or the failure of the load.
    HRESULT state = kItemLayersWanted;
    Holder<DashboardItemRequester> requester;
    IViewImageLoader* loader = nullptr;
};

// What one paint left for the widget.
struct MapViewPaint {
    // No source, or item 0 cannot be read: the pane's hint text.
    bool showHint = false;
    // Centre "Failed to load image" in the client area.
    bool showFailedText = false;
    // Some item drew into the GDI canvas (painted under the image canvas).
    bool gdiDrawn = false;
};

class MapView2D final : public SourceView2D {
public:
    MapView2D();
    ~MapView2D() override;

    // The application's side (borrowed, may be null) and the view-port
    // registry (borrowed, may be null).
    void setEnvironment(MapViewEnvironment* environment) { environment_ = environment; }
    void setPorts(ImageViewPorts* ports) { ports_ = ports; }
    // Draws the application's 2-D tools (the camera markers among them)
    // over the overlay after the items, with item 0's record.
    void setToolPainter(std::function<void(const ItemViewState&, PixelBuffer overlay)> painter)
    {
        toolPainter_ = std::move(painter);
    }
    // The markers the tools drew in the view's window at the last paint;
    // -1 when no tool draws markers.
    void setMarkerCounter(std::function<std::int32_t(IUnknown* window)> counter)
    {
        markerCounter_ = std::move(counter);
    }
    std::int32_t drawnMarkers()
    {
        return markerCounter_ ? markerCounter_(window() ? window()->windowObject() : nullptr) : -1;
    }

    // The window exists: timers cleared, inactive, the interaction host
    // made, the dispatcher and loader taken, every item state 1, the
    // counters and marks cleared. E_OUTOFMEMORY when the host cannot be
    // made.
    HRESULT onCreate(SourceViewWindow* window, ClientInputDispatcher* dispatcher, IViewImageLoader* loader);
    // The window goes: the host and every requester forget the view first.
    void onDestroy();

    // The pane's object: map content (content flag bit 1; for a view
    // context its panel bit, with IMapSource, and the source is the view
    // context's map view content) or none.
    HRESULT setViewObject(IUnknown* object);
    HRESULT getViewObject(IUnknown** out);
    HRESULT setSource(IUnknown* object, bool explicitChoice) override;
    HRESULT getSource(IUnknown** out) override { return getViewObject(out); }
    // The object of the pane's cursor slot, shown as the temporary item
    // (S_FALSE without a window or a source).
    HRESULT setExtraObject(IUnknown* object) override;

    void onAppEvent(std::uint32_t code, void* data) override;
    void setActive(bool active) override;
    // Hiding forgets the canvases, the item layers and the registrations.
    void setShown(bool shown);
    std::uint32_t ribbonContextId() const override;
    bool onRibbonContextShown(ClientPane* pane, bool activate) override;

    void releaseItemLayers() override;
    void rebuildItems() override;
    // As rebuildItems; E_OUTOFMEMORY when the records cannot be made.
    HRESULT rebuildItemRecords();

    HRESULT getNavigationState(ItemViewState* out) override;
    HRESULT setNavigationState(const ViewState2D& state, const Affine2D& base) override;
    HRESULT selectDashboardItem(std::int32_t index, ItemViewState* out);
    HRESULT composeItemTransform(const Affine2D& s, std::uint32_t index, Affine2D* out);

    // Whether a placed object (not the base map) lies under the client
    // point; false without a source.
    bool dashboardHasItemAt(std::int32_t x, std::int32_t y);

    // "Frame Images": the power-of-two framing of the source's bounds.
    void frameImages();
    // The reset: item 0 fitted again.
    void resetView();

    // A key down: true when the view, its item or a tool consumed it.
    bool onKeyDown(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags);
    // Routes a command (code 0) or update request (code -1): the source's
    // handler, the window, the current item's handler, the window.
    bool onCommand(std::uint32_t id, std::int32_t code, void* state, const std::function<bool()>& windowRouting);
    std::int32_t onDrop(std::uint32_t phase, IUnknown* object);

    MapViewPaint paint();

    // Small members.
    HRESULT getSourceObject(IDashboardSource** out);
    HRESULT getItem(std::uint32_t index, IViewItem2D** out);
    std::uint32_t itemCount();
    void setItemState(std::uint32_t index, HRESULT state);

    // What the requesters report.
    void onItemRequestQueued(std::uint32_t kind);
    void onItemLoaded(std::uint32_t index);
    void onItemFailed(std::uint32_t index, HRESULT result);
    void invalidateCanvasWithErase();

    // For the host: the image size of item 0 (its layers fetched when it
    // has none).
    HRESULT itemZeroImageSize(std::uint32_t* width, std::uint32_t* height);
    HRESULT currentItemViewState(ItemViewState* out);

    IDashboardSource* source() const { return source_.get(); }
    IViewItem2D* currentItem() const { return current_.get(); }
    std::int32_t currentIndex() const { return currentIndex_; }
    std::size_t recordCount() const { return records_.size(); }
    DashboardItemRecord* record(std::size_t index) { return index < records_.size() ? records_[index].get() : nullptr; }
    const std::vector<std::int32_t>& registrations() const { return registrations_; }
    std::uint32_t queuedDeepZoomRequests() const { return queuedDeepZoom_; }
    bool refreshAfterReactivation() const { return refreshAfterReactivation_; }
    IDashboardViewHost* interactionHost() const { return host_.get(); }
    PixelCanvas& gdiCanvas() { return gdiCanvas_; }
    // The marks the last canvas build left (selected, highlighted, cursor).
    bool markedSelected() const { return markedSelected_; }
    bool markedHighlighted() const { return markedHighlighted_; }
    bool markedCursor() const { return markedCursor_; }

private:
    void refreshCurrentItem();
    void findCurrentItem(Holder<IViewItem2D>* item, std::int32_t* index);
    void switchRibbonContext(IViewItem2D* oldItem, IViewItem2D* newItem);
    void showCurrentItemContext(bool activate);
    void renewRegistrations();
    void removeRegistrations();
    void detachRequesters(std::size_t from);
    HRESULT makeRecords(std::size_t count);
    void buildImageCanvas();
    void drawItem(std::uint32_t index, IViewItem2D* item, const std::vector<GUID>* selections);
    void drawOverlays(MapViewPaint& outcome);
    void fetchLayers(std::uint32_t index, IViewItem2D* item);
    HRESULT makeContextSource(IUnknown* object, IDashboardSource** out);

    std::function<void(const ItemViewState&, PixelBuffer)> toolPainter_;
    std::function<std::int32_t(IUnknown*)> markerCounter_;
    MapViewEnvironment ownEnvironment_;
    MapViewEnvironment* environment_ = nullptr;
    ImageViewPorts* ports_ = nullptr;
    IViewImageLoader* loader_ = nullptr;
    Holder<IDashboardSource> source_;
    Holder<IViewItem2D> current_;
    std::int32_t currentIndex_ = -1;
    std::vector<std::unique_ptr<DashboardItemRecord>> records_;
    std::vector<std::int32_t> registrations_;
    std::uint32_t queuedDeepZoom_ = 0;
    bool refreshAfterReactivation_ = false;
    bool markedSelected_ = false;
    bool markedHighlighted_ = false;
    bool markedCursor_ = false;
    GUID highlightedId_{};
    Holder<IDashboardViewHost> host_;
    PixelCanvas gdiCanvas_;

    MapViewEnvironment& environment() { return environment_ ? *environment_ : ownEnvironment_; }
};

// The view's interaction host: the view (plain pointer, cleared by
// `detachView`) as items, sources and tools reach it. E_POINTER for a null
// out; E_OUTOFMEMORY.
HRESULT createMapViewHost(IDashboardViewHost** out, IUnknown* window, MapView2D* view);

} // namespace vm
