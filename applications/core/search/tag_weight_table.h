// TagWeightTable: what an element name (or a word of a "div"'s class
// attribute) means to the help page tokenizer: a weight factor for the
// words inside and a kind that says how the element is read. Names are
// narrow, compared without regard to case, and copied into 1024-byte pages
// the table owns (a name never straddles two pages).
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/containers/hash_table.h"

#include <cstdint>

namespace vm {

enum class HelpTagKind : std::uint32_t {
    Excluded = 0, // pushed; content read but not indexed
    Skipped = 1, // content skipped up to the end tag; nothing pushed
    EmptyElement = 2, // no content and no end tag; nothing pushed
    Indexed = 3, // pushed; words indexed with the weight
    SectionStart = 4, // ends the current section and starts a new one, then as Indexed
    ClassDecides = 5, // kind and weight from the first known word of the class attribute
    Title = 6, // pushed; words form the page title
    NotListed = 7, // a name missing from the table; read as Excluded
};

struct ITagWeightTable : IUnknown {
    static constexpr IID IID_ = makeGuid("85CB7270-3F53-456E-AB00-5C8180A40270");

    // A listed name multiplies `weight` by its factor and gives its kind;
    // any other name leaves the weight and gives NotListed.
    virtual HRESULT lookupTag(const char* name, float* weight, HelpTagKind* kind) = 0;
    // The kind alone (NotListed for a missing name).
    virtual HRESULT tagKind(const char* name, HelpTagKind* kind) = 0;
    // E_INVALIDARG for a null name, E_UNEXPECTED for a name of 1024 bytes or
    // more, E_OUTOFMEMORY.
    virtual HRESULT addTag(const char* name, float weight, HelpTagKind kind) = 0;
};

// The owning object's own identity, answered beside the table interface.
struct ITagWeightTableOwner : IUnknown {
    static constexpr IID IID_ = makeGuid("4D4583D6-4DFA-402E-A874-63D997CC7079");
};

HRESULT createTagWeightTable(ITagWeightTable** out);

// Narrow names without regard to ASCII case (hash over the upper-cased
// bytes), for tables keyed by texts their owner keeps alive.
struct NarrowNoCaseKey {
    using Key = const char*;
    using Lookup = const char*;
    static std::uint32_t hash(Lookup text);
    static std::uint32_t storedHash(const Key& key) { return hash(key); }
    static bool equals(const Key& stored, Lookup text);
};

} // namespace vm
