/*
 * Ties the ortho properties panel to the main window. A selection change opens the panel when the
 * selected set names an ortho projection and closes it otherwise. The hooks let the panel read the
 * Alt key and ask for the direction tool, which is looked up by projection id and shown by a
 * queued task.
 */
#include "applications/frame/main_frame_ortho_properties.h"

#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/frame/main_frame.h"
#include "applications/frame/main_frame_reactions.h"
#include "applications/frame/main_frame_region.h"
#include "applications/frame/ortho_tool_wiring.h"
#include "applications/ui/panels/ortho_direction_tool.h"
#include "platform/ui/input_state.h"

namespace vm {

namespace {

// Whether one of the set's ids names an ortho projection: the map views'
// objects travel in sets of the same kind, and are none of the
// properties' business.
bool namesOrthoProjection(IComponentStore* components, IDocumentSet* set)
{
    // The first match settles it, so a set that mixes projections with other objects counts; an
    // empty set does not. The set must not be null.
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

OrthoPropertiesHooks frameOrthoPropertiesHooks(MainFrame& frame, ApplicationContext& context)
{
    OrthoPropertiesHooks hooks;
    // The modifiers are read at each call, so the answer is the key's state at that moment and not
    // when the hooks were made.
    hooks.altHeld = [&frame] { return (frame.inputState().modifiers() & kModifierAlt) != 0; };
    hooks.activateDirection = [&context](const GUID& id) { return showFrameOrthoDirection(context, id); };
    return hooks;
}

HRESULT showFrameOrthoDirection(ApplicationContext& context, const GUID& id)
{
    // Tested before the id is looked at: while the tool is up, asking for another projection also
    // answers S_OK and leaves the tool as it is.
    if (frameToolActive(context, kOrthoDirectionToolName))
        return S_OK;
    const AppServices services(context);
    Holder<IComponentEntry> entry;
    Holder<IOrthoDocument> ortho;
    VM_RETURN_IF_FAILED(findOrthoDocumentById(services.components.get(), id, entry.put(), ortho.put()));
    return queueShowOrthoDirection(services, ortho.get(), frameOrthoToolPanelHooks(context));
}

void ContextSceneReactions::openOrthoPropertiesFor(IUnknown* subset)
{
    const AppServices services(context_);
    // Anything that is not a document set takes the closing branch, so a panel for an earlier
    // selection does not stay open.
    IDocumentSet* projections = borrowInterface<IDocumentSet>(subset);
    if (projections && namesOrthoProjection(services.components.get(), projections))
        (void)openOrthoPropertiesPanel(services, projections, orthoHooks_);
    else
        closeOrthoProperties();
}

void ContextSceneReactions::closeOrthoProperties() { (void)closeOrthoPropertiesPanel(AppServices(context_)); }

} // namespace vm
