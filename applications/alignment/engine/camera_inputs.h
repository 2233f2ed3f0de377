// CameraInputs: the cameras of one run and what they were loaded from. The
// camera records are one block of `cameraCapacity` (three per input and
// ten spare, for clones), numbered in the order the inputs arrive; each
// has a working and a saved adjustment block of the same index and, when
// loaded with features, the feature array the engine owns. The input-id
// map turns an input's id into its camera index.
//
// Invariants: camera j is `cameras[j]`, with `cameraIndex == j` and its two
// blocks at index j; `cameraCount <= cameraCapacity`; the input-id map holds
// one entry per numbered camera.
//
// Threads: no lock of its own. Numbering cameras and the input-id map are
// guarded by the engine's main lock (`SfmEngine::numberCamera` takes it);
// a camera's record is changed by the stage that holds its component's
// stripe, or by loading before any other thread runs.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/core/containers/hash_table.h"

#include <cstdint>

namespace vm {

class CameraInputs {
public:
    CameraInputs() = default;
    CameraInputs(const CameraInputs&) = delete;
    CameraInputs& operator=(const CameraInputs&) = delete;
    ~CameraInputs() { release(); }

    // Makes `capacity` fresh cameras with their blocks. E_OUTOFMEMORY when
    // a block cannot be had.
    HRESULT allocate(std::uint64_t capacity);
    // Releases the cameras' inputs, run components and feature arrays and
    // frees every block; a second call does nothing.
    void release();

    // Takes the next camera index and enters the input id into the map
    // (the caller holds the main lock). E_UNEXPECTED when every camera is
    // numbered.
    HRESULT numberCamera(std::uint32_t inputId, std::uint32_t* out);
    // Gives camera j the engine-owned feature array (an earlier one is freed).
    void adoptFeatures(std::uint32_t j, SfmFeature* features, std::uint64_t count);

    IdMap<std::uint32_t> inputIdMap;
    AdjustedCamera* savedBlocks = nullptr;
    AdjustedCamera* workingBlocks = nullptr;
    std::uint32_t cameraCapacity = 0;
    SfmCamera* cameras = nullptr;
    SfmCamera* freeCameras = nullptr;
    std::uint32_t cameraCount = 0;

private:
    SfmFeature** featureBlocks_ = nullptr; // the arrays the engine owns, by camera
};

} // namespace vm
