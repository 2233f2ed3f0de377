// The commands subsystem's two input handlers of the tool stacks. Both are
// identified by the handler interface and choose the cursor while active.
// A handler holds the command it runs and the view it runs it for; the
// last release lets go of the view first, then of the command.
#pragma once

#include "applications/app/context/member_interfaces.h"

namespace vm {

class CommandHandler final : public ComObject<CommandHandler, IInputHandler, ICursorProvider> {
public:
    // Each keeps the object with a reference; null lets go of the previous.
    void setCommand(IUnknown* command) { command_.retain(command); }
    void setView(IUnknown* view) { view_.retain(view); }
    IUnknown* command() const { return command_.get(); }
    IUnknown* view() const { return view_.get(); }
    std::int32_t references() const { return referenceCount(); }

private:
    // Members go in the reverse of this order: the view, then the command.
    Holder<IUnknown> command_;
    Holder<IUnknown> view_;
};

// Each E_OUTOFMEMORY, E_POINTER.
HRESULT createCommandHandlerA(IInputHandler** out);
HRESULT createCommandHandlerB(IInputHandler** out);

} // namespace vm
