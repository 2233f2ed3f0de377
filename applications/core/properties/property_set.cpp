/*
 * Keeps typed values under text keys in a hash table and converts a whole set to and from a
 * little-endian byte form. The typed setters build a PropertyValue and pass it to SetValue, and
 * the typed getters convert what FindValue returns, so the key rules sit in those two. Save writes
 * a 32-bit count and then the key length, key, type and value of each entry in the table's walk
 * order. Loading stores the entries as they are read, then empties and refills the set from last
 * to first so that this order survives. Enumerators walk the live table and keep its set alive.
 */
#include "applications/core/properties/property_set.h"

#include "applications/core/base/memory.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/streams/stream_copy.h"
#include "platform/little_endian.h"
#include "platform/wide_text.h"

#include <bit>
#include <limits>

namespace vm {

namespace {

// A null key and an empty key name the same entry.
const char16_t* keyText(const char16_t* key) { return key ? key : u""; }

// Not a snapshot: it points into the set's own table, so changes made to the set during a walk are
// seen by Count and may affect the walk.
class PropertySetEnumerator final : public ComObject<PropertySetEnumerator, IPropertySetEnumerator> {
public:
    HRESULT init(PropertySet* set)
    {
        // The table is a member of the set, so this reference is what keeps `table_` valid when
        // the caller releases the set first.
        set_.retain(set);
        table_ = &set->table();
        Reset();
        return S_OK;
    }

