/*
 * Turns every part of a model into texture charts and packs them on pages shared by the whole
 * model. unwrapCharts checks the options, fills one context, creates a temporary part per model
 * part and then takes the parts in index order through unwrapPartCharts. There segmentPartCharts
 * makes and scales the charts, which are then reduced to cells and placed by the one packer. The
 * packer's page count carries over from part to part, so the order of parts decides which pages a
 * part starts on. Finished maps wait in the temporary parts and move into the model only once the
 * loop and the page statistics have succeeded.
 */
#include "applications/texturing/unwrap/default_unwrap.h"

#include "applications/document/modelstore/part_texture_map.h"
#include "applications/mesh/blocks/point_transforms.h"
#include "applications/mesh/groups/model_frame.h"
#include "applications/texturing/charts/chart_split.h"
#include "applications/texturing/charts/texture_image_ops.h"
#include "applications/texturing/unwrap/texture_hand_over.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

constexpr float kShrunkChartSize = 3.0f;

// Joins a step's result with the cancellation query. A failure of the step wins over a
// cancellation, so the caller sees the real error; passing S_OK makes this a plain cancellation
// check.
HRESULT askCancellation(HRESULT hr, IProgressReportCallback* progress)
{
    if (FAILED(hr))
        return hr;
    return isCancelled(progress) ? E_ABORT : S_OK;
}

} // namespace

UnwrapOptions makeUnwrapOptions(const UnwrapParameters& p)
{
    UnwrapOptions o{};
    o.maxEdgeLength = p.maxEdgeLength;
    o.texelSize = p.texelSize;
    o.textureSide = p.textureSide;
    o.gutter = p.gutter;
    o.minTexelSize = p.minTexelSize;
    o.maxTexelSize = p.maxTexelSize;
    o.adaptiveTexelSize = p.adaptiveTexelSize;
    const float t = p.adaptiveTexelSize ? p.minTexelSize : p.texelSize;
    o.smallIslandArea = t * t * 1024.0f;
    // Always the fixed texel size: the chart width is a share of a page.
    o.maxChartWidth = o.maxChartHeight = static_cast<float>(p.textureSide) * p.texelSize / 3.3f;
    o.islandTriangleLimit = 8;
    return o;
}

