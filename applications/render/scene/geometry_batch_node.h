// The geometry batch: the general drawable node of the scene, a bag of
// coloured lines, coloured or textured triangles, billboard text and
// invisible pick points filled on the CPU. It does not draw; it keeps the
// arrays for the renderer and answers hit tests on its lines and pick
// points itself.
//
// Colour words of lines and vertices end up in vertex data and are read
// byte-wise, red first: the value 0xAABBGGRR.
#pragma once

#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>

namespace vm {

// One corner of a triangle: node-space position, a pixel offset added after
// projection (screen-aligned icons and text), texture coordinates and the
// colour.
struct BatchVertex {
    float x, y, z;
    float offsetX, offsetY;
    float u, v;
    std::uint32_t colour;
};
static_assert(sizeof(BatchVertex) == 32);

struct BatchTriangle {
    BatchVertex corners[3];
};
static_assert(sizeof(BatchTriangle) == 96);

// A segment with a colour per end.
struct BatchLine {
    float x1, y1, z1;
    std::uint32_t colour1;
    float x2, y2, z2;
    std::uint32_t colour2;
};
static_assert(sizeof(BatchLine) == 32);

// The line id that is drawn but never hit.
inline constexpr std::int32_t kUnpickableLine = -1;

// One character of a glyph atlas: where it lies in the atlas texture
// (u, v, width, height in texture coordinates) and how it sits on the line
// (advance, line height, A and B in pixels: A the gap before the glyph's
// box, B the box's width).
struct GlyphRecord {
    float u, v, width, height;
    float advance, lineHeight, a, b;
};

// The glyphs text is drawn with; a glyph atlas answers it.
struct IGlyphSource : IUnknown {
    static constexpr IID IID_ = makeGuid("45FE834A-58D7-496C-85D1-8D94AEDCCCF4");
    // A failure when the atlas has no glyph for the character.
    virtual HRESULT getGlyph(std::uint32_t character, GlyphRecord* out) = 0;
};

struct IGeometryBatch : IUnknown {
    static constexpr IID IID_ = kGeometryBatchKind;
    // Drops lines and triangles, empties the text; pick points and the
    // image stay. Notifies a geometry change.
    virtual HRESULT clear() = 0;
    virtual HRESULT addLine(float x1, float y1, float z1, float x2, float y2, float z2, std::int32_t id,
                            std::uint32_t colour1, std::uint32_t colour2) = 0;
    virtual HRESULT addLineUniform(float x1, float y1, float z1, float x2, float y2, float z2, std::int32_t id,
                                   std::uint32_t colour) = 0;
    // The 12 edges when edgeColour is not 0, and always the 6 faces as 12
    // triangles, coloured in the order y = minY, y = maxY, x = maxX,
    // x = minX, z = maxZ, z = minZ.
    virtual HRESULT addBoxColoured(float minX, float minY, float minZ, float maxX, float maxY, float maxZ,
                                   std::int32_t id, std::uint32_t edgeColour, const std::uint32_t faceColours[6]) = 0;
    // The edges when edgeColour is not 0, the faces when faceColour is not 0;
    // notifies even when it adds nothing.
    virtual HRESULT addBox(float minX, float minY, float minZ, float maxX, float maxY, float maxZ, std::int32_t id,
                           std::uint32_t edgeColour, std::uint32_t faceColour) = 0;
    // Silent, like addTriangle and addTextResource: a batch is filled before
    // it joins the scene, or an edit ends with a notifying call.
    virtual HRESULT addPickPoint(float x, float y, float z, float radiusPixels, std::int32_t id) = 0;
    virtual HRESULT addTriangle(const BatchTriangle* triangle) = 0;
    // Later text is drawn with this source's glyphs.
    virtual HRESULT addTextResource(IGlyphSource* resource) = 0;
    // A null-terminated UTF-16 text at the anchor, pen and baseline in
    // pixels. E_FAIL before any addTextResource; E_INVALIDARG for a
    // character the glyphs lack (the ones before it stay).
    virtual HRESULT addText(float x, float y, float z, float penX, float baselineY, float scale, const char16_t* text,
                            std::uint32_t colour) = 0;
    virtual HRESULT getImage(std::uint32_t* width, std::uint32_t* height, std::uint32_t** data) = 0;
    // Reallocates the image (old texels are not kept) and hands out the
    // texels to fill; notifies an image change.
    virtual HRESULT setImageSize(std::uint32_t width, std::uint32_t height, std::uint32_t** data) = 0;
    virtual HRESULT getLines(std::uint32_t* count, const BatchLine** data) = 0;
    virtual HRESULT getTriangles(std::uint32_t* count, const BatchTriangle** data) = 0;
    virtual std::uint32_t getTextRangeCount() = 0;
    virtual HRESULT getTextTriangles(std::uint32_t* count, const BatchTriangle** data) = 0;
    // The range's text triangles and its glyph source (a reference).
    virtual HRESULT getTextRange(std::uint32_t index, std::uint32_t* first, std::uint32_t* count,
                                 IGlyphSource** resource) = 0;
    // The view the batch belongs to (no reference); null for every view.
    virtual IUnknown* getOwner() = 0;
};

// A batch named `name`; with an owner it answers only that view's picks.
HRESULT createRenderNode(IGeometryBatch** out, const char16_t* name, IUnknown* owner);
// The control-point batch "gcpPointCloud": only its pick points are
// pickable.
HRESULT createGcpPointCloudNode(IGeometryBatch** out);

} // namespace vm
