/*
 * Colours the vertices of a model's parts from its camera images and commits the result to the
 * model in one step. runColouringPass builds a ColouringPass, which creates an empty target object
 * per part, cuts the images into tiles and works through batches of parts that fit a memory
 * budget. Within a batch the needed tiles are loaded in chunks, their colours are accumulated per
 * vertex, and finishPart stores the normalised result in the part's target. The model's own parts
 * keep their colours until commitPartColours runs at the end. Preview uses the camera lists stored
 * in the meshes; otherwise a ColourVisibility supplies the tiles and rasters.
 */
#include "applications/mvs/colour/colour_model.h"

#include "applications/core/geometry/mesh_normals.h"
#include "applications/core/pools/worker_pool.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/colour/camera_tiles.h"
#include "applications/mvs/colour/colour_commit.h"
#include "applications/mvs/colour/colour_threads.h"
#include "applications/mvs/depthmaps/gpu_image_processing.h"
#include "applications/mvs/records/calculation_records.h"
#include "platform/physical_memory.h"

#include <cstring>

namespace vm {

namespace {

HRESULT zeroed(CountedBuffer<Float4>& buffer, std::uint64_t n)
{
    // The entries are set explicitly because they are the starting values of sums, whatever the
    // reallocation leaves in them.
    VM_RETURN_IF_FAILED(buffer.reallocate(n));
    for (std::uint64_t i = 0; i < n; ++i)
        buffer[i] = {0.0f, 0.0f, 0.0f, 0.0f};
    return S_OK;
}

// Loads one tile's image into its slot on a pool worker.
class ImageLoadTask final : public ComObject<ImageLoadTask, IPoolTask> {
public:
    // The provider is retained, but the tile and the slot are borrowed and must outlive the task.
    // loadTileImages ensures this by waiting for the pool before it returns.
    HRESULT init(ICameraImageProvider* provider, const MvsCamera* tile, Holder<IRasterImage>* slot)
    {
        provider_.retain(provider);
        tile_ = tile;
        slot_ = slot;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Each task has a slot of its own, so the workers need no lock here.
        slot_->reset();
        return loadTileImage(provider_.get(), *tile_, slot_->put());
    }

private:
    Holder<ICameraImageProvider> provider_;
    const MvsCamera* tile_ = nullptr;
    Holder<IRasterImage>* slot_ = nullptr;
};

// Vertices per iteration of the accumulation loops.
constexpr std::uint64_t kVertexSpan = 4096;

// Holds the state of one colouring from start to commit. The parameters are copied; the interface
// pointers and the progress sink are borrowed and must stay valid until run returns.
class ColouringPass {
public:
    ColouringPass(const ColouringParams& params, ColourVisibility* visibility, ICameraImageProvider* images,
                  IImageDepthRanges* depthRanges, IPointListsView* tiePoints, IReconstruction* model,
                  IProgressReportCallback* progress)
        : params_(params), visibility_(visibility), images_(images), depthRanges_(depthRanges), tiePoints_(tiePoints),
          model_(model), progress_(progress)
    {
    }
    ~ColouringPass()
    {
        // Runs on success and failure alike, so run can return early without releasing the tiles
        // or targets itself.
        releaseMvsCameraArray(&tiles_);
        delete[] targets_;
    }

    HRESULT run();

private:
    HRESULT createColourTargets();
    HRESULT colourPartBatches();
    HRESULT colourPartBatch(const std::uint32_t* batch, std::uint32_t count);
    HRESULT selectBatchTiles(PartColourItem* items, std::uint32_t count, const std::uint32_t* batch,
                             MvsCameraArray* out);
    HRESULT colourByCameraChunks(PartColourItem* items, std::uint32_t count, const MvsCameraArray& tiles);
    HRESULT loadTileImages(const MvsCameraArray& tiles, const std::uint32_t* chunk, std::uint32_t count,
                           Holder<IRasterImage>* slots);
    HRESULT colourChunk(PartColourItem* items, std::uint32_t count, const MvsCameraArray& tiles,
                        const std::uint32_t* chunk, std::uint32_t chunkCount, Holder<IRasterImage>* images,
                        Holder<IRasterImage>* bases);
    HRESULT finishPart(PartColourItem& item);

