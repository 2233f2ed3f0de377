/*
 * Lays out the texture coordinates of a model's parts on shared square pages. For each part in
 * turn it cuts charts, builds their tile masks, has these packed onto a page list that carries
 * over from part to part, and writes a texture map. Maps and pages are collected in temporary
 * parts and a scratch page table, and the model receives them only after the last part,
 * coordinates before pages. A run that is cancelled or fails in the loop leaves its results there,
 * where destructors clear them.
 */
#include "applications/texturing/unwrap/legacy_unwrap.h"

#include "applications/core/text/guid_value.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/texturing/charts/atlas_uv_map.h"
#include "applications/texturing/unwrap/texture_hand_over.h"
#include "platform/random_guid.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

constexpr float kShrunkChartSize = 3.0f;
constexpr std::uint32_t kCheckerSquare = 8;
// The page layer: BGRA8 pixels (the low half, float 0.0) and one channel
// set (the high half).
constexpr std::uint64_t kCheckerLayer = 0x100000000ull;

HRESULT askCancellation(IProgressReportCallback* progress) { return isCancelled(progress) ? E_ABORT : S_OK; }

// What the model-wide loop shares with every part.
struct LegacyModelContext {
    // The pointers are borrowed from runLegacyUnwrap's arguments and locals, which outlive the
    // loop over the parts.
    const UnwrapOptions* options;
    LegacyTileLayout layout;
    PartBox flatBox;
    double orientation[9];
    ITexelSizeField* field;
    IBitMatrixList* pages;
    ITexturePageTable* scratchTable;
    ITexturePageWriter* scratchPages;
    const CheckerboardImage* board;
};

// One part's state, released after the part.
struct LegacyPartContext {
    ChartSet set;
    LegacyChartMasks masks;
    CountedBuffer<LegacyTilePlacement> placements;
    CountedBuffer<TextureTriangle> records;
    double total = 0.0; // texel area of the part's triangles
};

// Called once the part's totals have been read, so that the buffers are gone before the
// cancellation and progress callbacks run. It sets setTiles and total to 0, so the caller has to
// add them up first.
void releaseLegacyPartContext(LegacyPartContext& part)
{
    part.set = ChartSet{};
    part.masks.sizes.free();
    part.masks.origins.free();
    part.masks.bits.free();
    part.masks.setTiles = 0;
    part.placements.free();
    part.records.free();
    part.total = 0.0;
}

// The part's charts in texels: cube projection, scaled by the texel size,
// split by labels and seams in the frame of the flat parts box.
HRESULT segmentLegacyPart(const LegacyModelContext& context, IModelObject* part, ChartSet& set)
{
    return segmentPartCharts(*context.options, context.field, context.flatBox, context.orientation, part, set);
}

void scaleUvs(ChartSet& set, float factor)
{
    if (factor == 1.0f)
        return;
    for (std::uint32_t i = 0; i < set.uvCount; ++i) {
        set.uvs[i].u *= factor;
        set.uvs[i].v *= factor;
    }
}

