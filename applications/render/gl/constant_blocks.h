// The bytes of the four constant blocks, as the std140 blocks of the
// shaders read them: packing only, no GL. Matrices are 16 row-major floats
// for row vectors; the two matrices the vertex shaders multiply are stored
// transposed, so that GLSL's default column-major reading applies them as
// `v * M`. Colour words are 0xAARRGGBB and become channel / 255.
#pragma once

#include "applications/render/gl/shader_catalogue.h"
#include "applications/render/renderer_interfaces.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vm::render_gl {

struct ViewConstants {
    float cameraScaleX;
    float cameraScaleY;
    float cameraScaleFactor;
    std::uint32_t padding;
};

struct DrawConstants {
    float worldProjectionMatrix[16];
    float worldMatrix[16];
    float clipBoxMatrix[16];
    float colorTint[4];
    float colorBackface[4];
    float transparencyMultiplier;
    std::uint32_t objectId;
    std::uint32_t objectType;
    std::uint32_t padding;
};

struct LightEntry {
    float direction[4];
    float colour[4];
};

inline constexpr std::uint32_t kMaxLights = 4;

struct LightConstants {
    std::uint32_t dirLightCount;
    std::uint32_t padding[3];
    LightEntry dirLights[kMaxLights];
};

struct HighlightConstants {
    float highlightColor[4];
    float highlightCentrum[4];
    float highlightRadius;
    std::uint32_t highlightFunction;
    std::uint32_t padding[2];
};

// Each field the shaders name, with its byte offset in its block.
struct ConstantField {
    ConstantBlock block;
    std::string_view name;
    std::uint32_t offset;
};
inline constexpr std::array<ConstantField, 19> kConstantFields = {{
    {ConstantBlock::View, "cameraScaleX", 0},
    {ConstantBlock::View, "cameraScaleY", 4},
    {ConstantBlock::View, "cameraScaleFactor", 8},
    {ConstantBlock::Draw, "worldProjectionMatrix", 0},
    {ConstantBlock::Draw, "worldMatrix", 64},
    {ConstantBlock::Draw, "clipBoxMatrix", 128},
    {ConstantBlock::Draw, "colorTint", 192},
    {ConstantBlock::Draw, "colorBackface", 208},
    {ConstantBlock::Draw, "transparencyMultiplier", 224},
    {ConstantBlock::Draw, "objectId", 228},
    {ConstantBlock::Draw, "objectType", 232},
    {ConstantBlock::Lights, "dirLightCount", 0},
    {ConstantBlock::Lights, "dirLights[0].direction", 16},
    {ConstantBlock::Lights, "dirLights[0].colour", 32},
    {ConstantBlock::Lights, "dirLights[1].direction", 48},
    {ConstantBlock::Highlight, "highlightColor", 0},
    {ConstantBlock::Highlight, "highlightCentrum", 16},
    {ConstantBlock::Highlight, "highlightRadius", 32},
    {ConstantBlock::Highlight, "highlightFunction", 36},
}};

// The structs are the blocks byte for byte.
static_assert(sizeof(ViewConstants) == kConstantBlocks[0].bytes);
static_assert(sizeof(DrawConstants) == kConstantBlocks[1].bytes);
static_assert(sizeof(LightConstants) == kConstantBlocks[2].bytes);
static_assert(sizeof(HighlightConstants) == kConstantBlocks[3].bytes);
static_assert(offsetof(ViewConstants, cameraScaleX) == kConstantFields[0].offset);
static_assert(offsetof(ViewConstants, cameraScaleY) == kConstantFields[1].offset);
static_assert(offsetof(ViewConstants, cameraScaleFactor) == kConstantFields[2].offset);
static_assert(offsetof(DrawConstants, worldProjectionMatrix) == kConstantFields[3].offset);
static_assert(offsetof(DrawConstants, worldMatrix) == kConstantFields[4].offset);
static_assert(offsetof(DrawConstants, clipBoxMatrix) == kConstantFields[5].offset);
static_assert(offsetof(DrawConstants, colorTint) == kConstantFields[6].offset);
static_assert(offsetof(DrawConstants, colorBackface) == kConstantFields[7].offset);
static_assert(offsetof(DrawConstants, transparencyMultiplier) == kConstantFields[8].offset);
static_assert(offsetof(DrawConstants, objectId) == kConstantFields[9].offset);
static_assert(offsetof(DrawConstants, objectType) == kConstantFields[10].offset);
static_assert(offsetof(LightConstants, dirLightCount) == kConstantFields[11].offset);
static_assert(offsetof(LightConstants, dirLights) == kConstantFields[12].offset);
static_assert(offsetof(LightConstants, dirLights) + offsetof(LightEntry, colour) == kConstantFields[13].offset);
static_assert(offsetof(LightConstants, dirLights) + sizeof(LightEntry) == kConstantFields[14].offset);
static_assert(offsetof(HighlightConstants, highlightColor) == kConstantFields[15].offset);
static_assert(offsetof(HighlightConstants, highlightCentrum) == kConstantFields[16].offset);
static_assert(offsetof(HighlightConstants, highlightRadius) == kConstantFields[17].offset);
static_assert(offsetof(HighlightConstants, highlightFunction) == kConstantFields[18].offset);

// out = a x b, row-major, `a` on the left.
void multiplyMatrices(const float a[16], const float b[16], float out[16]);
// Red, green, blue, alpha of a word 0xAARRGGBB, each channel / 255.
void colourFromWord(std::uint32_t word, float out[4]);

// 2 / width, 2 / height and 100 / (height x projection[1][1]); padding 0.
ViewConstants packViewConstants(const RenderViewBlock& view);

// The transposes of world x viewProjection and of world, the clip box as
// given (null: zeros), the colours brightened by 0.1 in red, green and blue
// when `layerFlags` has the highlighted bit, then clamped to [0, 1], and
// the raw tint and back-face words as the object's id and type.
DrawConstants packDrawConstants(const float world[16], const float viewProjection[16], float transparency,
                                std::uint32_t layerFlags, std::uint32_t tint, std::uint32_t backface,
                                const float* clipBox);

// The blend form: the transposed world x viewProjection, the blend in every
// channel of the tint, a zero back face and the transparency; the fields
// the blend shaders do not read stay zero.
DrawConstants packBlendConstants(const float world[16], const float viewProjection[16], float transparency,
                                 float blend);

// Up to four light records (direction in 4 floats, then colour in 4), each
// direction replaced by direction x matrix as a row vector; lights beyond
// the fourth are left out.
LightConstants packLightConstants(std::span<const float* const> records, const float matrix[16]);

// The record's colour, the centre with w = 1, the radius and the function;
// no record: all zeros.
HighlightConstants packHighlightConstants(const HighlightRecord* record, const float centre[4]);

} // namespace vm::render_gl
