// Passing every part of a processor's model through a collector, one job
// per part on the processor's worker pool.
#pragma once

#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/seams/key_space_allocator.h"
#include "applications/mesh/seams/seam_registry.h"

namespace vm {

// Progress total := part count x 200 during the run, part count x 100
// afterwards. Jobs whose parts are loaded run first. With an allocator
// (fresh), each part's job first records the key spaces of its owned and
// shared vertices in it.
HRESULT collectModelParts(ModelProcessor& processor, IProgressReportCallback* progress, PartEdgeCollector& collector,
                          KeySpaceAllocator* allocator = nullptr);

// The job of one part: pins it, collects its mesh, unpins it.
HRESULT createCollectPartJob(IPoolTask** out, std::uint32_t part, PartEdgeCollector* collector,
                             ModelProcessor* processor);
// The job that pins a part, records its owned and shared keys in the
// allocator and unpins it.
HRESULT createKeySpaceJob(IPoolTask** out, std::uint32_t part, KeySpaceAllocator* allocator,
                          ModelProcessor* processor);

} // namespace vm
