// Lazy set combinations of two model selections. A combination keeps both
// operands and answers every question by asking both and combining the
// answers, so uniting a rectangle with a selection of millions of vertices
// costs nothing until a part's points are tested.
//
// An operand is taken as a spatial selection when it answers
// `ISpatialSelection` (a region, another combination), else through its
// per-part rows (`IVertexSelectionParts`) by a selection-set view; an
// object with neither cannot be combined (E_NOTIMPL, no object).
//
// A combination answers, over one reference count:
// - `ISpatialSelection`: the first operand fills the flags of the whole
//   request, then the second is tested in chunks of at most
//   kCombinationChunk points into a work buffer that is combined into the
//   flags (or, and, and-not, exclusive or; every flag 0 or 1);
// - `IRangeState` and `ISpatialBoxTest`: the operands' states (0 none,
//   1 some or unknown, 2 all) combined conservatively: union 2 when either
//   is 2, else 1 when either is nonzero; intersection 1 when either is
//   nonzero; difference 0 only for (0, 2); symmetric difference always 1;
// - `ISelectionSet` (also for the operands' kind) and `ISelectionKind`:
//   count 1, the first operand's kind, the scope the operands share, and
//   set operations that make a new combination over this one and the
//   argument. Here `difference` is this minus the argument.
//
// Operands of different kinds (both with a set face) cannot be combined
// (E_UNEXPECTED). The second operand may offer a progress sink
// (`ISelectionProgress`; `ISelectionProgressTarget` replaces it): a test
// without an index list reports to it the items done before the first
// chunk and after each one.
//
// Point tests may come from several threads: a combination serialises them
// with its lock, since the work buffer is shared.
#pragma once

#include "applications/core/selection/id_set.h"
#include "applications/mesh/selection/part_selection_mask.h"

#include <cstdint>

namespace vm {

// The most points of the second operand one chunk of a combined test asks
// for.
inline constexpr std::uint32_t kCombinationChunk = 1u << 20;

// Where a combined point test has come, in items of the request.
struct ISelectionProgress : IUnknown {
    static constexpr IID IID_ = makeGuid("3F042739-7050-45CD-97ED-C6D3E9BECD34");
    virtual void itemsTested(std::uint32_t done) = 0;
};

// Where a combination reports its progress instead of the sink its second
// operand offers (null: nowhere).
struct ISelectionProgressTarget : IUnknown {
    static constexpr IID IID_ = makeGuid("C4E2A7F1-3B6D-4E85-9A0C-71D5F3B8E264");
    virtual void setProgressSink(ISelectionProgress* sink) = 0;
};

// A point test over listed points: flags[k] for the point at
// points + indices[k] × stride (item indices[k] of the part's rows).
struct IIndexedPointTest : IUnknown {
    static constexpr IID IID_ = makeGuid("5D0E4C69-8B0A-4B8F-9C71-2E6A3F1D5B47");
    virtual HRESULT SelectIndexedPoints(const double origin[3], std::uint32_t part, const PointLayout& layout,
                                        std::uint32_t count, const std::uint32_t* indices, const void* points,
                                        std::uint8_t* flags) = 0;
};

enum class CombinationOperation { SymmetricDifference, Intersection, Difference, Union };

// A lazy combination of `first` and `second` (`Difference`: first minus
// second); its set face in `out`. E_POINTER for a null out, E_INVALIDARG
// for a missing operand, E_NOTIMPL for one that offers neither a spatial
// selection nor rows, E_UNEXPECTED for operands of different kinds.
HRESULT createSelectionCombination(ISelectionSet** out, CombinationOperation operation, IUnknown* first,
                                   IUnknown* second);

// first ^ second, first & second, first & ~second (the first minus the
// second) and first | second, as lazy combinations.
HRESULT combineSelectionsXor(IUnknown* first, IUnknown* second, ISelectionSet** out);
HRESULT combineSelectionsAnd(IUnknown* first, IUnknown* second, ISelectionSet** out);
HRESULT combineSelectionsAndNot(IUnknown* first, IUnknown* second, ISelectionSet** out);
HRESULT combineSelectionsOr(IUnknown* first, IUnknown* second, ISelectionSet** out);

using SelectionCombination = HRESULT (*)(IUnknown* first, IUnknown* second, ISelectionSet** out);

// One combination per set operation of `ISelectionSet`.
struct SelectionCombinations {
    SelectionCombination symmetricDifference = nullptr;
    SelectionCombination intersection = nullptr;
    SelectionCombination difference = nullptr;
    SelectionCombination unite = nullptr;
};

inline constexpr SelectionCombinations kGenericSelectionCombinations{&combineSelectionsXor, &combineSelectionsAnd,
                                                                     &combineSelectionsAndNot, &combineSelectionsOr};

// The conservative state of a combination from its operands' states.
std::int32_t combinedState(CombinationOperation operation, std::int32_t first, std::int32_t second);

} // namespace vm
