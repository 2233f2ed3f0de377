/*
 * Builds, stores and reads back the visibility maps of a model: for each camera tile a raster of
 * depths and quality bytes, plus a table counting the vertices of each part that each tile sees.
 * Setup loads or creates the stored camera set first, because its item order gives the entry
 * numbers under which maps and count rows are kept. Computing then lists the entries without a
 * map, packs them into memory-bounded groups, and for each group draws the parts' depths, has the
 * GPU fill in the quality bytes, counts vertices and writes the maps. Colouring later selects
 * tiles through the counts and resamples the stored maps into its own tile rasters. The buffers of
 * a group are shared by its stages, so the order of those stages matters.
 */
#include "applications/mvs/colour/visibility_maps.h"

#include "applications/core/math/pinhole_camera.h"
#include "applications/core/pools/residency_manager.h"
#include "applications/core/pools/worker_pool.h"
#include "applications/core/raster/box_visibility.h"
#include "applications/core/raster/raster_passes.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/colour/camera_tiles.h"
#include "applications/mvs/colour/colour_threads.h"
#include "applications/mvs/depthmaps/work_list_builders.h"
#include "applications/mvs/model/gpu_worker_groups.h"
#include "applications/mvs/records/calculation_records.h"
#include "platform/physical_memory.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vm {

namespace {

// The width is widened before the multiplication, so the product is formed in 64 bits and a large
// window cannot wrap.
std::uint64_t pixelsOf(const MvsCamera& tile)
{
    return std::uint64_t(std::uint32_t(tile.windowWidth)) * std::uint32_t(tile.windowHeight);
}

// The records of a raster grid are its 8-byte samples.
static_assert(sizeof(RasterSample) == sizeof(VisibilityRecord));

// Answers the questions of listEntriesWithoutMap from the store and the model. It holds plain
// pointers without references, so it must not outlive the objects passed in; listMissing keeps it
// on its stack for one call.
class TileRegion final : public MapPresence {
public:
    TileRegion(IFileDiskCache* store, IGuidValue* key, IReconstruction* model, IPointListsView* tiePoints)
        : store_(store), key_(key), model_(model), tiePoints_(tiePoints)
    {
    }
    // Just S_OK counts as present. Another success code or a failure reads as a missing map.
    bool hasMap(std::uint32_t entry) override { return store_->exists(kVisibilityMapCode, key_, entry) == S_OK; }
    HRESULT seesRegion(std::uint32_t image, bool* sees) override
    {
        return modelCameraSeesRegion(model_, tiePoints_, image, sees);
    }

private:
    IFileDiskCache* store_;
    IGuidValue* key_;
    IReconstruction* model_;
    IPointListsView* tiePoints_;
};

// One part of the model for the part loader: loads its mesh shape on
// demand and hands it out while loaded.
class PartResidencyItem final : public ComObject<PartResidencyItem, IResidentItem> {
public:
    // The size is an estimate made before loading: 12 bytes for each triangle and 16 for each
    // vertex, slack included. 1000 triangles and 600 vertices without slack give 12000 + 9600 =
    // 21600 bytes. A part without info keeps size 0 and so adds nothing to the loader's budget.
    HRESULT init(IModelObject* part)
    {
        part_.retain(part);
        const ModelPartInfo* info = part->getPartInfo();
        if (info)
            size_ = (std::uint64_t(info->triangleCount) + info->triangleSlack) * 12 +
                    (std::uint64_t(info->vertexCount) + info->vertexSlack) * 16;
        return S_OK;
    }
    std::uint64_t GetSize() override { return size_; }
    HRESULT Load() override
    {
        mesh_.reset();
        VM_RETURN_IF_FAILED(part_->loadMeshShape(mesh_.put()));
        // Kept apart from mesh_ because a load can succeed without giving a mesh. Such a part
        // counts as loaded and is not loaded again on the next acquire.
        loaded_ = true;
        return S_OK;
    }
    HRESULT Unload() override
    {
        mesh_.reset();
        loaded_ = false;
        return S_OK;
    }
    bool IsLoaded() override { return loaded_; }
    // Null for a part without a mesh.
    IPartMesh* mesh() { return mesh_.get(); }

private:
    Holder<IModelObject> part_;
    Holder<IPartMesh> mesh_;
    std::uint64_t size_ = 0;
    bool loaded_ = false;
};

// The parts of a model kept resident within a byte budget.
class PartLoader {
public:
    HRESULT init(std::uint64_t budget, IReconstruction* model)
    {
        const std::uint32_t count = model->getModelCount();
        Holder<IInterfaceList> list;
        VM_RETURN_IF_FAILED(createInterfaceList(list.put(), count));
        // Items are added in part order, so an item's index in the manager is the part index that
        // acquire and release pass on.
        for (std::uint32_t p = 0; p < count; ++p) {
            Holder<IModelObject> part;
            VM_RETURN_IF_FAILED(model->getModel(p, part.put()));
            Holder<IResidentItem> item;
            VM_RETURN_IF_FAILED((createObject<IResidentItem, PartResidencyItem>(item.put(), part.get())));
            VM_RETURN_IF_FAILED(list->Add(item.get()));
        }
        return createResidencyManager(manager_.put(), budget, list.get());
    }
    // The pinned part's mesh (null without one), with a reference.
    HRESULT acquire(std::uint32_t part, IPartMesh** out)
    {
        *out = nullptr;
        Holder<IResidentItem> item;
        VM_RETURN_IF_FAILED(manager_->Acquire(part, item.put()));
        HRESULT hr = item->IsLoaded() ? S_OK : item->Load();
        if (SUCCEEDED(hr)) {
            // The cast holds because init puts nothing but PartResidencyItem objects into the
            // list.
            IPartMesh* mesh = static_cast<PartResidencyItem*>(item.get())->mesh();
            if (mesh)
                mesh->AddRef();
            *out = mesh;
            return S_OK;
        }
        // A failed load gives the pin back here, so the caller calls release only after a
        // successful acquire.
        manager_->ReleaseItem(part);
        return hr;
    }
    HRESULT release(std::uint32_t part) { return manager_->ReleaseItem(part); }

private:
    Holder<IResidencyManager> manager_;
};

// Draws one part into one tile's records on a pool worker.
class DepthRasterTask final : public ComObject<DepthRasterTask, IPoolTask> {
public:
    // The buffer must already have one record for each pixel of the tile, because drawing writes
    // by pixel position. The mesh is retained, but the tile and the buffer are borrowed and must
    // stay in place until the pool has finished.
    HRESULT init(IPartMesh* mesh, const MvsCamera* tile, CountedBuffer<VisibilityRecord>* buffer)
    {
        if (buffer->size() != pixelsOf(*tile))
            return E_FAIL;
        mesh_.retain(mesh);
        tile_ = tile;
        buffer_ = buffer;
        return S_OK;
    }
    // Runs on a pool thread and writes just this task's buffer. Tasks of one part go to different
    // buffers, and drawGroupDepth waits for one part before it starts the next, so the depth
    // records need no lock.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Float4* positions = nullptr;
        std::uint32_t vertexCount = 0;
        MeshTriangle* triangles = nullptr;
        std::uint32_t triangleCount = 0;
        VM_RETURN_IF_FAILED(mesh_->getPositions(&positions, &vertexCount));
        VM_RETURN_IF_FAILED(mesh_->getInteriorTriangles(&triangles, &triangleCount));
        return drawPartDepth(*tile_, mesh_->getOrigin(), positions, vertexCount, triangles, triangleCount,
                             buffer_->data());
    }

private:
    Holder<IPartMesh> mesh_;
    const MvsCamera* tile_ = nullptr;
    CountedBuffer<VisibilityRecord>* buffer_ = nullptr;
};

} // namespace

