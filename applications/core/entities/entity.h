// Entities: the documents of a project (control points, models, ortho
// projections, containers of named objects) as interface objects that know
// their kind, are created from a 16-byte type id and save themselves to and
// load themselves from a stream.
//
// Every entity class has a primary interface whose IID is its type id and
// which begins with the IEntity operations; the class answers both its type
// id and IEntity with it. A persistent entity answers IPersistentEntity and
// IFileBacked with one more table.
//
// The stream given to Load is an object graph reader and the one given to
// Save an object graph writer: the entity moves its own bytes with Read and
// Write and refers to other entities with ReadObject and WriteObject.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/stream.h"

namespace vm {

struct IEntity : IUnknown {
    static constexpr IID IID_ = makeGuid("FE364BAD-E58D-4AFD-B1FE-64200DD188A6");

    // The class's constant type id and narrow type name.
    virtual const GUID* GetTypeId() = 0;
    virtual const char* GetTypeName() = 0;
};

struct IFileBacked : IUnknown {
    static constexpr IID IID_ = makeGuid("A4E17CD2-0363-4116-BF7F-D4589850DF7D");

    // The data file the object was last read from or written to, or null.
    virtual const char16_t* GetFileName() = 0;
    virtual HRESULT SetFileName(const char16_t* name) = 0;
};

struct IPersistentEntity : IFileBacked {
    static constexpr IID IID_ = makeGuid("981390B9-D2D7-46F0-8185-D6D26CA84A58");

    virtual const GUID* GetTypeId() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream) = 0;
};

struct IEntityFactory : IUnknown {
    static constexpr IID IID_ = makeGuid("3CFBA5E6-D7E8-4E04-8A87-13F0EA08B3C8");

    // A new entity through its IEntity interface, one reference.
    virtual HRESULT Create(const GUID& typeId, IEntity** out) = 0;
};

struct IEntityTypeRegistry : IUnknown {
    static constexpr IID IID_ = makeGuid("901014B8-DBBF-405C-A0DA-EF3F2C5B482E");

    // Releases every factory; the names stay.
    virtual HRESULT Clear() = 0;
    // A later registration of the same id is the one used.
    virtual HRESULT RegisterFactory(const GUID& typeId, IEntityFactory* factory) = 0;
    // `name` must be a constant text: it is not copied. Several names may
    // map to one type id.
    virtual HRESULT RegisterName(const GUID& typeId, const char* name) = 0;
    // E_NOTIMPL when the name is not registered.
    virtual HRESULT FindTypeByName(const char* name, GUID* typeId) = 0;
    // E_NOTIMPL when no factory is registered for the id.
    virtual HRESULT CreateEntity(const GUID& typeId, IEntity** out) = 0;
};

// Answers IEntity and IFileBacked besides the listed interfaces, for
// classes whose primary interface extends IEntity and whose secondary one
// extends IFileBacked.
template <class Primary, class Secondary, class Object>
HRESULT queryEntityInterfaces(Object* object, const IID& iid, void** out)
{
    if (iid == IID_IUnknown || iid == iidOf<IEntity>() || iid == iidOf<Primary>()) {
        Primary* itf = object;
        if (out) {
            *out = static_cast<IEntity*>(itf);
            itf->AddRef();
        }
        return S_OK;
    }
    if (iid == iidOf<Secondary>() || iid == iidOf<IFileBacked>()) {
        Secondary* itf = object;
        if (out) {
            *out = static_cast<IFileBacked*>(itf);
            itf->AddRef();
        }
        return S_OK;
    }
    return E_NOINTERFACE;
}

} // namespace vm
