// ROWS files of the model-selection probes: per part a line "part I L"
// and a line of L characters 0/1.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/modelstore/reconstruction_container.h"

namespace vmprobe {

// A vertex selection of the model read from a ROWS file: every part of the
// model must be there with a row at least as long as the part's vertices.
// E_FAIL for a file that cannot be opened, E_INVALIDARG for a malformed one.
HRESULT readRows(const char* path, vm::IReconstruction* model, vm::Holder<vm::ISelectionSet>& out);

} // namespace vmprobe
