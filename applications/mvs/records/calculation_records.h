// The records a model calculation receives from its job and carries through
// its stages: the inputs, the depth-map settings, the MVS parameters with
// the geometry parameters, the disk-cache codes of a calculation and the
// cache keys under which its prepared data are found again.
//
// The parameter record is hashed byte by byte for the keys, so it has no
// implicit padding: every gap is a named field that stays zero, and
// defaultMvsParameters starts from a zeroed record.
//
// Threads: the records are plain data; a CacheKey never changes after
// creation, so any thread may read its text.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/text/guid_value.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/mvs/depthmaps/depth_map_work_list.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vm {

struct IReconstruction;
// The colouring settings record; the engine only passes it on.
struct ColouringParams;

// Nine words: the component's identifier, the quality level, the depth-map
// quality, the downscale factor, the largest window side and the caller's
// value of the depth-map work list.
struct DepthMapSettings {
    GUID componentId;
    std::uint32_t qualityLevel;
    std::uint32_t depthMapQuality;
    std::uint32_t downscaleFactor;
    std::uint32_t maxWindowSide;
    std::uint32_t callerValue;
};
static_assert(sizeof(DepthMapSettings) == 36);
static_assert(offsetof(DepthMapSettings, qualityLevel) == 16 && offsetof(DepthMapSettings, callerValue) == 32);

// The depth-map settings of a calculation with the given identifier:
// quality level 1, depth-map quality 2, downscale 2, 3800, 512.
DepthMapSettings defaultDepthMapSettings(const GUID& componentId);

// The work-list input made of the settings.
DepthMapParamsInput depthMapParamsInput(const DepthMapSettings& settings);

// Thirty words read by the meshing geometry.
struct MvsGeometryParams {
    std::int32_t leadingOne;
    std::int32_t detailMode;
    float detailAdaptationStart;
    float detailAdaptationScale;
    float minimalSampleDistance;
    float laserScanMinSamplingDistance;
    float filteringRadius;
    // Size ratio within which two samples merge into one representative.
    float mergeRatio;
    // Carried as 0 with the words around it; no stage reads it.
    float unusedWord;
    float filteringStrength;
    float photoDepthmapQuality;
    float groupingFactorOfLowTexturedAreas;
    float photoDepthmapNoise;
    float noiseFactorOfLowTexturedAreas;
    float laserScanMaxSampleDistance;
    float laserScanMinIntensity;
    float decimationFactor;
    // Wished number of cells per sample when a sample set is gridded.
    float occupancyFactor;
    std::uint32_t maxVertexCount;
    float smoothingWeight;
    float smoothingDiscontinuity;
    // Components of fewer faces go in the clean-up after the cut.
    std::int32_t minComponentFaces;
    std::uint32_t reserved[8];
};
static_assert(sizeof(MvsGeometryParams) == 120);
static_assert(offsetof(MvsGeometryParams, mergeRatio) == 28 && offsetof(MvsGeometryParams, unusedWord) == 32);
static_assert(offsetof(MvsGeometryParams, decimationFactor) == 64);
static_assert(offsetof(MvsGeometryParams, occupancyFactor) == 68);
static_assert(offsetof(MvsGeometryParams, maxVertexCount) == 72);
static_assert(offsetof(MvsGeometryParams, minComponentFaces) == 84 && offsetof(MvsGeometryParams, reserved) == 88);

// The reconstruction region: centre, one unit axis per row, half-extents
// along the axes.
struct MvsRegionBox {
    double centre[3];
    float axes[9];
    float halfExtents[3];
};
static_assert(sizeof(MvsRegionBox) == 72);

struct MvsParameters {
    MvsGeometryParams geometry;
    float visibilityRegionRange;
    std::uint8_t gap124[4];
    double transform[13]; // rotation row by row, translation, scale
    std::uint8_t hasRegionBox;
    std::uint8_t gap233[7];
    MvsRegionBox regionBox;
    std::uint32_t gpuDeviceMask;
    std::uint8_t gap316[4];
};
static_assert(sizeof(MvsParameters) == 320);
static_assert(offsetof(MvsParameters, geometry) == 0);
static_assert(offsetof(MvsParameters, visibilityRegionRange) == 120);
static_assert(offsetof(MvsParameters, gap124) == 124);
static_assert(offsetof(MvsParameters, transform) == 128);
static_assert(offsetof(MvsParameters, hasRegionBox) == 232);
static_assert(offsetof(MvsParameters, gap233) == 233);
static_assert(offsetof(MvsParameters, regionBox) == 240);
static_assert(offsetof(MvsParameters, regionBox) + offsetof(MvsRegionBox, axes) == 264);
static_assert(offsetof(MvsParameters, regionBox) + offsetof(MvsRegionBox, halfExtents) == 300);
static_assert(offsetof(MvsParameters, gpuDeviceMask) == 312);
static_assert(offsetof(MvsParameters, gap316) == 316);
static_assert(std::is_trivially_copyable_v<MvsParameters> && std::is_standard_layout_v<MvsParameters>);

