/*
 * Wraps an id list as an entity, so that it can be created by type id and stored like other
 * persistent entities. List calls and stream calls are forwarded to the one wrapped list, and the
 * object itself holds only the data-file name. The factory and the creation function both end in
 * the same constructor path, and the naming function derives an entity's name from its owner's id.
 */
#include "applications/core/entities/id_set_entity.h"

#include "applications/core/base/string_object.h"
#include "applications/core/text/guid_text.h"

namespace vm {

namespace {

class IdSetEntity final : public ComObject<IdSetEntity, IEntity, IIdList, IIdListStream, IPersistentEntity> {
public:
    // The other methods use list_ without a check, so the object is usable only after this has
    // succeeded.
    HRESULT init() { return createIdList(list_.put()); }

    // IUnknown is answered with the IEntity pointer, so that identity comparisons by IUnknown
    // agree whichever interface was asked. IFileBacked is reached through IPersistentEntity.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        void* found = nullptr;
        if (iid == IID_IUnknown || iid == iidOf<IEntity>())
            found = static_cast<IEntity*>(this);
        else if (iid == iidOf<IIdList>())
            found = static_cast<IIdList*>(this);
        else if (iid == iidOf<IIdListStream>())
            found = static_cast<IIdListStream*>(this);
        else if (iid == iidOf<IPersistentEntity>() || iid == iidOf<IFileBacked>())
            found = static_cast<IPersistentEntity*>(this);
        if (!found)
            return E_NOINTERFACE;
        // A null `out` merely asks whether the interface is supported; no reference is taken then.
        if (out) {
            *out = found;
            AddRef();
        }
        return S_OK;
    }

    // IEntity and IPersistentEntity.
    const GUID* GetTypeId() override { return &kMapEntityTypeId; }
    const char* GetTypeName() override { return kMapEntityTypeName; }

    // IIdList, passed to the wrapped list.
    HRESULT add(const GUID& id) override { return list_->add(id); }
    HRESULT remove(const GUID& id) override { return list_->remove(id); }
    void clear() override { list_->clear(); }
    std::uint32_t changeCount() override { return list_->changeCount(); }
    bool prune() override { return list_->prune(); }
    void items(const GUID** first, std::uint32_t* count) override { list_->items(first, count); }
    void noteChange() override { list_->noteChange(); }

    // IIdListStream and IPersistentEntity.
    HRESULT load(IStream* stream) override { return listStream()->load(stream); }
    HRESULT save(IStream* stream) override { return listStream()->save(stream); }
    // Both pairs of stream methods give the same bytes, since the capitalised ones only forward.
    HRESULT Load(IStream* stream) override { return load(stream); }
    HRESULT Save(IStream* stream) override { return save(stream); }

    // IFileBacked.
    const char16_t* GetFileName() override { return stringText(dataPath_); }
    // Only remembers the name; no file is opened or renamed here. Null forgets it.
    HRESULT SetFileName(const char16_t* name) override
    {
        if (!name) {
            dataPath_.reset();
            return S_OK;
        }
        return setString(dataPath_, name);
    }

private:
    // The pointer carries no reference of its own and is valid while list_ holds the list, so use
    // it within the call.
    IIdListStream* listStream() { return borrowInterface<IIdListStream>(list_.get()); }

    Holder<IIdList> list_;
    StringHolder dataPath_;
};

class MapEntityFactory final : public ComObject<MapEntityFactory, IEntityFactory> {
public:
    // The type id is ignored, and createDocumentEntity does the null check and clears `out`.
    HRESULT Create(const GUID&, IEntity** out) override { return createDocumentEntity(out); }
};

} // namespace

HRESULT createDocumentEntity(IEntity** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IEntity, IdSetEntity>(out);
}

HRESULT createMapEntityFactory(IEntityFactory** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IEntityFactory, MapEntityFactory>(out);
}

HRESULT mapEntityName(const GUID& owner, IString** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    char16_t text[kGuidTextBytes];
    if (formatGuid(owner, text) < 0)
        return E_UNEXPECTED;
    // The holder frees the string if setString fails, and `out` is set only once the text is
    // complete.
    StringHolder name;
    VM_RETURN_IF_FAILED(setString(name, text));
    *out = name.detach();
    return S_OK;
}

} // namespace vm