HRESULT checkUnwrapOptions(const UnwrapOptions& o)
{
    // Written as !(x > 0) rather than x <= 0 so that a NaN is refused too. An island area of zero
    // is allowed.
    if (!(o.maxChartHeight > 0) || !(o.maxChartWidth > 0) || o.smallIslandArea < 0 || !(o.maxEdgeLength > 0) ||
        o.textureSide == 0)
        return E_INVALIDARG;
    // Only the sizes of the active mode are tested here. A zero texelSize in adaptive mode still
    // fails above when the options come from makeUnwrapOptions, because the chart width is derived
    // from it.
    if (o.adaptiveTexelSize) {
        if (!(o.minTexelSize > 0) || !(o.maxTexelSize > 0) || o.minTexelSize > o.maxTexelSize)
            return E_INVALIDARG;
    } else if (!(o.texelSize > 0)) {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT scaleChartsToTexels(ChartSet& set, const UnwrapOptions& options, const MeshTriangle* meshTriangles,
                            const float* vertexSizes)
{
    if (!options.adaptiveTexelSize) {
        const float scale = 1.0f / options.texelSize;
        for (std::uint32_t i = 0; i < set.uvCount; ++i) {
            set.uvs[i].u *= scale;
            set.uvs[i].v *= scale;
        }
        return S_OK;
    }
    if (!meshTriangles || !vertexSizes)
        return E_INVALIDARG;
    // One mark per UV, zeroed once for the whole set. The stamp that each call returns is handed
    // to the next chart's call, so the buffer is not cleared between charts.
    CountedBuffer<std::uint32_t> marks;
    VM_RETURN_IF_FAILED(marks.reallocateFilled(set.uvCount, 0));
    std::uint32_t stamp = 0;
    for (std::uint32_t c = 0; c < set.chartCount; ++c) {
        const ChartRange r = set.charts[c];
        // The smallest value over the chart's vertices wins, so the most finely seen vertex sets
        // the scale of the whole chart. fmin passes over NaN values; a chart with no usable value
        // keeps DBL_MAX and ends in the maxTexelSize case.
        double d = DBL_MAX;
        for (std::uint32_t k = 0; k < r.count; ++k)
            for (std::uint32_t v : meshTriangles[set.chartTriangles[r.first + k]].v)
                d = std::fmin(d, static_cast<double>(vertexSizes[v]));
        float scale = 0.0f;
        // With limits 0.5 and 2, d = 5 gives scale 0.5, d = 0.1 gives 2, and d = 0.8 gives 1.25.
        // The lower limit also keeps a zero d from being divided by.
        if (d > options.maxTexelSize)
            scale = 1.0f / options.maxTexelSize;
        else if (d < options.minTexelSize)
            scale = 1.0f / options.minTexelSize;
        else
            scale = static_cast<float>(1.0 / d);
        stamp = scaleChartUvsOnce(set, c, scale, stamp, marks.data());
    }
    return S_OK;
}

// The order matters: charts are built and the texel sizes evaluated on the unturned mesh, and only
// then are the positions rotated for the split. On success `set` describes the split charts, not
// the first cube-projection ones.
HRESULT segmentPartCharts(const UnwrapOptions& options, ITexelSizeField* field, const PartBox& partsBox,
                          const double orientation[9], IModelObject* part, ChartSet& set)
{
    if (!part)
        return E_INVALIDARG;
    // A fresh copy: rotating its positions below changes nothing stored.
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    if (!mesh)
        return E_INVALIDARG;
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vertexLayout{};
    MeshTriangle* triangles = nullptr;
    TriangleLayout triangleLayout{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &vertexLayout));
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &triangleLayout));
    const std::uint32_t vertexCount = vertexLayout.words[0];

    Holder<IUvMap> labelMap;
    const ChartOptions chartOptions{options.maxChartWidth, options.maxChartHeight, options.smallIslandArea,
                                    options.islandTriangleLimit};
    VM_RETURN_IF_FAILED(buildCubeProjectionCharts(labelMap.put(), mesh.get(), chartOptions));
    {
        // This set lives only inside the block; the split below is given labelMap, and the
        // caller's set is grouped afresh from the split's result.
        ChartSet labelSet;
        VM_RETURN_IF_FAILED(groupChartsByUvEdges(labelSet, labelMap.get()));
        CountedBuffer<float> sizes;
        if (options.adaptiveTexelSize) {
            if (!field)
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(sizes.reallocate(vertexCount));
            // The box starts inverted, so the first vertex sets both ends. Positions are stored
            // relative to the mesh origin, which is added in double precision: x = 1.5 with origin
            // 1000 counts as 1001.5.
            double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
            const double* origin = mesh->getOrigin();
            for (std::uint32_t v = 0; v < vertexCount; ++v) {
                const double p[3] = {positions[v].x + origin[0], positions[v].y + origin[1],
                                     positions[v].z + origin[2]};
                for (int a = 0; a < 3; ++a)
                    lo[a] = std::fmin(lo[a], p[a]), hi[a] = std::fmax(hi[a], p[a]);
            }
            // Without vertices the box would still be inverted, so the field is not asked at all.
            if (vertexCount)
                VM_RETURN_IF_FAILED(field->EvaluateTexelSizes(vertexCount, positions, origin, lo, hi, sizes.data()));
        }
        // In fixed mode `sizes` was never allocated; scaleChartsToTexels returns before it looks
        // at that argument.
        VM_RETURN_IF_FAILED(scaleChartsToTexels(labelSet, options, triangles, sizes.data()));
    }
    // Positions turned into the frame of the parts box.
    Matrix3 m;
    for (int k = 0; k < 9; ++k)
        m(k / 3, k % 3) = orientation[k];
    // Turns the mesh's own array in place, so the split, which receives the mesh, sees rotated
    // vertices that match partsBox. Moving this above the field evaluation would have the field
    // sampled at the wrong points.
    transformPointsByMatrix3(m, vertexCount, positions);
    const ChartSplitInput split{partsBox.min, partsBox.max, options.maxEdgeLength, kShrunkChartSize};
    Holder<IUvMap> splitMap;
    VM_RETURN_IF_FAILED(splitChartsByLabels(split, mesh.get(), labelMap.get(), splitMap.put()));
    return groupChartsByUvEdges(set, splitMap.get());
}

