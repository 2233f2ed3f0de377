// The input handler shape shared by the panels subsystem's two handlers and
// the model tools' second one: an identity, the handler interface, a 32-bit
// button mask given at creation and one held object (the panel or tool the
// handler passes its input to), released at the last release.
#pragma once

#include "applications/app/context/member_interfaces.h"

#include <cstdint>

namespace vm {

class PanelHandler final : public ComObject<PanelHandler, IPanelInputHandler, IInputHandler> {
public:
    HRESULT init(std::int32_t buttonMask)
    {
        buttonMask_ = buttonMask;
        return S_OK;
    }
    std::int32_t buttonMask() const { return buttonMask_; }
    // Keeps `target` with a reference (null lets go of the previous one).
    void setTarget(IUnknown* target) { target_.retain(target); }
    IUnknown* target() const { return target_.get(); }
    std::int32_t references() const { return referenceCount(); }

private:
    std::int32_t buttonMask_ = 0;
    Holder<IUnknown> target_;
};

// Each E_OUTOFMEMORY, E_POINTER.
HRESULT createPanelHandlerA(IInputHandler** out, std::int32_t buttonMask);
HRESULT createPanelHandlerB(IInputHandler** out, std::int32_t buttonMask);
HRESULT createModelToolHandlerB(IInputHandler** out, std::int32_t buttonMask);

} // namespace vm
