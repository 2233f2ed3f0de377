/*
 * Builds an artificial textured wall from a seed, renders it from a row of cameras and writes the
 * pictures beside the exact cameras and mesh they came from. A Relief gives height and colour as
 * formulas; buildReliefScene samples the height into a vertex grid and the colour into one square
 * page. renderView lends both to the raster pass through small adapters that borrow the
 * SampleScene, so the scene must outlive the call and stay unchanged during it. The seed alone
 * decides the surface, and the cameras do not depend on it.
 */
#include "tools/vmsample/sample_scene.h"

#include "applications/core/image/image_source.h"
#include "applications/core/pools/part_element_set.h"
#include "applications/core/raster/raster_passes.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace vmsample {

namespace {

using vm::Holder;

// The wall: x in [-kHalfWidth, kHalfWidth], y in [-kHalfHeight,
// kHalfHeight], sampled every kStep metres; the page spans the square of
// side kPageSpan around the origin.
constexpr double kHalfWidth = 4.0;
constexpr double kHalfHeight = 2.4;
// 8 m by 4.8 m at this step gives 401 by 241 vertices.
constexpr double kStep = 0.02;
// Must be at least the wall's width, or texture coordinates leave [0, 1]. With 8, u runs from 0 to
// 1 and v from 0.2 to 0.8.
constexpr double kPageSpan = 8.0;
// 2048 pixels over 8 m is about 4 mm each, fine enough for the 3 cm detail in colour().
constexpr std::uint32_t kPageSize = 2048;

// A one-to-one scramble of 64 bits; the unsigned wrap-around is intended. Draws and lattice noise
// both use it, so changing a constant changes the scene of every seed.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Sequential draws of one seed.
class Draws {
public:
    explicit Draws(std::uint64_t seed) : state_(mix(seed ^ 0x5A17E5CE0E5EEDull)) {}
    double uniform(double lo, double hi)
    {
        // Every draw advances the state, so the order and number of calls are part of what a seed
        // means.
        state_ = mix(state_);
        // The top 53 bits times 2^-53 give a fraction in [0, 1) that a double holds exactly.
        return lo + (hi - lo) * double(state_ >> 11) * (1.0 / 9007199254740992.0);
    }

private:
    std::uint64_t state_;
};

// A lattice value in [0, 1) of one octave.
double latticeValue(std::uint64_t seed, std::uint32_t octave, std::int64_t i, std::int64_t j)
{
    // Shifting the hash of j keeps (i, j) and (j, i) from getting the same value, which would
    // mirror the noise about the diagonal. Negative indices wrap to large unsigned numbers and
    // hash like others.
    const std::uint64_t h = mix(
        seed ^ mix(std::uint64_t(octave) * 0x100000001B3ull ^ mix(std::uint64_t(i)) ^ (mix(std::uint64_t(j)) << 1)));
    return double(h >> 11) * (1.0 / 9007199254740992.0);
}

// Maps 0, 0.5 and 1 to themselves with zero slope at both ends, so neighbouring noise cells meet
// without a crease.
double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// Value noise of one octave at (x, y) in lattice units, in [0, 1).
double valueNoise(std::uint64_t seed, std::uint32_t octave, double x, double y)
{
    // Floor rather than a cast, because the wall has negative coordinates: -0.3 belongs to cell -1
    // at offset 0.7, where truncation would give cell 0 and a negative offset.
    const double fx = std::floor(x), fy = std::floor(y);
    const auto i = static_cast<std::int64_t>(fx), j = static_cast<std::int64_t>(fy);
    const double tx = smooth(x - fx), ty = smooth(y - fy);
    const double a = latticeValue(seed, octave, i, j), b = latticeValue(seed, octave, i + 1, j);
    const double c = latticeValue(seed, octave, i, j + 1), d = latticeValue(seed, octave, i + 1, j + 1);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// A rectangle on the wall in metres; a negative height makes a recess.
struct Block {
    double x0, y0, x1, y1, height;
};

// A round paint spot that changes colour but not height.
struct Blob {
    double x, y, radius;
    double rgb[3];
};

// The surface as formulas, filled by makeRelief and then read through const methods. Mesh and page
// are both sampled from the same object, which keeps colours in register with the shape.
struct Relief {
    std::uint64_t seed = 0;
    double phase[2] = {0, 0};
    std::vector<Block> blocks;
    std::vector<Blob> blobs;

    double height(double x, double y) const
    {
        // A shallow bowl with a slow swell, then the blocks.
        double h = 1.0 * (x / kHalfWidth) * (x / kHalfWidth) + 0.4 * (y / kHalfHeight) * (y / kHalfHeight) +
                   0.15 * std::sin(0.9 * x + phase[0]) * std::cos(0.7 * y + phase[1]);
        // Overlapping blocks add up: 0.5 over 0.8 raises the wall by 1.3. In the mesh the step at
        // an edge becomes a slope one kStep wide.
        for (const Block& b : blocks)
            if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1)
                h += b.height;
        return h;
    }

    // Red, green, blue in [0, 255] at a wall point; `near` holds the blobs
    // that may reach it.
    void colour(double x, double y, const std::vector<const Blob*>& near, double rgb[3]) const
    {
        // Grey detail from wavelengths of 0.75 m down to 3 cm.
        double grey = 0;
        double amplitude = 0.5;
        double frequency = 1.0 / 0.75;
        double total = 0;
        // Each octave is 2.2 times finer and 0.78 times as strong, so the fifth has a wavelength
        // of 0.75 / 2.2^4, about 0.032 m.
        for (std::uint32_t octave = 0; octave < 5; ++octave) {
            grey += amplitude * valueNoise(seed, octave, x * frequency, y * frequency);
            total += amplitude;
            amplitude *= 0.78;
            frequency *= 2.2;
        }
        // The amplitudes add up to about 1.617; dividing by their sum brings grey back to the
        // range 0 to 1 for any number of octaves.
        grey = grey / total;
        // Slow tints per channel.
        double tint[3];
        // Octave numbers 10 to 12 keep the tints independent of the grey octaves 0 to 4. A tint
        // lies between 0.75 and 1.25.
        for (int k = 0; k < 3; ++k)
            tint[k] = 0.75 + 0.5 * valueNoise(seed, 10 + k, x / 1.4, y / 1.4);
        const double h = height(x, y);
        // The same bowl as in height(); the two must change together, since the difference is
        // meant to leave just swell and blocks.
        const double base = 1.0 * (x / kHalfWidth) * (x / kHalfWidth) + 0.4 * (y / kHalfHeight) * (y / kHalfHeight);
        // The swell stays within 0.15 of the bowl, so by itself it cannot reach the 0.2 for a
        // warmer red, though it can pass -0.1 and dim it.
        const double warm = h - base > 0.2 ? 1.15 : h - base < -0.1 ? 0.8 : 1.0;
        for (int k = 0; k < 3; ++k)
            rgb[k] = 255.0 * (0.15 + 0.8 * grey) * tint[k] * (k == 0 ? warm : 1.0);
        // Later blobs paint over earlier ones, so the order of `near` affects the result.
        for (const Blob* blob : near) {
            const Blob& b = *blob;
            // A cheap test that spares most points the hypot; the caller has already filtered by
            // y.
            if (std::fabs(x - b.x) >= b.radius)
                continue;
            const double d = std::hypot(x - b.x, y - b.y) / b.radius;
            if (d >= 1.0)
                continue;
            // Full colour out to 0.7 of the radius, then a linear fade: d = 0.85 gives a weight of
            // 0.5.
            const double w = d < 0.7 ? 1.0 : (1.0 - d) / 0.3;
            const double shade = 0.7 + 0.3 * grey;
            for (int k = 0; k < 3; ++k)
                rgb[k] = rgb[k] * (1.0 - w) + w * b.rgb[k] * shade;
        }
        // Bright spots can reach about 255 * 0.95 * 1.25 * 1.15 = 348, which would spill into the
        // next channel when the page is packed.
        for (int k = 0; k < 3; ++k)
            rgb[k] = std::clamp(rgb[k], 0.0, 255.0);
    }
};

Relief makeRelief(std::uint64_t seed)
{
    Relief r;
    r.seed = mix(seed);
    Draws draws(seed);
    r.phase[0] = draws.uniform(0, 6.283185307179586);
    r.phase[1] = draws.uniform(0, 6.283185307179586);
    for (int k = 0; k < 26; ++k) {
        const double w = draws.uniform(0.3, 1.2), h = draws.uniform(0.3, 1.0);
        // Taking off the width keeps the block 0.2 m inside the wall: with w = 1.2, x is at most
        // 2.6 and the right edge at most 3.8.
        const double x = draws.uniform(-kHalfWidth + 0.2, kHalfWidth - 0.2 - w);
        const double y = draws.uniform(-kHalfHeight + 0.2, kHalfHeight - 0.2 - h);
        const bool recess = draws.uniform(0, 1) < 0.25;
        // Either branch takes exactly one draw, so a recess does not shift the values that follow.
        const double depth = recess ? -draws.uniform(0.2, 0.5) : draws.uniform(0.3, 1.0);
        r.blocks.push_back({x, y, x + w, y + h, depth});
    }
    for (int k = 0; k < 300; ++k) {
        Blob b{};
        b.x = draws.uniform(-kHalfWidth, kHalfWidth);
        b.y = draws.uniform(-kHalfHeight, kHalfHeight);
        b.radius = draws.uniform(0.04, 0.22);
        for (double& c : b.rgb)
            c = draws.uniform(20, 255);
        r.blobs.push_back(b);
    }
    return r;
}

// The page as the textured pass reads it.
class PageImage final : public vm::ComObject<PageImage, vm::IRasterImage> {
public:
    HRESULT init(const SampleScene* scene)
    {
        scene_ = scene;
        return S_OK;
    }
    std::uint32_t getWidth() override { return scene_->pageSize; }
    std::uint32_t getHeight() override { return scene_->pageSize; }
    std::uint32_t getPixelType() override { return 0; }
    HRESULT copyPixels(const vm::ImageRect*, void*, std::uint32_t, std::uint32_t) override { return E_NOTIMPL; }
    // The interface wants a mutable pointer, hence the cast; the page belongs to a const scene and
    // is to be read only.
    void* getPixels() override { return const_cast<std::uint32_t*>(scene_->page.data()); }

private:
    const SampleScene* scene_ = nullptr;
};

// Offers the page as the single element of a single part, wrapping it in a new PageImage on each
// load without copying the pixels.
class PageSource final : public vm::ComObject<PageSource, vm::IPartElementSource> {
public:
    HRESULT init(const SampleScene* scene)
    {
        scene_ = scene;
        return S_OK;
    }
    std::uint32_t GetPartCount() override { return 1; }
    std::uint32_t GetElementCount() override { return 1; }
    HRESULT LoadElement(std::uint32_t, std::uint32_t, IUnknown** out) override
    {
        Holder<vm::IRasterImage> page;
        VM_RETURN_IF_FAILED((vm::createObject<vm::IRasterImage, PageImage>(page.put(), scene_)));
        *out = page.detach();
        // detach hands the reference to the caller, where the Holder would otherwise release it on
        // return.
        return S_OK;
    }

private:
    const SampleScene* scene_ = nullptr;
};

// One page for the whole mesh, each corner's texture coordinate under its
// vertex index.
class SceneTextureMap final : public vm::PartTextureMapView {
public:
    // Corners reuse their vertex indices as texture indices, which works because the scene stores
    // one u, v pair per vertex in vertex order.
    explicit SceneTextureMap(const SampleScene& scene) : scene_(scene)
    {
        records_.reserve(scene.triangles.size());
        for (const vm::MeshTriangle& t : scene.triangles)
            records_.push_back({0, {t.v[0], t.v[1], t.v[2]}});
    }
    std::uint32_t getFirstPage() override { return 0; }
    std::uint32_t getTexturePageCount() override { return 1; }
    HRESULT getUvs(const float** uvs, std::uint64_t* count) override
    {
        *uvs = scene_.uvs.data();
        *count = scene_.uvs.size() / 2;
        return S_OK;
    }
    HRESULT getTriangleRecords(const vm::TexturePageRecord** records, std::uint64_t* count) override
    {
        *records = records_.data();
        *count = records_.size();
        return S_OK;
    }

private:
    const SampleScene& scene_;
    std::vector<vm::TexturePageRecord> records_;
};

// Needs a vector of non-zero length.
void normalise(double v[3])
{
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k)
        v[k] /= n;
}

