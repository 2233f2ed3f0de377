// MetadataContainer: a persistent map from names to entities, the base of
// the document containers of a project ("metadata").
//
// Saved into an object graph stream as a u32 count, then per entry the
// name as a counted UTF-16 string and the entity as an object reference.
// Only entries whose entity is persistent are saved. Loading keeps entries
// with equal names (the one inserted last is the one found).
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/entities/entity.h"

namespace vm {

inline constexpr GUID kMetadataContainerTypeId = makeGuid("D7C6AA92-2E89-40B6-817A-26AE82D17288");
inline constexpr const char* kMetadataContainerTypeName = "metadata";

using MetadataTable = NameMap<Holder<IEntity>>;
using MetadataIterator = HashTableIterator<MetadataTable>;

// The most entries a loaded count may presize the table for; more entries
// still load, growing the table as they arrive.
inline constexpr std::uint32_t kMetadataPresizeLimit = 4096;

struct IMetadataContainer : IEntity {
    static constexpr IID IID_ = kMetadataContainerTypeId;

    // A null entity removes the name (and answers as Remove does).
    virtual HRESULT Set(const char16_t* name, IEntity* entity) = 0;
    // E_FAIL when the name is not present.
    virtual HRESULT Remove(const char16_t* name) = 0;
    // E_FAIL when the name is not present or holds null; E_POINTER for a
    // null out.
    virtual HRESULT Get(const char16_t* name, IEntity** out) = 0;
    // A walk over the entries (buckets in order, each chain from its head),
    // on the first entry or at the end; advance with `it.table->next(it)`.
    virtual HRESULT First(MetadataIterator* out) = 0;
};

HRESULT createMetadataContainer(IMetadataContainer** out);

} // namespace vm
