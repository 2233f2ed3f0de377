// The texture page set of a texturing run: the pages a model's parts are
// written into, kept in memory only while a part that uses them is open. A
// page is opened with the first open part that uses it and handed to the
// output page table (a new table under a fresh key on the model's store)
// when the last part that uses it is closed; reopening a flushed page
// fetches it back from there. At the end the output pages replace layer 0
// of the model's textures, optionally with their empty texels filled from
// coarser levels.
//
// Order of use: create (which counts the page references), per part open,
// write, close, then finish. One thread at a time.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/interface_array.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

struct ITexturePageSet : IUnknown {
    static constexpr IID IID_ = makeGuid("3F6E2A91-7C4B-4D05-A8E3-5B19C7D2E840");
    virtual std::uint32_t layerCount() = 0;
    // The model's page side and texture count.
    virtual std::uint32_t textureSide() = 0;
    virtual std::uint32_t textureCount() = 0;
    // Raises the reference count of every page of every part. E_UNEXPECTED
    // while pages are in use; E_INVALIDARG (nothing counted) for a part
    // whose pages reach past the model's texture count.
    virtual HRESULT countPageReferences() = 0;
    // Opens the part's pages that are not open: a flushed page comes back
    // from the output table, another one is the model's texture (fromModel)
    // or a new blank image.
    virtual HRESULT openPartPages(bool fromModel, std::uint32_t part) = 0;
    // Lowers the part's page references; a page reaching 0 goes to the
    // output table and leaves memory. E_UNEXPECTED for a page not open.
    virtual HRESULT closePartPages(std::uint32_t part) = 0;
    // The open image with a reference, S_FALSE (null) when there is none.
    virtual HRESULT pageImage(std::uint32_t layer, std::uint32_t page, IRasterImage** out) = 0;
    // Recounts the references (E_UNEXPECTED while a page is in use), then
    // puts layer 0 of every flushed page into the model's textures; a page
    // no part uses keeps the model's texture. With fillEmptyTexels texels of
    // alpha 0 are cleared and filled from coarser levels.
    virtual HRESULT finishPages(bool fillEmptyTexels) = 0;
    // The number of different pages the listed parts use.
    virtual std::uint32_t countDistinctPages(std::uint32_t partCount, const std::uint32_t* parts) = 0;
    // Memory of one page in all layers, by each layer's pixel format.
    virtual std::uint64_t pageBytes() = 0;
};

// Bytes of one texel of a layer format: 2 -> 16, 3 -> 1, 5 -> 8, else 4.
std::uint32_t layerTexelBytes(std::uint32_t format);

// E_POINTER for a null out, E_INVALIDARG for a null model or no layers.
HRESULT createTexturePageSet(ITexturePageSet** out, std::uint32_t layerCount, IReconstruction* model);

// Texel-use textures: every texel some triangle of the model covers becomes
// opaque white, every other texel transparent black, page by page in the
// model's textures. A model without textures is left alone (S_OK).
HRESULT makeTexelUseTextures(IReconstruction* model);

} // namespace vm