    // Null at the end of the walk. Code that reads key texts also allows for null on an entry with
    // an empty key, so use IsDone to detect the end.
    const char16_t* Key() override { return it_.node ? stringText(it_.node->key) : nullptr; }
    // The iterator is const but the set is not, so the cast is allowed; writing through the
    // pointer changes the entry in the set directly, without SetValue.
    PropertyValue* Value() override { return it_.node ? const_cast<PropertyValue*>(&it_.node->value) : nullptr; }
    bool IsDone() override { return it_.node == nullptr; }
    void Next() override { table_->next(it_); }
    void Reset() override { table_->begin(it_); }
    std::uint64_t Count() override { return table_->size(); }

private:
    Holder<IPropertySet> set_;
    const PropertySet::Table* table_ = nullptr;
    PropertySet::Table::ConstIterator it_;
};

// --- Binary form ---

HRESULT writeUInt16(IStream* stream, std::uint16_t v)
{
    std::uint8_t bytes[2];
    storeLe16(bytes, v);
    return writeExactly(stream, bytes, 2);
}

HRESULT writeUInt32(IStream* stream, std::uint32_t v)
{
    std::uint8_t bytes[4];
    storeLe32(bytes, v);
    return writeExactly(stream, bytes, 4);
}

HRESULT writeUInt64(IStream* stream, std::uint64_t v)
{
    std::uint8_t bytes[8];
    storeLe64(bytes, v);
    return writeExactly(stream, bytes, 8);
}

// Units as little-endian pairs, in one write: on this little-endian
// platform that is their memory image.
HRESULT writeUnits(IStream* stream, const char16_t* units, std::uint32_t n)
{
    // Fails the build on a big-endian target, where writing the memory image would swap the bytes
    // of each unit.
    static_assert(std::endian::native == std::endian::little);
    if (n > kPropertySetMaxTextUnits)
        return E_INVALIDARG;
    return writeExactly(stream, units, 2 * n);
}

// On a short read or other failure `*v` keeps its old value, as in the two wider readers below.
HRESULT readUInt16(IStream* stream, std::uint16_t* v)
{
    std::uint8_t b[2];
    VM_RETURN_IF_FAILED(readExactly(stream, b, 2));
    *v = loadLe16(b);
    return S_OK;
}

HRESULT readUInt32(IStream* stream, std::uint32_t* v)
{
    std::uint8_t b[4];
    VM_RETURN_IF_FAILED(readExactly(stream, b, 4));
    *v = loadLe32(b);
    return S_OK;
}

HRESULT readUInt64(IStream* stream, std::uint64_t* v)
{
    std::uint8_t b[8];
    VM_RETURN_IF_FAILED(readExactly(stream, b, 8));
    *v = loadLe64(b);
    return S_OK;
}

// A 16-bit length (at most kPropertySetMaxTextUnits, else E_UNEXPECTED) and
// that many units into `units`, terminated.
HRESULT readCountedUnits(IStream* stream, char16_t* units)
{
    std::uint16_t n = 0;
    VM_RETURN_IF_FAILED(readUInt16(stream, &n));
    // `units` must have room for the maximum plus a terminator, so the length is checked before a
    // single unit is read into it.
    if (n > kPropertySetMaxTextUnits)
        return E_UNEXPECTED;
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(units);
    VM_RETURN_IF_FAILED(readExactly(stream, bytes, 2u * n));
    // In place, last unit first, so no byte is overwritten before it is read
    // (a no-op on little-endian machines, where the loop is the identity).
    for (std::uint32_t i = n; i-- > 0;)
        units[i] = char16_t(loadLe16(bytes + 2 * i));
    // The readers of this buffer measure it by its terminator, so a zero unit among the n stored
    // ones ends the text early.
    units[n] = 0;
    return S_OK;
}

// `keys` gets every key as read, each with its terminator, so that the
// stored order can be rebuilt (rebuildStoredOrder).
HRESULT readEntries(IStream* stream, IPropertySet* set, GrowableArray<char16_t>& keys)
{
    std::uint32_t count = 0;
    VM_RETURN_IF_FAILED(readUInt32(stream, &count));
    if (count == 0)
        return S_OK;
    // The count is not trusted for any allocation: each entry is read and
    // stored before the next, so a forged count ends at the first short read.
    constexpr std::size_t kUnits = kPropertySetMaxTextUnits + 1;
    // One block serves as both buffers, the key in the first half and the text in the second, each
    // with room for its terminator. Inside the loop errors go through `hr` instead of returning,
    // so that the block is freed at the end.
    auto* scratch = static_cast<char16_t*>(allocateBlock(2 * kUnits * sizeof(char16_t)));
    if (!scratch)
        return E_OUTOFMEMORY;
    char16_t* key = scratch;
    char16_t* text = scratch + kUnits;
    HRESULT hr = S_OK;
    for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        hr = readCountedUnits(stream, key);
        // Recorded for every entry, repeated keys included, because the refill needs the place of
        // each key's last entry.
        if (SUCCEEDED(hr))
            hr = keys.append(key, textLength(key) + 1);
        std::uint32_t type = 0;
        if (SUCCEEDED(hr))
            hr = readUInt32(stream, &type);
        // Leaves before the switch, so that a type that was never read is not dispatched as 0.
        if (FAILED(hr))
            break;
        switch (static_cast<PropertyValueType>(type)) {
        case PropertyValueType::Int32:
        case PropertyValueType::UInt32: {
            std::uint32_t v = 0;
            hr = readUInt32(stream, &v);
            // The same four bytes serve both types and the cast keeps their bits: 0xFFFFFFFF is -1
            // as Int32 and 4294967295 as UInt32.
            if (SUCCEEDED(hr))
                hr = type == 1 ? set->SetInt32(key, static_cast<std::int32_t>(v)) : set->SetUInt32(key, v);
            break;
        }
        case PropertyValueType::Bool: {
            std::uint8_t b = 0;
            hr = readExactly(stream, &b, 1);
            if (SUCCEEDED(hr))
                hr = set->SetBool(key, b);
            break;
        }
        case PropertyValueType::Double: {
            std::uint64_t bits = 0;
            hr = readUInt64(stream, &bits);
            // The bits are carried over unconverted, so infinities and NaN pass through this step
            // like any other value.
            if (SUCCEEDED(hr))
                hr = set->SetDouble(key, std::bit_cast<double>(bits));
            break;
        }
        case PropertyValueType::Text:
            hr = readCountedUnits(stream, text);
            if (SUCCEEDED(hr))
                hr = set->SetString(key, text);
            break;
        // The size of an unknown type's value is not known, so the next entry cannot be found and
        // loading stops.
        default: hr = E_FAIL; break;
        }
    }
    freeBlock(scratch);
    return hr;
}

// A stored set holds its entries in the table's walk order, newest first
// within a bucket, and reading them front to back turned every bucket round:
// a settings store that was only opened and saved changed its file each
// time. The set read front to back has grown to the bucket count its keys
// reach; emptied (the buckets stay) and filled again from a copy, last key
// to first, it walks as it was stored. A key stored twice keeps its last
// value and the place of its last entry.
HRESULT rebuildStoredOrder(IPropertySet* set, const GrowableArray<char16_t>& keys)
{
    // The copy holds the values while the set is emptied. Its own walk order does not matter, as
    // it is only searched by key.
    Holder<IPropertySet> values;
    VM_RETURN_IF_FAILED(clonePropertySet(set, values.put()));
    // Steps from key to key over the terminators: "a", 0, "bc", 0 has size 5 and is visited at 0
    // and 2. Removing a repeated key a second time does nothing.
    for (std::uint64_t at = 0; at < keys.size(); at += textLength(keys.data() + at) + 1)
        (void)set->Remove(keys.data() + at);
    std::uint64_t end = keys.size();
    while (end > 0) {
        // `end` lies just past a terminator, so `start` begins on it and moves back to the key's
        // first unit. For "a", 0, "bc", 0 it goes from 4 to 2, giving "bc", then from 1 to 0,
        // giving "a". An empty key stays on its own terminator.
        std::uint64_t start = end - 1;
        while (start > 0 && keys[start - 1] != 0)
            --start;
        const char16_t* key = keys.data() + start;
        // Going backwards, the last entry of a repeated key comes first and takes the place; the
        // earlier ones find the key present and are skipped.
        if (!set->FindValue(key)) {
            const PropertyValue* value = values->FindValue(key);
            if (!value)
                return E_UNEXPECTED;
            VM_RETURN_IF_FAILED(set->SetValue(key, *value));
        }
        end = start;
    }
    return S_OK;
}

// Whether an entry can be stored: a type of the form and lengths the reader
// accepts.
HRESULT checkStorable(const StringHolder& key, const PropertyValue& value)
{
    // Relies on the storable types being numbered without gaps from Int32 to Text. A Void entry
    // falls outside, so it makes Save fail.
    if (value.type < PropertyValueType::Int32 || value.type > PropertyValueType::Text)
        return E_FAIL;
    // The lengths are narrowed to 16 bits when written, so they must be checked before that.
    if (stringLength(key) > kPropertySetMaxTextUnits)
        return E_INVALIDARG;
    if (value.type == PropertyValueType::Text && stringLength(value.text) > kPropertySetMaxTextUnits)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT writeEntry(IStream* stream, const StringHolder& key, const PropertyValue& value)
{
    // Comes before the first write, so an entry that cannot be stored adds no bytes of its own.
    // Entries written earlier remain in the stream.
    VM_RETURN_IF_FAILED(checkStorable(key, value));
    const std::uint32_t keyLength = static_cast<std::uint32_t>(stringLength(key));
    VM_RETURN_IF_FAILED(writeUInt16(stream, static_cast<std::uint16_t>(keyLength)));
    VM_RETURN_IF_FAILED(writeUnits(stream, stringText(key), keyLength));
    VM_RETURN_IF_FAILED(writeUInt32(stream, static_cast<std::uint32_t>(value.type)));
    switch (value.type) {
    case PropertyValueType::Int32:
        return writeUInt32(stream, static_cast<std::uint32_t>(variantToInt32(value)));
    case PropertyValueType::UInt32: return writeUInt32(stream, variantToUInt32(value));
    case PropertyValueType::Bool: {
        // Written as exactly 0 or 1, whatever byte the value was set from.
        const std::uint8_t b = variantToBool(value) ? 1 : 0;
        return writeExactly(stream, &b, 1);
    }
    case PropertyValueType::Double:
        return writeUInt64(stream, std::bit_cast<std::uint64_t>(variantToDouble(value)));
    // Only Text gets here, since checkStorable has refused everything outside the listed types.
    default: {
        // An absent text is stored as an empty one.
        const std::uint32_t n = static_cast<std::uint32_t>(stringLength(value.text));
        VM_RETURN_IF_FAILED(writeUInt16(stream, static_cast<std::uint16_t>(n)));
        return writeUnits(stream, stringText(value.text), n);
    }
    }
}

} // namespace

// ---------------------------------------------------------------------------

HRESULT PropertySet::QueryInterface(const IID& iid, void** out)
{
    // A second identifier for the same interface; it is translated, so both give the caller the
    // same IPropertySet.
    if (iid == IID_IPropertySetAlias)
        return queryInterfaces<IPropertySet>(this, iidOf<IPropertySet>(), out);
    return queryInterfaces<IPropertySet>(this, iid, out);
}

HRESULT PropertySet::Clear()
{
    // Keys and values are released at once rather than when their nodes are
    // reused, so a cleared set holds no texts.
    for (auto& node : table_) {
        node.key.reset();
        node.value = PropertyValue{};
    }
    // Must follow the loop: once the table is cleared, a walk no longer reaches the old nodes.
    table_.clear();
    return S_OK;
}

bool PropertySet::Contains(const char16_t* key) { return table_.contains(keyText(key)); }

std::int32_t PropertySet::GetType(const char16_t* key)
{
    const PropertyValue* value = FindValue(key);
    // -1 means that there is no such key.
    return value ? static_cast<std::int32_t>(value->type) : -1;
}

HRESULT PropertySet::SetString(const char16_t* key, const char16_t* text)
{
    PropertyValue value;
    // The text is built before the table is touched, so if this fails an existing entry keeps its
    // old value.
    VM_RETURN_IF_FAILED(value.setText(text));
    return SetValue(key, value);
}

HRESULT PropertySet::SetStringA(const char16_t* key, const char* text)
{
    PropertyValue value;
    VM_RETURN_IF_FAILED(value.setLatin1Text(text));
    return SetValue(key, value);
}

HRESULT PropertySet::SetDouble(const char16_t* key, double v)
{
    PropertyValue value;
    value.setDouble(v);
    return SetValue(key, value);
}

HRESULT PropertySet::SetFloat(const char16_t* key, float v)
{
    PropertyValue value;
    value.setFloat(v);
    return SetValue(key, value);
}

HRESULT PropertySet::SetUInt32(const char16_t* key, std::uint32_t v)
{
    PropertyValue value;
    value.setUInt32(v);
    return SetValue(key, value);
}

HRESULT PropertySet::SetInt32(const char16_t* key, std::int32_t v)
{
    PropertyValue value;
    value.setInt32(v);
    return SetValue(key, value);
}

HRESULT PropertySet::SetBool(const char16_t* key, std::uint8_t v)
{
    PropertyValue value;
    value.setBool(v);
    return SetValue(key, value);
}

// As in the other getters, the fallback is used only when the key is missing; an entry of another
// type is converted, not replaced by the fallback.
float PropertySet::GetFloat(const char16_t* key, float fallback)
{
    const PropertyValue* value = FindValue(key);
    return value ? variantToFloat(*value) : fallback;
}

double PropertySet::GetDouble(const char16_t* key, double fallback)
{
    const PropertyValue* value = FindValue(key);
    return value ? variantToDouble(*value) : fallback;
}

std::int32_t PropertySet::GetInt32(const char16_t* key, std::int32_t fallback)
{
    const PropertyValue* value = FindValue(key);
    return value ? variantToInt32(*value) : fallback;
}

std::uint32_t PropertySet::GetUInt32(const char16_t* key, std::uint32_t fallback)
{
    const PropertyValue* value = FindValue(key);
    return value ? variantToUInt32(*value) : fallback;
}

bool PropertySet::GetBool(const char16_t* key, bool fallback)
{
    const PropertyValue* value = FindValue(key);
    return value ? variantToBool(*value) : fallback;
}

// The fallback is returned as the same pointer, so it must live as long as the caller uses the
// result.
const char16_t* PropertySet::GetString(const char16_t* key, const char16_t* fallback)
{
    const PropertyValue* value = FindValue(key);
    return value ? variantText(*value) : fallback;
}

// Points into the table's node, so callers can change the value in place, as the merging set does.
// Do not keep the pointer past a Remove or Clear, which empty the node and leave it for reuse.
PropertyValue* PropertySet::FindValue(const char16_t* key)
{
    Table::Node* node = table_.find(keyText(key));
    return node ? &node->value : nullptr;
}

HRESULT PropertySet::Remove(const char16_t* key)
{
    Table::Node* node = table_.find(keyText(key));
    // The removed node stays in the table's storage for reuse, so its key and value are released
    // here by hand. A missing key is not an error.
    if (node && table_.remove(node)) {
        node->key.reset();
        node->value = PropertyValue{};
    }
    return S_OK;
}

HRESULT PropertySet::SetValue(const char16_t* key, const PropertyValue& value)
{
    const char16_t* k = keyText(key);
    // An existing entry keeps its node, and with it its place in the walk order; only a new key is
    // inserted. This is why rebuildStoredOrder has to remove the keys before it can reorder them.
    if (Table::Node* node = table_.find(k)) {
        node->value = value;
        return S_OK;
    }
    StringHolder keyString;
    // Made before the insertion, so a failure here leaves the table unchanged.
    VM_RETURN_IF_FAILED(setString(keyString, k));
    return table_.insert(keyString, value);
}

HRESULT PropertySet::Save(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    // The stored count has 32 bits; a larger set is refused before anything is written.
    if (table_.size() > std::numeric_limits<std::uint32_t>::max())
        return E_FAIL;
    VM_RETURN_IF_FAILED(writeUInt32(stream, static_cast<std::uint32_t>(table_.size())));
    for (const auto& node : table_)
        VM_RETURN_IF_FAILED(writeEntry(stream, node.key, node.value));
    return S_OK;
}

// Copies the entries whose key starts with `prefix`, with the prefix cut off, and on request the
// others under their full key. With "cam." the keys "cam.fov" and "size" become "fov" and, if
// `includeOthers` is set, "size". If two keys end up the same, the one walked later wins.
HRESULT PropertySet::GetChild(const char16_t* prefix, bool includeOthers, IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!prefix)
        return E_INVALIDARG;
    Holder<IPropertySet> child;
    VM_RETURN_IF_FAILED(createPropertySet(child.put()));
    const std::size_t prefixLength = textLength(prefix);
    for (const auto& node : table_) {
        const char16_t* key = stringText(node.key);
        if (!key)
            key = u"";
        std::size_t i = 0;
        // A key shorter than the prefix stops at its terminator, which differs from the prefix
        // unit there. An empty prefix matches every key, and a key equal to the prefix becomes the
        // empty key.
        while (i < prefixLength && key[i] == prefix[i])
            ++i;
        if (i == prefixLength)
            VM_RETURN_IF_FAILED(child->SetValue(key + prefixLength, node.value));
        else if (includeOthers)
            VM_RETURN_IF_FAILED(child->SetValue(key, node.value));
    }
    *out = child.detach();
    return S_OK;
}

