#include "applications/frame/main_frame_ortho_properties.h"

#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/frame/main_frame.h"
#include "applications/frame/main_frame_reactions.h"
#include "platform/ui/input_state.h"

namespace vm {

namespace {

// Whether one of the set's ids names an ortho projection: the map views'
// objects travel in sets of the same kind, and are none of the
// properties' business.
bool namesOrthoProjection(IComponentStore* components, IDocumentSet* set)
{
    DocumentSetIterator it;
    for (set->begin(it); it.node; it.table->next(it)) {
        Holder<IComponentEntry> entry;
        Holder<IOrthoDocument> ortho;
        if (SUCCEEDED(findOrthoDocumentById(components, it.node->key, entry.put(), ortho.put())))
            return true;
    }
    return false;
}

} // namespace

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
    const AppServices services(context_);
    IDocumentSet* projections = borrowInterface<IDocumentSet>(subset);
    if (projections && namesOrthoProjection(services.components.get(), projections))
        (void)openOrthoPropertiesPanel(services, projections, orthoHooks_);
    else
        closeOrthoProperties();
}

void ContextSceneReactions::closeOrthoProperties() { (void)closeOrthoPropertiesPanel(AppServices(context_)); }

} // namespace vm
