// The rig naming rule of rig imports ("#rig\#pose\#camera.*"): the tokens
// "#rig", "#pose" and "#camera" stand for parts of an image path, the text
// between them must appear literally, and a final extension list (".*" or
// ".jpg;.png") restricts the file types. A rule is parsed once and then
// matched against every path from the path's end backwards. The rig list
// is the name-keyed table in which the rig setup keeps the rigs it found.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/hash_table.h"

#include <cstdint>

namespace vm {

enum class RigRuleSegmentKind : std::uint32_t {
    Rig = 0,
    Pose = 1,
    Camera = 2,
    Literal = 3,
    Extensions = 4,
};

struct RigRuleSegment {
    RigRuleSegmentKind kind = RigRuleSegmentKind::Literal;
    // Into the rule's own text; null and 0 for tokens. An extension list
    // runs to the end of the rule text.
    const char16_t* text = nullptr;
    std::uint64_t length = 0;
};

inline constexpr std::uint32_t kRigRuleMaxSegments = 7;

struct RigNameRule {
    std::uint32_t segmentCount = 0;
    RigRuleSegment segments[kRigRuleMaxSegments];
    StringHolder text;
};

// E_INVALIDARG for a text without segments, one whose tokens and literals do
// not alternate, one ending in text after its last token that does not begin
// with ".", or one of more segments than the table holds (a token may occur
// twice). A failed parse leaves the segment count 0.
HRESULT parseRigNameRule(RigNameRule& rule, const char16_t* text);

// Fills the texts of the tokens the rule holds (outputs of tokens the match
// did not reach stay as they were). E_INVALIDARG for a null path, E_FAIL
// when the path does not fit, E_UNEXPECTED for an extension list that does
// not stand last, E_NOTIMPL for an unknown segment kind.
HRESULT matchRigNameRule(const RigNameRule& rule, const char16_t* path, StringHolder* rig, StringHolder* pose,
                         StringHolder* camera);

// The rig list's name map: each node holds a name and the index of its
// entry. A walk visits the buckets in ascending order and each chain from
// its head (`it.table->next(it)` steps on; `it.node` is null at the end).
using RigNameMap = NameMap<std::uint32_t>;
using RigListIterator = RigNameMap::ConstIterator;

struct IRigList : IUnknown {
    static constexpr IID IID_ = makeGuid("6B2F41D8-0C7A-4E53-9A1E-72D4C8B05F3A");
    // Appends an entry and maps the name to it; a later entry of the same
    // name hides the earlier one from find. A null name counts as empty.
    virtual HRESULT add(const char16_t* name, const GUID& rig, const GUID& instance, std::int32_t value) = 0;
    // E_FAIL when the list is empty or has no entry of the name.
    virtual HRESULT find(const char16_t* name, GUID* rig, GUID* instance, std::int32_t* value) = 0;
    virtual std::uint32_t getEntryCount() = 0;
    // A walk over every mapped name, both entries of a name added twice
    // included, positioned at the first non-empty bucket (`it.node` null
    // for an empty list). Valid until the next add.
    virtual HRESULT first(RigListIterator* it) = 0;
    // The entry of an index a walk's node holds; E_INVALIDARG past the end.
    virtual HRESULT getEntry(std::uint32_t index, GUID* rig, GUID* instance, std::int32_t* value) = 0;
};

// E_POINTER for a null out pointer.
HRESULT createRigListObject(IRigList** out);

} // namespace vm
