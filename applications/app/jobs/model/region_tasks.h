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

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/component/component.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vm {

// The box of the component's tie points: along the columns of the node
// transform's rotation when one is given, else along up (0, 0, 1) and the
// horizontal axes the estimator chooses. E_INVALIDARG without a front end
// or component; the estimator's failures unchanged.
HRESULT fitRegionToComponent(ISfmPipeline* frontEnd, IComponent* component, const float* nodeTransform, float box[16]);

// The box of a model's selected vertices along x, y and z of the model's
// frame. E_NOTIMPL for a selection that is not one of vertices; E_FAIL when
// it holds no vertex of the model (so the caller fits the component
// instead); the failures of reading a part unchanged.
HRESULT fitRegionToSelection(IReconstruction* model, IUnknown* selection, float box[16]);

// The half-width an image's position adds to the GPS box: 1.5 h / focal;
// 0 for a focal not above 0, a negative height or a result that is not
// finite.
double gpsPositionFootprint(double height, double focal);

// The undoable command of a region box: "ReplaceObject" when it makes the
// node, "Set Transform" when it changes the one there; Undo takes the node
// out again or restores its transform.
HRESULT createReconstructionBoxCommand(IUndoableCommand** out, const AppServices& services, const float box[16]);

// Puts the box into the scene as "reconstruction\reconstructionBox" (made
// when missing; its local transform the box in the frame of
// "reconstruction") on the main queue and waits for that queue. E_ABORT
// when the application shuts down; E_FAIL without a scene or
// "reconstruction" node.
HRESULT setReconstructionBox(const AppServices& services, const float box[16]);

// Application event of the region step: data 0 when it starts changing the
// region (the views keep redrawing), 1 when it is done, on every path.
inline constexpr std::uint32_t kAppEventRegionChanging = 0x5403;

// Selects the region box node: submits "SetSelection" of the node when
// "reconstruction\reconstructionBox" exists (the submission's result), S_OK
// with nothing selected otherwise.
HRESULT createSelectReconstructionBoxTask(ITask** out, ISceneViews* views);

// The box selection submitted to the main queue and waited for (E_ABORT
// when the application shuts down).
HRESULT applyReconstructionBox(const AppServices& services);

// The region step: the region fitted to the selection of `model` when both
// are given and the fit succeeds, else to the current component's tie
// points (along the axes of the "reconstruction" node), set and selected.
// 0x5403 with data 0 goes to the main queue first (its failure ends the
// step), with data 1 after every later path. E_FAIL without a
// "reconstruction" node or a current component.
HRESULT runReconstructionRegionStep(const AppServices& services, IReconstruction* model = nullptr,
                                    IUnknown* selection = nullptr);

// The region step as a processing task holding `model` and `selection`
// (both may be null: the whole component), posted to the processing queue.
// E_INVALIDARG without the queues.
HRESULT createReconstructionRegionTask(ITask** out, const AppServices& services, IReconstruction* model,
                                       IUnknown* selection);
HRESULT postReconstructionRegionTask(const AppServices& services, IReconstruction* model, IUnknown* selection);

// One input's GPS position (radians, metres) and its footprint.
struct GpsPosition {
    double longitude;
    double latitude;
    double height;
    double footprint;
};

// The earth-centred position of (longitude, latitude, height) on WGS84.
Vector3 wgs84ToEarthCentred(double longitude, double latitude, double height);

// The box of the positions in a local frame at their centre (height
// -0.01): east, north and up, or with `orient` the first two turned onto
// the principal axes of the positions (the larger spread first). Across
// the horizontal axes the bounds widen by each footprint; up runs from 0
// to the highest position. The centre longitude is taken across the
// 180-degree meridian when the positions lie closer together that way.
// E_FAIL for no position; `origin` is the frame's origin, `box` rows the
// half-axes and centre (earth-centred metres).
HRESULT fitGpsRegion(const GpsPosition* positions, std::size_t count, bool orient, double origin[3], float box[16]);

// The inputs of the front end whose pose prior flags are exactly 1
// (position only), with the footprint of their calibration prior's focal
// length. A failing query is returned.
HRESULT collectGpsPositions(ISfmPipeline* frontEnd, std::vector<GpsPosition>& out);

// The region from the GPS positions set as the scene's region box and
// selected. S_OK
// with nothing changed when no input has a position; `inputs` (may be
// null) receives their count, `origin` and `box` (may be null) the fit.
HRESULT runGpsRegionTask(const AppServices& services, bool orient, std::uint32_t* inputs, double origin[3],
                         float box[16]);

// Inverts a 4x4 row-vector matrix; E_FAIL when it is singular.
HRESULT invertNodeMatrix(const float in[16], float out[16]);

} // namespace vm
