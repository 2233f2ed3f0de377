/*
 * Maps type ids to factories and names to type ids. The two lookups are independent: callers turn
 * a name into an id with FindTypeByName, then pass the id to CreateEntity, which picks a factory.
 * In both tables a later registration hides an earlier one with the same key instead of replacing
 * it.
 */
#include "applications/core/entities/entity_type_registry.h"

#include "applications/core/containers/hash_table.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/core/entities/transform_entity.h"

#include <cstring>
#include <deque>

namespace vm {

// The name must not be null; callers check first. For "ab" the hash is 0x61 ^ (0x62 << 1) = 0xA5,
// which RegisterName puts in bucket 165 % 64 = 37.
std::uint32_t nameHash(const char* name)
{
    std::uint32_t h = 0;
    std::uint32_t s = 0;
    for (; *name; ++name) {
        const auto c = static_cast<std::int32_t>(static_cast<signed char>(*name));
        h ^= static_cast<std::uint32_t>(c) << s;
        s = (s + 1) % 16;
    }
    return h;
}

namespace {

// The factory of a built-in kind: `make` creates the entity.
template <class Itf, HRESULT (*make)(Itf**)>
class BuiltInFactory final : public ComObject<BuiltInFactory<Itf, make>, IEntityFactory> {
public:
    HRESULT Create(const GUID&, IEntity** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The holder has the type `make` expects. Its one reference passes to the caller on
        // success, and on failure `out` stays null.
        Holder<Itf> made;
        VM_RETURN_IF_FAILED(make(made.put()));
        *out = made.detach();
        return S_OK;
    }
};

using MetadataFactory = BuiltInFactory<IMetadataContainer, createMetadataContainer>;
using TransformFactory = BuiltInFactory<ITransformEntity, createTransformEntity>;

struct FactoryEntry {
    Holder<IEntityFactory> factory;
    // Entries of one id are told apart by the order of registration, which
    // a rehash of the table does not keep.
    std::uint64_t sequence = 0;
};

class EntityTypeRegistry final : public ComObject<EntityTypeRegistry, IEntityTypeRegistry> {
public:
    // Goes through the public methods, so the core kinds take sequences 1 and 2 and a later
    // registration of either id overrides them.
    HRESULT init()
    {
        Holder<IEntityFactory> metadata;
        VM_RETURN_IF_FAILED((createObject<IEntityFactory, MetadataFactory>(metadata.put())));
        VM_RETURN_IF_FAILED(RegisterFactory(kMetadataContainerTypeId, metadata.get()));
        VM_RETURN_IF_FAILED(RegisterName(kMetadataContainerTypeId, "metadata"));
        Holder<IEntityFactory> transform;
        VM_RETURN_IF_FAILED((createObject<IEntityFactory, TransformFactory>(transform.put())));
        return RegisterFactory(kTransformEntityTypeId, transform.get());
    }

    // Drops the factories only, the core kinds included. Names still resolve afterwards, but
    // CreateEntity answers E_NOTIMPL until factories are registered again.
    HRESULT Clear() override
    {
        factories_.destroy();
        return S_OK;
    }

    HRESULT RegisterFactory(const GUID& typeId, IEntityFactory* factory) override
    {
        FactoryEntry entry;
        entry.factory.retain(factory);
        entry.sequence = ++sequence_;
        return factories_.insert(typeId, std::move(entry));
    }

    HRESULT RegisterName(const GUID& typeId, const char* name) override
    {
        if (!name)
            return E_INVALIDARG;
        // Only the pointer is stored, so the text must outlive the registry, as a string literal
        // does.
        NameNode node{name, typeId, nullptr};
        const std::uint32_t bucket = nameHash(name) % kNameBuckets;
        names_.push_back(node);
        // The new node goes to the head of its chain, so the latest registration of a name is
        // found first. The links point into names_, a deque, because its push_back leaves existing
        // elements in place.
        names_.back().next = buckets_[bucket];
        buckets_[bucket] = &names_.back();
        return S_OK;
    }

    HRESULT FindTypeByName(const char* name, GUID* typeId) override
    {
        if (!name)
            return E_INVALIDARG;
        if (!typeId)
            return E_POINTER;
        for (const NameNode* n = buckets_[nameHash(name) % kNameBuckets]; n; n = n->next) {
            if (std::strcmp(n->name, name) == 0) {
                *typeId = n->typeId;
                return S_OK;
            }
        }
        return E_NOTIMPL;
    }

    HRESULT CreateEntity(const GUID& typeId, IEntity** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const FactoryEntry* best = nullptr;
        for (auto* node = factories_.find(typeId); node; node = node->next) {
            // A chain can also hold other ids, hence the comparison. With sequences 3 and 7 for
            // one id, 7 wins.
            if (IsEqualGUID(node->key, typeId) && (!best || node->value.sequence > best->sequence))
                best = &node->value;
        }
        // A null factory registered last makes the kind unavailable, even if an older entry has a
        // factory.
        if (!best || !best->factory)
            return E_NOTIMPL;
        return best->factory->Create(typeId, out);
    }

private:
    struct NameNode {
        const char* name;
        GUID typeId;
        NameNode* next;
    };
    static constexpr std::uint32_t kNameBuckets = 64;

    GuidMap<FactoryEntry> factories_;
    std::uint64_t sequence_ = 0;
    // Registrations are the program's own, never read from a file.
    std::deque<NameNode> names_;
    NameNode* buckets_[kNameBuckets] = {};
};

} // namespace

HRESULT createEntityTypeRegistry(IEntityTypeRegistry** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IEntityTypeRegistry, EntityTypeRegistry>(out);
}

} // namespace vm
