// A cache of objects that are expensive to derive. The caller describes
// what it wants by a key; the cache returns an equivalent value that the key
// still accepts as current, or asks the key to create one, and keeps the
// most recently used values within a count and a size budget. Values used
// within the last 10 seconds are never trimmed, so a burst of requests can
// take the cache over budget for a while.
//
// Every operation, and every call into keys and values (value creation
// included), runs inside the cache's lock: values are created one at a
// time, and keys and values must not call the cache back.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct IObjectCacheKey;

struct IObjectCacheValue : IUnknown {
    static constexpr IID IID_ = makeGuid("7D73F9A2-7271-4CE5-8C67-8D2CBBF75BAA");
    // Bytes counted against the budget.
    virtual std::uint32_t GetSize() = 0;
    // True when the value was made for a key equivalent to `key`.
    virtual bool IsFor(IObjectCacheKey* key) = 0;
};

struct IObjectCacheKey : IUnknown {
    static constexpr IID IID_ = makeGuid("25A84B0A-50A9-44A0-B809-5777C8369A73");
    // Names the family of keys; keys of different kinds are never
    // equivalent.
    virtual std::uintptr_t GetKind() = 0;
    // True when `value` is still valid for this key.
    virtual bool IsCurrent(IObjectCacheValue* value) = 0;
    virtual HRESULT CreateValue(IObjectCacheValue** out) = 0;
};

struct IObjectCache : IUnknown {
    static constexpr IID IID_ = makeGuid("5CA73A8D-B88E-4E97-BFD1-06803B1E516B");
    // The cached value for the key, or a new one made by the key. E_INVALIDARG
    // for a null key, E_POINTER for a null out, the key's own failure, or
    // E_OUTOFMEMORY.
    virtual HRESULT Get(IObjectCacheKey* key, IObjectCacheValue** out) = 0;
    // Whether a value for the key is cached, current or not; changes
    // nothing.
    virtual bool Contains(IObjectCacheKey* key) = 0;
    // Drops every value.
    virtual HRESULT Clear() = 0;
};

inline constexpr std::uint32_t kObjectCacheMaxEntries = 64;
inline constexpr std::uint32_t kObjectCacheMaxBytes = 0x2000000;
// How long after its last use a value is safe from trimming.
inline constexpr std::uint32_t kObjectCacheProtectionMs = 10000;

HRESULT createObjectCache(IObjectCache** out);

} // namespace vm