    ColouringParams params_;
    ColourVisibility* visibility_;
    ICameraImageProvider* images_;
    IImageDepthRanges* depthRanges_;
    IPointListsView* tiePoints_;
    IReconstruction* model_;
    IProgressReportCallback* progress_;
    ColouringBudgets budgets_{};
    // One object per part in part order, receiving the new colours. Null until
    // createColourTargets, and partly filled if that fails.
    Holder<IModelObject>* targets_ = nullptr;
    std::uint32_t partCount_ = 0;
    // The tiles of all cameras, built once and then filtered for each batch.
    MvsCameraArray tiles_;
    // Created by the first batch that needs half-size images and reused by later ones.
    Holder<IGpuImageProcessing> resampler_;
};

HRESULT ColouringPass::run()
{
    const bool preview = params_.preview == 1;
    // Preview must come without a visibility object and the full colouring with one; the two other
    // combinations are refused.
    if (preview != (visibility_ == nullptr))
        return E_NOTIMPL;
    if (!images_ || !depthRanges_ || !model_ || (!tiePoints_ && model_->getHeader()->hasRegion == 1))
        return E_INVALIDARG;
    budgets_ = colouringBudgets(physicalMemoryBytes(), colouringThreadCount(), params_.maxTileSide);
    partCount_ = model_->getModelCount();
    if (partCount_ == 0)
        return S_OK;
    HRESULT hr = createColourTargets();
    if (SUCCEEDED(hr)) {
        beginCalculationStage(progress_, kColourBatchesStage, 1.0f);
        // The batches run while the argument is evaluated, so the stage is closed with their
        // result even when they fail.
        hr = endCalculationStage(progress_, colourPartBatches());
    }
    // The holder array is passed on as an array of plain pointers, which requires a holder to be
    // exactly one pointer in size.
    IModelObject** raw = reinterpret_cast<IModelObject**>(targets_);
    static_assert(sizeof(Holder<IModelObject>) == sizeof(IModelObject*));
    if (SUCCEEDED(hr))
        return commitPartColours(model_, raw, partCount_);
    // Null when the array itself could not be allocated. A failing discard replaces the earlier
    // error code.
    if (targets_) {
        const HRESULT discarded = discardPartColours(raw, partCount_);
        if (FAILED(discarded))
            hr = discarded;
    }
    return hr;
}

HRESULT ColouringPass::createColourTargets()
{
    targets_ = new (std::nothrow) Holder<IModelObject>[partCount_];
    if (!targets_)
        return E_OUTOFMEMORY;
    // The targets use the model's own store, as commitPartColours requires to move entries between
    // them and the parts.
    Holder<IFileDiskCache> store;
    VM_RETURN_IF_FAILED(queryMeshInterfaceAndCall(model_, store.put()));
    for (std::uint32_t i = 0; i < partCount_; ++i) {
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model_->getModel(i, part.put()));
        VM_RETURN_IF_FAILED(createEmptyPartLike(part.get(), store.get(), targets_[i].put()));
    }
    return S_OK;
}

HRESULT ColouringPass::colourPartBatches()
{
    // A margin of 0 leaves neighbouring tiles without overlap, so a pixel belongs to at most one
    // tile of its image.
    VM_RETURN_IF_FAILED(buildCameraTiles(TileScale::kDownscale, 0, model_, tiePoints_, depthRanges_,
                                         params_.maxTileSide, params_.imagesDownscale, &tiles_));
    CountedBuffer<std::uint64_t> costs;
    CountedBuffer<std::uint8_t> done;
    CountedBuffer<std::uint32_t> batch;
    VM_RETURN_IF_FAILED(costs.reallocate(partCount_));
    VM_RETURN_IF_FAILED(done.reallocate(partCount_));
    VM_RETURN_IF_FAILED(batch.reallocate(partCount_));
    for (std::uint32_t i = 0; i < partCount_; ++i) {
        const ModelPartInfo* info = model_->getModelInfo(i);
        // A part without info counts as free and is still placed in a batch.
        costs[i] = info ? partColourCost(params_.preview == 1, *info) : 0;
        done[i] = 0;
    }
    std::uint32_t batches = 0;
    // A trial run that just counts the batches, so that each can be given an equal share of the
    // progress.
    while (pickPartBatch(costs.data(), partCount_, budgets_.partBudget, done.data(), batch.data()) != 0)
        ++batches;
    // With the marks cleared and the costs unchanged, the second run picks the same batches in the
    // same order.
    for (std::uint32_t i = 0; i < partCount_; ++i)
        done[i] = 0;
    for (std::uint32_t b = 0; b < batches; ++b) {
        const std::uint32_t n = pickPartBatch(costs.data(), partCount_, budgets_.partBudget, done.data(), batch.data());
        beginCalculationStage(progress_, kColourBatchStage, 1.0f / float(batches));
        VM_RETURN_IF_FAILED(endCalculationStage(progress_, colourPartBatch(batch.data(), n)));
    }
    return S_OK;
}

// Takes one batch from loaded meshes to stored colours. Each step runs only if the ones before it
// succeeded, and the items and selected tiles are released at the end in either case.
HRESULT ColouringPass::colourPartBatch(const std::uint32_t* batch, std::uint32_t count)
{
    PartColourItem* items = new (std::nothrow) PartColourItem[count];
    if (!items)
        return E_OUTOFMEMORY;
    MvsCameraArray selected;
    HRESULT hr = S_OK;
    const std::uint32_t cameraCount = depthRanges_->GetCount();
    // Each iteration writes just its own item, so parts can be loaded in parallel.
    hr = parallelLoop(count, LoopSchedule::kDynamic, [&](std::uint64_t i) {
        return fillPartColourItem(items[i], params_.preview == 1, batch[i], model_, cameraCount);
    });
    if (SUCCEEDED(hr) && params_.bandMode != 0 && !resampler_)
        hr = createGpuImageProcessing(resampler_.put());
    if (SUCCEEDED(hr))
        hr = selectBatchTiles(items, count, batch, &selected);
    if (SUCCEEDED(hr))
        hr = colourByCameraChunks(items, count, selected);
    if (SUCCEEDED(hr))
        hr = parallelLoop(count, LoopSchedule::kDynamic, [&](std::uint64_t i) {
            const HRESULT finished = finishPart(items[i]);
            // A cancel is looked for after each finished part, and a real failure takes precedence
            // over it.
            return SUCCEEDED(finished) && isCancelled(progress_) ? E_ABORT : finished;
        });
    releaseMvsCameraArray(&selected);
    delete[] items;
    return hr;
}

HRESULT ColouringPass::selectBatchTiles(PartColourItem* items, std::uint32_t count, const std::uint32_t* batch,
                                        MvsCameraArray* out)
{
    // The visibility object makes its own choice. In preview a tile is kept when at least one part
    // of the batch lists its camera, so a camera cut into six tiles brings in all six or none.
    if (visibility_)
        return visibility_->selectTiles(batch, count, tiles_, out);
    out->count = 0;
    for (std::uint64_t k = 0; k < tiles_.count; ++k) {
        const std::uint64_t camera = tiles_.records[k].imageIndex;
        bool marked = false;
        for (std::uint32_t i = 0; i < count && !marked; ++i) {
            const AdjacencyTable& lists = items[i].cameraVertexLists;
            // A part without a mesh leaves its table unbuilt, so the row count is tested before
            // the row is read.
            marked = camera < lists.rowCount() && lists.rowSize(camera) != 0;
        }
        if (marked)
            VM_RETURN_IF_FAILED(appendMvsCamera(out, tiles_.records[k]));
    }
    return S_OK;
}

HRESULT ColouringPass::colourByCameraChunks(PartColourItem* items, std::uint32_t count, const MvsCameraArray& tiles)
{
    // The two chunk budgets are joined and converted from bytes to the MiB that selectCameraBatch
    // takes.
    const float budgetMiB = float(double(budgets_.chunkBudgetA + budgets_.chunkBudgetB) / 1048576.0);
    GrowableArray<std::uint32_t> chunk;
    std::uint64_t position = 0;
    std::uint32_t chunks = 0;
    // Walks the tiles once without loading anything, to know the number of non-empty chunks for
    // the progress reports.
    while (position < tiles.count) {
        const std::uint64_t before = position;
        VM_RETURN_IF_FAILED(selectCameraBatch(budgetMiB, tiles, &position, chunk));
        if (chunk.size() != 0)
            ++chunks;
        // A selection that does not advance would repeat forever, so it ends the pass. The loop
        // below relies on this check having passed for the same tiles and budget.
        if (position == before)
            return E_UNEXPECTED;
    }
    position = 0;
    std::uint32_t number = 0;
    while (position < tiles.count && number < chunks) {
        VM_RETURN_IF_FAILED(selectCameraBatch(budgetMiB, tiles, &position, chunk));
        const auto n = static_cast<std::uint32_t>(chunk.size());
        if (n == 0)
            continue;
        ++number;
        // Slots 0 to n - 1 take the full tile images; slots n to 2n - 1 take their half-size
        // versions and stay empty when no bands are used.
        Holder<IRasterImage>* images = new (std::nothrow) Holder<IRasterImage>[2 * std::uint64_t(n)];
        if (!images)
            return E_OUTOFMEMORY;
        HRESULT hr = loadTileImages(tiles, chunk.data(), n, images);
        Holder<IRasterImage>* bases = nullptr;
        if (SUCCEEDED(hr) && params_.bandMode != 0) {
            bases = images + n;
            CountedBuffer<IRasterImage*> in, outList;
            hr = in.reallocate(n);
            if (SUCCEEDED(hr))
                hr = outList.reallocate(n);
            for (std::uint32_t i = 0; i < n && SUCCEEDED(hr); ++i) {
                const MvsCamera& tile = tiles.records[chunk.data()[i]];
                // The halves round down: a window 1001 pixels wide gets a base 500 wide.
                hr = makeRgba8Image(bases[i].put(), std::uint32_t(tile.windowWidth) >> 1,
                                    std::uint32_t(tile.windowHeight) >> 1);
                in[i] = images[i].get();
                outList[i] = bases[i].get();
            }
            if (SUCCEEDED(hr)) {
                // Inputs and outputs are matched by position, so bases[i] is the reduced form of
                // images[i].
                const GpuImageList inputs{n, in.data()}, outputs{n, outList.data()};
                hr = resampler_->downscaleImages(0, 2, &inputs, &outputs);
            }
        }
        if (SUCCEEDED(hr))
            hr = colourChunk(items, count, tiles, chunk.data(), n, images, bases);
        if (SUCCEEDED(hr))
            hr = reportProgress(progress_, number, chunks);
        // The images go before the next chunk is loaded, so no more than one chunk of them is held
        // at a time.
        delete[] images;
        VM_RETURN_IF_FAILED(hr);
    }
    return S_OK;
}

HRESULT ColouringPass::loadTileImages(const MvsCameraArray& tiles, const std::uint32_t* chunk, std::uint32_t count,
                                      Holder<IRasterImage>* slots)
{
    const double physicalMB = double(physicalMemoryBytes()) / 1048576.0;
    // In MB: all memory but 5120, and never less than 5120. A machine with 16384 gives 11264; one
    // with 8192 would leave 3072 and so gets 5120.
    const std::uint64_t budget = physicalMB - 5120.0 > 5120.0 ? std::uint64_t(physicalMB - 5120.0) : 5120;
    Holder<IWorkerPool> pool;
    // The pool holds no sink: progress sinks may be borrowed, so the
    // caller checks for a cancel once the loads are done.
    HRESULT hr = createWorkerPool(pool.put(), budget, colouringThreadCount(), nullptr);
    for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        const MvsCamera& tile = tiles.records[chunk[i]];
        Holder<IPoolTask> task;
        hr = createObject<IPoolTask, ImageLoadTask>(task.put(), images_, &tile, &slots[i]);
        if (SUCCEEDED(hr))
            hr = pool->Submit(std::uint64_t(std::uint32_t(tile.windowWidth)) * std::uint32_t(tile.windowHeight) * 4 /
                                  1048576,
                              task.get());
    }
    // Without a pool no task was submitted and there is nothing to wait for.
    if (!pool)
        return hr;
    // Waits even after a failed submit, because tasks already queued still point to the caller's
    // slots and tiles.
    const HRESULT waited = pool->WaitAll();
    hr = FAILED(hr) ? hr : waited;
    return SUCCEEDED(hr) && isCancelled(progress_) ? E_ABORT : hr;
}

