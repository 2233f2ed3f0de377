// Colouring of a whole calculated model, the entries that the jobs call:
// preview colouring runs the colouring pass straight over the parts' camera
// lists, full colouring first brings the visibility maps up to date and
// runs the pass over them. Both set the stages, the durations of the
// calculation record and the model's recount around the pass.
//
// These entries sit above both the colouring pass (colour_model.h) and the
// visibility maps (visibility_maps.h), which implement the pass's
// visibility side, so that neither of the two needs the other's file back.
#pragma once

#include "applications/mvs/colour/colour_model.h"

namespace vm {

// Colouring of the whole model in the mode the parameters ask for, with its
// stages, timing and recount: preview colouring here, full colouring
// through colourModelWithVisibility. On failure or cancel every part keeps
// its previous colours.
HRESULT colourModel(const ColouringParams& params, ICameraImageProvider* imageProvider, IImageDepthRanges* depthRanges,
                    IPointCameraLists* tiePoints, IReconstruction* model, IProgressReportCallback* progress);

// Full colouring of a whole model: the visibility maps, then the colouring
// pass over them, with the stages, timing and recount of the colouring.
// E_NOTIMPL for parameters that ask for preview colouring.
HRESULT colourModelWithVisibility(const ColouringParams& params, ICameraImageProvider* imageProvider,
                                  IImageDepthRanges* depthRanges, IPointCameraLists* tiePoints, IReconstruction* model,
                                  IProgressReportCallback* progress);

} // namespace vm
