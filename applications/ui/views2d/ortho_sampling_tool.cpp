/*
 * Draws the lattice of sample points over a 2-D view of an ortho projection and keeps one table
 * entry per view with its projection, distance and counts. A draw looks up or claims the view's
 * entry, refreshes its spacing if something changed, maps the lattice to window pixels and stamps
 * markers, thinning them and adding a message when they would be too dense. Counting points runs
 * in the background with a grid of its own; the result returns to the main thread and is matched
 * to its entry again. Live tools register themselves in one list, which the free functions at the
 * end walk.
 */
#include "applications/ui/views2d/ortho_sampling_tool.h"

#include "applications/core/properties/template_value_type.h"
#include "applications/core/templates/message_template.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace vm {

namespace {

constexpr std::uint32_t G = kSamplingMarkerGrey;
constexpr std::uint32_t K = kSamplingMarkerBlack;

// clang-format off
constexpr std::uint32_t kSmallMarker[9] = {
    0, G, 0,
    G, G, G,
    0, G, 0,
};
// clang-format on

// A plus sign whose middle row and column both read `line`.
template <int Side>
constexpr std::array<std::uint32_t, Side * Side> plusMarker(const std::uint32_t (&line)[Side])
{
    // Pixels off the two arms stay 0. Since copyMarker writes them as well, a marker blanks its
    // whole square before the next one is stamped.
    std::array<std::uint32_t, Side * Side> out{};
    for (int i = 0; i < Side; ++i) {
        out[std::size_t(Side / 2) * Side + std::size_t(i)] = line[i];
        out[std::size_t(i) * Side + std::size_t(Side / 2)] = line[i];
    }
    return out;
}

constexpr std::uint32_t kMiddleLine[7] = {G, K, G, G, G, K, G};
constexpr std::uint32_t kLargeLine[11] = {G, K, G, K, G, G, G, K, G, K, G};
constexpr auto kMiddleMarker = plusMarker<7>(kMiddleLine);
constexpr auto kLargeMarker = plusMarker<11>(kLargeLine);

// The on-screen spacing below which every tenth sample is drawn instead.
constexpr double kMinimumScreenSpacing = 10.0;
// The decimation stops growing here; B is then far below any pixel.
constexpr std::uint64_t kMaximumSkip = std::uint64_t(1) << 62;
// A guard on the markers of one draw: a lattice of at least 10 pixels
// spacing inside any real buffer stays far below it.
constexpr std::uint64_t kMaximumMarkers = std::uint64_t(1) << 24;
// The distance of a store that holds none.
constexpr double kUnsetSamplingDistance = 1.0;

// Raw pointers in order of construction, without references. The constructor adds a tool and the
// destructor removes it, so the last element is the newest live tool.
std::vector<OrthoSamplingTool*>& liveTools()
{
    static std::vector<OrthoSamplingTool*> tools;
    return tools;
}

bool isOrthoKind(std::int32_t kind) { return kind == kOrthoViewKind || kind == kOrthoIndexedViewKind; }

// A coordinate held to ±2^30 before it becomes a pixel index.
int toPixel(double value) { return truncateToPixel(value); }

// The pattern's centre at (x, y), every pixel copied (transparent too).
void copyMarker(const SamplingMarker& marker, int x, int y, PixelBuffer overlay)
{
    // The sides are odd, so the centre is a real pixel: side 7 gives half 3 and covers x - 3 to x
    // + 3. Parts outside the buffer are skipped pixel by pixel.
    const int half = marker.side / 2;
    for (int row = 0; row < marker.side; ++row) {
        const int py = y - half + row;
        if (py < 0 || py >= overlay.height)
            continue;
        for (int column = 0; column < marker.side; ++column) {
            const int px = x - half + column;
            if (px < 0 || px >= overlay.width)
                continue;
            overlay.pixels[std::size_t(py) * std::size_t(overlay.width) + std::size_t(px)] =
                marker.pixels[std::size_t(row) * std::size_t(marker.side) + std::size_t(column)];
        }
    }
}

// Moves a start below -half into the buffer keeping the lattice phase.
double clampStart(double start, double spacing, int half)
{
    if (start >= -double(half))
        return start;
    // Only the fraction of a step matters for the phase. For start = -25 and spacing = 10, q is
    // -2.5 and f is -0.5, so the result is 5, which is three whole steps further on.
    const double q = start / spacing;
    const double f = q - std::trunc(q);
    return (f + 1.0) * spacing;
}

// Pulls an end beyond the buffer back to just past its last lattice
// position inside; 0 when the start lies outside the buffer.
double clampEnd(double start, double end, double spacing, int size, int half)
{
    if (end <= double(size) + double(half))
        return end;
    if (start < 0.0 || start >= double(size))
        return 0.0;
    // The result lies half a step past the last position, so rounding summed up in the drawing
    // loop neither loses nor adds a marker. For start = 5, spacing = 10, size = 100, q is 9.5 and
    // the end is 100 - 5 + 5 = 100, with the last marker at 95.
    const double q = (double(size) - start) / spacing;
    return double(size) - (q - std::trunc(q)) * spacing + spacing / 2.0;
}

std::u16string skipMessage(std::uint64_t skip)
{
    // The template argument is a 32-bit number, so a larger skip is shown as 4294967295 instead of
    // wrapping round. The argument points at this local, which has to live through both formatting
    // calls.
    const std::uint32_t shown = skip > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(skip);
    const MessageArgument argument{"skip", static_cast<std::uint32_t>(TemplateValueType::UInt32), &shown};
    StringHolder text;
    // The template found by its identifier comes first, then the built-in English text; if both
    // fail the message is empty.
    const char16_t* made = formatMessageTemplate(kSamplingSkipText, 1, &argument, text);
    if (!made && SUCCEEDED(formatMessageText(text, u"Every $(skip)ith sample is shown.", 1, &argument)))
        made = stringText(text);
    return made ? std::u16string(made) : std::u16string();
}

std::u16string denseTitle()
{
    char16_t buffer[1024];
    const char16_t* text = messageTextById(kSamplingTooDenseText, buffer);
    return text ? std::u16string(text) : std::u16string(u"The selected sampling is too dense to be displayed.");
}

} // namespace

