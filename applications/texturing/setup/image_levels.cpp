/*
 * Chooses a read level for each image from how densely its pixels cover the model's texels, then
 * wraps the image and camera sources with these levels. Parts are loaded and counted in turn
 * through the two-slot pipeline. Each counted part is drawn into the images that see its box, and
 * the resulting histograms are added to shared atomic counters. Only when all parts are done are
 * the counters read and turned into levels, since a level depends on the sums over the whole
 * model.
 */
#include "applications/texturing/setup/image_levels.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/mvs/colour/visibility_maps.h"
#include "applications/texturing/inputs/scaled_image_sets.h"
#include "applications/texturing/inputs/texel_density.h"
#include "applications/texturing/setup/part_pipeline.h"

#include <algorithm>
#include <new>

namespace vm {

// Finds the first bin at which the running sum reaches a tenth of the total. Counts {2, 3, 40, 30,
// 15, 10} give the threshold 10 and the sums 2, 5, 45, so the level is 2; a base level of 3 would
// raise it to 3.
std::uint32_t imageLevelFromFootprints(const std::uint32_t counts[kImageLevelBins], std::uint32_t baseLevel)
{
    // 64 bits wide, because six 32-bit counts can add up to more than 32 bits hold.
    std::uint64_t total = 0;
    for (std::uint32_t j = 0; j < kImageLevelBins; ++j)
        total += counts[j];
    const std::uint64_t threshold = total / 10;
    std::uint32_t level = 1;
    // Whole-number division makes the threshold 0 for fewer than ten pieces; such an image gets
    // level 1 or the base level, whichever is higher.
    if (threshold != 0) {
        level = kImageLevelBins - 1;
        std::uint64_t sum = 0;
        for (std::uint32_t j = 0; j < kImageLevelBins; ++j) {
            sum += counts[j];
            if (sum >= threshold) {
                level = j;
                break;
            }
        }
    }
    return std::max({level, 1u, baseLevel});
}

// Discards all counts and starts from zero. It replaces the storage, so it must not run while add
// or read is in use.
HRESULT ImageFootprintCounters::resize(std::uint32_t imageCount)
{
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // Atomics can be neither copied nor moved, so the vector cannot grow in place; a new one
        // is built and swapped in. If that fails, the old counters and the old image count still
        // belong together.
        std::vector<std::atomic<std::uint32_t>> fresh(std::size_t{imageCount} * kImageLevelBins);
        counters_.swap(fresh);
        return S_OK;
    }));
    for (auto& c : counters_)
        c.store(0, std::memory_order_relaxed);
    imageCount_ = imageCount;
    return S_OK;
}

// Copies the image's six neighbouring counters, for image 2 the elements 12 to 17. The loads are
// relaxed and the six values are not one snapshot, so the result is complete only after the
// counting has ended.
void ImageFootprintCounters::read(std::uint32_t image, std::uint32_t out[kImageLevelBins]) const
{
    for (std::uint32_t j = 0; j < kImageLevelBins; ++j)
        out[j] = counters_[std::size_t{image} * kImageLevelBins + j].load(std::memory_order_relaxed);
}

namespace {

// The full-size camera record of image i with its depth range; usable is
// false for a range that is not valid.
HRESULT imageCamera(IImageDepthRanges* cameras, std::uint32_t image, MvsCamera& record, DepthRange& range, bool& usable)
{
    CameraDescription description{};
    VM_RETURN_IF_FAILED(cameras->GetCameraDescription(static_cast<std::int32_t>(image), nullptr, 1, &description));
    CameraUsage usage{};
    VM_RETURN_IF_FAILED(cameras->GetCameraUsage(static_cast<std::int32_t>(image), &usage));
    VM_RETURN_IF_FAILED(cameras->getDepthRange(image, &range.nearDepth, &range.farDepth));
    // The comparisons are written so that a NaN depth fails them too and marks the image as
    // unusable.
    usable = range.nearDepth > 0.0f && range.farDepth > range.nearDepth && description.width > 0 &&
             description.height > 0;
    record = MvsCamera{};
    return setupDepthCamera(&record, image, description, usage, 1);
}

struct PartSlot {
    Holder<IPartMesh> mesh;
    Holder<IPartTextureMap> map;
};

// Clears the slot before anything else, so a part without a mesh or a texture map leaves both
// holders empty and the counting step passes over it.
HRESULT loadPartForLevels(IReconstruction* model, std::uint32_t part, PartSlot& slot)
{
    slot = PartSlot{};
    Holder<IModelObject> object;
    VM_RETURN_IF_FAILED(model->getModel(part, object.put()));
    if (!object || !object->hasMesh() || !object->hasTextureMap())
        return S_OK;
    VM_RETURN_IF_FAILED(object->loadMesh(slot.mesh.put()));
    return object->loadTextureMap(slot.map.put());
}

} // namespace