// Cancellation is asked after each of the three main steps, and `out` stays null on any exit
// before the map is created. Pages the packer opened for this part are not given back here on
// failure.
HRESULT unwrapPartCharts(const PartUnwrapContext& context, IModelObject* part, IProgressReportCallback* progress,
                         IPartTextureMap** out)
{
    if (!part || !out || !context.options || !context.packer)
        return E_INVALIDARG;
    *out = nullptr;
    ChartSet set;
    VM_RETURN_IF_FAILED(
        segmentPartCharts(*context.options, context.field, context.partsBox, context.modelMatrix, part, set));
    VM_RETURN_IF_FAILED(askCancellation(S_OK, progress));
    ChartCellMasks masks;
    VM_RETURN_IF_FAILED(askCancellation(sizeChartsToCells(set, context.layout, masks), progress));
    // Has to be read before the placement, since the part's page range is worked out from the
    // count on both sides of it.
    const std::uint32_t pagesBefore = context.packer->GetPageCount();
    VM_RETURN_IF_FAILED(
        askCancellation(placeChartsOnPages(set, context.layout, masks, context.packer, progress), progress));
    const std::uint32_t pagesAfter = context.packer->GetPageCount();

    // Indexed by the part's triangle number, not by chart order. Triangles that belong to no chart
    // keep the zero fill.
    CountedBuffer<TextureTriangle> records32;
    VM_RETURN_IF_FAILED(records32.reallocateFilled(set.triangleCount, 0));
    for (std::uint32_t c = 0; c < set.chartCount; ++c) {
        const ChartRange r = set.charts[c];
        const auto page = static_cast<std::uint32_t>(masks.placements[c].page);
        for (std::uint32_t k = 0; k < r.count; ++k) {
            // chartTriangles lists triangle numbers chart by chart; writing to records32[t] brings
            // them back into the order of the mesh.
            const std::uint32_t t = set.chartTriangles[r.first + k];
            records32[t] = {page, {set.triangles[t].index[0], set.triangles[t].index[1], set.triangles[t].index[2]}};
        }
    }
    const bool charted = set.chartCount != 0;
    // The range starts at the page left open by the previous part. With 3 pages before and 5
    // after, firstPage is 2 and pageCount 3 (pages 2, 3 and 4); with 3 before and after it is page
    // 2 alone. The subtraction is unsigned, so a part with charts needs a packer that already
    // counts at least one page.
    const std::uint32_t firstPage = charted ? pagesBefore - 1 : 0;
    const std::uint32_t pageCount = charted ? pagesAfter + 1 - pagesBefore : 0;
    // The UV array is handed over through a cast instead of being converted, so the two types must
    // keep the same size and member order; the assertion covers only the size.
    static_assert(sizeof(TextureUv) == sizeof(UvPoint));
    return createTextureMapFrom(out, set.uvCount, reinterpret_cast<const TextureUv*>(set.uvs), set.triangleCount,
                                records32.data(), context.options->textureSide, firstPage, pageCount);
}

