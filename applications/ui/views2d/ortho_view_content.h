// The content a 2-D view holds while it shows an ortho projection: the
// projection with what is derived from it (sampler, unit name, units per
// pixel, the colour maps of the depth and altitude layers and the names
// under which the view's image loader finds the layer images), the shown
// layer, the display toggles and the image transform. It draws the scale
// bar, steps to the neighbouring projection of its component, answers the
// view's application events and keys, and carries out the commands of the
// "2D" ribbon context of ortho views.
//
// What it needs of the application (the broadcast, the component lists,
// the editor slots, the sampling tool's count) comes in through
// `OrthoContentServices`; what it asks of its view through
// `OrthoContentView`; it draws through `OrthoOverlayPainter`. Each is a
// small port, so the content runs headless in the tests.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/app/jobs/ortho/ortho_volume_task.h"
#include "applications/app/members/image_view_navigator.h"
#include "applications/core/math/matrix.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "applications/document/ortho/region_box.h"
#include "applications/ortho/elevation_colour_sources.h"
#include "applications/ui/views2d/map_view_interfaces.h"
#include "applications/ui/views2d/ortho_no_value.h"
#include "applications/ui/views2d/source_view_state.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {

// The shown layer.
inline constexpr std::uint32_t kOrthoShownImage = 0;
inline constexpr std::uint32_t kOrthoShownDepth = 1;
inline constexpr std::uint32_t kOrthoShownAltitude = 2;

// Application events the content answers or sends.
inline constexpr std::uint32_t kOrthoEventViewsRelease = 0x5080;
inline constexpr std::uint32_t kOrthoEventProjectionsRemoved = 0x5096;
inline constexpr std::uint32_t kOrthoEventProjectionsEdited = 0x5097;
inline constexpr std::uint32_t kOrthoEventLayerChanged = 0x5098;
inline constexpr std::uint32_t kOrthoEventRangeRefresh = 0x5099;
inline constexpr std::uint32_t kOrthoEventStatisticsStored = 0x509D;
inline constexpr std::uint32_t kOrthoEventSceneChanged = 0x5300;
inline constexpr std::uint32_t kOrthoEventViewChanged = 0x5301;

// The ribbon commands of the ortho views' "2D" context.
inline constexpr std::uint32_t kOrthoCommandLayerImage = 33025;
inline constexpr std::uint32_t kOrthoCommandLayerDepth = 32882;
inline constexpr std::uint32_t kOrthoCommandLayerAltitude = 33165;
inline constexpr std::uint32_t kOrthoCommandShowRegion = 33417;
inline constexpr std::uint32_t kOrthoCommandShowPivot = 33419;
inline constexpr std::uint32_t kOrthoCommandDistance = 33050;
inline constexpr std::uint32_t kOrthoCommandSample = 33433;
inline constexpr std::uint32_t kOrthoCommandSampledExport = 33432;

// The keys the content takes (virtual key codes).
inline constexpr std::uint32_t kOrthoKeyTab = 0x09;
inline constexpr std::uint32_t kOrthoKeyPageUp = 0x21;
inline constexpr std::uint32_t kOrthoKeyPageDown = 0x22;
inline constexpr std::uint32_t kOrthoKeyLeft = 0x25;
inline constexpr std::uint32_t kOrthoKeyRight = 0x27;

// Render flags: the ortho view, the region box, the pivot.
inline constexpr std::uint32_t kOrthoRenderView = 2;
inline constexpr std::uint32_t kOrthoRenderRegion = 8;
inline constexpr std::uint32_t kOrthoRenderPivot = 0x10;

// The loader's name of a layer of the projection `id`: "*{G}_0.jpg$ortho"
// for the image and "*{G}_1.png$ortho" for depth and altitude (both show
// the depth tiles), G the id without braces in upper case.
std::u16string orthoLayerImageName(const GUID& id, std::uint32_t layer);

// The view's zoom in view pixels per normalised image unit: the scale of
// its image-to-view matrix (whatever base the view's own scale applies to).
double orthoViewZoom(const ItemViewState& view);

