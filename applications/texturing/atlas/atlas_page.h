// Atlas pages: one page per atlas block, a model entity of its own that
// also carries the block's cell and its camera window records. The page
// answers the entity's operations by forwarding them to the wrapped
// entity (all but the last, the entity's writing, which a page does not
// do) and adds its box and its records. It answers only its own
// interface, not the wrapped entity's.
//
// The atlas builder runs the block set over a model and makes the pages.
//
// Pages are shared read-only between threads once made; only
// TruncateWindowRecords changes one, before it is shared.
#pragma once

#include "applications/core/containers/interface_array.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/texturing/atlas/atlas_block_set.h"

#include <cstdint>

namespace vm {

struct IAtlasPage : IModelObject {
    static constexpr IID IID_ = makeGuid("7D86AC96-7C1B-4095-8E1B-F32B65A7876F");
    virtual Box GetPageBox() = 0;
    virtual HRESULT GetWindowRecords(std::uint32_t* count, const ImageWindowRecord** records) = 0;
    // n below the count shortens the list (S_OK); otherwise E_FAIL.
    virtual HRESULT TruncateWindowRecords(std::uint32_t n) = 0;
};

// E_POINTER for a null out or entity, E_INVALIDARG for too many records,
// E_OUTOFMEMORY.
HRESULT createAtlasPage(IAtlasPage** out, IModelObject* entity, const Box& box, std::uint32_t recordCount,
                        const ImageWindowRecord* records);

// The pages a build made, in block order.
struct IAtlasPageList : IUnknown {
    static constexpr IID IID_ = makeGuid("D5D9B52F-C998-4A7C-B348-68D342A3A88C");
    virtual std::uint32_t GetCount() = 0;
    // E_INVALIDARG past the count, E_POINTER for a null out.
    virtual HRESULT GetPage(std::uint32_t index, IAtlasPage** out) = 0;
};

struct AtlasParameters {
    Box box; // receives the model's bounding box in Build
    TextureBlockParams blocks;
    std::uint32_t gutter;
    std::uint8_t countSelection;
};

struct IAtlasBuilder : IUnknown {
    static constexpr IID IID_ = makeGuid("CA6DC7E8-6648-4F75-BB1B-F1CC30B751E0");
    // Plans the model's atlas blocks over its bounding box and makes one
    // page per block, each a new model entity at the block's cell (part
    // index = block index) with the block's window records. Stops at the
    // first failure and hands out nothing then.
    virtual HRESULT Build(IAtlasPageList** out) = 0;
};

// `model` is a part mesh; `uv` (may be null) must outlive the builder.
// E_POINTER for a null out, E_INVALIDARG for a null model or camera set.
HRESULT createAtlasBuilder(IAtlasBuilder** out, const AtlasParameters& params, IUnknown* model,
                           IImageDepthRanges* cameras, const TexturePlanUv* uv);

} // namespace vm
