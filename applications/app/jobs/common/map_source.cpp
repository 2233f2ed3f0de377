// The map source: the view context of the map panes over the map tile
// providers, and its "map" entity in the project's "entities" document.
#include "applications/app/jobs/common/view_contexts.h"

#include "applications/core/entities/id_set_entity.h"
#include "applications/core/entities/metadata_container.h"
#include "platform/random_guid.h"

namespace vm {

namespace {

// The map panel stack in class 0, the map view in class 1, nothing in
// class 2 and the 2-D image view for any other class.
std::uint32_t mapViewTypeFor(std::uint32_t dimensionClass)
{
    switch (dimensionClass) {
    case 0:
        return kViewTypeMapList;
    case 1:
        return kViewTypeMap;
    case 2:
        return 0;
    default:
        return 5;
    }
}

// One object with two faces: IMapSource tells the id, IViewContext serves the panes. Where it
// passes itself to the content maker it casts to IViewContext to choose the face.
class MapSource final : public ComObject<MapSource, IMapSource, IViewContext> {
public:
    HRESULT init(IMapProviderList* providers, const GUID& id, IProjectStores* stores, IMapContentMaker* contents)
    {
        providers_.retain(providers);
        id_ = id;
        stores_ = stores;
        contents_.retain(contents);
        // The entity is made sure of at creation, so a source whose entity cannot be reached or
        // made fails here and not at its first selection. The null argument says the list itself
        // is not wanted yet.
        return ensureMapSourceEntity(stores_, id_, nullptr);
    }

    GUID* getMapSourceId(GUID* out) override
    {
        if (out)
            *out = id_;
        return out;
    }