// Assigning a fresh entry lets go of the held objects and returns every field to its default, the
// generation included.
void SamplingViewEntry::reset() { *this = SamplingViewEntry{}; }

// Larger markers need more room: 3 pixels below a spacing of 20, 7 below 30, 11 from there on. The
// patterns are constants with static lifetime, so the returned marker can be copied freely.
SamplingMarker samplingMarkerFor(double spacing)
{
    if (spacing < 20.0)
        return {3, kSmallMarker};
    if (spacing < 30.0)
        return {7, kMiddleMarker.data()};
    return {11, kLargeMarker.data()};
}

bool layoutSamplingLattice(const OrthoSamplingView& view, std::uint32_t width, std::uint32_t height, double spacing,
                           double offsetX, double offsetY, SamplingLattice* out)
{
    if (!out || width == 0 || height == 0)
        return false;
    const double w = width;
    const double h = height;
    // Both axes are divided by the larger side, as the view's transform expects. In a 4000 × 2000
    // image the corner (0, 0) becomes (-0.5, -0.25).
    const double m = std::max(w, h);
    const double* t = view.imageToView;
    const auto toWindow = [&](double x, double y, double* sx, double* sy) {
        const double nx = (x - w / 2.0) / m;
        const double ny = (y - h / 2.0) / m;
        *sx = t[0] * nx + t[1] * ny + t[2] - view.originX;
        *sy = t[3] * nx + t[4] * ny + t[5] - view.originY;
    };
    toWindow(offsetX, offsetY, &out->startX, &out->startY);
    // The end is the mirrored offset plus half a step, because the drawing loop stops before it.
    // With width 100, offset 10 and spacing 20 it falls at 100: the sample at 90 is kept and 110
    // is not.
    toWindow(w - offsetX + spacing / 2.0, h - offsetY + spacing / 2.0, &out->endX, &out->endY);
    // Zoom acts as the window length of the larger image side: zoom 800, side 4000 and spacing 50
    // give 10 pixels.
    out->spacing = view.zoom / m * spacing;
    // A zero spacing, which refreshEntry stores when it cannot compute one, is refused here. The
    // fields of out are already written by then, so they count only when the result is true.
    return std::isfinite(out->startX) && std::isfinite(out->startY) && std::isfinite(out->endX) &&
           std::isfinite(out->endY) && std::isfinite(out->spacing) && out->spacing > 0.0;
}

