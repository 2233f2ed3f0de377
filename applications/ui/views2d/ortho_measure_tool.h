// OrthoMeasureTool: the distance ruler of the 2-D views that show an ortho
// projection. Each view has one ruler, two end points the user drags; the
// tool labels it with the distance of the ends in the projection plane
// ("2D", depth 0) and in space ("3D", each end at the depth under it), in
// the units of the projection's coordinate system ("unit" when it has
// none). The ruler is drawn as an overlay of the view and moved as one of
// the view's input handlers.
//
// The rulers live in a table of 16 entries keyed by the view's identity;
// a view beyond sixteen takes the least used entry, and a view that goes
// away gives its entry back through resetOrthoMeasureEntry (a view made
// later at the same address must not inherit the ruler).
//
// Everything the tool needs from a view (its kind, transform, visible
// rectangle, the projection it shows) comes through an OrthoMeasurePort;
// an empty member is a missing service.
//
// User-interface thread only.
#pragma once

#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/views2d/image_overlay_drawing.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vm {

// The view kinds of a 2-D view that shows a projection: its own content,
// or the content of the image index its record names.
// The measurement tool object's own identifier (its handler-set identifier
// comes with its port).
inline constexpr GUID kOrthoMeasureToolObjectId = makeGuid("A54F1031-287A-457B-B13B-F6695DA1C767");

inline constexpr std::int32_t kOrthoViewKind = 2;
inline constexpr std::int32_t kOrthoIndexedViewKind = 10;

// The drawing phase in which the ruler draws.
inline constexpr std::uint32_t kOrthoMeasureDrawPhase = 1;

// The claim that takes a press on a ruler end and the drag after it.
inline constexpr std::uint32_t kOrthoMeasureDragPriority = 10000;
// A press within this squared pixel distance of an end takes that end.
inline constexpr std::int32_t kOrthoMeasureHitRadiusSquared = 24;

// The log message of a view whose projection cannot be read.
inline constexpr std::uint32_t kInvalidOrthoProjectionMessage = 7504;

// The depth of a pixel without data.
inline constexpr float kOrthoNoDepth = -3.4028235e38f;

namespace OrthoMeasureState {
inline constexpr std::uint32_t Idle = 0;
inline constexpr std::uint32_t OverStart = 1;
inline constexpr std::uint32_t OverEnd = 2;
inline constexpr std::uint32_t DraggingStart = 3;
inline constexpr std::uint32_t DraggingEnd = 4;
} // namespace OrthoMeasureState

// A view as the ruler sees it. Image coordinates are normalised by the
// larger image side with the origin at the image centre; the view's
// transform takes them to view pixels, x = a·nx + b·ny + c and
// y = d·nx + e·ny + f, and a window pixel is a view pixel less the origin.
struct OrthoMeasureView {
    std::int32_t viewKind = -1;
    double imageToView[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
    std::int32_t originX = 0;
    std::int32_t originY = 0;
    // The visible part of the view in window pixels.
    ViewRect visible;
    // The key of the view's ruler (identity only); null: the view object
    // the tool was handed. A view reached both through its window and
    // through its input host names one key, so that both find one ruler.
    const void* key = nullptr;
};

// What a view shows: the projection, its pixel-to-world sampler and the
// view's content object (kept with the entry, identity only to the tool).
struct OrthoMeasureContent {
    Holder<IOrthoProjection> projection;
    Holder<IOrthoSampler> sampler;
    Holder<IUnknown> content;
};

struct OrthoMeasurePort {
    // The view of an event or a draw (its host or window); a failure for a
    // view that is not a 2-D view.
    std::function<HRESULT(IUnknown* view, OrthoMeasureView* out)> viewOf;
    // The projection the view shows (through its own content for kind 2,
    // through the content of its image index for kind 10).
    std::function<HRESULT(IUnknown* view, const OrthoMeasureView& record, OrthoMeasureContent* out)> contentOf;
    // The depth layer as a 1-channel float source; createOrthoDepthSource
    // when empty.
    std::function<HRESULT(IOrthoProjection* projection, IWICBitmapSource** out)> depthSource;
    // Repaints the view without erasing.
    std::function<void(IUnknown* view)> invalidate;
    // Writes a message of the string table to the application log.
    std::function<void(std::uint32_t messageId)> log;
    // Called with true when the tool joins a view set and false when it
    // leaves (the ribbon's check mark reads it).
    std::function<void(bool active)> setActive;
    // The identifier by which the handler sets remove the tool.
    GUID toolId = GUID_NULL;
};

// The line side of the view's drawing surface: the painter draws solid
// polylines; the ruler's line is dotted (every other pixel).
class OrthoMeasurePainter : public OverlayPainter {
public:
    virtual void drawDottedLine(OverlayPoint from, OverlayPoint to, std::uint32_t colour) = 0;
};

// The label of a length or an altitude: one decimal from 1 up, else as
// many as the first significant digit needs plus one (0.05 → "0.05", 0.004
// → "0.004"), at most 12; 0 has one decimal and a value that is not finite
// shows "—". The unit name follows after a blank.
std::u16string formatLengthLabel(double value, const char16_t* unit);

// One view's ruler.
struct OrthoMeasureEntry {
    std::uint32_t useCount = 0;
    const void* viewKey = nullptr; // identity only
    Holder<IOrthoProjection> projection;
    Holder<IOrthoSampler> sampler;
    Holder<IUnknown> content;
    GUID projectionId = GUID_NULL;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float startU = 0.4f;
    float startV = 0.5f;
    float endU = 0.6f;
    float endV = 0.5f;
    bool measured = false;
    float length2d = 0.0f;
    float length3d = 0.0f;
    float startAltitude = 0.0f;
    float endAltitude = 0.0f;
    std::u16string unitName;

