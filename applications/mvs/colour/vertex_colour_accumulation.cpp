/*
 * Projects mesh vertices into camera tiles and blends the pixels they land on into one colour per
 * vertex. The accumulate functions are called once per camera and add weighted colours to running
 * sums, with the weight in the fourth component, so the caller must zero the sums before the first
 * camera. In two-band mode A collects the detail and B the smooth base, and combineColourBands
 * must merge them after the last camera. Vertices that no camera saw can then be filled from their
 * neighbours, and normaliseVertexColours comes last because it divides the weights away.
 */
#include "applications/mvs/colour/vertex_colour_accumulation.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/math/pinhole_camera.h"

#include <cmath>

namespace vm {

namespace {

// Where a vertex lands in a tile and the weights that do not depend on the
// pixel.
struct Projection {
    // Position in tile pixels and depth along the viewing direction; ix and iy below are the same
    // position rounded to a pixel.
    float u, v, d;
    std::int32_t ix, iy;
    float cosine;
    // Pixels per world unit at this depth, so nearer and sharper views weigh more.
    float resolution;
};

bool project(const ColourCamera& camera, const Float4& x, const Float4& n, Projection& out)
{
    const auto [qx, qy, d] = projectByBlock(camera.matrices.projection, x.x, x.y, x.z);
    // Written as a negated comparison so that a NaN depth is refused too, before it is used as a
    // divisor.
    if (!(d > 0.0f))
        return false;
    out.d = d;
    out.u = qx / d;
    out.v = qy / d;
    // trunc(u + 0.5) in [0, W - 1) is u + 0.5 in (-1, W - 1), tested as a
    // float before the conversion.
    const float su = out.u + 0.5f;
    const float sv = out.v + 0.5f;
    // The last column and row are excluded: in a tile 200 wide u = 199 gives 199.5, which is not
    // below 199. Values between -1 and 0 truncate to pixel 0.
    if (!(su > -1.0f && su < float(camera.width - 1) && sv > -1.0f && sv < float(camera.height - 1)))
        return false;
    out.ix = static_cast<std::int32_t>(su);
    out.iy = static_cast<std::int32_t>(sv);
    const float* c = camera.matrices.centre;
    const float tx = c[0] - x.x, ty = c[1] - x.y, tz = c[2] - x.z;
    const float length = std::sqrt(tx * tx + ty * ty + tz * tz);
    float cosine = 0.0f;
    if (length > 0.0f) {
        cosine = (n.x * tx + n.y * ty + n.z * tz) / length;
        // A surface facing away gets cosine 0. The vertex still counts as projected, but weights
        // that include the cosine become zero.
        if (!(cosine > 0.0f))
            cosine = 0.0f;
    }
    out.cosine = cosine;
    out.resolution = camera.focal / d;
    return true;
}

void pixelOf(const Rgba8View& image, std::int32_t x, std::int32_t y, float out[4])
{
    // No bounds are checked here, so x and y must lie inside the image. The row offset is computed
    // in 64 bits to avoid overflow, and rows are packed without padding.
    const std::uint8_t* q = image.pixels + (std::uint64_t(y) * image.width + std::uint32_t(x)) * 4;
    out[0] = q[0];
    out[1] = q[1];
    out[2] = q[2];
    out[3] = q[3];
}

void add(Float4& a, float r, float g, float b, float w)
{
    // The colour is stored multiplied by its weight; dividing by the summed weight later gives the
    // weighted mean over the cameras.
    a.x += r * w;
    a.y += g * w;
    a.z += b * w;
    a.w += w;
}

} // namespace

HRESULT tileCameraBlock(const MvsCamera& tile, const double origin[3], CameraMatrixBlock& block)
{
    // The shift is applied to a copy, so the tile keeps its own camera. Vertex positions must be
    // relative to the same origin, or they project to wrong pixels.
    PinholeCamera camera = tile.working;
    shiftCameraOrigin({origin[0], origin[1], origin[2]}, camera);
    return invertCameraMatrices(camera, block);
}

HRESULT setUpColourCamera(const MvsCamera& tile, const double origin[3], ColourCamera* out)
{
    VM_RETURN_IF_FAILED(tileCameraBlock(tile, origin, out->matrices));
    out->focal = out->matrices.intrinsic[0];
    out->width = tile.windowWidth;
    out->height = tile.windowHeight;
    // The offset of the tile in the full image lets radialFalloff measure from the centre of the
    // image rather than that of the tile.
    out->left = static_cast<float>(tile.window.x0);
    out->top = static_cast<float>(tile.window.y0);
    out->fullWidth = static_cast<float>(tile.window.imageWidth);
    out->fullHeight = static_cast<float>(tile.window.imageHeight);
    out->gain = tile.selection.colorsWeight;
    return S_OK;
}

float radialFalloff(const ColourCamera& camera, float u, float v)
{
    // Each axis is scaled by its own half size, giving 0 at the centre and 1 at the edge. For an
    // image 200 wide with left = 100, u = 50 counts as column 150 and gives 0.5.
    const float dx = std::fabs((u + camera.left) / camera.fullWidth - 0.5f) * 2.0f;
    const float dy = std::fabs((v + camera.top) / camera.fullHeight - 0.5f) * 2.0f;
    float r = std::sqrt(dx * dx + dy * dy);
    r = r < 1.0f ? r : 1.0f;
    const float q = 1.0f - r;
    // The divisor is the numerator's value at the centre, where 1 / 0.8 / 0.32 = 3.90625, so the
    // result there is 1. At distance 0.5 it is about 0.88.
    float f = (1.0f - std::exp(-q / 0.8f / 0.32f)) / (1.0f - std::exp(-3.9062498f));
    // The floor keeps a vertex seen just at an image's border from losing its colour altogether.
    return f > 0.001f ? f : 0.001f;
}

void sampleBilinearRgba8(const Rgba8View& image, float x, float y, float out[4])
{
    const float maxX = float(image.width - 1);
    const float maxY = float(image.height - 1);
    x = x < 0.0f ? 0.0f : (x > maxX ? maxX : x);
    y = y < 0.0f ? 0.0f : (y > maxY ? maxY : y);
    // NaN passes both clamps above because its comparisons are false, and converting it to an
    // integer would be undefined.
    if (!(x == x))
        x = 0.0f;
    if (!(y == y))
        y = 0.0f;
    const auto i = static_cast<std::int32_t>(x);
    const auto j = static_cast<std::int32_t>(y);
    // At the last column the neighbour is the column itself, so no pixel beyond the image is read.
    // The image must have at least one pixel.
    const std::int32_t i1 = i + 1 < std::int32_t(image.width) ? i + 1 : i;
    const std::int32_t j1 = j + 1 < std::int32_t(image.height) ? j + 1 : j;
    const float fx = x - float(i);
    const float fy = y - float(j);
    float a[4], b[4], c[4], d[4];
    pixelOf(image, i, j, a);
    pixelOf(image, i1, j, b);
    pixelOf(image, i, j1, c);
    pixelOf(image, i1, j1, d);
    for (int k = 0; k < 4; ++k)
        out[k] = (1.0f - fx) * ((1.0f - fy) * a[k] + fy * c[k]) + fx * ((1.0f - fy) * b[k] + fy * d[k]);
}

void sampleBilinearRgba8ByCell(const Rgba8View& image, float x, float y, float out[4])
{
    if (image.width == 0 || image.height == 0 || !image.pixels) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    // The cell clamped to [0, side - 2] (0 for a side of 1); NaN takes 0
    // and propagates through the weight.
    auto cell = [](float c, std::uint32_t side) -> std::int32_t {
        const float hi = side >= 2 ? float(side - 2) : 0.0f;
        const float t = std::trunc(c);
        // The limit is compared as a float, so a coordinate too large for an int32 is never
        // converted.
        if (t >= hi)
            return static_cast<std::int32_t>(hi);
        if (t > 0.0f)
            return static_cast<std::int32_t>(t);
        return 0;
    };
    const std::int32_t i = cell(x, image.width);
    const std::int32_t j = cell(y, image.height);
    const std::int32_t i1 = i + 1 < std::int32_t(image.width) ? i + 1 : i;
    const std::int32_t j1 = j + 1 < std::int32_t(image.height) ? j + 1 : j;
    const float fx = x - std::trunc(x);
    const float fy = y - std::trunc(y);
    float a[4], b[4], c[4], d[4];
    pixelOf(image, i, j, a);
    pixelOf(image, i1, j, b);
    pixelOf(image, i, j1, c);
    pixelOf(image, i1, j1, d);
    for (int k = 0; k < 4; ++k)
        out[k] = (1.0f - fx) * ((1.0f - fy) * a[k] + fy * c[k]) + fx * ((1.0f - fy) * b[k] + fy * d[k]);
}

std::uint32_t photoConsistencyThreshold(std::int32_t style, float bias)
{
    // The result is the highest byte that callers still accept, so 255 rejects nothing. Style 1
    // with bias 0.25 gives 63.75, truncated to 63.
    if (style != 1 || !(bias > 0.0f))
        return 255;
    const float t = bias * 255.0f;
    return static_cast<std::uint32_t>(t < 255.0f ? t : 255.0f);
}

float photoConsistencyWeight(float bias, std::uint8_t pc)
{
    // A bias of 0 would divide by zero (and 0/0 for a pixel of 0); such a
    // setting does not weight pixels at all.
    if (!(bias > 0.0f))
        return 1.0f;
    // A smooth step down from nearly 1 to 0.01, centred on bias x 255. With bias 0.25 a byte of 0
    // gives about 0.993, 64 about 0.5 and 255 about 0.01, so the weight does not reach zero.
    return 1.0f - 0.99f / (std::exp((bias * 255.0f - float(pc)) / (bias * 510.0f) * 10.0f) + 1.0f);
}

float depthDiscontinuityWeight(std::uint8_t dd)
{
    // Rises from about 0.0016 at 0 through 0.5005 at 5 to nearly 1 at 10 and above, which makes
    // pixels with a low value count very little.
    return 0.999f / (std::exp((5.0f - float(dd)) / 10.0f * 15.0f) + 1.0f) + 0.001f;
}

void accumulateFromCameraList(const ColouringParams& params, const ColourCamera& camera, const Rgba8View& image,
                              const Rgba8View* base, const ColourTargets& targets, const std::uint32_t* vertices,
                              std::uint64_t vertexCount)
{
    // Without a base image the plain colour goes to A and B receives nothing, whatever the band
    // mode.
    const bool twoBands = params.bandMode != 0 && base && base->pixels;
    for (std::uint64_t k = 0; k < vertexCount; ++k) {
        // A null list means vertices 0 to vertexCount - 1; otherwise vertexCount is the length of
        // the list. A vertex listed twice is added twice.
        const std::uint64_t v = vertices ? vertices[k] : k;
        Projection p;
        if (!project(camera, targets.positions[v], targets.normals[v], p))
            continue;
        float pixel[4];
        // project checks against the tile's size, so the image must be at least that large.
        pixelOf(image, p.ix, p.iy, pixel);
        const float falloff = radialFalloff(camera, p.u, p.v);
        const float f1 = falloff < 1.0f ? falloff : 1.0f;
        if (!twoBands) {
            const float w = f1 * p.cosine * p.resolution * pixel[3] / 255.0f;
            add(targets.accumulatorA[v], pixel[0], pixel[1], pixel[2], w);
            continue;
        }
        float b[4];
        // The base image has half the resolution, hence the halved coordinates.
        sampleBilinearRgba8(*base, p.u / 2.0f, p.v / 2.0f, b);
        // The detail is the pixel minus the base and may be negative. It is weighted by the
        // viewing angle but not by the falloff, while the base takes the falloff and not the
        // angle.
        add(targets.accumulatorA[v], pixel[0] - b[0], pixel[1] - b[1], pixel[2] - b[2],
            pixel[3] / 255.0f * p.cosine * p.resolution);
        add(targets.accumulatorB[v], b[0], b[1], b[2], f1 * p.resolution * b[3] / 255.0f);
    }
}

void accumulateWithVisibility(const ColouringParams& params, const ColourCamera& camera, const Rgba8View& image,
                              const Rgba8View* base, const VisibilityView& visibility, const ColourTargets& targets,
                              std::uint64_t vertexCount)
{
    const bool twoBands = params.bandMode != 0 && base && base->pixels;
    const std::uint32_t threshold =
        photoConsistencyThreshold(params.photoConsistencyStyle, params.photoConsistencyBias);
    for (std::uint64_t v = 0; v < vertexCount; ++v) {
        Projection p;
        if (!project(camera, targets.positions[v], targets.normals[v], p))
            continue;
        if (std::uint32_t(p.ix) >= visibility.width || std::uint32_t(p.iy) >= visibility.height)
            continue;
        const VisibilityRecord& record = visibility.records[std::uint64_t(p.iy) * visibility.width + p.ix];
        // A pixel covers d / focal world units at depth d, so the map may differ by ten pixel
        // widths: 1.0 for d = 10 and focal 100. The negated comparison also drops a NaN depth.
        if (!(std::fabs(record.depth - p.d) < 10.0f * p.d / camera.focal) || record.photoConsistency > threshold)
            continue;
        const float wpc = photoConsistencyWeight(params.photoConsistencyBias, record.photoConsistency);
        const float wdd = depthDiscontinuityWeight(record.depthDiscontinuity);
        const float fo = float(record.focus) / 255.0f;
        float pixel[4];
        pixelOf(image, p.ix, p.iy, pixel);
        float falloff = radialFalloff(camera, p.u, p.v);
        // The smaller of the two weights is taken, not their product, so a pixel poor in both
        // respects is not penalised twice.
        falloff = falloff < wdd ? falloff : wdd;
        if (!twoBands) {
            const float w = fo * falloff * wpc * p.cosine * p.resolution * pixel[3] / 255.0f * camera.gain;
            add(targets.accumulatorA[v], pixel[0], pixel[1], pixel[2], w);
            continue;
        }
        float b[4];
        sampleBilinearRgba8(*base, p.u / 2.0f, p.v / 2.0f, b);
        // Focus and angle weigh the detail but not the base. The camera's gain scales both bands
        // alike, so their balance does not change.
        add(targets.accumulatorA[v], pixel[0] - b[0], pixel[1] - b[1], pixel[2] - b[2],
            fo * wdd * wpc * p.cosine * p.resolution * pixel[3] / 255.0f * camera.gain);
        add(targets.accumulatorB[v], b[0], b[1], b[2], falloff * wpc * p.resolution * b[3] / 255.0f * camera.gain);
    }
}

namespace {

float clampTo(float x, float low, float high)
{
    return x < low ? low : (x > high ? high : x);
}

} // namespace

void combineColourBands(Float4* a, const Float4* b, std::uint64_t vertexCount)
{
    for (std::uint64_t v = 0; v < vertexCount; ++v) {
        // Detail is just a difference from the base and gives no colour alone, so a vertex without
        // base weight is cleared and later treated as unseen.
        if (!(b[v].w > 0.0f)) {
            a[v] = {0.0f, 0.0f, 0.0f, 0.0f};
            continue;
        }
        Float4 detail = a[v];
        if (detail.w > 0.0f)
            detail = {detail.x / detail.w, detail.y / detail.w, detail.z / detail.w, 1.0f};
        const float s = b[v].w;
        // The sum replaces A with weight 1, so normalising leaves it unchanged. A base of 400 / 2
        // = 200 with detail 80 gives 280, cut to 254.
        a[v] = {clampTo(b[v].x / s + detail.x, 0.0f, 254.0f), clampTo(b[v].y / s + detail.y, 0.0f, 254.0f),
                clampTo(b[v].z / s + detail.z, 0.0f, 254.0f), clampTo(1.0f + detail.w, 0.0f, 1.0f)};
    }
}

HRESULT fillInVertexColours(Float4* acc, const Float4* positions, const AdjacencyTable& neighbours,
                            std::uint64_t vertexCount)
{
    if (neighbours.rowCount() < vertexCount)
        return E_INVALIDARG;
    CountedBuffer<std::uint8_t> marked;
    VM_RETURN_IF_FAILED(marked.reallocate(vertexCount));
    CountedBuffer<std::uint32_t> ring;
    CountedBuffer<std::uint32_t> next;
    // A vertex is queued at most once thanks to marked, so vertexCount slots are enough for either
    // ring.
    VM_RETURN_IF_FAILED(ring.reallocate(vertexCount));
    VM_RETURN_IF_FAILED(next.reallocate(vertexCount));
    std::uint64_t ringSize = 0;
    for (std::uint64_t v = 0; v < vertexCount; ++v) {
        marked[v] = 0;
        // The first ring consists of the uncoloured vertices that have at least one coloured
        // neighbour.
        if (acc[v].w > 0.0f)
            continue;
        const std::uint32_t* row = neighbours.row(v);
        for (std::uint32_t k = 0; k < neighbours.rowSize(v); ++k) {
            if (row[k] < vertexCount && acc[row[k]].w > 0.0f) {
                marked[v] = 1;
                ring[ringSize++] = static_cast<std::uint32_t>(v);
                break;
            }
        }
    }
    // Each round colours the vertices one edge further out. Those more than 100 edges from a
    // coloured vertex, or not connected to one, keep weight 0.
    for (int rounds = 0; ringSize != 0 && rounds < 100; ++rounds) {
        std::uint64_t nextSize = 0;
        for (std::uint64_t i = 0; i < ringSize; ++i) {
            const std::uint32_t v = ring[i];
            const std::uint32_t* row = neighbours.row(v);
            for (std::uint32_t k = 0; k < neighbours.rowSize(v); ++k) {
                const std::uint32_t u = row[k];
                if (u >= vertexCount)
                    continue;
                if (acc[u].w > 0.0f) {
                    const float dx = positions[v].x - positions[u].x;
                    const float dy = positions[v].y - positions[u].y;
                    const float dz = positions[v].z - positions[u].z;
                    const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
                    // The sums are built up negative, so the test for a positive weight does not
                    // take a vertex of the same ring as a source. The result therefore does not
                    // depend on the order within the ring.
                    acc[v].x -= dist * acc[u].x;
                    acc[v].y -= dist * acc[u].y;
                    acc[v].z -= dist * acc[u].z;
                    acc[v].w -= dist * acc[u].w;
                } else if (!marked[u]) {
                    // Marked when queued, not when filled, so that a vertex reached from several
                    // ring members enters the next ring once.
                    marked[u] = 1;
                    next[nextSize++] = u;
                }
            }
        }
        for (std::uint64_t i = 0; i < ringSize; ++i) {
            Float4& a = acc[ring[i]];
            // Flipping the signs after the whole ring is done turns its vertices into sources for
            // the next round.
            a = {-a.x, -a.y, -a.z, -a.w};
        }
        for (std::uint64_t i = 0; i < nextSize; ++i)
            ring[i] = next[i];
        ringSize = nextSize;
    }
    return S_OK;
}

void normaliseVertexColours(const Float4* acc, Float4* colours, std::uint64_t vertexCount)
{
    for (std::uint64_t v = 0; v < vertexCount; ++v) {
        const Float4& a = acc[v];
        if (!(a.w > 0.0f)) {
            // Pure green marks a vertex without colour. The limit of 254 below keeps real colours
            // distinct from it.
            colours[v] = {0.0f, 255.0f, 0.0f, 1.0f};
            continue;
        }
        colours[v] = {clampTo(a.x / a.w, 0.0f, 254.0f), clampTo(a.y / a.w, 0.0f, 254.0f),
                      clampTo(a.z / a.w, 0.0f, 254.0f), 1.0f};
    }
}

} // namespace vm
