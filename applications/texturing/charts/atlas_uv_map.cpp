/*
 * Converts between per-page texture coordinates and one combined UV map in which each page fills a
 * unit cell of a grid, row by row. buildAtlasLabelMap lays the pages out and splitAtlasLabelMap
 * takes them apart; both get the grid from atlasColumns, so they agree only when given the same
 * page count. Other functions cut out, resize, group or write such maps, and two wrappers first
 * query untyped objects for the interface needed. The last three functions paint a checkerboard
 * over a model's texture pages and work apart from the UV code.
 */
#include "applications/texturing/charts/atlas_uv_map.h"

#include "applications/imaging/image/raster_image.h"
#include "applications/texturing/charts/cube_charts.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

// Upper bound for an offset inside a cell. A coordinate of exactly 1 would truncate into the next
// column or row when the map is split again.
constexpr float kBelowOne = 0.99999f;

} // namespace

// Finds the smallest c with c * c at least pageCount: 4 pages give 2 columns, 5 give 3 and 0 gives
// 0. The loops correct a square root that came out too low or too high.
std::uint32_t atlasColumns(std::uint32_t pageCount)
{
    std::uint64_t c = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(pageCount)));
    while (c * c < pageCount)
        ++c;
    while (c > 0 && (c - 1) * (c - 1) >= pageCount)
        --c;
    return static_cast<std::uint32_t>(c);
}

// Page 5 with 3 columns is column 2, row 1, so uv (0.25, 0.75) lands at (2.25, 1.25), with v
// flipped. NaN passes through uncapped, and columns must not be 0.
UvPoint atlasPosition(std::uint32_t page, std::uint32_t columns, TextureUv uv)
{
    const float u = uv.u < kBelowOne ? uv.u : (uv.u == uv.u ? kBelowOne : uv.u);
    const float flipped = 1.0f - uv.v;
    const float v = flipped < kBelowOne ? flipped : (flipped == flipped ? kBelowOne : flipped);
    return {static_cast<float>(page % columns) + u, static_cast<float>(page / columns) + v};
}

HRESULT buildAtlasLabelMap(IUvMap** out, std::uint32_t pageCount, IPartTextureMap* coordinates)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (pageCount == 0 || !coordinates)
        return E_INVALIDARG;
    std::uint32_t uvCount = 0, triangleCount = 0;
    TextureUv* uvs = nullptr;
    TextureTriangle* records = nullptr;
    VM_RETURN_IF_FAILED(coordinates->getUvs(&uvCount, &uvs));
    VM_RETURN_IF_FAILED(coordinates->getTriangleRecords(&triangleCount, &records));
    const std::uint32_t columns = atlasColumns(pageCount);
    CountedBuffer<std::uint32_t> pages;
    VM_RETURN_IF_FAILED(pages.reallocateFilled(uvCount, 0));
    std::uint64_t setAside = 0;
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        const TextureTriangle& r = records[t];
        if (r.uv[0] >= uvCount || r.uv[1] >= uvCount || r.uv[2] >= uvCount)
            return E_INVALIDARG;
        // Set aside are triangles on a page outside the atlas and those with three equal UV
        // indices. Each later gets three points of its own, so 100 UVs and 2 such triangles make
        // 106 points.
        if (r.page >= pageCount || (r.uv[0] == r.uv[1] && r.uv[1] == r.uv[2])) {
            ++setAside;
            continue;
        }
        // A UV index shared by triangles of different pages takes the page of the last one; an
        // index that no regular triangle uses keeps page 0.
        for (std::uint32_t uv : r.uv)
            pages[uv] = r.page;
    }
    const std::uint64_t total = uvCount + 3 * setAside;
    if (total > 0xFFFFFFFFu)
        return E_OUTOFMEMORY;
    Holder<IUvMap> map;
    VM_RETURN_IF_FAILED(createUvMap(map.put(), total, triangleCount));
    UvPoint* points = nullptr;
    UvTriangle* triangles = nullptr;
    VM_RETURN_IF_FAILED(map->GetUvPoints(nullptr, &points));
    VM_RETURN_IF_FAILED(map->GetUvTriangles(nullptr, &triangles));
    for (std::uint32_t i = 0; i < uvCount; ++i)
        points[i] = atlasPosition(pages[i], columns, uvs[i]);
    const std::uint32_t first = coordinates->getFirstPage();
    const UvPoint firstCorner{static_cast<float>(first % columns), static_cast<float>(first / columns)};
    auto next = static_cast<std::uint32_t>(uvCount);
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        const TextureTriangle& r = records[t];
        const bool outside = r.page >= pageCount;
        // This test must sort the triangles exactly as the counting pass did, or next would run
        // past the allocated points.
        if (!outside && !(r.uv[0] == r.uv[1] && r.uv[1] == r.uv[2])) {
            triangles[t] = UvTriangle{{r.uv[0], r.uv[1], r.uv[2]}};
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            // Either way the three points coincide, so the triangle keeps its position in the list
            // with distinct indices and no area.
            points[next] = outside ? firstCorner : points[r.uv[0]];
            triangles[t].index[k] = next++;
        }
    }
    *out = map.detach();
    return S_OK;
}

