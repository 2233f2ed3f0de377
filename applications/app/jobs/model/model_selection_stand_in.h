// Until the selection side of the control-point store provides
// `getModelSelectionIfFor`, this stand-in answers the same question with
// the same shape: the current model selection with one reference when its
// scope is the model of `modelId`; S_OK with *out null when there is none
// or it belongs to another model. E_POINTER for a null out pointer.
#pragma once

#include "applications/core/selection/id_set.h"
#include "platform/guid.h"

namespace vm {

HRESULT getModelSelectionIfForStandIn(const GUID& modelId, ISelectionSet** out);

} // namespace vm
