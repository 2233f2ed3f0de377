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

#include "applications/app/context/app_services.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/core/selection/id_list.h"
#include "applications/core/selection/id_set.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kImageViewContextCapabilities = 0x103;
inline constexpr std::uint32_t kMeasurementViewContextCapabilities = 0x3;
inline constexpr std::uint32_t kOrthoViewContextCapabilities = 0x2;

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
// The view context of ortho projections over `ownedSet`, whose reference
// the call takes over on every path; E_INVALIDARG for a null set. A 2-D
// view shows it (capability 0x2) through its own ortho item, so its
// contents answer E_NOTIMPL; it answers IIdSetViewContext with the set.
HRESULT createOrthoViewContextForSet(IViewContext** out, IDocumentSet* ownedSet);
// All five: E_POINTER for a null out, E_OUTOFMEMORY, and a failure of the
// set's creation as it came.

// --- The map source: the view context of the map panes ---
//
// It wraps the application's map tile provider list and carries a 16-byte
// id, under whose braced text the project's "entities" document keeps a
// "map" entity (an id list: the items the map shows beside its base map).
// It answers IMapSource (also as IUnknown) and IViewContext with one
// reference count. View types: 28 the map panel stack, 29 the map view.

inline constexpr std::uint32_t kMapSourceCapabilities = 0x3;
inline constexpr std::uint32_t kViewTypeMapList = 28;
inline constexpr std::uint32_t kViewTypeMap = 29;
// The interface through which the map view takes its data source.
inline constexpr GUID kMapDataSourceInterfaceId = makeGuid("26D67D1B-CB76-4471-869D-D1FF17CC5442");

// What makes the map source's contents. They belong to the map view and
// its panels, which this group cannot include, so whoever makes a map
// source hands one in with it (held by the source).
struct IMapContentMaker : IUnknown {
    static constexpr IID IID_ = makeGuid("4874F45F-015E-4AD6-9AA6-EA1679318628");
    // The provider list's panel content (what the map panel stack shows),
    // showing `owner`, the map source that asks.
    virtual HRESULT createProviderListContent(IListContent** out, IMapProviderList* providers, IViewContext* owner) = 0;
    // The base map's tile layer over the providers.
    virtual HRESULT createMapLayer(IPanelContent** out, IMapProviderList* providers) = 0;
    // The 2-D map data source over a layer made above and the source's id,
    // attached to `owner`; answers kMapDataSourceInterfaceId.
    virtual HRESULT createMapDataSource(IUnknown** out, IPanelContent* layer, const GUID& mapSourceId,
                                        IViewContext* owner) = 0;
};

// Takes over the caller's reference to `ownedProviders` (released whatever
// the result) and keeps one of its own. The id is `id`, or a new random one
// when `id` is null. `stores` (borrowed, may be null) gives the project's
// documents; it must outlive the source. The entity is looked up (and made
// when missing) at once, and a failure there is the call's; without
// `stores` the call answers E_INVALIDARG. E_POINTER for a null out.
// `contents` (held; may be null) makes the list content and the map
// view's content; without it both answer E_FAIL.
HRESULT createMapSource(IMapSource** out, IMapProviderList* ownedProviders, const GUID* id, IProjectStores* stores,
                        IMapContentMaker* contents);
// The same, answering the view context.
HRESULT createMapSourceContext(IViewContext** out, IMapProviderList* ownedProviders, const GUID* id,
                               IProjectStores* stores, IMapContentMaker* contents);

// The "map" entity of `id` in the project's "entities" document, made and
// added under the id's braced upper-case text when missing; answers its id
// list into `out` (null only to make sure the entity is there). A missing
// document, or one that is not a metadata container, is E_FAIL.
HRESULT ensureMapSourceEntity(IProjectStores* stores, const GUID& id, IIdList** out);

// Whether `object` is a map source.
bool isMapSource(IUnknown* object);

} // namespace vm
