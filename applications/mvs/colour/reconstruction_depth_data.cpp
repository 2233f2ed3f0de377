/*
 * Answers questions about stored depth maps and visibility maps by rebuilding the key under which
 * a calculation filed them in the model's disk cache. ReconstructionDepthMaps holds the model and
 * forwards each method to a free function, which clears its output, resolves the camera table and
 * then opens the entry or computes the result. The depth-map functions share DepthData and its
 * key; the visibility functions go through VisibilityMaps or build a visibility key. As the keys
 * depend on the settings and the camera table, the caller must hand in the same ones that the
 * calculation used.
 */
#include "applications/mvs/colour/reconstruction_depth_data.h"

#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/colour/visibility_maps.h"
#include "applications/mvs/depthmaps/depth_result_store.h"
#include "applications/mvs/model/depth_map_stage.h"
#include "applications/mvs/records/calculation_records.h"

#include <cstring>

namespace vm {

namespace {

// Gets the camera table interface from the untyped object the public methods take. A null object
// gives E_INVALIDARG, an object of another kind the failure of its QueryInterface.
HRESULT cameraTableOf(IUnknown* object, Holder<ICameraImageSource>& out)
{
    if (!object)
        return E_INVALIDARG;
    return object->QueryInterface(iidOf<ICameraImageSource>(), reinterpret_cast<void**>(out.put()));
}

// Called first by the operations that return an object, so the caller's pointer is null on every
// later failure and on the successes that have nothing to hand out.
HRESULT clearOut(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return S_OK;
}

// What the depth-map operations need to find stored entries: the model's cache, the key of the
// calculation and the camera table the key was made from. The holders keep all three alive for the
// length of one operation.
struct DepthData {
    Holder<IFileDiskCache> store;
    Holder<IGuidValue> key;
    Holder<ICameraImageSource> table;
};

// Fills `d` from the caller's arguments. `settings` is untyped and cast without a check, so it
// must point to a DepthMapSettings; colouring parameters passed here would be misread.
HRESULT depthDataOf(IReconstruction* model, const void* settings, IUnknown* cameraTable, DepthData& d)
{
    if (!model || !settings)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(cameraTableOf(cameraTable, d.table));
    VM_RETURN_IF_FAILED(queryMeshInterfaceAndCall(model, d.store.put()));
    const auto& s = *static_cast<const DepthMapSettings*>(settings);
    // Component, quality level, depth-map quality, downscale factor and camera table all enter the
    // key, so a change in one of them leads to another set of entries.
    return createDepthResultKey(d.key.put(), s.componentId, std::int32_t(s.qualityLevel),
                                std::int32_t(s.depthMapQuality), std::int32_t(s.downscaleFactor), d.table.get());
}

// S_FALSE and no set when the calculation left none.
HRESULT loadCameraSet(DepthData& d, IDepthMapWorkList** out)
{
    Holder<IStream> stream;
    // Any failure to open the entry counts as no stored set, not as an error; only a stream that
    // opens and then cannot be read reports its own failure.
    if (FAILED(d.store->openEntryStream(kMvsCameraSetCode, d.key.get(), kMvsWholeCalculationItem, stream.put())) ||
        !stream)
        return S_FALSE;
    return loadDepthMapWorkList(stream.get(), d.store.get(), nullptr, out);
}

// The depth data and the stored camera set of the calculation; E_FAIL when
// the calculation left no set.
HRESULT openStoredCameraSet(IReconstruction* model, const void* settings, IUnknown* cameraTable, DepthData& d,
                            IDepthMapWorkList** out)
{
    VM_RETURN_IF_FAILED(depthDataOf(model, settings, cameraTable, d));
    // S_FALSE is a success code and passes this check, so the next line has to look at the pointer
    // itself to tell a missing set from a loaded one. `*out` must therefore be null on entry, as
    // it is from a fresh holder.
    VM_RETURN_IF_FAILED(loadCameraSet(d, out));
    return *out ? S_OK : E_FAIL;
}

// A calculation without a stored set is a normal answer here: the S_FALSE of loadCameraSet becomes
// S_OK with a null output. Callers must test the pointer as well as the result.
HRESULT loadDepthMapCameraSetOp(IReconstruction* model, const void* settings, IUnknown* cameraTable, IUnknown** out)
{
    VM_RETURN_IF_FAILED(clearOut(out));
    DepthData d;
    VM_RETURN_IF_FAILED(depthDataOf(model, settings, cameraTable, d));
    Holder<IDepthMapWorkList> set;
    const HRESULT hr = loadCameraSet(d, set.put());
    VM_RETURN_IF_FAILED(hr);
    if (set)
        *out = set.detach();
    return S_OK;
}

HRESULT openDepthMapStoreOp(IReconstruction* model, const void* settings, IUnknown* cameraTable, IUnknown** out)
{
    VM_RETURN_IF_FAILED(clearOut(out));
    DepthData d;
    VM_RETURN_IF_FAILED(depthDataOf(model, settings, cameraTable, d));
    // The camera set entry stands for the whole calculation: without it no view is opened and the
    // caller gets S_OK with a null output.
    if (d.store->exists(kMvsCameraSetCode, d.key.get(), kMvsWholeCalculationItem) != S_OK)
        return S_OK;
    Holder<IDepthResultStoreView> view;
    VM_RETURN_IF_FAILED(createDepthResultStoreView(view.put(), d.store.get(), d.key.get()));
    *out = view.detach();
    return S_OK;
}

// Opens the visibility maps read-only through a temporary VisibilityMaps and hands out its camera
// set. It fails when nothing has been stored yet, unlike the depth-map counterpart, which succeeds
// with null.
HRESULT loadVisibilityCameraSetOp(IReconstruction* model, const void* params, IUnknown* cameraTable, IUnknown** out)
{
    VM_RETURN_IF_FAILED(clearOut(out));
    if (!params)
        return E_INVALIDARG;
    Holder<ICameraImageSource> table;
    VM_RETURN_IF_FAILED(cameraTableOf(cameraTable, table));
    VisibilityMaps maps;
    VM_RETURN_IF_FAILED(maps.open(*static_cast<const ColouringParams*>(params), model, table.get()));
    // `maps` ends with this function, so the caller's own reference is taken while the set is
    // still held.
    maps.cameraSet()->AddRef();
    *out = maps.cameraSet();
    return S_OK;
}

// Builds the visibility key directly instead of opening the maps, and does not ask first whether
// any map is stored under it.
HRESULT openVisibilityMapStoreOp(IReconstruction* model, const void* params, IUnknown* cameraTable, IUnknown** out)
{
    VM_RETURN_IF_FAILED(clearOut(out));
    if (!model || !params)
        return E_INVALIDARG;
    Holder<ICameraImageSource> table;
    VM_RETURN_IF_FAILED(cameraTableOf(cameraTable, table));
    const auto& p = *static_cast<const ColouringParams*>(params);
    Holder<IFileDiskCache> store;
    VM_RETURN_IF_FAILED(queryMeshInterfaceAndCall(model, store.put()));
    Holder<IGuidValue> key;
    // The two flags say what to skip while the key takes what is included, hence the == 0: with
    // kColouringSkipMasks set, the second value is false. A slip here would give a different key
    // and miss the stored maps.
    VM_RETURN_IF_FAILED(createVisibilityKey(key.put(), model->getReconstructionId(), p,
                                            (p.flags & kColouringSkipCounts) == 0, (p.flags & kColouringSkipMasks) == 0,
                                            table.get()));
    Holder<IDepthResultStoreView> view;
    VM_RETURN_IF_FAILED(createDepthResultStoreView(view.put(), store.get(), key.get()));
    *out = view.detach();
    return S_OK;
}

// Draws the visibility raster of one tile and returns it as a grid. The maps must already be
// stored, since open() only reads them. The tie points parameter is left unnamed because the
// raster does not depend on it.
HRESULT computeDepthRasterOp(IReconstruction* model, const void* params, IUnknown* cameraTable, IUnknown*,
                             const void* tile, IUnknown** out)
{
    VM_RETURN_IF_FAILED(clearOut(out));
    if (!params || !tile)
        return E_INVALIDARG;
    Holder<ICameraImageSource> table;
    VM_RETURN_IF_FAILED(cameraTableOf(cameraTable, table));
    VisibilityMaps maps;
    VM_RETURN_IF_FAILED(maps.open(*static_cast<const ColouringParams*>(params), model, table.get()));
    const auto& camera = *static_cast<const MvsCamera*>(tile);
    // An empty or negative window has no pixels to draw and is refused before the tile array is
    // allocated.
    if (camera.windowWidth <= 0 || camera.windowHeight <= 0)
        return E_INVALIDARG;
    MvsCameraArray tiles;
    VM_RETURN_IF_FAILED(appendMvsCamera(&tiles, camera));
    // The raster call works on a list of tile indices; here the list is the single index 0 of a
    // one-tile array.
    const std::uint32_t first = 0;
    CountedBuffer<VisibilityRecord> raster;
    // The result is kept and checked only after the release below, so the tile array is freed on
    // failure too.
    HRESULT hr = maps.rasters(tiles, &first, 1, &raster);
    releaseMvsCameraArray(&tiles);
    VM_RETURN_IF_FAILED(hr);
    Holder<IRasterGrid> grid;
    VM_RETURN_IF_FAILED(maps.rasterGrid(camera, raster, grid.put()));
    *out = grid.detach();
    return S_OK;
}

// The entry's depth map filtered by the first enabled kind not yet applied
// to every map, handed out and not stored; nothing when all were applied.
HRESULT filterDepthMapOnDemandOp(IReconstruction* model, const void* settings, std::uint32_t entry,
                                 IUnknown* cameraTable, IUnknown* progress, IUnknown** out)
{
    VM_RETURN_IF_FAILED(clearOut(out));
    DepthData d;
    Holder<IDepthMapWorkList> set;
    VM_RETURN_IF_FAILED(openStoredCameraSet(model, settings, cameraTable, d, set.put()));
    Holder<IProgressReportCallback> sink;
    // Progress is optional: a null object leaves the sink null, but an object without the callback
    // interface fails the call.
    if (progress)
        VM_RETURN_IF_FAILED(
            progress->QueryInterface(iidOf<IProgressReportCallback>(), reinterpret_cast<void**>(sink.put())));
    Holder<IRasterGrid> map;
    VM_RETURN_IF_FAILED(
        filterDepthMapEntry(d.table.get(), set.get(), d.store.get(), d.key.get(), entry, sink.get(), map.put()));
    *out = map.detach();
    return S_OK;
}

// Lists the neighbours of an entry into the caller's array. Here a missing camera set is an error,
// because there is nothing to select from.
HRESULT listNeighbourEntriesOp(IReconstruction* model, const void* settings, std::uint32_t entry, IUnknown* cameraTable,
                               std::uint32_t* entries, std::uint32_t capacity, std::uint32_t* count)
{
    if (!count || !entries)
        return E_POINTER;
    *count = 0;
    DepthData d;
    Holder<IDepthMapWorkList> set;
    VM_RETURN_IF_FAILED(openStoredCameraSet(model, settings, cameraTable, d, set.put()));
    // At most 10000 neighbours are asked for, whatever the room: a capacity of 50 stays 50, one of
    // 25000 becomes 10000.
    const std::uint32_t limit = capacity < 10000 ? capacity : 10000;
    return set->selectNeighbourImages(entry, limit, d.key.get(), nullptr, entries, count);
}

// The seven operations over one model, which the object holds while it
// lives.
class ReconstructionDepthMaps final : public ComObject<ReconstructionDepthMaps, IReconstructionDepthMaps> {
public:
    // Runs once at creation; a null model is refused here, so the methods can rely on `model_`
    // being set.
    HRESULT init(IReconstruction* model)
    {
        if (!model)
            return E_INVALIDARG;
        model_ = Holder<IReconstruction>(model);
        return S_OK;
    }

