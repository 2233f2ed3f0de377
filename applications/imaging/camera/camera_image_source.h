// Hands out the images of a component's cameras as in-memory RGBA rasters,
// for the texturing, ortho and depth-map code that works per camera. A
// camera's image is found through its front-end input.
#pragma once

#include "applications/imaging/camera/component_cameras.h"
#include "applications/imaging/image/image_file_access.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

struct ICameraImageSource : IUnknown {
    static constexpr IID IID_ = makeGuid("A797C90A-EF3B-471C-B78A-582A4BB06B6E");

    // The component's camera count, passed on unchanged.
    virtual std::uint32_t GetCameraCount() = 0;
    // The size the camera's input reports, once its image file is known to
    // open.
    virtual HRESULT GetImageSize(std::uint32_t cameraIndex, std::uint32_t* width, std::uint32_t* height) = 0;
    // The camera's image at its own size, or scaled to width x height, as a
    // new raster with one reference. A non-zero flag asks for a variant that
    // does not exist: E_NOTIMPL.
    virtual HRESULT GetImage(std::uint32_t flag, std::uint32_t cameraIndex, IRasterImage** out) = 0;
    virtual HRESULT GetImageResized(std::uint32_t flag, std::uint32_t cameraIndex, std::uint32_t width,
                                    std::uint32_t height, IRasterImage** out) = 0;
};

// Holds one reference to each of the three. E_POINTER for a null out
// pointer, E_INVALIDARG when any of them is null.
HRESULT createCameraImageSource(ICameraImageSource** out, ISfmPipeline* frontEnd, IComponentCameras* component,
                                IImageFileAccess* imageFiles);

} // namespace vm