// Tests the part's bounding box instead of its mesh, so a part can be ruled out before it is
// loaded. The caller passes a near depth above 0 and a far depth beyond it.
HRESULT isPartBoxInCamera(IReconstruction* model, std::uint32_t partIndex, const MvsCamera& tile, float nearDepth,
                          float farDepth, std::uint8_t* seen)
{
    Holder<IModelObject> part;
    VM_RETURN_IF_FAILED(model->getModel(partIndex, part.put()));
    PartBox box{};
    part->getBounds(&box);
    double origin[3];
    part->getOrigin(origin);
    double m[9];
    model->getRegionRotation(m);
    // The corners in the part's frame (the origin left out): the transposed
    // rotation times the corner. The camera takes the origin instead.
    Vector4f corners[8];
    // The bits of k pick the corner: k = 5 (binary 101) takes max.x, min.y and max.z.
    for (int k = 0; k < 8; ++k) {
        const double x = (k & 1) ? box.max.x : box.min.x;
        const double y = (k & 2) ? box.max.y : box.min.y;
        const double z = (k & 4) ? box.max.z : box.min.z;
        corners[k] = {float(m[0] * x + m[3] * y + m[6] * z), float(m[1] * x + m[4] * y + m[7] * z),
                      float(m[2] * x + m[5] * y + m[8] * z), 1.0f};
    }
    // The shift is made on a copy, in double precision, before anything is narrowed to float.
    // Large part origins therefore don't cost precision in the corners.
    PinholeCamera camera = tile.working;
    shiftCameraOrigin({origin[0], origin[1], origin[2]}, camera);
    // Row vectors: the view takes a point to camera coordinates, the
    // projection to (u + 0.5, v + 0.5) times the depth, the depth beyond
    // the near plane and the depth.
    Matrix4f view{};
    Matrix4f projection{};
    // The rotation is written transposed because points are row vectors here; for the same reason
    // the translation goes into row 3.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            view(i, j) = float(camera.rotation(j, i));
    }
    view(3, 0) = float(camera.translation.x);
    view(3, 1) = float(camera.translation.y);
    view(3, 2) = float(camera.translation.z);
    view(3, 3) = 1.0f;
    const Matrix3& k = camera.intrinsic;
    projection(0, 0) = float(k(0, 0));
    projection(1, 0) = float(k(0, 1));
    projection(2, 0) = float(k(0, 2) + 0.5);
    projection(1, 1) = float(k(1, 1));
    projection(2, 1) = float(k(1, 2) + 0.5);
    // With a near depth of 2, a point at depth 5 gets z = 5 - 2 = 3 and w = 5, while one at depth
    // 1 gets z = -1, in front of the near plane.
    projection(2, 2) = 1.0f;
    projection(3, 2) = -nearDepth;
    projection(2, 3) = 1.0f;
    RasterView raster;
    VM_RETURN_IF_FAILED(initRasterView(raster, farDepth, view, projection, std::uint32_t(tile.windowWidth),
                                       std::uint32_t(tile.windowHeight), 0, nullptr));
    return testBoxInCameraView(raster, corners, seen);
}

