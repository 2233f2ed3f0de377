// The per-part passes of the model clean: recording the key spaces the
// parts use, renumbering every part's keys into a space of its own, and
// repairing the parts with an owned vertex whose triangles form several
// fans. One job per part on the processor's pool, each with its part's
// geometry bytes as cost; the allocator serialises the spaces it hands
// out.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/seams/key_space_allocator.h"

#include <cstdint>
#include <vector>

namespace vm {

// Starts the allocator (E_UNEXPECTED when already started) and records
// the spaces of every part's owned and shared vertices in it.
HRESULT recordKeySpaces(ModelProcessor& processor, IProgressReportCallback* progress, KeySpaceAllocator& allocator);

// Per part a fresh space s: owned vertex i gets (s, i); a shared vertex
// whose key an earlier vertex of the part already holds gets (s, n) with n
// counting on after the owned vertices; every other key stays. Afterwards
// no part holds one key twice and every owned key is its part's own.
HRESULT renumberVertexKeys(ModelProcessor& processor, KeySpaceAllocator& allocator, IProgressReportCallback* progress);

// Per listed part (ascending) the clean of its owned vertices with a fresh
// space; the part is stored again only when something was split. An empty
// list runs nothing.
HRESULT repairFlaggedParts(ModelProcessor& processor, const std::vector<std::uint32_t>& parts,
                           KeySpaceAllocator& allocator, IProgressReportCallback* progress);

// The keys of one description renumbered as renumberVertexKeys does, into
// `keys` (one per owned and shared vertex).
HRESULT renumberPartKeys(const VertexKey* source, std::uint32_t ownedCount, std::uint32_t sharedCount,
                         std::uint32_t space, std::vector<VertexKey>& keys);

} // namespace vm