// The part's texture map on the pages its charts reached, and a
// checkerboard on every page of the list the scratch table has not got yet.
HRESULT storeLegacyPart(const LegacyModelContext& context, LegacyPartContext& part, IPartTextureMap** out)
{
    ChartSet& set = part.set;
    const std::uint32_t listPages = context.pages->GetCount();
    const double side = context.layout.textureSide;
    VM_RETURN_IF_FAILED(part.records.reallocateFilled(set.triangleCount, 0));
    // firstPage starts past the list and lastPage at 0, so that the first chart sets both. Every
    // chart must be placed by now: a page of -1 would turn into 4294967295 in the cast.
    std::uint32_t firstPage = listPages, lastPage = 0;
    for (std::uint32_t c = 0; c < set.chartCount; ++c) {
        const auto page = static_cast<std::uint32_t>(part.placements[c].page);
        firstPage = std::min(firstPage, page);
        lastPage = std::max(lastPage, page);
        const ChartRange r = set.charts[c];
        for (std::uint32_t k = 0; k < r.count; ++k) {
            const std::uint32_t t = set.chartTriangles[r.first + k];
            const std::uint32_t* index = set.triangles[t].index;
            part.records[t] = {page, {index[0], index[1], index[2]}};
            const UvPoint a = set.uvs[index[0]], b = set.uvs[index[1]], cc = set.uvs[index[2]];
            const double cross = (double(b.u) - a.u) * (double(cc.v) - a.v) -
                                 (double(b.v) - a.v) * (double(cc.u) - a.u);
            // The coordinates are page fractions by now, so side enters twice: corners (0, 0),
            // (0.5, 0) and (0, 0.5) on a page of 1000 texels give 0.25 x 1000 x 1000 / 2 = 125000.
            // cross is negative for one of the two windings, hence fabs.
            part.total += std::fabs(cross) * side * side / 2.0;
        }
    }
    const bool charted = set.chartCount != 0;
    // Both ends count, so pages 2 to 4 are 3 pages. A part without charts still gets a map, with
    // first page 0 and no pages.
    const std::uint32_t pageCount = charted ? lastPage - firstPage + 1 : 0;
    if (!charted)
        firstPage = 0;
    static_assert(sizeof(TextureUv) == sizeof(UvPoint));
    VM_RETURN_IF_FAILED(createTextureMapFrom(out, set.uvCount, reinterpret_cast<const TextureUv*>(set.uvs),
                                             set.triangleCount, part.records.data(), context.layout.textureSide,
                                             firstPage, pageCount));
    const std::uint32_t pageSide = context.layout.textureSide;
    // Starting at the scratch table's own count gives each page its image once, from the first
    // part that finds the page in the list.
    for (std::uint32_t k = context.scratchTable->getPageCount(); k < listPages; ++k) {
        Holder<IRasterImage> image;
        VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), pageSide, pageSide));
        // The board is made with options.textureSide, which the layout copies, so pageSide x
        // pageSide pixels of 4 bytes is its full size.
        std::memcpy(image->getPixels(), context.board->pixels.data(), std::size_t(pageSide) * pageSide * 4);
        VM_RETURN_IF_FAILED(context.scratchPages->storePage(0, k, image.get()));
    }
    return S_OK;
}

// The order matters: the UVs are scaled before the masks are built, the packer works from those
// masks, and placeLegacyCharts undoes the scale while it moves the charts. storeLegacyPart comes
// last because its area sum expects page fractions.
HRESULT unwrapLegacyPart(const LegacyModelContext& context, IModelObject* part, IProgressReportCallback* progress,
                         LegacyPartContext& state, IPartTextureMap** out)
{
    VM_RETURN_IF_FAILED(segmentLegacyPart(context, part, state.set));
    VM_RETURN_IF_FAILED(askCancellation(progress));
    ChartSet& set = state.set;
    if (set.chartCount != 0) {
        scaleUvs(set, context.layout.uvFactor);
        VM_RETURN_IF_FAILED(buildLegacyChartMasks(set, context.layout.unit, context.layout.tilesPerSide, state.masks));
        VM_RETURN_IF_FAILED(askCancellation(progress));
        VM_RETURN_IF_FAILED(state.placements.reallocate(set.chartCount));
        // The packer takes only charts whose page is -1, so every entry is set before the call.
        for (std::uint32_t c = 0; c < set.chartCount; ++c)
            state.placements[c] = {-1, 0, 0};
        VM_RETURN_IF_FAILED(packChartMasksOnPages(context.pages, set.chartCount, state.masks.sizes.data(),
                                                  state.masks.bits.data(), state.placements.data()));
        VM_RETURN_IF_FAILED(askCancellation(progress));
        VM_RETURN_IF_FAILED(placeLegacyCharts(set, context.layout, state.masks, state.placements.data()));
    }
    return storeLegacyPart(context, state, out);
}

