// The renderer's shaders, the programs linked from them, the vertex
// formats and the pipeline binders' table: data only, shared by the
// program linker, the binders and the tests.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vm::render_gl {

enum class ShaderStage : std::uint8_t { Vertex, Geometry, Fragment };

// Every shader, vertex shaders first, then geometry, then fragment.
enum class ShaderId : std::uint8_t {
    ColorVS,
    ColorClipVS,
    ColorWorldVS,
    ColorWorldClipVS,
    TwoColorVS,
    GlyphVS,
    LabelVS,
    GridVS,
    TexturedVS,
    TexturedClipVS,
    TexturedWorldVS,
    TexturedWorldClipVS,
    LitVS,
    LitClipVS,
    LitWorldVS,
    LitWorldClipVS,
    NormalLitVS,
    NormalLitClipVS,
    FlatNormalGS,
    FlatNormalClipGS,
    FlatNormalWorldGS,
    FlatNormalWorldClipGS,
    ColorPS,
    ColorClipPS,
    ColorHighlightPS,
    ColorHighlightClipPS,
    LitPS,
    LitClipPS,
    LitHighlightPS,
    LitHighlightClipPS,
    TexturedPS,
    TexturedClipPS,
    TexturedHighlightPS,
    TexturedHighlightClipPS,
    LabelPS,
    ObjectIdPS,
    ObjectIdClipPS,
    Count
};
inline constexpr std::size_t kShaderCount = static_cast<std::size_t>(ShaderId::Count);
static_assert(kShaderCount == 37);

struct ShaderSource {
    ShaderId id;
    ShaderStage stage;
    std::string_view name; // "ColorVS"
    std::string_view text; // the full GLSL 3.30 text, prelude included
};
// Indexed by ShaderId.
const std::array<ShaderSource, kShaderCount>& shaderSources();

// The programs: the binders' shader combinations, then the object-id
// variants (one per vertex shader of the binders that read the mode flags).
enum class ProgramId : std::uint8_t {
    Color, // ColorVS, ColorPS
    ColorClip, // ColorClipVS, ColorClipPS
    ColorHighlight, // ColorWorldVS, ColorHighlightPS
    ColorHighlightClip, // ColorWorldClipVS, ColorHighlightClipPS
    TwoColor, // TwoColorVS, ColorPS
    Label, // LabelVS, LabelPS
    Grid, // GridVS, ColorPS
    Glyph, // GlyphVS, ColorPS
    Textured, // TexturedVS, TexturedPS
    TexturedClip, // TexturedClipVS, TexturedClipPS
    TexturedHighlight, // TexturedWorldVS, TexturedHighlightPS
    TexturedHighlightClip, // TexturedWorldClipVS, TexturedHighlightClipPS
    NormalLit, // NormalLitVS, LitPS
    NormalLitClip, // NormalLitClipVS, LitClipPS
    Lit, // LitVS, FlatNormalGS, LitPS
    LitClip, // LitClipVS, FlatNormalClipGS, LitClipPS
    LitHighlight, // LitWorldVS, FlatNormalWorldGS, LitHighlightPS
    LitHighlightClip, // LitWorldClipVS, FlatNormalWorldClipGS, LitHighlightClipPS
    ColorId, // ColorVS, ObjectIdPS
    ColorClipId, // ColorClipVS, ObjectIdClipPS
    ColorWorldId, // ColorWorldVS, ObjectIdPS
    ColorWorldClipId, // ColorWorldClipVS, ObjectIdClipPS
    TexturedId, // TexturedVS, ObjectIdPS
    TexturedClipId, // TexturedClipVS, ObjectIdClipPS
    TexturedWorldId, // TexturedWorldVS, ObjectIdPS
    TexturedWorldClipId, // TexturedWorldClipVS, ObjectIdClipPS
    NormalLitId, // NormalLitVS, ObjectIdPS
    NormalLitClipId, // NormalLitClipVS, ObjectIdClipPS
    LitId, // LitVS, ObjectIdPS (no geometry shader)
    LitClipId, // LitClipVS, ObjectIdClipPS
    LitWorldId, // LitWorldVS, ObjectIdPS
    LitWorldClipId, // LitWorldClipVS, ObjectIdClipPS
    Count
};
inline constexpr std::size_t kProgramCount = static_cast<std::size_t>(ProgramId::Count);
static_assert(kProgramCount == 32);