void drawSamplingLattice(const SamplingLattice& lattice, PixelBuffer overlay, SamplingDrawReport& report)
{
    report = SamplingDrawReport{};
    double b = lattice.spacing;
    // A degenerate frame gives 0 or NaN here, and the decimation below
    // would never end.
    if (!std::isfinite(b) || b <= 0.0 || !std::isfinite(lattice.startX) || !std::isfinite(lattice.startY) ||
        !std::isfinite(lattice.endX) || !std::isfinite(lattice.endY))
        return;
    std::uint64_t skip = 1;
    // Thins by powers of ten from the same start, so the markers left still stand on real samples.
    // A spacing of 0.03 grows to 0.3, 3 and 30, with skip at 1000. The skip cannot overflow: 10^18
    // is below the limit, and 10^19 ends the loop and still fits 64 bits.
    while (b < kMinimumScreenSpacing && skip < kMaximumSkip) {
        b *= 10.0;
        skip *= 10;
    }
    if (b < kMinimumScreenSpacing)
        return;
    const SamplingMarker marker = samplingMarkerFor(b);
    // The report is filled before the buffer is looked at, so spacing, pattern and skip are known
    // even when there is nothing to draw into.
    report.drawn = true;
    report.spacing = b;
    report.pattern = marker.side;
    report.skip = skip;
    if (!overlay.pixels || overlay.width <= 0 || overlay.height <= 0)
        return;
    const int half = marker.side / 2;
    // The starts must be clamped first, because clampEnd measures the last position from the
    // clamped start.
    const double x0 = clampStart(lattice.startX, b, half);
    const double y0 = clampStart(lattice.startY, b, half);
    const double x1 = clampEnd(x0, lattice.endX, b, overlay.width, half);
    const double y1 = clampEnd(y0, lattice.endY, b, overlay.height, half);
    std::uint64_t drawn = 0;
    for (double y = y0; y < y1 && drawn < kMaximumMarkers; y += b)
        for (double x = x0; x < x1 && drawn < kMaximumMarkers; x += b, ++drawn)
            copyMarker(marker, toPixel(x), toPixel(y), overlay);
    // The cast cannot lose anything, as the loops stop at 2^24 markers.
    report.markers = static_cast<std::uint32_t>(drawn);
}

void drawTooDenseMessage(std::uint64_t skip, PixelBuffer overlay, ViewTextPainter* text, SamplingDrawReport& report)
{
    const std::u16string first = denseTitle();
    // Stored ahead of the buffer check, so the report carries the text even without an overlay.
    report.message = skipMessage(skip);
    if (!overlay.pixels || overlay.width <= 0 || overlay.height <= 0)
        return;
    const ViewRect bounds{0, 0, overlay.width, overlay.height};
    std::int32_t w = 0;
    std::int32_t h = 0;
    // Only the title is measured; the skip line below it gets the same width and height. Without a
    // painter or a measurement both sizes are 0, and just the margin strip in the corner is
    // shaded.
    if (!text || !text->measureText(first.c_str(), ViewTextLayout::SingleLineCentred, bounds, &w, &h)) {
        w = 0;
        h = 0;
    }
    w = std::clamp(w, 0, overlay.width);
    h = std::clamp(h, 0, overlay.height);
    // Anchored to the lower right corner, one margin in. A title of 300 × 20 gives a box of 300 ×
    // 40, one half for each line.
    const ViewRect box{overlay.width - kSamplingMessageMargin - w, overlay.height - kSamplingMessageMargin - 2 * h,
                       overlay.width - kSamplingMessageMargin, overlay.height - kSamplingMessageMargin};
    // The shade reaches one margin beyond the box to the left and top and runs to the buffer's
    // edge on the other sides. Holding it at 0 keeps the fill inside a small buffer.
    const int left = std::max(0, box.left - kSamplingMessageMargin);
    const int top = std::max(0, box.top - kSamplingMessageMargin);
    // The fill replaces pixels instead of blending, so markers underneath disappear. The message
    // therefore has to come after the lattice.
    for (int y = top; y < overlay.height; ++y)
        std::fill_n(overlay.pixels + std::size_t(y) * std::size_t(overlay.width) + std::size_t(left),
                    std::size_t(overlay.width - left), kSamplingMessageShade);
    if (!text)
        return;
    constexpr std::uint32_t kWhite = 0xFFFFFFu;
    (void)text->drawText(first.c_str(), ViewTextLayout::SingleLineCentred,
                         ViewRect{box.left, box.top, box.right, box.top + h}, kWhite);
    (void)text->drawText(report.message.c_str(), ViewTextLayout::SingleLineCentred,
                         ViewRect{box.left, box.top + h, box.right, box.bottom}, kWhite);
}