// Gives the raster view used for drawing depth. The block's projection already leads from the
// part's frame to pixels, so it goes in as the view matrix with an identity projection, and the
// largest float as far depth leaves distance practically unlimited.
HRESULT tileRasterView(const MvsCamera& tile, const double origin[3], RasterView* out)
{
    CameraMatrixBlock block;
    VM_RETURN_IF_FAILED(tileCameraBlock(tile, origin, block));
    const float* p = block.projection;
    Matrix4f view{};
    Matrix4f identity{};
    for (int j = 0; j < 4; ++j) {
        // Row vectors: x row0 + y row1 + z row2 + row3. Adding half the
        // depth to x and y makes column i of the target hold the pixels
        // whose projection rounds to i.
        view(j, 0) = p[4 * j + 0] + 0.5f * p[4 * j + 2];
        view(j, 1) = p[4 * j + 1] + 0.5f * p[4 * j + 2];
        view(j, 2) = p[4 * j + 2];
        view(j, 3) = p[4 * j + 2];
        identity(j, j) = 1.0f;
    }
    return initRasterView(*out, std::numeric_limits<float>::max(), view, identity, std::uint32_t(tile.windowWidth),
                          std::uint32_t(tile.windowHeight), 0, nullptr);
}

// Adds one part to records that may already hold other parts, so it does not clear them; the
// caller initialises them once before the first part.
HRESULT drawPartDepth(const MvsCamera& tile, const double origin[3], const Float4* positions, std::uint64_t vertexCount,
                      const MeshTriangle* triangles, std::uint32_t triangleCount, VisibilityRecord* records)
{
    // Indices are checked before the view is set up, so a triangle pointing past the vertices
    // fails the call with no record touched.
    for (std::uint32_t t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            if (triangles[t].v[k] >= vertexCount)
                return E_INVALIDARG;
    RasterView view;
    VM_RETURN_IF_FAILED(tileRasterView(tile, origin, &view));
    MeshRecord mesh;
    // The cast relies on Float4 and Vector4f having the same layout of four floats.
    mesh.vertices = reinterpret_cast<const Vector4f*>(positions);
    mesh.vertexCount = vertexCount;
    mesh.triangles = triangles;
    mesh.triangleCount = triangleCount;
    return renderDepthWide(view, mesh, records);
}

// Projects each vertex into the tile and compares its depth with the record drawn there. A camera
// block that cannot be made gives 0, the same result as a part that is out of sight.
std::uint32_t countVisibleVertices(const MvsCamera& tile, const double origin[3], const Float4* positions,
                                   std::uint64_t vertexCount, const VisibilityRecord* records)
{
    CameraMatrixBlock block;
    if (FAILED(tileCameraBlock(tile, origin, block)))
        return 0;
    const float* p = block.projection;
    const float f = block.intrinsic[0];
    const float w = float(tile.windowWidth);
    const float h = float(tile.windowHeight);
    std::uint32_t seen = 0;
    for (std::uint64_t v = 0; v < vertexCount; ++v) {
        const Float4& x = positions[v];
        const auto [qx, qy, d] = projectByBlock(p, x.x, x.y, x.z);
        // Written as a negated comparison so that a NaN depth is skipped too, along with points on
        // or behind the camera plane.
        if (!(d > 0.0f))
            continue;
        // Adding a half and truncating below rounds to the nearest pixel: 9.7 becomes 10.2 and
        // reads column 10. The range test that follows keeps the record index inside the map.
        const float u = qx / d + 0.5f;
        const float vv = qy / d + 0.5f;
        if (!(u > 0.0f && u < w && vv > 0.0f && vv < h))
            continue;
        const VisibilityRecord& r = records[std::uint64_t(vv) * std::uint32_t(tile.windowWidth) + std::uint32_t(u)];
        // d / f is the width one pixel covers at depth d, so the tolerance is ten pixels wide: at
        // depth 5 with a focal length of 1000 it is 0.05. An undrawn record of depth -1 differs by
        // d + 1 and fails for a focal length of 10 or more.
        if (std::fabs(r.depth - d) < 10.0f * d / f)
            ++seen;
    }
    return seen;
}

// Lays one map over a tile raster. Tile pixels the map does not reach are left as they were, so
// several maps of one image can be applied in turn, and where they overlap the last one wins.
void resampleMap(const MvsCamera& mapCamera, const VisibilityRecord* map, const MvsCamera& tile, VisibilityRecord* out)
{
    // Both cameras share the pose, so a tile pixel maps to the map by
    // K_map K_tile^-1, and the depth along the ray stays the same.
    const Matrix3& kt = tile.working.intrinsic;
    const Matrix3& km = mapCamera.working.intrinsic;
    // The mapping is a scale and an offset for each axis. For a focal length of 1000 in the map
    // and 2000 in the tile, with centres 500 and 1000, sx is 0.5 and ox is 500 - 0.5 x 1000 = 0,
    // so tile column 300 reads map column 150.
    const double sx = km(0, 0) / kt(0, 0);
    const double sy = km(1, 1) / kt(1, 1);
    const double ox = km(0, 2) - sx * kt(0, 2);
    const double oy = km(1, 2) - sy * kt(1, 2);
    const auto mw = std::int64_t(std::uint32_t(mapCamera.windowWidth));
    const auto mh = std::int64_t(std::uint32_t(mapCamera.windowHeight));
    const auto tw = std::uint32_t(tile.windowWidth);
    const auto th = std::uint32_t(tile.windowHeight);
    // The bilinear step needs a cell of two by two pixels, and a zero focal length in the tile
    // would make the scale infinite or NaN. In these cases the output stays untouched.
    if (mw < 2 || mh < 2 || !(std::isfinite(sx) && std::isfinite(sy)))
        return;
    for (std::uint32_t y = 0; y < th; ++y) {
        const double v = sy * y + oy;
        for (std::uint32_t x = 0; x < tw; ++x) {
            const double u = sx * x + ox;
            // Accepts positions whose nearest pixel exists. In a map 100 wide, 99.4 rounds to
            // column 99 and passes, while 99.6 is rejected. The lower bound of -0.5 also keeps u +
            // 0.5 positive, so the truncation below is a true rounding.
            if (!(u > -0.5 && v > -0.5 && u < double(mw) - 0.5 && v < double(mh) - 0.5))
                continue;
            const auto ix = std::int64_t(u + 0.5);
            const auto iy = std::int64_t(v + 0.5);
            // The quality bytes come from the nearest pixel and are not blended; just the depth
            // may be replaced below.
            VisibilityRecord record = map[iy * mw + ix];
            // The bilinear depth where the four neighbours were all drawn.
            std::int64_t i = std::int64_t(std::floor(u));
            std::int64_t j = std::int64_t(std::floor(v));
            // At the border the cell is moved inside the map and the weight leaves [0, 1]: in a
            // map 100 wide, u = 99.4 uses cell 98 with fx = 1.4, which extends the depth linearly.
            i = i > mw - 2 ? mw - 2 : (i < 0 ? 0 : i);
            j = j > mh - 2 ? mh - 2 : (j < 0 ? 0 : j);
            const double fx = u - double(i), fy = v - double(j);
            const float g00 = map[j * mw + i].depth, g10 = map[j * mw + i + 1].depth;
            const float g01 = map[(j + 1) * mw + i].depth, g11 = map[(j + 1) * mw + i + 1].depth;
            // Undrawn pixels hold -1. Blending one of them with real depths would invent a surface
            // nearer than the true one, so in that case the nearest pixel's depth stands.
            if (g00 > 0.0f && g10 > 0.0f && g01 > 0.0f && g11 > 0.0f)
                record.depth = float((1 - fx) * ((1 - fy) * g00 + fy * g01) + fx * ((1 - fy) * g10 + fy * g11));
            out[std::uint64_t(y) * tw + x] = record;
        }
    }
}

VisibilityMaps::~VisibilityMaps() = default;

// Shared by open and init. The key is made from both switches as well as the parameters and the
// camera table, so countsOn_ and masksOn_ must be set before it is created.
HRESULT VisibilityMaps::openStore(const ColouringParams& params, IReconstruction* model,
                                  ICameraImageSource* cameraTable)
{
    params_ = params;
    model_.retain(model);
    // The camera table is kept as the source of depth ranges too; drawGroupDepth asks it for that
    // interface.
    depthRanges_.retain(cameraTable);
    countsOn_ = (params.flags & kColouringSkipCounts) == 0;
    masksOn_ = (params.flags & kColouringSkipMasks) == 0;
    VM_RETURN_IF_FAILED(queryMeshInterfaceAndCall(model, store_.put()));
    return createVisibilityKey(key_.put(), model->getReconstructionId(), params, countsOn_, masksOn_, cameraTable);
}

bool VisibilityMaps::loadCameraSet()
{
    Holder<IStream> stream;
    if (SUCCEEDED(
            store_->openEntryStream(kVisibilityCameraSetCode, key_.get(), kMvsWholeCalculationItem, stream.put())) &&
        stream && SUCCEEDED(loadDepthMapWorkList(stream.get(), store_.get(), progress_.get(), cameraSet_.put())) &&
        cameraSet_)
        return true;
    // Drops whatever a failed load left behind, so that false goes with an empty cameraSet_ and
    // the caller can build a new one.
    cameraSet_.reset();
    return false;
}

// Needs cameraSet_, which supplies the number of rows. A success code other than S_OK leaves
// countsValid_ false without being an error: init goes on with it, open turns it into E_FAIL.
HRESULT VisibilityMaps::readCounts()
{
    partCount_ = model_->getModelCount();
    entryCount_ = cameraSet_->getItemCount();
    const HRESULT hr = readVisibilityCounts(store_.get(), key_.get(), partCount_, entryCount_, counts_);
    countsValid_ = hr == S_OK;
    return hr;
}

// Opens maps for reading. It builds nothing and fails when the camera set or the counts are not in
// the store. Images, tie points and budgets are not set here, so computing maps requires init
// instead.
HRESULT VisibilityMaps::open(const ColouringParams& params, IReconstruction* model, ICameraImageSource* cameraTable)
{
    if (!model || !cameraTable)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(openStore(params, model, cameraTable));
    if (!loadCameraSet())
        return E_FAIL;
    const HRESULT hr = readCounts();
    VM_RETURN_IF_FAILED(hr);
    return hr == S_OK ? S_OK : E_FAIL;
}

// The order of the steps matters: the progress sink must be in place before the camera set is
// loaded or built, the budgets need masksOn_ from openStore, and readCounts needs the camera set.
HRESULT VisibilityMaps::init(const ColouringParams& params, IReconstruction* model, ICameraImageSource* depthRanges,
                             ICameraImageProvider* images, IPointCameraLists* tiePoints,
                             IProgressReportCallback* progress)
{
    if (!model || !depthRanges || !images || !tiePoints)
        return E_INVALIDARG;
    images_.retain(images);
    tiePoints_.retain(tiePoints);
    progress_.retain(progress);
    VM_RETURN_IF_FAILED(openStore(params, model, depthRanges));
    budgets_ = visibilityBudgets(physicalMemoryBytes(), masksOn_);
    VM_RETURN_IF_FAILED(prepareCameraSet());
    const HRESULT hr = readCounts();
    return FAILED(hr) ? hr : S_OK;
}

// A stored set is preferred to a new one because stored maps are filed by item index, and another
// order of items would attach them to the wrong tiles. A new set is saved at once, so later runs
// get the same numbering.
HRESULT VisibilityMaps::prepareCameraSet()
{
    if (loadCameraSet())
        return S_OK;
    MvsCameraArray tiles;
    HRESULT hr = buildCameraTiles(TileScale::kCameraDownscale, 32, model_.get(), tiePoints_.get(), depthRanges_.get(),
                                  params_.maxTileSide, params_.visibilityDownscale, &tiles);
    if (SUCCEEDED(hr)) {
        const MvsCameraList list{0, tiles.count, tiles.records};
        DepthMapSettings settings = defaultDepthMapSettings(model_->getComponentId());
        settings.maxWindowSide = std::uint32_t(params_.maxTileSide);
        // The set's whole-image cameras are at the tiles' scale.
        settings.downscaleFactor = std::uint32_t(params_.visibilityDownscale);
        hr = createCameraWorkList(list, depthMapParamsInput(settings), tiePoints_.get(), depthRanges_.get(),
                                  store_.get(), progress_.get(), cameraSet_.put());
    }
    // Released before the result is checked, so the tile array is freed on failure as well.
    releaseMvsCameraArray(&tiles);
    VM_RETURN_IF_FAILED(hr);
    if (!cameraSet_)
        return E_UNEXPECTED;
    return writeEntryReplacing(store_.get(), kVisibilityCameraSetCode, key_.get(), kMvsWholeCalculationItem,
                               [&](IStream* s) { return cameraSet_->save(s); });
}

// Copies the cameras in item order, so that a position in the array is also the entry number used
// to look for its map.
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

// An empty set or a failed listing gives 1, as if no map existed. Otherwise 30 missing entries out
// of 120 give 0.25.
float VisibilityMaps::fractionWithoutMap()
{
    GrowableArray<std::uint32_t> missing;
    if (entryCount_ == 0 || FAILED(listMissing(missing)))
        return 1.0f;
    return float(missing.size()) / float(entryCount_);
}

// Each group stores its maps before the next one starts, so maps finished before a failure or a
// cancel stay in the store. The count table is written once, after the last group.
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
    // Missing entries 0, 1 and 2 belonging to images 4, 7 and 4 come out as 0, 2, 1. The taken
    // marks keep an entry from being pushed twice.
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
        // The budget is tested before a tile is added, so a group can pass it by its last tile and
        // a tile larger than the budget still gets a place. With 100 MB and tiles of 2048 x 2048
        // (48 MB each) the sum goes 48, 96, 144, and the fourth tile starts a new group.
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
        beginCalculationStage(progress_.get(), kVisibilityGroupStage, 1.0f / float(groups));
        VM_RETURN_IF_FAILED(endCalculationStage(progress_.get(), computeGroup(ordered.data() + first, end - first)));
    }
    if (!countsOn_)
        return S_OK;
    countsValid_ = true;
    return writeVisibilityCounts(store_.get(), key_.get(), counts_);
}

