/*
 * Turns one ortho document into what a 2-D view needs: layer image names, colour maps, value
 * limits, a unit, camera matrices and a scale bar. Free functions do the arithmetic, and
 * OrthoViewContent holds the shown document and feeds them. setSource fills that state and later
 * calls read it, mostly failing or falling back while no projection is held. prepareForState must
 * run before getViewMatrix and getZoomValue, which return what it stored. Drawing the overlay also
 * starts the volume statistics, whose stored result comes back to the views as a broadcast event.
 */
#include "applications/ui/views2d/ortho_view_content.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/geometry/box_tables.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/ortho/region_parameters.h"
#include "applications/ortho/ortho_layer_images.h"
#include "applications/ui/views2d/tiled_image.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace vm {
namespace {

constexpr std::uint32_t kBlack = 0x000000u;
constexpr std::uint32_t kWhite = 0xFFFFFFu;
constexpr std::uint32_t kNoProjectionWidth = 160;
constexpr std::uint32_t kNoProjectionHeight = 120;
// Caps the precision that formatScaleLength passes to snprintf, so a tiny length cannot ask for
// hundreds of decimals.
constexpr std::int32_t kMaximumDecimals = 12;
constexpr char16_t kNotFinite[] = u"\u2014";

// Each byte becomes one UTF-16 unit, which is right for the ASCII that snprintf produces here but
// would garble UTF-8. The cast through unsigned char keeps bytes above 127 from sign-extending.
// The text must not be null.
std::u16string widen(const char* text)
{
    std::u16string out;
    for (const char* p = text; *p; ++p)
        out.push_back(char16_t(static_cast<unsigned char>(*p)));
    return out;
}

bool sameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The diagonal of a 4 × 4 array sits at indices 0, 5, 10 and 15, the multiples of 5.
void identity4(float out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Computes a times b on row-major arrays. The sum is built in a local array first, so out may be
// the same array as a or b.
void multiply4(const float a[16], const float b[16], float out[16])
{
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k)
                s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    std::copy(r, r + 16, out);
}

// Built on the first call and shared afterwards. Initialisation of a local static is thread-safe
// in C++, so no lock is needed.
const BoxTables& orientationTables()
{
    static const BoxTables tables = [] {
        BoxTables made{};
        initBoxTables(made);
        return made;
    }();
    return tables;
}

Vector4f scaledRow(const Vector4f& row, float factor)
{
    return {row.x * factor, row.y * factor, row.z * factor, row.w * factor};
}

// The w component is left out, since only the spatial part of an axis has a length.
float rowLength(const Vector4f& row) { return std::sqrt(row.x * row.x + row.y * row.y + row.z * row.z); }

} // namespace

// Builds the matrix that takes a world point, as a row vector, to image coordinates. The rows of
// the basis are the box axes and its centre, so the inverse yields the coordinates along those
// axes, and scaling turns the first two into pixels. axisLengths receives the unscaled world
// lengths of the image's x and y axes, which prepareForState uses for its zoom value. Fails with
// E_FAIL for a flat box, whose basis has no inverse.
HRESULT orthoRegionCameraMatrix(const Matrix4f& region, const float scene[16], std::uint32_t orientation,
                                std::uint32_t width, std::uint32_t height, float out[16], float axisLengths[2])
{
    if (!scene || !out || !axisLengths)
        return E_POINTER;
    // The orientation indexes the table directly below; 0 to 23 are the 24 ways to turn a box onto
    // its axes.
    if (orientation > 23)
        return E_INVALIDARG;
    Matrix4f placed{};
    Matrix4f sceneMatrix{};
    std::copy(scene, scene + 16, sceneMatrix.m);
    multiplyMatrix4f(placed, region, sceneMatrix);
    const BoxTables& tables = orientationTables();
    Vector4f rows[3];
    float signs[3];
    for (int r = 0; r < 3; ++r) {
        // Each code names a box axis and a direction: axisOfCode picks the row of the placed box
        // and signOfCode says whether it is flipped.
        const std::uint32_t code = tables.orientations[orientation][r];
        rows[r] = placed.row(int(tables.axisOfCode[code]));
        signs[r] = tables.signOfCode[code];
    }
    // Image x along its row, image y up (the row points down the image),
    // the viewing axis towards the viewer.
    Matrix4f basis{};
    basis.setRow(0, scaledRow(rows[0], signs[0]));
    basis.setRow(1, scaledRow(rows[1], -signs[1]));
    basis.setRow(2, scaledRow(rows[2], -signs[2]));
    basis.setRow(3, placed.row(3));
    Matrix4f inverse{};
    Vector4f determinant{};
    invertMatrix4f(inverse, &determinant, basis);
    // Written as a negated comparison so that a NaN determinant is refused along with zero.
    if (!(std::fabs(determinant.x) > 0.0f) || !std::isfinite(determinant.x))
        return E_FAIL;
    // With row vectors, column 0 produces x and column 1 produces y, so scaling these columns
    // scales the result. Column 2, the depth along the viewing axis, keeps its units of one axis
    // length.
    for (int r = 0; r < 4; ++r) {
        inverse(r, 0) *= float(width);
        inverse(r, 1) *= float(height);
    }
    std::copy(inverse.m, inverse.m + 16, out);
    axisLengths[0] = rowLength(rows[0]);
    axisLengths[1] = rowLength(rows[1]);
    return S_OK;
}

// Makes the key under which a layer's image is asked of the image cache. Every layer other than
// kOrthoShownImage gets the same "_1.png" name, so depth and altitude share one depth image and
// differ only in the colour map. The text has 49 characters and fits the buffer.
std::u16string orthoLayerImageName(const GUID& id, std::uint32_t layer)
{
    char text[64];
    const bool colour = layer == kOrthoShownImage;
    std::snprintf(text, sizeof text, "*%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X_%i.%s$ortho",
                  unsigned(id.Data1), unsigned(id.Data2), unsigned(id.Data3), id.Data4[0], id.Data4[1], id.Data4[2],
                  id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7], colour ? 0 : 1,
                  colour ? "jpg" : "png");
    return widen(text);
}

