/*
 * Draws a two-ended ruler with its 2D and 3D lengths over an ortho view and lets the pointer drag
 * the ends. The ends are kept per view as fractions of the projection's size, in entries that
 * getOrthoMeasureEntry fills on demand and recycles by use. Drawing maps the fractions to window
 * pixels and dragging maps pointer pixels back. getPriority runs the hover and drag state that
 * process and draw read, so it has to see an event before process does; it also remeasures when a
 * drag ends. A list of live tools serves the free functions that draw them and clear a view's
 * entries.
 */
#include "applications/ui/views2d/ortho_measure_tool.h"

#include "applications/core/base/string_object.h"
#include "applications/core/geometry/overlap_tests.h"
#include "applications/document/ortho/ortho_raster_source.h"
#include "applications/ui/views2d/pixel_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace vm {

using ortho_measure::LabelSize;
using ortho_measure::PointF;

namespace {

constexpr std::uint32_t kBlack = 0x000000u;
constexpr std::uint32_t kWhite = 0xFFFFFFu;
// Half length of an end's tick in pixels, longer while that end is hovered or dragged.
constexpr int kTickHovered = 8;
constexpr int kTickPlain = 5;
constexpr int kMaxLabelDecimals = 12;
// Bounds the search for a free label place, so that it ends even when there is none.
constexpr int kMaxLabelSteps = 1000;
// Past this many pixels between the ends the middle of the ruler keeps two
// more boxes free, 20 pixels either side.
constexpr double kLongRuler = 40.0;
// The boxes reach 6 pixels from their centres, so on a horizontal ruler the outer two cover 14 to
// 26 pixels from the middle.
constexpr double kMiddleOffset = 20.0;
constexpr double kTickClearance = 6.0;
constexpr double kMiddleHalfBox = 6.0;

// The tools alive now, for the resets of views that go away.
std::vector<OrthoMeasureTool*>& liveTools()
{
    // The pointers are not owned: the constructor adds a tool and the destructor takes it out. No
    // lock guards the list, so tools have to be made, used and destroyed on one thread.
    static std::vector<OrthoMeasureTool*> tools;
    return tools;
}

bool isOrthoKind(std::int32_t kind) { return kind == kOrthoViewKind || kind == kOrthoIndexedViewKind; }

std::u16string asciiToU16(const char* text)
{
    std::u16string out;
    // The step through unsigned char keeps a byte above 127 from being sign-extended.
    for (; *text; ++text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return out;
}

// A null string or a failed read gives an empty text, so a measurement can go on without a unit
// name.
std::u16string textOf(IString* string)
{
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    if (!string || FAILED(string->GetBuffer(&chars, &count)) || !chars)
        return {};
    return std::u16string(chars, static_cast<std::size_t>(string->GetLength()));
}

// Differences of points narrowed to floats, as the labels show them.
float floatDistance(const Vector3& a, const Vector3& b)
{
    const float dx = static_cast<float>(a.x) - static_cast<float>(b.x);
    const float dy = static_cast<float>(a.y) - static_cast<float>(b.y);
    const float dz = static_cast<float>(a.z) - static_cast<float>(b.z);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The depth under a ruler end: E_FAIL outside the image (or for a position
// no pixel index can hold), S_FALSE for a pixel without data.
HRESULT depthAt(IWICBitmapSource* depth, double px, double py, float* out)
{
    constexpr double kLimit = 1073741824.0; // 2^30: every index of a real raster
    // The negated comparisons make a NaN fail too. This has to come before the casts, which are
    // undefined for a double beyond the 32-bit range.
    if (!(std::fabs(px) < kLimit) || !(std::fabs(py) < kLimit))
        return E_FAIL;
    // A single pixel with its index cut towards zero: position 12.7 reads column 12. Stride and
    // buffer size are therefore both one float.
    const WICRect rect{static_cast<std::int32_t>(px), static_cast<std::int32_t>(py), 1, 1};
    float value = 0.0f;
    VM_RETURN_IF_FAILED(
        depth->CopyPixels(&rect, sizeof(float), sizeof(float), reinterpret_cast<std::uint8_t*>(&value)));
    *out = value;
    // A NaN depth compares false and so counts as no data. The value is stored in either case;
    // callers go by the result.
    return value > kOrthoNoDepth ? S_OK : S_FALSE;
}

ViewRect shifted(const ViewRect& r, std::int32_t by) { return {r.left + by, r.top + by, r.right + by, r.bottom + by}; }

OverlayPoint shifted(OverlayPoint p, std::int32_t by) { return {p.x + by, p.y + by}; }

// One pass of the ruler in one colour; draw makes two, shadow first. kStart and kEnd are the tick
// half lengths at the two ends.
void drawRulerSegment(OrthoMeasurePainter& painter, OverlayPoint s, OverlayPoint e, std::uint32_t colour, int kStart,
                      int kEnd)
{
    painter.drawDottedLine(s, e, colour);
    const double dx = static_cast<double>(e.x) - s.x;
    const double dy = static_cast<double>(e.y) - s.y;
    const double length = std::hypot(dx, dy);
    // Ends on one pixel have no direction to stand the ticks across.
    if (!(length > 0.0))
        return;
    // Unit vector across the ruler: from (10, 20) to (40, 60) the difference is (30, 40), the
    // length 50 and the normal (0.8, -0.6).
    const PointF normal{dy / length, -dx / length};
    OverlayPoint tick[2];
    ortho_measure::tickAt({double(s.x), double(s.y)}, normal, kStart, &tick[0], &tick[1]);
    painter.drawPolyline(tick, 2, colour, 1);
    ortho_measure::tickAt({double(e.x), double(e.y)}, normal, kEnd, &tick[0], &tick[1]);
    painter.drawPolyline(tick, 2, colour, 1);
}

void drawShadowedLabel(ViewTextPainter& text, const std::u16string& label, const ViewRect& rect)
{
    // The black copy, one pixel right and down, goes first; drawn second it would cover the white
    // text.
    text.drawText(label.c_str(), ViewTextLayout::SingleLineCentred, shifted(rect, 1), kBlack);
    text.drawText(label.c_str(), ViewTextLayout::SingleLineCentred, rect, kWhite);
}

ViewRect boxAround(PointF centre, double half)
{
    return {truncateToPixel(centre.x - half), truncateToPixel(centre.y - half), truncateToPixel(centre.x + half),
            truncateToPixel(centre.y + half)};
}

// Sorts the corners, since the segment may run in any direction but a rectangle needs left before
// right and top before bottom.
ViewRect segmentBox(PointF a, PointF b)
{
    return {truncateToPixel(std::min(a.x, b.x)), truncateToPixel(std::min(a.y, b.y)),
            truncateToPixel(std::max(a.x, b.x)), truncateToPixel(std::max(a.y, b.y))};
}

} // namespace

std::u16string formatLengthLabel(double value, const char16_t* unit)
{
    std::u16string label;
    if (!std::isfinite(value)) {
        label = u"\u2014";
    } else {
        int decimals = 1;
        const double magnitude = std::fabs(value);
        if (magnitude > 0.0) {
            // For 0.05 the logarithm is about -1.3, cut to -1, which gives 2 decimals and "0.05";
            // for 0.5 it is cut to 0 and one decimal stays. Zero is kept out above because its
            // logarithm is minus infinity.
            const double exponent = std::log10(magnitude);
            if (exponent < 0.0)
                decimals = std::clamp(1 - static_cast<int>(exponent), 0, kMaxLabelDecimals);
        }
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
        label = asciiToU16(buffer);
    }
    // The space is added even without a unit, so such a label ends in it.
    label += u' ';
    if (unit)
        label += unit;
    return label;
}

// This clears the use count as well, which is why getOrthoMeasureEntry carries the count across a
// reset.
void OrthoMeasureEntry::reset() { *this = OrthoMeasureEntry{}; }

namespace ortho_measure {

// Fractions become offsets from the image centre in units of the longer side, then go through the
// 2 × 3 matrix imageToView. In a 4000 × 3000 image, (1, 1) becomes (2000 / 4000, 1500 / 4000) =
// (0.5, 0.375). An empty image maps to its centre instead of dividing by zero.
OverlayPoint endToWindow(const OrthoMeasureView& view, std::uint32_t w, std::uint32_t h, float u, float v)
{
    const double side = std::max(w, h);
    const double nx = side > 0.0 ? (w * double(u) - w / 2.0) / side : 0.0;
    const double ny = side > 0.0 ? (h * double(v) - h / 2.0) / side : 0.0;
    const double* m = view.imageToView;
    return {truncateToPixel(m[0] * nx + m[1] * ny + m[2] - view.originX),
            truncateToPixel(m[3] * nx + m[4] * ny + m[5] - view.originY)};
}

// Inverse of endToWindow. On false, u and v stay untouched, so a dragged end keeps its last place.
// The fractions are not clamped: pixels off the image give values below 0 or above 1.
bool windowToEnd(const OrthoMeasureView& view, std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y,
                 float* u, float* v)
{
    const double* m = view.imageToView;
    const double det = m[0] * m[4] - m[1] * m[3];
    // With a zero determinant the matrix flattens the image to a line or a point and has no
    // inverse.
    if (w == 0 || h == 0 || det == 0.0 || !std::isfinite(det))
        return false;
    const double px = double(x) + view.originX - m[2];
    const double py = double(y) + view.originY - m[5];
    // Cramer's rule on the 2 × 2 part of the matrix, once the translation has been taken off.
    const double nx = (m[4] * px - m[1] * py) / det;
    const double ny = (m[0] * py - m[3] * px) / det;
    const double side = std::max(w, h);
    *u = static_cast<float>((nx * side + w / 2.0) / w);
    *v = static_cast<float>((ny * side + h / 2.0) / h);
    return true;
}

// The tick runs from k pixels on one side to k + 1 on the other; the 0.5 rounds to the nearest
// pixel. At (100, 50) with normal (0, -1) and k = 5 it goes from (100, 55) to (100, 44).
void tickAt(PointF at, PointF normal, int k, OverlayPoint* from, OverlayPoint* to)
{
    *from = {truncateToPixel(at.x - k * normal.x + 0.5), truncateToPixel(at.y - k * normal.y + 0.5)};
    *to = {truncateToPixel(at.x + (k + 1) * normal.x + 0.5), truncateToPixel(at.y + (k + 1) * normal.y + 0.5)};
}

bool rectanglesOverlap(const ViewRect& a, const ViewRect& b)
{
    return rectsOverlap({a.left, a.top, a.right, a.bottom}, {b.left, b.top, b.right, b.bottom});
}

// Places four labels one after another, each moving away from its origin until it is clear of the
// ticks, the middle of the ruler and the labels placed before it. The sizes come in the order
// start altitude, end altitude, 2D, 3D.
void layoutMeasureLabels(OverlayPoint start, OverlayPoint end, const LabelSize sizes[4], ViewRect out[4])
{
    const PointF s{double(start.x), double(start.y)};
    const PointF e{double(end.x), double(end.y)};
    const double length = std::hypot(e.x - s.x, e.y - s.y);
    // Ends on one pixel give zero directions instead of a division by zero; the labels then stay
    // on their origins.
    const PointF r = length > 0.0 ? PointF{(e.x - s.x) / length, (e.y - s.y) / length} : PointF{};
    const PointF n{-r.y, r.x};
    const PointF mid{(s.x + e.x) / 2.0, (s.y + e.y) / 2.0};
    const auto along = [](PointF p, PointF d, double t) { return PointF{p.x + t * d.x, p.y + t * d.y}; };

    std::vector<ViewRect> taken;
    taken.reserve(9);
    taken.push_back(segmentBox(along(s, n, -kTickClearance), along(s, n, kTickClearance)));
    taken.push_back(segmentBox(along(e, n, -kTickClearance), along(e, n, kTickClearance)));
    taken.push_back(boxAround(mid, kMiddleHalfBox));
    if (length > kLongRuler) {
        taken.push_back(boxAround(along(mid, r, -kMiddleOffset), kMiddleHalfBox));
        taken.push_back(boxAround(along(mid, r, kMiddleOffset), kMiddleHalfBox));
    }

    // The altitudes move outwards past their own ends, the two lengths from the middle to opposite
    // sides of the ruler.
    const PointF origins[4] = {s, e, mid, mid};
    const PointF directions[4] = {{-r.x, -r.y}, r, n, {-n.x, -n.y}};
    for (int i = 0; i < 4; ++i) {
        const std::int32_t w = sizes[i].width;
        const std::int32_t h = sizes[i].height;
        // A label 16 pixels high is tried 0, 8, 16 and so on pixels from its origin. A height
        // below 2 gives a step of 0, so that label stays put.
        const std::int32_t step = h / 2;
        ViewRect rect;
        for (int k = 0; k <= kMaxLabelSteps; ++k) {
            const PointF centre = along(origins[i], directions[i], double(k) * step);
            const std::int32_t left = truncateToPixel(centre.x - w / 2.0);
            const std::int32_t top = truncateToPixel(centre.y - h / 2.0);
            rect = {left, top, left + w, top + h};
            const bool clear = std::none_of(taken.begin(), taken.end(),
                                            [&rect](const ViewRect& other) { return rectanglesOverlap(rect, other); });
            if (clear)
                break;
        }
        // When no place was clear, the last one tried is used. Adding it to the taken rectangles
        // makes later labels avoid it, so the order of the labels decides who gets the nearer
        // place.
        out[i] = rect;
        taken.push_back(rect);
    }
}

} // namespace ortho_measure

OrthoMeasureTool::OrthoMeasureTool() { liveTools().push_back(this); }

OrthoMeasureTool::~OrthoMeasureTool()
{
    auto& tools = liveTools();
    tools.erase(std::remove(tools.begin(), tools.end(), this), tools.end());
    // Balances the setActive(true) of init; a tool that was never given a port reports nothing.
    if (port_.setActive)
        port_.setActive(false);
}

HRESULT OrthoMeasureTool::QueryInterface(const IID& iid, void** out)
{
    // The GUID_NULL test keeps a tool whose identifier is still null from answering to a null id.
    // A null out only asks whether the id is supported, and no reference is taken.
    if ((iid == port_.toolId && iid != GUID_NULL) || iid == kOrthoMeasureToolObjectId) {
        if (out) {
            *out = static_cast<IViewInputHandler*>(this);
            AddRef();
        }
        return S_OK;
    }
    return ComObject::QueryInterface(iid, out);
}

void OrthoMeasureTool::init(OrthoMeasurePort port)
{
    port_ = std::move(port);
    if (port_.setActive)
        port_.setActive(true);
}

HRESULT OrthoMeasureTool::getToolIdentifier(GUID* identifier)
{
    if (!identifier)
        return E_POINTER;
    *identifier = port_.toolId;
    return S_OK;
}

const OrthoMeasureEntry* OrthoMeasureTool::findEntry(const void* viewKey) const
{
    // A null key is refused rather than compared, so it cannot match an entry that has no view.
    for (const OrthoMeasureEntry& entry : entries_)
        if (viewKey && entry.viewKey == viewKey)
            return &entry;
    return nullptr;
}

void OrthoMeasureTool::resetEntriesOf(const void* viewKey)
{
    for (OrthoMeasureEntry& entry : entries_)
        if (viewKey && entry.viewKey == viewKey)
            entry.reset();
}

// Finds or sets up the entry of a view, and counts the use. Returns null, after logging, when the
// view has no usable projection and sampler. The pointer is into the tool's own table, so a later
// call for another view may recycle what it points to.
OrthoMeasureEntry* OrthoMeasureTool::getOrthoMeasureEntry(IUnknown* view, const OrthoMeasureView& record)
{
    const void* key = record.key ? record.key : view;
    OrthoMeasureEntry* entry = nullptr;
    for (OrthoMeasureEntry& candidate : entries_)
        if (candidate.viewKey == key && key)
            entry = &candidate;
    // A view without an entry takes over the least used one, the first of equals.
    if (!entry) {
        entry = &entries_[0];
        for (OrthoMeasureEntry& candidate : entries_)
            if (candidate.useCount < entry->useCount)
                entry = &candidate;
    }
    const auto fail = [this] {
        if (port_.log)
            port_.log(kInvalidOrthoProjectionMessage);
        return nullptr;
    };
    OrthoMeasureContent content;
    // Nothing in the table has changed up to here or in the next check, so a failure leaves the
    // chosen entry to its previous view.
    if (!view || !port_.contentOf || FAILED(port_.contentOf(view, record, &content)) || !content.projection ||
        !content.sampler)
        return fail();
    GUID id = GUID_NULL;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    if (FAILED(content.projection->GetId(&id)) || FAILED(content.projection->GetSize(&w, &h)))
        return fail();
    // Another projection in the same view also starts a new ruler. With the same id the stored
    // sampler, size and ends are kept.
    const bool isNew = entry->viewKey != key || entry->projectionId != id;
    if (isNew) {
        // The new owner inherits the count: an entry recycled at 7 goes on at 8. Starting again at
        // 1 would make the newest entry the next one to be recycled.
        const std::uint32_t uses = entry->useCount;
        entry->reset();
        entry->useCount = uses;
        entry->viewKey = key;
        entry->projection = content.projection;
        entry->sampler = content.sampler;
        entry->content = content.content;
        entry->projectionId = id;
        entry->width = w;
        entry->height = h;
    }
    // Stops at the maximum, since wrapping to 0 would make the busiest entry the first to go.
    if (entry->useCount < 0xFFFFFFFFu)
        ++entry->useCount;
    if (isNew) {
        // The first ruler is level, at half height, from 40 % to 60 % of the visible width: with
        // left 100 and right 1100 it runs from x = 500 to x = 700.
        const ViewRect& r = record.visible;
        const std::int32_t y = r.top + (r.bottom - r.top) / 2;
        const std::int32_t width = r.right - r.left;
        (void)ortho_measure::windowToEnd(record, w, h, r.left + static_cast<std::int32_t>(width * 0.4), y,
                                         &entry->startU, &entry->startV);
        (void)ortho_measure::windowToEnd(record, w, h, r.left + static_cast<std::int32_t>(width * 0.6), y, &entry->endU,
                                         &entry->endV);
        (void)computeOrthoMeasurement(*entry);
    }
    return entry;
}

// Samples the depth under both ends, turns the pixels into export coordinates and stores lengths,
// altitudes and unit. Results are written together at the end, so after a failure measured stays
// false and draw shows the ruler without labels.
HRESULT OrthoMeasureTool::computeOrthoMeasurement(OrthoMeasureEntry& entry)
{
    if (!entry.projection)
        return S_FALSE;
    entry.measured = false;
    if (!entry.sampler)
        return E_FAIL;
    Holder<IWICBitmapSource> depth;
    VM_RETURN_IF_FAILED(port_.depthSource ? port_.depthSource(entry.projection.get(), depth.put())
                                          : createOrthoDepthSource(entry.projection.get(), depth.put()));
    if (!depth)
        return E_FAIL;
    // The pixel positions are taken in single precision, like the ends.
    const float w = static_cast<float>(entry.width);
    const float h = static_cast<float>(entry.height);
    const Vector3 startPixel{entry.startU * w, entry.startV * h, 0.0};
    const Vector3 endPixel{entry.endU * w, entry.endV * h, 0.0};
    float startDepth = 0.0f;
    float endDepth = 0.0f;
    // Both ends need a depth. The first end without one stops the measurement with depthAt's
    // result, S_FALSE for a pixel without data.
    for (const auto& [pixel, out] : {std::pair{startPixel, &startDepth}, std::pair{endPixel, &endDepth}}) {
        const HRESULT hr = depthAt(depth.get(), pixel.x, pixel.y, out);
        if (hr != S_OK)
            return hr;
    }
    IOrthoSampler* sampler = entry.sampler.get();
    // A and B carry the sampled depths and give the 3D length and the altitudes; A0 and B0 are the
    // same pixels at depth 0 and give the 2D length.
    Vector3 points[4]{}; // A, B, A0, B0
    VM_RETURN_IF_FAILED(sampler->PixelToExport(0, 0, {startPixel.x, startPixel.y, startDepth}, &points[0]));
    VM_RETURN_IF_FAILED(sampler->PixelToExport(0, 0, {endPixel.x, endPixel.y, endDepth}, &points[1]));
    VM_RETURN_IF_FAILED(sampler->PixelToExport(0, 0, startPixel, &points[2]));
    VM_RETURN_IF_FAILED(sampler->PixelToExport(0, 0, endPixel, &points[3]));
    // Taken before the geographic branch, which overwrites the points, z included.
    const float startAltitude = static_cast<float>(points[0].z);
    const float endAltitude = static_cast<float>(points[1].z);

    Holder<ICoordinateSystem> system;
    VM_RETURN_IF_FAILED(sampler->GetCoordinateSystem(system.put()));
    bool geographic = false;
    if (system)
        VM_RETURN_IF_FAILED(system->isGeographic(&geographic));
    // Stays 1 for a system that is not geographic, leaving lengths in export units. Otherwise the
    // distance is divided by it: 30.48 at 0.3048 per unit gives 100.
    double unitsToMetre = 1.0;
    if (geographic) {
        for (Vector3& p : points) {
            double xyz[3] = {p.x, p.y, p.z};
            VM_RETURN_IF_FAILED(system->transformPoints(1, xyz));
            p = {xyz[0], xyz[1], xyz[2]};
        }
        VM_RETURN_IF_FAILED(system->getUnitsToMeter(&unitsToMetre));
    }
    const float length3d = static_cast<float>(floatDistance(points[0], points[1]) / unitsToMetre);
    const float length2d = static_cast<float>(floatDistance(points[2], points[3]) / unitsToMetre);

    // This name remains for a projection that is not georeferenced.
    std::u16string unit = u"unit";
    if (entry.projection->IsGeoreferenced()) {
        Holder<ICoordinateSystem> own;
        VM_RETURN_IF_FAILED(entry.projection->GetCoordinateSystem(own.put()));
        if (!own)
            return E_FAIL;
        Holder<IString> name;
        VM_RETURN_IF_FAILED(own->getUnitsShortName(name.put()));
        unit = textOf(name.get());
    }
    entry.length2d = length2d;
    entry.length3d = length3d;
    entry.startAltitude = startAltitude;
    entry.endAltitude = endAltitude;
    entry.unitName = std::move(unit);
    entry.measured = true;
    return S_OK;
}

// Other phases answer S_FALSE, other view kinds E_FAIL. A missing painter or text painter just
// skips its part.
HRESULT OrthoMeasureTool::draw(IUnknown* view, std::uint32_t phase, OrthoMeasurePainter* painter, ViewTextPainter* text)
{
    if (phase != kOrthoMeasureDrawPhase)
        return S_FALSE;
    OrthoMeasureView record;
    if (!port_.viewOf || FAILED(port_.viewOf(view, &record)) || !isOrthoKind(record.viewKind))
        return E_FAIL;
    OrthoMeasureEntry* entry = getOrthoMeasureEntry(view, record);
    if (!entry)
        return E_FAIL;
    const OverlayPoint s = ortho_measure::endToWindow(record, entry->width, entry->height, entry->startU,
                                                      entry->startV);
    const OverlayPoint e = ortho_measure::endToWindow(record, entry->width, entry->height, entry->endU, entry->endV);
    namespace St = OrthoMeasureState;
    // state_ belongs to the tool, not to a view, so a hovered end gets its long tick in each view
    // this tool draws.
    const int kStart = state_ == St::OverStart || state_ == St::DraggingStart ? kTickHovered : kTickPlain;
    const int kEnd = state_ == St::OverEnd || state_ == St::DraggingEnd ? kTickHovered : kTickPlain;
    if (painter) {
        drawRulerSegment(*painter, shifted(s, 1), shifted(e, 1), kBlack, kStart, kEnd);
        drawRulerSegment(*painter, s, e, kWhite, kStart, kEnd);
    }
    if (!entry->measured || !text)
        return S_OK;
    const char16_t* unit = entry->unitName.c_str();
    const std::u16string labels[4] = {
        formatLengthLabel(entry->startAltitude, unit), formatLengthLabel(entry->endAltitude, unit),
        u"2D " + formatLengthLabel(entry->length2d, unit), u"3D " + formatLengthLabel(entry->length3d, unit)};
    LabelSize sizes[4];
    // A label that cannot be measured gets an empty size, so the layout never reads unset values.
    for (int i = 0; i < 4; ++i)
        if (!text->measureText(labels[i].c_str(), ViewTextLayout::SingleLineCentred, record.visible, &sizes[i].width,
                               &sizes[i].height))
            sizes[i] = {};
    ViewRect rects[4];
    ortho_measure::layoutMeasureLabels(s, e, sizes, rects);
    // The altitude labels only keep their places free.
    drawShadowedLabel(*text, labels[2], rects[2]);
    drawShadowedLabel(*text, labels[3], rects[3]);
    return S_OK;
}

// Tests the ends in window pixels, so the reach stays the same at every zoom. The start is tested
// first and wins where both ends are in reach.
std::uint32_t OrthoMeasureTool::hitTest(const OrthoMeasureEntry& entry, const OrthoMeasureView& record, std::int32_t x,
                                        std::int32_t y) const
{
    const auto near = [&](float u, float v) {
        const OverlayPoint p = ortho_measure::endToWindow(record, entry.width, entry.height, u, v);
        // 64 bits, because the square of a distance above 46340 pixels no longer fits in 32.
        const std::int64_t dx = std::int64_t(p.x) - x;
        const std::int64_t dy = std::int64_t(p.y) - y;
        return dx * dx + dy * dy <= kOrthoMeasureHitRadiusSquared;
    };
    if (near(entry.startU, entry.startV))
        return OrthoMeasureState::OverStart;
    if (near(entry.endU, entry.endV))
        return OrthoMeasureState::OverEnd;
    return OrthoMeasureState::Idle;
}

void OrthoMeasureTool::invalidate(IUnknown* view)
{
    if (port_.invalidate)
        port_.invalidate(view);
}

// Besides answering the priority, this moves the state on: idle, over an end, dragging, and back
// to idle on release. Events from views of another kind leave the state as it is, so a drag
// outlasts them.
HRESULT OrthoMeasureTool::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!event || !priority)
        return E_POINTER;
    *priority = ViewInputPriority::NotInterested;
    OrthoMeasureView record;
    if (!port_.viewOf || FAILED(port_.viewOf(event->host, &record)) || !isOrthoKind(record.viewKind))
        return S_OK;
    namespace St = OrthoMeasureState;
    const bool held = (event->modifiers & ViewInputModifier::LeftButton) != 0;
    const std::uint32_t before = state_;
    // A running drag skips the hit test, so the end stays caught even when the pointer outruns it.
    if (state_ == St::DraggingStart || state_ == St::DraggingEnd) {
        if (held) {
            *priority = kOrthoMeasureDragPriority;
            return S_OK;
        }
        state_ = St::Idle;
        // Lengths are measured again here, not on each move, so during a drag the labels show the
        // values from before it.
        if (OrthoMeasureEntry* entry = getOrthoMeasureEntry(event->host, record))
            (void)computeOrthoMeasurement(*entry);
        invalidate(event->host);
        return S_OK;
    }
    OrthoMeasureEntry* entry = getOrthoMeasureEntry(event->host, record);
    state_ = entry ? hitTest(*entry, record, event->x, event->y) : St::Idle;
    // Only a press over an end starts a drag; moving onto an end with the button already down just
    // highlights it.
    if (held && event->kind == ViewInputKind::Press && state_ != St::Idle) {
        state_ = state_ == St::OverStart ? St::DraggingStart : St::DraggingEnd;
        *priority = kOrthoMeasureDragPriority;
    }
    // Repaints on a change of state only, not on every pointer move.
    if (state_ != before)
        invalidate(event->host);
    return S_OK;
}

// Acts on the state getPriority left: a held move puts the dragged end under the pointer, and any
// state but idle repaints the view.
HRESULT OrthoMeasureTool::process(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    namespace St = OrthoMeasureState;
    if (state_ == St::Idle)
        return S_OK;
    const bool dragging = state_ == St::DraggingStart || state_ == St::DraggingEnd;
    const bool held = (event->modifiers & ViewInputModifier::LeftButton) != 0;
    OrthoMeasureView record;
    if (dragging && held && event->kind == ViewInputKind::Move && port_.viewOf &&
        SUCCEEDED(port_.viewOf(event->host, &record)) && isOrthoKind(record.viewKind)) {
        if (OrthoMeasureEntry* entry = getOrthoMeasureEntry(event->host, record)) {
            const bool start = state_ == St::DraggingStart;
            float& u = start ? entry->startU : entry->endU;
            float& v = start ? entry->startV : entry->endV;
            (void)ortho_measure::windowToEnd(record, entry->width, entry->height, event->x, event->y, &u, &v);
        }
    }
    invalidate(event->host);
    return S_OK;
}

// Nothing to set up or drop per view: entries are made on first use and cleared through
// resetEntriesOf.
HRESULT OrthoMeasureTool::attach(IUnknown*) { return S_OK; }

HRESULT OrthoMeasureTool::detach(IUnknown*) { return S_OK; }

HRESULT createOrthoMeasureTool(OrthoMeasurePort port, OrthoMeasureTool** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* tool = new (std::nothrow) OrthoMeasureTool();
    if (!tool)
        return E_OUTOFMEMORY;
    // This reference is the caller's to release. It is taken before init, whose setActive callback
    // could otherwise take and release the last one.
    tool->AddRef();
    tool->init(std::move(port));
    *out = tool;
    return S_OK;
}

std::uint32_t orthoMeasureToolCount() { return static_cast<std::uint32_t>(liveTools().size()); }

void drawOrthoMeasureTools(IUnknown* view, OrthoMeasurePainter* painter, ViewTextPainter* text)
{
    // A tool may go while another draws: draw from a held copy.
    std::vector<Holder<OrthoMeasureTool>> tools;
    for (OrthoMeasureTool* tool : liveTools())
        tools.emplace_back(tool);
    // Results are ignored so that one tool's failure does not keep the others from drawing.
    for (const Holder<OrthoMeasureTool>& tool : tools)
        (void)tool->draw(view, kOrthoMeasureDrawPhase, painter, text);
}

// Has to run before the key can be used again: a new view with the same key and projection id
// would otherwise take over the old ruler. It also lets go of the entry's projection and sampler.
void resetOrthoMeasureEntry(const void* viewKey)
{
    for (OrthoMeasureTool* tool : liveTools())
        tool->resetEntriesOf(viewKey);
}

} // namespace vm