// Parts form the outer loop, so a part is loaded at most once for a group, drawn into the tiles
// that may see it and then unpinned. Parts whose box reaches no tile are not loaded at all.
HRESULT VisibilityMaps::drawGroupDepth(const std::uint32_t* entries, std::uint32_t count,
                                       CountedBuffer<VisibilityRecord>* buffers)
{
    PartLoader loader;
    VM_RETURN_IF_FAILED(loader.init(budgets_.partBudget, model_.get()));
    Holder<IImageDepthRanges> ranges;
    // The result is not checked on purpose of the flow below: without the interface ranges stays
    // null, both depths stay 0 and the box test is skipped.
    depthRanges_->QueryInterface(iidOf<IImageDepthRanges>(), reinterpret_cast<void**>(ranges.put()));
    CountedBuffer<std::uint8_t> sees;
    VM_RETURN_IF_FAILED(sees.reallocate(count));
    const float memoryMB = budgets_.memoryMB;
    // In megabytes, with a floor of 5120: 32768 gives 27648, while 8192 would leave 3072 and gets
    // 5120.
    const auto poolBudget = std::uint64_t(memoryMB - 5120.0f > 5120.0f ? memoryMB - 5120.0f : 5120.0f);
    for (std::uint32_t p = 0; p < partCount_; ++p) {
        bool any = false;
        for (std::uint32_t i = 0; i < count; ++i) {
            const MvsCamera& tile = cameraSet_->getItem(entries[i])->camera;
            float nearDepth = 0.0f, farDepth = 0.0f;
            if (ranges)
                VM_RETURN_IF_FAILED(ranges->getDepthRange(std::uint32_t(tile.imageIndex), &nearDepth, &farDepth));
            sees[i] = 1;
            // Without a depth range every image is drawn.
            if (nearDepth > 0.0f && farDepth > nearDepth)
                VM_RETURN_IF_FAILED(isPartBoxInCamera(model_.get(), p, tile, nearDepth, farDepth, &sees[i]));
            any = any || sees[i] != 0;
        }
        if (!any)
            continue;
        Holder<IPartMesh> mesh;
        VM_RETURN_IF_FAILED(loader.acquire(p, mesh.put()));
        // From here to the release, errors are collected in hr instead of returned, because the
        // part is pinned and must be released on each path.
        HRESULT hr = S_OK;
        if (mesh) {
            Holder<IWorkerPool> pool;
            // Borrowed progress sinks stay out of the pool; a cancel is
            // checked once the part is drawn.
            hr = createWorkerPool(pool.put(), poolBudget, colouringThreadCount(), nullptr);
            for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
                if (!sees[i])
                    continue;
                const MvsCamera& tile = cameraSet_->getItem(entries[i])->camera;
                Holder<IPoolTask> task;
                hr = createObject<IPoolTask, DepthRasterTask>(task.put(), mesh.get(), &tile, &buffers[i]);
                // The cost is in whole megabytes at 4 bytes a pixel: 16 for a tile of 2048 x 2048,
                // and 0 below 262144 pixels.
                if (SUCCEEDED(hr))
                    hr = pool->Submit(pixelsOf(tile) * 4 / 1048576, task.get());
            }
            // Waits even after a failed submit, since tasks already queued still write into the
            // buffers. The earlier error takes precedence over the pool's.
            if (pool) {
                const HRESULT waited = pool->WaitAll();
                hr = FAILED(hr) ? hr : waited;
            }
            if (SUCCEEDED(hr) && isCancelled(progress_.get()))
                hr = E_ABORT;
        }
        const HRESULT released = loader.release(p);
        VM_RETURN_IF_FAILED(hr);
        VM_RETURN_IF_FAILED(released);
    }
    return S_OK;
}