// max(0, (int)log2(1/zoom)); 0 for a zoom that is not positive and finite.
std::int32_t pyramidLevelForZoom(double zoom);
// max(0, trunc(ln(1/s) / ln 2)) in single precision; 0 for s of 1 or more.
std::int32_t levelForScale(double scale);

// ±(D/2 + D/128) as floats.
void orthoDepthLimits(double depth, float* low, float* high);
// The range widened by (high − low)·2/256 on each side.
void widenAltitudeLimits(double low, double high, double* outLow, double* outHigh);

// index + offset held to [0, count − 1]; 0 for an empty list.
std::int32_t clampedNavigationIndex(std::int32_t index, std::int32_t count, std::int32_t offset);
// image → depth → altitude → image.
std::uint32_t nextOrthoLayer(std::uint32_t layer);
// 2, +8 for the region while a projection is shown, +0x10 for the pivot.
std::uint32_t orthoRenderFlags(bool showRegion, bool projectionShown, bool showPivot);

// The decimals a length is printed with: 0 from 1 up, else
// −(int)log10 length; one for 0; held to 0–12. −1 for a value that is not
// finite (printed as "—").
std::int32_t lengthDecimals(double length);
// "%i %ls" for lengths of 1 and more, "%.Nf %ls" with lengthDecimals
// below, "—" for a value that is not finite.
std::u16string formatScaleLength(double length, const std::u16string& unit);

// The scale bar of an area (inclusive edges) at a view zoom (view pixels
// per normalised unit) over an image of `imageSide` = max(width, height)
// pixels, each `unitsPerPixel` ground units wide.
struct OrthoScaleBar {
    // False when the half width in ground units is not positive and
    // finite, or the bar would not fit a pixel count.
    bool drawn = false;
    double groundLength = 0.0; // L
    std::int32_t pixels = 0; // m
    std::int32_t x0 = 0;
    std::int32_t y = 0;
    std::int32_t halfTick = 0; // t
    std::u16string label;
    ClientRect2D labelRect;
};
OrthoScaleBar layoutOrthoScaleBar(const ClientRect2D& area, double zoom, double imageSide, double unitsPerPixel,
                                  const std::u16string& unit);

// What the content draws with.
class OrthoOverlayPainter {
public:
    virtual void drawLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint32_t colour) = 0;
    // Centred horizontally, at the rectangle's bottom, one line.
    virtual void drawText(const ClientRect2D& rect, const std::u16string& text, std::uint32_t colour) = 0;

protected:
    ~OrthoOverlayPainter() = default;
};
// The bar and its ticks black one pixel right and down, then white; the
// label likewise. Nothing when the layout says it is not drawn.
void drawOrthoScaleBar(const OrthoScaleBar& bar, OrthoOverlayPainter& painter);

// The 4 × 4 row-vector matrices the renderer takes (D3D's depth range).
void orthoViewProjectionMatrix(const ClientRect2D& rect, float out[16]);
// s = zoom / max(w, h); centre (cx, cy) of the image in the view.
void orthoViewMatrix(double zoom, std::uint32_t width, std::uint32_t height, double cx, double cy,
                     const ClientRect2D& rect, float out[16]);

// The camera matrix of a projection's region view: `region` is the region
// box (rows the half-axes, row 3 the centre) in the component's frame,
// `scene` the transform of the scene's reconstruction node (row vectors).
// The orientation code (0-23) picks the box rows that become the image x
// axis, the image y axis (pointing down the image) and the viewing axis.
// A scene point times the matrix gives (u w, v h, t, 1): u and v the
// image position in [-1, 1] times the size, v pointing up, t along the
// viewing axis, negated. The lengths of the x and y rows go to
// `axisLengths`. E_INVALIDARG for a code above 23, E_FAIL for a box that
// spans no volume.
HRESULT orthoRegionCameraMatrix(const Matrix4f& region, const float scene[16], std::uint32_t orientation,
                                std::uint32_t width, std::uint32_t height, float out[16], float axisLengths[2]);

// What the content asks of the view that shows it.
class OrthoContentView {
public:
    virtual void rebuildView() = 0;
    virtual void redrawView() = 0;
    virtual void invalidateView(bool erase) = 0;

protected:
    ~OrthoContentView() = default;
};

class OrthoViewContent;

