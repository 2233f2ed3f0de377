/*
 * Computes a depth map of the mesh for each camera tile, keeps the maps and the per-part counts of
 * visible vertices in a disk cache, and hands them to the colouring pass.
 * colourModelWithVisibility drives this: init loads or builds the camera set,
 * computeVisibilityMaps draws the maps that are missing, and the pass receives the object to
 * select tiles and fetch rasters. An entry number is a position in the camera set. It also names
 * the map in the store and the row in the counts, so the set must stay the same while its maps are
 * in use.
 */
#include "mvs/mvscolour/visibility_maps.h"

#include "applications/core/math/pinhole_camera.h"
#include "applications/core/raster/raster_passes.h"
#include "applications/imaging/scans/raster_grid.h"
#include "mvs/mvscolour/camera_tiles.h"
#include "mvs/mvsdepthmaps/work_list_builders.h"
#include "mvs/mvsmodel/calculation_records.h"
#include "mvs/mvsmodel/gpu_worker_groups.h"
#include "platform/physical_memory.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace vm {

namespace {

void beginStage(IProgressReportCallback* progress, std::uint32_t code, float weight)
{
    if (progress)
        progress->BeginStage(code, weight);
}

// Turns a success into E_ABORT when the user has cancelled, but keeps an earlier error. It is
// called with failed results too, so that a stage that was begun is also ended.
HRESULT endStage(IProgressReportCallback* progress, HRESULT hr)
{
    if (SUCCEEDED(hr) && isCancelled(progress))
        hr = E_ABORT;
    if (progress)
        progress->EndStage(hr, nullptr);
    return hr;
}

// Moves a copy of the tile's camera to the origin of a mesh part. Vertex positions are relative to
// that origin and can then be projected in float without adding it to each of them.
HRESULT tileBlock(const MvsCamera& tile, const double origin[3], CameraMatrixBlock& block)
{
    PinholeCamera camera = tile.working;
    shiftCameraOrigin({origin[0], origin[1], origin[2]}, camera);
    return invertCameraMatrices(camera, block);
}

// The product is formed in 64 bits, since a window of 70000 by 70000 has 4.9 billion pixels and
// would overflow 32 bits.
std::uint64_t pixelsOf(const MvsCamera& tile)
{
    return std::uint64_t(std::uint32_t(tile.windowWidth)) * std::uint32_t(tile.windowHeight);
}

// The records of a raster grid are its 8-byte samples.
static_assert(sizeof(RasterSample) == sizeof(VisibilityRecord));

// Answers the two questions that listEntriesWithoutMap asks about an entry: whether its map is
// stored and whether its image sees the region. It holds plain pointers without owning them, so it
// must not outlive the VisibilityMaps call that creates it.
class TileRegion final : public MapPresence {
public:
    TileRegion(IFileDiskCache* store, IGuidValue* key, IReconstruction* model, IPointListsView* tiePoints)
        : store_(store), key_(key), model_(model), tiePoints_(tiePoints)
    {
    }
    bool hasMap(std::uint32_t entry) override
    {
        // Just S_OK means present. Another success code such as S_FALSE counts as a missing map.
        return store_->exists(kVisibilityMapCode, key_, entry) == S_OK;
    }
    HRESULT seesRegion(std::uint32_t image, bool* sees) override
    {
        const ReconstructionHeader* header = model_->getHeader();
        // A model without a region puts no limit on the images, so the answer is yes.
        if (header->hasRegion != 1) {
            *sees = true;
            return S_OK;
        }
        CameraRegionBox region;
        std::memcpy(&region, &header->region, sizeof region);
        return cameraSeesRegion(image, region, tiePoints_, sees);
    }

private:
    IFileDiskCache* store_;
    IGuidValue* key_;
    IReconstruction* model_;
    IPointListsView* tiePoints_;
};

} // namespace