HRESULT splitAtlasLabelMap(IUvMap* map, std::uint32_t textureSide, std::uint32_t pageCount, IPartTextureMap** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!map || pageCount == 0)
        return E_INVALIDARG;
    std::uint32_t pointCount = 0, triangleCount = 0;
    UvPoint* points = nullptr;
    UvTriangle* triangles = nullptr;
    VM_RETURN_IF_FAILED(map->GetUvPoints(&pointCount, &points));
    VM_RETURN_IF_FAILED(map->GetUvTriangles(&triangleCount, &triangles));
    const std::uint32_t columns = atlasColumns(pageCount);
    CountedBuffer<TextureUv> uvs;
    CountedBuffer<std::uint32_t> pages;
    CountedBuffer<TextureTriangle> records;
    VM_RETURN_IF_FAILED(uvs.reallocate(pointCount));
    VM_RETURN_IF_FAILED(pages.reallocate(pointCount));
    VM_RETURN_IF_FAILED(records.reallocate(triangleCount));
    std::uint32_t low = 0xFFFFFFFFu, high = 0;
    for (std::uint32_t i = 0; i < pointCount; ++i) {
        const UvPoint p = points[i];
        const float cu = std::trunc(p.u), cv = std::trunc(p.v);
        // The exact inverse of the atlas layout: u within the cell, v
        // flipped back.
        uvs[i] = TextureUv{p.u - cu, 1.0f - (p.v - cv)};
        // With 3 columns, (2.25, 1.25) gives page 1 * 3 + 2 = 5. A point off the grid or with a
        // NaN coordinate keeps 0xFFFFFFFF; a grid cell past the last page keeps its number but
        // does not widen the page range.
        std::uint32_t page = 0xFFFFFFFFu;
        if (cu >= 0.0f && cv >= 0.0f && cu < static_cast<float>(columns) && cv < static_cast<float>(columns))
            page = static_cast<std::uint32_t>(cv) * columns + static_cast<std::uint32_t>(cu);
        pages[i] = page;
        if (page < pageCount) {
            low = page < low ? page : low;
            high = page > high ? page : high;
        }
    }
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        const UvTriangle& r = triangles[t];
        if (r.index[0] >= pointCount || r.index[1] >= pointCount || r.index[2] >= pointCount)
            return E_INVALIDARG;
        // The third corner alone decides the page of the triangle.
        records[t] = TextureTriangle{pages[r.index[2]], {r.index[0], r.index[1], r.index[2]}};
    }
    // The range runs from the lowest to the highest page holding a point, gaps included: points on
    // pages 2 and 5 give first page 2 and count 4.
    const bool any = low != 0xFFFFFFFFu;
    return createTextureMapFrom(out, pointCount, uvs.data(), triangleCount, records.data(), textureSide, any ? low : 0,
                                any ? high - low + 1 : 0);
}

// Numbers vertices in order of first use and leaves -1 on the rest. Triangles (5, 2, 7) and (2, 7,
// 9) give 5, 2, 7 and 9 the numbers 0 to 3 and a count of 4. Subset entries are used unchecked, so
// the caller must validate them.
void numberUsedVertices(std::uint32_t vertexCount, const UvTriangle* triangles, const std::uint32_t* subset,
                        std::uint64_t subsetCount, std::int32_t* numbers, std::uint32_t* count)
{
    for (std::uint32_t v = 0; v < vertexCount; ++v)
        numbers[v] = -1;
    std::uint32_t n = 0;
    for (std::uint64_t i = 0; i < subsetCount; ++i)
        for (std::uint32_t v : triangles[subset[i]].index)
            if (v < vertexCount && numbers[v] < 0)
                numbers[v] = static_cast<std::int32_t>(n++);
    *count = n;
}