// Adds the tiles of one chunk to the accumulators of each part in the batch. Tiles and parts are
// taken one after another and only the vertices of a pair are split among workers, so two tiles
// never write to the same vertex at once.
HRESULT ColouringPass::colourChunk(PartColourItem* items, std::uint32_t count, const MvsCameraArray& tiles,
                                   const std::uint32_t* chunk, std::uint32_t chunkCount, Holder<IRasterImage>* images,
                                   Holder<IRasterImage>* bases)
{
    CountedBuffer<VisibilityRecord>* rasters = nullptr;
    if (visibility_) {
        rasters = new (std::nothrow) CountedBuffer<VisibilityRecord>[chunkCount];
        if (!rasters)
            return E_OUTOFMEMORY;
        // Fills one raster per tile, in chunk order, before any vertex is touched.
        const HRESULT hr = visibility_->rasters(tiles, chunk, chunkCount, rasters);
        if (FAILED(hr)) {
            delete[] rasters;
            return hr;
        }
    }
    HRESULT hr = S_OK;
    for (std::uint32_t c = 0; c < chunkCount && SUCCEEDED(hr); ++c) {
        const MvsCamera& tile = tiles.records[chunk[c]];
        IRasterImage* image = images[c].get();
        const Rgba8View view{static_cast<const std::uint8_t*>(image->getPixels()), image->getWidth(),
                             image->getHeight()};
        Rgba8View baseView;
        if (bases)
            baseView = {static_cast<const std::uint8_t*>(bases[c]->getPixels()), bases[c]->getWidth(),
                        bases[c]->getHeight()};
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            PartColourItem& item = items[i];
            if (item.vertexCount == 0)
                continue;
            ColourCamera camera;
            // Set up anew for each pair of tile and part, since the part's origin enters the
            // camera.
            hr = setUpColourCamera(tile, item.origin, &camera);
            if (FAILED(hr))
                break;
            // The camera and the loaded pixels must agree in size, as the accumulation samples
            // this image through this camera.
            if (camera.width != std::int32_t(view.width) || camera.height != std::int32_t(view.height)) {
                hr = E_UNEXPECTED;
                break;
            }
            const ColourTargets targets{item.accumulatorA.data(), item.accumulatorB.data(), item.positions.data(),
                                        item.normals.data()};
            if (visibility_) {
                const VisibilityView map{rasters[c].data(), view.width, view.height};
                // The map is read with the image's width and height, so it needs exactly one
                // record per pixel.
                if (rasters[c].size() != std::uint64_t(view.width) * view.height) {
                    hr = E_UNEXPECTED;
                    break;
                }
                // Each vertex is written by one worker.
                const std::uint64_t spans = (item.vertexCount + kVertexSpan - 1) / kVertexSpan;
                hr = parallelLoop(spans, LoopSchedule::kStatic, [&](std::uint64_t k) {
                    const std::uint64_t first = k * kVertexSpan;
                    const std::uint64_t n = item.vertexCount - first < kVertexSpan ? item.vertexCount - first
                                                                                   : kVertexSpan;
                    // All four arrays are shifted by the same amount, so index 0 of a span is
                    // vertex first in each of them.
                    const ColourTargets span{targets.accumulatorA + first, targets.accumulatorB + first,
                                             targets.positions + first, targets.normals + first};
                    accumulateWithVisibility(params_, camera, view, bases ? &baseView : nullptr, map, span, n);
                    return S_OK;
                });
            } else {
                const std::uint64_t cameraIndex = tile.imageIndex;
                const AdjacencyTable& lists = item.cameraVertexLists;
                // This part has no vertex seen by the camera; the other parts of the batch still
                // get their turn.
                if (cameraIndex >= lists.rowCount() || lists.rowSize(cameraIndex) == 0)
                    continue;
                const std::uint32_t* row = lists.row(cameraIndex);
                const std::uint64_t size = lists.rowSize(cameraIndex);
                // A list that names a vertex twice is processed as one span of its full size,
                // which keeps both writes on one worker.
                const std::uint64_t spans = item.uniqueCameraLists ? (size + kVertexSpan - 1) / kVertexSpan : 1;
                const std::uint64_t span = item.uniqueCameraLists ? kVertexSpan : size;
                hr = parallelLoop(spans, LoopSchedule::kStatic, [&](std::uint64_t k) {
                    const std::uint64_t first = k * span;
                    // The targets are not shifted here, because the row holds vertex indices into
                    // the whole part.
                    accumulateFromCameraList(params_, camera, view, bases ? &baseView : nullptr, targets, row + first,
                                             size - first < span ? size - first : span);
                    return S_OK;
                });
            }
        }
    }
    delete[] rasters;
    return hr;
}