std::int32_t pyramidLevelForZoom(double zoom)
{
    if (!(zoom > 0.0) || !std::isfinite(zoom))
        return 0;
    const double level = std::log2(1.0 / zoom);
    if (!(level > 0.0))
        return 0;
    return level >= 30.0 ? 30 : std::int32_t(level);
}

// Unlike pyramidLevelForZoom, a scale of zero or below gives the coarsest level, 30, while NaN
// falls into the first test and gives 0. The quotient is taken in float.
std::int32_t levelForScale(double scale)
{
    if (!(scale < 1.0))
        return 0;
    if (!(scale > 0.0))
        return 30;
    const float level = float(std::log(1.0 / scale)) / float(std::log(2.0));
    return level >= 30.0f ? 30 : std::max(0, std::int32_t(level));
}

// Adds 1/128 of the depth on both sides of the box, so a depth of 128 gives -65 to 65.
// acceptsDepth compares strictly, and the margin lets values lying exactly on the box's faces
// pass.
void orthoDepthLimits(double depth, float* low, float* high)
{
    const double half = depth / 2 + depth / 128;
    *low = float(-half);
    *high = float(half);
}

// The margin is 1/128 of the range at each end: 0 to 256 becomes -2 to 258. An empty range stays
// empty.
void widenAltitudeLimits(double low, double high, double* outLow, double* outHigh)
{
    const double margin = (high - low) * 2 / 256;
    *outLow = low - margin;
    *outHigh = high + margin;
}

// Stops at the ends instead of wrapping: index 3 of 5 with offset 20 gives 4. The sum is formed in
// 64 bits so a large offset cannot overflow. A count of zero also returns 0, which is then no
// valid index, so callers must check for an empty list themselves.
std::int32_t clampedNavigationIndex(std::int32_t index, std::int32_t count, std::int32_t offset)
{
    if (count <= 0)
        return 0;
    const std::int64_t next = std::int64_t(index) + offset;
    return std::int32_t(std::clamp<std::int64_t>(next, 0, count - 1));
}

// Steps to the next layer and returns to the image after the altitude; a value beyond the altitude
// restarts there too.
std::uint32_t nextOrthoLayer(std::uint32_t layer)
{
    return layer >= kOrthoShownAltitude ? kOrthoShownImage : layer + 1;
}

// The view bit is set in every case. The region bit needs a shown projection as well as the user's
// switch, while the pivot bit follows its switch alone.
std::uint32_t orthoRenderFlags(bool showRegion, bool projectionShown, bool showPivot)
{
    std::uint32_t flags = kOrthoRenderView;
    if (showRegion && projectionShown)
        flags += kOrthoRenderRegion;
    if (showPivot)
        flags += kOrthoRenderPivot;
    return flags;
}

// Counts the decimals needed to show the leading digit of a power of ten, the kind of length
// layoutOrthoScaleBar passes: 0.01 gives 2 and 100 gives 0. Zero gives 1, and -1 tells
// formatScaleLength that the length is not finite.
std::int32_t lengthDecimals(double length)
{
    if (!std::isfinite(length))
        return -1;
    const double magnitude = std::fabs(length);
    if (magnitude == 0.0)
        return 1;
    const double exponent = std::log10(magnitude);
    if (exponent >= 0.0)
        return 0;
    const double decimals = -std::trunc(exponent);
    return decimals >= kMaximumDecimals ? kMaximumDecimals : std::int32_t(decimals);
}

// The blank between number and unit is part of the format, so 0.01 with unit "m" reads "0.01 m". A
// length that is not finite becomes a lone dash without the unit.
std::u16string formatScaleLength(double length, const std::u16string& unit)
{
    const std::int32_t decimals = lengthDecimals(length);
    if (decimals < 0)
        return kNotFinite;
    char text[96];
    std::snprintf(text, sizeof text, "%.*f ", int(decimals), length);
    return widen(text) + unit;
}

// The root of the absolute determinant is the scale of a uniform transform whatever its rotation
// or mirroring; a pure scaling by 2 has determinant 4 and gives 2.
double orthoViewZoom(const ItemViewState& view)
{
    const Affine2D& m = view.matrix;
    return std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
}

// Picks the largest power of ten that fits in half the width, so the bar covers between a
// twentieth and a half of the area. Example: an area 1000 × 800 at (0, 0), zoom 2000, image side
// 4000 and 0.3 units per pixel. Half the width then covers 500 / 0.5 * 0.3 = 300 units, the bar
// stands for 100 and is 166 pixels long. Whenever no sensible bar exists, the result keeps drawn
// false.
OrthoScaleBar layoutOrthoScaleBar(const ClientRect2D& area, double zoom, double imageSide, double unitsPerPixel,
                                  const std::u16string& unit)
{
    OrthoScaleBar bar;
    // The area's right and bottom edges are inclusive, so a width of 1000 runs from 0 to 999.
    const std::int32_t w = area.right - area.left + 1;
    const std::int32_t h = area.bottom - area.top + 1;
    if (w <= 0 || h <= 0 || !(imageSide > 0.0))
        return bar;
    // zoom is per normalised image unit, where the larger side is 1; dividing by that side gives
    // view pixels per image pixel.
    const double z = zoom / imageSide;
    const double e = unitsPerPixel;
    const double g = double(std::uint32_t(w) / 2u) / z * e;
    // Also catches a zero zoom, which makes g infinite, and zero or NaN units per pixel, before
    // the logarithm is taken.
    if (!(g > 0.0) || !std::isfinite(g))
        return bar;
    const double length = std::pow(10.0, std::floor(std::log10(g)));
    const double pixels = length / e * z;
    // The upper bound keeps the conversion to int32 defined and leaves room for the coordinate
    // sums that follow.
    if (!(length > 0.0) || !std::isfinite(pixels) || pixels < 0.0 || pixels > double(INT_MAX / 4))
        return bar;
    bar.drawn = true;
    bar.groundLength = length;
    bar.pixels = std::int32_t(pixels);
    // In the example above the tick half height is 800 / 100 / 2 = 4, which puts the bar at y =
    // 29, its left end at 500 - 83 = 417 and the label between y = 33 and 53.
    bar.halfTick = (h / 100) / 2;
    bar.y = area.top + 25 + bar.halfTick;
    bar.x0 = area.left + w / 2 - bar.pixels / 2;
    bar.label = formatScaleLength(length, unit);
    bar.labelRect = {area.left, bar.y + bar.halfTick, area.left + w, bar.y + bar.halfTick + 20};
    return bar;
}