HRESULT extractLabelSubMap(IUvMap** out, IUvMap* source, ITwoArrayRecord* block)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!source || !block)
        return E_INVALIDARG;
    std::uint64_t listCount = 0, claimCount = 0;
    std::uint32_t* list = nullptr;
    std::uint64_t* claim = nullptr;
    VM_RETURN_IF_FAILED(block->GetArray32(&listCount, &list));
    VM_RETURN_IF_FAILED(block->GetArray64(&claimCount, &claim));
    // The first 64-bit entry must equal the length of the 32-bit list, so the list is taken whole
    // or refused.
    if (claimCount == 0 || claim[0] != listCount)
        return E_UNEXPECTED;
    std::uint32_t pointCount = 0, triangleCount = 0;
    UvPoint* points = nullptr;
    UvTriangle* triangles = nullptr;
    VM_RETURN_IF_FAILED(source->GetUvPoints(&pointCount, &points));
    VM_RETURN_IF_FAILED(source->GetUvTriangles(&triangleCount, &triangles));
    // Every index is checked before numbering, because numberUsedVertices skips bad vertices
    // silently and the renumbering below would then read out of bounds.
    for (std::uint64_t i = 0; i < listCount; ++i) {
        if (list[i] >= triangleCount)
            return E_INVALIDARG;
        for (std::uint32_t v : triangles[list[i]].index)
            if (v >= pointCount)
                return E_INVALIDARG;
    }
    CountedBuffer<std::int32_t> numbers;
    VM_RETURN_IF_FAILED(numbers.reallocate(pointCount));
    std::uint32_t used = 0;
    numberUsedVertices(pointCount, triangles, list, listCount, numbers.data(), &used);
    Holder<IUvMap> map;
    VM_RETURN_IF_FAILED(createUvMap(map.put(), used, listCount));
    UvPoint* subPoints = nullptr;
    UvTriangle* subTriangles = nullptr;
    VM_RETURN_IF_FAILED(map->GetUvPoints(nullptr, &subPoints));
    VM_RETURN_IF_FAILED(map->GetUvTriangles(nullptr, &subTriangles));
    for (std::uint32_t v = 0; v < pointCount; ++v)
        if (numbers[v] >= 0)
            subPoints[numbers[v]] = points[v];
    for (std::uint64_t i = 0; i < listCount; ++i)
        for (int k = 0; k < 3; ++k)
            subTriangles[i].index[k] = static_cast<std::uint32_t>(numbers[triangles[list[i]].index[k]]);
    *out = map.detach();
    return S_OK;
}

// Copies the leading entries common to both sizes and replaces the map last, so a failure leaves
// the old one in place. Entries past the old counts are not filled here, and triangle indices are
// copied without a check against the new point count.
HRESULT resizeLabelMap(Holder<IUvMap>& map, std::uint32_t uvCount, std::uint32_t triangleCount)
{
    Holder<IUvMap> resized;
    VM_RETURN_IF_FAILED(createUvMap(resized.put(), uvCount, triangleCount));
    if (map) {
        std::uint32_t oldPoints = 0, oldTriangles = 0;
        UvPoint *from = nullptr, *to = nullptr;
        UvTriangle *fromT = nullptr, *toT = nullptr;
        VM_RETURN_IF_FAILED(map->GetUvPoints(&oldPoints, &from));
        VM_RETURN_IF_FAILED(map->GetUvTriangles(&oldTriangles, &fromT));
        VM_RETURN_IF_FAILED(resized->GetUvPoints(nullptr, &to));
        VM_RETURN_IF_FAILED(resized->GetUvTriangles(nullptr, &toT));
        if (oldPoints && uvCount)
            std::memcpy(to, from, sizeof(UvPoint) * (oldPoints < uvCount ? oldPoints : uvCount));
        if (oldTriangles && triangleCount)
            std::memcpy(toT, fromT, sizeof(UvTriangle) * (oldTriangles < triangleCount ? oldTriangles : triangleCount));
    }
    map = std::move(resized);
    return S_OK;
}