HRESULT PropertySet::GetEnumerator(IPropertySetEnumerator** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IPropertySetEnumerator, PropertySetEnumerator>(out, this);
}

// ---------------------------------------------------------------------------

HRESULT createPropertySet(IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IPropertySet, PropertySet>(out);
}

HRESULT initPropertySetFromStream(IPropertySet** out, IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    // The holder owns the set until everything has succeeded, so on failure the partly filled set
    // is released and `*out` stays null.
    Holder<IPropertySet> set;
    VM_RETURN_IF_FAILED(createPropertySet(set.put()));
    GrowableArray<char16_t> keys;
    VM_RETURN_IF_FAILED(readEntries(stream, set.get(), keys));
    VM_RETURN_IF_FAILED(rebuildStoredOrder(set.get(), keys));
    *out = set.detach();
    return S_OK;
}

HRESULT clonePropertySet(IPropertySet* source, IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!source)
        return E_INVALIDARG;
    Holder<IPropertySet> copy;
    VM_RETURN_IF_FAILED(createPropertySet(copy.put()));
    Holder<IPropertySetEnumerator> entries;
    VM_RETURN_IF_FAILED(source->GetEnumerator(entries.put()));
    // Works through the interfaces alone, so the source may be any IPropertySet. Inserting in walk
    // order can turn the order within a bucket round, so the copy has the same entries but may
    // walk and save them in another order.
    for (; !entries->IsDone(); entries->Next())
        VM_RETURN_IF_FAILED(copy->SetValue(entries->Key(), *entries->Value()));
    *out = copy.detach();
    return S_OK;
}

} // namespace vm