// Builds the view that places a part's vertices in the pixels of a tile. The matrix is stored so
// that vertices act as row vectors, as in countVisibleVertices.
HRESULT tileRasterView(const MvsCamera& tile, const double origin[3], RasterView* out)
{
    CameraMatrixBlock block;
    VM_RETURN_IF_FAILED(tileBlock(tile, origin, block));
    const float* p = block.projection;
    Matrix4f view{};
    Matrix4f identity{};
    for (int j = 0; j < 4; ++j) {
        // Row vectors: x row0 + y row1 + z row2 + row3. Adding half the
        // depth to x and y makes column i of the target hold the pixels
        // whose projection rounds to i.
        view(j, 0) = p[4 * j + 0] + 0.5f * p[4 * j + 2];
        // Example: at depth 4 a projected 38.8 becomes 38.8 + 2 = 40.8, and 40.8 / 4 = 10.2 falls
        // in pixel 10. Without the half depth, 9.7 would fall in pixel 9.
        view(j, 1) = p[4 * j + 1] + 0.5f * p[4 * j + 2];
        view(j, 2) = p[4 * j + 2];
        view(j, 3) = p[4 * j + 2];
        identity(j, j) = 1.0f;
    }
    return initRasterView(*out, std::numeric_limits<float>::max(), view, identity, std::uint32_t(tile.windowWidth),
                          std::uint32_t(tile.windowHeight), 0, nullptr);
}

