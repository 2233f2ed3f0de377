// The depth data of the calculation behind a model: the depth-map camera
// set and maps of its calculation, the neighbours of an entry, the
// colouring visibility camera set and map store, and the visibility raster
// of one camera tile. The engine owns these data; the object answers for
// one model, which it holds while it lives. The settings records (the
// engine's depth-map settings or colouring parameters), camera tables and
// tiles pass through untouched.
//
// Threads: any thread, one call at a time per object.
#pragma once

#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

struct IReconstructionDepthMaps : IUnknown {
    static constexpr IID IID_ = makeGuid("09C94648-08CE-4716-AF1A-D6AF31CF592C");
    virtual HRESULT loadDepthMapCameraSet(const void* depthMapSettings, IUnknown* cameraTable, IUnknown** out) = 0;
    virtual HRESULT openDepthMapStore(const void* depthMapSettings, IUnknown* cameraTable, IUnknown** out) = 0;
    virtual HRESULT loadVisibilityCameraSet(const void* colouringParams, IUnknown* cameraTable, IUnknown** out) = 0;
    virtual HRESULT openVisibilityMapStore(const void* colouringParams, IUnknown* cameraTable, IUnknown** out) = 0;
    virtual HRESULT computeDepthRaster(const void* colouringParams, IUnknown* cameraTable, IUnknown* tiePoints,
                                       const void* tile, IUnknown** out) = 0;
    virtual HRESULT filterDepthMapOnDemand(const void* depthMapSettings, std::uint32_t entry, IUnknown* cameraTable,
                                           IUnknown* progress, IUnknown** out) = 0;
    virtual HRESULT listNeighbourEntries(const void* depthMapSettings, std::uint32_t entry, IUnknown* cameraTable,
                                         std::uint32_t* entries, std::uint32_t capacity, std::uint32_t* count) = 0;
};

// The depth data of `model`; E_INVALIDARG without a model.
HRESULT createReconstructionDepthMaps(IReconstructionDepthMaps** out, IReconstruction* model);

} // namespace vm