    // Back to a free entry with the default ruler.
    void reset();
};

class OrthoMeasureTool final : public ComObject<OrthoMeasureTool, IViewInputHandler, IToolIdentity> {
public:
    static constexpr int kEntryCount = 16;

    // Also answers kOrthoMeasureToolObjectId and the port's tool
    // identifier, by which the sets remove it.
    HRESULT QueryInterface(const IID& iid, void** out) override;

    void init(OrthoMeasurePort port);

    // Overlay: S_FALSE outside the drawing phase, E_FAIL for a view that
    // does not show a projection or whose entry cannot be found; S_OK with
    // the ruler drawn (labels only while the entry is measured).
    HRESULT draw(IUnknown* view, std::uint32_t phase, OrthoMeasurePainter* painter, ViewTextPainter* text);

    // Input: the claim takes presses on the ends and the drags after them.
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT begin(const ViewInputEvent*) override { return S_OK; }
    HRESULT process(const ViewInputEvent* event) override;
    HRESULT end(IUnknown*) override { return S_OK; }
    HRESULT attach(IUnknown* owner) override;
    HRESULT detach(IUnknown* owner) override;
    bool wantsCapture() override { return true; }

    HRESULT getToolIdentifier(GUID* identifier) override;

    // The view's entry, made or refreshed as the lookup does (new entries
    // get the middle ruler and are measured); null after a failure, which
    // is logged.
    OrthoMeasureEntry* getOrthoMeasureEntry(IUnknown* view, const OrthoMeasureView& record);
    // Measures the entry again; the failure leaves it not measured.
    HRESULT computeOrthoMeasurement(OrthoMeasureEntry& entry);
    // Frees the entries of `viewKey`.
    void resetEntriesOf(const void* viewKey);

    std::uint32_t state() const { return state_; }
    // The entry a view holds, or null; for the tests of the table.
    const OrthoMeasureEntry* findEntry(const void* viewKey) const;

    OrthoMeasureTool();

private:
    friend class ComObject<OrthoMeasureTool, IViewInputHandler, IToolIdentity>;
    ~OrthoMeasureTool() override;

    std::uint32_t hitTest(const OrthoMeasureEntry& entry, const OrthoMeasureView& record, std::int32_t x,
                          std::int32_t y) const;
    void invalidate(IUnknown* view);

    OrthoMeasurePort port_;
    OrthoMeasureEntry entries_[kEntryCount];
    std::uint32_t state_ = OrthoMeasureState::Idle;
};

// The tool with one reference (E_POINTER, E_OUTOFMEMORY).
HRESULT createOrthoMeasureTool(OrthoMeasurePort port, OrthoMeasureTool** out);

// The number of live tools.
std::uint32_t orthoMeasureToolCount();

// Every live tool draws its ruler over `view` (the drawing phase).
void drawOrthoMeasureTools(IUnknown* view, OrthoMeasurePainter* painter, ViewTextPainter* text);

// Frees the entries of a view that goes away in every live tool, so that
// a view made later at the same address starts with a fresh ruler.
void resetOrthoMeasureEntry(const void* viewKey);

// The geometry behind the drawing, open for the tests.
namespace ortho_measure {

struct PointF {
    double x = 0.0;
    double y = 0.0;
};

// The window pixel of a ruler end (u, v) of a w × h image, and back.
OverlayPoint endToWindow(const OrthoMeasureView& view, std::uint32_t w, std::uint32_t h, float u, float v);
// False when the view's transform is singular.
bool windowToEnd(const OrthoMeasureView& view, std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y,
                 float* u, float* v);

// A tick across the ruler at `at`, with normal n and half length k.
void tickAt(PointF at, PointF normal, int k, OverlayPoint* from, OverlayPoint* to);

// The four label rectangles (start altitude, end altitude, "2D", "3D")
// for labels of the sizes given, placed clear of the ticks, the middle and
// each other.
struct LabelSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};
void layoutMeasureLabels(OverlayPoint start, OverlayPoint end, const LabelSize sizes[4], ViewRect out[4]);
// True when the rectangles share a point, bounds included (touching
// counts).
bool rectanglesOverlap(const ViewRect& a, const ViewRect& b);

} // namespace ortho_measure

} // namespace vm
