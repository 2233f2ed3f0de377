// The model tools' input handler that only the standard navigation style
// puts on the view tool stack (the other model-tool handler, with a button
// mask, is on both): the handler interface is its only one and its identity.
#pragma once

#include "applications/app/context/member_interfaces.h"

namespace vm {

class ModelToolStandardHandler final : public ComObject<ModelToolStandardHandler, IInputHandler> {
public:
    std::int32_t references() const { return referenceCount(); }
};

// E_OUTOFMEMORY, E_POINTER.
HRESULT createModelToolStandardHandler(IInputHandler** out);

} // namespace vm