// Plain means, each page counting the same: covered fills of 0.8 and 0.4 give a mean of 0.6 and a
// last value of 0.4. No pages leaves every field zero. If a page query fails, the means stay zero
// while the last-page fields hold the page before it.
HRESULT averagePageFill(IChartPagePacker* packer, UnwrapResult* result)
{
    if (!result || !packer)
        return E_INVALIDARG;
    *result = {};
    const std::uint32_t pages = packer->GetPageCount();
    float covered = 0.0f, occupied = 0.0f;
    for (std::uint32_t k = 0; k < pages; ++k) {
        PageFill fill{};
        VM_RETURN_IF_FAILED(packer->GetPageFill(k, &fill));
        covered += fill.coveredFill;
        occupied += fill.occupiedFill;
        result->lastCoveredFill = fill.coveredFill;
        result->lastOccupiedFill = fill.occupiedFill;
    }
    if (pages) {
        result->meanCoveredFill = covered / static_cast<float>(pages);
        result->meanOccupiedFill = occupied / static_cast<float>(pages);
    }
    return S_OK;
}

// Failures during the setup return at once and leave the time statistics alone. From the packer's
// creation on they are collected in `hr` instead, so that the duration is still recorded.
HRESULT unwrapCharts(const UnwrapOptions& options, IReconstruction* model, ITexelSizeField* field,
                     IProgressReportCallback* progress, UnwrapResult* result, double* seconds)
{
    if (!model || !result)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(checkUnwrapOptions(options));
    if (options.adaptiveTexelSize && !field)
        return E_INVALIDARG;
    PartUnwrapContext context{};
    context.options = &options;
    VM_RETURN_IF_FAILED(makeChartCellLayout(options.textureSide, options.gutter, &context.layout));
    context.partsBox = unionPartBoxes(model);
    model->getRegionRotation(context.modelMatrix);
    context.field = field;

    const std::uint32_t parts = model->getModelCount();
    // One temporary part per model part over the same store.
    std::uint32_t made = 0;
    CountedBuffer<IModelObject*> temporary;
    // The null fill lets the guard below run over the whole buffer even when only some of the
    // temporary parts were created.
    VM_RETURN_IF_FAILED(temporary.reallocateFilled(parts, 0));
    // Runs on every return from here on: it takes any texture map still held by a temporary part
    // out of it, then drops the reference. `temporary` is declared before the guard and so
    // outlives it.
    struct Release {
        CountedBuffer<IModelObject*>& parts;
        ~Release()
        {
            for (std::uint64_t i = 0; i < parts.size(); ++i)
                if (parts[i]) {
                    (void)queryModelPart(parts[i])->removeTextureMap();
                    parts[i]->Release();
                }
        }
    } release{temporary};
    Holder<IFileDiskCache> store;
    VM_RETURN_IF_FAILED(queryMeshInterfaceAndCall(model, store.put()));
    for (; made < parts; ++made) {
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(made, part.put()));
        if (!part)
            return E_UNEXPECTED;
        PartBox box{};
        part->getPartBox(&box);
        double origin[3];
        part->getOrigin(origin);
        // The temporary part takes over the index, box and origin of its model part, and entry i
        // here always pairs with model part i.
        VM_RETURN_IF_FAILED(createModelObject(part->getPartIndex(), box, origin, store.get(), &temporary[made]));
    }

    const auto started = std::chrono::steady_clock::now();
    Holder<IChartPagePacker> packer;
    HRESULT hr = createChartPagePacker(packer.put(), context.layout.cellsPerSide);
    // This is null if the creation failed, but then `hr` keeps the loop from running.
    context.packer = packer.get();
    for (std::uint32_t i = 0; SUCCEEDED(hr) && i < parts; ++i) {
        Holder<IModelObject> part;
        hr = model->getModel(i, part.put());
        Holder<IPartTextureMap> map;
        if (SUCCEEDED(hr))
            hr = unwrapPartCharts(context, part.get(), progress, map.put());
        if (SUCCEEDED(hr))
            hr = queryModelPart(temporary[i])->storeTextureMap(map.get());
        if (SUCCEEDED(hr))
            hr = askCancellation(S_OK, progress);
        // A failing code from the callback ends the unwrap like any other error.
        if (SUCCEEDED(hr) && progress)
            hr = progress->ReportProgress(i + 1, parts);
    }
    // On an earlier failure `result` is not written, so the caller's values remain.
    if (SUCCEEDED(hr))
        hr = averagePageFill(packer.get(), result);
    if (SUCCEEDED(hr))
        hr = moveTextureCoordinatesIntoParts(model, temporary.data(), parts);
    // Entry 9 of the model's time statistics, also after a failed loop.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The cast is unchecked, so the model really has to be a Reconstruction. The time covers the
    // packer, the loop, the statistics and the hand-over, but not the setup or the recount below.
    static_cast<Reconstruction*>(model)->calculation().durations[9] = elapsed;
    if (seconds)
        *seconds = elapsed;
    // Comes after the hand-over because the counts should reflect the new maps; an error from here
    // is returned with the maps already moved.
    if (SUCCEEDED(hr))
        hr = queryModelData(model) ? queryModelData(model)->recountModels() : E_NOINTERFACE;
    return hr;
}