// Draws one part into the depth buffer of one tile. The buffer is not cleared here, because
// computeGroup draws the parts one after another into the same records. Vertex indexes are checked
// before anything is drawn, so a bad triangle gives E_INVALIDARG and leaves the records unchanged.
HRESULT drawPartDepth(const MvsCamera& tile, const double origin[3], const Float4* positions,
                      std::uint64_t vertexCount, const MeshTriangle* triangles, std::uint32_t triangleCount,
                      VisibilityRecord* records)
{
    for (std::uint32_t t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            if (triangles[t].v[k] >= vertexCount)
                return E_INVALIDARG;
    RasterView view;
    VM_RETURN_IF_FAILED(tileRasterView(tile, origin, &view));
    MeshRecord mesh;
    // The mesh record points at the caller's arrays without copying them, which requires Float4
    // and Vector4f to have the same layout.
    mesh.vertices = reinterpret_cast<const Vector4f*>(positions);
    mesh.vertexCount = vertexCount;
    mesh.triangles = triangles;
    mesh.triangleCount = triangleCount;
    return renderDepthWide(view, mesh, records);
}

// Counts the vertices of a part that a tile sees, by comparing each vertex's depth with the map at
// its pixel. The part must already be drawn in the records. A camera that cannot be inverted gives
// 0, the same as a part that is not seen.
std::uint32_t countVisibleVertices(const MvsCamera& tile, const double origin[3], const Float4* positions,
                                   std::uint64_t vertexCount, const VisibilityRecord* records)
{
    CameraMatrixBlock block;
    if (FAILED(tileBlock(tile, origin, block)))
        return 0;
    const float* p = block.projection;
    const float f = block.intrinsic[0];
    const float w = float(tile.windowWidth);
    const float h = float(tile.windowHeight);
    std::uint32_t seen = 0;
    for (std::uint64_t v = 0; v < vertexCount; ++v) {
        const Float4& x = positions[v];
        const float qx = x.x * p[0] + x.y * p[4] + x.z * p[8] + p[12];
        const float qy = x.x * p[1] + x.y * p[5] + x.z * p[9] + p[13];
        const float d = x.x * p[3] + x.y * p[7] + x.z * p[11] + p[15];
        // Written as a negation so that a depth that is not a number is skipped as well as one
        // behind the camera.
        if (!(d > 0.0f))
            continue;
        // The added half makes the later truncation round to the nearest pixel, matching the pixel
        // grid of tileRasterView. The range test below keeps the index within the records.
        const float u = qx / d + 0.5f;
        const float vv = qy / d + 0.5f;
        if (!(u > 0.0f && u < w && vv > 0.0f && vv < h))
            continue;
        const VisibilityRecord& r = records[std::uint64_t(vv) * std::uint32_t(tile.windowWidth) + std::uint32_t(u)];
        // The tolerance is ten pixel widths at the vertex's depth. At depth 5 with a focal length
        // of 1000 it is 0.05, so a vertex behind a surface at depth 4.9 is not counted.
        if (std::fabs(r.depth - d) < 10.0f * d / f)
            ++seen;
    }
    return seen;
}

// Copies a stored map into a tile of another size or position of the same image. Tile pixels
// outside the map are left as they are, so several maps can be laid into one tile in turn.
void resampleMap(const MvsCamera& mapCamera, const VisibilityRecord* map, const MvsCamera& tile,
                 VisibilityRecord* out)
{
    // Both cameras share the pose, so a tile pixel maps to the map by
    // K_map K_tile^-1, and the depth along the ray stays the same.
    const Matrix3& kt = tile.working.intrinsic;
    const Matrix3& km = mapCamera.working.intrinsic;
    // Example: with focal lengths 500 in the map and 1000 in the tile, and centres 200 and 400, sx
    // is 0.5 and ox is 0. Tile column 101 then lies at map column 50.5.
    const double sx = km(0, 0) / kt(0, 0);
    const double sy = km(1, 1) / kt(1, 1);
    const double ox = km(0, 2) - sx * kt(0, 2);
    const double oy = km(1, 2) - sy * kt(1, 2);
    const auto mw = std::int64_t(std::uint32_t(mapCamera.windowWidth));
    const auto mh = std::int64_t(std::uint32_t(mapCamera.windowHeight));
    const auto tw = std::uint32_t(tile.windowWidth);
    const auto th = std::uint32_t(tile.windowHeight);
    // Interpolation needs two columns and two rows. A focal length of zero in the tile would make
    // the scale infinite or undefined, and then the output stays unchanged.
    if (mw < 2 || mh < 2 || !(std::isfinite(sx) && std::isfinite(sy)))
        return;
    for (std::uint32_t y = 0; y < th; ++y) {
        const double v = sy * y + oy;
        for (std::uint32_t x = 0; x < tw; ++x) {
            const double u = sx * x + ox;
            // These limits are the positions that round to a pixel of the map, so ix and iy below
            // need no further check.
            if (!(u > -0.5 && v > -0.5 && u < double(mw) - 0.5 && v < double(mh) - 0.5))
                continue;
            const auto ix = std::int64_t(u + 0.5);
            const auto iy = std::int64_t(v + 0.5);
            // The whole record comes from the nearest pixel, and just its depth may be replaced
            // below. The quality data is therefore never a mixture of neighbours.
            VisibilityRecord record = map[iy * mw + ix];
            // The bilinear depth where the four neighbours were all drawn.
            std::int64_t i = std::int64_t(std::floor(u));
            std::int64_t j = std::int64_t(std::floor(v));
            // The clamp keeps i + 1 inside the map. In a map 640 wide, u = 639.2 uses columns 638
            // and 639 with a weight of 1.2, so the depth is extended slightly past the last pixel
            // centre.
            i = i > mw - 2 ? mw - 2 : (i < 0 ? 0 : i);
            j = j > mh - 2 ? mh - 2 : (j < 0 ? 0 : j);
            const double fx = u - double(i), fy = v - double(j);
            const float g00 = map[j * mw + i].depth, g10 = map[j * mw + i + 1].depth;
            const float g01 = map[(j + 1) * mw + i].depth, g11 = map[(j + 1) * mw + i + 1].depth;
            // An undrawn neighbour holds a depth of -1, which would pull the mean towards the
            // camera. Beside such pixels the nearest depth is kept.
            if (g00 > 0.0f && g10 > 0.0f && g01 > 0.0f && g11 > 0.0f)
                record.depth = float((1 - fx) * ((1 - fy) * g00 + fy * g01) + fx * ((1 - fy) * g10 + fy * g11));
            out[std::uint64_t(y) * tw + x] = record;
        }
    }
}

VisibilityMaps::~VisibilityMaps() = default;

// Attaches to the results of an earlier run without computing anything, and fails if the camera
// set or the counts are not stored. It leaves the images, tie points, progress and budgets unset,
// which the computing methods use.
HRESULT VisibilityMaps::open(const ColouringParams& params, IReconstruction* model, ICameraImageSource* cameraTable)
{
    if (!model || !cameraTable)
        return E_INVALIDARG;
    params_ = params;
    model_.retain(model);
    depthRanges_.retain(cameraTable);
    countsOn_ = (params.flags & kColouringSkipCounts) == 0;
    masksOn_ = (params.flags & kColouringSkipMasks) == 0;
    VM_RETURN_IF_FAILED(queryMeshInterfaceAndCall(model, store_.put()));
    VM_RETURN_IF_FAILED(createVisibilityKey(key_.put(), model->getReconstructionId(), params, countsOn_, masksOn_,
                                            cameraTable));
    Holder<IStream> stream;
    if (FAILED(store_->openEntryStream(kVisibilityCameraSetCode, key_.get(), kMvsWholeCalculationItem,
                                       stream.put())) ||
        !stream || FAILED(loadDepthMapWorkList(stream.get(), store_.get(), nullptr, cameraSet_.put())) || !cameraSet_)
        return E_FAIL;
    partCount_ = model->getModelCount();
    entryCount_ = cameraSet_->getItemCount();
    const HRESULT hr = readVisibilityCounts(store_.get(), key_.get(), partCount_, entryCount_, counts_);
    VM_RETURN_IF_FAILED(hr);
    // A success other than S_OK means that no usable counts were read. That is an error here,
    // whereas init goes on with countsValid_ false.
    if (hr != S_OK)
        return E_FAIL;
    countsValid_ = true;
    return S_OK;
}

// Prepares for computing or reusing maps. The order matters: the flags go into the budgets and the
// key, the key and the store are needed to find the camera set, and the set gives the entry count
// for reading the counts.
HRESULT VisibilityMaps::init(const ColouringParams& params, IReconstruction* model, ICameraImageSource* depthRanges,
                             ICameraImageProvider* images, IPointCameraLists* tiePoints,
                             IProgressReportCallback* progress)
{
    if (!model || !depthRanges || !images || !tiePoints)
        return E_INVALIDARG;
    params_ = params;
    model_.retain(model);
    depthRanges_.retain(depthRanges);
    images_.retain(images);
    tiePoints_.retain(tiePoints);
    progress_.retain(progress);
    countsOn_ = (params.flags & kColouringSkipCounts) == 0;
    masksOn_ = (params.flags & kColouringSkipMasks) == 0;
    budgets_ = visibilityBudgets(physicalMemoryBytes(), masksOn_);
    VM_RETURN_IF_FAILED(queryMeshInterfaceAndCall(model, store_.put()));
    VM_RETURN_IF_FAILED(createVisibilityKey(key_.put(), model->getReconstructionId(), params, countsOn_, masksOn_,
                                            depthRanges));
    VM_RETURN_IF_FAILED(prepareCameraSet());
    partCount_ = model->getModelCount();
    entryCount_ = cameraSet_->getItemCount();
    const HRESULT hr = readVisibilityCounts(store_.get(), key_.get(), partCount_, entryCount_, counts_);
    VM_RETURN_IF_FAILED(hr);
    countsValid_ = hr == S_OK;
    return S_OK;
}

// Reuses the stored camera set if it loads completely. Otherwise it builds the tiles, makes a set
// from them and stores it, so that a later run with the same key finds the same entry numbers.
HRESULT VisibilityMaps::prepareCameraSet()
{
    Holder<IStream> stream;
    if (SUCCEEDED(store_->openEntryStream(kVisibilityCameraSetCode, key_.get(), kMvsWholeCalculationItem,
                                          stream.put())) &&
        stream && SUCCEEDED(loadDepthMapWorkList(stream.get(), store_.get(), progress_.get(), cameraSet_.put())) &&
        cameraSet_)
        return S_OK;
    // A load that failed halfway may have left a stream open or a set behind. Both are dropped
    // before the entry is written again.
    stream.reset();
    cameraSet_.reset();
    MvsCameraArray tiles;
    HRESULT hr = buildCameraTiles(TileScale::kCameraDownscale, 32, model_.get(), tiePoints_.get(),
                                  depthRanges_.get(), params_.maxTileSide, params_.visibilityDownscale, &tiles);
    if (SUCCEEDED(hr)) {
        const MvsCameraList list{0, tiles.count, tiles.records};
        DepthMapSettings settings = defaultDepthMapSettings(model_->getComponentId());
        settings.maxWindowSide = std::uint32_t(params_.maxTileSide);
        // The set's whole-image cameras are at the tiles' scale.
        settings.downscaleFactor = std::uint32_t(params_.visibilityDownscale);
        hr = createCameraWorkList(list, depthMapParamsInput(settings), tiePoints_.get(), depthRanges_.get(),
                                  store_.get(), progress_.get(), cameraSet_.put());
    }
    // The list above borrows the tile records, so they are released after the work list is made.
    // Releasing before the result is tested frees them on failure too.
    releaseMvsCameraArray(&tiles);
    VM_RETURN_IF_FAILED(hr);
    if (!cameraSet_)
        return E_UNEXPECTED;
    return writeEntryReplacing(store_.get(), kVisibilityCameraSetCode, key_.get(), kMvsWholeCalculationItem,
                               [&](IStream* s) { return cameraSet_->save(s); });
}

// Fills out with the entry numbers that need a map. The cameras are appended in the order of the
// set, so that a position in the array is also the entry number.
HRESULT VisibilityMaps::listMissing(GrowableArray<std::uint32_t>& out)
{
    MvsCameraArray entries;
    HRESULT hr = S_OK;
    for (std::uint32_t e = 0; e < entryCount_ && SUCCEEDED(hr); ++e) {
        const WorkItem* item = cameraSet_->getItem(e);
        hr = item ? appendMvsCamera(&entries, item->camera) : E_UNEXPECTED;
    }
    TileRegion presence(store_.get(), key_.get(), model_.get(), tiePoints_.get());
    if (SUCCEEDED(hr))
        hr = listEntriesWithoutMap(entries, depthRanges_.get(), countsValid_, presence, out);
    releaseMvsCameraArray(&entries);
    return hr;
}

// Gives the share of work left, which is used for progress weights: 3 missing of 12 entries give
// 0.25. An empty set or a failed listing gives 1, and the error itself is not reported here.
float VisibilityMaps::fractionWithoutMap()
{
    GrowableArray<std::uint32_t> missing;
    if (entryCount_ == 0 || FAILED(listMissing(missing)))
        return 1.0f;
    return float(missing.size()) / float(entryCount_);
}

// Draws the missing maps in groups that fit the memory budget. A finished group has its maps in
// the store even if a later one fails, while the counts are written once after the last group.
// With nothing missing, the stored counts are left as they are.
HRESULT VisibilityMaps::computeVisibilityMaps()
{
    GrowableArray<std::uint32_t> missing;
    VM_RETURN_IF_FAILED(listMissing(missing));
    if (missing.size() == 0)
        return S_OK;
    // Tiles of one camera together, cameras in first-seen order.
    GrowableArray<std::uint32_t> ordered;
    CountedBuffer<std::uint8_t> taken;
    VM_RETURN_IF_FAILED(taken.reallocate(missing.size()));
    for (std::uint64_t i = 0; i < missing.size(); ++i)
        taken[i] = 0;
    // Missing tiles of images 5, 7, 5 come out as 5, 5, 7. The inner search can start at i because
    // earlier tiles are already taken.
    for (std::uint64_t i = 0; i < missing.size(); ++i) {
        if (taken[i])
            continue;
        const std::uint32_t image = cameraSet_->getItemImage(missing.data()[i]);
        for (std::uint64_t k = i; k < missing.size(); ++k) {
            if (!taken[k] && cameraSet_->getItemImage(missing.data()[k]) == image) {
                taken[k] = 1;
                VM_RETURN_IF_FAILED(ordered.push(missing.data()[k]));
            }
        }
    }
    // Groups within the group budget at 12 bytes a pixel.
    GrowableArray<std::uint32_t> starts;
    float running = 0.0f;
    for (std::uint64_t i = 0; i < ordered.size(); ++i) {
        const WorkItem* item = cameraSet_->getItem(ordered.data()[i]);
        if (!item)
            return E_UNEXPECTED;
        // The budget is tested before a tile is added, so a group may exceed it by its last tile,
        // and a tile larger than the budget still gets a group. With a budget of 100 MB and tiles
        // of 96 MB, two tiles share a group and the third starts a new one.
        if (i == 0 || !(running < budgets_.groupBudgetMB)) {
            VM_RETURN_IF_FAILED(starts.push(std::uint32_t(i)));
            running = 0.0f;
        }
        running += float(double(pixelsOf(item->camera)) * 12.0 / 1048576.0);
    }
    const auto groups = std::uint32_t(starts.size());
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::uint32_t first = starts.data()[g];
        const std::uint32_t end = g + 1 < groups ? starts.data()[g + 1] : std::uint32_t(ordered.size());
        beginStage(progress_.get(), kVisibilityGroupStage, 1.0f / float(groups));
        VM_RETURN_IF_FAILED(endStage(progress_.get(), computeGroup(ordered.data() + first, end - first)));
    }
    if (!countsOn_)
        return S_OK;
    countsValid_ = true;
    return writeVisibilityCounts(store_.get(), key_.get(), counts_);
}