void drawOrthoScaleBar(const OrthoScaleBar& bar, OrthoOverlayPainter& painter)
{
    if (!bar.drawn)
        return;
    const auto strokes = [&](std::int32_t shift, std::uint32_t colour) {
        const std::int32_t x0 = bar.x0 + shift;
        const std::int32_t x1 = bar.x0 + bar.pixels + shift;
        const std::int32_t y = bar.y + shift;
        painter.drawLine(x0, y, x1, y, colour);
        painter.drawLine(x0, y - bar.halfTick, x0, y + bar.halfTick, colour);
        painter.drawLine(x1, y - bar.halfTick, x1, y + bar.halfTick, colour);
    };
    // The black copy, one pixel down and right, must come first so that the white strokes lie over
    // it and stay readable on light and dark images. The label follows the same order.
    strokes(1, kBlack);
    strokes(0, kWhite);
    ClientRect2D shadow = bar.labelRect;
    shadow.left += 1, shadow.right += 1, shadow.top += 1, shadow.bottom += 1;
    painter.drawText(shadow, bar.label, kBlack);
    painter.drawText(bar.labelRect, bar.label, kWhite);
}

// Maps the rectangle to the clip range -1 to 1, for row vectors with the translation in the last
// row. At width 800 and left 0, x = 400 gives 0. Depths from -10000 to 10000 map to 0 to 1 through
// the factor 5e-5 and the offset 0.5. An empty side gets scale 0 instead of a division by zero.
void orthoViewProjectionMatrix(const ClientRect2D& rect, float out[16])
{
    identity4(out);
    const float width = float(rect.right - rect.left);
    const float height = float(rect.bottom - rect.top);
    out[0] = width != 0.0f ? 2.0f / width : 0.0f;
    out[5] = height != 0.0f ? 2.0f / height : 0.0f;
    out[10] = 5e-5f;
    out[12] = -float(rect.left) * out[0] - 1.0f;
    out[13] = -float(rect.top) * out[5] - 1.0f;
    out[14] = 0.5f;
}

// Takes the camera's image coordinates to view pixels with y pointing up. The camera gives a full
// width for one region axis, which reaches only from the centre to the edge of the image, hence
// the halved scale for x and y. The centre's y is measured from the rectangle's bottom because
// client coordinates grow downwards.
void orthoViewMatrix(double zoom, std::uint32_t width, std::uint32_t height, double cx, double cy,
                     const ClientRect2D& rect, float out[16])
{
    identity4(out);
    const std::uint32_t side = std::max(width, height);
    const float s = side ? float(zoom / double(side)) : 0.0f;
    out[0] = s / 2;
    out[5] = s / 2;
    out[10] = s;
    out[12] = float(cx - rect.left);
    out[13] = float(rect.bottom - cy);
    out[14] = 0.0f;
}

// --- OrthoViewContent ---

HRESULT createOrthoViewContent(OrthoViewContent** out, OrthoContentServices services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* content = new (std::nothrow) OrthoViewContent();
    if (!content)
        return E_OUTOFMEMORY;
    // Takes the caller's reference before init runs, so a failure can give the object up through
    // Release.
    content->AddRef();
    const HRESULT hr = content->init(std::move(services));
    if (FAILED(hr)) {
        content->Release();
        return hr;
    }
    *out = content;
    return S_OK;
}

HRESULT OrthoViewContent::init(OrthoContentServices services)
{
    services_ = std::move(services);
    // The link is shared and points back to the content without owning it, so it can outlive the
    // content. The destructor clears the pointer.
    link_ = std::make_shared<OrthoStatisticsLink>();
    link_->content = this;
    return S_OK;
}

OrthoViewContent::~OrthoViewContent()
{
    // Cleared before the task is cancelled, so whoever still holds the link finds null instead of
    // a content that is being destroyed.
    if (link_)
        link_->content = nullptr;
    if (statisticsTask_)
        statisticsTask_->cancelOrthoVolumes();
    statisticsTask_.reset();
}

HRESULT OrthoViewContent::getProjection(IOrthoProjection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!projection_)
        return E_FAIL;
    *out = Holder<IOrthoProjection>(projection_).detach();
    return S_OK;
}

HRESULT OrthoViewContent::getSampler(IOrthoSampler** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!sampler_)
        return E_FAIL;
    *out = Holder<IOrthoSampler>(sampler_).detach();
    return S_OK;
}

// Sizes, limits, unit and names keep their last values, so readers must test projection_ or a map
// before relying on them.
void OrthoViewContent::releaseShown()
{
    document_.reset();
    sampler_.reset();
    projection_.reset();
    depthMap_.reset();
    altitudeMap_.reset();
}

void OrthoViewContent::broadcast(std::uint32_t code, void* data)
{
    if (services_.broadcast)
        services_.broadcast(code, data);
}

// The flags are read at the moment of sending, so callers change their state first. The change
// record lives on the stack, and a receiver must not keep its address.
void OrthoViewContent::broadcastViewChanged()
{
    OrthoViewChange change{getRenderFlags(), this};
    broadcast(kOrthoEventViewChanged, &change);
}

