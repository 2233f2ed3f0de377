// The tool sets the widget manager activates when the selection fits
// them (widget_manager.h): a node tool set, which fits a selection holding
// the scene node of its name (the reconstruction, the reconstruction box),
// and a kind tool set, which fits a selection whose every item answers its
// kind. Both keep their tools in the order added and activate them at
// their level.
//
// User-interface thread only.
#pragma once

#include "applications/render/tools/widget_manager.h"

#include <cstdint>

namespace vm {

// What a node tool set answers for a selection that fits.
inline constexpr std::uint32_t kNodeToolSetPriority = 1000;

// A set that fits (with 1000) when some item of the selection is a scene
// node named `nodeName`; a node without a name counts as the empty name.
// The name is kept by pointer, not copied: a literal or other text that
// outlives the set. E_POINTER for a null out, E_INVALIDARG for a null name.
HRESULT createNodeHitWidget(IToolSet** out, const char16_t* nodeName, std::uint32_t level = kToolWidgetLevel);

// A set at level 1 that fits, with `priority`, a selection of which at
// least one item can be read and every item read answers `kind`. A zero
// kind never fits (the set is then only activated directly), nor does a
// null or empty selection. E_POINTER for a null out.
HRESULT createKindHitWidget(IToolSet** out, const GUID& kind = GUID{}, std::uint32_t priority = 0);

} // namespace vm
