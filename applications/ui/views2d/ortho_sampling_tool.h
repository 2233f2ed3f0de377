// OrthoSamplingTool: the sampling tool of the 2-D views that show an ortho
// projection. While it runs, every such view draws the sample lattice of
// the current "orthoSamplingDistance" over its image as small cross
// markers, and the tool keeps per view the distance, the point count and
// the raw size of that sampling, which the sampling panel's controller
// edits (getCurrentSampling / setCurrentSampling) and the point-cloud
// export reads (getCurrentProjection).
//
// The views live in a table of 16 entries keyed by the view's identity: a
// view beyond sixteen takes the first entry of the least use, and a view
// host that drops a view frees its entries through
// resetOrthoSamplingEntries (a view made later at the same address must
// not inherit them).
//
// The point count of a new entry is computed on the background queue with
// a sampling grid of the task's own (the tool's grid is the drawing's), and
// the result is stored and announced from the main queue.
//
// Everything the tool needs of the application comes through an
// OrthoSamplingPort; an empty member is a missing service.
//
// User-interface thread only, except the count task's own grid.
#pragma once

#include "applications/ortho/ortho_sampling_grid.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/views2d/dialog_tool_button.h"
#include "applications/ui/views2d/ortho_measure_tool.h"
#include "applications/ui/views2d/pixel_drawing.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace vm {

inline constexpr GUID kOrthoSamplingToolId = makeGuid("F379E9C3-0A2D-4BFC-BAC8-275DDCF4F2CE");

// "The selected sampling is too dense to be displayed." and "Every
// $(skip)ith sample is shown."
inline constexpr std::uint32_t kSamplingTooDenseText = 11004;
inline constexpr std::uint32_t kSamplingSkipText = 11005;
// The shade under the message.
inline constexpr std::uint32_t kSamplingMessageShade = 0x7F7F0000u;
// The message box sits this far inside the buffer's right and bottom edges,
// and the shade reaches this far left of and above it.
inline constexpr std::int32_t kSamplingMessageMargin = 10;

// The view kind that draws nothing.
inline constexpr std::int32_t kSamplingNothingKind = 10;

// The marker colours: light grey and black at alpha 0xCC, transparent.
inline constexpr std::uint32_t kSamplingMarkerGrey = 0xCCCCCCCCu;
inline constexpr std::uint32_t kSamplingMarkerBlack = 0xCC000000u;

// One marker pattern: side × side pixels, centre (side / 2, side / 2).
struct SamplingMarker {
    std::int32_t side = 0;
    const std::uint32_t* pixels = nullptr;
};
// 3 × 3 below 20 pixels of on-screen spacing, 7 × 7 below 30, else 11 × 11.
SamplingMarker samplingMarkerFor(double spacing);

// A view as the tool sees it: the same transform convention as the ruler's
// (normalised image coordinates, origin at the image centre, the larger
// side 1, to view pixels; a window pixel is a view pixel less the origin).
struct OrthoSamplingView {
    // Identity only.
    const void* key = nullptr;
    std::int32_t viewKind = kOrthoViewKind;
    double imageToView[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
    std::int32_t originX = 0;
    std::int32_t originY = 0;
    // View pixels per normalised image unit.
    double zoom = 1.0;
};

struct OrthoSamplingPort {
    // The projection the view shows, its sampler and the view's content.
    std::function<HRESULT(const OrthoSamplingView& view, OrthoMeasureContent* out)> contentOf;
    // "orthoSamplingDistance" of the per-user store (1.0 when unset).
    std::function<double()> storedDistance;
    // Runs work on the background queue; a failure when it cannot be queued.
    std::function<HRESULT(std::function<void()> work)> runInBackground;
    // Runs work on the main queue (from any thread).
    std::function<HRESULT(std::function<void()> work)> runOnMain;
    // The settings setters: the three numbers, and the coordinate system.
    std::function<void(double distance, std::uint32_t count, std::uint32_t rawSize)> announce;
    std::function<void(const std::u16string& name)> announceCoordinateSystem;
    // The status window's sampling line.
    std::function<void(double distance, std::uint32_t count, std::uint32_t rawSize)> showStatus;
    // Repaints the ortho views (after a count arrived).
    std::function<void()> invalidate;
};

struct SamplingViewEntry {
    std::uint32_t useCount = 0;
    const void* viewKey = nullptr; // identity only
    Holder<IOrthoProjection> projection;
    Holder<IOrthoSampler> sampler;
    Holder<IUnknown> content;
    GUID projectionId = GUID_NULL;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double distance = 0.0;
    double spacing = 0.0;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    std::uint32_t pointCount = 0;
    std::uint32_t rawSize = 0;
    bool dirty = false;
    // Counts the count tasks queued for this entry: only the latest one's
    // result is kept.
    std::uint64_t generation = 0;

    void reset();
};

// What the last draw of a view did, for the window's dump and the tests.
struct SamplingDrawReport {
    bool drawn = false;
    double spacing = 0.0; // B after the decimation
    std::int32_t pattern = 0;
    std::uint64_t skip = 1;
    std::u16string message;
    std::uint32_t markers = 0;
};

class OrthoSamplingTool final : public ComObject<OrthoSamplingTool, IViewInputHandler, IToolIdentity> {
public:
    static constexpr int kEntryCount = 16;

