/*
 * Hands out the current model selection when its scope equals the given model id byte for byte; a
 * missing selection and a foreign one both give S_OK with null.
 */
#include "applications/app/jobs/model/model_selection_stand_in.h"

#include "applications/app/jobs/model/model_selection_tasks.h"

#include <cstring>

namespace vm {

HRESULT getModelSelectionIfForStandIn(const GUID& modelId, ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ISelectionSet> current;
    if (FAILED(getCurrentModelSelection(current.put())) || !current)
        return S_OK;
    if (std::memcmp(&current->scope(), &modelId, sizeof modelId) != 0)
        return S_OK;
    *out = current.detach();
    return S_OK;
}

} // namespace vm
