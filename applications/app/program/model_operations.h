// The whole-model mesh operations the model calculation's entries route
// to, installed at start-up by the programs (the calculation itself cannot
// reach the mesh group). Slots whose operation is not built yet keep the
// calculation's built-in answers.
#pragma once

namespace vm {

// Idempotent; call before any model entry runs.
void installModelOperations();

} // namespace vm
