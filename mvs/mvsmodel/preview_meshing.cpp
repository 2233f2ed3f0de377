/*
 * Builds the preview model of a reconstruction from depth samples in two cached steps, a sample
 * set and then a mesh. meshPreview drives the run: it reads the stored set or creates one, first
 * estimating a decimation if a vertex limit is given, then has buildPreviewMesh supply the mesh
 * and adds it to the reconstruction. The steps share the CalculationContext, whose decimation
 * factor must be final before either result is computed. Progress stages are closed before a
 * failure is returned, and a cancel becomes E_ABORT.
 */
#include "mvs/mvsmodel/preview_meshing.h"

#include "mvs/mvsfusion/sample_collector.h"
#include "mvs/mvsmodel/meshing_by_parts.h"
#include "mvs/mvsmodel/part_job.h"

#include <algorithm>
#include <cmath>

namespace vm {

namespace {

void begin(IProgressReportCallback* progress, std::uint32_t code, float weight)
{
    if (progress)
        progress->BeginStage(code, weight);
}

void end(IProgressReportCallback* progress, HRESULT hr)
{
    if (progress)
        progress->EndStage(hr, nullptr);
}

// Only a success turns into E_ABORT, so a cancel does not hide an earlier error.
HRESULT withCancel(IProgressReportCallback* progress, HRESULT hr)
{
    return SUCCEEDED(hr) && isCancelled(progress) ? E_ABORT : hr;
}

// The caller receives its own reference and must release it. A context without depth samples gives
// E_UNEXPECTED.
HRESULT depthSamplesOf(CalculationContext& context, IDepthSampleSource** out)
{
    if (!context.depthSamples)
        return E_UNEXPECTED;
    return context.depthSamples->QueryInterface(IDepthSampleSource::IID_, reinterpret_cast<void**>(out));
}

} // namespace

// Sums the samples of the leaves that overlap the bounds and, when leaves is given, appends their
// indices. bounds is a pair, minimum then maximum; null stands for limits of 1e38 either way. A
// leaf that overlaps in part counts whole. The result -1 means that an index could not be stored.
double selectPreviewLeaves(IDepthSampleSource* depthSamples, const Vector4f* bounds,
                           GrowableArray<std::uint32_t>* leaves)
{
    const Vector4f lo = bounds ? bounds[0] : Vector4f{-1e38f, -1e38f, -1e38f, -1e38f};
    const Vector4f hi = bounds ? bounds[1] : Vector4f{1e38f, 1e38f, 1e38f, 1e38f};
    double total = 0;
    const std::uint32_t count = depthSamples->getLeafCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        const DepthSampleLeaf* leaf = depthSamples->getLeaf(i);
        if (!leaf)
            continue;
        const Vector4f& a = leaf->boxMin;
        const Vector4f& b = leaf->boxMax;
        // Boxes that only touch do not overlap: with hi.x at 10, a leaf starting at x = 10 is left
        // out. w is not compared.
        if (hi.x <= a.x || b.x <= lo.x || hi.y <= a.y || b.y <= lo.y || hi.z <= a.z || b.z <= lo.z)
            continue;
        if (leaves && FAILED(leaves->push(i)))
            return -1;
        total += static_cast<double>(leaf->sampleCount);
    }
    return total;
}

