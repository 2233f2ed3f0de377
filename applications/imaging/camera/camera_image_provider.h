// ICameraImageProvider: hands out the image of each camera of a component,
// found through the camera's front-end input. Two objects implement it:
//
// - the camera image provider (createCameraImageProvider, here): each
//   camera's undistorted image as a named image that renders its pixels
//   when read, at the image's own size or at a requested size;
// - the camera raster provider (camera_raster_provider.h): the plain
//   decoded image copied into an in-memory raster.
//
// Threads: the objects hold nothing mutable but their reference counts;
// every slot may run on several threads at once, each image call making its
// own decoder and undistorted source.
#pragma once

#include "applications/core/image/image_source.h"
#include "applications/imaging/camera/component_cameras.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

struct ICameraImageProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("A797C90A-EF3B-471C-B78A-582A4BB06B6E");

    // The component's camera count.
    virtual std::uint32_t GetCount() = 0;
    // Writes the size the camera's input records (width, height) once its
    // image file is known to open; the open's failure otherwise, `size`
    // untouched.
    virtual HRESULT GetImageSize(std::int32_t cameraIndex, std::uint32_t* size) = 0;
    // The camera's image with one reference, at its own size or at
    // width x height. The format code is the program's pixel type.
    virtual HRESULT CreateImage(std::uint32_t format, std::int32_t cameraIndex, IImageSource** out) = 0;
    virtual HRESULT CreateImageScaled(std::uint32_t format, std::int32_t cameraIndex, std::uint32_t width,
                                      std::uint32_t height, IImageSource** out) = 0;
};

// The undistorted-image provider. A negative camera index means camera 0;
// an index at or beyond the count gives the component's E_INVALIDARG.
// Formats 0 (8-bit BGRA) and 2 (float RGBA) make images; every other code
// gives E_INVALIDARG. The image keeps the decoded file open as long as it
// lives: pixels are resampled whenever it is read. E_POINTER for a null out
// pointer, E_INVALIDARG for a null input list or component.
HRESULT createCameraImageProvider(ICameraImageProvider** out, ISfmPipeline* inputList,
                                  IComponentCameras* component);

} // namespace vm