// Takes a group of entries through drawing, masks, counting and storing, with one record buffer
// per entry shared by the four steps. After the buffers are allocated there is no early return: a
// failure is carried in hr, the remaining work is skipped, the stages are still closed and the
// buffers are freed at the end.
HRESULT VisibilityMaps::computeGroup(const std::uint32_t* entries, std::uint32_t count)
{
    CountedBuffer<VisibilityRecord>* buffers = new (std::nothrow) CountedBuffer<VisibilityRecord>[count];
    if (!buffers)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        const WorkItem* item = cameraSet_->getItem(entries[i]);
        hr = item ? buffers[i].reallocate(pixelsOf(item->camera)) : E_UNEXPECTED;
        for (std::uint64_t k = 0; SUCCEEDED(hr) && k < buffers[i].size(); ++k)
            buffers[i][k] = kInitialVisibilityRecord;
    }
    // The z-buffer of every part in every image of the group.
    beginStage(progress_.get(), kVisibilityDrawStage, 0.2f);
    // Parts form the outer loop, so a mesh is loaded once for the whole group and released before
    // the next one is loaded.
    for (std::uint32_t p = 0; p < partCount_ && SUCCEEDED(hr); ++p) {
        Holder<IModelObject> part;
        Holder<IPartMesh> mesh;
        hr = model_->getModel(p, part.put());
        if (SUCCEEDED(hr))
            hr = part->loadMeshShape(mesh.put());
        // A part without a mesh is skipped without error. After a failure the same continue leads
        // to the loop condition, which ends the loop.
        if (FAILED(hr) || !mesh)
            continue;
        Float4* positions = nullptr;
        std::uint32_t vertexCount = 0;
        MeshTriangle* triangles = nullptr;
        std::uint32_t triangleCount = 0;
        hr = mesh->getPositions(&positions, &vertexCount);
        if (SUCCEEDED(hr))
            hr = mesh->getInteriorTriangles(&triangles, &triangleCount);
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i)
            hr = drawPartDepth(cameraSet_->getItem(entries[i])->camera, mesh->getOrigin(), positions, vertexCount,
                               triangles, triangleCount, buffers[i].data());
    }
    // Depths that are negative or beyond the drawn limit mean that no surface was hit. They become
    // -1, so resampleMap can recognise drawn pixels by a depth above zero. This must wait until
    // the last part is drawn.
    for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i)
        for (std::uint64_t k = 0; k < buffers[i].size(); ++k)
            if (buffers[i][k].depth < 0.0f || buffers[i][k].depth > kVisibilityDrawnLimit)
                buffers[i][k].depth = -1.0f;
    // The stage weights in this method are 0.2, 0.7, 0.05 and 0.05, which add up to 1. Stages are
    // reported even when masks or counts are switched off.
    hr = endStage(progress_.get(), hr);

    // The GPU quality bytes.
    beginStage(progress_.get(), kVisibilityMaskStage, 0.7f);
    if (SUCCEEDED(hr) && masksOn_) {
        CountedBuffer<MaskOutputSlot> slots;
        hr = slots.reallocate(count);
        // The slots point into the record buffers, so the mask results go straight into the maps.
        // The buffers must not be reallocated before the run has ended.
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i)
            slots[i] = {reinterpret_cast<DepthSample*>(buffers[i].data()), buffers[i].size()};
        std::uint64_t largest = 0;
        // The largest image is sought over the whole set, not just this group, and by its full
        // size, not by the tile's window.
        for (std::uint32_t e = 0; e < entryCount_; ++e) {
            const MvsCamera& c = cameraSet_->getItem(e)->camera;
            const std::uint64_t pixels =
                std::uint64_t(std::uint32_t(c.window.imageWidth)) * std::uint32_t(c.window.imageHeight);
            largest = pixels > largest ? pixels : largest;
        }
        const float maskBudget = maskCacheBudgetMB(budgets_.maskBudgetMB, largest, depthRanges_->GetCount());
        MaskGroup masks;
        if (SUCCEEDED(hr))
            hr = masks.setUp(std::uint32_t(params_.gpuDeviceMask), maskBudget, cameraSet_.get(), images_.get(),
                             progress_.get());
        if (SUCCEEDED(hr))
            hr = masks.run(0, MaskRequest{1, count, entries, slots.data()});
        // Runs after a failed set-up or run as well, so the workers are taken down in either case.
        masks.tearDown();
    }
    hr = endStage(progress_.get(), hr);

    // The vertices each image sees of each part.
    beginStage(progress_.get(), kVisibilityCountStage, 0.05f);
    for (std::uint32_t p = 0; p < partCount_ && SUCCEEDED(hr) && countsOn_; ++p) {
        Holder<IModelObject> part;
        Holder<IPartMesh> mesh;
        hr = model_->getModel(p, part.put());
        if (SUCCEEDED(hr))
            hr = part->loadMeshShape(mesh.put());
        if (FAILED(hr) || !mesh)
            continue;
        Float4* positions = nullptr;
        std::uint32_t vertexCount = 0;
        hr = mesh->getPositions(&positions, &vertexCount);
        // The counts form a table with a row per entry and a column per part. With 4 parts, entry
        // 3 and part 2 use index 3 * 4 + 2 = 14. The first factor is widened so that the product
        // cannot overflow 32 bits.
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i)
            counts_[std::uint64_t(entries[i]) * partCount_ + p] = countVisibleVertices(
                cameraSet_->getItem(entries[i])->camera, mesh->getOrigin(), positions, vertexCount,
                buffers[i].data());
    }
    hr = endStage(progress_.get(), hr);

    // The maps into the store.
    beginStage(progress_.get(), kVisibilityStoreStage, 0.05f);
    std::uint8_t settings[36] = {};
    static_assert(sizeof(DepthMapParams) >= 36);
    // Without parameters in the set the settings stay zero. The assertion above guarantees that
    // the copy does not read past the parameters.
    if (const DepthMapParams* p = cameraSet_->getParams())
        std::memcpy(settings, p, 36);
    for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        const MvsCamera& tile = cameraSet_->getItem(entries[i])->camera;
        const auto w = std::uint32_t(tile.windowWidth);
        const auto h = std::uint32_t(tile.windowHeight);
        // Cells are at least 64 pixels wide unless the tile itself is smaller. A width of 200
        // gives 3 cells of about 66.7 pixels, and a width of 50 gives one cell of 50.
        const std::uint32_t cellsX = w / 64 == 0 ? 1 : w / 64;
        const std::uint32_t cellsY = h / 64 == 0 ? 1 : h / 64;
        const GridDescriptor d = gridDescriptor(tile, settings, model_->getReconstructionId());
        RangeDescriptor descriptor;
        std::memcpy(&descriptor, &d, sizeof descriptor);
        Holder<IRasterGrid> grid;
        hr = createRasterGrid(grid.put(), w, h, float(w) / float(cellsX), float(h) / float(cellsY), descriptor);
        RasterSample* samples = nullptr;
        std::uint32_t gw = 0, gh = 0;
        if (SUCCEEDED(hr))
            hr = grid->getSamples(&gw, &gh, &samples);
        if (SUCCEEDED(hr)) {
            // The grid was created with the tile's window size and its samples are as large as the
            // records, so the buffer is copied as one block.
            std::memcpy(samples, buffers[i].data(), buffers[i].size() * sizeof(VisibilityRecord));
            hr = writeEntryReplacing(store_.get(), kVisibilityMapCode, key_.get(), entries[i],
                                     [&](IStream* s) { return grid->writeRasterGrid(s); });
        }
    }
    hr = endStage(progress_.get(), hr);
    delete[] buffers;
    return hr;
}

