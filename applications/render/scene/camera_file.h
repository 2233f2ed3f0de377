// The camera file: a view camera's pose and projection and the size of the
// view, as a small JSON text that outside tools write and read:
//
//   {"position": [x, y, z],
//    "rotation": [[r00, r01, r02], [r10, r11, r12], [r20, r21, r22]],
//    "projection": {"type": 1, "focal": 1.22, "orthoFactor": 0.02,
//                   "frameAspect": 0.75, "fitMode": 1},
//    "viewport": [width, height]}
//
// The rotation is rows 0 to 2 of the camera's local transform (x axis
// towards the screen's left, up, viewing direction, in scene coordinates)
// and the position its row 3. A member missing from "projection" keeps the
// camera's value; position, rotation and viewport are required. Numbers
// are written with "%.9g", so floats read back exactly.
#pragma once

#include "applications/render/scene/view_camera_node.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vm {

inline constexpr std::size_t kCameraFileMaxBytes = 64 * 1024;
inline constexpr std::uint32_t kCameraFileMaxViewport = 8192;
// What a refused camera file answers (ERROR_INVALID_DATA).
inline constexpr HRESULT kCameraFileRefused = HRESULT_FROM_WIN32(13);

struct CameraFileContent {
    float position[3] = {0, 0, 0};
    float rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::uint32_t projectionType = ViewProjection::Perspective;
    float focal = kViewCameraFocal;
    float orthoFactor = kViewCameraOrthoFactor;
    float frameAspect = kViewCameraFrameAspect;
    std::uint32_t fitMode = ViewFitMode::Height;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The camera's pose and projection (the viewport stays as it is).
HRESULT cameraFileContentOf(IViewCamera* camera, CameraFileContent* content);
// Gives the camera the content's pose and projection.
HRESULT applyCameraFileContent(IViewCamera* camera, const CameraFileContent& content);

// Reads the text over `content`, which holds the values that missing
// projection members keep. A refused text answers kCameraFileRefused with
// `message` naming the member (content untouched); E_OUTOFMEMORY as it
// comes.
HRESULT parseCameraFile(const void* data, std::size_t size, CameraFileContent* content, std::string* message);
// The text of the content, ending in a line feed.
HRESULT formatCameraFile(const CameraFileContent& content, std::string* text);

// The file read onto the camera and the viewport's size; failures to open
// or read the file as they come, with a message too.
HRESULT readCameraFile(const char16_t* path, IViewCamera* camera, std::uint32_t* width, std::uint32_t* height,
                       std::string* message);
// Written under a temporary name and moved over the target.
HRESULT writeCameraFile(const char16_t* path, IViewCamera* camera, std::uint32_t width, std::uint32_t height);

} // namespace vm
