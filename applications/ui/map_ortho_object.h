// An ortho projection as an object on the maps: its id, the size of its
// raster, where its pixels lie on the earth (through the projection's
// coordinate system into WGS 84 longitude and latitude) and the item that
// shows its colour layer in a map view, whose tiles the view image loader
// builds under the projection's "$ortho" name.
//
// Read-only once made; the geographic question may come from any thread.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "applications/ui/map_objects_source.h"

#include <string>

namespace vm {

// The answer of an item whose layer was asked for and arrives later.
inline constexpr HRESULT kMapLayerPending = makeHresult(0x8000000Au);

// The loader's name of a projection's layer: "*{id}.png$ortho".
std::u16string orthoLayerName(const GUID& projection);

class OrthoMapObject final : public ComObject<OrthoMapObject, IMapObject> {
public:
    // E_INVALIDARG without a projection; a projection without georeference
    // is made all the same and refuses the geographic question (E_FAIL).
    // The loader (held, may be null: the item shows no layer) feeds the
    // item's tiles.
    HRESULT init(IOrthoProjection* projection, IViewImageLoader* loader);

    HRESULT getMapObjectId(GUID* out) override;
    HRESULT getRasterSize(std::uint32_t* width, std::uint32_t* height) override;
    HRESULT pixelToGeographic(double x, double y, double* longitude, double* latitude) override;
    HRESULT makeViewItem(IViewItem2D** out) override;

private:
    Holder<IOrthoProjection> projection_;
    Holder<IViewImageLoader> loader_;
    Holder<IOrthoSampler> sampler_;
    Holder<ICoordinateSystem> system_;
    Holder<ICoordinateSystem> geographic_;
    GUID id_{};
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    double depth_ = 0.0;
};

// E_POINTER for a null out; init's failure.
HRESULT createOrthoMapObject(IMapObject** out, IOrthoProjection* projection, IViewImageLoader* loader);

} // namespace vm