// Takes one group from empty buffers to stored maps. After the buffers are allocated there is no
// early return: hr carries the first failure past the remaining stages, each begun stage is ended,
// and the buffers are deleted at the end. The stage shares 0.2, 0.7, 0.05 and 0.05 add up to 1.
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
    // The z-buffer of every part in every image of the group that its box
    // reaches into, one raster task per image on a pool.
    beginCalculationStage(progress_.get(), kVisibilityDrawStage, 0.2f);
    if (SUCCEEDED(hr))
        hr = drawGroupDepth(entries, count, buffers);
    // Pixels still at the far depth become -1, the mark of an undrawn pixel that resampleMap tests
    // for. This has to come after the last part is drawn and before the masks and counts read the
    // buffers.
    for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i)
        for (std::uint64_t k = 0; k < buffers[i].size(); ++k)
            if (buffers[i][k].depth < 0.0f || buffers[i][k].depth > kVisibilityDrawnLimit)
                buffers[i][k].depth = -1.0f;
    hr = endCalculationStage(progress_.get(), hr);

    // The GPU quality bytes.
    beginCalculationStage(progress_.get(), kVisibilityMaskStage, 0.7f);
    if (SUCCEEDED(hr) && masksOn_) {
        CountedBuffer<MaskOutputSlot> slots;
        hr = slots.reallocate(count);
        // The slots point straight into the group's records, so the quality bytes are written in
        // place. Slot i belongs to entries[i], and the buffers must not be reallocated while the
        // masks run.
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i)
            slots[i] = {reinterpret_cast<DepthSample*>(buffers[i].data()), buffers[i].size()};
        std::uint64_t largest = 0;
        // The largest whole image is taken over the complete camera set, not this group, so the
        // cache budget does not change from group to group.
        for (std::uint32_t e = 0; e < entryCount_; ++e) {
            const MvsCamera& c = cameraSet_->getItem(e)->camera;
            const std::uint64_t pixels = std::uint64_t(std::uint32_t(c.window.imageWidth)) *
                                         std::uint32_t(c.window.imageHeight);
            largest = pixels > largest ? pixels : largest;
        }
        const float maskBudget = maskCacheBudgetMB(budgets_.maskBudgetMB, largest, depthRanges_->GetCount());
        MaskGroup masks;
        if (SUCCEEDED(hr))
            hr = masks.setUp(std::uint32_t(params_.gpuDeviceMask), maskBudget, cameraSet_.get(), images_.get(),
                             progress_.get());
        if (SUCCEEDED(hr))
            hr = masks.run(0, MaskRequest{1, count, entries, slots.data()});
        // Runs after a failed setup or run as well, so the workers are shut down before the
        // buffers are freed.
        masks.tearDown();
    }
    hr = endCalculationStage(progress_.get(), hr);

    // The vertices each image sees of each part.
    beginCalculationStage(progress_.get(), kVisibilityCountStage, 0.05f);
    for (std::uint32_t p = 0; p < partCount_ && SUCCEEDED(hr) && countsOn_; ++p) {
        Holder<IModelObject> part;
        Holder<IPartMesh> mesh;
        hr = model_->getModel(p, part.put());
        if (SUCCEEDED(hr))
            hr = part->loadMeshShape(mesh.put());
        // After a failure the loop condition ends the loop. A part without a mesh is passed over
        // and its cells in the table keep their values.
        if (FAILED(hr) || !mesh)
            continue;
        Float4* positions = nullptr;
        std::uint32_t vertexCount = 0;
        hr = mesh->getPositions(&positions, &vertexCount);
        // Each image writes its own row of the table.
        if (SUCCEEDED(hr))
            hr = parallelLoop(count, LoopSchedule::kDynamic, [&](std::uint64_t i) {
                // A row for each entry, a column for each part: with 10 parts, entry 3 and part 4
                // use cell 34.
                counts_[std::uint64_t(entries[i]) * partCount_ + p] = countVisibleVertices(
                    cameraSet_->getItem(entries[i])->camera, mesh->getOrigin(), positions, vertexCount,
                    buffers[i].data());
                return S_OK;
            });
    }
    hr = endCalculationStage(progress_.get(), hr);

    // The maps into the store.
    beginCalculationStage(progress_.get(), kVisibilityStoreStage, 0.05f);
    // Entries are written from several threads at once, each under its own entry number, so
    // nothing in this lambda may touch state shared between images.
    if (SUCCEEDED(hr))
        hr = parallelLoop(count, LoopSchedule::kDynamic, [&](std::uint64_t i) -> HRESULT {
            Holder<IRasterGrid> grid;
            VM_RETURN_IF_FAILED(rasterGrid(cameraSet_->getItem(entries[i])->camera, buffers[i], grid.put()));
            return writeEntryReplacing(store_.get(), kVisibilityMapCode, key_.get(), entries[i],
                                       [&](IStream* s) { return grid->writeRasterGrid(s); });
        });
    hr = endCalculationStage(progress_.get(), hr);
    delete[] buffers;
    return hr;
}