HRESULT unwrapChartsFromParameters(const UnwrapParameters& parameters, IReconstruction* model, ITexelSizeField* field,
                                   IProgressReportCallback* progress, UnwrapResult* result, double* seconds)
{
    return unwrapCharts(makeUnwrapOptions(parameters), model, field, progress, result, seconds);
}

HRESULT createUnwrapTexelField(IReconstruction* model, IComponent* component, IModelCameraSet* cameraSet,
                               float defaultValue, ITexelSizeField** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model || !component || !cameraSet)
        return E_INVALIDARG;
    SimilarityTransform toModel;
    VM_RETURN_IF_FAILED(componentToModelSimilarity(model, component, &toModel));
    double transform[13];
    // The similarity is passed on as 13 plain doubles; the assertion stops the build if its size
    // ever differs from that.
    static_assert(sizeof toModel == sizeof transform);
    std::memcpy(transform, &toModel, sizeof transform);
    ModelFrame frame{};
    VM_RETURN_IF_FAILED(getModelFrame(model, &frame));
    const PartBox parts = unionPartBoxes(model);
    float box[6] = {parts.min.x, parts.min.y, parts.min.z, parts.max.x, parts.max.y, parts.max.z};
    // Nine matrix entries first, then the three of the origin. The box is transformed in place and
    // from then on is in model coordinates.
    double affine[12];
    std::copy(frame.matrix, frame.matrix + 9, affine);
    std::copy(frame.origin, frame.origin + 3, affine + 9);
    transformBoxAffine(affine, box);
    return createTexelSizeFieldFromComponent(out, box, transform, component, cameraSet, defaultValue);
}

HRESULT unwrapCharts(const UnwrapOptions& options, IComponent* component, IModelCameraSet* cameraSet,
                     IReconstruction* model, IProgressReportCallback* progress, UnwrapResult* result, double* seconds)
{
    if (!model || !result || !component || !cameraSet)
        return E_INVALIDARG;
    // Checked here as well as in the overload called below, so that unusable options fail before
    // the costly field is built.
    VM_RETURN_IF_FAILED(checkUnwrapOptions(options));
    Holder<ITexelSizeField> field;
    // Places without a camera get maxTexelSize, the coarsest resolution. In fixed mode the field
    // stays null, which the other overload accepts.
    if (options.adaptiveTexelSize)
        VM_RETURN_IF_FAILED(createUnwrapTexelField(model, component, cameraSet, options.maxTexelSize, field.put()));
    return unwrapCharts(options, model, field.get(), progress, result, seconds);
}

HRESULT unwrapChartsFromParameters(const UnwrapParameters& parameters, IComponent* component,
                                   IModelCameraSet* cameraSet, IReconstruction* model,
                                   IProgressReportCallback* progress, UnwrapResult* result, double* seconds)
{
    return unwrapCharts(makeUnwrapOptions(parameters), component, cameraSet, model, progress, result, seconds);
}

} // namespace vm
