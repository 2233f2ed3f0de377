// The working state of one model calculation: references to the inputs,
// copies of the settings and parameters, the camera set and depth-map store
// of the depth-map stage, the statistics record, the cache keys and what
// the later stages leave for each other. It lives for one entry call, on
// the caller's stack; every member holding an interface holds one
// reference, dropped by destroyCalculationContext (or the destructor).
//
// Threads: owned by the calling thread; the stages hand pointers to its
// members to their workers and wait for them before returning.
#pragma once

#include "applications/core/properties/property_set.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mvs/depthmaps/depth_result_store.h"
#include "applications/mvs/records/calculation_records.h"

#include <cstdint>

namespace vm {

struct DepthMapDeviceCalls;

// Durations of the statistics record, by slot (seconds).
inline constexpr int kCameraSetSeconds = 0;
inline constexpr int kDepthMapSeconds = 1;
inline constexpr int kFilterPassSeconds = 2;
inline constexpr int kDepthMapStageSeconds = 3;
inline constexpr int kDepthSampleStageSeconds = 4;
inline constexpr int kMeshingStageSeconds = 5;

struct CalculationContext {
    Holder<ICameraImageProvider> imageProvider;
    Holder<ICameraImageSource> cameraTable;
    Holder<IPointCameraLists> tiePoints;
    Holder<IFileDiskCache> cache;
    Holder<IProgressReportCallback> progress;
    std::uint8_t hasRegionBox = 0;
    MvsRegionBox regionBox{};
    // The camera set (the depth-map work list) and the per-entry store of
    // the depth maps.
    Holder<IDepthMapWorkList> cameraSet;
    Holder<IDepthResultStoreView> depthMaps;
    CalculationRecord statistics{};
    DepthMapSettings depthMapSettings{};
    Holder<IGuidValue> depthMapKey;
    MvsParameters parameters{};
    std::uint32_t gpuMask = 0xFFFFFFFFu;
    // Minimum then maximum (four floats each); the pointers are null until
    // the depth-sample stage sets them.
    float regionBounds[8] = {};
    const float* regionBoundsIn = nullptr;
    float visibilityBounds[8] = {};
    const float* visibilityBoundsIn = nullptr;
    const ColouringParams* colouringSettings = nullptr;
    Holder<IPropertySet> settings;
    Holder<IUnknown> depthSamples;
    Holder<IGuidValue> regionKey;
    Holder<IGuidValue> gridKey;
    Holder<IFileDiskCache> modelStorage;
    // The device calls of the depth-map stage; null for the GPU passes.
    const DepthMapDeviceCalls* deviceCalls = nullptr;
};

// Takes the inputs into the context: references to the first five, copies
// of the depth-map settings and the parameters (with the region flag, box
// and device mask), the depth-map key of the settings and camera table and
// the depth-map store over (cache, key); the statistics cleared.
// E_INVALIDARG when a required input is null;
// the first failing step's code.
HRESULT fillCalculationContext(CalculationContext& context, const ModelCalculationInputs& inputs);

// fillCalculationContext, then the region key (the depth-map key, the
// parameters, the region box when there is one, the cameras) and the grid
// key: the region key itself when the visibility range is above 0, else
// the key without the box.
HRESULT initCalculationContext(CalculationContext& context, const ModelCalculationInputs& inputs);

// Releases every interface member and clears the rest.
void destroyCalculationContext(CalculationContext& context);

} // namespace vm