// One temporary part per model part over the same store; their maps are
// deleted with them.
struct LegacyTempParts {
    CountedBuffer<IModelObject*> parts;
    // The map is removed while the part still exists, then the reference is dropped. Null entries
    // are those that createLegacyTempParts did not reach before it failed.
    ~LegacyTempParts()
    {
        for (std::uint64_t i = 0; i < parts.size(); ++i)
            if (parts[i]) {
                (void)queryModelPart(parts[i])->removeTextureMap();
                parts[i]->Release();
            }
    }
};

HRESULT createLegacyTempParts(IReconstruction* model, IFileDiskCache* store, LegacyTempParts& temporary)
{
    const std::uint32_t parts = model->getModelCount();
    VM_RETURN_IF_FAILED(temporary.parts.reallocateFilled(parts, 0));
    for (std::uint32_t i = 0; i < parts; ++i) {
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        if (!part)
            return E_UNEXPECTED;
        PartBox box{};
        part->getPartBox(&box);
        double origin[3];
        part->getOrigin(origin);
        VM_RETURN_IF_FAILED(createModelObject(part->getPartIndex(), box, origin, store, &temporary.parts[i]));
    }
    return S_OK;
}

// The scratch table's pages, deleted whatever happened.
struct ScratchPages {
    Holder<ITexturePageTable> table;
    Holder<ITexturePageWriter> writer;
    ~ScratchPages()
    {
        if (writer)
            (void)writer->clearPages();
    }
};

HRESULT createScratchPages(IFileDiskCache* store, ScratchPages& scratch)
{
    // A fresh random key keeps the scratch pages apart from the model's own in the same store.
    GUID id{};
    VM_RETURN_IF_FAILED(createRandomGuid(&id));
    Holder<IGuidValue> key;
    VM_RETURN_IF_FAILED(createGuidObject(key.put(), id));
    VM_RETURN_IF_FAILED(createTexturePageTable(scratch.table.put(), store, key.get()));
    VM_RETURN_IF_FAILED(scratch.table.queryTo(scratch.writer));
    return scratch.writer->addLayer(kCheckerLayer);
}

// The model's pages become the scratch table's.
HRESULT replaceModelPages(IReconstruction* model, ITexturePageTable* scratch)
{
    Holder<ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    if (!table)
        return E_UNEXPECTED;
    Holder<ITexturePageWriter> writer;
    VM_RETURN_IF_FAILED(table.queryTo(writer));
    VM_RETURN_IF_FAILED(writer->clearPages());
    return writer->copyAllFrom(scratch);
}

HRESULT runLegacyUnwrap(const UnwrapOptions& options, IReconstruction* model, ITexelSizeField* field,
                        IProgressReportCallback* progress, LegacyUnwrapResult* result)
{
    LegacyModelContext context{};
    context.options = &options;
    VM_RETURN_IF_FAILED(makeLegacyTileLayout(options.textureSide, options.gutter, &context.layout));
    VM_RETURN_IF_FAILED(checkUnwrapOptions(options));
    if (options.adaptiveTexelSize && !field)
        return E_INVALIDARG;
    context.field = field;
    // Declared before temporary and scratch, so that it is released after their destructors have
    // deleted the maps and pages.
    Holder<IFileDiskCache> store;
    VM_RETURN_IF_FAILED(queryMeshInterfaceAndCall(model, store.put()));
    LegacyTempParts temporary;
    VM_RETURN_IF_FAILED(createLegacyTempParts(model, store.get(), temporary));
    Holder<IBitMatrixList> pages;
    VM_RETURN_IF_FAILED(createLegacyPageList(pages.put(), context.layout.tilesPerSide));
    context.pages = pages.get();
    ScratchPages scratch;
    VM_RETURN_IF_FAILED(createScratchPages(store.get(), scratch));
    context.scratchTable = scratch.table.get();
    context.scratchPages = scratch.writer.get();
    CheckerboardImage board;
    VM_RETURN_IF_FAILED(makeCheckerboard(board, options.textureSide, kCheckerSquare));
    context.board = &board;
    context.flatBox = unionPartBoxesFlat(model);
    model->getRegionRotation(context.orientation);

    const std::uint32_t parts = model->getModelCount();
    std::uint64_t tiles = 0;
    double texels = 0.0;
    for (std::uint32_t i = 0; i < parts; ++i) {
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        LegacyPartContext state;
        Holder<IPartTextureMap> map;
        VM_RETURN_IF_FAILED(unwrapLegacyPart(context, part.get(), progress, state, map.put()));
        VM_RETURN_IF_FAILED(queryModelPart(temporary.parts[i])->storeTextureMap(map.get()));
        tiles += state.masks.setTiles;
        texels += state.total;
        releaseLegacyPartContext(state);
        VM_RETURN_IF_FAILED(askCancellation(progress));
        if (progress)
            VM_RETURN_IF_FAILED(progress->ReportProgress(i + 1, parts));
    }
    const double pageCount = pages->GetCount();
    const double side = options.textureSide, tilesPerSide = context.layout.tilesPerSide;
    result->pageCount = pages->GetCount();
    // Both shares count all pages of the list: 1572864 texels on 2 pages of 1024 x 1024 give 0.75.
    // This one divides by the full texel side, the next by whole tiles, so a strip left over by
    // the tile layout enters only here.
    result->coveredTexelShare = texels / (pageCount * side * side);
    result->usedTileShare = static_cast<double>(tiles) / (pageCount * tilesPerSide * tilesPerSide);
    VM_RETURN_IF_FAILED(moveTextureCoordinatesIntoParts(model, temporary.parts.data(), parts));
    // Only now, with the coordinates in the parts, do the pages change.
    return replaceModelPages(model, scratch.table.get());
}

} // namespace

