// The view contexts of the images and of the image measurements: what the
// inputs panel, the control-point panels and the start-up layout hand to a
// pane. Each wraps one id set (an image set, or a measurement set whose
// element is a measurement id with the pair {image id, point id}) and builds
// over it the list content, the 2-D content, the scene content and the
// selection. The contents themselves belong to the views that show them,
// which register their factories here; a content whose factory is not
// registered is not made (E_FAIL).
//
// Both classes answer IViewContext and IIdSetViewContext with one
// reference count. View types: 0 none, 4 the panel stack, 5 the 2-D image
// view, 24 the second panel stack type.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/core/selection/id_set.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kImageViewContextCapabilities = 0x103;
inline constexpr std::uint32_t kMeasurementViewContextCapabilities = 0x3;

// The factories of the contents the two view contexts build. The owner is
// the view context a panel is attached to. A null entry makes nothing.
struct ImageContentFactories {
    HRESULT (*singleImageContent)(IListContent** out, ICameraSet* images) = nullptr;
    HRESULT (*multiImageContent)(IListContent** out, ICameraSet* images) = nullptr;
    HRESULT (*imagePanel)(IPanelContent** out, ICameraSet* images, IViewContext* owner) = nullptr;
    // The camera properties of the current component for the images.
    HRESULT (*cameraPropertiesContent)(IPropertyContent** out, ICameraSet* images) = nullptr;
    HRESULT (*measurementContent)(IListContent** out, IMeasurementSet* measurements) = nullptr;
    HRESULT (*measurementPanel)(IPanelContent** out, IMeasurementSet* measurements, IViewContext* owner) = nullptr;
};

// Replaces the registered factories (any thread; the views register theirs
// at start-up). The factories in use are read at each call.
void setImageContentFactories(const ImageContentFactories& factories);
ImageContentFactories imageContentFactories();

// A view context over a new image set holding `imageId`.
HRESULT createImageViewContext(IViewContext** out, std::uint32_t imageId);
// Wraps `ownedSet`, whose reference the call takes over on every path; a
// null set gives an empty view context.
HRESULT createImageViewContextForSet(IViewContext** out, ICameraSet* ownedSet);
// A view context over a new measurement set of the one element
// {measurementId: imageId, pointId}.
HRESULT createMeasurementViewContext(IViewContext** out, std::uint32_t imageId, std::uint32_t pointId,
                                     std::uint32_t measurementId);
// Wraps `ownedSet`, whose reference the call takes over on every path;
// E_INVALIDARG for a null set.
HRESULT createMeasurementViewContextForSet(IViewContext** out, IMeasurementSet* ownedSet);
// All four: E_POINTER for a null out, E_OUTOFMEMORY, and a failure of the
// set's creation as it came.

// The map panes' view context over the map tile providers; it arrives with
// the map view. Until then the call releases `ownedProviders` and answers
// E_NOTIMPL (E_POINTER for a null out).
HRESULT createMapSource(IMapSource** out, IMapProviderList* ownedProviders, const GUID* id);

} // namespace vm
