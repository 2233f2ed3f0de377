// The frame of a model stored as parts: its orientation (the region's
// rotation M, under which the part boxes are axis-aligned) and the one
// origin all its parts share. A part mesh's position p (relative to the
// origin) is M p in frame coordinates.
#pragma once

#include "applications/document/modelstore/reconstruction_container.h"

namespace vm {

struct ModelFrame {
    // The transpose of M, row-major: a frame point q is matrix q + origin.
    double matrix[9];
    double origin[3];
};

// E_FAIL when two parts' origins differ (compared as doubles, a NaN
// differs) and the frame is left as it was; no parts: origin 0.
HRESULT getModelFrame(IReconstruction* model, ModelFrame* out);
// The mesh's positions and origin turned by M (in double, stored as
// float); the fourth components stay.
HRESULT applyFrameToPartMesh(IReconstruction* model, IPartMesh* mesh);
// The same with the transpose of M.
HRESULT applyInverseFrameToPartMesh(IReconstruction* model, IPartMesh* mesh);
// The union of the parts' geometry boxes, all four components widened,
// from (+FLT_MAX, ..., 1) and (-FLT_MAX, ..., 1).
PartBox unionPartBoxes(IReconstruction* model);

} // namespace vm
