// The clean-up the model job hands to the calculation: the mesh group's
// clean of the whole model in place (keys renumbered, non-manifold places
// split, small holes closed), the corrupted parts counted, not failed.
//
// Threads: stateless; any thread may use it.
#pragma once

#include "applications/mvs/records/calculation_records.h"

namespace vm {

ModelCleanup& meshModelCleanup();

} // namespace vm
