// The generic set combinations of two model selections, for selections that
// cannot combine themselves: each takes the first side through a
// selection-set view (`wrapSelectionSet`) and the second as a view directly
// or through its rows, and answers a new model selection.
//
// Not built yet: every combination answers E_NOTIMPL with a null result,
// so a caller that falls back on them reports the operation as not done.
#pragma once

#include "applications/core/selection/id_set.h"

namespace vm {

// first ^ second, first & second, first & ~second (the first minus the
// second) and first | second. E_POINTER for a null out.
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

} // namespace vm