// A layer beyond the altitude is clamped to it. Without a projection the choice is only
// remembered, and setSource applies it later. With one, the image names are rebuilt from the
// projection's id before listeners are told, since they may ask for images at once.
void OrthoViewContent::setLayer(std::uint32_t layer)
{
    layer_ = layer > kOrthoShownAltitude ? kOrthoShownAltitude : layer;
    if (!projection_)
        return;
    GUID id{};
    if (FAILED(projection_->GetId(&id)))
        return;
    for (std::uint32_t i = 0; i < 3; ++i)
        names_[i] = orthoLayerImageName(id, i);
    broadcast(kOrthoEventLayerChanged, this);
}

// Loads everything derived from a document in dependency order: projection, sampler and size, then
// limits, then the colour maps built from them. Null empties the view and announces that. Passing
// the document already shown loads nothing and just announces the layer again.
HRESULT OrthoViewContent::setSource(IOrthoDocument* document)
{
    if (document && document == document_.get()) {
        setLayer(layer_);
        return S_OK;
    }
    releaseShown();
    if (!document) {
        broadcastViewChanged();
        return S_OK;
    }
    Holder<IOrthoParameters> parameters;
    // An empty projection makes readValueAtPoint answer S_FALSE without requesting any image.
    if (SUCCEEDED(document->getExportSettings(parameters.put())) && parameters && parameters->getRecord())
        notRendered_ = parameters->getRecord()->bEmpty;
    document_.retain(document);
    VM_RETURN_IF_FAILED(document->getOrthoProjection(projection_.put()));
    if (!projection_)
        return E_FAIL;
    VM_RETURN_IF_FAILED(createOrthoSampler(projection_.get(), sampler_.put()));
    VM_RETURN_IF_FAILED(projection_->GetSize(&width_, &height_));

    index_ = 0;
    GUID id{};
    document->getId(&id);
    GUID componentId{};
    document->getComponentId(&componentId);
    (void)componentId;
    // Finds the document's place in the list of the first component that contains it. A component
    // whose list cannot be read is skipped, and the index stays 0 when none contains it.
    if (services_.componentCount && services_.componentProjections) {
        const std::int32_t count = services_.componentCount();
        for (std::int32_t c = 0; c < count; ++c) {
            std::vector<GUID> ids;
            if (FAILED(services_.componentProjections(c, &ids)))
                continue;
            const auto at = std::find_if(ids.begin(), ids.end(), [&](const GUID& g) { return sameGuid(g, id); });
            if (at != ids.end()) {
                index_ = std::int32_t(at - ids.begin());
                break;
            }
        }
    }

    unit_ = u"unit";
    if (projection_->IsGeoreferenced()) {
        Holder<ICoordinateSystem> system;
        StringHolder shortName;
        if (SUCCEEDED(projection_->GetCoordinateSystem(system.put())) && system &&
            SUCCEEDED(system->getUnitsShortName(shortName.put())) && shortName) {
            const char16_t* chars = nullptr;
            std::uint64_t count = 0;
            // The count includes the terminating null, so "m" arrives as 2 and one character is
            // copied. An empty name leaves the default unit in place.
            if (SUCCEEDED(shortName->GetBuffer(&chars, &count)) && chars && count > 1)
                unit_.assign(chars, std::size_t(count - 1));
        }
    }
    double extents[2] = {0.0, 0.0};
    if (SUCCEEDED(document->getScaledExtents(extents))) {
        unitsPerPixel_[0] = extents[0];
        unitsPerPixel_[1] = extents[1];
    }

    OrthoFrame frame{};
    VM_RETURN_IF_FAILED(projection_->GetFrame(&frame));
    orthoDepthLimits(frame.depth, &depthLimits_[0], &depthLimits_[1]);
    Holder<IElevationColourSource> depthSource;
    // The colour ramp spans exactly the box's depth, while depthLimits_ is slightly wider.
    VM_RETURN_IF_FAILED(createDepthColourSource(float(-frame.depth / 2), float(frame.depth / 2), depthSource.put()));
    VM_RETURN_IF_FAILED(depthSource->QueryInterface(IColourRange::IID_, reinterpret_cast<void**>(depthMap_.put())));

    Matrix4 matrix{};
    VM_RETURN_IF_FAILED(sampler_->GetExportMatrix(0, 0, &matrix));
    double lowest = 0.0, highest = 0.0;
    // Needs depthLimits_, so it must follow orthoDepthLimits. The colour source receives the bare
    // range, and only the stored limits are widened afterwards.
    getOrthoAltitudeRange(matrix, width_, height_, double(depthLimits_[0]), double(depthLimits_[1]), &lowest, &highest);
    Holder<IElevationColourSource> altitudeSource;
    VM_RETURN_IF_FAILED(createAltitudeColourSource(matrix, lowest, highest, altitudeSource.put()));
    VM_RETURN_IF_FAILED(
        altitudeSource->QueryInterface(IColourRange::IID_, reinterpret_cast<void**>(altitudeMap_.put())));
    widenAltitudeLimits(lowest, highest, &altitudeLimits_[0], &altitudeLimits_[1]);

    // Announced last, when the projection, limits and both maps are in place for any listener that
    // reads them back.
    setLayer(layer_);
    broadcastViewChanged();
    return S_OK;
}

// The inverse view transform gives coordinates from the image centre in units of the larger side.
// For a 4000 × 3000 image, (0.25, -0.25) becomes pixel (3000, 500). The level comes from view
// pixels per image pixel: a zoom of 1000 over 4000 is 0.25, so level 2. The outputs are written
// even when E_FAIL reports that no projection is shown, and the pixel may lie outside the image.
HRESULT OrthoViewContent::viewPointToImagePixel(const ItemViewState& view, double x, double y, double* pixelX,
                                                double* pixelY, std::int32_t* level)
{
    if (!pixelX || !pixelY)
        return E_POINTER;
    double nx = 0.0, ny = 0.0;
    applyAffine(view.inverse, x, y, &nx, &ny);
    const double side = double(std::max(width_, height_));
    *pixelX = nx * side + double(width_) / 2;
    *pixelY = ny * side + double(height_) / 2;
    if (level)
        *level = pyramidLevelForZoom(orthoViewZoom(view) / (side > 0.0 ? side : 1.0));
    return projection_ ? S_OK : E_FAIL;
}

