/*
 * Presents an ortho projection as a map object and makes the view item that shows it.
 * createOrthoMapObject runs init, which reads the id, size and depth once and, for a georeferenced
 * projection, gets the sampler and the two coordinate systems that pixelToGeographic chains
 * together. makeViewItem gives a new OrthoMapItem its own copy of the id and size plus the loader,
 * so the item never refers back to the object. The item paints nothing itself; it hands out a
 * tiled layer that it finds or requests under the name from orthoLayerName.
 */
#include "applications/ui/map_ortho_object.h"

#include "applications/core/text/guid_value.h"

#include <cmath>
#include <new>

namespace vm {

namespace {

// The projection's colour layer in a map view, under the projection's id.
class OrthoMapItem final : public ComObject<OrthoMapItem, IViewItem2D> {
public:
    OrthoMapItem(const GUID& id, std::uint32_t width, std::uint32_t height, IViewImageLoader* loader)
        : id_(id), width_(width), height_(height), name_(orthoLayerName(id))
    {
        loader_.retain(loader);
    }

    // Either pointer may be null. Only the identity is written to the state, so what the caller
    // filled in before stays.
    HRESULT completeViewState(ItemViewState* state, ViewItemIdentity* identity) override
    {
        if (state)
            state->identity = kViewItemObjectIdentity;
        if (identity) {
            identity->kind = kViewItemObjectIdentity;
            identity->id = id_;
        }
        return S_OK;
    }
    HRESULT getFallbackImage(IImageRequester*, std::uint32_t, ILoaderImage** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    // The loaded map, or a request for it (E_PENDING: the requester hears
    // when it is there).
    HRESULT getImageLayer(IImageRequester* requester, std::uint32_t cookie, IUnknown** extra,
                          ITiledImage** layer) override
    {
        if (extra)
            *extra = nullptr;
        if (!layer)
            return E_POINTER;
        *layer = nullptr;
        if (!loader_)
            return E_FAIL;
        Holder<ILoaderImage> image;
        // The loader can succeed without an image, or with one that is not tiled. Both cases fall
        // through to the request below.
        if (SUCCEEDED(loader_->getLoadedImage(name_.c_str(), kImageKindDeepZoomColour, image.put())) && image) {
            Holder<ITiledImage> tiled;
            if (SUCCEEDED(image.queryTo(tiled)) && tiled) {
                *layer = tiled.detach();
                return S_OK;
            }
        }
        // Without a requester nobody could be told of the arrival, so no load is started.
        if (!requester)
            return E_FAIL;
        VM_RETURN_IF_FAILED(loader_->requestImage(name_.c_str(), kImageKindDeepZoomColour, requester, cookie));
        // Even a request that was accepted answers with a failure code, because the layer is still
        // null; callers must tell this code apart from a real failure.
        return kMapLayerPending;
    }
    // No tile request of this item is ever dropped as out of date, whatever the arguments.
    bool isRequestObsolete(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override { return false; }
    HRESULT getItemSize(std::uint32_t* width, std::uint32_t* height) override
    {
        if (!width || !height)
            return E_POINTER;
        *width = width_;
        *height = height_;
        return S_OK;
    }
    HRESULT drawGdi(IDashboardViewHost*, PixelBuffer, const ClientRect2D&) override { return S_FALSE; }
    HRESULT drawOverlay(IDashboardViewHost*, const ItemViewState&, const ViewOverlayContext&,
                        const ClientRect2D&) override
    {
        return S_FALSE;
    }
    HRESULT onItemAppEvent(IDashboardViewHost*, std::uint32_t, void*) override { return S_OK; }
    HRESULT onKey(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, bool* handled) override
    {
        if (handled)
            *handled = false;
        return S_OK;
    }
    HRESULT fitToWindow(std::int32_t, std::int32_t, ViewState2D*) override { return E_NOTIMPL; }
    HRESULT getLocalTransform(Affine2D* out) override
    {
        if (!out)
            return E_POINTER;
        *out = Affine2D{};
        return S_OK;
    }
    std::uint32_t getDrawingFlags() override { return 0; }

private:
    GUID id_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::u16string name_;
    Holder<IViewImageLoader> loader_;
};

} // namespace

std::u16string orthoLayerName(const GUID& projection)
{
    char16_t text[kGuidTextChars] = {};
    (void)formatGuidText(projection, text, kGuidTextChars);
    return std::u16string(u"*{") + text + u"}.png$ortho";
}

// Must succeed before the other methods are of use. createOrthoMapObject calls it before handing
// the object out, and a failure there discards the half-filled object.
HRESULT OrthoMapObject::init(IOrthoProjection* projection, IViewImageLoader* loader)
{
    if (!projection)
        return E_INVALIDARG;
    projection_.retain(projection);
    loader_.retain(loader);
    VM_RETURN_IF_FAILED(projection->GetId(&id_));
    VM_RETURN_IF_FAILED(projection->GetSize(&width_, &height_));
    OrthoFrame frame{};
    VM_RETURN_IF_FAILED(projection->GetFrame(&frame));
    // A raster pixel carries no depth of its own, so every pixel is placed halfway into the frame:
    // a frame depth of 10 gives 5.
    depth_ = frame.depth * 0.5;
    // Stopping here leaves the sampler and both systems empty, which is what pixelToGeographic
    // tests for.
    if (!projection->IsGeoreferenced())
        return S_OK;
    VM_RETURN_IF_FAILED(createOrthoSampler(projection, sampler_.put()));
    VM_RETURN_IF_FAILED(sampler_->GetCoordinateSystem(system_.put()));
    return CreateCoordinateSystem(coordsys::kGpsSystemName, coordsys::kGpsSystemDefinition, geographic_.put());
}

HRESULT OrthoMapObject::getMapObjectId(GUID* out)
{
    if (!out)
        return E_POINTER;
    *out = id_;
    return S_OK;
}

HRESULT OrthoMapObject::getRasterSize(std::uint32_t* width, std::uint32_t* height)
{
    if (!width || !height)
        return E_POINTER;
    *width = width_;
    *height = height_;
    return S_OK;
}

// Goes from pixel to world through the sampler, from world to the common system through system_,
// and from there to longitude and latitude through geographic_. The outputs are written only when
// all steps succeed.
HRESULT OrthoMapObject::pixelToGeographic(double x, double y, double* longitude, double* latitude)
{
    if (!longitude || !latitude)
        return E_POINTER;
    if (!sampler_ || !system_ || !geographic_)
        return E_FAIL;
    const Vector3 world = sampler_->PixelToWorld(Vector3{x, y, depth_});
    // Both transforms work in place on this one point, so their order matters.
    double p[3] = {world.x, world.y, world.z};
    VM_RETURN_IF_FAILED(system_->transformPoints(1, p));
    VM_RETURN_IF_FAILED(geographic_->transformPointsFromCommon(1, p));
    // A transform may succeed and still yield infinity or NaN for a point it cannot map. The third
    // value is not tested because it is not returned.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
        return E_FAIL;
    *longitude = p[0];
    *latitude = p[1];
    return S_OK;
}

HRESULT OrthoMapObject::makeViewItem(IViewItem2D** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<OrthoMapItem> item(new (std::nothrow) OrthoMapItem(id_, width_, height_, loader_.get()));
    if (!item)
        return E_OUTOFMEMORY;
    *out = item.detach();
    return S_OK;
}

HRESULT createOrthoMapObject(IMapObject** out, IOrthoProjection* projection, IViewImageLoader* loader)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The holder owns the object until detach, so when init fails it is released and the caller's
    // pointer stays null.
    Holder<OrthoMapObject> object(new (std::nothrow) OrthoMapObject);
    if (!object)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(object->init(projection, loader));
    *out = object.detach();
    return S_OK;
}

} // namespace vm
