// Builds a small mesh from arbitrary bytes (positions of any value, NaN and
// infinities included, corner indices possibly past the vertices) and cuts
// it into cube-projection charts, groups and splits them; then a texture
// map of arbitrary UVs and pages goes into the atlas and back, and its
// triangles through the overlap test. Every run must end with a result
// code, never a crash or a hang.
#include "applications/texturing/charts/atlas_uv_map.h"
#include "applications/texturing/charts/chart_split.h"
#include "applications/texturing/charts/cube_charts.h"
#include "applications/texturing/charts/uv_overlap.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    float number()
    {
        // Mostly small grid values; a marker byte lets raw floats through.
        const std::uint8_t b = byte();
        if (b != 0xFF)
            return static_cast<float>(b) / 16.0f;
        float f = 0;
        if (at + 4 <= size)
            std::memcpy(&f, data + at, 4);
        at += 4;
        return f;
    }
};

// A class whose grid would need more than a few hundred cells a side costs
// the full grid of 11,280 x 11,280 cells (half a gigabyte), which is right
// but too slow for fuzzing: such meshes are left to the unit tests.
bool smallGrids(const std::vector<vm::Float4>& positions, const std::vector<vm::MeshTriangle>& triangles)
{
    for (std::uint8_t cls = 0; cls < 6; ++cls) {
        double lo = 1e30, hi = -1e30, sum = 0;
        std::uint32_t members = 0;
        for (const vm::MeshTriangle& t : triangles) {
            for (std::uint32_t c : t.v)
                if (c >= positions.size())
                    return true; // refused before any grid is made
            if (vm::classifyTriangleNormal(positions[t.v[0]], positions[t.v[1]], positions[t.v[2]]) != cls)
                continue;
            ++members;
            for (std::uint32_t c : t.v) {
                const vm::SegmentGridPoint p = vm::projectOnClassFace(cls, positions[c]);
                lo = std::fmin(lo, std::fmin(p.u, p.v));
                hi = std::fmax(hi, std::fmax(p.u, p.v));
            }
            const vm::SegmentGridPoint a = vm::projectOnClassFace(cls, positions[t.v[0]]);
            const vm::SegmentGridPoint b = vm::projectOnClassFace(cls, positions[t.v[1]]);
            sum += (std::fabs(b.u - a.u) + std::fabs(b.v - a.v)) / 2.0;
        }
        if (members && (!(sum > 0) || !std::isfinite(hi - lo) || (hi - lo) / (sum / members) > 400))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in{data, size};
    const std::uint32_t vertexCount = 3 + in.byte() % 14;
    const std::uint32_t triangleCount = in.byte() % 24;
    std::vector<vm::Float4> positions(vertexCount);
    std::vector<vm::VertexRecord> records(vertexCount);
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        positions[v] = {in.number(), in.number(), in.number(), 1};
        records[v] = {0, (in.byte() & 1) ? 0xFFFFFFFFu : v, 0};
    }
    std::vector<vm::MeshTriangle> triangles(triangleCount);
    for (auto& t : triangles)
        for (std::uint32_t& c : t.v)
            c = in.byte() % (vertexCount + 1);
    const vm::ChartOptions options{1.0f + in.byte() / 8.0f, 1.0f + in.byte() / 8.0f, in.byte() / 16.0f,
                                   std::int32_t(in.byte() % 10)};
    vm::Holder<vm::IUvMap> cube;
    if (smallGrids(positions, triangles) &&
        SUCCEEDED(vm::buildCubeProjectionCharts(cube.put(), vertexCount, positions.data(), triangleCount,
                                                triangles.data(), options))) {
        vm::ChartSet set;
        (void)vm::groupChartsByUvEdges(set, cube.get());
        const vm::ChartSplitInput split{{0, 0, 0, 1}, {in.number(), in.number(), in.number(), 1}, in.number(), 3.0f};
        vm::Holder<vm::IUvMap> out;
        (void)vm::splitChartsByLabels(split, vertexCount, positions.data(), records.data(), triangleCount,
                                      triangles.data(), cube.get(), out.put());
    }

    const std::uint32_t uvCount = 1 + in.byte() % 12;
    std::vector<vm::TextureUv> uvs(uvCount);
    for (auto& uv : uvs)
        uv = {in.number() / 8.0f, in.number() / 8.0f};
    std::vector<vm::TextureTriangle> records2(in.byte() % 12);
    for (auto& t : records2) {
        t.page = in.byte() % 8;
        for (std::uint32_t& c : t.uv)
            c = in.byte() % uvCount;
    }
    vm::Holder<vm::IPartTextureMap> map;
    if (FAILED(vm::createTextureMapFrom(map.put(), uvCount, uvs.data(), std::uint32_t(records2.size()), records2.data(),
                                        16, 0, 1)))
        return 0;
    const std::uint32_t pages = in.byte() % 7;
    vm::Holder<vm::IUvMap> atlas;
    if (FAILED(vm::buildAtlasLabelMap(atlas.put(), pages, map.get())))
        return 0;
    vm::Holder<vm::IPartTextureMap> back;
    (void)vm::splitAtlasLabelMap(atlas.get(), 16, pages, back.put());
    std::uint32_t n = 0, tn = 0;
    vm::UvPoint* p = nullptr;
    vm::UvTriangle* t = nullptr;
    atlas->GetUvPoints(&n, &p);
    atlas->GetUvTriangles(&tn, &t);
    for (std::uint32_t a = 0; a + 1 < tn; ++a) {
        const vm::UvPoint x[3] = {p[t[a].index[0]], p[t[a].index[1]], p[t[a].index[2]]};
        const vm::UvPoint y[3] = {p[t[a + 1].index[0]], p[t[a + 1].index[1]], p[t[a + 1].index[2]]};
        (void)vm::uvTrianglesOverlap(x, y);
    }
    return 0;
}