// What the content needs of the application; a missing part makes its
// operation do nothing (a broadcast) or fail with E_UNEXPECTED.
struct OrthoContentServices {
    std::function<void(std::uint32_t code, void* data)> broadcast;
    // The component count, read under the component-list lock.
    std::function<std::int32_t()> componentCount;
    // The ortho projection ids of a component, in its order.
    std::function<HRESULT(std::int32_t component, std::vector<GUID>* ids)> componentProjections;
    // The current component's index (negative: none).
    std::function<std::int32_t()> currentComponent;
    std::function<HRESULT(const GUID& id, IOrthoDocument** out)> openProjection;
    // Posts the command that puts the id into editor slot `slot`.
    std::function<HRESULT(std::int32_t slot, const GUID& id)> setEditorCursor;
    // The live sampling tools (0 while there is no such tool).
    std::function<std::int32_t()> samplingToolCount;
    // Starts the volume measurement of one projection between two depth
    // levels on the background queue; its listener hands the result to the
    // content's storeStatistics on the main queue. The cancellation handle
    // is handed out even when the submission failed.
    std::function<HRESULT(OrthoViewContent* content, const GUID& id, double lower, double upper,
                          IOrthoVolumeCancel** handle)>
        startStatistics;
    // The views' image cache (borrowed), or null.
    std::function<IViewImageLoader*()> imageCache;
    // The current frame of the component with the id.
    std::function<HRESULT(const GUID& component, RegionComponentFrame* frame)> componentFrame;
    // The world transform of the scene's reconstruction node; false when
    // the scene has none (the identity then).
    std::function<bool(float transform[16])> reconstructionTransform;
};

// What a measurement's listener keeps of the content it reports to: the
// content while it lives, null after (the listener must not keep the
// content alive: the content holds the measurement, which holds the
// listener).
struct OrthoStatisticsLink {
    OrthoViewContent* content = nullptr;
    // Counts the resets: a listener made before the last one reports a
    // measurement of a range no longer shown, and its result is dropped.
    std::uint64_t run = 0;
};

// readValueAtPoint's answer when the value waits for a depth image or
// tile it has asked the loader for (a success: nothing failed).
inline constexpr HRESULT kOrthoValueLoading = 2;

// A value read under a pixel of the projection.
struct OrthoReadout {
    float x = 0.0f;
    float y = 0.0f;
    float value = kOrthoNoValue;
    float weight = 1.0f;
};

// The data of kOrthoEventViewChanged.
struct OrthoViewChange {
    std::uint32_t renderFlags = 0;
    IItemRenderView* renderView = nullptr;
};

// The content's main interface. (Its id is its own: the map objects'
// interface already holds the id the ortho items once shared.)
struct IOrthoViewContent : IUnknown {
    static constexpr IID IID_ = makeGuid("58BFA931-E72A-4A1B-BC59-12FBAAEF8282");
    virtual HRESULT getProjection(IOrthoProjection** out) = 0;
    virtual HRESULT getSampler(IOrthoSampler** out) = 0;
    virtual HRESULT setSource(IOrthoDocument* document) = 0;
    // The pixel of the projection under a view point and the pyramid level
    // of the view's zoom.
    virtual HRESULT viewPointToImagePixel(const ItemViewState& view, double x, double y, double* pixelX, double* pixelY,
                                          std::int32_t* level) = 0;
    virtual double getLayerMinimum() = 0;
    virtual double getLayerMaximum() = 0;
    // Sets the shown layer's map range and resets the statistics.
    virtual HRESULT setDisplayRange(double low, double high) = 0;
    virtual HRESULT getMapRange(double* low, double* high) = 0;
    virtual HRESULT getDisplayRange(double* low, double* high) = 0;
    // 3 for depth or altitude, else 2.
    virtual std::uint32_t getLayerKind() = 0;
    virtual HRESULT setImageTransform(const double transform[6]) = 0;
};

