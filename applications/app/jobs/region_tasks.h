// The reconstruction region tasks: the region fitted to a component's tie
// points, and the box footprint of an image's GPS position. A region is a
// box matrix of sixteen floats: rows 1 to 3 the half-axis vectors, row 4 the
// centre with 1, so that the cube from -1 to 1 maps onto the box. It lives
// as the render scene's node "reconstruction\reconstructionBox".
//
// Threads: the region step runs on the processing thread; the node is
// changed on the main queue and the step waits for it, so that whatever is
// queued behind the step sees the region.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"

namespace vm {

class ApplicationContext;

// The box of the component's tie points: along the columns of the node
// transform's rotation when one is given, else along up (0, 0, 1) and the
// horizontal axes the estimator chooses. E_INVALIDARG without a front end
// or component; the estimator's failures unchanged.
HRESULT fitRegionToComponent(ISfmPipeline* frontEnd, IComponent* component, const float* nodeTransform, float box[16]);

// The half-width an image's position adds to the GPS box: 1.5 h / focal;
// 0 for a focal not above 0, a negative height or a result that is not
// finite.
double gpsPositionFootprint(double height, double focal);

// Puts the box into the scene as "reconstruction\reconstructionBox" (made
// when missing; its local transform the box in the frame of
// "reconstruction") on the main queue and waits for that queue. E_ABORT
// when the application shuts down; E_FAIL without a scene or
// "reconstruction" node.
HRESULT setReconstructionBox(ApplicationContext* context, const float box[16]);

// The region step: the current component's region fitted and set.
HRESULT runReconstructionRegionStep(ApplicationContext* context);

// Inverts a 4x4 row-vector matrix; E_FAIL when it is singular.
HRESULT invertNodeMatrix(const float in[16], float out[16]);

} // namespace vm
