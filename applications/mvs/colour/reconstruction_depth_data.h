// The depth data a model offers through IReconstructionDepthMaps, as the
// engine provides them: the depth-map camera set and store of the model's
// calculation, the neighbours of an entry, the colouring visibility camera
// set and map store, and the visibility raster of one camera tile.
#pragma once

#include "applications/document/modelstore/reconstruction_container.h"

namespace vm {

// The engine's table of the seven operations.
const ReconstructionDepthDataCalls& engineDepthDataCalls();
// Lets every model answer with the engine's operations.
void installReconstructionDepthData();

} // namespace vm