// Wraps a tile's records in a grid that can be written to a stream. The output is null unless the
// call succeeds, and then the caller owns the reference.
HRESULT VisibilityMaps::rasterGrid(const MvsCamera& tile, const CountedBuffer<VisibilityRecord>& raster,
                                   IRasterGrid** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Stays zero when the camera set has no parameters; otherwise it takes the leading 36 bytes of
    // them, which the assertion guarantees are there.
    std::uint8_t settings[36] = {};
    static_assert(sizeof(DepthMapParams) >= sizeof settings);
    if (const DepthMapParams* p = cameraSet_->getParams())
        std::memcpy(settings, p, sizeof settings);
    const auto w = std::uint32_t(tile.windowWidth);
    const auto h = std::uint32_t(tile.windowHeight);
    // Whole cells of at least 64 pixels, and one cell for a smaller window. A width of 1000 gives
    // 15 cells of about 66.7 pixels; a width of 50 gives one cell of 50.
    const std::uint32_t cellsX = w / 64 == 0 ? 1 : w / 64;
    const std::uint32_t cellsY = h / 64 == 0 ? 1 : h / 64;
    const GridDescriptor d = gridDescriptor(tile, settings, model_->getReconstructionId());
    RangeDescriptor descriptor;
    static_assert(sizeof descriptor == sizeof d);
    std::memcpy(&descriptor, &d, sizeof descriptor);
    Holder<IRasterGrid> grid;
    VM_RETURN_IF_FAILED(
        createRasterGrid(grid.put(), w, h, float(w) / float(cellsX), float(h) / float(cellsY), descriptor));
    RasterSample* samples = nullptr;
    std::uint32_t gw = 0, gh = 0;
    VM_RETURN_IF_FAILED(grid->getSamples(&gw, &gh, &samples));
    // The copy below takes its length from the raster, so a grid of another size would be overrun
    // or left partly unfilled.
    if (raster.size() != std::uint64_t(gw) * gh)
        return E_UNEXPECTED;
    std::memcpy(samples, raster.data(), raster.size() * sizeof(VisibilityRecord));
    *out = grid.detach();
    return S_OK;
}

