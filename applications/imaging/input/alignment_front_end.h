// What the camera image source uses of the alignment front end
// (`SfmPipeline`): its inputs by index, each an image with a file name and a
// size. The front end implements these; the camera image source only reads
// them.
#pragma once

#include "applications/core/base/string_object.h"

#include <cstdint>

namespace vm {

struct ISfmInput : IUnknown {
    static constexpr IID IID_ = makeGuid("A1595F1E-184B-4CD8-B275-55761C255346");

    // The image file; E_POINTER for a null out pointer.
    virtual HRESULT getImageFileName(IString** out) = 0;
    // The image size in pixels as the input records it.
    virtual HRESULT getImageSize(std::uint32_t* width, std::uint32_t* height) = 0;
};

struct ISfmPipeline : IUnknown {
    static constexpr IID IID_ = makeGuid("A2833FEE-EA23-45BA-BEC7-03F114CE7C92");

    // The input at `inputIndex` with one reference; a failure code for an
    // unknown index.
    virtual HRESULT getInput(std::uint32_t inputIndex, ISfmInput** out) = 0;
};

} // namespace vm
