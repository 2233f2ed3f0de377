// JSON values: objects (named members), arrays and scalars (null, booleans,
// numbers and texts held as property values), as the JSON reader builds
// them from the replies of web services. Every value answers IJsonValue
// and its own kind's interface; a container holds one reference on each of
// its members or items.
//
// Object members live in a name map: 4 buckets on the first member, twice
// as many whenever the members reach four times the buckets; `Set` links a
// new member at the head of its bucket without looking for the name, so
// the member added last is the one lookups find, and `First` walks the
// members bucket by bucket, newest first within a bucket.
//
// Values are built once by the reader and then only read; reference counts
// are atomic, so a finished tree may be read from several threads.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/properties/property_value.h"

#include <cstdint>
#include <utility>

namespace vm {

enum class JsonKind : std::uint32_t { Scalar = 0, Array = 1, Object = 2 };

struct IJsonValue : IUnknown {
    static constexpr IID IID_ = makeGuid("72A71F05-153C-46E3-AA83-7AB37FD186E5");

    virtual std::uint32_t GetKind() = 0;
    // The value a path of "/"-separated segments leads to, with one
    // reference: leading "/" are skipped and an empty rest is the value
    // itself; an object's segment names a member, an array's leading
    // number (decimal, "0x" hexadecimal, leading-0 octal; no digits read
    // as 0) is an index. E_FAIL when the path leads nowhere; E_POINTER
    // for a null out.
    virtual HRESULT Lookup(const char16_t* path, IJsonValue** out) = 0;
};

struct IJsonObject;
using JsonMemberTable = NameMap<Holder<IJsonValue>>;
// A walk over an object's members: `->key` is the name, `->value` the
// member; compare with std::default_sentinel for the end, ++ for the next.
using JsonMemberCursor = decltype(std::declval<const JsonMemberTable&>().begin());

struct IJsonObject : IUnknown {
    static constexpr IID IID_ = makeGuid("53728B2E-3CB9-4B4B-9E42-AC11E03F64FA");

    // Adds a member (a reference on both); E_INVALIDARG for a null value.
    virtual HRESULT Set(IString* name, IJsonValue* value) = 0;
    // The newest member of that name without a reference, or null.
    virtual IJsonValue* Get(const char16_t* name) = 0;
    virtual IJsonValue* GetByString(IString* name) = 0;
    // The first member; an empty object gives the end at once.
    virtual HRESULT First(JsonMemberCursor* out) = 0;
    virtual std::uint64_t GetMemberCount() = 0;
};

struct IJsonArray : IUnknown {
    static constexpr IID IID_ = makeGuid("9461A145-CBF3-4B75-BEEF-8E43746B4EB7");

    // Appends with one reference; E_INVALIDARG for a null value.
    virtual HRESULT Append(IJsonValue* value) = 0;
    virtual std::uint64_t GetCount() = 0;
    // The item without a reference; null past the count.
    virtual IJsonValue* GetItem(std::uint64_t index) = 0;
};

struct IJsonScalar : IUnknown {
    static constexpr IID IID_ = makeGuid("2A2BD56F-C671-4D30-9528-7134D9E8169C");

    // Void for null, Bool, Double or Text.
    virtual HRESULT SetValue(const PropertyValue& value) = 0;
    // The held value, valid while the scalar lives.
    virtual const PropertyValue* GetValue() = 0;
};

// Empty values handed out through IJsonValue (factory convention).
HRESULT createJsonObject(IJsonValue** out);
HRESULT createJsonArray(IJsonValue** out);
HRESULT createJsonScalar(IJsonValue** out);

} // namespace vm