// Builds a table from entry to image, because the counts are kept per entry while the tiles to
// choose from are described by image. The choice itself is made from the counts of the parts in
// the batch.
HRESULT VisibilityMaps::selectTiles(const std::uint32_t* batch, std::uint32_t batchCount,
                                    const MvsCameraArray& tiles, MvsCameraArray* out)
{
    CountedBuffer<std::uint32_t> images;
    VM_RETURN_IF_FAILED(images.reallocate(entryCount_));
    for (std::uint32_t e = 0; e < entryCount_; ++e)
        images[e] = cameraSet_->getItemImage(e);
    return selectCamerasSeeingParts(counts_, partCount_, images.data(), entryCount_, batch, batchCount, tiles, out);
}

// Reads a stored map into out. A map whose size differs from the entry's camera window is refused,
// because resampleMap computes its indexes from that window and would read outside the map.
HRESULT VisibilityMaps::loadMap(std::uint32_t entry, CountedBuffer<VisibilityRecord>& out)
{
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(store_->openEntryStream(kVisibilityMapCode, key_.get(), entry, stream.put()));
    if (!stream)
        return E_FAIL;
    Holder<IRasterGrid> grid;
    VM_RETURN_IF_FAILED(readRasterGrid(grid.put(), stream.get()));
    VM_RETURN_IF_FAILED(grid->loadAllTiles());
    std::uint32_t w = 0, h = 0;
    RasterSample* samples = nullptr;
    VM_RETURN_IF_FAILED(grid->getSamples(&w, &h, &samples));
    const WorkItem* item = cameraSet_->getItem(entry);
    if (!item || std::uint64_t(w) * h != pixelsOf(item->camera))
        return E_FAIL;
    VM_RETURN_IF_FAILED(out.reallocate(std::uint64_t(w) * h));
    std::memcpy(out.data(), samples, out.size() * sizeof(VisibilityRecord));
    return S_OK;
}

