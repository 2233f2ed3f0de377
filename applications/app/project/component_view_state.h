// The scene state a component keeps in its entry's metadata: the ground
// plane (the placement of "reconstruction" without its scale), the pivot,
// the reconstruction region box and the clip box, each a transform entity
// (4 x 4 floats, row vectors, translation in the fourth row) under its key;
// and the row rules the ground plane follows.
//
// What the entry reaches of the application for it (the main queue, the
// pivot object, the widget manager and the tie points switch) comes through
// `ComponentViewServices`, read from the registered context unless a test
// hands its own.
//
// Threads: the user-interface thread, as every scene change.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/entities/metadata_container.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/scene/view_input.h"

#include <functional>

namespace vm {

// The entry's child that holds the state, and its keys.
inline constexpr char16_t kMetadataChildName[] = u"metadata";
inline constexpr char16_t kGroundPlaneKey[] = u"GroundPlane";
inline constexpr char16_t kPivotKey[] = u"Pivot";
inline constexpr char16_t kReconstructionRegionKey[] = u"ReconstructionRegion";
inline constexpr char16_t kClipBoxKey[] = u"clipBox";

// The scene group the state belongs to.
inline constexpr char16_t kReconstructionGroupName[] = u"reconstruction";

// Rows 0 to 2 of `m` to unit length over their first three values, all four
// values of a row divided alike: a row of squared length +infinity becomes
// NaN, a row of length 0 becomes zero; row 3 stays. True when all sixteen
// values are finite afterwards.
bool normaliseTransformRows(float m[16]);

// True when all sixteen values are finite.
bool isFiniteTransform(const float m[16]);

// The matrix of the transform entity under `key`; false when the key is
// absent, holds another kind of entity, or (with `finiteOnly`) a matrix
// with a value that is not finite.
bool readMetadataTransform(IMetadataContainer* metadata, const char16_t* key, float out[16], bool finiteOnly = true);

// Stores a new transform entity with `m` under `key`.
HRESULT writeMetadataTransform(IMetadataContainer* metadata, const char16_t* key, const float m[16]);

// The general inverse of the clip box under "clipBox"; false without one,
// and for a box that is not finite or is singular (no clipping then).
bool readClipBoxInverse(IMetadataContainer* metadata, float inverse[16]);

// The same box itself, when it has such an inverse.
bool readUsableClipBox(IMetadataContainer* metadata, float box[16]);

// What restore and store reach besides the scene.
struct ComponentViewServices {
    // The main task queue; without one nothing is submitted.
    Holder<ITaskExecutor> mainQueue;
    // The pivot object (its pivot manager) and the widget manager the
    // pivot commands work with; either may be null.
    Holder<IUnknown> pivot;
    Holder<IInputHandlerSet> widgetManager;
    // The context's tie points switch; without them it is neither read nor
    // written.
    std::function<bool()> tiePointsVisible;
    std::function<void(bool)> setTiePointsVisible;
};

// The services of `context` (a null context leaves everything empty).
void readViewServices(IUnknown* context, ComponentViewServices& out);

} // namespace vm