// The count table has a row for each entry while the tiles to choose from are told apart by image,
// so the image of each row is passed along. The counts must have been read or computed before.
HRESULT VisibilityMaps::selectTiles(const std::uint32_t* batch, std::uint32_t batchCount, const MvsCameraArray& tiles,
                                    MvsCameraArray* out)
{
    CountedBuffer<std::uint32_t> images;
    VM_RETURN_IF_FAILED(images.reallocate(entryCount_));
    for (std::uint32_t e = 0; e < entryCount_; ++e)
        images[e] = cameraSet_->getItemImage(e);
    return selectCamerasSeeingParts(counts_, partCount_, images.data(), entryCount_, batch, batchCount, tiles, out);
}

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
    // The map must have as many pixels as the set's camera, because resampleMap indexes it by that
    // camera's window.
    if (!item || std::uint64_t(w) * h != pixelsOf(item->camera))
        return E_FAIL;
    VM_RETURN_IF_FAILED(out.reallocate(std::uint64_t(w) * h));
    std::memcpy(out.data(), samples, out.size() * sizeof(VisibilityRecord));
    return S_OK;
}

// Fills out[c] for the tile with index chunk[c], so out needs count elements. A map that cannot be
// loaded fails the call.
HRESULT VisibilityMaps::rasters(const MvsCameraArray& tiles, const std::uint32_t* chunk, std::uint32_t count,
                                CountedBuffer<VisibilityRecord>* out)
{
    // Each tile fills its own raster; the maps of one image are resampled
    // in their order.
    return parallelLoop(count, LoopSchedule::kDynamic, [&](std::uint64_t c) -> HRESULT {
        const MvsCamera& tile = tiles.records[chunk[c]];
        VM_RETURN_IF_FAILED(out[c].reallocate(pixelsOf(tile)));
        // Pixels that no map covers keep this far depth, whereas pixels a map covers but no part
        // was drawn in carry the map's -1.
        for (std::uint64_t k = 0; k < out[c].size(); ++k)
            out[c][k] = kInitialVisibilityRecord;
        const std::uint32_t* items = nullptr;
        std::uint32_t itemCount = 0;
        // An image without entries in the set is not an error: its raster stays at the initial
        // records.
        if (FAILED(cameraSet_->getImageItems(std::uint32_t(tile.imageIndex), &items, &itemCount)))
            return S_OK;
        for (std::uint32_t k = 0; k < itemCount; ++k) {
            CountedBuffer<VisibilityRecord> map;
            VM_RETURN_IF_FAILED(loadMap(items[k], map));
            resampleMap(cameraSet_->getItem(items[k])->camera, map.data(), tile, out[c].data());
        }
        return S_OK;
    });
}

} // namespace vm
