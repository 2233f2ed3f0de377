// The model tools' first input handler of the view tool stack: the handler
// interface is its only one and its identity.
#pragma once

#include "applications/app/members/member_interfaces.h"

namespace vm {

class ModelToolHandlerA final : public ComObject<ModelToolHandlerA, IInputHandler> {
public:
    std::int32_t references() const { return referenceCount(); }
};

// E_OUTOFMEMORY, E_POINTER.
HRESULT createModelToolHandlerA(IInputHandler** out);

} // namespace vm