double OrthoViewContent::getLayerMinimum()
{
    return layer_ == kOrthoShownDepth ? double(depthLimits_[0]) : altitudeLimits_[0];
}

double OrthoViewContent::getLayerMaximum()
{
    return layer_ == kOrthoShownDepth ? double(depthLimits_[1]) : altitudeLimits_[1];
}

// Any layer but depth addresses the altitude map. The statistics are dropped after a successful
// change because they are computed for a range; startStatisticsIfUnset can then start them anew.
HRESULT OrthoViewContent::setDisplayRange(double low, double high)
{
    IColourRange* map = layer_ == kOrthoShownDepth ? depthMap_.get() : altitudeMap_.get();
    if (!map)
        return E_FAIL;
    VM_RETURN_IF_FAILED(map->setRange(low, high));
    resetStatistics();
    return S_OK;
}

// At most one task runs at a time, and a call during a run succeeds without starting another. The
// range comes from the depth map even while the altitude layer is shown.
HRESULT OrthoViewContent::startStatistics()
{
    if (statisticsTask_)
        return S_OK;
    if (!depthMap_ || !projection_)
        return E_FAIL;
    if (!services_.startStatistics)
        return E_UNEXPECTED;
    double low = 0.0, high = 0.0;
    VM_RETURN_IF_FAILED(depthMap_->getRange(&low, &high));
    GUID id{};
    VM_RETURN_IF_FAILED(projection_->GetId(&id));
    return services_.startStatistics(this, id, low, high, statisticsTask_.put());
}

// Called on every overlay draw, so it must return quickly once a task runs or a result is stored.
// A negative first value means unset, as resetStatistics leaves it.
HRESULT OrthoViewContent::startStatisticsIfUnset()
{
    if (!projection_ || getLayerKind() != 3 || statisticsTask_ || statistics_[0] >= 0.0)
        return S_FALSE;
    return startStatistics();
}

void OrthoViewContent::resetStatistics()
{
    // The run number advances before the cancel, so a holder of the link can tell a result of the
    // old run from one of the next.
    if (link_)
        ++link_->run;
    if (statisticsTask_)
        statisticsTask_->cancelOrthoVolumes();
    statisticsTask_.reset();
    for (double& value : statistics_)
        value = -1.0;
    statisticsUnit_.reset();
}

void OrthoViewContent::storeStatistics(const OrthoVolumeResult& result)
{
    statistics_[0] = result.cut;
    statistics_[1] = result.fill;
    statistics_[2] = result.area2d;
    statistics_[3] = result.area3d;
    statisticsUnit_ = result.unit;
    // The task is dropped before the broadcast, so a listener sees the finished state and not a
    // run still in progress.
    statisticsTask_.reset();
    broadcast(kOrthoEventStatisticsStored, primary());
}

// The image layer has no colour map and gives E_FAIL, whereas getMapRange falls back to the
// altitude map for it.
HRESULT OrthoViewContent::getLayerColourSource(IElevationColourSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IColourRange* map = layer_ == kOrthoShownDepth      ? depthMap_.get()
                        : layer_ == kOrthoShownAltitude ? altitudeMap_.get()
                                                        : nullptr;
    if (!map)
        return E_FAIL;
    return map->QueryInterface(IElevationColourSource::IID_, reinterpret_cast<void**>(out));
}

HRESULT OrthoViewContent::getColourBarImage(const std::uint32_t** ramp)
{
    if (!ramp)
        return E_POINTER;
    *ramp = nullptr;
    IColourRange* map = layer_ == kOrthoShownDepth      ? depthMap_.get()
                        : layer_ == kOrthoShownAltitude ? altitudeMap_.get()
                                                        : nullptr;
    if (!map)
        return E_FAIL;
    *ramp = map->rawRamp();
    return *ramp ? S_OK : E_FAIL;
}

HRESULT OrthoViewContent::getMapRange(double* low, double* high)
{
    if (!low || !high)
        return E_POINTER;
    IColourRange* map = layer_ == kOrthoShownDepth ? depthMap_.get() : altitudeMap_.get();
    if (!map)
        return E_FAIL;
    return map->getRange(low, high);
}

// For the depth layer the two ends are converted to world heights at pixel (0, 0). They are not
// sorted, so low can exceed high when height falls with growing depth.
HRESULT OrthoViewContent::getDisplayRange(double* low, double* high)
{
    VM_RETURN_IF_FAILED(getMapRange(low, high));
    if (layer_ == kOrthoShownDepth && sampler_) {
        // Depths become world heights through the sampler.
        const Vector3 a = sampler_->PixelToWorld(Vector3{0.0, 0.0, *low});
        const Vector3 b = sampler_->PixelToWorld(Vector3{0.0, 0.0, *high});
        *low = a.z;
        *high = b.z;
    }
    return S_OK;
}

std::uint32_t OrthoViewContent::getLayerKind()
{
    return (layer_ == kOrthoShownDepth || layer_ == kOrthoShownAltitude) ? 3u : 2u;
}

HRESULT OrthoViewContent::setImageTransform(const double transform[6])
{
    if (!transform)
        return E_POINTER;
    std::copy(transform, transform + 6, transform_);
    return S_OK;
}

// The value is a raw depth, so the depth map's range applies on the altitude layer too; the image
// layer uses the full box limits. Both bounds are exclusive, and NaN fails both comparisons.
bool OrthoViewContent::acceptsDepth(float value) const
{
    double low = depthLimits_[0], high = depthLimits_[1];
    if (layer_ != kOrthoShownImage && depthMap_)
        depthMap_->getRange(&low, &high);
    return double(value) > low && double(value) < high;
}