    HRESULT loadDepthMapCameraSet(const void* depthMapSettings, IUnknown* cameraTable, IUnknown** out) override
    {
        return loadDepthMapCameraSetOp(model_.get(), depthMapSettings, cameraTable, out);
    }
    HRESULT openDepthMapStore(const void* depthMapSettings, IUnknown* cameraTable, IUnknown** out) override
    {
        return openDepthMapStoreOp(model_.get(), depthMapSettings, cameraTable, out);
    }
    HRESULT loadVisibilityCameraSet(const void* colouringParams, IUnknown* cameraTable, IUnknown** out) override
    {
        return loadVisibilityCameraSetOp(model_.get(), colouringParams, cameraTable, out);
    }
    HRESULT openVisibilityMapStore(const void* colouringParams, IUnknown* cameraTable, IUnknown** out) override
    {
        return openVisibilityMapStoreOp(model_.get(), colouringParams, cameraTable, out);
    }
    HRESULT computeDepthRaster(const void* colouringParams, IUnknown* cameraTable, IUnknown* tiePoints,
                               const void* tile, IUnknown** out) override
    {
        // The tie points are passed on for the sake of the interface; the operation does not use
        // them.
        return computeDepthRasterOp(model_.get(), colouringParams, cameraTable, tiePoints, tile, out);
    }
    HRESULT filterDepthMapOnDemand(const void* depthMapSettings, std::uint32_t entry, IUnknown* cameraTable,
                                   IUnknown* progress, IUnknown** out) override
    {
        return filterDepthMapOnDemandOp(model_.get(), depthMapSettings, entry, cameraTable, progress, out);
    }
    HRESULT listNeighbourEntries(const void* depthMapSettings, std::uint32_t entry, IUnknown* cameraTable,
                                 std::uint32_t* entries, std::uint32_t capacity, std::uint32_t* count) override
    {
        return listNeighbourEntriesOp(model_.get(), depthMapSettings, entry, cameraTable, entries, capacity, count);
    }

private:
    Holder<IReconstruction> model_;
};

} // namespace

HRESULT createReconstructionDepthMaps(IReconstructionDepthMaps** out, IReconstruction* model)
{
    return createObject<IReconstructionDepthMaps, ReconstructionDepthMaps>(out, model);
}

} // namespace vm
