// Test support: the plane z = 0 seen by a few small pinhole views, with
// exact depth maps, their depth results, the depth-sample object over them
// and a resident image table whose loader hands out a view's depth map by
// key.
#pragma once

#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/samples/resident_image_table.h"
#include "applications/mvs/samples/testing/synthetic_results.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace vm::testing {

class MapLoader final : public ComObject<MapLoader, IResidentImageLoader> {
public:
    std::vector<Holder<IUnknown>> objects; // key k -> objects[k - 1]
    HRESULT load(std::uint32_t key, IUnknown** out) override
    {
        // Key 0 is refused before the subtraction below, where key - 1 would wrap round; a refused
        // call leaves *out as it was.
        if (key == 0 || key > objects.size())
            return E_INVALIDARG;
        IUnknown* o = objects[key - 1].get();
        // The caller receives a reference of its own, while the entry in objects keeps the one it
        // holds.
        o->AddRef();
        *out = o;
        return S_OK;
    }
};

struct PlaneCamera {
    SyntheticView view;
    double rotation[9]; // camera to world, rows
};

// Camera to world rotation of a view at `centre` looking at `target`.
inline void lookAt(const Vector3& centre, const Vector3& target, double* r)
{
    // z is the viewing direction. The target must differ from the centre, and the direction must
    // not run along the y axis, or one of the two normalisations divides by zero.
    double z[3] = {target.x - centre.x, target.y - centre.y, target.z - centre.z};
    const double zn = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (double& v : z)
        v /= zn;
    const double up[3] = {0.0, 1.0, 0.0};
    // x = up × z, then y = z × x, which needs no normalising because z and x are already
    // perpendicular unit vectors. A centre (0, 0, 2) looking at the origin gives z = (0, 0, -1), x
    // = (-1, 0, 0) and y = (0, 1, 0).
    double x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]};
    const double xn = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double& v : x)
        v /= xn;
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    // The axes become the columns of r, so r times a camera vector gives a world vector, and
    // r[6..8] hold the world z parts that planeDepth reads.
    for (int i = 0; i < 3; ++i) {
        r[3 * i] = x[i];
        r[3 * i + 1] = y[i];
        r[3 * i + 2] = z[i];
    }
}

struct PlaneScene {
    std::vector<SyntheticView> views;
    std::vector<Holder<IDepthResult>> results;
    std::vector<Holder<IRasterGrid>> maps;
    Holder<IDepthSampleSource> object;
    Holder<MapLoader> loader;
    Holder<IResidentImageTable> table;

    // Depth of pixel centre (x, y) of a view on the plane z = 0, or -1.
    static float planeDepth(const SyntheticView& v, double x, double y)
    {
        // The ray has a camera z of 1, so its parameter is the depth along the viewing axis and
        // not the distance from the centre.
        const double cam[3] = {(x - v.cx) / v.focal, (y - v.cy) / v.focal, 1.0};
        const double dz = v.rotation[6] * cam[0] + v.rotation[7] * cam[1] + v.rotation[8] * cam[2];
        // Rays that run level or upwards never meet the plane from above; the negated test turns
        // away a NaN as well.
        if (!(dz < 0.0))
            return -1.0f;
        // Solves centre.z + t * dz = 0 for t: a centre at height 2 with dz = -1 gives depth 2.
        return float(-v.centre.z / dz);
    }