// Reads the depth under a pixel from tiles already in the cache, finest level first. S_OK means a
// tile was found, though the value stays kOrthoNoValue if acceptsDepth refuses it.
// kOrthoValueLoading means a request was queued, and S_FALSE that nothing can be read or
// requested.
HRESULT OrthoViewContent::readValueAtPoint(std::int32_t level, IImageRequester* requester, std::uint32_t cookie,
                                           OrthoReadout* readout)
{
    if (!readout)
        return E_POINTER;
    readout->value = kOrthoNoValue;
    readout->weight = 1.0f;
    IViewImageLoader* cache = services_.imageCache ? services_.imageCache() : nullptr;
    if (!cache || !projection_ || notRendered_)
        return S_FALSE;
    if (layer_ == kOrthoShownImage && cache->hasImage(names_[0].c_str(), kImageKindDeepZoomColour) <= 0)
        return S_FALSE;
    // The positive form inside the negation also turns away NaN coordinates, which must not reach
    // the integer conversion below.
    if (!(readout->x >= 0.0f && readout->y >= 0.0f && readout->x < float(width_) && readout->y < float(height_)))
        return S_FALSE;
    const std::int32_t x = std::int32_t(readout->x);
    const std::int32_t y = std::int32_t(readout->y);
    const char16_t* name = names_[1].c_str();
    Holder<ILoaderImage> depth;
    // The depth image itself has to be loaded before its tiles can be looked up, so the first call
    // may only request it.
    if (FAILED(cache->getLoadedImage(name, kImageKindDeepZoomDepth, depth.put())) || !depth) {
        if (requester && SUCCEEDED(cache->requestImage(name, kImageKindDeepZoomDepth, requester, cookie)))
            return kOrthoValueLoading;
        return S_FALSE;
    }
    Holder<ITiledImage> tiled;
    std::int32_t side = 256;
    if (SUCCEEDED(depth.queryTo(tiled)) && tiled && tiled->getTileSize() > 0 && tiled->getTileSize() <= 65536)
        side = std::int32_t(tiled->getTileSize());
    // A width of 4096 gives 12 - 1 = 11 levels, 0 to 10; a width below 4 gives one.
    const std::int32_t levels = width_ >= 4 ? std::int32_t(std::floor(std::log2(double(width_)))) - 1 : 1;
    for (std::int32_t i = 0; i < levels && i < 31; ++i) {
        // Every level halves the coordinates. With side 256, x = 5000 at level 2 becomes 1250,
        // which lies in tile 4 at column 226.
        const std::int32_t px = x >> i, py = y >> i;
        Holder<ILoaderImage> tile;
        if (FAILED(cache->getLoadedTile(name, kImageKindDeepZoomDepth, i, px / side, py / side, tile.put())) || !tile)
            continue;
        std::uint32_t tw = 0, th = 0;
        std::uint32_t* pixels = nullptr;
        if (FAILED(tile->getSize(&tw, &th)) || tw == 0 || th == 0 || FAILED(tile->getPixels(&pixels)) || !pixels)
            continue;
        // Clamped to the tile's real size, because a tile at the image's edge may be smaller than
        // the nominal side.
        const std::uint32_t u = std::min(std::uint32_t(px % side), tw - 1);
        const std::uint32_t v = std::min(std::uint32_t(py % side), th - 1);
        float value = 0.0f;
        // The 32-bit pixel carries the bits of a float; memcpy reinterprets them without breaking
        // the aliasing rules.
        std::memcpy(&value, &pixels[std::size_t(v) * tw + u], sizeof value);
        if (acceptsDepth(value))
            readout->value = value;
        // The finest loaded tile decides, even when its value was refused; coarser levels are not
        // consulted.
        return S_OK;
    }
    if (requester) {
        // Reached only when no level had a usable tile. The level asked for is the caller's,
        // clamped so that the shifts stay defined.
        const std::int32_t l = std::clamp(level, 0, 30);
        if (SUCCEEDED(cache->requestTile(name, kImageKindDeepZoomDepth, l, (x >> l) / side, (y >> l) / side, requester,
                                         cookie)))
            return kOrthoValueLoading;
    }
    return S_FALSE;
}

void OrthoViewContent::imageSize(std::uint32_t* width, std::uint32_t* height) const
{
    const bool shown = projection_ != nullptr;
    *width = shown ? width_ : kNoProjectionWidth;
    *height = shown ? height_ : kNoProjectionHeight;
}

// Moves the document's region into its component's frame, applies the reconstruction's transform
// and hands the box to orthoRegionCameraMatrix. Any missing document, service or record is a
// failure, which drawsScene uses as its test.
HRESULT OrthoViewContent::regionCameraMatrix(float out[16], float axisLengths[2])
{
    if (!out || !axisLengths)
        return E_POINTER;
    if (!document_ || !services_.componentFrame)
        return E_FAIL;
    Holder<IReconstructionRegion> region;
    if (FAILED(document_->getRegionRecord(region.put())) || !region)
        return E_FAIL;
    Holder<IOrthoParameters> parameters;
    if (FAILED(document_->getExportSettings(parameters.put())) || !parameters || !parameters->getRecord())
        return E_FAIL;
    GUID componentId{};
    document_->getComponentId(&componentId);
    RegionComponentFrame frame{};
    VM_RETURN_IF_FAILED(services_.componentFrame(componentId, &frame));
    Holder<IReconstructionRegion> rebased;
    VM_RETURN_IF_FAILED(rebaseRegion(frame, region.get(), rebased.put()));
    Matrix4f box{};
    VM_RETURN_IF_FAILED(getRegionMatrix(rebased.get(), frame, box));
    float scene[16];
    identity4(scene);
    // A failed transform may have written part of the array, so the identity is restored.
    if (services_.reconstructionTransform && !services_.reconstructionTransform(scene))
        identity4(scene);
    const OrthoParametersRecord& record = *parameters->getRecord();
    return orthoRegionCameraMatrix(box, scene, record.boxSideConerIndex, width_, height_, out, axisLengths);
}