// `out` must not be `a` or `b`, as its first elements are written before the inputs are last read.
void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

std::string numberText(double value)
{
    char text[40];
    // 17 significant digits let a reader recover the identical double.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

HRESULT writeTextFile(const std::filesystem::path& path, const std::string& text)
{
    // Text goes to a neighbouring ".partial" file that is renamed once complete, so the final name
    // does not show a half-written file.
    std::filesystem::path temporary = path;
    temporary += ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return E_ACCESSDENIED;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushing first brings buffered write errors to light before the check. The enclosing
        // block then closes the file ahead of the rename.
        out.flush();
        if (!out)
            return E_FAIL;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return error ? E_FAIL : S_OK;
}

} // namespace

void buildReliefScene(std::uint64_t seed, SampleScene& out)
{
    const Relief relief = makeRelief(seed);
    // Rounding guards against a quotient just under 400 being cut to 399; the extra one is the
    // closing column.
    const auto nx = static_cast<std::uint32_t>(std::lround(2 * kHalfWidth / kStep)) + 1;
    const auto ny = static_cast<std::uint32_t>(std::lround(2 * kHalfHeight / kStep)) + 1;
    out.vertices.clear();
    out.uvs.clear();
    out.triangles.clear();
    out.vertices.reserve(std::size_t(nx) * ny);
    out.uvs.reserve(2 * std::size_t(nx) * ny);
    for (std::uint32_t j = 0; j < ny; ++j)
        for (std::uint32_t i = 0; i < nx; ++i) {
            // Computed from the index rather than by adding steps, so rounding errors do not pile
            // up across the wall.
            const double x = -kHalfWidth + kStep * i, y = -kHalfHeight + kStep * j;
            out.vertices.push_back({float(x), float(y), float(relief.height(x, y)), 1.0f});
            out.uvs.push_back(float((x + 0.5 * kPageSpan) / kPageSpan));
            out.uvs.push_back(float((y + 0.5 * kPageSpan) / kPageSpan));
        }
    for (std::uint32_t j = 0; j + 1 < ny; ++j)
        for (std::uint32_t i = 0; i + 1 < nx; ++i) {
            // a and b lie on row j, c and d on the row above. Both triangles share the diagonal
            // a-d and run counter-clockwise seen from +z, the side the cameras are on.
            const std::uint32_t a = j * nx + i, b = a + 1, c = a + nx, d = c + 1;
            out.triangles.push_back({{a, b, d}});
            out.triangles.push_back({{a, d, c}});
        }
    out.pageSize = kPageSize;
    out.page.assign(std::size_t(kPageSize) * kPageSize, 0);
    std::vector<const Blob*> near;
    for (std::uint32_t row = 0; row < kPageSize; ++row) {
        // Row 0 is the top, at y just under 4, while v grows with y; the page is therefore stored
        // upside down relative to v.
        const double y = kPageSpan * (0.5 - (row + 0.5) / kPageSize);
        // Collecting the blobs that cross this row once spares testing all 300 for each of its
        // 2048 pixels.
        near.clear();
        for (const Blob& b : relief.blobs)
            if (std::fabs(y - b.y) < b.radius)
                near.push_back(&b);
        for (std::uint32_t column = 0; column < kPageSize; ++column) {
            const double x = kPageSpan * ((column + 0.5) / kPageSize - 0.5);
            double rgb[3];
            relief.colour(x, y, near, rgb);
            const auto r = std::uint32_t(rgb[0]), g = std::uint32_t(rgb[1]), b = std::uint32_t(rgb[2]);
            // Blue in the low byte, then green and red; the top byte stays 0.
            out.page[std::size_t(row) * kPageSize + column] = b | (g << 8) | (r << 16);
        }
    }
}

