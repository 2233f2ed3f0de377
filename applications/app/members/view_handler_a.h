// The views subsystem's first input handler of the view tool stack. Its
// identity interface has only the common operations, so a query for
// IUnknown must give that interface and not the handler one.
#pragma once

#include "applications/app/members/member_interfaces.h"

namespace vm {

class ViewHandlerA final : public ComObject<ViewHandlerA, IViewHandlerA, IInputHandler> {
public:
    std::int32_t references() const { return referenceCount(); }
};

// E_OUTOFMEMORY, E_POINTER.
HRESULT createViewHandlerA(IInputHandler** out);

} // namespace vm
