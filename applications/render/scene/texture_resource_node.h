// The texture resource node: one texture of a model in the scene
// ("diffuseTexture"). It carries the texture's identifier, which the
// model's meshes refer to, and fetches the image from an image source under
// a text key, so the renderer can upload it.
//
// Images are the program's raster images (IRasterImage), the type the
// model store's texture pages are loaded and stored as.
#pragma once

#include "applications/core/image/image_source.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>

namespace vm {

// Receives a texture image once it is there, possibly later and on another
// thread.
struct ITextureUploadCallback : IUnknown {
    static constexpr IID IID_ = makeGuid("E7525F90-EE47-45AF-AE51-57564946E870");
    virtual HRESULT onImage(IRasterImage* image) = 0;
};

// Where texture images are kept under their keys (the model texture store
// answers it).
struct ITextureImageSource : IUnknown {
    static constexpr IID IID_ = makeGuid("8AD08BB6-AE69-4868-BB7D-A2F991E5D8AE");
    virtual HRESULT getImageByKey(const char16_t* key, IRasterImage** out) = 0;
    // Hands the image to the sink when it is there.
    virtual HRESULT requestImageByKey(const char16_t* key, ITextureUploadCallback* sink) = 0;
    virtual HRESULT storeImageByKey(const char16_t* key, IRasterImage* image) = 0;
};

struct ITextureResource : IUnknown {
    static constexpr IID IID_ = kTextureResourceKind;
    // Keeps the image, and hands it to the source under the key; once the
    // source has stored it the node lets go of it. Notifies an image change.
    virtual HRESULT setImage(IRasterImage* image) = 0;
    // The kept image, otherwise the source's image under the key.
    virtual HRESULT getImage(IRasterImage** out) = 0;
    // The kept image at once, otherwise the source's request under the key.
    virtual HRESULT requestImage(ITextureUploadCallback* sink) = 0;
    virtual HRESULT getTextureId(GUID* out) = 0;
    virtual std::uint32_t getVersion() = 0;
    // Part of the key; no notification.
    virtual void setVersion(std::uint32_t version) = 0;
};

// The node also answers IGuidValue (applications/core/text/guid_value.h),
// whose FormatText gives the key the image is kept under,
// "TextureResource::{IDENTIFIER}-name-version" with the identifier braced in
// upper-case hexadecimal, and its terminator; E_FAIL when it does not fit.

// Named "diffuseTexture", version 1; the source is required.
HRESULT createTextureResourceNode(const GUID& textureId, ITextureImageSource* source, ITextureResource** out);

} // namespace vm
