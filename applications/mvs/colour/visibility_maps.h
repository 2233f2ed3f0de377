// Visibility maps for full colouring: for every colouring camera tile of
// the model (at the visibility scale), a z-buffer of the whole model drawn
// with the software rasteriser, the GPU quality bytes of each pixel and the
// number of vertices of each part the tile sees. Maps and counts live in the
// model's disk cache under the visibility key, so a later colouring only
// computes the maps of new tiles; the counts are valid only together with
// their maps.
//
// Each part is drawn only into the images of a group that its box reaches
// (between the image's depth range), one raster task per image on a worker
// pool; parts stay resident within the part budget through a residency
// manager. Vertex counting, map storing and raster resampling are OpenMP
// loops over images, each writing its own slot.
//
// The store then answers colouring: which colouring tiles see a batch of
// parts, and the visibility raster of any colouring tile, resampled from
// the maps of its image.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/raster/raster_view.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/colour/colour_model.h"
#include "applications/mvs/colour/visibility_store.h"
#include "applications/mvs/depthmaps/depth_map_work_list.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kVisibilityGroupStage = 0x3603;
inline constexpr std::uint32_t kVisibilityDrawStage = 0x3604;
inline constexpr std::uint32_t kVisibilityMaskStage = 0x3605;
inline constexpr std::uint32_t kVisibilityCountStage = 0x3606;
inline constexpr std::uint32_t kVisibilityStoreStage = 0x3607;

// The raster view that draws a part (positions in its frame at `origin`)
// into the tile so that pixel (x, y) holds the camera depth of the surface
// whose projection rounds to it.
HRESULT tileRasterView(const MvsCamera& tile, const double origin[3], RasterView* out);

// Draws every triangle into `records` (width x height of the tile),
// keeping the nearest depth.
HRESULT drawPartDepth(const MvsCamera& tile, const double origin[3], const Float4* positions, std::uint64_t vertexCount,
                      const MeshTriangle* triangles, std::uint32_t triangleCount, VisibilityRecord* records);

// counts[...] += the vertices whose depth agrees with the record they
// project to (|z - d| < 10 d / f, strictly inside the tile).
std::uint32_t countVisibleVertices(const MvsCamera& tile, const double origin[3], const Float4* positions,
                                   std::uint64_t vertexCount, const VisibilityRecord* records);

// The tile's raster from a map of the same camera at another scale:
// nearest record, bilinear depth. Pixels outside the map keep their value.
void resampleMap(const MvsCamera& mapCamera, const VisibilityRecord* map, const MvsCamera& tile, VisibilityRecord* out);

// seen = 1 when the part's box (its bounds in the region frame, placed by
// the region rotation at the part's origin) reaches into the tile's view
// between the two depths.
HRESULT isPartBoxInCamera(IReconstruction* model, std::uint32_t partIndex, const MvsCamera& tile, float nearDepth,
                          float farDepth, std::uint8_t* seen);

class VisibilityMaps final : public ColourVisibility {
public:
    ~VisibilityMaps() override;

    HRESULT init(const ColouringParams& params, IReconstruction* model, ICameraImageSource* depthRanges,
                 ICameraImageProvider* images, IPointCameraLists* tiePoints, IProgressReportCallback* progress);
    // Only what is stored: E_FAIL without the tiles' camera set or without
    // a counts table that fits it. Maps are read, never computed.
    HRESULT open(const ColouringParams& params, IReconstruction* model, ICameraImageSource* cameraTable);
    // The fraction of tiles still without a map (1 without tiles).
    float fractionWithoutMap();
    // Every missing map, then the counts table.
    HRESULT computeVisibilityMaps();

    HRESULT selectTiles(const std::uint32_t* batch, std::uint32_t batchCount, const MvsCameraArray& tiles,
                        MvsCameraArray* out) override;
    HRESULT rasters(const MvsCameraArray& tiles, const std::uint32_t* chunk, std::uint32_t count,
                    CountedBuffer<VisibilityRecord>* out) override;

    // The stored form of a tile's raster: a grid of 64-pixel cells (at
    // least one a side) described by the tile's grid descriptor.
    // E_UNEXPECTED for a raster of another size than the tile's window.
    HRESULT rasterGrid(const MvsCamera& tile, const CountedBuffer<VisibilityRecord>& raster, IRasterGrid** out);

    IDepthMapWorkList* cameraSet() { return cameraSet_.get(); }
    IGuidValue* key() { return key_.get(); }

private:
    // The settings, model, camera table, store and key shared by open and
    // init.
    HRESULT openStore(const ColouringParams& params, IReconstruction* model, ICameraImageSource* cameraTable);
    // The stored camera set; false (and no set) when there is none.
    bool loadCameraSet();
    // The counts table of the camera set; S_FALSE when it was not valid.
    HRESULT readCounts();
    HRESULT prepareCameraSet();
    HRESULT listMissing(GrowableArray<std::uint32_t>& out);
    HRESULT computeGroup(const std::uint32_t* entries, std::uint32_t count);
    HRESULT drawGroupDepth(const std::uint32_t* entries, std::uint32_t count, CountedBuffer<VisibilityRecord>* buffers);
    HRESULT loadMap(std::uint32_t entry, CountedBuffer<VisibilityRecord>& out);

    ColouringParams params_{};
    Holder<IReconstruction> model_;
    Holder<ICameraImageSource> depthRanges_;
    Holder<ICameraImageProvider> images_;
    Holder<IPointCameraLists> tiePoints_;
    Holder<IProgressReportCallback> progress_;
    Holder<IFileDiskCache> store_;
    Holder<IGuidValue> key_;
    Holder<IDepthMapWorkList> cameraSet_;
    CountedBuffer<std::uint32_t> counts_;
    bool countsValid_ = false;
    bool countsOn_ = true;
    bool masksOn_ = true;
    VisibilityBudgets budgets_{};
    std::uint32_t partCount_ = 0;
    std::uint32_t entryCount_ = 0;
};

} // namespace vm
