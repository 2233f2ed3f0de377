/*
 * Owns the memory behind a run's camera records: four parallel arrays share one index, so camera
 * j, its two adjustment blocks and its feature array sit at the same position. allocate links the
 * records to their blocks and must succeed before a camera is numbered or given features.
 * Numbering then hands out indices in increasing order. release drops the references held by the
 * records before it frees the memory they are stored in.
 */
#include "applications/alignment/engine/camera_inputs.h"

#include "applications/core/base/memory.h"

#include <cstring>
#include <utility>

namespace vm {
HRESULT CameraInputs::allocate(std::uint64_t capacity)
{
    cameras = allocateZeroed<SfmCamera>(capacity);
    savedBlocks = allocateZeroed<AdjustedCamera>(capacity);
    workingBlocks = allocateZeroed<AdjustedCamera>(capacity);
    featureBlocks_ = allocateZeroed<SfmFeature*>(capacity);
    if (!cameras || !savedBlocks || !workingBlocks || !featureBlocks_)
        return E_OUTOFMEMORY;
    // Set only once all four blocks exist: after a partial failure on a fresh object the capacity
    // is still 0, so release walks no records and just frees the blocks that were obtained.
    cameraCapacity = static_cast<std::uint32_t>(capacity);
    for (std::uint32_t j = 0; j < cameraCapacity; ++j) {
        SfmCamera& c = cameras[j];
        c.rigPoseIndex = -1;
        c.indexInRunComponent = -1;
        c.runComponentIndex = -1;
        c.self = &c;
        c.cameraIndex = j;
        c.workingBlock = &workingBlocks[j];
        c.savedBlock = &savedBlocks[j];
    }
    return S_OK;
}

void CameraInputs::release()
{
    if (cameras) {
        for (std::uint32_t i = 0; i < cameraCapacity; ++i) {
            if (cameras[i].input)
                cameras[i].input->Release();
            if (cameras[i].runComponent)
                cameras[i].runComponent->Release();
            for (IUnknown* array : cameras[i].featureArrays)
                if (array)
                    array->Release();
        }
    }
    if (featureBlocks_) {
        for (std::uint32_t i = 0; i < cameraCapacity; ++i)
            freeBlock(featureBlocks_[i]);
    }
    freeBlock(featureBlocks_);
    freeBlock(cameras);
    freeBlock(savedBlocks);
    freeBlock(workingBlocks);
    featureBlocks_ = nullptr;
    cameras = nullptr;
    savedBlocks = nullptr;
    workingBlocks = nullptr;
    freeCameras = nullptr;
    cameraCapacity = 0;
    cameraCount = 0;
}

HRESULT CameraInputs::numberCamera(std::uint32_t inputId, std::uint32_t* out)
{
    if (cameraCount >= cameraCapacity)
        return E_UNEXPECTED;
    const std::uint32_t c = cameraCount;
    std::uint32_t value = c;
    if (FAILED(inputIdMap.insert(inputId, std::move(value))))
        return E_OUTOFMEMORY;
    // Advanced only after the map took the id, so a failed insert leaves this index for the next
    // call.
    cameraCount = c + 1;
    *out = c;
    return S_OK;
}

void CameraInputs::adoptFeatures(std::uint32_t j, SfmFeature* features, std::uint64_t count)
{
    SfmCamera& camera = cameras[j];
    freeBlock(featureBlocks_[j]);
    featureBlocks_[j] = features;
    camera.features = features;
    camera.featureCount = count;
    // An empty array is still owned and freed later, but the first, last and next-query pointers
    // become null instead of pointing at a missing element.
    camera.lastFeature = count ? &features[count - 1] : nullptr;
    camera.firstFeature = count ? features : nullptr;
    camera.nextQuery = camera.firstFeature;
    camera.queryPosition = 0;
    camera.matchGroup = j | 0x80000000u;
}

} // namespace vm
