// What `depth-samples` shares with the probes that run a depth-sample stage:
// the text listing of the pieces behind a depth-sample object.
#pragma once

#include "applications/mvs/samples/depth_sample_object.h"

namespace vmprobe {

// Writes, safely, per data object in camera order "result KEY CAMERA NX NY
// PW PH" (PW, PH as %.9g), then its NX x NY pieces row by row as "MIN MAX
// COUNT" (%.9g, %.9g, %u).
HRESULT writeDepthSamplePieces(vm::IDepthSampleSource* object, const char* path);

} // namespace vmprobe