    std::uint32_t capabilities() override { return kMapSourceCapabilities; }
    std::uint32_t preferredViewType(std::uint32_t dimensionClass) override { return mapViewTypeFor(dimensionClass); }
    HRESULT createViewContent(IListContent** out) override;
    HRESULT createPanel(IPanelContent** out) override
    {
        // The contents this source does not offer clear `out` before failing, so that a caller
        // does not read a stale pointer, and they accept a null `out`.
        if (out)
            *out = nullptr;
        return E_FAIL;
    }
    HRESULT createAuxiliaryContent(IUnknown** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT createMapViewContent(IUnknown** out) override;
    HRESULT createSceneContent(IPropertyContent** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT createSelection(IObjectSelection** out) override;

private:
    friend class ComObject<MapSource, IMapSource, IViewContext>;
    ~MapSource() override = default;

    Holder<IMapProviderList> providers_;
    GUID id_{};
    // A plain pointer without a reference: the stores must outlive this source, since
    // createSelection uses them again.
    IProjectStores* stores_ = nullptr;
    Holder<IMapContentMaker> contents_;
};

HRESULT MapSource::createViewContent(IListContent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!contents_)
        return E_FAIL;
    VM_RETURN_IF_FAILED(contents_->createProviderListContent(out, providers_.get(), static_cast<IViewContext*>(this)));
    // A maker that reports success but gives no content is turned into a failure, so S_OK here
    // means a non-null result.
    return *out ? S_OK : E_FAIL;
}

// The base map's layer, then the data source over it and this source's id.
HRESULT MapSource::createMapViewContent(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!contents_)
        return E_FAIL;
    // The layer must exist first because the data source is built over it. The local reference is
    // dropped on return.
    Holder<IPanelContent> layer;
    VM_RETURN_IF_FAILED(contents_->createMapLayer(layer.put(), providers_.get()));
    if (!layer)
        return E_FAIL;
    Holder<IUnknown> source;
    VM_RETURN_IF_FAILED(
        contents_->createMapDataSource(source.put(), layer.get(), id_, static_cast<IViewContext*>(this)));
    if (!source)
        return E_FAIL;
    // `out` is typed IUnknown but receives the pointer for the data source interface, which is why
    // the source is queried instead of being handed on as it is.
    return source->QueryInterface(kMapDataSourceInterfaceId, reinterpret_cast<void**>(out));
}

// A document set of the entity's ids (in their order, repeats once), as an
// object selection of one member.
HRESULT MapSource::createSelection(IObjectSelection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IIdList> list;
    // The entity is looked up at each call, so the selection has the ids it lists now. If the
    // entity has gone from the document, an empty one is put there again.
    VM_RETURN_IF_FAILED(ensureMapSourceEntity(stores_, id_, list.put()));
    Holder<IDocumentSet> items;
    VM_RETURN_IF_FAILED(createDocumentSet(items.put()));
    const GUID* first = nullptr;
    std::uint32_t count = 0;
    // The ids are read through a pointer that `list` hands out, so `list` is held until the loop
    // ends. With a count of 0 the selection still has one member, an empty set.
    list->items(&first, &count);
    for (std::uint32_t i = 0; i < count; ++i)
        VM_RETURN_IF_FAILED(items->add(first[i]));
    IUnknown* member = items.get();
    return createObjectSelection(out, 1, &member);
}

} // namespace

// Finds or creates: the name comes from the id alone, so a later call with the same id and stores
// reaches the same entity and the ids kept in it.
HRESULT ensureMapSourceEntity(IProjectStores* stores, const GUID& id, IIdList** out)
{
    if (out)
        *out = nullptr;
    if (!stores)
        return E_INVALIDARG;
    StringHolder name;
    VM_RETURN_IF_FAILED(mapEntityName(id, name.put()));
    Holder<IEntity> document;
    VM_RETURN_IF_FAILED(stores->getProjectDocument("entities", document.put()));
    if (!document)
        return E_FAIL;
    Holder<IMetadataContainer> entities;
    if (FAILED(document->QueryInterface(IMetadataContainer::IID_, reinterpret_cast<void**>(entities.put()))) ||
        !entities)
        return E_FAIL;
    Holder<IEntity> entity;
    // A failed lookup is treated like a missing entry. The reset empties the holder before it is
    // filled again.
    if (FAILED(entities->Get(stringText(name), entity.put())) || !entity) {
        entity.reset();
        VM_RETURN_IF_FAILED(createDocumentEntity(entity.put()));
        // Without this the new entity would be in no document, and the next call would create
        // another.
        VM_RETURN_IF_FAILED(entities->Set(stringText(name), entity.get()));
    }
    if (!out)
        return S_OK;
    // An entity of this name that is no id list gives the query's failure and stays in place.
    return entity->QueryInterface(IIdList::IID_, reinterpret_cast<void**>(out));
}

HRESULT createMapSource(IMapSource** out, IMapProviderList* ownedProviders, const GUID* id, IProjectStores* stores,
                        IMapContentMaker* contents)
{
    // The caller's reference is taken over before the first check, so it is released on the
    // failing paths too, a null `out` included. MapSource retains its own.
    Holder<IMapProviderList> providers = Holder<IMapProviderList>::adopt(ownedProviders);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stores)
        return E_INVALIDARG;
    // A given id ties the source to the entity already stored under it; without one a random id
    // starts a new entity.
    GUID sourceId{};
    if (id)
        sourceId = *id;
    else
        VM_RETURN_IF_FAILED(createRandomGuid(&sourceId));
    return createObject<IMapSource, MapSource>(out, providers.get(), sourceId, stores, contents);
}

HRESULT createMapSourceContext(IViewContext** out, IMapProviderList* ownedProviders, const GUID* id,
                               IProjectStores* stores, IMapContentMaker* contents)
{
    Holder<IMapProviderList> providers = Holder<IMapProviderList>::adopt(ownedProviders);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IMapSource> source;
    // detach passes the one adopted reference on to createMapSource, which adopts it in turn. With
    // get() both holders would release the same reference.
    VM_RETURN_IF_FAILED(createMapSource(source.put(), providers.detach(), id, stores, contents));
    return source->QueryInterface(IViewContext::IID_, reinterpret_cast<void**>(out));
}

bool isMapSource(IUnknown* object)
{
    // The query's reference lands in a holder, so the test leaves the object's count as it was. A
    // null object gives false.
    Holder<IMapSource> source;
    return object && SUCCEEDED(object->QueryInterface(IMapSource::IID_, reinterpret_cast<void**>(source.put()))) &&
           source;
}

} // namespace vm