UnwrapOptions makeLegacyUnwrapOptions(const UnwrapParameters& p)
{
    UnwrapOptions o = makeUnwrapOptions(p);
    // With an adaptive size the limits follow the smallest texel. For a page of 4096 and t = 0.5
    // the chart limit is 4096 x 0.5 x 0.25 = 512, a quarter of the page side, and the small island
    // area is 0.25 x 1024 = 256, that of 1024 texels.
    const float t = p.adaptiveTexelSize ? p.minTexelSize : p.texelSize;
    o.maxChartWidth = o.maxChartHeight = static_cast<float>(p.textureSide) * t * 0.25f;
    o.smallIslandArea = t * t * 1024.0f;
    o.islandTriangleLimit = 8;
    return o;
}

// For gutter 3 on a page of 4096: tiles of 6 texels, 682 whole tiles a side with 4 texels unused,
// unit 2, uvFactor 1/3 and placementScale 3. The last two cancel out, so a chart keeps its size in
// texels.
HRESULT makeLegacyTileLayout(std::uint32_t textureSide, std::int32_t gutter, LegacyTileLayout* out)
{
    // The negative test must come before the casts to unsigned, and the upper bound keeps 2 x
    // gutter + 1 within 0x7FFFFFFF. The last condition guarantees at least one whole tile.
    if (!out || gutter < 0 || gutter > 0x3FFFFFFF || textureSide < 2u * static_cast<std::uint32_t>(gutter) + 1u)
        return E_INVALIDARG;
    LegacyTileLayout layout{};
    layout.textureSide = textureSide;
    layout.gutter = gutter;
    layout.tileSize = gutter == 0 ? 1u : 2u * static_cast<std::uint32_t>(gutter);
    // Whole tiles only: a last, partial tile would reach past the page.
    layout.tilesPerSide = textureSide / layout.tileSize;
    // Dividing the UVs by the gutter makes every tile 2 units wide. At gutter 4 a chart of 40
    // texels becomes 10 units, which is 5 tiles, and 5 tiles of 8 texels are 40 again.
    if (gutter > 1) {
        layout.unit = layout.tileSize / static_cast<std::uint32_t>(gutter);
        layout.uvFactor = 1.0f / static_cast<float>(gutter);
    } else {
        layout.unit = layout.tileSize;
        layout.uvFactor = 1.0f;
    }
    layout.placementScale = static_cast<float>(std::max(gutter, 1));
    *out = layout;
    return S_OK;
}

