// The cameras of a model export as the exporters' camera source: every
// exported camera's image (name, folder, extension with its dot, size; a
// camera without an image is named "Camera_" and its export position in
// five digits, so that no two cameras share the empty name),
// its centre and axes carried into the output frame, and its intrinsics
// divided by the larger image side (principal point from the top-left
// corner). The exporters that write cameras (FBX) place one camera node
// per record.
#pragma once

#include "applications/app/exports/model/camera_frustum.h"
#include "applications/app/exports/model/model_export_frame.h"
#include "applications/app/exports/model/model_export_stream.h"

#include <string>
#include <vector>

namespace vm {

using Orvanta::ModelExport::CameraExportRecord;
using Orvanta::ModelExport::kCameraExportRecordKind;

struct ModelExportCameraImage {
    std::u16string path; // empty: the camera has no image
    std::uint32_t width = 1;
    std::uint32_t height = 1;
};

// The source of `cameras` (frusta in the component's frame) with their
// `images` (one per camera) in `frame`. The frame is used while the source
// is made, not kept. E_INVALIDARG when the lists differ in length, for a
// zero image side or for a centre or axis the frame does not carry to
// finite values (an axis the frame collapses included); the frame's own
// failure comes back unchanged.
HRESULT createModelExportCameraSource(const std::vector<FrustumCamera>& cameras,
                                      const std::vector<ModelExportCameraImage>& images, ModelExportFrame& frame,
                                      CameraExportSource** out);

} // namespace vm
