/*
 * Each merge is a lookup followed by one of four private templates, for equality, prefix, real and
 * integer merges. The public methods hand their template the key, the test to apply and a lambda
 * that calls the set's ordinary typed setter, which runs when the key is absent. A present entry
 * is changed in place through the pointer FindValue returns, so no second entry is made for it.
 * Void is final for the templates: once a key has met a conflict, none of them gives it a value
 * again, however many merges follow. The only state is the inherited table.
 */
#include "applications/core/properties/merging_property_set.h"

#include <cmath>
#include <cstdint>

namespace vm {
namespace {

using Type = PropertyValueType;

// One text unit of either argument form: 8-bit characters are sign-extended.
struct WideUnits {
    // Borrowed, and terminated by a zero unit: the comparison loops have no length and stop at the
    // terminator.
    const char16_t* text;
    char16_t operator[](std::uint64_t i) const { return text[i]; }
    bool null() const { return text == nullptr; }
};
struct NarrowUnits {
    const char* text;
    char16_t operator[](std::uint64_t i) const
    {
        // The cast through signed char gives the same unit whether the compiler's plain char is
        // signed or not.
        return char16_t(std::uint16_t(std::int16_t(static_cast<signed char>(text[i]))));
    }
    bool null() const { return text == nullptr; }
};

// Both bases bring their own IUnknown methods, so the class overrides all three to give the object
// one identity and one reference count.
class MergingPropertySet final : public PropertySet, public IPropertySetMerge {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // Only the added interface is answered here; all other identifiers go to the base. The
        // cast matters, because the second base lies at another address than the object's first
        // one. A null `out` gives S_OK and takes no reference.
        if (iid == iidOf<IPropertySetMerge>()) {
            if (out) {
                *out = static_cast<IPropertySetMerge*>(this);
                AddRef();
            }
            return S_OK;
        }
        return PropertySet::QueryInterface(iid, out);
    }
    std::uint32_t AddRef() override { return PropertySet::AddRef(); }
    std::uint32_t Release() override { return PropertySet::Release(); }

    HRESULT MergeVoid(const char16_t* key) override
    {
        // An absent key is inserted as Void rather than left out: a later merge into an absent key
        // would store its argument as if it were the first item's value.
        if (PropertyValue* entry = FindValue(key))
            return entry->clear();
        return SetValue(key, PropertyValue{});
    }

    HRESULT MergeEqualString(const char16_t* key, const char16_t* text) override
    {
        return mergeEqualText(key, WideUnits{text}, [&] { return SetString(key, text); });
    }
    HRESULT MergeEqualStringA(const char16_t* key, const char* text) override
    {
        return mergeEqualText(key, NarrowUnits{text}, [&] { return SetStringA(key, text); });
    }
    HRESULT MergeEqualDouble(const char16_t* key, double value) override
    {
        return mergeEqual(
            key, [&](const PropertyValue& v) { return variantToDouble(v) == value; },
            [&] { return SetDouble(key, value); });
    }
    HRESULT MergeEqualFloat(const char16_t* key, float value) override
    {
        // Compared in float precision: a held double 0.1 is narrowed first and so equals 0.1f,
        // which it would not if both were compared as doubles.
        return mergeEqual(
            key, [&](const PropertyValue& v) { return variantToFloat(v) == value; },
            [&] { return SetFloat(key, value); });
    }
    HRESULT MergeEqualUInt32(const char16_t* key, std::uint32_t value) override
    {
        return mergeEqual(
            key, [&](const PropertyValue& v) { return variantToUInt32(v) == value; },
            [&] { return SetUInt32(key, value); });
    }
    HRESULT MergeEqualInt32(const char16_t* key, std::int32_t value) override
    {
        return mergeEqual(
            key, [&](const PropertyValue& v) { return variantToInt32(v) == value; },
            [&] { return SetInt32(key, value); });
    }
    HRESULT MergeEqualBool(const char16_t* key, std::uint8_t value) override
    {
        return mergeEqual(
            key, [&](const PropertyValue& v) { return std::uint8_t(variantToBool(v)) == value; },
            [&] { return SetBool(key, value); });
    }

    HRESULT MergePrefixString(const char16_t* key, const char16_t* text) override
    {
        return mergePrefix(key, WideUnits{text}, false, [&] { return SetString(key, text); });
    }
    HRESULT MergePrefixStringA(const char16_t* key, const char* text) override
    {
        return mergePrefix(key, NarrowUnits{text}, true, [&] { return SetStringA(key, text); });
    }