// A zeroed record with every default set: geometry (1, 2, 0.45, 1000, 0,
// 0.002, 3, 2, 0, 1.99, 1, 0.25, 1, 2, 150, 0.03, 1, 0.005, 5000000, 1.5,
// 4, 100, eight zeros), range 2, identity transform, no region box with
// identity axes and half-extents 1, every device selected.
MvsParameters defaultMvsParameters();

// The clean-up that the full calculation and the sparse preview run on the
// model they made. The mesh group's clean-up (meshModelCleanup in
// mvs/model/model_cleanup.h) renumbers keys, splits non-manifold places and
// closes small holes; tests hand their own.
class ModelCleanup {
public:
    virtual ~ModelCleanup() = default;
    // Cleans `model` in place; a failure makes the calculation answer
    // kModelTopologyDefective with the model kept.
    virtual HRESULT cleanInPlace(IReconstruction* model, IProgressReportCallback* progress) = 0;
};

// What every calculation entry receives. The entry holds references only
// while it runs. All but the progress sink are required; the clean-up only
// by the entries that clean (the full calculation and the sparse preview),
// which refuse to start without it.
struct ModelCalculationInputs {
    ICameraImageProvider* imageProvider;
    ICameraImageSource* cameraTable;
    IPointCameraLists* tiePoints;
    IFileDiskCache* cache;
    IProgressReportCallback* progress;
    const DepthMapSettings* depthMapSettings;
    const MvsParameters* parameters;
    const ColouringParams* colouringSettings;
    ModelCleanup* cleanup;
};

// The disk-cache codes of a calculation.
enum MvsDiskCacheCode : std::uint32_t {
    kMvsDepthMapCode = 0, // depth maps (depthMapKey, entry)
    kMvsCameraSetCode = 0x2001, // camera set (depthMapKey, 0xFFFFFFFF)
    kMvsDepthResultCode = 0x2004, // depth results (depthMapKey, entry)
    kMvsFilterStateCode = 0x2006, // filter markers and per-entry filter states
    kMvsDepthSamplesCode = 4097, // depth-sample object (gridKey or regionKey)
    kMvsPreviewSampleSetCode = 4098, // regionKey
    kMvsPreviewMeshCode = 4099, // regionKey, item 0
    kMvsRegionStructureCode = 4100, // regionKey
    kMvsPartStoreIndexCode = 4101, // gridKey
    kMvsPartCellGridCode = 4102, // gridKey, node
    kMvsPartPyramidCode = 4103, // gridKey, node
    kMvsPartBoundaryCode = 4104, // gridKey, node
};
inline constexpr std::uint32_t kMvsWholeCalculationItem = 0xFFFFFFFF;

// Characters of a cache key's text including the terminator, at most.
inline constexpr std::uint32_t kCacheKeyChars = 260;
// Free characters an appended hash needs.
inline constexpr std::uint32_t kCacheKeyAppendChars = 34;

// A cache key is an IGuidValue whose FormatText copies its text and answers
// E_FAIL when the buffer is too small.
//
// The key text: the base key's text, then 32 digits of the parameter
// record's hash, then (with a region box) 32 digits of the box's hash, then
// 32 digits of the camera hash: for every camera j whose usage marks image
// meshing or scan meshing, the four bytes of j and its 264-byte camera
// record at downscale 1. Each append needs 34 free characters of the 260;
// otherwise E_INVALIDARG. Failures of the base key and the camera table are
// answered unchanged; E_INVALIDARG for a null base key, record or table.
HRESULT createCacheKey(IGuidValue** out, IGuidValue* baseKey, const MvsParameters* parameters,
                       const MvsRegionBox* regionBox, ICameraImageSource* cameraTable);

// The camera record the camera hash feeds for camera j (its description at
// downscale 1); S_FALSE and nothing written for a camera that takes no
// part in meshing.
HRESULT cacheKeyCameraRecord(ICameraImageSource* cameraTable, std::uint32_t camera, CameraDescription* out);

// 32 lower-case hexadecimal digits of the key hash over `bytes`.
void hashKeyBytes(const void* bytes, std::size_t count, char16_t out[33]);

// A new model for a calculation: the inputs' disk cache as its store, the
// component identifier and the three quality words of the depth-map
// settings, the region (when the parameters have one) and the transform of
// the parameters. E_INVALIDARG without settings, parameters or cache.
HRESULT createReconstructionForCalculation(std::uint8_t normalDetail, const ModelCalculationInputs& inputs,
                                           IReconstruction** out);

// The stage brackets of the engine's steps: BeginStage when there is a
// sink; EndStage with the result, a success turned into E_ABORT when a
// cancel is pending (the result is returned).
void beginCalculationStage(IProgressReportCallback* progress, std::uint32_t code, float weight);
HRESULT endCalculationStage(IProgressReportCallback* progress, HRESULT hr);
// E_ABORT in place of a success once the run is cancelled.
HRESULT withCalculationCancel(IProgressReportCallback* progress, HRESULT hr);
// Ends the open stage with hr as given.
void closeCalculationStage(IProgressReportCallback* progress, HRESULT hr);

// The FormatText of the engine's key objects: the text and its terminating
// zero into the buffer; E_FAIL for a null buffer or one shorter than that.
HRESULT copyKeyText(const char16_t* text, std::uint32_t length, char16_t* buffer, std::uint64_t size);

} // namespace vm
