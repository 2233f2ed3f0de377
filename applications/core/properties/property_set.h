// PropertySet: the typed key/value store behind every setting of the
// system (settings stores, presets, undo snapshots, option bags). Keys are
// texts compared unit by unit (case matters); grouped settings carry a
// prefix ending in a backslash ("sfm\0\"), which GetChild strips.
//
// The set saves itself in a compact binary form (little-endian, no header,
// no padding): a 32-bit entry count, then per entry a 16-bit key length in
// UTF-16 units, the key units, a 32-bit type (1 Int32, 2 UInt32, 3 Bool,
// 4 Double, 5 Text) and the value (4-byte integer; 1 byte 1/0; 8-byte IEEE
// double; 16-bit length and units). Entries go out in the walk order of the
// hash table, which the stored files therefore reflect.
//
// A set announces nothing when it changes, and has no lock: callers that
// share one between threads serialise access. Its reference count alone is
// atomic.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/properties/property_value.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

struct IPropertySetEnumerator;

struct IPropertySet : IUnknown {
    static constexpr IID IID_ = makeGuid("6D623283-6C09-4E2B-B249-691D9B765223");

    virtual HRESULT Clear() = 0;
    virtual bool Contains(const char16_t* key) = 0;
    // The entry's PropertyValueType code, or -1 when absent.
    virtual std::int32_t GetType(const char16_t* key) = 0;
    virtual HRESULT SetString(const char16_t* key, const char16_t* text) = 0;
    virtual HRESULT SetStringA(const char16_t* key, const char* text) = 0;
    virtual HRESULT SetDouble(const char16_t* key, double value) = 0;
    virtual HRESULT SetFloat(const char16_t* key, float value) = 0;
    virtual HRESULT SetUInt32(const char16_t* key, std::uint32_t value) = 0;
    virtual HRESULT SetInt32(const char16_t* key, std::int32_t value) = 0;
    virtual HRESULT SetBool(const char16_t* key, std::uint8_t value) = 0;
    // Getters convert whatever is stored; the default when absent.
    virtual float GetFloat(const char16_t* key, float fallback) = 0;
    virtual double GetDouble(const char16_t* key, double fallback) = 0;
    virtual std::int32_t GetInt32(const char16_t* key, std::int32_t fallback) = 0;
    virtual std::uint32_t GetUInt32(const char16_t* key, std::uint32_t fallback) = 0;
    virtual bool GetBool(const char16_t* key, bool fallback) = 0;
    // A Text entry's characters; null for an entry of another type; the
    // default pointer when absent. Valid until the entry changes.
    virtual const char16_t* GetString(const char16_t* key, const char16_t* fallback) = 0;
    virtual PropertyValue* FindValue(const char16_t* key) = 0;
    // S_OK whether or not the key was there.
    virtual HRESULT Remove(const char16_t* key) = 0;
    // Inserts or replaces the entry with a copy of the value. Every setter
    // stores through here, so a class that overrides it sees every store.
    virtual HRESULT SetValue(const char16_t* key, const PropertyValue& value) = 0;
    // Writes the binary form. A stream failure is returned unchanged, a
    // short write gives E_FAIL, an entry without a storable type E_FAIL;
    // what was written before stays in the stream.
    virtual HRESULT Save(IStream* stream) = 0;
    // A new set of the entries under `prefix` with the prefix removed, plus,
    // when `includeOthers` is set, every other entry under its full key.
    virtual HRESULT GetChild(const char16_t* prefix, bool includeOthers, IPropertySet** out) = 0;
    virtual HRESULT GetEnumerator(IPropertySetEnumerator** out) = 0;
};

// The second identifier the set answers to.
inline constexpr IID IID_IPropertySetAlias = makeGuid("85A07938-BDC1-492A-A3AD-7122BD7C87AF");

struct IPropertySetEnumerator : IUnknown {
    static constexpr IID IID_ = makeGuid("52230A99-3F19-4E75-8CD7-572FCEE56FD3");

    // Key and Value only while IsDone is false.
    virtual const char16_t* Key() = 0;
    virtual PropertyValue* Value() = 0;
    virtual bool IsDone() = 0;
    virtual void Next() = 0;
    virtual void Reset() = 0;
    virtual std::uint64_t Count() = 0;
};

class PropertySet : public ComObject<PropertySet, IPropertySet> {
public:
    using Table = StringKeyTable<PropertyValue>;

    PropertySet() = default;

    HRESULT QueryInterface(const IID& iid, void** out) override;

    HRESULT Clear() override;
    bool Contains(const char16_t* key) override;
    std::int32_t GetType(const char16_t* key) override;
    HRESULT SetString(const char16_t* key, const char16_t* text) override;
    HRESULT SetStringA(const char16_t* key, const char* text) override;
    HRESULT SetDouble(const char16_t* key, double value) override;
    HRESULT SetFloat(const char16_t* key, float value) override;
    HRESULT SetUInt32(const char16_t* key, std::uint32_t value) override;
    HRESULT SetInt32(const char16_t* key, std::int32_t value) override;
    HRESULT SetBool(const char16_t* key, std::uint8_t value) override;
    float GetFloat(const char16_t* key, float fallback) override;
    double GetDouble(const char16_t* key, double fallback) override;
    std::int32_t GetInt32(const char16_t* key, std::int32_t fallback) override;
    std::uint32_t GetUInt32(const char16_t* key, std::uint32_t fallback) override;
    bool GetBool(const char16_t* key, bool fallback) override;
    const char16_t* GetString(const char16_t* key, const char16_t* fallback) override;
    PropertyValue* FindValue(const char16_t* key) override;
    HRESULT Remove(const char16_t* key) override;
    HRESULT SetValue(const char16_t* key, const PropertyValue& value) override;
    HRESULT Save(IStream* stream) override;
    HRESULT GetChild(const char16_t* prefix, bool includeOthers, IPropertySet** out) override;
    HRESULT GetEnumerator(IPropertySetEnumerator** out) override;

    std::uint64_t size() const { return table_.size(); }
    std::uint64_t bucketCount() const { return table_.bucketCount(); }
    const Table& table() const { return table_; }

protected:
    friend class ComObject<PropertySet, IPropertySet>;
    ~PropertySet() override = default;

private:
    Table table_;
};

// Keys and texts longer than this are refused by the reader (E_UNEXPECTED)
// and therefore by Save too (E_INVALIDARG), so nothing is written that
// could not be read back.
inline constexpr std::uint32_t kPropertySetMaxTextUnits = 10000;

HRESULT createPropertySet(IPropertySet** out);
// A new set read from the binary form at the stream's position. Nothing is
// handed out on failure: E_UNEXPECTED for an over-long key or text, E_FAIL
// for a short read or an unknown type, or the stream's or a setter's code.
HRESULT initPropertySetFromStream(IPropertySet** out, IStream* stream);
// A new set holding a copy of every entry (text objects shared).
HRESULT clonePropertySet(IPropertySet* source, IPropertySet** out);

} // namespace vm
