/*
 * Packs view, draw, light and highlight values into the structs that are uploaded as uniform
 * blocks. Each packer starts from a zeroed struct, so padding and fields it leaves alone go out as
 * zeros. Products are formed in row-major order first and transposed only on the way into the
 * block. The functions share no state and can be called in any order.
 */
#include "applications/render/gl/constant_blocks.h"

#include <algorithm>
#include <cstring>

namespace vm::render_gl {

namespace {

// Writes `out` while it reads `in`, so the two must not overlap. Row 0, column 1 moves from in[1]
// to out[4].
void transpose(const float in[16], float out[16])
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            out[column * 4 + row] = in[row * 4 + column];
}

} // namespace

void multiplyMatrices(const float a[16], const float b[16], float out[16])
{
    // The product is built aside and copied at the end, so `out` may be the same array as `a` or
    // `b`.
    float product[16];
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[row * 4 + k] * b[k * 4 + column];
            product[row * 4 + column] = sum;
        }
    std::memcpy(out, product, sizeof(product));
}

// Alpha sits in the top byte but comes out last: 0x80FF4000 gives about 1.0, 0.251, 0.0, 0.502.
void colourFromWord(std::uint32_t word, float out[4])
{
    constexpr float kScale = 1.0f / 255.0f;
    out[0] = static_cast<float>((word >> 16) & 0xFFu) * kScale;
    out[1] = static_cast<float>((word >> 8) & 0xFFu) * kScale;
    out[2] = static_cast<float>(word & 0xFFu) * kScale;
    out[3] = static_cast<float>((word >> 24) & 0xFFu) * kScale;
}

ViewConstants packViewConstants(const RenderViewBlock& view)
{
    ViewConstants block{};
    const float width = static_cast<float>(view.width);
    const float height = static_cast<float>(view.height);
    block.cameraScaleX = 2.0f / width;
    block.cameraScaleY = 2.0f / height;
    // Height and projection[5] are divisors and must not be zero. Height 1000 with projection[5] =
    // 2 gives 100 / 2000 = 0.05.
    block.cameraScaleFactor = 100.0f / (height * view.projection[5]);
    return block;
}

DrawConstants packDrawConstants(const float world[16], const float viewProjection[16], float transparency,
                                std::uint32_t layerFlags, std::uint32_t tint, std::uint32_t backface,
                                const float* clipBox)
{
    DrawConstants block{};
    float product[16];
    multiplyMatrices(world, viewProjection, product);
    transpose(product, block.worldProjectionMatrix);
    transpose(world, block.worldMatrix);
    if (clipBox)
        std::memcpy(block.clipBoxMatrix, clipBox, sizeof(block.clipBoxMatrix));
    const float brighten = (layerFlags & LayerFlags::Highlighted) ? 0.1f : 0.0f;
    colourFromWord(tint, block.colorTint);
    colourFromWord(backface, block.colorBackface);
    for (int channel = 0; channel < 4; ++channel) {
        // Alpha is clamped but not brightened. A highlighted red of 0.95 becomes 1.05 and is
        // stored as 1.0.
        const float add = channel < 3 ? brighten : 0.0f;
        block.colorTint[channel] = std::clamp(block.colorTint[channel] + add, 0.0f, 1.0f);
        block.colorBackface[channel] = std::clamp(block.colorBackface[channel] + add, 0.0f, 1.0f);
    }
    block.transparencyMultiplier = transparency;
    block.objectId = tint;
    block.objectType = backface;
    return block;
}

DrawConstants packBlendConstants(const float world[16], const float viewProjection[16], float transparency, float blend)
{
    DrawConstants block{};
    float product[16];
    multiplyMatrices(world, viewProjection, product);
    transpose(product, block.worldProjectionMatrix);
    for (float& channel : block.colorTint)
        channel = blend;
    block.transparencyMultiplier = transparency;
    return block;
}

LightConstants packLightConstants(std::span<const float* const> records, const float matrix[16])
{
    LightConstants block{};
    // The clamped count is also what the block reports: six records fill four entries and store 4,
    // so the count stays within the array.
    const std::size_t count = std::min<std::size_t>(records.size(), kMaxLights);
    for (std::size_t i = 0; i < count; ++i) {
        const float* record = records[i];
        LightEntry& entry = block.dirLights[i];
        for (int column = 0; column < 4; ++column) {
            // All four components take part, so a direction with w = 0 picks up nothing from the
            // matrix's last row, the translation.
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += record[k] * matrix[k * 4 + column];
            entry.direction[column] = sum;
        }
        std::memcpy(entry.colour, record + 4, sizeof(entry.colour));
    }
    block.dirLightCount = static_cast<std::uint32_t>(count);
    return block;
}

HighlightConstants packHighlightConstants(const HighlightRecord* record, const float centre[4])
{
    HighlightConstants block{};
    // Returns before `centre` is read, so it matters only when there is a record.
    if (!record)
        return block;
    colourFromWord(record->colour, block.highlightColor);
    block.highlightCentrum[0] = centre[0];
    block.highlightCentrum[1] = centre[1];
    block.highlightCentrum[2] = centre[2];
    block.highlightCentrum[3] = 1.0f;
    block.highlightRadius = record->radius;
    block.highlightFunction = record->function;
    return block;
}

} // namespace vm::render_gl