// Fills one buffer per tile of the chunk, in the order of the chunk, whose values are indexes into
// tiles. The stored maps of the tile's image are laid over each other in it, and where none
// reaches, the initial record remains. The caller provides at least count buffers.
HRESULT VisibilityMaps::rasters(const MvsCameraArray& tiles, const std::uint32_t* chunk, std::uint32_t count,
                                CountedBuffer<VisibilityRecord>* out)
{
    for (std::uint32_t c = 0; c < count; ++c) {
        const MvsCamera& tile = tiles.records[chunk[c]];
        VM_RETURN_IF_FAILED(out[c].reallocate(pixelsOf(tile)));
        for (std::uint64_t k = 0; k < out[c].size(); ++k)
            out[c][k] = kInitialVisibilityRecord;
        const std::uint32_t* items = nullptr;
        std::uint32_t itemCount = 0;
        // An image without entries in the set is not an error. Its tile keeps the initial records.
        if (FAILED(cameraSet_->getImageItems(std::uint32_t(tile.imageIndex), &items, &itemCount)))
            continue;
        for (std::uint32_t k = 0; k < itemCount; ++k) {
            // The map is local to the loop, so one stored map at a time is held in memory.
            CountedBuffer<VisibilityRecord> map;
            VM_RETURN_IF_FAILED(loadMap(items[k], map));
            resampleMap(cameraSet_->getItem(items[k])->camera, map.data(), tile, out[c].data());
        }
    }
    return S_OK;
}