HRESULT listLabelMapCharts(IUvMap* map, ITwoArrayRecord** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ChartSet set;
    VM_RETURN_IF_FAILED(groupChartsByUvEdges(set, map));
    VM_RETURN_IF_FAILED(makeChartList(set, out));
    // Success without a list becomes a failure, so S_OK guarantees that *out is set.
    return *out ? S_OK : E_FAIL;
}

HRESULT writeLabelMap(IUvMap* map, ISequentialStream* stream)
{
    if (!map)
        return E_INVALIDARG;
    return map->WriteUvMap(stream);
}

// chartCount is passed on as the page count and so shapes the grid. A failed interface query is
// reported as a bad argument, whatever code it returned.
HRESULT createLabelMap(IUvMap** out, std::uint32_t chartCount, IUnknown* coordinates)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (chartCount == 0 || !coordinates)
        return E_INVALIDARG;
    Holder<IPartTextureMap> set;
    if (FAILED(coordinates->QueryInterface(iidOf<IPartTextureMap>(), reinterpret_cast<void**>(set.put()))) || !set)
        return E_INVALIDARG;
    return buildAtlasLabelMap(out, chartCount, set.get());
}

HRESULT createUvMapSubset(IUvMap** out, IUvMap* source, IUnknown* triangleList)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!source || !triangleList)
        return E_INVALIDARG;
    Holder<ITwoArrayRecord> block;
    if (FAILED(triangleList->QueryInterface(iidOf<ITwoArrayRecord>(), reinterpret_cast<void**>(block.put()))) || !block)
        return E_INVALIDARG;
    return extractLabelSubMap(out, source, block.get());
}

HRESULT firstPartTextureSide(IReconstruction* model, std::uint32_t* side)
{
    if (!model || !side)
        return E_INVALIDARG;
    // The side comes from model 0 alone; further parts are not looked at.
    if (model->getModelCount() == 0)
        return E_UNEXPECTED;
    Holder<IModelObject> part;
    VM_RETURN_IF_FAILED(model->getModel(0, part.put()));
    if (!part || !part->hasTextureMap())
        return E_UNEXPECTED;
    TextureMapLayout layout{};
    VM_RETURN_IF_FAILED(part->getTextureMapHeader(&layout));
    *side = layout.pageSize;
    return S_OK;
}

// Squares whose row and column numbers have equal parity are opaque black, the others white. With
// square 2, row 0 starts with two black pixels, then two white ones. The last squares are cut
// short when side is no multiple of square.
HRESULT makeCheckerboard(CheckerboardImage& image, std::uint32_t side, std::uint32_t square)
{
    if (square == 0)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(image.pixels.reallocate(std::uint64_t(side) * side));
    image.side = side;
    image.square = square;
    for (std::uint32_t i = 0; i < side; ++i)
        for (std::uint32_t j = 0; j < side; ++j)
            image.pixels[std::uint64_t(i) * side + j] = ((i / square) & 1) == ((j / square) & 1) ? 0xFF000000u
                                                                                                 : 0xFFFFFFFFu;
    return S_OK;
}

// The board is painted once and copied into a new image for each page. A failure partway does not
// undo the pages already stored.
HRESULT applyCheckerboardTextures(std::uint32_t square, IReconstruction* model)
{
    if (square == 0 || !model)
        return E_INVALIDARG;
    std::uint32_t side = 0;
    VM_RETURN_IF_FAILED(firstPartTextureSide(model, &side));
    Holder<ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    if (!table)
        return E_UNEXPECTED;
    const std::uint32_t pages = table->getPageCount();
    if (pages == 0)
        return S_OK;
    // The board is copied into images of the table's size: they must be
    // the same.
    if (table->getPageSize() != side)
        return E_UNEXPECTED;
    Holder<ITexturePageWriter> writer;
    VM_RETURN_IF_FAILED(table.queryTo(writer));
    CheckerboardImage board;
    VM_RETURN_IF_FAILED(makeCheckerboard(board, side, square));
    for (std::uint32_t k = 0; k < pages; ++k) {
        Holder<IRasterImage> image;
        VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), side, side));
        // Copying in one block relies on 4 bytes per pixel and rows without padding.
        std::memcpy(image->getPixels(), board.pixels.data(), std::size_t(side) * side * 4);
        VM_RETURN_IF_FAILED(writer->storePage(0, k, image.get()));
    }
    return S_OK;
}

} // namespace vm