    // `codes(view, x, y)` gives (texture, footprint) codes of a pixel.
    HRESULT build(const std::vector<Vector3>& centres, std::int32_t w, std::int32_t h,
                  const std::function<std::pair<std::uint8_t, std::uint8_t>(std::uint32_t, std::uint32_t,
                                                                             std::uint32_t)>& codes)
    {
        VM_RETURN_IF_FAILED((createObject<MapLoader, MapLoader>(loader.put())));
        for (std::uint32_t i = 0; i < centres.size(); ++i) {
            // The number i + 1 agrees with MapLoader, which finds key k at objects[k - 1].
            SyntheticView v = uniformView(w, h, centres[i], 0.0f, 0.0f, 0, std::int32_t(i + 1));
            v.cameraIndex = std::int32_t(i);
            // Each view aims at a point a fifth of the way out from the origin, so the views lean
            // inwards and overlap: the centre (0.6, 0.1, 2.1) looks at (0.12, 0.02, 0).
            lookAt(centres[i], Vector3{centres[i].x * 0.2, centres[i].y * 0.2, 0.0}, v.rotation);
            Holder<IRasterGrid> map;
            RangeDescriptor descriptor{};
            VM_RETURN_IF_FAILED(createRasterGrid(map.put(), std::uint32_t(w), std::uint32_t(h), v.pieceWidth,
                                                 v.pieceHeight, descriptor));
            std::uint32_t mw = 0, mh = 0;
            RasterSample* samples = nullptr;
            VM_RETURN_IF_FAILED(map->getSamples(&mw, &mh, &samples));
            for (std::uint32_t piece = 0; piece < v.pieces.size(); ++piece) {
                RasterTileRect rect{};
                VM_RETURN_IF_FAILED(map->getTileRect(piece, &rect));
                // The range starts inverted, so the first positive depth sets both ends.
                DepthPiece range{1e30f, -1e30f, 0};
                for (std::uint32_t y = rect.y0; y < rect.y1; ++y) {
                    for (std::uint32_t x = rect.x0; x < rect.x1; ++x) {
                        const float d = planeDepth(v, x + 0.5, y + 0.5);
                        const auto [t, f] = codes(i, x, y);
                        // The texture code goes to bits 8-15 and the footprint code to bits 16-23:
                        // codes 10 and 16 give 0x100A00. Pixels without a depth carry codes too.
                        samples[std::uint64_t(y) * mw + x] = {d, std::uint32_t(t) << 8 | std::uint32_t(f) << 16};
                        if (d > 0.0f) {
                            range.minDepth = std::min(range.minDepth, d);
                            range.maxDepth = std::max(range.maxDepth, d);
                            ++range.count;
                        }
                    }
                }
                // A piece without a positive depth gets a zero range instead of the inverted start
                // values.
                v.pieces[piece] = range.count ? range : DepthPiece{0.0f, 0.0f, 0};
            }
            Holder<IDepthResult> result;
            VM_RETURN_IF_FAILED(makeDepthResult(v, result.put()));
            VM_RETURN_IF_FAILED(result->setSampleGrid(map.get()));
            // One grid serves the result, the loader and maps, so what the table loads is the very
            // map the result was given.
            loader->objects.emplace_back();
            loader->objects.back().retain(map.get());
            views.push_back(v);
            results.push_back(std::move(result));
            maps.push_back(std::move(map));
        }
        // These are borrowed pointers; results keeps the objects alive during the call.
        std::vector<IDepthResult*> raw;
        for (auto& r : results)
            raw.push_back(r.get());
        VM_RETURN_IF_FAILED(
            buildDepthSampleObject(object.put(), raw.data(), std::uint32_t(raw.size()), nullptr, nullptr));
        return createResidentImageTable(table.put(), 50, loader.get());
    }

    // The object's frame origin: the mean of the centres.
    Vector3 frameOrigin() const
    {
        const double* o = const_cast<IDepthSampleSource*>(object.get())->getOrigin();
        return {o[0], o[1], o[2]};
    }

    // Whether view i sees the world point (in front, inside its image
    // widened by `margin` pixels).
    bool sees(std::uint32_t i, const Vector3& p, double margin = 0.5) const
    {
        const SyntheticView& v = views[i];
        const double d[3] = {p.x - v.centre.x, p.y - v.centre.y, p.z - v.centre.z};
        double cam[3];
        // Multiplies by the transposed rotation, which is its inverse: entry k is the dot product
        // of d with column k, the camera's axis k.
        for (int k = 0; k < 3; ++k)
            cam[k] = v.rotation[k] * d[0] + v.rotation[3 + k] * d[1] + v.rotation[6 + k] * d[2];
        // Points at or behind the centre must go before the division by cam[2].
        if (cam[2] <= 0.0)
            return false;
        const double x = cam[0] / cam[2] * v.focal + v.cx;
        const double y = cam[1] / cam[2] * v.focal + v.cy;
        return x >= -margin && y >= -margin && x <= v.imageWidth + margin && y <= v.imageHeight + margin;
    }
};

} // namespace vm::testing