// Turns the sums of one part into stored colours. The order matters: the bands are joined in
// accumulator A, the fill-in works on that result, and normalising then overwrites accumulator B.
HRESULT ColouringPass::finishPart(PartColourItem& item)
{
    const std::uint64_t n = item.vertexCount;
    if (params_.bandMode != 0)
        combineColourBands(item.accumulatorA.data(), item.accumulatorB.data(), n);
    if (params_.flags & kColouringFillIn) {
        MeshAdjacency adjacency;
        AdjacencyTable neighbours;
        VM_RETURN_IF_FAILED(initMeshAdjacency(adjacency, n, item.triangles.data(), item.triangles.size()));
        VM_RETURN_IF_FAILED(vertexNeighbours(adjacency, n, item.triangles.data(), neighbours));
        // The neighbour table is complete at this point, so the adjacency is given back before the
        // fill-in starts.
        freeMeshAdjacency(adjacency);
        VM_RETURN_IF_FAILED(fillInVertexColours(item.accumulatorA.data(), item.positions.data(), neighbours, n));
    }
    // createVertexColoursFrom takes a 32-bit count, so a larger one is refused before the cast.
    if (n > 0xFFFFFFFFu)
        return E_OUTOFMEMORY;
    // The normalised colours go where the base band was.
    normaliseVertexColours(item.accumulatorA.data(), item.accumulatorB.data(), n);
    Holder<IPartVertexColours> colours;
    VM_RETURN_IF_FAILED(createVertexColoursFrom(colours.put(), std::uint32_t(n), item.accumulatorB.data()));
    // Looked up by the part's index in the model, which differs from the item's position in the
    // batch.
    IModelPart* target = queryModelPart(targets_[item.partIndex].get());
    if (!target)
        return E_NOINTERFACE;
    return target->storeColours(colours.get());
}

} // namespace

