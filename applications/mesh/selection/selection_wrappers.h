// Two wrappers that let one model selection stand in for another.
//
// The model-selection wrapper forwards the per-part rows
// (`IVertexSelectionParts`) and the set face (`ISelectionSet`, also
// answered for the vertex selection's kind) of the selection it wraps,
// unchanged. A set operation the wrapped selection cannot perform (its own
// call fails) is done instead by the generic combination of the same
// operation over the wrapped rows and the other selection
// (`SelectionCombinations`, the generic ones unless the caller hands
// others), and that result is answered.
//
// The selection-set view presents a selection's rows as a selection set,
// the form in which the generic combinations take their operands: one read
// entry point (`apply`), the bounds of the selection's set face (its scope
// and stamp) as they were when it was attached, its range state
// (`IRangeState`, 1 "some or unknown" when the selection has none) and a
// pending consecutive range that the next read without an index list
// enumerates, in lists of at most 16,384 indices.
//
// Neither wrapper is synchronised: each is made and used on one thread.
#pragma once

#include "applications/mesh/selection/inverted_selection.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/selection_combinations.h"

#include <cstdint>

namespace vm {

// The most indices one read of a pending range hands the wrapped rows.
inline constexpr std::uint32_t kSelectionRangeChunk = 16384;

struct IModelSelectionWrapper : IUnknown {
    static constexpr IID IID_ = makeGuid("5B01413D-E6B6-4294-A22D-E82CCB66AE15");
    // Wraps `selection` in place of the one held. E_INVALIDARG for a null
    // selection, E_NOINTERFACE for one without the set face: the wrapper is
    // unchanged in both cases.
    virtual HRESULT attach(IVertexSelectionParts* selection) = 0;
};

struct ISelectionSetView : IUnknown {
    static constexpr IID IID_ = makeGuid("63A4F3C3-E656-4246-961D-523569268BDC");
    // Views `selection` in place of the one held and forgets a pending
    // range; the bounds are zero for a selection without the set face.
    // E_INVALIDARG for a null selection (the view unchanged).
    virtual HRESULT attach(IVertexSelectionParts* selection) = 0;
    // The flags of `count` items of part `part` into `out`: of the listed
    // items when `indices` is given; otherwise of the pending range's items
    // (E_INVALIDARG, nothing read, when the range runs past the part's
    // length), or without a range pending of the part's first `count`
    // items. Each call ends the pending range. The wrapped rows' result,
    // for a range the first failure or the last result.
    virtual HRESULT apply(std::uint32_t part, std::uint32_t count, const std::uint32_t* indices, std::uint8_t* out) = 0;
    // The first item of the range the next read without a list takes; -1
    // (or any start beyond the part's length) for none.
    virtual void setRangeStart(std::int32_t start) = 0;
    // The scope and the stamp of the selection's set face when attached.
    virtual const GUID& firstBounds() = 0;
    virtual const GUID& secondBounds() = 0;
};

// A wrapper of `selection` (E_INVALIDARG without one, E_NOINTERFACE for one
// without the set face) that falls back on `fallback`; the wrapper's set
// face in `out`. A combination missing from `fallback` answers E_NOTIMPL.
HRESULT createModelSelectionWrapper(ISelectionSet** out, IVertexSelectionParts* selection,
                                    const SelectionCombinations& fallback = kGenericSelectionCombinations);

// A selection-set view of `selection`; E_INVALIDARG without one.
HRESULT wrapSelectionSet(ISelectionSetView** out, IVertexSelectionParts* selection);

} // namespace vm