class OrthoViewContent final
    : public ComObject<OrthoViewContent, IOrthoViewContent, IPanelContent, IItemRenderView, IViewCommandHandler> {
public:
    HRESULT init(OrthoContentServices services);

    // IOrthoViewContent
    HRESULT getProjection(IOrthoProjection** out) override;
    HRESULT getSampler(IOrthoSampler** out) override;
    HRESULT setSource(IOrthoDocument* document) override;
    HRESULT viewPointToImagePixel(const ItemViewState& view, double x, double y, double* pixelX, double* pixelY,
                                  std::int32_t* level) override;
    double getLayerMinimum() override;
    double getLayerMaximum() override;
    HRESULT setDisplayRange(double low, double high) override;
    HRESULT getMapRange(double* low, double* high) override;
    HRESULT getDisplayRange(double* low, double* high) override;
    std::uint32_t getLayerKind() override;
    HRESULT setImageTransform(const double transform[6]) override;

    // IItemRenderView. prepareForState makes the region camera and then
    // the view-projection of the state; without a camera the camera is the
    // identity and its failure is answered. getViewMatrix hands the view
    // camera the inverse of camera x view-projection; getZoomValue is the
    // world length of 50 view pixels along the image's larger side.
    HRESULT prepareForState(const NavigatorViewState& state) override;
    HRESULT getViewMatrix(const NavigatorViewState& state, double matrix[16]) override;
    double getZoomValue() override;
    std::uint32_t getRenderFlags() override;

    // The region camera of the shown document into `out`, with its image
    // axes' lengths. E_FAIL without a document, its region or the
    // component's frame.
    HRESULT regionCameraMatrix(float out[16], float axisLengths[2]);
    // The view-projection for a state: orthoViewMatrix x
    // orthoViewProjectionMatrix over the state's client area; E_FAIL
    // without a projection.
    HRESULT viewProjectionMatrix(const NavigatorViewState& state, float out[16]);
    // Whether the view should draw the scene over the picture: the region
    // or the pivot is to be shown and the region camera can be made.
    bool drawsScene();

    // IViewCommandHandler
    std::uint32_t getRibbonContext() override { return kRibbonContext2DDem; }
    HRESULT activate() override { return S_OK; }
    // True for the commands of the context except "Distance", which the
    // main frame takes.
    bool onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw) override;
    // `state` is an OrthoCommandState (may be null).
    bool onUpdateViewCommand(std::uint32_t id, void* state) override;

    // The layer; with a projection the names are built again and
    // kOrthoEventLayerChanged is broadcast.
    void setLayer(std::uint32_t layer);
    std::uint32_t layer() const { return layer_; }
    const std::u16string& layerImageName(std::uint32_t layer) const { return names_[layer > 2 ? 2 : layer]; }
    IOrthoDocument* document() const { return document_.get(); }
    const std::u16string& unitName() const { return unit_; }
    double unitsPerPixelX() const { return unitsPerPixel_[0]; }
    bool showRegion() const { return showRegion_; }
    bool showPivot() const { return showPivot_; }
    const double* imageTransform() const { return transform_; }
    std::int32_t indexInComponent() const { return index_; }
    void depthLimits(float* low, float* high) const
    {
        *low = depthLimits_[0];
        *high = depthLimits_[1];
    }
    void altitudeLimits(double* low, double* high) const
    {
        *low = altitudeLimits_[0];
        *high = altitudeLimits_[1];
    }
    // The projection's size; 160 × 120 without one.
    void imageSize(std::uint32_t* width, std::uint32_t* height) const;

    // The scale bar for plain ortho views (kind 2) of more than 100 × 100
    // pixels, with a projection; its ground length, or 0 when none was
    // drawn.
    double drawOverlay(std::uint32_t viewKind, double zoom, const ClientRect2D& rect, OrthoOverlayPainter& painter);
    // 0x5080 empties the content; 0x5096 (data: the removed id) empties it
    // when it names the shown one; 0x5097 (data: the edited id set, or
    // none) refreshes unless the set misses the shown one; 0x5099
    // refreshes; 0x509D with this content as data invalidates with erase.
    void onAppEvent(OrthoContentView& view, std::uint32_t code, void* data);
    void onKey(std::uint32_t key, std::int32_t slot, bool* handled);
    // Steps `offset` through the projections of the shown one's component;
    // a negative slot shows the result here (handled), another posts it
    // into the editor slot (not handled). Without a component holding the
    // shown document nothing happens and the key counts as handled.
    HRESULT navigate(std::int32_t offset, std::int32_t slot, bool* handled);

    // The value is kept only strictly inside the shown layer's limits.
    bool acceptsDepth(float value) const;
    // The depth under the readout's pixel from the finest loaded depth
    // tile that holds it; without one, with a requester, the tile of
    // `level` is asked for. The value stays kOrthoNoValue outside the
    // projection, without a loaded tile, outside the limits and, for the
    // image layer, while the colour image is not in the cache. S_OK when a
    // tile was read, kOrthoValueLoading when a load was asked for, else
    // S_FALSE.
    HRESULT readValueAtPoint(std::int32_t level, IImageRequester* requester, std::uint32_t cookie,
                             OrthoReadout* readout);

    // Nothing while a measurement is pending; otherwise measures between
    // the depth map's range (E_FAIL without a depth map).
    HRESULT startStatistics();
    // The view's measurement: while a projection shows its depth or
    // altitude layer and neither values nor a pending measurement exist,
    // startStatistics. The overlay pass calls it, so a view measures once
    // for each range it shows (a set range resets the values).
    HRESULT startStatisticsIfUnset();
    // The link the content's measurement listeners hold.
    const std::shared_ptr<OrthoStatisticsLink>& statisticsLink() const { return link_; }
    // Stops and lets go the pending measurement; the values become −1.
    void resetStatistics();
    // Keeps a measurement's values, lets go its task and broadcasts
    // kOrthoEventStatisticsStored with this content.
    void storeStatistics(const OrthoVolumeResult& result);
    // Cut, fill, 2-D area, 3-D area; −1 until measured.
    const double* statistics() const { return statistics_; }
    bool statisticsPending() const { return statisticsTask_ != nullptr; }
    // The colour source of the shown layer's map (E_FAIL for the image
    // layer or without a map), with a reference.
    HRESULT getLayerColourSource(IElevationColourSource** out);
    // The 256 colours of the shown layer's map (E_FAIL for the image
    // layer or without a map).
    HRESULT getColourBarImage(const std::uint32_t** ramp);