// Gathers the mesh's camera lists into one row per camera: sizes are counted, turned into offsets,
// then the indices are copied. Lists for camera 1 (3 indices), camera 0 (2) and camera 1 (1) give
// counts 2 and 4 and offsets 0 and 2, with the last list landing at position 5. Cameras without a
// list get an empty row.
HRESULT buildCameraVertexLists(IPartMesh* mesh, std::uint32_t cameraCount, AdjacencyTable& out)
{
    if (!mesh)
        return E_INVALIDARG;
    CameraVertexList* lists = nullptr;
    std::uint32_t listCount = 0;
    std::uint32_t* indices = nullptr;
    std::uint32_t indexCount = 0;
    VM_RETURN_IF_FAILED(mesh->getCameraVertexLists(&lists, &listCount));
    VM_RETURN_IF_FAILED(mesh->getIndexList(&indices, &indexCount));
    VM_RETURN_IF_FAILED(out.entries.reallocate(cameraCount));
    for (std::uint32_t c = 0; c < cameraCount; ++c)
        out.entries[c] = {0, 0};
    std::uint64_t total = 0;
    for (std::uint32_t l = 0; l < listCount; ++l) {
        // Summed in 64 bits so that a large offset cannot wrap past the test. Lists of cameras
        // outside the range are checked too, though their indices are not used.
        if (std::uint64_t(lists[l].offset) + lists[l].count > indexCount)
            return E_INVALIDARG;
        if (lists[l].camera < cameraCount) {
            out.entries[lists[l].camera].count += lists[l].count;
            total += lists[l].count;
        }
    }
    // Row offsets are 32 bits wide, so the total has to fit before any are computed.
    if (total > 0xFFFFFFFFu)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(out.indices.reallocate(total));
    std::uint32_t offset = 0;
    for (std::uint32_t c = 0; c < cameraCount; ++c) {
        out.entries[c].offset = offset;
        offset += out.entries[c].count;
        // The count restarts at zero and serves as the write position within the row while
        // copying; it ends at the full size again.
        out.entries[c].count = 0;
    }
    for (std::uint32_t l = 0; l < listCount; ++l) {
        if (lists[l].camera >= cameraCount)
            continue;
        AdjacencyEntry& e = out.entries[lists[l].camera];
        std::memcpy(out.indices.data() + e.offset + e.count, indices + lists[l].offset,
                    std::size_t(lists[l].count) * 4);
        e.count += lists[l].count;
    }
    return S_OK;
}