    // Also answers kOrthoSamplingToolId.
    HRESULT QueryInterface(const IID& iid, void** out) override;

    // The current view key and the tool's grid over the projection (an
    // empty grid without one or when its grid cannot be made).
    HRESULT init(OrthoSamplingPort port, const void* viewKey, IOrthoProjection* projection);

    // The current view's sampler with a reference and its frame size.
    // E_POINTER for a null out, E_FAIL without an entry or a sampler.
    HRESULT getCurrentSampling(IOrthoSampler** sampler, std::uint32_t* width, std::uint32_t* height);
    // Stores the three in the current view's entry, marks it dirty and
    // shows them in the status window; nothing without an entry.
    HRESULT setCurrentSampling(double distance, std::uint32_t count, std::uint32_t rawSize);
    // E_POINTER for a null out, E_FAIL without a projection.
    HRESULT getCurrentProjection(IOrthoProjection** out);

    // The lattice over the overlay buffer. S_FALSE for the kind that draws
    // nothing; the entry's or the content's failure; S_OK otherwise (also
    // when nothing was drawn because the lattice is degenerate).
    HRESULT draw(const OrthoSamplingView& view, PixelBuffer overlay, ViewTextPainter* text);
    // The view became active (0x5210 with state 1): a new or changed entry
    // is refreshed, otherwise its numbers are announced again.
    HRESULT activateView(const OrthoSamplingView& view);

    // Input: the tool takes nothing.
    HRESULT getPriority(const ViewInputEvent*, std::uint32_t* priority) override;
    HRESULT begin(const ViewInputEvent*) override { return S_OK; }
    HRESULT process(const ViewInputEvent*) override { return S_OK; }
    HRESULT end(IUnknown*) override { return S_OK; }
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }
    HRESULT getToolIdentifier(GUID* identifier) override;

    // The entry of the view: the last one with its key, else the first of
    // the least use (replaced); changed when the shown projection differs.
    HRESULT findEntry(const OrthoSamplingView& view, SamplingViewEntry** entry, bool* replaced, bool* changed);
    // Frees the entries of `viewKey`.
    void resetEntriesOf(const void* viewKey);

    const SamplingViewEntry* entryOf(const void* viewKey) const;
    const SamplingViewEntry& entryAt(int index) const { return entries_[index]; }
    const void* currentViewKey() const { return currentKey_; }
    // The last draw of a view (an empty report when it never drew).
    SamplingDrawReport lastDraw(const void* viewKey) const;

    OrthoSamplingTool();

private:
    friend class ComObject<OrthoSamplingTool, IViewInputHandler, IToolIdentity>;
    ~OrthoSamplingTool() override;

    HRESULT refreshEntry(bool replaced, bool changed, const OrthoSamplingView& view, SamplingViewEntry& entry);
    HRESULT queueCount(SamplingViewEntry& entry);
    void drawLattice(const OrthoSamplingView& view, const SamplingViewEntry& entry, PixelBuffer overlay,
                     ViewTextPainter* text, SamplingDrawReport& report);
    void announceEntry(const SamplingViewEntry& entry);
    SamplingViewEntry* currentEntry();

    OrthoSamplingPort port_;
    SamplingViewEntry entries_[kEntryCount];
    SamplingDrawReport reports_[kEntryCount];
    const void* currentKey_ = nullptr;
    Holder<ISamplingGrid> grid_;
};

// The tool with one reference (E_POINTER, E_OUTOFMEMORY, the grid's failure).
HRESULT createOrthoSamplingTool(OrthoSamplingPort port, const void* viewKey, IOrthoProjection* projection,
                                OrthoSamplingTool** out);

// The number of live tools.
std::uint32_t orthoSamplingToolCount();
// The newest live tool (borrowed), or null.
OrthoSamplingTool* currentOrthoSamplingTool();

// Every live tool draws its lattice over the view.
void drawOrthoSamplingTools(const OrthoSamplingView& view, PixelBuffer overlay, ViewTextPainter* text);
// Frees the entries of a view that goes away in every live tool.
void resetOrthoSamplingEntries(const void* viewKey);
// An ortho view became active: every live tool makes it its current view
// (activateView).
void activateOrthoSamplingTools(const OrthoSamplingView& view);

// The lattice drawing, open for the tests: the first sample and the end
// point in window pixels and the spacing B in pixels before decimation.
struct SamplingLattice {
    double startX = 0.0;
    double startY = 0.0;
    double endX = 0.0;
    double endY = 0.0;
    double spacing = 0.0;
};
// False when the frame or spacing gives no finite lattice.
bool layoutSamplingLattice(const OrthoSamplingView& view, std::uint32_t width, std::uint32_t height, double spacing,
                           double offsetX, double offsetY, SamplingLattice* out);
// Draws the lattice's markers into the buffer (B decimated by tens below
// 10); nothing for a spacing that is not finite and positive or positions
// that are not finite. The report's skip is the decimation factor.
void drawSamplingLattice(const SamplingLattice& lattice, PixelBuffer overlay, SamplingDrawReport& report);
// The two-line message over the shade at the buffer's bottom right.
void drawTooDenseMessage(std::uint64_t skip, PixelBuffer overlay, ViewTextPainter* text, SamplingDrawReport& report);

} // namespace vm
