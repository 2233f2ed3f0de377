// The resolver of the image loader's "$ortho" names: it finds the ortho
// projection with an identifier through a lookup the context gives it (over
// its component list) and opens the projection's colour or depth raster as
// a bitmap source. The context makes one at start-up, hands it to the
// loader and detaches it once the loader has stopped; a detached resolver
// finds nothing.
//
// Threads: the loader's builder thread opens layers, the user-interface
// thread detaches; the lock keeps a detach from overtaking a lookup in
// progress.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/document/ortho/ortho_projection.h"

#include <functional>
#include <mutex>

namespace vm {

// E_FAIL when no ortho projection has the identifier.
using OrthoProjectionLookup = std::function<HRESULT(const GUID& id, IOrthoProjection** out)>;

class ContextOrthoLayers final : public ComObject<ContextOrthoLayers, IOrthoLayerSource> {
public:
    HRESULT init(OrthoProjectionLookup lookup);

    // Kind 2: the colour raster (32-bit BGRA); kind 3: the depth raster
    // (32-bit float); any other kind E_INVALIDARG. E_POINTER for a null out,
    // E_FAIL once detached or for an unknown identifier, and the
    // projection's own failure to open the raster.
    HRESULT openOrthoLayer(const GUID& projection, std::uint32_t kind, IWICBitmapSource** out) override;

    // Forgets the lookup; waits for a lookup that is running.
    void detach();

private:
    std::mutex lock_;
    OrthoProjectionLookup lookup_;
};

} // namespace vm