// Runs the complete colouring: prepare, compute missing maps, colour the model and recount it. A
// failing stage ends the run with its error, and a preview value of 1 is refused before anything
// is touched.
HRESULT colourModelWithVisibility(const ColouringParams& params, ICameraImageProvider* imageProvider,
                                  IImageDepthRanges* depthRanges, IPointCameraLists* tiePoints, IReconstruction* model,
                                  IProgressReportCallback* progress)
{
    if (!model)
        return E_INVALIDARG;
    if (params.preview == 1)
        return E_NOTIMPL;
    CalculationRecord& record = *const_cast<CalculationRecord*>(model->getCalculationRecord());
    const auto start = std::chrono::steady_clock::now();
    VisibilityMaps maps;
    beginStage(progress, kVisibilitySetUpStage, 0.01f);
    VM_RETURN_IF_FAILED(
        endStage(progress, maps.init(params, model, depthRanges, imageProvider, tiePoints, progress)));
    // Needs the camera set from init. With a quarter of the maps missing, the maps stage gets a
    // weight of 0.125 and the colouring stage 1 - 0.125 - 0.01 = 0.865.
    const float h = maps.fractionWithoutMap();
    beginStage(progress, kVisibilityMapsStage, h * 0.5f);
    VM_RETURN_IF_FAILED(endStage(progress, maps.computeVisibilityMaps()));
    const double visibilityTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The longest time is kept. If computing the maps took 120 seconds and a later run finds them
    // stored and needs 2, the record still says 120. The colouring time below is replaced on each
    // run that gets that far.
    if (visibilityTime > record.durations[kVisibilityDurationSlot])
        record.durations[kVisibilityDurationSlot] = visibilityTime;
    const auto colouringStart = std::chrono::steady_clock::now();
    beginStage(progress, kColouringStage, 1.0f - h * 0.5f - 0.01f);
    VM_RETURN_IF_FAILED(endStage(progress, runColouringPass(params, &maps, imageProvider, depthRanges, tiePoints,
                                                            model, progress)));
    record.durations[kColouringDurationSlot] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - colouringStart).count();
    IModelData* data = queryModelData(model);
    return data ? data->recountModels() : E_NOINTERFACE;
}

} // namespace vm