// Works on d, the square of the factor, and models the vertex count as N = k / (c + d), which two
// trial counts pin down. With V = 1000 and 16000 samples, d0 is 4. If that counts 2000 vertices,
// d1 is 8; if 8 counts 1200, c is (9600 - 8000) / 800 = 2 and best is 6 * 2000 / 1000 - 2 = 10, a
// factor of about 3.16.
HRESULT estimateDecimationFromCounts(double sampleTotal, std::uint32_t maxVertexCount, PreviewVertexCounter count,
                                     IProgressReportCallback* progress, float* decimation)
{
    if (!decimation)
        return E_POINTER;
    if (maxVertexCount == 0)
        return E_INVALIDARG;
    const double V = static_cast<double>(maxVertexCount);
    // The floor of 1 also covers a total of 0, which would otherwise give a factor of 0.
    const double d0 = std::max(1.0, sampleTotal * 0.25 / V);
    const float f0 = static_cast<float>(std::sqrt(d0));
    begin(progress, 0x1021, 0.5f);
    std::uint64_t n0 = 0;
    HRESULT hr = count(f0, &n0);
    // Closed before the failure check, so that the stage ends on an error too.
    end(progress, hr);
    VM_RETURN_IF_FAILED(hr);
    const double N0 = static_cast<double>(n0);
    // A first count within 20 percent of the limit ends the search, so the result may lie somewhat
    // above maxVertexCount.
    if (0.8 * V < N0 && N0 < 1.2 * V) {
        *decimation = std::max(1.0f, f0);
        return S_OK;
    }
    // Assumes for now that the count falls in proportion to 1 / d; the fit below corrects this
    // with the second count.
    const double d1 = std::max(1.0, N0 * d0 / V);
    const float f1 = static_cast<float>(std::sqrt(d1));
    begin(progress, 0x1022, 0.5f);
    std::uint64_t n1 = 0;
    hr = count(f1, &n1);
    end(progress, hr);
    VM_RETURN_IF_FAILED(hr);
    const double N1 = static_cast<double>(n1);
    float result = f1;
    // The fit needs a count that fell between the trials; equal counts would divide by zero.
    // Without a usable fit f1 stands, as when both counts are 0.
    if (N0 - N1 > 0) {
        const double c = (N1 * d1 - N0 * d0) / (N0 - N1);
        const double best = (c + d0) * N0 / V - c;
        if (best > 0)
            result = static_cast<float>(std::sqrt(best));
    }
    *decimation = std::max(1.0f, result);
    return S_OK;
}

HRESULT estimateDecimation(const Vector4f* regionBounds, const MvsGeometryParams* params,
                           std::uint32_t maxVertexCount, IDepthSampleSource* depthSamples,
                           IResidentImageTable* table, IProgressReportCallback* progress, float* decimation)
{
    if (!params || !depthSamples || !table)
        return E_INVALIDARG;
    if (!decimation)
        return E_POINTER;
    GrowableArray<std::uint32_t> leaves;
    const double total = selectPreviewLeaves(depthSamples, regionBounds, &leaves);
    // A negative total is selectPreviewLeaves' sign that the index list could not grow.
    if (total < 0)
        return E_OUTOFMEMORY;
    // Without a sample every count is 0; the per-leaf vertex count of a
    // decimation is not built yet.
    const bool noLeaves = total == 0;
    return estimateDecimationFromCounts(
        total, maxVertexCount,
        [noLeaves](float, std::uint64_t* count) -> HRESULT {
            *count = 0;
            return noLeaves ? S_OK : E_NOTIMPL;
        },
        progress, decimation);
}

// Loads the mesh from the cache or computes and stores it. Any failure to open the entry counts as
// a miss, but a failure to load an opened entry is returned without computing anew. *out stays
// null unless the call succeeds.
HRESULT buildPreviewMesh(CalculationContext& context, const RegionInFrame* meshingBounds, ISampleSet* samples,
                         IProgressReportCallback* progress, IPartMesh** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IPartMesh> mesh;
    Holder<IStream> entry;
    HRESULT hr = context.cache->openEntryStream(kMvsPreviewMeshCode, context.regionKey.get(), 0, entry.put());
    if (SUCCEEDED(hr)) {
        hr = loadPartMesh(mesh.put(), entry.get(), false);
    } else {
        Holder<IDepthSampleSource> depthSamples;
        hr = depthSamplesOf(context, depthSamples.put());
        if (SUCCEEDED(hr))
            hr = computePreviewPartGeometry(meshingBounds, &context.parameters.geometry, samples, depthSamples.get(),
                                            progress, mesh.put());
        Holder<IStream> created;
        // If no entry can be created, the computed mesh is still returned; a failed write into a
        // created entry fails the call.
        if (SUCCEEDED(hr) &&
            SUCCEEDED(context.cache->createEntryStream(kMvsPreviewMeshCode, context.regionKey.get(), 0, created.put())))
            hr = mesh->writePartMesh(created.get());
    }
    if (progress)
        hr = withCancel(progress, hr);
    if (SUCCEEDED(hr))
        *out = mesh.detach();
    return hr;
}

