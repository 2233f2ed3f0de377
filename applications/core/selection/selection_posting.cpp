#include "applications/core/selection/selection_posting.h"

namespace vm {

std::uint32_t selectionModeFromKeys(std::uint32_t) { return 0; }
std::uint32_t selectionModeFromFlags(std::uint32_t) { return 0; }
HRESULT postSelectionFromObject(IUnknown*) { return E_NOTIMPL; }
HRESULT postSelectionOfObjects(IUnknown* const*, std::uint32_t) { return E_NOTIMPL; }
HRESULT postClearSelection() { return E_NOTIMPL; }
HRESULT postDeselectKind(const IID&) { return E_NOTIMPL; }
HRESULT postSelectionByKind(IUnknown*, std::uint32_t) { return E_NOTIMPL; }
HRESULT combineWithSelection(IObjectSelection*, std::uint32_t) { return E_NOTIMPL; }
HRESULT selectIds(std::uint32_t, const std::uint32_t*) { return E_NOTIMPL; }
HRESULT clearSelection() { return E_NOTIMPL; }

} // namespace vm
