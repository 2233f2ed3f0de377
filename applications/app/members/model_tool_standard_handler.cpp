/*
 * Creates a ModelToolStandardHandler, seen by callers only as IInputHandler; a null `out` creates
 * nothing.
 */
#include "applications/app/members/model_tool_standard_handler.h"

namespace vm {

HRESULT createModelToolStandardHandler(IInputHandler** out)
{
    if (!out)
        return E_POINTER;
    return createObject<IInputHandler, ModelToolStandardHandler>(out);
}

} // namespace vm