OrthoSamplingTool::OrthoSamplingTool() { liveTools().push_back(this); }

OrthoSamplingTool::~OrthoSamplingTool()
{
    auto& tools = liveTools();
    // The list holds no references, so a tool left in it would be a dangling pointer for the next
    // walk.
    tools.erase(std::remove(tools.begin(), tools.end(), this), tools.end());
}

HRESULT OrthoSamplingTool::QueryInterface(const IID& iid, void** out)
{
    // The tool's own identifier works like an interface here: the caller receives the input
    // handler pointer with a reference to release.
    if (iid == kOrthoSamplingToolId) {
        if (out) {
            *out = static_cast<IViewInputHandler*>(this);
            AddRef();
        }
        return out ? S_OK : E_POINTER;
    }
    return ComObject::QueryInterface(iid, out);
}

HRESULT OrthoSamplingTool::init(OrthoSamplingPort port, const void* viewKey, IOrthoProjection* projection)
{
    port_ = std::move(port);
    // The view is current before it has an entry. Until a draw or an activation makes one, the
    // getters fail and setCurrentSampling returns S_FALSE.
    currentKey_ = viewKey;
    for (SamplingViewEntry& entry : entries_)
        entry.reset();
    // Every use initialises the grid with its entry's frame first, so a
    // projection whose grid cannot be made leaves an empty one.
    if (projection && SUCCEEDED(createSamplingGridFromProjection(projection, grid_.put())))
        return S_OK;
    return createSamplingGrid(grid_.put());
}

HRESULT OrthoSamplingTool::getToolIdentifier(GUID* identifier)
{
    if (!identifier)
        return E_POINTER;
    *identifier = kOrthoSamplingToolId;
    return S_OK;
}

// The tool claims no input; it takes part as a handler but does its work through drawing and
// activation.
HRESULT OrthoSamplingTool::getPriority(const ViewInputEvent*, std::uint32_t* priority)
{
    if (!priority)
        return E_POINTER;
    *priority = ViewInputPriority::NotInterested;
    return S_OK;
}

// The test for a null key matters: resetEntriesOf can leave the current key null, and that must
// not match a free entry.
SamplingViewEntry* OrthoSamplingTool::currentEntry()
{
    for (int i = kEntryCount - 1; i >= 0; --i)
        if (entries_[i].viewKey && entries_[i].viewKey == currentKey_)
            return &entries_[i];
    return nullptr;
}

const SamplingViewEntry* OrthoSamplingTool::entryOf(const void* viewKey) const
{
    for (int i = kEntryCount - 1; i >= 0; --i)
        if (entries_[i].viewKey && entries_[i].viewKey == viewKey)
            return &entries_[i];
    return nullptr;
}

SamplingDrawReport OrthoSamplingTool::lastDraw(const void* viewKey) const
{
    const SamplingViewEntry* entry = entryOf(viewKey);
    // The reports run parallel to the entries, so an entry's position in the table is also the
    // index of its report.
    return entry ? reports_[entry - entries_] : SamplingDrawReport{};
}

HRESULT OrthoSamplingTool::getCurrentSampling(IOrthoSampler** sampler, std::uint32_t* width, std::uint32_t* height)
{
    if (!sampler || !width || !height)
        return E_POINTER;
    *sampler = nullptr;
    SamplingViewEntry* entry = currentEntry();
    // On failure the sampler is null and the sizes are left as they were. On success the caller
    // owns a reference of its own, taken by the temporary holder and handed over by detach.
    if (!entry || !entry->sampler)
        return E_FAIL;
    *width = entry->width;
    *height = entry->height;
    *sampler = Holder<IOrthoSampler>(entry->sampler).detach();
    return S_OK;
}