HRESULT OrthoViewContent::viewProjectionMatrix(const NavigatorViewState& state, float out[16])
{
    if (!out)
        return E_POINTER;
    identity4(out);
    if (!projection_)
        return E_FAIL;
    // At least one pixel each way, so a collapsed window still gives a matrix that can be
    // inverted.
    const ClientRect2D rect{0, 0, std::max(state.clientWidth, 1), std::max(state.clientHeight, 1)};
    float view[16], projection[16];
    orthoViewMatrix(state.scale, width_, height_, state.centreX, state.centreY, rect, view);
    orthoViewProjectionMatrix(rect, projection);
    multiply4(view, projection, out);
    return S_OK;
}

// Stores the camera, the view projection and the zoom value for one view state; call it again
// whenever the state changes. Without a camera both matrices become the identity, the zoom value
// stays 0 and the failure is returned.
HRESULT OrthoViewContent::prepareForState(const NavigatorViewState& state)
{
    zoomValue_ = 0.0;
    const HRESULT camera = regionCameraMatrix(camera_, axisLengths_);
    if (FAILED(camera)) {
        identity4(camera_);
        identity4(viewProjection_);
        return camera;
    }
    VM_RETURN_IF_FAILED(viewProjectionMatrix(state, viewProjection_));
    // The world length of 50 view pixels along the image's larger side: a
    // half axis of the region spans half the image.
    const double side = double(std::max(width_, height_));
    const bool alongX = width_ >= height_;
    const double pixels = alongX ? double(width_) : double(height_);
    const double halfAxis = alongX ? double(axisLengths_[0]) : double(axisLengths_[1]);
    // Example: a 4000 × 3000 image with a half axis of 20 units at scale 2000. The image is 40
    // units wide and takes 2000 view pixels, so 50 pixels cover 50 * 2 * 20 * 4000 / (4000 * 2000)
    // = 1 unit.
    if (state.scale > 0.0 && pixels > 0.0)
        zoomValue_ = 50.0 * 2.0 * halfAxis * side / (pixels * state.scale);
    return S_OK;
}

// Returns the inverse of camera and view projection combined, leading from clip space back to the
// world. It uses the matrices of the last prepareForState, not the state passed in.
HRESULT OrthoViewContent::getViewMatrix(const NavigatorViewState& state, double matrix[16])
{
    if (!matrix)
        return E_POINTER;
    (void)state;
    Matrix4f camera{}, viewProjection{}, product{}, inverse{};
    std::copy(camera_, camera_ + 16, camera.m);
    std::copy(viewProjection_, viewProjection_ + 16, viewProjection.m);
    multiplyMatrix4f(product, camera, viewProjection);
    Vector4f determinant{};
    invertMatrix4f(inverse, &determinant, product);
    if (!(std::fabs(determinant.x) > 0.0f) || !std::isfinite(determinant.x))
        return E_FAIL;
    for (int i = 0; i < 16; ++i)
        matrix[i] = double(inverse.m[i]);
    return S_OK;
}

double OrthoViewContent::getZoomValue() { return zoomValue_; }

// The flags are tested first because the camera takes far more work. The matrix goes to local
// arrays, so the one stored by prepareForState is untouched.
bool OrthoViewContent::drawsScene()
{
    if ((getRenderFlags() & (kOrthoRenderRegion | kOrthoRenderPivot)) == 0)
        return false;
    float camera[16], lengths[2];
    return SUCCEEDED(regionCameraMatrix(camera, lengths));
}

std::uint32_t OrthoViewContent::getRenderFlags()
{
    return orthoRenderFlags(showRegion_, document_ && projection_, showPivot_);
}

// The result says whether the command was recognised, and the two outputs whether the view must be
// rebuilt and redrawn. Either output may be null.
bool OrthoViewContent::onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw)
{
    const auto outs = [&](bool value) {
        if (rebuild)
            *rebuild = value;
        if (redraw)
            *redraw = value;
    };
    switch (id) {
    case kOrthoCommandLayerImage:
    case kOrthoCommandLayerDepth:
    case kOrthoCommandLayerAltitude:
        setLayer(id == kOrthoCommandLayerImage   ? kOrthoShownImage
                 : id == kOrthoCommandLayerDepth ? kOrthoShownDepth
                                                 : kOrthoShownAltitude);
        outs(true);
        return true;
    case kOrthoCommandShowRegion:
        showRegion_ = !showRegion_;
        broadcastViewChanged();
        outs(true);
        return true;
    case kOrthoCommandShowPivot:
        showPivot_ = !showPivot_;
        broadcastViewChanged();
        outs(true);
        return true;
    case kOrthoCommandDistance:
        outs(false);
        return false;
    case kOrthoCommandSample:
    case kOrthoCommandSampledExport:
        // The main frame carries them out: the tool, its panel and the
        // export live above the content.
        outs(false);
        return true;
    default:
        outs(false);
        return false;
    }
}

bool OrthoViewContent::onUpdateViewCommand(std::uint32_t id, void* state)
{
    auto* ui = static_cast<OrthoCommandState*>(state);
    const auto set = [&](bool enabled, bool checked) {
        if (ui) {
            ui->enabled = enabled;
            ui->checked = checked ? 1 : 0;
        }
        return true;
    };
    const std::int32_t tools = services_.samplingToolCount ? services_.samplingToolCount() : 0;
    switch (id) {
    case kOrthoCommandLayerImage:
        return set(true, layer_ == kOrthoShownImage);
    case kOrthoCommandLayerDepth:
        return set(true, layer_ == kOrthoShownDepth);
    case kOrthoCommandLayerAltitude:
        return set(true, layer_ == kOrthoShownAltitude);
    case kOrthoCommandShowRegion:
        return set(true, showRegion_);
    case kOrthoCommandShowPivot:
        return set(true, showPivot_);
    case kOrthoCommandSample:
        // Stays enabled while a tool runs even if the document is gone, and is checked for as long
        // as one runs.
        return set(tools > 0 || document_ != nullptr, tools > 0);
    case kOrthoCommandSampledExport:
        return set(tools > 0, false);
    default:
        return false;
    }
}