struct ProgramRecipe {
    ProgramId id;
    std::string_view name;
    ShaderId vertex;
    ShaderId geometry; // ShaderId::Count: none
    ShaderId fragment;
};
// Indexed by ProgramId.
const std::array<ProgramRecipe, kProgramCount>& programRecipes();

// Vertex attribute locations, one per semantic, fixed in every vertex
// shader (layout(location = N)).
namespace AttributeLocation {
inline constexpr std::uint32_t Position = 0;
inline constexpr std::uint32_t Normal = 1;
inline constexpr std::uint32_t Color0 = 2;
inline constexpr std::uint32_t Color1 = 3;
inline constexpr std::uint32_t TexCoord0 = 4;
inline constexpr std::uint32_t TexCoord1 = 5;
} // namespace AttributeLocation

enum class VertexFormat : std::uint8_t {
    Position, // 12 bytes
    PositionNormal, // 24
    PositionColor, // 16
    TwoColor, // 20
    Label, // 32
    Glyph, // 28
    PositionUv, // 20
    Count
};
inline constexpr std::size_t kVertexFormatCount = static_cast<std::size_t>(VertexFormat::Count);

enum class AttributeType : std::uint8_t { Float2, Float3, Unorm4 };

struct VertexAttribute {
    std::uint32_t location;
    AttributeType type;
    std::uint32_t offset;
};

struct VertexFormatInfo {
    VertexFormat format;
    std::string_view name;
    std::uint32_t stride;
    std::uint32_t attributeCount;
    std::array<VertexAttribute, 4> attributes;
};
// Indexed by VertexFormat.
const std::array<VertexFormatInfo, kVertexFormatCount>& vertexFormats();

// The seventeen binders, in the order of IRenderContext.
enum class Binder : std::uint8_t {
    ColorAlpha,
    Color,
    ColorHighlight,
    ColorTransparent,
    TwoColor,
    TwoColorHidden,
    Label,
    LabelHidden,
    Grid,
    ColorOpaque,
    TextureAlpha,
    Glyph,
    Textured,
    TexturedHighlight,
    NormalLit,
    Lit,
    LitHighlight,
    Count
};
inline constexpr std::size_t kBinderCount = static_cast<std::size_t>(Binder::Count);
static_assert(kBinderCount == 17);

enum class BlendMode : std::uint8_t { Opaque, Alpha };
enum class DepthMode : std::uint8_t { LessWrite, LessEqualNoWrite, GreaterNoWrite };
// CullFromArgument: the binder's cull argument decides.
enum class CullMode : std::uint8_t { Back, None, Front, FromArgument };

struct BinderRow {
    Binder binder;
    std::string_view name;
    VertexFormat format;
    ProgramId plain;
    ProgramId clip; // == plain for binders without variants
    ProgramId id; // object-id variant of `plain` (mode-flag binders only)
    ProgramId clipId; // object-id variant of `clip`
    bool readsModeFlags;
    bool usesSampler;
    BlendMode blend;
    DepthMode depth;
    CullMode cull;
};
// Indexed by Binder.
const std::array<BinderRow, kBinderCount>& binderRows();

// The program a binder uses for a set of mode flags (clip-box bit 0,
// object-id bit 1); binders that do not read the flags ignore them.
ProgramId programFor(Binder binder, std::uint32_t modeFlags);

// The four constant blocks: binding point, GLSL name and std140 size.
enum class ConstantBlock : std::uint8_t { View, Draw, Lights, Highlight, Count };
inline constexpr std::size_t kConstantBlockCount = 4;
struct ConstantBlockInfo {
    ConstantBlock block;
    std::string_view name; // "Constants1", "Constants2", "DirLightning", "HighlightRegion"
    std::uint32_t binding;
    std::uint32_t bytes;
};
inline constexpr std::array<ConstantBlockInfo, kConstantBlockCount> kConstantBlocks = {{
    {ConstantBlock::View, "Constants1", 0, 16},
    {ConstantBlock::Draw, "Constants2", 1, 240},
    {ConstantBlock::Lights, "DirLightning", 2, 144},
    {ConstantBlock::Highlight, "HighlightRegion", 3, 48},
}};
// The texture unit of `textureSampler`.
inline constexpr std::uint32_t kTextureUnit = 0;

} // namespace vm::render_gl
