// The merging property set: a PropertySet that also answers
// IPropertySetMerge, with which the property panels compute what several
// selected items share. The caller clears the set, then merges each
// property of every selected item into it; each key ends with the common
// value, a common text prefix, the smallest or the largest value, or Void,
// which stands for "mixed" (and makes the set unsavable).
//
// Each merge into an absent key stores its argument through the set's
// setter of that type. Into a present key:
// - equality merges keep an equal entry and make a different one Void;
//   numbers compare after the entry is converted to the argument's type (an
//   Int32 3 equals a double 3.0), NaN differs from everything; texts are
//   equal only to a Text entry of the same units;
// - prefix merges shorten a Text entry to the units it shares with the
//   argument, or make it Void when they share none;
// - maximum and minimum merges need the entry to hold the argument's stored
//   type (Double for doubles and floats, UInt32, Int32), else it becomes
//   Void; a NaN argument replaces the stored value.
// A merge returns S_FALSE when the key was already Void (and stays so) or
// a maximum or minimum merge made it Void; S_OK otherwise, or a setter's or
// a string's failure.
#pragma once

#include "applications/core/properties/property_set.h"

#include <cstdint>

namespace vm {

struct IPropertySetMerge : IUnknown {
    static constexpr IID IID_ = makeGuid("F8128EA5-11C7-4A84-AE4F-A51527ADC2C4");

    virtual HRESULT MergeVoid(const char16_t* key) = 0;
    virtual HRESULT MergeEqualString(const char16_t* key, const char16_t* text) = 0;
    virtual HRESULT MergeEqualStringA(const char16_t* key, const char* text) = 0;
    virtual HRESULT MergeEqualDouble(const char16_t* key, double value) = 0;
    virtual HRESULT MergeEqualFloat(const char16_t* key, float value) = 0;
    virtual HRESULT MergeEqualUInt32(const char16_t* key, std::uint32_t value) = 0;
    virtual HRESULT MergeEqualInt32(const char16_t* key, std::int32_t value) = 0;
    virtual HRESULT MergeEqualBool(const char16_t* key, std::uint8_t value) = 0;
    virtual HRESULT MergePrefixString(const char16_t* key, const char16_t* text) = 0;
    virtual HRESULT MergePrefixStringA(const char16_t* key, const char* text) = 0;
    virtual HRESULT MergeMaxDouble(const char16_t* key, double value) = 0;
    virtual HRESULT MergeMaxFloat(const char16_t* key, float value) = 0;
    virtual HRESULT MergeMaxUInt32(const char16_t* key, std::uint32_t value) = 0;
    virtual HRESULT MergeMaxInt32(const char16_t* key, std::int32_t value) = 0;
    virtual HRESULT MergeMinDouble(const char16_t* key, double value) = 0;
    virtual HRESULT MergeMinFloat(const char16_t* key, float value) = 0;
    virtual HRESULT MergeMinUInt32(const char16_t* key, std::uint32_t value) = 0;
    virtual HRESULT MergeMinInt32(const char16_t* key, std::int32_t value) = 0;
};

// A new empty merging set with one reference, handed out through its
// IPropertySet. E_POINTER for a null out, E_OUTOFMEMORY.
HRESULT createMergingPropertySet(IPropertySet** out);

} // namespace vm
