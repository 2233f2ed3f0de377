// How a newly picked selection combines with the current one. Every step
// builds a new selection (inputs never change) and keeps the members it
// keeps in their order. A member is typed when it answers `ISelectionSet`;
// two typed members are of one kind when their kinds are equal and of one
// scope when their scopes are equal too.
//
// Modes: 0 replace, 1 union, 2 intersection, 3 difference, 4 symmetric
// difference; the replace-kind step (mode 5) and the removal of a kind
// stand alone.
#pragma once

#include "applications/core/selection/object_selection.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kSelectReplace = 0;
inline constexpr std::uint32_t kSelectUnion = 1;
inline constexpr std::uint32_t kSelectIntersection = 2;
inline constexpr std::uint32_t kSelectDifference = 3;
inline constexpr std::uint32_t kSelectSymmetricDifference = 4;
inline constexpr std::uint32_t kSelectReplaceKind = 5;

// The selection holder's current object as a selection (an object that is
// not one becomes its only member); null when nothing is held or it cannot
// be read.
Holder<IObjectSelection> currentHeldSelection();

// One-member steps over `current` (null: no current selection). Each
// returns a new selection with one reference in `out`; E_POINTER for a null
// out, E_INVALIDARG for a null object, a set operation's failure as it
// came.
//
// Union: a typed object is united into the same-kind member of its scope in
// place (an empty union drops it), replaces a same-kind member of another
// scope (an empty object drops it), or is appended; an untyped object moves
// to the end. Without a current selection: the object alone.
HRESULT unionSelection(IObjectSelection* current, IUnknown* object, IObjectSelection** out);
// The same-kind member of the object's scope intersected with the object,
// alone (the empty selection when nothing is left or no member matches);
// an untyped object alone when it is a member. E_FAIL without a current
// selection.
HRESULT intersectSelection(IObjectSelection* current, IUnknown* object, IObjectSelection** out);
// The same-kind member of the object's scope without the object's elements,
// alone (or the empty selection); an untyped object is taken out and the
// other members kept. E_FAIL without a current selection.
HRESULT subtractSelection(IObjectSelection* current, IUnknown* object, IObjectSelection** out);
// As the union with the symmetric difference (an empty result is dropped);
// an untyped object is taken out when it is a member, else appended.
// Without a current selection: the object alone.
HRESULT symmetricDifferenceSelection(IObjectSelection* current, IUnknown* object, IObjectSelection** out);
// A typed object first, then the members of other kinds; an untyped object
// after the other members. Without a current selection: the object alone.
HRESULT replaceKindInSelection(IObjectSelection* current, IUnknown* object, IObjectSelection** out);
// The members that do not answer `iid`. E_INVALIDARG without a selection.
HRESULT removeKindFromSelection(IObjectSelection* current, const IID& iid, IObjectSelection** out);

// Every member of `incoming` combined into `current` by `mode` (0 to 4),
// one step after the other. With no current selection or mode 0 the
// incoming selection itself (intersection and difference: E_FAIL); with
// no incoming selection the current one itself (intersection: E_FAIL).
// E_NOTIMPL for another mode. A step that leaves nothing makes the next
// step see no current selection; a member that cannot be read ends the
// loop with what was made so far.
HRESULT combineSelection(IObjectSelection* incoming, IObjectSelection* current, std::uint32_t mode,
                         IObjectSelection** out);

// The same steps over the selection holder's current selection (read
// through the registered context; a held object that is not a selection
// counts as its only member): mode 0 the object alone, 1 to 4 the step,
// E_NOTIMPL otherwise.
HRESULT buildSelectionByMode(IUnknown* object, std::uint32_t mode, IObjectSelection** out);
HRESULT unionWithCurrent(IUnknown* object, IObjectSelection** out);
HRESULT intersectWithCurrent(IUnknown* object, IObjectSelection** out);
HRESULT subtractFromCurrent(IUnknown* object, IObjectSelection** out);
HRESULT symmetricDifferenceWithCurrent(IUnknown* object, IObjectSelection** out);
HRESULT replaceKindInCurrent(IUnknown* object, IObjectSelection** out);

// The object's selection-set face: E_POINTER for a null out, E_FAIL for a
// null object, else its answer for `ISelectionSet`.
HRESULT querySelectionSet(IUnknown* object, ISelectionSet** out);

} // namespace vm
