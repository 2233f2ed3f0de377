// The complement of a vertex selection without a copy: every question is
// put to the wrapped selection and its answer turned into the opposite,
// so inverting a selection of millions of vertices costs nothing and
// inverting twice answers as the first selection did.
//
// The view has four faces over one reference count: the per-part rows
// (`IVertexSelectionParts`: flags inverted, counts complemented), the
// complement source (`IComplementSource`: the wrapped selection), the set
// face (`ISelectionSet`, also answered for the vertex selection's kind)
// and, only when the wrapped selection has one, the range state
// (`IRangeState`, 0 and 2 swapped). The set operations and the
// containment test read the argument's rows through its rows or per-part
// face; each combination is a new vertex selection over the wrapped
// selection's layout.
#pragma once

#include "applications/mesh/selection/model_selection.h"

#include <cstdint>

namespace vm {

// The selection a complement view inverts.
struct IComplementSource : IUnknown {
    static constexpr IID IID_ = makeGuid("BB52F1F8-101A-4497-A379-73C8B1B15612");
    // One reference; E_POINTER for a null out, E_FAIL when there is none.
    virtual HRESULT complementedSelection(ISelectionSet** out) = 0;
};

// The three-valued state of a range of a part's items: 0 none selected,
// 1 some or unknown, 2 all selected.
struct IRangeState : IUnknown {
    static constexpr IID IID_ = makeGuid("B3637D01-65CE-4A78-B312-F23E529E6CF2");
    virtual std::int32_t rangeState(std::uint32_t part, std::uint32_t count, const std::uint32_t* indices) = 0;
};

// Wraps `ownedSet`, whose reference the call takes over on every path
// (also on failure). E_INVALIDARG for a null set; E_NOINTERFACE for a set
// without per-part vertex rows or without the vertex selection's set face.
HRESULT createInvertedSelection(ISelectionSet** out, ISelectionSet* ownedSet);

} // namespace vm
