// The one query of the machine's physical memory. Every budget that scales
// with the machine (the default device of the CUDA-shaped layer, the model
// processor, the calculation's pool, the colouring) reads it here, so a test
// or a run under `VELDMARK_PHYSICAL_MEMORY=BYTES` can pretend to be another
// machine in one place.
#pragma once

#include <cstdint>

namespace vm {

// The override when one is set (the test setter first, then the
// environment variable, read once), otherwise the installed memory
// (sysconf: physical pages times the page size). Never 0: a machine whose
// size cannot be read counts as 1 GiB.
std::uint64_t physicalMemoryBytes();

namespace testing {
// Makes physicalMemoryBytes answer `bytes`; 0 removes the override (the
// environment variable or the machine answer again).
void setPhysicalMemoryBytes(std::uint64_t bytes);
} // namespace testing

} // namespace vm