std::vector<SampleCamera> sampleCameras()
{
    constexpr double kRadius = 5.0;
    constexpr double kFocal = 720.0;
    const double pi = 3.141592653589793;
    std::vector<SampleCamera> cameras;
    for (std::uint32_t k = 0; k < kViewCount; ++k) {
        SampleCamera c{};
        // Spreads the views evenly from -40 to 40 degrees, both ends included, which needs at
        // least two views. The first stands near x = -3.21, z = 3.83.
        const double angle = (-40.0 + 80.0 * k / (kViewCount - 1)) * pi / 180.0;
        c.C[0] = kRadius * std::sin(angle);
        // Heights and aim points differ from view to view: optical axes that
        // all meet in one point leave the focal length undetermined by the
        // views' epipolar geometry.
        c.C[1] = 0.35 + 0.25 * std::sin(2.3 * k);
        c.C[2] = kRadius * std::cos(angle);
        const double target[3] = {0.45 * std::cos(1.7 * k + 0.4), -0.35 * std::sin(1.1 * k + 0.9), 0.1};
        double forward[3] = {target[0] - c.C[0], target[1] - c.C[1], target[2] - c.C[2]};
        normalise(forward);
        const double up[3] = {0, 1, 0};
        double right[3], down[3];
        // Looking along -z with y up, forward x up gives +x and forward x right gives -y, so image
        // rows grow downward. `down` is already of unit length, being the product of two
        // perpendicular unit vectors.
        cross(forward, up, right);
        normalise(right);
        cross(forward, right, down);
        // The camera axes are the columns of R, so R turns camera directions into world ones and
        // its transpose does the reverse.
        for (int row = 0; row < 3; ++row) {
            c.R[3 * row + 0] = right[row];
            c.R[3 * row + 1] = down[row];
            c.R[3 * row + 2] = forward[row];
        }
        const double K[9] = {kFocal, 0, kViewWidth / 2.0, 0, kFocal, kViewHeight / 2.0, 0, 0, 1};
        std::copy(K, K + 9, c.K);
        c.width = kViewWidth;
        c.height = kViewHeight;
        cameras.push_back(c);
    }
    return cameras;
}