HRESULT OrthoSamplingTool::setCurrentSampling(double distance, std::uint32_t count, std::uint32_t rawSize)
{
    SamplingViewEntry* entry = currentEntry();
    if (!entry)
        return S_FALSE;
    // The caller's figures are stored as given and no new count is queued. The dirty mark makes
    // the next draw compute the spacing again.
    entry->distance = distance;
    entry->pointCount = count;
    entry->rawSize = rawSize;
    entry->dirty = true;
    // A count task still under way would bring back the old distance's count.
    ++entry->generation;
    // The callbacks come last, so one that reads the tool back already sees the new distance and
    // count.
    if (port_.showStatus)
        port_.showStatus(distance, count, rawSize);
    // The lattice of the new distance is laid out at the next draw.
    if (port_.invalidate)
        port_.invalidate();
    return S_OK;
}

HRESULT OrthoSamplingTool::getCurrentProjection(IOrthoProjection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    SamplingViewEntry* entry = currentEntry();
    if (!entry || !entry->projection)
        return E_FAIL;
    *out = Holder<IOrthoProjection>(entry->projection).detach();
    return S_OK;
}

HRESULT OrthoSamplingTool::findEntry(const OrthoSamplingView& view, SamplingViewEntry** out, bool* replaced,
                                     bool* changed)
{
    *out = nullptr;
    *replaced = false;
    *changed = false;
    SamplingViewEntry* entry = nullptr;
    for (int i = kEntryCount - 1; i >= 0 && !entry; --i)
        if (entries_[i].viewKey && entries_[i].viewKey == view.key)
            entry = &entries_[i];
    if (!entry) {
        // No entry yet: take the least used one. The strict comparison lets the lowest index win a
        // tie, so use counts 5, 2, 2 choose the second entry.
        entry = &entries_[0];
        for (SamplingViewEntry& candidate : entries_)
            if (candidate.useCount < entry->useCount)
                entry = &candidate;
        *replaced = true;
    }
    if (!port_.contentOf)
        return E_UNEXPECTED;
    // Everything that can fail is fetched before the entry is touched. A view whose content cannot
    // be read thus leaves the chosen entry to its previous owner.
    OrthoMeasureContent content;
    VM_RETURN_IF_FAILED(port_.contentOf(view, &content));
    if (!content.projection || !content.sampler)
        return E_FAIL;
    GUID id{};
    VM_RETURN_IF_FAILED(content.projection->GetId(&id));
    // Projections are compared by identifier, not by object, so another object for the same
    // projection keeps the entry and its distance.
    if (*replaced || !entry->projection || !(id == entry->projectionId)) {
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        VM_RETURN_IF_FAILED(content.projection->GetSize(&w, &h));
        // A view that switches projection keeps its standing in the table; a newly claimed entry
        // starts from zero.
        const std::uint32_t uses = *replaced ? 0 : entry->useCount;
        entry->reset();
        entry->useCount = uses;
        entry->viewKey = view.key;
        entry->projection = content.projection;
        entry->sampler = content.sampler;
        entry->content = content.content;
        entry->projectionId = id;
        entry->width = w;
        entry->height = h;
        // The old report describes the former content and would otherwise be returned by lastDraw.
        reports_[entry - entries_] = SamplingDrawReport{};
        *changed = true;
    }
    // Counts successful lookups, from draws and activations alike, so a view that is drawn often
    // is the last to lose its entry.
    ++entry->useCount;
    *out = entry;
    return S_OK;
}

