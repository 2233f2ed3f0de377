// The pivot node ("Pivot"): a plain node whose kind lets the application
// context tell its transform changes from those of other nodes.
#pragma once

#include "applications/render/scene/scene_interfaces.h"

namespace vm {

// The pivot's marker interface: no operations of its own.
struct IPivotNode : IUnknown {
    static constexpr IID IID_ = kPivotNodeKind;
};

HRESULT createPivotNode(IPivotNode** out);

} // namespace vm
