/*
 * Creates the listener around a tile service, which may be null, unlike the out pointer.
 */
#include "applications/app/members/project_document_listener.h"

namespace vm {

HRESULT createProjectDocumentListener(IAppEventListener** out, IUnknown* tileService)
{
    if (!out)
        return E_POINTER;
    return createObject<IAppEventListener, ProjectDocumentListener>(out, tileService);
}

} // namespace vm
