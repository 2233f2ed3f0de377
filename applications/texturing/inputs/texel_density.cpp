/*
 * Counts, for one camera, how many image pixels fall on a texel across a part's visible triangles.
 * The public function takes the null check and the rounding mode, then hands over to accumulate,
 * which checks all indices before it touches the histogram. Each triangle is clipped with its
 * texel coordinates as attributes, so every piece of the resulting fan has matching corners in the
 * image and on the texture page, and the ratio of the two areas picks the bin.
 */
#include "applications/texturing/inputs/texel_density.h"

#include "applications/core/math/rounding_mode_scope.h"
#include "applications/core/raster/triangle_rasterizer.h"

#include <cmath>

namespace vm {

namespace {

// Corners with their texel coordinates as the first two attributes.
struct TexelCorners {
    const MeshRecord* mesh;
    const TextureUv* uvs;
    const TextureTriangle* records;
    float side;
    // Called back by the clipper for corner k of a triangle. The texel position travels as an
    // attribute, so corners created by clipping get theirs too. v runs upward while texel rows run
    // downward, hence 1 - v; the 0.5 puts whole numbers at texel centres.
    void corner(std::uint32_t triangle, int k, Vector4f& position, Vector4f& attributes) const
    {
        position = mesh->vertices[mesh->triangles[triangle].v[k]];
        const TextureUv& uv = uvs[records[triangle].uv[k]];
        attributes = {uv.u * side - 0.5f, (1.0f - uv.v) * side - 0.5f, 0.0f, 0.0f};
    }
};

// Area of a triangle from its corners, without regard to winding.
double halfCross(double ax, double ay, double bx, double by, double cx, double cy)
{
    return std::fabs((bx - ax) * (cy - ay) - (by - ay) * (cx - ax)) / 2.0;
}

HRESULT accumulate(const RasterCamera& camera, std::int32_t textureSide, const MeshRecord& mesh,
                   IPartTextureMap* coordinates, TexelDensityHistogram& histogram)
{
    // Vectors are rows, so the view matrix comes first in the product.
    const Matrix4f mvp = product(camera.viewMatrix, camera.projectionMatrix);
    RasterState state;
    setupRasterTarget(state, nullptr, camera.targetFlag, camera.depthNear, camera.depthFar, mesh,
                      static_cast<std::uint32_t>(camera.imageWidth), static_cast<std::uint32_t>(camera.imageHeight),
                      camera.clipMin, camera.clipMax, nullptr);
    setRasterSpans(state, nullptr);
    std::uint32_t uvCount = 0, recordCount = 0;
    TextureUv* uvs = nullptr;
    TextureTriangle* records = nullptr;
    VM_RETURN_IF_FAILED(coordinates->getUvs(&uvCount, &uvs));
    VM_RETURN_IF_FAILED(coordinates->getTriangleRecords(&recordCount, &records));
    if (textureSide <= 0 || recordCount < mesh.triangleCount || (mesh.triangleCount && (!mesh.triangles || !records)))
        return E_INVALIDARG;
    // Every index is checked before the first piece is counted, so a refused call leaves the
    // histogram as it was.
    for (std::uint32_t t = 0; t < mesh.triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            if (mesh.triangles[t].v[k] >= mesh.vertexCount || records[t].uv[k] >= uvCount)
                return E_INVALIDARG;
    TexelCorners corners{&mesh, uvs, records, static_cast<float>(textureSide)};
    for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
        const ClipVertex* polygon = nullptr;
        const int fans = raster::clipTriangle(state, mvp, t, corners, &polygon);
        if (!polygon)
            continue;
        const ClipVertex& p0 = polygon[0];
        // The polygon has fans + 2 corners, and each piece joins corner 0 with two neighbours. A
        // triangle cut into a quadrilateral gives the pieces 0-1-2 and 0-2-3.
        for (int k = 1; k <= fans; ++k) {
            const ClipVertex& pk = polygon[k];
            const ClipVertex& pn = polygon[k + 1];
            const float d = (pk.screen.y - pn.screen.y) * (p0.screen.x - pn.screen.x) -
                            (pk.screen.x - pn.screen.x) * (p0.screen.y - pn.screen.y);
            // Written as a negated test so that NaN is skipped as well. Image corners (50, 50),
            // (50, 52.5), (52.5, 50) give -6.25 and count; swapping the last two gives +6.25.
            if (!(d < 0.0f))
                continue;
            const double ai = halfCross(p0.screen.x, p0.screen.y, pk.screen.x, pk.screen.y, pn.screen.x, pn.screen.y);
            const double at = halfCross(p0.attributes.x, p0.attributes.y, pk.attributes.x, pk.attributes.y,
                                        pn.attributes.x, pn.attributes.y);
            const double ri = std::sqrt(ai);
            const double rt = std::sqrt(at);
            // Also keeps the division below away from zero, and drops NaN.
            if (!(rt > 1.1920928955078125e-7))
                continue;
            const double ratio = ri / rt;
            // Legs of 2.5 pixels over legs of 1 texel: sqrt(3.125) / sqrt(0.5) = 2.5, bin 2.
            // Ratios of 5 or more are caught before the conversion, so a huge one is not cast to
            // an integer that cannot hold it.
            const std::uint32_t bin = ratio >= 5.0 ? 5u : static_cast<std::uint32_t>(std::trunc(ratio));
            ++histogram.bins[bin];
        }
    }
    return S_OK;
}

} // namespace

HRESULT accumulateTexelDensityHistogram(const RasterCamera& camera, std::int32_t textureSide, const MeshRecord& mesh,
                                        IPartTextureMap* coordinates, TexelDensityHistogram& histogram)
{
    if (!coordinates)
        return E_INVALIDARG;
    Holder<IPartTextureMap> held(coordinates);
    RoundingModeScope upward(FE_UPWARD);
    return accumulate(camera, textureSide, mesh, coordinates, histogram);
}

} // namespace vm