bool OrthoViewContent::shows(const GUID& id)
{
    if (!document_)
        return false;
    GUID shown{};
    document_->getId(&shown);
    return sameGuid(shown, id);
}

// Reacts to application events on behalf of one view. State is changed before the view is rebuilt,
// since rebuilding may read it.
void OrthoViewContent::onAppEvent(OrthoContentView& view, std::uint32_t code, void* data)
{
    const auto refresh = [&] {
        view.rebuildView();
        view.redrawView();
    };
    switch (code) {
    case kOrthoEventViewsRelease:
        document_.reset();
        sampler_.reset();
        projection_.reset();
        refresh();
        break;
    case kOrthoEventProjectionsRemoved:
        if (document_ && data && shows(*static_cast<const GUID*>(data))) {
            document_.reset();
            sampler_.reset();
            projection_.reset();
            refresh();
            broadcastViewChanged();
        }
        break;
    case kOrthoEventProjectionsEdited: {
        // The edit names its set (or none); an edit of other projections
        // leaves this view alone.
        auto* edited = static_cast<ISelectionSet*>(data);
        // Without a selection set the edit may concern any projection, so the view refreshes.
        if (document_ && edited) {
            GUID shown{};
            document_->getId(&shown);
            if (!edited->containsGuid(shown))
                break;
        }
        refresh();
        break;
    }
    case kOrthoEventRangeRefresh:
        refresh();
        break;
    case kOrthoEventStatisticsStored:
        // Statistics are announced with the primary content as data, so a secondary content of the
        // same primary repaints as well.
        if (data == static_cast<void*>(this) || data == static_cast<void*>(primary()))
            view.invalidateView(true);
        break;
    default:
        break;
    }
}

void OrthoViewContent::onKey(std::uint32_t key, std::int32_t slot, bool* handled)
{
    bool taken = false;
    switch (key) {
    case kOrthoKeyTab:
        setLayer(nextOrthoLayer(layer_));
        taken = true;
        break;
    case kOrthoKeyPageUp:
        (void)navigate(-20, slot, &taken);
        break;
    case kOrthoKeyPageDown:
        (void)navigate(20, slot, &taken);
        break;
    case kOrthoKeyLeft:
        (void)navigate(-1, slot, &taken);
        break;
    case kOrthoKeyRight:
        (void)navigate(1, slot, &taken);
        break;
    default:
        break;
    }
    if (handled)
        *handled = taken;
}

// Moves by offset within the list of the component that holds the shown document, stopping at its
// ends: from index 25 of 30, an offset of 20 leads to 29. Without a document it goes to the first
// projection of the current component, whatever the offset. A negative slot opens the target in
// this view; any other slot only moves that editor's cursor.
HRESULT OrthoViewContent::navigate(std::int32_t offset, std::int32_t slot, bool* handled)
{
    if (handled)
        *handled = false;
    if (!services_.componentCount || !services_.componentProjections || !services_.openProjection)
        return E_UNEXPECTED;
    const std::int32_t count = services_.componentCount();
    if (count <= 0)
        return S_FALSE;
    std::vector<GUID> ids;
    std::int32_t next = 0;
    if (document_) {
        GUID shown{};
        document_->getId(&shown);
        bool found = false;
        // The loop ends as soon as the document is found, so ids still holds that component's list
        // when the target is picked.
        for (std::int32_t c = 0; c < count && !found; ++c) {
            ids.clear();
            if (FAILED(services_.componentProjections(c, &ids)))
                continue;
            const auto at = std::find_if(ids.begin(), ids.end(), [&](const GUID& g) { return sameGuid(g, shown); });
            if (at != ids.end()) {
                found = true;
                next = clampedNavigationIndex(std::int32_t(at - ids.begin()), std::int32_t(ids.size()), offset);
            }
        }
        if (!found) {
            // The shown document left its component: stay, but take the key.
            if (handled)
                *handled = true;
            return S_FALSE;
        }
    } else {
        const std::int32_t current = services_.currentComponent ? services_.currentComponent() : -1;
        if (current < 0)
            return S_FALSE;
        VM_RETURN_IF_FAILED(services_.componentProjections(current, &ids));
    }
    // The current component may have no projections, and index 0 would then be out of range.
    if (ids.empty())
        return S_FALSE;
    const GUID target = ids[std::size_t(next)];
    if (slot < 0) {
        Holder<IOrthoDocument> document;
        VM_RETURN_IF_FAILED(services_.openProjection(target, document.put()));
        VM_RETURN_IF_FAILED(setSource(document.get()));
        if (handled)
            *handled = true;
        return S_OK;
    }
    if (!services_.setEditorCursor)
        return E_UNEXPECTED;
    return services_.setEditorCursor(slot, target);
}

// Draws the scale bar and returns the ground length it stands for, or 0 when none was drawn. The
// statistics are started before the size test, so a view too small for a bar still triggers them;
// a failed start is ignored, and the next draw tries again.
double OrthoViewContent::drawOverlay(std::uint32_t viewKind, double zoom, const ClientRect2D& rect,
                                     OrthoOverlayPainter& painter)
{
    if (!projection_ || viewKind != 2)
        return 0.0;
    (void)startStatisticsIfUnset();
    // Both sides must exceed 100 pixels with inclusive edges: 0 to 99 is too small, and so is 0 to
    // 99 plus one more only once the other side falls short.
    if (!(rect.right - rect.left + 1 > 100 && rect.bottom - rect.top + 1 > 100))
        return 0.0;
    const OrthoScaleBar bar = layoutOrthoScaleBar(rect, zoom, double(std::max(width_, height_)), unitsPerPixel_[0],
                                                  unit_);
    drawOrthoScaleBar(bar, painter);
    return bar.drawn ? bar.groundLength : 0.0;
}

} // namespace vm
