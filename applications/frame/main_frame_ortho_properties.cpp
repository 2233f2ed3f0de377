#include "applications/frame/main_frame_ortho_properties.h"

#include "applications/frame/main_frame.h"
#include "applications/frame/main_frame_reactions.h"
#include "platform/ui/input_state.h"

namespace vm {

OrthoPropertiesHooks frameOrthoPropertiesHooks(MainFrame& frame)
{
    OrthoPropertiesHooks hooks;
    hooks.altHeld = [&frame] { return (frame.inputState().modifiers() & kModifierAlt) != 0; };
    hooks.activateDirection = [&frame](const GUID& id) { return showFrameOrthoDirection(frame, id); };
    return hooks;
}

HRESULT showFrameOrthoDirection(MainFrame& frame, const GUID& id)
{
    (void)frame;
    (void)id;
    return S_FALSE;
}

void ContextSceneReactions::openOrthoPropertiesFor(IUnknown* subset)
{
    if (IDocumentSet* projections = borrowInterface<IDocumentSet>(subset))
        (void)openOrthoPropertiesPanel(AppServices(context_), projections, orthoHooks_);
}

void ContextSceneReactions::closeOrthoProperties() { (void)closeOrthoPropertiesPanel(AppServices(context_)); }

} // namespace vm