private:
    friend class ComObject<OrthoViewContent, IOrthoViewContent, IPanelContent, IItemRenderView, IViewCommandHandler>;
    // Stops a pending measurement and cuts its listeners' link.
    ~OrthoViewContent() override;

    void releaseShown();
    void broadcast(std::uint32_t code, void* data);
    void broadcastViewChanged();
    bool shows(const GUID& id);

    OrthoContentServices services_;
    std::uint32_t layer_ = kOrthoShownImage;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::u16string unit_ = u"unit";
    double unitsPerPixel_[2] = {0.0, 0.0};
    float depthLimits_[2] = {0.0f, 0.0f};
    double altitudeLimits_[2] = {0.0, 0.0};
    std::int32_t index_ = 0;
    std::u16string names_[3];
    bool notRendered_ = false;
    bool showRegion_ = false;
    bool showPivot_ = false;
    double transform_[6] = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    double zoomValue_ = 0.0;
    Holder<IOrthoDocument> document_;
    Holder<IOrthoProjection> projection_;
    Holder<IOrthoSampler> sampler_;
    Holder<IColourRange> depthMap_;
    Holder<IColourRange> altitudeMap_;
    double statistics_[4] = {-1.0, -1.0, -1.0, -1.0};
    StringHolder statisticsUnit_;
    Holder<IOrthoVolumeCancel> statisticsTask_;
    std::shared_ptr<OrthoStatisticsLink> link_;
    // The render state: region camera, view-projection, image axis
    // lengths and the last state's zoom and image size.
    float camera_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float viewProjection_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float axisLengths_[2] = {0.0f, 0.0f};
};

// The enable and tick state of one ribbon command, laid out as the
// window's command state that the view hands its items' update requests.
struct OrthoCommandState {
    bool enabled = true;
    // -1: no check mark; 0 or 1 otherwise.
    std::int32_t checked = -1;
};

// E_POINTER for a null out; E_OUTOFMEMORY.
HRESULT createOrthoViewContent(OrthoViewContent** out, OrthoContentServices services);

} // namespace vm
