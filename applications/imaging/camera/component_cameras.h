// What the camera image source uses of a reconstruction component: how many
// cameras it has and which front-end input each camera was made from. The
// component implements this; its full camera record stays with it.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct IComponentCameras : IUnknown {
    static constexpr IID IID_ = makeGuid("B3906ECA-479B-4F0A-8343-94D7429330C0");

    virtual std::uint32_t getCameraCount() = 0;
    // The input index of camera `cameraIndex`; a failure code for a bad
    // index (or a null out pointer).
    virtual HRESULT getCameraInputIndex(std::uint32_t cameraIndex, std::uint32_t* inputIndex) = 0;
};

} // namespace vm