HRESULT countPartFootprints(IReconstruction* model, std::uint32_t partIndex, IPartMesh* mesh, IPartTextureMap* map,
                            std::uint32_t textureSide, IImageDepthRanges* cameras, ParallelTeam team,
                            ImageFootprintCounters& counters)
{
    // The camera index addresses the counters directly and add has no bounds check, so the two
    // counts must be equal.
    if (!model || !mesh || !map || !cameras || cameras->GetCount() != counters.imageCount())
        return E_INVALIDARG;
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vertexLayout{};
    MeshTriangle* triangles = nullptr;
    TriangleLayout triangleLayout{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &vertexLayout));
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &triangleLayout));
    std::vector<Vector4f> vertices;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        vertices.resize(vertexLayout.words[0]);
        return S_OK;
    }));
    // Only x, y and z are taken over; the fourth component is set to 1 whatever the mesh stores
    // there.
    for (std::size_t i = 0; i < vertices.size(); ++i)
        vertices[i] = {positions[i].x, positions[i].y, positions[i].z, 1.0f};
    // Refers to the local vertex array and the mesh's own triangles without copying them, so both
    // have to stay in place until the parallel loop is finished.
    const MeshRecord shape{vertices.data(), vertices.size(), triangles, triangleLayout.words[0]};
    const double* origin = mesh->getOrigin();
    return parallelFor(team, counters.imageCount(), 1, [&](std::uint64_t i, int) -> HRESULT {
        const auto image = static_cast<std::uint32_t>(i);
        MvsCamera camera{};
        DepthRange range{};
        bool usable = false;
        VM_RETURN_IF_FAILED(imageCamera(cameras, image, camera, range, usable));
        if (!usable)
            return S_OK;
        std::uint8_t seen = 0;
        // Tested before the view is set up and the mesh is drawn, so images that do not see the
        // part's box cost little.
        VM_RETURN_IF_FAILED(isPartBoxInCamera(model, partIndex, camera, range.nearDepth, range.farDepth, &seen));
        if (!seen)
            return S_OK;
        RasterView view;
        VM_RETURN_IF_FAILED(tileRasterView(camera, origin, &view));
        RasterCamera raster{};
        raster.viewMatrix = view.view;
        raster.projectionMatrix = view.projection;
        raster.clipMin = view.clipMin;
        raster.clipMax = view.clipMax;
        raster.imageWidth = camera.windowWidth;
        raster.imageHeight = camera.windowHeight;
        raster.depthNear = view.zOffset;
        raster.depthFar = view.maxDepth;
        raster.targetFlag = view.flag;
        // Local to this image and part, so the drawing touches no shared data. Afterwards at most
        // six atomic additions follow, and if the drawing fails nothing of this image is added for
        // the part.
        TexelDensityHistogram histogram{};
        VM_RETURN_IF_FAILED(
            accumulateTexelDensityHistogram(raster, static_cast<std::int32_t>(textureSide), shape, map, histogram));
        for (std::uint32_t j = 0; j < kImageLevelBins; ++j)
            if (histogram.bins[j])
                counters.add(image, j, histogram.bins[j]);
        return S_OK;
    });
}

HRESULT selectImageLevels(IReconstruction* model, std::uint32_t baseLevel, ICameraImageProvider* firstImages,
                          ICameraImageProvider* colourImages, IImageDepthRanges* cameras,
                          IProgressReportCallback* progress, ImageLevelSelection* out)
{
    if (!out)
        return E_POINTER;
    if (!model || !firstImages || !colourImages || !cameras)
        return E_INVALIDARG;
    const std::uint32_t n = cameras->GetCount();
    if (n == 0 || firstImages->GetCount() != n || colourImages->GetCount() != n)
        return E_INVALIDARG;
    // Built aside and moved to the caller at the very end, so a failure on the way leaves the
    // caller's selection untouched.
    ImageLevelSelection result;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // These values stand when the model is not fully textured, as the counting below is then
        // skipped.
        result.levels.assign(n, kCoarsestImageLevel);
        return S_OK;
    }));
    if (model->allModelsTextured()) {
        Holder<ITexturePageTable> table;
        VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
        if (!table)
            return E_FAIL;
        const std::uint32_t side = table->getPageSize();
        ImageFootprintCounters counters;
        VM_RETURN_IF_FAILED(counters.resize(n));
        PartSlot slots[2];
        VM_RETURN_IF_FAILED(runTwoSlotPartPipeline(
            model->getModelCount(), ParallelTeam::whole(), progress,
            [&](std::uint32_t slot, std::uint32_t part) { return loadPartForLevels(model, part, slots[slot]); },
            [&](std::uint32_t slot, std::uint32_t part, ParallelTeam team) -> HRESULT {
                const PartSlot& s = slots[slot];
                if (!s.mesh || !s.map)
                    return S_OK;
                return countPartFootprints(model, part, s.mesh.get(), s.map.get(), side, cameras, team, counters);
            }));
        // The pipeline has returned, so no additions are under way. An image that saw no part has
        // six zero counts and gets level 1 or the base level if that is higher.
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t counts[kImageLevelBins];
            counters.read(i, counts);
            result.levels[i] = imageLevelFromFootprints(counts, baseLevel);
        }
    }
    // All three sources get the same level array, so image i is scaled alike in both image sets
    // and in the camera set.
    VM_RETURN_IF_FAILED(createDownscaledImageSet(result.firstImages.put(), firstImages, n, result.levels.data()));
    VM_RETURN_IF_FAILED(createDownscaledImageSet(result.colourImages.put(), colourImages, n, result.levels.data()));
    VM_RETURN_IF_FAILED(createScaledCameraSet(result.cameras.put(), cameras, n, result.levels.data()));
    *out = std::move(result);
    return S_OK;
}

} // namespace vm