HRESULT OrthoSamplingTool::queueCount(SamplingViewEntry& entry)
{
    if (!port_.runInBackground || !port_.runOnMain)
        return E_UNEXPECTED;
    // A new number makes results still under way worthless: if a count was queued as 1 and the
    // distance is then set, the entry stands at 2 and result 1 finds no match.
    const std::uint64_t generation = ++entry.generation;
    const void* key = entry.viewKey;
    const GUID id = entry.projectionId;
    const double distance = entry.distance;
    // The task works on copies and references of its own, not on the entry, which may be reset or
    // given to another view before the task runs. Holding the tool itself keeps it alive until the
    // result has been delivered.
    Holder<IOrthoSampler> sampler(entry.sampler);
    const std::uint32_t w = entry.width;
    const std::uint32_t h = entry.height;
    Holder<OrthoSamplingTool> self(this);
    return port_.runInBackground([self, key, id, generation, distance, sampler, w, h] {
        // A grid of the task's own: the tool's grid belongs to the drawing.
        Holder<ISamplingGrid> grid;
        // A failure ends the task quietly; the entry keeps its distance and the counts it had.
        if (FAILED(createSamplingGrid(grid.put())) || FAILED(grid->initSamplingGrid(sampler.get(), w, h)))
            return;
        const std::uint32_t raw = grid->setSamplingDistance(distance);
        // The distance is read back from the grid after setting it, and this value, not the
        // requested one, goes into the entry.
        const double kept = grid->GetDistance();
        const std::uint32_t count = grid->GetPointsCount();
        (void)self->port_.runOnMain([self, key, id, generation, kept, count, raw] {
            // Runs on the main thread, where the table may have changed meanwhile, so the entry is
            // searched again by key, projection and generation. No match means the view is gone,
            // shows something else or has a newer distance, and the result is dropped.
            SamplingViewEntry* entry = nullptr;
            for (SamplingViewEntry& candidate : self->entries_)
                if (candidate.viewKey == key && candidate.projectionId == id && candidate.generation == generation)
                    entry = &candidate;
            if (!entry)
                return;
            entry->distance = kept;
            entry->pointCount = count;
            entry->rawSize = raw;
            // The kept distance can differ from the one the lattice was laid out for, so the
            // spacing is computed again at the next draw.
            entry->dirty = true;
            if (self->port_.announce)
                self->port_.announce(kept, count, raw);
            if (self->port_.invalidate)
                self->port_.invalidate();
        });
    });
}

HRESULT OrthoSamplingTool::refreshEntry(bool replaced, bool changed, const OrthoSamplingView& view,
                                        SamplingViewEntry& entry)
{
    // Only a newly claimed entry queues a count. The dirty mark set by the finished count
    // therefore leads to one more layout and not to another count.
    if (replaced) {
        currentKey_ = view.key;
        entry.distance = port_.storedDistance ? port_.storedDistance() : kUnsetSamplingDistance;
        VM_RETURN_IF_FAILED(queueCount(entry));
    }
    // The usual redraw ends here and uses the spacing and offsets stored earlier.
    if (!replaced && !changed && !entry.dirty)
        return S_OK;
    if (!grid_)
        return E_UNEXPECTED;
    // One grid serves all entries, so it must be given this entry's frame before each computation;
    // otherwise it would answer for the view refreshed last.
    VM_RETURN_IF_FAILED(grid_->initSamplingGrid(entry.sampler.get(), entry.width, entry.height));
    SamplingSpacing spacing;
    if (SUCCEEDED(grid_->computeSamplingSpacing(entry.distance, &spacing))) {
        entry.spacing = spacing.spacing;
        entry.offsetX = static_cast<float>(spacing.offsetX);
        entry.offsetY = static_cast<float>(spacing.offsetY);
    } else {
        // With zero spacing the layout refuses and nothing is drawn, instead of a lattice that
        // belongs to the old distance.
        entry.spacing = 0.0;
    }
    // Cleared after a failed computation too, so it is not repeated on every draw but only after
    // the next change.
    entry.dirty = false;
    if (port_.announceCoordinateSystem) {
        const char16_t* name = entry.projection ? entry.projection->GetCoordinateSystemName() : nullptr;
        port_.announceCoordinateSystem(name ? std::u16string(name) : std::u16string());
    }
    return S_OK;
}

HRESULT OrthoSamplingTool::draw(const OrthoSamplingView& view, PixelBuffer overlay, ViewTextPainter* text)
{
    if (view.viewKind == kSamplingNothingKind || !isOrthoKind(view.viewKind))
        return S_FALSE;
    SamplingViewEntry* entry = nullptr;
    bool replaced = false;
    bool changed = false;
    VM_RETURN_IF_FAILED(findEntry(view, &entry, &replaced, &changed));
    VM_RETURN_IF_FAILED(refreshEntry(replaced, changed, view, *entry));
    SamplingDrawReport& report = reports_[entry - entries_];
    SamplingLattice lattice;
    // A lattice that cannot be laid out is not an error for the view: the report is cleared and
    // the draw succeeds with no markers.
    if (!layoutSamplingLattice(view, entry->width, entry->height, entry->spacing, entry->offsetX, entry->offsetY,
                               &lattice)) {
        report = SamplingDrawReport{};
        return S_OK;
    }
    drawSamplingLattice(lattice, overlay, report);
    // A skip above 1 means samples were left out, and the user is told so.
    if (report.drawn && report.skip > 1)
        drawTooDenseMessage(report.skip, overlay, text, report);
    return S_OK;
}