// Keeps the indices below vertexCount, drops those from there up to slotCount and refuses larger
// ones. With 100 vertices and 120 slots, a row of 5, 110, 7 becomes 5, 7, while an index of 125 is
// an error.
static HRESULT dropSeamOnlyVertices(AdjacencyTable& lists, std::uint32_t vertexCount, std::uint32_t slotCount)
{
    // Rows lie in camera order in the index array, so the kept entries
    // move only towards its front.
    std::uint32_t write = 0;
    for (std::uint64_t c = 0; c < lists.rowCount(); ++c) {
        AdjacencyEntry& e = lists.entries[c];
        const std::uint32_t start = write;
        for (std::uint32_t k = 0; k < e.count; ++k) {
            const std::uint32_t v = lists.indices[std::uint64_t(e.offset) + k];
            if (v >= slotCount)
                return E_INVALIDARG;
            if (v < vertexCount)
                lists.indices[write++] = v;
        }
        // Replaced after the inner loop, which still reads the old offset and count.
        e = {start, write - start};
    }
    return S_OK;
}

// Loads one part and copies what the colouring needs into the item, so the mesh can be released on
// return. Preview also builds the per-camera vertex lists and finds out whether they may be split
// among workers.
HRESULT fillPartColourItem(PartColourItem& item, bool preview, std::uint32_t partIndex, IReconstruction* model,
                           std::uint32_t cameraCount)
{
    if (!model)
        return E_INVALIDARG;
    item.partIndex = partIndex;
    Holder<IModelObject> part;
    VM_RETURN_IF_FAILED(model->getModel(partIndex, part.put()));
    Holder<IPartMesh> mesh;
    // The camera lists are read in preview alone; the other mode gets by with the mesh shape.
    VM_RETURN_IF_FAILED(preview ? part->loadMesh(mesh.put()) : part->loadMeshShape(mesh.put()));
    item.vertexCount = 0;
    // A part without a mesh is no error: it keeps a vertex count of 0, is passed over by
    // colourChunk and ends with an empty colour entry.
    if (!mesh) {
        part->getOrigin(item.origin);
        return S_OK;
    }
    const double* origin = mesh->getOrigin();
    for (int i = 0; i < 3; ++i)
        item.origin[i] = origin[i];
    Float4* positions = nullptr;
    std::uint32_t vertexCount = 0;
    MeshTriangle* triangles = nullptr;
    std::uint32_t triangleCount = 0;
    VM_RETURN_IF_FAILED(mesh->getPositions(&positions, &vertexCount));
    VM_RETURN_IF_FAILED(mesh->getInteriorTriangles(&triangles, &triangleCount));
    // The corners are used as vertex indices by the normals and later by the fill-in, so they are
    // checked once before either.
    for (std::uint32_t t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            if (triangles[t].v[k] >= vertexCount)
                return E_INVALIDARG;
    item.vertexCount = vertexCount;
    VM_RETURN_IF_FAILED(item.positions.reallocate(vertexCount));
    std::memcpy(item.positions.data(), positions, std::size_t(vertexCount) * sizeof(Float4));
    VM_RETURN_IF_FAILED(item.triangles.reallocate(triangleCount));
    std::memcpy(item.triangles.data(), triangles, std::size_t(triangleCount) * sizeof(MeshTriangle));
    VM_RETURN_IF_FAILED(item.normals.reallocate(vertexCount));
    static_assert(sizeof(Vector4f) == sizeof(Float4));
    computeVertexNormals(vertexCount, reinterpret_cast<const Vector4f*>(item.positions.data()), triangleCount,
                         item.triangles.data(), reinterpret_cast<Vector4f*>(item.normals.data()));
    VM_RETURN_IF_FAILED(zeroed(item.accumulatorA, vertexCount));
    VM_RETURN_IF_FAILED(zeroed(item.accumulatorB, vertexCount));
    if (!preview)
        return S_OK;
    VM_RETURN_IF_FAILED(buildCameraVertexLists(mesh.get(), cameraCount, item.cameraVertexLists));
    // Meshing lists every vertex a camera saw, the seam-only ones after the
    // interior and boundary vertices too. The neighbouring part that owns
    // such a vertex colours it; here it is dropped from the lists.
    VertexLayout layout{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(nullptr, nullptr, &layout));
    // The lists may name any of the mesh's vertex slots, while positions and accumulators cover
    // just the first vertexCount.
    VM_RETURN_IF_FAILED(dropSeamOnlyVertices(item.cameraVertexLists, vertexCount, layout.words[0]));
    // Every listed vertex must be one of the mesh's. A vertex named twice
    // in one camera's list would be written by two workers; such lists
    // stay on one.
    CountedBuffer<std::uint32_t> stamp;
    VM_RETURN_IF_FAILED(stamp.reallocate(vertexCount));
    // stamp[v] is the last camera whose list named v. The start value matches no camera, as rows
    // are numbered below a 32-bit count, and since each row has its own number the stamps need no
    // clearing between rows.
    for (std::uint32_t v = 0; v < vertexCount; ++v)
        stamp[v] = 0xFFFFFFFFu;
    const AdjacencyTable& lists = item.cameraVertexLists;
    item.uniqueCameraLists = true;
    // Stops at the first repeat, since one is enough to keep the part's lists on a single worker.
    // The rows left unread are within range already, as dropSeamOnlyVertices kept nothing at or
    // above vertexCount.
    for (std::uint64_t c = 0; c < lists.rowCount() && item.uniqueCameraLists; ++c) {
        const std::uint32_t* row = lists.row(c);
        for (std::uint32_t k = 0; k < lists.rowSize(c); ++k) {
            if (row[k] >= vertexCount)
                return E_INVALIDARG;
            if (stamp[row[k]] == std::uint32_t(c)) {
                item.uniqueCameraLists = false;
                break;
            }
            stamp[row[k]] = std::uint32_t(c);
        }
    }
    return S_OK;
}

// Opens the camera image at the full size the tile was cut from, copies the tile's window and
// hands out RGBA pixels. The output stays null unless all steps succeed.
HRESULT loadTileImage(ICameraImageProvider* provider, const MvsCamera& tile, IRasterImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!provider || tile.windowWidth <= 0 || tile.windowHeight <= 0)
        return E_INVALIDARG;
    Holder<IImageSource> source;
    VM_RETURN_IF_FAILED(provider->CreateImageScaled(kPixelBgra8, static_cast<std::int32_t>(tile.imageIndex),
                                                    std::uint32_t(tile.window.imageWidth),
                                                    std::uint32_t(tile.window.imageHeight), source.put()));
    if (!source)
        return E_UNEXPECTED;
    // The window is given in pixels of the scaled image, so a source of another size would yield
    // the wrong part of the picture.
    if (source->getWidth() != std::uint32_t(tile.window.imageWidth) ||
        source->getHeight() != std::uint32_t(tile.window.imageHeight))
        return E_UNEXPECTED;
    Holder<IRasterImage> image;
    const auto w = std::uint32_t(tile.windowWidth);
    const auto h = std::uint32_t(tile.windowHeight);
    VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), w, h));
    const ImageRect rect{tile.window.x0, tile.window.y0, tile.window.x1, tile.window.y1};
    const std::uint64_t bytes = std::uint64_t(w) * h * 4;
    // The copy takes its byte count as 32 bits, so a larger window is refused.
    if (bytes > 0xFFFFFFFFu)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(source->copyPixels(&rect, image->getPixels(), std::uint32_t(bytes), w * 4));
    // Swaps the first and third byte of each pixel to go from BGRA to RGBA; pixels of another type
    // are left as copied. The rows are packed at w * 4 bytes, so one loop covers the image.
    if (source->getPixelType() == kPixelBgra8) {
        auto* p = static_cast<std::uint8_t*>(image->getPixels());
        for (std::uint64_t i = 0; i < bytes; i += 4) {
            const std::uint8_t b = p[i];
            p[i] = p[i + 2];
            p[i + 2] = b;
        }
    }
    *out = image.detach();
    return S_OK;
}

HRESULT runColouringPass(const ColouringParams& params, ColourVisibility* visibility,
                         ICameraImageProvider* imageProvider, IImageDepthRanges* depthRanges,
                         IPointListsView* tiePoints, IReconstruction* model, IProgressReportCallback* progress)
{
    // The pass lives for this call alone, and its destructor releases the tiles and targets once
    // run has returned.
    ColouringPass pass(params, visibility, imageProvider, depthRanges, tiePoints, model, progress);
    return pass.run();
}

} // namespace vm