    HRESULT MergeMaxDouble(const char16_t* key, double value) override
    {
        return mergeReal(key, value, true, [&] { return SetDouble(key, value); });
    }
    // Widening a float to double is exact, so the comparison in mergeReal loses nothing.
    HRESULT MergeMaxFloat(const char16_t* key, float value) override
    {
        return mergeReal(key, double(value), true, [&] { return SetFloat(key, value); });
    }
    HRESULT MergeMinDouble(const char16_t* key, double value) override
    {
        return mergeReal(key, value, false, [&] { return SetDouble(key, value); });
    }
    HRESULT MergeMinFloat(const char16_t* key, float value) override
    {
        return mergeReal(key, double(value), false, [&] { return SetFloat(key, value); });
    }
    HRESULT MergeMaxUInt32(const char16_t* key, std::uint32_t value) override
    {
        return mergeInteger(
            key, Type::UInt32, value > readUInt(key), [&] { return SetUInt32(key, value); },
            [&](PropertyValue& v) { return v.setUInt32(value); });
    }
    HRESULT MergeMinUInt32(const char16_t* key, std::uint32_t value) override
    {
        // This argument is evaluated before mergeInteger looks for the entry. For an absent key it
        // is `value < 0`, which is false, yet the value is still stored, since mergeInteger tests
        // for the entry before it uses the flag.
        return mergeInteger(
            key, Type::UInt32, value < readUInt(key), [&] { return SetUInt32(key, value); },
            [&](PropertyValue& v) { return v.setUInt32(value); });
    }
    HRESULT MergeMaxInt32(const char16_t* key, std::int32_t value) override
    {
        return mergeInteger(
            key, Type::Int32, value > readInt(key), [&] { return SetInt32(key, value); },
            [&](PropertyValue& v) { return v.setInt32(value); });
    }
    HRESULT MergeMinInt32(const char16_t* key, std::int32_t value) override
    {
        return mergeInteger(
            key, Type::Int32, value < readInt(key), [&] { return SetInt32(key, value); },
            [&](PropertyValue& v) { return v.setInt32(value); });
    }

private:
    // Reads the number without checking the entry's type; the 0 for an absent key is a filler.
    // Both are harmless only because mergeInteger ignores the comparison when the entry is absent
    // or of another type.
    std::uint32_t readUInt(const char16_t* key)
    {
        const PropertyValue* v = FindValue(key);
        return v ? v->uint32() : 0;
    }
    std::int32_t readInt(const char16_t* key)
    {
        const PropertyValue* v = FindValue(key);
        return v ? v->int32() : 0;
    }

    template <class Equal, class Store>
    HRESULT mergeEqual(const char16_t* key, Equal equal, Store store)
    {
        PropertyValue* entry = FindValue(key);
        if (!entry)
            return store();
        // Tested before `equal`, so that a Void entry is never converted to a number and taken for
        // a match.
        if (entry->type == Type::Void)
            return S_FALSE;
        if (!equal(*entry))
            return entry->clear();
        return S_OK;
    }

    template <class Units, class Store>
    HRESULT mergeEqualText(const char16_t* key, Units units, Store store)
    {
        return mergeEqual(
            key,
            [&](const PropertyValue& v) {
                if (v.type != Type::Text)
                    return false;
                const char16_t* held = stringText(v.text);
                // An absent text equals only another absent one, not an empty one. The test also
                // keeps null pointers out of the loop below.
                if (!held || units.null())
                    return !held && units.null();
                // Stops at the first difference, so it cannot run past the shorter text: with "ab"
                // and "abc", unit 2 is 0 against 'c' and the result is false.
                for (std::uint64_t i = 0;; ++i) {
                    if (held[i] != units[i])
                        return false;
                    if (held[i] == 0)
                        return true;
                }
            },
            store);
    }

    template <class Units, class Store>
    HRESULT mergePrefix(const char16_t* key, Units units, bool keepTextless, Store store)
    {
        PropertyValue* entry = FindValue(key);
        if (!entry)
            return store();
        if (entry->type == Type::Void)
            return S_FALSE;
        if (entry->type != Type::Text)
            return entry->clear();
        const char16_t* held = stringText(entry->text);
        // With an absent text on either side there is nothing to shorten. Two absent texts keep
        // the entry only if `keepTextless` is set, which the 8-bit form does and the wide form
        // does not.
        if (!held || units.null()) {
            if (keepTextless && !held && units.null())
                return S_OK;
            return entry->clear();
        }
        std::uint64_t n = 0;
        // Testing `held[n]` for 0 ends the walk when both texts end together; if only one ends,
        // the units differ there.
        while (held[n] != 0 && held[n] == units[n])
            ++n;
        // Two empty texts also match, but with n = 0 they share no unit, so they go on to the next
        // test and the entry becomes Void.
        if (held[n] == 0 && units[n] == 0 && n != 0)
            return S_OK;
        if (n == 0)
            return entry->clear();
        // The prefix is copied before the entry is touched, because `held` points into the entry's
        // own text. "Part 12" merged with "Part 17" gives n = 6 and leaves "Part 1"; if the copy
        // fails, the old text stays.
        StringHolder shorter;
        VM_RETURN_IF_FAILED(setStringN(shorter, held, n));
        return entry->setTextObject(shorter.get());
    }

    template <class Store>
    HRESULT mergeReal(const char16_t* key, double value, bool maximum, Store store)
    {
        PropertyValue* entry = FindValue(key);
        if (!entry)
            return store();
        if (entry->type != Type::Double) {
            entry->clear();
            return S_FALSE;
        }
        const double held = entry->real();
        // Comparisons with NaN are false, so a NaN argument needs its own test to get in. Once
        // held, it stays against every number, for the maximum and the minimum alike.
        if (std::isnan(value) || (maximum ? value > held : value < held))
            return entry->setDouble(value);
        return S_OK;
    }

    template <class Store, class Replace>
    HRESULT mergeInteger(const char16_t* key, Type type, bool better, Store store, Replace replace)
    {
        PropertyValue* entry = FindValue(key);
        if (!entry)
            return store();
        if (entry->type != type) {
            entry->clear();
            return S_FALSE;
        }
        // An equal value is not better, so the entry is left alone and the result is still S_OK.
        return better ? replace(*entry) : S_OK;
    }
};

} // namespace

// The caller reaches the merge methods by querying the returned set for IPropertySetMerge.
HRESULT createMergingPropertySet(IPropertySet** out) { return createObject<IPropertySet, MergingPropertySet>(out); }

} // namespace vm