// Repeats the stored figures when a known view becomes active again, with no counting and no
// repaint.
void OrthoSamplingTool::announceEntry(const SamplingViewEntry& entry)
{
    if (port_.announce)
        port_.announce(entry.distance, entry.pointCount, entry.rawSize);
    if (port_.announceCoordinateSystem) {
        const char16_t* name = entry.projection ? entry.projection->GetCoordinateSystemName() : nullptr;
        port_.announceCoordinateSystem(name ? std::u16string(name) : std::u16string());
    }
}

HRESULT OrthoSamplingTool::activateView(const OrthoSamplingView& view)
{
    if (!isOrthoKind(view.viewKind))
        return S_FALSE;
    SamplingViewEntry* entry = nullptr;
    bool replaced = false;
    bool changed = false;
    VM_RETURN_IF_FAILED(findEntry(view, &entry, &replaced, &changed));
    // A newly claimed entry has no count to announce yet; its figures follow from the background
    // task.
    if (replaced || changed)
        return refreshEntry(replaced, changed, view, *entry);
    currentKey_ = view.key;
    announceEntry(*entry);
    return S_OK;
}

void OrthoSamplingTool::resetEntriesOf(const void* viewKey)
{
    // Clears every match, whereas the lookups stop at the first. A count still under way for this
    // view then finds no entry and is dropped.
    for (int i = 0; i < kEntryCount; ++i)
        if (entries_[i].viewKey && entries_[i].viewKey == viewKey) {
            entries_[i].reset();
            reports_[i] = SamplingDrawReport{};
        }
    // Forgotten even when the view held no entry, so that a later view at the same address is not
    // taken for the current one.
    if (currentKey_ == viewKey)
        currentKey_ = nullptr;
}

HRESULT createOrthoSamplingTool(OrthoSamplingPort port, const void* viewKey, IOrthoProjection* projection,
                                OrthoSamplingTool** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<OrthoSamplingTool> tool;
    tool.attach(new (std::nothrow) OrthoSamplingTool());
    if (!tool)
        return E_OUTOFMEMORY;
    // attach takes the pointer without counting, so this adds the reference the holder gives back.
    // If init fails the holder releases the tool; otherwise detach passes the reference to the
    // caller.
    tool->AddRef();
    VM_RETURN_IF_FAILED(tool->init(std::move(port), viewKey, projection));
    *out = tool.detach();
    return S_OK;
}

std::uint32_t orthoSamplingToolCount() { return static_cast<std::uint32_t>(liveTools().size()); }

// The newest live tool, or null when there is none. The pointer is borrowed, so a caller that
// keeps it must take a reference.
OrthoSamplingTool* currentOrthoSamplingTool() { return liveTools().empty() ? nullptr : liveTools().back(); }

void drawOrthoSamplingTools(const OrthoSamplingView& view, PixelBuffer overlay, ViewTextPainter* text)
{
    // Drawing calls port functions that may create or release tools. The walk uses counted copies,
    // so the list can change and no tool is destroyed in the middle of its draw.
    std::vector<Holder<OrthoSamplingTool>> tools;
    for (OrthoSamplingTool* tool : liveTools())
        tools.emplace_back(tool);
    // One tool's failure does not keep the others from drawing.
    for (const Holder<OrthoSamplingTool>& tool : tools)
        (void)tool->draw(view, overlay, text);
}

void resetOrthoSamplingEntries(const void* viewKey)
{
    // Resetting runs no port callback, so the list is walked directly without taking references.
    for (OrthoSamplingTool* tool : liveTools())
        tool->resetEntriesOf(viewKey);
}

void activateOrthoSamplingTools(const OrthoSamplingView& view)
{
    // An announcement may start or stop a tool: the walk keeps its own
    // references.
    std::vector<Holder<OrthoSamplingTool>> tools;
    for (OrthoSamplingTool* tool : liveTools())
        tools.emplace_back(tool);
    // Each tool activates the view in its own table; a result of S_FALSE or a failure is ignored
    // so that the rest still get their turn.
    for (const Holder<OrthoSamplingTool>& tool : tools)
        (void)tool->activateView(view);
}

} // namespace vm