HRESULT meshPreview(CalculationContext& context, const std::uint32_t* maxVertexCount,
                    const RegionInFrame* meshingBounds, IReconstruction* reconstruction)
{
    if (!reconstruction)
        return E_INVALIDARG;
    IProgressReportCallback* progress = context.progress.get();
    Holder<IDepthSampleSource> depthSamples;
    VM_RETURN_IF_FAILED(depthSamplesOf(context, depthSamples.put()));

    Holder<ISampleSet> samples;
    Holder<IStream> entry;
    HRESULT hr = context.cache->openEntryStream(kMvsPreviewSampleSetCode, context.regionKey.get(),
                                                kMvsWholeCalculationItem, entry.put());
    if (FAILED(hr)) {
        Holder<IResidentImageLoader> loader;
        Holder<IResidentImageTable> table;
        hr = createDepthSampleLoader(loader.put(), depthSamples.get());
        if (SUCCEEDED(hr))
            hr = createResidentImageTable(table.put(), kNodeImageLimit, loader.get());
        float decimation = context.parameters.geometry.decimationFactor;
        // A limit of 0 is a setting like no limit: no estimate.
        if (SUCCEEDED(hr) && maxVertexCount && *maxVertexCount > 0) {
            begin(progress, 0x1020, 0.1f);
            hr = estimateDecimation(reinterpret_cast<const Vector4f*>(context.regionBoundsIn),
                                    &context.parameters.geometry, *maxVertexCount, depthSamples.get(), table.get(),
                                    progress, &decimation);
            hr = withCancel(progress, hr);
            end(progress, hr);
        }
        if (SUCCEEDED(hr)) {
            // Stored before createSampleSet and passed on again when buildPreviewMesh computes, so
            // that both work with the same factor.
            context.parameters.geometry.decimationFactor = decimation;
            begin(progress, 0x1030, 0.1f);
            // The estimate used the region's bounds; the set gets the visibility bounds, or two
            // nulls when there are none.
            const Vector4f* bounds = reinterpret_cast<const Vector4f*>(context.visibilityBoundsIn);
            hr = createSampleSet(samples.put(), bounds ? &bounds[0] : nullptr, bounds ? &bounds[1] : nullptr,
                                 context.parameters.geometry, depthSamples.get(), table.get(), progress);
            Holder<IStream> created;
            if (SUCCEEDED(hr) && SUCCEEDED(context.cache->createEntryStream(kMvsPreviewSampleSetCode,
                                                                            context.regionKey.get(),
                                                                            kMvsWholeCalculationItem, created.put())))
                hr = samples->writeSampleSet(created.get());
            hr = withCancel(progress, hr);
            end(progress, hr);
        }
    } else {
        // The weight equals the two stages of 0.1 in the other branch.
        begin(progress, 0x1030, 0.2f);
        hr = withCancel(progress, readSampleSet(samples.put(), entry.get()));
        end(progress, hr);
    }
    entry = nullptr;
    VM_RETURN_IF_FAILED(hr);

    begin(progress, 0x1040, 0.7f);
    Holder<IPartMesh> mesh;
    hr = withCancel(progress, buildPreviewMesh(context, meshingBounds, samples.get(), progress, mesh.put()));
    end(progress, hr);
    VM_RETURN_IF_FAILED(hr);

    MeshTriangle* triangles = nullptr;
    std::uint32_t triangleCount = 0;
    VM_RETURN_IF_FAILED(mesh->getInteriorTriangles(&triangles, &triangleCount));
    // An empty mesh adds no model, but the cancel check and setPartTree below still run.
    if (triangleCount > 0) {
        Holder<IModelData> data;
        VM_RETURN_IF_FAILED(reconstruction->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
        PartBox box{};
        VM_RETURN_IF_FAILED(data->computeRotatedBounds(mesh.get(), &box));
        Holder<IPartVertexColours> colours;
        VM_RETURN_IF_FAILED(createPartVertexColours(mesh.get(), context.colouringSettings, colours.put()));
        VM_RETURN_IF_FAILED(
            addMeshAsModel(reconstruction, context.modelStorage.get(), 0, box, mesh.get(), colours.get()));
    }
    VM_RETURN_IF_FAILED(withCancel(progress, S_OK));
    Holder<IModelData> data;
    VM_RETURN_IF_FAILED(reconstruction->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
    return data->setPartTree(0, nullptr, -1);
}

} // namespace vm
