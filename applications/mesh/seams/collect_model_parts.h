// Passing every part of a processor's model through a collector, one job
// per part on the processor's worker pool.
#pragma once

#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/seams/seam_registry.h"

namespace vm {

// Progress total := part count x 200 during the run, part count x 100
// afterwards. Jobs whose parts are loaded run first.
HRESULT collectModelParts(ModelProcessor& processor, IProgressReportCallback* progress, PartEdgeCollector& collector);

// The job of one part: pins it, collects its mesh, unpins it.
HRESULT createCollectPartJob(IPoolTask** out, std::uint32_t part, PartEdgeCollector* collector,
                             ModelProcessor* processor);

} // namespace vm