// Takes p = R^T (X - C), then divides K p by its third element. A point behind the camera still
// gives u and v, so check that depth is positive; depth 0 has no projection.
void projectPoint(const SampleCamera& camera, const double X[3], double* u, double* v, double* depth)
{
    double p[3];
    for (int col = 0; col < 3; ++col)
        p[col] = (X[0] - camera.C[0]) * camera.R[col] + (X[1] - camera.C[1]) * camera.R[3 + col] +
                 (X[2] - camera.C[2]) * camera.R[6 + col];
    double q[3];
    for (int row = 0; row < 3; ++row)
        q[row] = camera.K[3 * row] * p[0] + camera.K[3 * row + 1] * p[1] + camera.K[3 * row + 2] * p[2];
    *u = q[0] / q[2];
    *v = q[1] / q[2];
    *depth = p[2];
}

HRESULT renderView(const SampleScene& scene, const SampleCamera& camera, std::vector<std::uint32_t>& pixels)
{
    // The texture map indexes uvs by vertex and the page is read as a full square, so both sizes
    // must match before any pointer is handed on.
    if (scene.uvs.size() != 2 * scene.vertices.size() ||
        scene.page.size() != std::size_t(scene.pageSize) * scene.pageSize || scene.pageSize == 0)
        return E_INVALIDARG;
    // Row vectors: the camera point R^T (X - C) is X R - C R.
    vm::Matrix4f view{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            view(i, j) = float(camera.R[3 * i + j]);
    for (int j = 0; j < 3; ++j)
        view(3,
             j) = float(-(camera.C[0] * camera.R[j] + camera.C[1] * camera.R[3 + j] + camera.C[2] * camera.R[6 + j]));
    view(3, 3) = 1.0f;
    // Pixel x = (fx x + s y + cx z) / z and y = (fy y + cy z) / z, depth z.
    constexpr float kNear = 0.05f;
    vm::Matrix4f projection{};
    projection(0, 0) = float(camera.K[0]);
    projection(1, 0) = float(camera.K[1]);
    projection(1, 1) = float(camera.K[4]);
    projection(2, 0) = float(camera.K[2]);
    projection(2, 1) = float(camera.K[5]);
    projection(2, 2) = 1.0f;
    // Makes w equal to z, so the division by w yields pixels directly.
    projection(2, 3) = 1.0f;
    // Depth after the division is (z - kNear) / z: 0 at 0.05 m, 0.5 at 0.1 m, and towards 1 far
    // away.
    projection(3, 2) = -kNear;
    vm::RasterView raster;
    vm::initRasterView(raster, 1.0e4f, view, projection, camera.width, camera.height, 0, nullptr);

    Holder<vm::IPartElementSource> source;
    VM_RETURN_IF_FAILED((vm::createObject<vm::IPartElementSource, PageSource>(source.put(), &scene)));
    Holder<vm::IPartElementSet> pages;
    VM_RETURN_IF_FAILED(vm::createPartElementSet(pages.put(), source.get()));
    SceneTextureMap map(scene);
    vm::MeshRecord mesh;
    mesh.vertices = scene.vertices.data();
    mesh.vertexCount = scene.vertices.size();
    mesh.triangles = scene.triangles.data();
    mesh.triangleCount = static_cast<std::uint32_t>(scene.triangles.size());
    const std::size_t count = std::size_t(camera.width) * camera.height;
    // Starts at the largest float, so that the first surface drawn at a pixel is nearer than what
    // is stored.
    std::vector<float> depth(count, 3.4028235e38f);
    pixels.assign(count, kBackground);
    return vm::renderTextured(raster, 0, 0, nullptr, mesh, pages.get(), &map, pixels.data(), depth.data());
}

// Nine lines: three rows of K, a line of zeros, three rows of the camera-to-world R, the centre C,
// then width and height.
std::string cameraFileText(const SampleCamera& camera)
{
    std::string text;
    auto row = [&](const double* values) {
        text += numberText(values[0]) + " " + numberText(values[1]) + " " + numberText(values[2]) + "\n";
    };
    row(camera.K);
    row(camera.K + 3);
    row(camera.K + 6);
    text += "0 0 0\n";
    row(camera.R);
    row(camera.R + 3);
    row(camera.R + 6);
    row(camera.C);
    text += std::to_string(camera.width) + " " + std::to_string(camera.height) + "\n";
    return text;
}

std::string objText(const SampleScene& scene)
{
    std::string text = "# sample relief\n";
    char line[96];
    for (const vm::Vector4f& v : scene.vertices) {
        std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", double(v.x), double(v.y), double(v.z));
        text += line;
    }
    for (const vm::MeshTriangle& t : scene.triangles) {
        // OBJ counts vertices from 1, the mesh from 0.
        std::snprintf(line, sizeof line, "f %u %u %u\n", t.v[0] + 1, t.v[1] + 1, t.v[2] + 1);
        text += line;
    }
    return text;
}

// Stops at the first failure with `message` set, leaving the files already written in place.
HRESULT writeSample(const std::string& dir, std::uint64_t seed, std::string& message)
{
    namespace fs = std::filesystem;
    const fs::path root(dir);
    const fs::path truth = root / "truth";
    std::error_code error;
    // Makes `dir` as well when needed; a folder that already exists is no error.
    fs::create_directories(truth, error);
    if (error) {
        message = "cannot make the folder " + truth.string();
        return E_ACCESSDENIED;
    }
    SampleScene scene;
    buildReliefScene(seed, scene);
    const std::vector<SampleCamera> cameras = sampleCameras();
    vm::ImagingHelper helper;
    std::vector<std::uint32_t> pixels;
    for (std::uint32_t k = 0; k < cameras.size(); ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "%04u.jpg", k);
        HRESULT hr = renderView(scene, cameras[k], pixels);
        if (SUCCEEDED(hr)) {
            const std::u16string path = vm::utf8ToUtf16((root / name).string());
            hr = helper.writeImageFile(path.c_str(), GUID_ContainerFormatJpeg, GUID_WICPixelFormat32bppBGRA,
                                       cameras[k].width, cameras[k].height, cameras[k].width * 4, pixels.data());
        }
        // Written after its picture, so a view that fails to render or encode gets no new camera
        // file. View 0 gives 0000.jpg and truth/0000.jpg.camera.
        if (SUCCEEDED(hr))
            hr = writeTextFile(truth / (std::string(name) + ".camera"), cameraFileText(cameras[k]));
        if (FAILED(hr)) {
            message = std::string("cannot write view ") + name;
            return hr;
        }
    }
    const HRESULT hr = writeTextFile(truth / "relief.obj", objText(scene));
    if (FAILED(hr))
        message = "cannot write " + (truth / "relief.obj").string();
    return hr;
}

} // namespace vmsample
