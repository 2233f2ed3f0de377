/*
 * Holds the constant tables that lead from a binder to the shaders, vertex layout and fixed state
 * of a draw. programFor takes the binder's row and lets the mode flags choose one of its four
 * programs; the recipe of that program names its shaders, and shaderSources gives their texts. The
 * row also names a vertex format, whose entry lists stride and attributes. Each table is built at
 * the first call of its function and handed out by reference from then on. Position matters: a
 * binder's number is the index of its row, and a shader's number the index of its text.
 */
#include "applications/render/gl/shader_catalogue.h"

#include "applications/render/gl/shader_texts.h"

namespace vm::render_gl {

namespace {

// Goes by the last two letters: ColorVS is a vertex shader, FlatNormalGS a geometry shader.
// Everything else counts as a fragment shader, so a new shader whose name has a wrong ending is
// taken for one without any error.
ShaderStage stageOf(std::string_view name)
{
    if (name.ends_with("VS"))
        return ShaderStage::Vertex;
    if (name.ends_with("GS"))
        return ShaderStage::Geometry;
    return ShaderStage::Fragment;
}

// Marks an unused stage. It lies one past the last real id, so it must be tested for before a
// ShaderId is used as an index.
constexpr ShaderId kNoShader = ShaderId::Count;

} // namespace

const std::array<ShaderSource, kShaderCount>& shaderSources()
{
    // A function-local static: the language runs the initialiser once, even when several threads
    // make the first call together, and the reference stays good until the program ends.
    static const std::array<ShaderSource, kShaderCount> sources = [] {
        std::array<ShaderSource, kShaderCount> table{};
        const auto& embedded = embeddedShaders();
        // The position in embeddedShaders becomes the ShaderId, so that list must keep the order
        // of the enumeration; a swapped pair would give each of the two ids the other's text.
        for (std::size_t i = 0; i < kShaderCount; ++i) {
            table[i] = {static_cast<ShaderId>(i), stageOf(embedded[i].name), embedded[i].name, embedded[i].text};
        }
        return table;
    }();
    return sources;
}

// Each row gives the program, its name, and its vertex, geometry and fragment shader. Shaders are
// shared between rows: ColorPS serves Color, TwoColor, Grid and Glyph, so a change to its inputs
// touches four vertex shaders.
const std::array<ProgramRecipe, kProgramCount>& programRecipes()
{
    using P = ProgramId;
    using S = ShaderId;
    // An id program keeps the vertex shader of the program it replaces: LitHighlight and
    // LitWorldId both use LitWorldVS. The highlight programs take the World variants of the vertex
    // shaders, and the clip programs the Clip variants. Just the four drawn Lit programs have a
    // geometry stage.
    static const std::array<ProgramRecipe, kProgramCount> recipes = {{
        {P::Color, "Color", S::ColorVS, kNoShader, S::ColorPS},
        {P::ColorClip, "ColorClip", S::ColorClipVS, kNoShader, S::ColorClipPS},
        {P::ColorHighlight, "ColorHighlight", S::ColorWorldVS, kNoShader, S::ColorHighlightPS},
        {P::ColorHighlightClip, "ColorHighlightClip", S::ColorWorldClipVS, kNoShader, S::ColorHighlightClipPS},
        {P::TwoColor, "TwoColor", S::TwoColorVS, kNoShader, S::ColorPS},
        {P::Label, "Label", S::LabelVS, kNoShader, S::LabelPS},
        {P::Grid, "Grid", S::GridVS, kNoShader, S::ColorPS},
        {P::Glyph, "Glyph", S::GlyphVS, kNoShader, S::ColorPS},
        {P::Textured, "Textured", S::TexturedVS, kNoShader, S::TexturedPS},
        {P::TexturedClip, "TexturedClip", S::TexturedClipVS, kNoShader, S::TexturedClipPS},
        {P::TexturedHighlight, "TexturedHighlight", S::TexturedWorldVS, kNoShader, S::TexturedHighlightPS},
        {P::TexturedHighlightClip, "TexturedHighlightClip", S::TexturedWorldClipVS, kNoShader,
         S::TexturedHighlightClipPS},
        {P::NormalLit, "NormalLit", S::NormalLitVS, kNoShader, S::LitPS},
        {P::NormalLitClip, "NormalLitClip", S::NormalLitClipVS, kNoShader, S::LitClipPS},
        {P::Lit, "Lit", S::LitVS, S::FlatNormalGS, S::LitPS},
        {P::LitClip, "LitClip", S::LitClipVS, S::FlatNormalClipGS, S::LitClipPS},
        {P::LitHighlight, "LitHighlight", S::LitWorldVS, S::FlatNormalWorldGS, S::LitHighlightPS},
        {P::LitHighlightClip, "LitHighlightClip", S::LitWorldClipVS, S::FlatNormalWorldClipGS, S::LitHighlightClipPS},
        // The object-id pass draws without geometry shaders: the id shaders
        // read only the primitive id and, for the clip box, its coordinate.
        {P::ColorId, "ColorId", S::ColorVS, kNoShader, S::ObjectIdPS},
        {P::ColorClipId, "ColorClipId", S::ColorClipVS, kNoShader, S::ObjectIdClipPS},
        {P::ColorWorldId, "ColorWorldId", S::ColorWorldVS, kNoShader, S::ObjectIdPS},
        {P::ColorWorldClipId, "ColorWorldClipId", S::ColorWorldClipVS, kNoShader, S::ObjectIdClipPS},
        {P::TexturedId, "TexturedId", S::TexturedVS, kNoShader, S::ObjectIdPS},
        {P::TexturedClipId, "TexturedClipId", S::TexturedClipVS, kNoShader, S::ObjectIdClipPS},
        {P::TexturedWorldId, "TexturedWorldId", S::TexturedWorldVS, kNoShader, S::ObjectIdPS},
        {P::TexturedWorldClipId, "TexturedWorldClipId", S::TexturedWorldClipVS, kNoShader, S::ObjectIdClipPS},
        {P::NormalLitId, "NormalLitId", S::NormalLitVS, kNoShader, S::ObjectIdPS},
        {P::NormalLitClipId, "NormalLitClipId", S::NormalLitClipVS, kNoShader, S::ObjectIdClipPS},
        {P::LitId, "LitId", S::LitVS, kNoShader, S::ObjectIdPS},
        {P::LitClipId, "LitClipId", S::LitClipVS, kNoShader, S::ObjectIdClipPS},
        {P::LitWorldId, "LitWorldId", S::LitWorldVS, kNoShader, S::ObjectIdPS},
        {P::LitWorldClipId, "LitWorldClipId", S::LitWorldClipVS, kNoShader, S::ObjectIdClipPS},
    }};
    return recipes;
}

// Each row gives the format, its name, the stride in bytes, the number of attributes, and for each
// attribute its location, type and byte offset. Code that fills a vertex buffer must lay out its
// structure the same way, as ColourVertex does for PositionColor.
const std::array<VertexFormatInfo, kVertexFormatCount>& vertexFormats()
{
    using F = VertexFormat;
    using T = AttributeType;
    namespace L = AttributeLocation;
    // Offsets add up without gaps, and the stride is their end. For Label, 12 bytes of position, 8
    // and 8 of coordinates and 4 of colour start at 0, 12, 20 and 28 and make 32. The count must
    // agree with the attributes listed, since it tells how many entries are in use.
    static const std::array<VertexFormatInfo, kVertexFormatCount> formats = {{
        {F::Position, "PositionVertex", 12, 1, {{{L::Position, T::Float3, 0}}}},
        {F::PositionNormal, "PositionNormalVertex", 24, 2, {{{L::Position, T::Float3, 0}, {L::Normal, T::Float3, 12}}}},
        {F::PositionColor, "PositionColorVertex", 16, 2, {{{L::Position, T::Float3, 0}, {L::Color0, T::Unorm4, 12}}}},
        {F::TwoColor,
         "TwoColorVertex",
         20,
         3,
         {{{L::Position, T::Float3, 0}, {L::Color0, T::Unorm4, 12}, {L::Color1, T::Unorm4, 16}}}},
        // A pixel offset, then the texture coordinate, then the colour.
        {F::Label,
         "LabelVertex",
         32,
         4,
         {{{L::Position, T::Float3, 0},
           {L::TexCoord0, T::Float2, 12},
           {L::TexCoord1, T::Float2, 20},
           {L::Color0, T::Unorm4, 28}}}},
        // The offset of constant screen size has three components.
        {F::Glyph,
         "GlyphVertex",
         28,
         3,
         {{{L::Position, T::Float3, 0}, {L::TexCoord0, T::Float3, 12}, {L::Color0, T::Unorm4, 24}}}},
        {F::PositionUv, "PositionUvVertex", 20, 2, {{{L::Position, T::Float3, 0}, {L::TexCoord0, T::Float2, 12}}}},
    }};
    return formats;
}

// The four programs of a row stand in the order plain, clip, id, clip with id; a row that does not
// read the mode flags repeats one program. The hidden rows use the program of their visible twin
// with the depth test turned round: Greater passes where something nearer has already been drawn.
// Of the rows that blend, ColorAlpha alone also writes depth.
const std::array<BinderRow, kBinderCount>& binderRows()
{
    using B = Binder;
    using F = VertexFormat;
    using P = ProgramId;
    using Bl = BlendMode;
    using D = DepthMode;
    using C = CullMode;
    // The binders with a cull argument are the ones that read the mode
    // flags; bindColor and bindColorTransparent share their programs.
    static const std::array<BinderRow, kBinderCount> rows = {{
        {B::ColorAlpha, "bindColorAlpha", F::PositionColor, P::Color, P::Color, P::Color, P::Color, false, false,
         Bl::Alpha, D::LessWrite, C::Back},
        {B::Color, "bindColor", F::PositionColor, P::Color, P::ColorClip, P::ColorId, P::ColorClipId, true, false,
         Bl::Opaque, D::LessWrite, C::FromArgument},
        {B::ColorHighlight, "bindColorHighlight", F::PositionColor, P::ColorHighlight, P::ColorHighlightClip,
         P::ColorWorldId, P::ColorWorldClipId, true, false, Bl::Opaque, D::LessWrite, C::FromArgument},
        {B::ColorTransparent, "bindColorTransparent", F::PositionColor, P::Color, P::ColorClip, P::ColorId,
         P::ColorClipId, true, false, Bl::Alpha, D::LessEqualNoWrite, C::FromArgument},
        {B::TwoColor, "bindTwoColor", F::TwoColor, P::TwoColor, P::TwoColor, P::TwoColor, P::TwoColor, false, false,
         Bl::Opaque, D::LessWrite, C::None},
        {B::TwoColorHidden, "bindTwoColorHidden", F::TwoColor, P::TwoColor, P::TwoColor, P::TwoColor, P::TwoColor,
         false, false, Bl::Alpha, D::GreaterNoWrite, C::None},
        {B::Label, "bindLabel", F::Label, P::Label, P::Label, P::Label, P::Label, false, true, Bl::Alpha,
         D::LessEqualNoWrite, C::None},
        {B::LabelHidden, "bindLabelHidden", F::Label, P::Label, P::Label, P::Label, P::Label, false, true, Bl::Alpha,
         D::GreaterNoWrite, C::None},
        {B::Grid, "bindGrid", F::PositionColor, P::Grid, P::Grid, P::Grid, P::Grid, false, false, Bl::Opaque,
         D::LessWrite, C::Back},
        {B::ColorOpaque, "bindColorOpaque", F::PositionColor, P::Color, P::Color, P::Color, P::Color, false, false,
         Bl::Opaque, D::LessWrite, C::Back},
        {B::TextureAlpha, "bindTextureAlpha", F::PositionUv, P::Textured, P::Textured, P::Textured, P::Textured, false,
         true, Bl::Alpha, D::LessEqualNoWrite, C::Back},
        {B::Glyph, "bindGlyph", F::Glyph, P::Glyph, P::Glyph, P::Glyph, P::Glyph, false, false, Bl::Opaque,
         D::LessWrite, C::Back},
        {B::Textured, "bindTextured", F::PositionUv, P::Textured, P::TexturedClip, P::TexturedId, P::TexturedClipId,
         true, true, Bl::Opaque, D::LessWrite, C::FromArgument},
        {B::TexturedHighlight, "bindTexturedHighlight", F::PositionUv, P::TexturedHighlight, P::TexturedHighlightClip,
         P::TexturedWorldId, P::TexturedWorldClipId, true, true, Bl::Opaque, D::LessWrite, C::FromArgument},
        {B::NormalLit, "bindNormalLit", F::PositionNormal, P::NormalLit, P::NormalLitClip, P::NormalLitId,
         P::NormalLitClipId, true, false, Bl::Opaque, D::LessWrite, C::FromArgument},
        {B::Lit, "bindLit", F::Position, P::Lit, P::LitClip, P::LitId, P::LitClipId, true, false, Bl::Opaque,
         D::LessWrite, C::FromArgument},
        {B::LitHighlight, "bindLitHighlight", F::Position, P::LitHighlight, P::LitHighlightClip, P::LitWorldId,
         P::LitWorldClipId, true, false, Bl::Opaque, D::LessWrite, C::FromArgument},
    }};
    // programFor indexes these rows by the binder's number without comparing the binder stored in
    // the row, so a new row must go where its enumerator stands.
    return rows;
}

// Bit 0 of the flags asks for the clip box, bit 1 for object ids; higher bits are ignored. For
// Binder::Lit the flags 0, 1, 2 and 3 give Lit, LitClip, LitId and LitClipId.
ProgramId programFor(Binder binder, std::uint32_t modeFlags)
{
    const auto index = static_cast<std::size_t>(binder);
    // A number outside the table answers ProgramId::Count, which is no program: a caller has to
    // check for it before using the result as an index.
    if (index >= kBinderCount)
        return ProgramId::Count;
    const BinderRow& row = binderRows()[index];
    // These binders keep their one program in every mode: Grid with flags 2 is still drawn by the
    // Grid program, not by an id program.
    if (!row.readsModeFlags)
        return row.plain;
    const bool clip = (modeFlags & 1u) != 0;
    const bool objectId = (modeFlags & 2u) != 0;
    // The object-id bit picks the pair and the clip bit the member of it, so both modes can be on
    // together.
    if (objectId)
        return clip ? row.clipId : row.id;
    return clip ? row.clip : row.plain;
}

} // namespace vm::render_gl
