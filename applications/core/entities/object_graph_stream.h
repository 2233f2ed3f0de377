// Object graph streams ("tbns"): an entity and the entities it refers to,
// each written once; later references become back references, and on
// loading each entity is created from its type id through the registry.
//
// Layout (little-endian): the bytes "tbns", u32 version 1, then the root as
// a new-object reference. A reference is the byte 1 and a u32 index (an
// entity written earlier in this stream), the byte 2, a 16-byte type id and
// the entity's own data (a new entity, taking the next index: the root 0,
// then 1, 2, ... as new entities start), or the byte 3 (null). The index is
// given before the entity's data, so a cycle becomes a back reference.
//
// Writer and reader are built in place around an open stream for one root
// and answer IStream themselves, so an entity's Save and Load move their
// own fields through them. Reading nests at most kMaxObjectGraphDepth
// entities deep; a deeper file is refused as damaged.
#pragma once

#include "applications/core/containers/hash_table.h"
#include "applications/core/containers/interface_array.h"
#include "applications/core/entities/entity.h"
#include "applications/core/entities/persistence_context.h"
#include "applications/core/streams/own_stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kObjectGraphVersion = 1;
inline constexpr std::uint32_t kMaxObjectGraphDepth = 200;

inline constexpr std::uint8_t kObjectBackReference = 1;
inline constexpr std::uint8_t kObjectNew = 2;
inline constexpr std::uint8_t kObjectNull = 3;

struct IObjectGraphWriter : IStream {
    static constexpr IID IID_ = makeGuid("B49730E1-9D68-4244-A251-1F70E45E47BF");

    virtual HRESULT WriteObject(IEntity* entity) = 0;
    // The context's service; E_FAIL without a context.
    virtual HRESULT GetService(const GUID& key, IUnknown** out) = 0;
    // The wrapped stream, without a reference.
    virtual IStream* GetStream() = 0;
};

struct IObjectGraphReader : IStream {
    static constexpr IID IID_ = makeGuid("548E34F2-0E9F-405A-AF4D-A128FC592ADA");

    virtual HRESULT GetService(const GUID& key, IUnknown** out) = 0;
    // The entity (with a reference) or null for a null reference.
    virtual HRESULT ReadObject(IEntity** out) = 0;
    // Loads an existing entity as the root; its type must be the file's.
    virtual HRESULT ReadRoot(IPersistentEntity* entity) = 0;
    virtual IStream* GetStream() = 0;
};

namespace detail {
// Entity pointers as keys: hashed by their low 32 bits.
struct PointerKey {
    using Key = const void*;
    using Lookup = const void*;
    static std::uint32_t hash(Lookup p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }
    static std::uint32_t storedHash(const Key& p) { return hash(p); }
    static bool equals(const Key& stored, Lookup p) { return stored == p; }
};
} // namespace detail

// What the writer and the reader share: the wrapped stream, through which
// positioning and size pass (E_UNEXPECTED before init), and the context
// whose services the entities ask for.
template <class Graph>
class ObjectGraphStreamBase : public OwnStreamOf<Graph> {
public:
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override;
    HRESULT SetSize(std::uint64_t size) override;
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override;

    HRESULT GetService(const GUID& key, IUnknown** out) override;
    IStream* GetStream() override { return stream_.get(); }

protected:
    ObjectGraphStreamBase() = default;
    ~ObjectGraphStreamBase() = default;

    Holder<IStream> stream_;
    Holder<IPersistenceContext> context_;
};

extern template class ObjectGraphStreamBase<IObjectGraphWriter>;
extern template class ObjectGraphStreamBase<IObjectGraphReader>;

class ObjectGraphWriterBase : public ObjectGraphStreamBase<IObjectGraphWriter> {
public:
    // Takes references and writes the tag and the version.
    HRESULT init(IStream* output, IPersistenceContext* context);

    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_FAIL; }
    HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* written) override;

    HRESULT WriteObject(IEntity* entity) override;

protected:
    ObjectGraphWriterBase() = default;
    ~ObjectGraphWriterBase() = default;

private:
    HRESULT writeAll(const void* data, std::uint32_t size);

    HashTable<detail::PointerKey, std::uint32_t> objects_;
    std::uint32_t nextIndex_ = 0;
};

class ObjectGraphReaderBase : public ObjectGraphStreamBase<IObjectGraphReader> {
public:
    // Takes references and reads the tag and the version: E_FAIL when they
    // are not all there, E_INVALIDARG for another tag or version.
    HRESULT init(IStream* input, IEntityTypeRegistry* registry, IPersistenceContext* context);

    HRESULT Read(void* data, std::uint32_t size, std::uint32_t* read) override;
    HRESULT Write(const void*, std::uint32_t, std::uint32_t*) override { return E_FAIL; }

    HRESULT ReadObject(IEntity** out) override;
    HRESULT ReadRoot(IPersistentEntity* entity) override;

protected:
    ObjectGraphReaderBase() = default;
    ~ObjectGraphReaderBase() = default;

private:
    HRESULT readAll(void* data, std::uint32_t size);
    HRESULT loadEntity(IEntity* entity);

    Holder<IEntityTypeRegistry> registry_;
    InterfaceArray<IEntity> objects_;
    std::uint32_t depth_ = 0;
};

namespace detail {
template <class Object, class Own>
HRESULT queryGraphStream(Object* object, const IID& iid, void** out)
{
    if (iid == iidOf<Own>() || iid == IID_IStream || iid == IID_ISequentialStream || iid == IID_IUnknown) {
        Own* itf = object;
        if (out) {
            *out = itf;
            itf->AddRef();
        }
        return S_OK;
    }
    return E_NOINTERFACE;
}
} // namespace detail

// Local records: references are counted, never free anything.
class ObjectGraphWriter final : public CountOnlyObject<ObjectGraphWriter, ObjectGraphWriterBase> {
public:
    ObjectGraphWriter() = default;
    ~ObjectGraphWriter() = default;
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return detail::queryGraphStream<ObjectGraphWriter, IObjectGraphWriter>(this, iid, out);
    }
};

class ObjectGraphReader final : public CountOnlyObject<ObjectGraphReader, ObjectGraphReaderBase> {
public:
    ObjectGraphReader() = default;
    ~ObjectGraphReader() = default;
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return detail::queryGraphStream<ObjectGraphReader, IObjectGraphReader>(this, iid, out);
    }
};

// Writes `root` as the root of a new graph stream on `output`.
HRESULT saveObjectGraph(IStream* output, IPersistenceContext* context, IEntity* root);
// Loads an existing entity from the graph stream on `input`.
HRESULT loadObjectGraph(IStream* input, IEntityTypeRegistry* registry, IPersistenceContext* context,
                        IPersistentEntity* root);

} // namespace vm
