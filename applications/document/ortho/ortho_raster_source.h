// One layer of a projection as a single read-only bitmap source: a
// CopyPixels rectangle may cross any number of tile and block borders. Each
// tile has a block cache of its own, sized from that tile's layer, whose
// block buffers are allocated as they are first read; a source serialises
// its reads and holds its lock across the decoding. The resolution it
// reports is pixels per world unit, not dots per inch.
#pragma once

#include "applications/document/ortho/ortho_projection.h"
#include "applications/imaging/codecs/wic_interfaces.h"

namespace vm {

struct IOrthoRasterSource : IUnknown {
    static constexpr IID IID_ = makeGuid("64601759-3CAA-46D0-A635-CDCFD2D8281D");
    virtual HRESULT getProjection(IOrthoProjection** out) = 0;
};

// The colour (32bppBGRA) and depth (32bppGrayFloat) layers. E_INVALIDARG
// for a projection without tiles; a tile's missing layer as its getter
// answers it.
HRESULT createOrthoColorSource(IOrthoProjection* projection, IWICBitmapSource** out);
HRESULT createOrthoDepthSource(IOrthoProjection* projection, IWICBitmapSource** out);

} // namespace vm