HRESULT placeLegacyCharts(ChartSet& set, const LegacyTileLayout& layout, const LegacyChartMasks& masks,
                          const LegacyTilePlacement* placements)
{
    if (!placements || masks.origins.size() < set.chartCount)
        return E_INVALIDARG;
    CountedBuffer<std::uint8_t> moved;
    VM_RETURN_IF_FAILED(moved.reallocateFilled(set.uvCount, 0));
    const double b = layout.placementScale, tile = layout.tileSize, side = layout.textureSide;
    for (std::uint32_t c = 0; c < set.chartCount; ++c) {
        // Brings the mask's origin to the corner of its tile. With b = 4, tile = 8, x = 3 and
        // origin 10, ou is 24 - 40 = -16; a u of 12 then lands on texel 48 - 16 = 32, or 0.03125
        // on a page of 1024.
        const double ou = placements[c].x * tile - b * masks.origins[c].x;
        const double ov = placements[c].y * tile - b * masks.origins[c].y;
        const ChartRange r = set.charts[c];
        for (std::uint32_t k = 0; k < r.count; ++k)
            for (std::uint32_t uv : set.triangles[set.chartTriangles[r.first + k]].index) {
                // Triangles share corners, and a second visit would apply the move twice. A UV
                // used by two charts follows the first of them.
                if (moved[uv])
                    continue;
                moved[uv] = 1;
                set.uvs[uv].u = static_cast<float>((b * set.uvs[uv].u + ou) / side);
                // Tile row 0 is the top of the page and gets v = 1, hence the subtraction.
                set.uvs[uv].v = static_cast<float>(1.0 - (b * set.uvs[uv].v + ov) / side);
            }
    }
    return S_OK;
}

PartBox unionPartBoxesFlat(IReconstruction* model)
{
    // x and y start inverted so that the first part sets them, while z starts at 0 and w at 1, so
    // their ranges always include these values. With a null model or no part info the box comes
    // back inverted in x and y.
    PartBox box{{FLT_MAX, FLT_MAX, 0.0f, 1.0f}, {-FLT_MAX, -FLT_MAX, 0.0f, 1.0f}};
    const std::uint32_t n = model ? model->getModelCount() : 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const ModelPartInfo* info = model->getModelInfo(i);
        if (!info)
            continue;
        box.min = Float4{std::min(box.min.x, info->boundsMin.x), std::min(box.min.y, info->boundsMin.y),
                         std::min(box.min.z, info->boundsMin.z), std::min(box.min.w, info->boundsMin.w)};
        box.max = Float4{std::max(box.max.x, info->boundsMax.x), std::max(box.max.y, info->boundsMax.y),
                         std::max(box.max.z, info->boundsMax.z), std::max(box.max.w, info->boundsMax.w)};
    }
    return box;
}

HRESULT unwrapLegacy(const UnwrapOptions& options, IReconstruction* model, ITexelSizeField* field,
                     IProgressReportCallback* progress, LegacyUnwrapResult* result)
{
    if (!model || !result)
        return E_INVALIDARG;
    *result = {};
    // A side of 0 succeeds with a zeroed result and leaves the model untouched.
    if (options.textureSide == 0)
        return S_OK;
    const auto started = std::chrono::steady_clock::now();
    HRESULT hr = runLegacyUnwrap(options, model, field, progress, result);
    // Measured after a failure too; only a success copies it to the model.
    result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (SUCCEEDED(hr)) {
        static_cast<Reconstruction*>(model)->calculation().durations[9] = result->seconds;
        // Runs once the parts and pages have changed, so a failure here is returned although the
        // new layout is already in the model.
        hr = queryModelData(model) ? queryModelData(model)->recountModels() : E_NOINTERFACE;
    }
    return hr;
}

HRESULT unwrapLegacyFromParameters(const UnwrapParameters& parameters, IReconstruction* model, ITexelSizeField* field,
                                   IProgressReportCallback* progress, LegacyUnwrapResult* result)
{
    return unwrapLegacy(makeLegacyUnwrapOptions(parameters), model, field, progress, result);
}

} // namespace vm
