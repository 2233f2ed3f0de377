/*
 * Checks the tables the GL renderer picks its shaders and states from: shader texts, program
 * recipes, binder rows and vertex formats. They are read as plain data, so nothing here creates a
 * GL context or compiles a shader. The tables point at one another by id, a binder row naming
 * programs and a recipe naming shaders, and an id is cast straight to an array index. The tests
 * that follow such links therefore rest on the one that checks that entry i carries id i. Expected
 * rows are written out by hand, so a changed table entry fails until its expectation changes too.
 */
#include "applications/render/gl/shader_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vm::render_gl {
namespace {

// Stands for the absent geometry shader of a recipe. It also bounds the real ids from above, which
// is why an id is compared with it before being used as an index.
constexpr ShaderId kNone = ShaderId::Count;

// The index is not checked, so the id has to name a real shader; kNone has no slot in the table.
const ShaderSource& shader(ShaderId id) { return shaderSources()[static_cast<std::size_t>(id)]; }

// Not checked either: ProgramId::Count, which programFor returns for an unknown binder, must not
// be passed on to here.
const ProgramRecipe& recipe(ProgramId id) { return programRecipes()[static_cast<std::size_t>(id)]; }

// The program each binder draws with for the four combinations of the
// clip-box bit (1) and the object-id bit (2). Binders without a cull
// argument keep their one program whatever the flags say.
TEST(ShaderCatalogue, ProgramForFollowsTheModeFlags)
{
    // The four program columns stand in the order of the flag values 0, 1, 2 and 3.
    struct Row {
        Binder binder;
        ProgramId plain, clip, id, clipId;
    };
    using B = Binder;
    using P = ProgramId;
    // The highlight binders switch to World id programs while their plain siblings do not, because
    // an id program keeps the vertex shader of the program it replaces. Color and ColorTransparent
    // share all four programs and differ in their blend and depth states alone.
    const Row rows[] = {
        {B::ColorAlpha, P::Color, P::Color, P::Color, P::Color},
        {B::Color, P::Color, P::ColorClip, P::ColorId, P::ColorClipId},
        {B::ColorHighlight, P::ColorHighlight, P::ColorHighlightClip, P::ColorWorldId, P::ColorWorldClipId},
        {B::ColorTransparent, P::Color, P::ColorClip, P::ColorId, P::ColorClipId},
        {B::TwoColor, P::TwoColor, P::TwoColor, P::TwoColor, P::TwoColor},
        {B::TwoColorHidden, P::TwoColor, P::TwoColor, P::TwoColor, P::TwoColor},
        {B::Label, P::Label, P::Label, P::Label, P::Label},
        {B::LabelHidden, P::Label, P::Label, P::Label, P::Label},
        {B::Grid, P::Grid, P::Grid, P::Grid, P::Grid},
        {B::ColorOpaque, P::Color, P::Color, P::Color, P::Color},
        {B::TextureAlpha, P::Textured, P::Textured, P::Textured, P::Textured},
        {B::Glyph, P::Glyph, P::Glyph, P::Glyph, P::Glyph},
        {B::Textured, P::Textured, P::TexturedClip, P::TexturedId, P::TexturedClipId},
        {B::TexturedHighlight, P::TexturedHighlight, P::TexturedHighlightClip, P::TexturedWorldId,
         P::TexturedWorldClipId},
        {B::NormalLit, P::NormalLit, P::NormalLitClip, P::NormalLitId, P::NormalLitClipId},
        {B::Lit, P::Lit, P::LitClip, P::LitId, P::LitClipId},
        {B::LitHighlight, P::LitHighlight, P::LitHighlightClip, P::LitWorldId, P::LitWorldClipId},
    };
    // Ties the rows to the number of binders: one added without a row here fails instead of going
    // untested.
    ASSERT_EQ(std::size(rows), kBinderCount);
    for (const Row& row : rows) {
        // The same few lines run for every row, so the binder's name in the message is what tells
        // the failures apart.
        const std::string name{binderRows()[static_cast<std::size_t>(row.binder)].name};
        // For Binder::Color the four calls must give Color, ColorClip, ColorId and ColorClipId in
        // turn.
        EXPECT_EQ(programFor(row.binder, 0), row.plain) << name;
        EXPECT_EQ(programFor(row.binder, 1), row.clip) << name;
        EXPECT_EQ(programFor(row.binder, 2), row.id) << name;
        EXPECT_EQ(programFor(row.binder, 3), row.clipId) << name;
        // Bits above the two known ones change nothing.
        EXPECT_EQ(programFor(row.binder, 0xFFFFFFFCu), row.plain) << name;
        // The two low bits of 0xFFFFFFFF are set, so it acts as 3, while 0xFFFFFFFC has both clear
        // and acts as 0. A lookup that compared the whole value instead of masking it would fail
        // here.
        EXPECT_EQ(programFor(row.binder, 0xFFFFFFFFu), row.clipId) << name;
    }

    // A binder outside the table has no program.
    EXPECT_EQ(programFor(Binder::Count, 0), ProgramId::Count);

    // Both bits with the flat-normal pipeline: the clip vertex shader, no
    // geometry shader and the clipping id shader.
    const ProgramRecipe& litClipId = recipe(programFor(Binder::Lit, 3));
    EXPECT_EQ(litClipId.vertex, ShaderId::LitClipVS);
    EXPECT_EQ(litClipId.geometry, kNone);
    EXPECT_EQ(litClipId.fragment, ShaderId::ObjectIdClipPS);
}

// Lookups by id never search, so an entry in the wrong slot would hand out its neighbour without
// any error.
TEST(ShaderCatalogue, TablesAreIndexedByTheirIds)
{
    // Indexed by the stage's enum value, which has to lie in 0 to 2: vertex, geometry, fragment.
    std::size_t perStage[3] = {0, 0, 0};
    for (std::size_t i = 0; i < kShaderCount; ++i) {
        EXPECT_EQ(static_cast<std::size_t>(shaderSources()[i].id), i);
        ++perStage[static_cast<std::size_t>(shaderSources()[i].stage)];
        // Vertex shaders first, then geometry, then fragment.
        if (i > 0) {
            // Comparing neighbours is enough to prove the whole order. The first entry has no
            // predecessor, and i - 1 would wrap around for it.
            EXPECT_LE(shaderSources()[i - 1].stage, shaderSources()[i].stage) << shaderSources()[i].name;
        }
    }
    // 18 + 4 + 15 makes 37, the length of the name list in the next test. Adding a shader means
    // changing both.
    EXPECT_EQ(perStage[0], 18u);
    EXPECT_EQ(perStage[1], 4u);
    EXPECT_EQ(perStage[2], 15u);
    // Programs, vertex formats and binders are looked up by position in the same way as the
    // shaders.
    for (std::size_t i = 0; i < kProgramCount; ++i)
        EXPECT_EQ(static_cast<std::size_t>(programRecipes()[i].id), i);
    for (std::size_t i = 0; i < kVertexFormatCount; ++i)
        EXPECT_EQ(static_cast<std::size_t>(vertexFormats()[i].format), i);
    for (std::size_t i = 0; i < kBinderCount; ++i)
        EXPECT_EQ(static_cast<std::size_t>(binderRows()[i].binder), i);
}

// The embedded texts are the checked sources: each carries its stage's
// version line first, the shared blocks, and the entry point. A shader
// embedded under another's slot would link the wrong program silently.
TEST(ShaderCatalogue, EmbeddedTextsAreCompleteAndInShaderOrder)
{
    // In slot order: vertex shaders fill slots 0 to 17, geometry shaders 18 to 21 and fragment
    // shaders 22 to 36.
    const char* names[] = {"ColorVS",
                           "ColorClipVS",
                           "ColorWorldVS",
                           "ColorWorldClipVS",
                           "TwoColorVS",
                           "GlyphVS",
                           "LabelVS",
                           "GridVS",
                           "TexturedVS",
                           "TexturedClipVS",
                           "TexturedWorldVS",
                           "TexturedWorldClipVS",
                           "LitVS",
                           "LitClipVS",
                           "LitWorldVS",
                           "LitWorldClipVS",
                           "NormalLitVS",
                           "NormalLitClipVS",
                           "FlatNormalGS",
                           "FlatNormalClipGS",
                           "FlatNormalWorldGS",
                           "FlatNormalWorldClipGS",
                           "ColorPS",
                           "ColorClipPS",
                           "ColorHighlightPS",
                           "ColorHighlightClipPS",
                           "LitPS",
                           "LitClipPS",
                           "LitHighlightPS",
                           "LitHighlightClipPS",
                           "TexturedPS",
                           "TexturedClipPS",
                           "TexturedHighlightPS",
                           "TexturedHighlightClipPS",
                           "LabelPS",
                           "ObjectIdPS",
                           "ObjectIdClipPS"};
    // Has to stop the test on a mismatch, since the loop below runs to kShaderCount and would read
    // past the end of a shorter list.
    ASSERT_EQ(std::size(names), kShaderCount);
    for (std::size_t i = 0; i < kShaderCount; ++i) {
        const ShaderSource& source = shaderSources()[i];
        EXPECT_EQ(source.name, names[i]);
        const std::string_view text = source.text;
        // GLSL wants the version directive ahead of any other code, so finding it somewhere in the
        // text would not do. The newline in the literal also rules out anything trailing on that
        // line.
        EXPECT_TRUE(text.starts_with("#version 330 core\n")) << names[i];
        // The blocks are looked for in each text whatever its stage, even where a shader has no
        // use for one.
        for (const char* block : {"uniform Constants1", "uniform Constants2", "uniform DirLightning",
                                  "uniform HighlightRegion", "uniform sampler2D textureSampler;"})
            EXPECT_NE(text.find(block), std::string_view::npos) << names[i] << " lacks " << block;
        EXPECT_NE(text.find("void main()"), std::string_view::npos) << names[i];
        // Direct3D depth (0..w) becomes GL's -w..w in every vertex shader.
        if (source.stage == ShaderStage::Vertex) {
            // With z = 0 the line gives -w, with z = w / 2 it gives 0 and with z = w it gives w.
            // Without it the scene would fill only the far half of GL's depth range.
            EXPECT_NE(text.find("gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;"), std::string_view::npos)
                << names[i];
        }
        // The qualifier would make GLSL read a matrix's 16 floats transposed compared with its
        // column-major default.
        EXPECT_EQ(text.find("row_major"), std::string_view::npos) << names[i];
    }
}

TEST(ShaderCatalogue, ProgramsJoinShadersOfTheRightStages)
{
    // The absent geometry shader is part of the key, so two programs that differ only in having
    // one count as different.
    std::set<std::tuple<ShaderId, ShaderId, ShaderId>> combinations;
    for (const ProgramRecipe& program : programRecipes()) {
        const std::string name{program.name};
        // These two stop the test because the ids are used as table indices right after.
        ASSERT_LT(program.vertex, kNone) << name;
        ASSERT_LT(program.fragment, kNone) << name;
        EXPECT_EQ(shader(program.vertex).stage, ShaderStage::Vertex) << name;
        EXPECT_EQ(shader(program.fragment).stage, ShaderStage::Fragment) << name;
        if (program.geometry != kNone) {
            ASSERT_LT(program.geometry, kNone) << name;
            EXPECT_EQ(shader(program.geometry).stage, ShaderStage::Geometry) << name;
        }
        // The second member is false when the triple was already in the set, which means two
        // program ids for one and the same program.
        EXPECT_TRUE(combinations.insert({program.vertex, program.geometry, program.fragment}).second)
            << name << " repeats another program";
    }
}

// One id program per distinct vertex shader of the binders that read the
// flags, each with an id fragment shader that clips exactly when its
// vertex shader carries the clip-box coordinate, and none elsewhere.
TEST(ShaderCatalogue, IdProgramsCoverTheModeFlagBindersVertexShaders)
{
    // A set, because binders may share programs: Color and ColorTransparent bring the same two
    // vertex shaders.
    std::set<ShaderId> flagVertexShaders;
    for (const BinderRow& row : binderRows()) {
        if (!row.readsModeFlags)
            continue;
        // Binders that read the flags are the ones that take a cull argument. The pipeline table
        // test checks the converse.
        EXPECT_EQ(row.cull, CullMode::FromArgument) << row.name;
        flagVertexShaders.insert(recipe(row.plain).vertex);
        flagVertexShaders.insert(recipe(row.clip).vertex);
        // With the vertex shader unchanged, the id program takes the same vertex inputs and puts
        // out the same positions as the program it stands in for.
        EXPECT_EQ(recipe(row.id).vertex, recipe(row.plain).vertex) << row.name;
        EXPECT_EQ(recipe(row.clipId).vertex, recipe(row.clip).vertex) << row.name;
        EXPECT_EQ(recipe(row.id).fragment, ShaderId::ObjectIdPS) << row.name;
        EXPECT_EQ(recipe(row.clipId).fragment, ShaderId::ObjectIdClipPS) << row.name;
    }
    // Eight binders read the flags. Two of them share their shaders, which leaves seven pairs of a
    // plain and a clip shader.
    EXPECT_EQ(flagVertexShaders.size(), 14u);

    std::set<ShaderId> idVertexShaders;
    for (const ProgramRecipe& program : programRecipes()) {
        // An id program is known by its fragment shader, not by its name.
        const bool isId = program.fragment == ShaderId::ObjectIdPS || program.fragment == ShaderId::ObjectIdClipPS;
        if (!isId)
            continue;
        EXPECT_EQ(program.geometry, kNone) << program.name;
        EXPECT_TRUE(idVertexShaders.insert(program.vertex).second) << program.name;
        // Leans on the naming of the shaders: ColorWorldClipVS contains "Clip", ColorWorldVS does
        // not. A clipping vertex shader named otherwise would be judged wrongly here.
        const bool clipVertex = std::string_view{shader(program.vertex).name}.find("Clip") != std::string_view::npos;
        EXPECT_EQ(program.fragment == ShaderId::ObjectIdClipPS, clipVertex) << program.name;
    }
    // Equality works both ways: no vertex shader of a flag-reading binder lacks its id program,
    // and no id program exists for another one.
    EXPECT_EQ(idVertexShaders, flagVertexShaders);
    // The 18 drawing programs and the 14 id programs make 32 in all.
    EXPECT_EQ(kProgramCount - idVertexShaders.size(), 18u);
}

// Strides and attribute offsets of the seven formats: each attribute ends
// where the next begins and the last at the stride.
TEST(ShaderCatalogue, VertexFormatsArePacked)
{
    // In the order of the VertexFormat values, in bytes.
    const std::uint32_t strides[] = {12, 24, 16, 20, 32, 28, 20};
    ASSERT_EQ(std::size(strides), kVertexFormatCount);
    for (std::size_t i = 0; i < kVertexFormatCount; ++i) {
        const VertexFormatInfo& format = vertexFormats()[i];
        EXPECT_EQ(format.stride, strides[i]) << format.name;
        ASSERT_GE(format.attributeCount, 1u);
        // Keeps the loop below inside the attribute array; the check before it makes attributes[0]
        // meaningful.
        ASSERT_LE(format.attributeCount, format.attributes.size());
        EXPECT_EQ(format.attributes[0].location, AttributeLocation::Position) << format.name;
        std::uint32_t end = 0;
        // Walks the attributes with a running end. A Float3 followed by a four-byte attribute must
        // sit at offsets 0 and 12 and end at a stride of 16.
        for (std::uint32_t a = 0; a < format.attributeCount; ++a) {
            const VertexAttribute& attribute = format.attributes[a];
            EXPECT_EQ(attribute.offset, end) << format.name << " attribute " << a;
            // Any type other than Float3 and Float2 counts as four bytes, so a new type of another
            // size needs its own case here.
            end += attribute.type == AttributeType::Float3 ? 12 : attribute.type == AttributeType::Float2 ? 8 : 4;
        }
        EXPECT_EQ(end, format.stride) << format.name;
    }
    // The formats whose layout is not fixed by packing alone.
    const VertexFormatInfo& label = vertexFormats()[static_cast<std::size_t>(VertexFormat::Label)];
    // Swapping two attributes of equal size would leave offsets and stride intact, so their
    // locations are checked by name.
    EXPECT_EQ(label.attributes[1].location, AttributeLocation::TexCoord0);
    EXPECT_EQ(label.attributes[2].location, AttributeLocation::TexCoord1);
    EXPECT_EQ(label.attributes[3].location, AttributeLocation::Color0);
    const VertexFormatInfo& glyph = vertexFormats()[static_cast<std::size_t>(VertexFormat::Glyph)];
    // Twelve bytes could also be made up of smaller attributes, so the type is checked as well.
    EXPECT_EQ(glyph.attributes[1].type, AttributeType::Float3);
    EXPECT_EQ(glyph.attributes[2].location, AttributeLocation::Color0);
}

// The fixed states of the pipeline table, one row per binder.
TEST(ShaderCatalogue, BinderStatesFollowThePipelineTable)
{
    // What a binder fixes besides its program; several binders draw with one program and differ
    // only here.
    struct Row {
        Binder binder;
        VertexFormat format;
        BlendMode blend;
        DepthMode depth;
        CullMode cull;
        bool sampler;
    };
    using B = Binder;
    using F = VertexFormat;
    constexpr BlendMode O = BlendMode::Opaque;
    constexpr BlendMode A = BlendMode::Alpha;
    constexpr DepthMode W = DepthMode::LessWrite;
    constexpr DepthMode LE = DepthMode::LessEqualNoWrite;
    // Passes where the fragment lies behind the stored depth, so the Hidden binders show just the
    // parts that something nearer covers, and leave the depth as it was.
    constexpr DepthMode G = DepthMode::GreaterNoWrite;
    constexpr CullMode Back = CullMode::Back;
    constexpr CullMode None = CullMode::None;
    constexpr CullMode Arg = CullMode::FromArgument;
    // ColorAlpha is the one blended row that also writes depth. It differs from ColorOpaque in
    // nothing but the blend mode.
    const Row rows[] = {
        {B::ColorAlpha, F::PositionColor, A, W, Back, false},
        {B::Color, F::PositionColor, O, W, Arg, false},
        {B::ColorHighlight, F::PositionColor, O, W, Arg, false},
        {B::ColorTransparent, F::PositionColor, A, LE, Arg, false},
        {B::TwoColor, F::TwoColor, O, W, None, false},
        {B::TwoColorHidden, F::TwoColor, A, G, None, false},
        {B::Label, F::Label, A, LE, None, true},
        {B::LabelHidden, F::Label, A, G, None, true},
        {B::Grid, F::PositionColor, O, W, Back, false},
        {B::ColorOpaque, F::PositionColor, O, W, Back, false},
        {B::TextureAlpha, F::PositionUv, A, LE, Back, true},
        {B::Glyph, F::Glyph, O, W, Back, false},
        {B::Textured, F::PositionUv, O, W, Arg, true},
        {B::TexturedHighlight, F::PositionUv, O, W, Arg, true},
        {B::NormalLit, F::PositionNormal, O, W, Arg, false},
        {B::Lit, F::Position, O, W, Arg, false},
        {B::LitHighlight, F::Position, O, W, Arg, false},
    };
    ASSERT_EQ(std::size(rows), kBinderCount);
    for (const Row& expected : rows) {
        // Looked up through the expected row's own binder, so the order of the rows above does not
        // matter.
        const BinderRow& row = binderRows()[static_cast<std::size_t>(expected.binder)];
        EXPECT_EQ(row.format, expected.format) << row.name;
        EXPECT_EQ(row.blend, expected.blend) << row.name;
        EXPECT_EQ(row.depth, expected.depth) << row.name;
        EXPECT_EQ(row.cull, expected.cull) << row.name;
        EXPECT_EQ(row.usesSampler, expected.sampler) << row.name;
        // No column of its own: reading the flags and taking the cull mode from the argument must
        // go together.
        EXPECT_EQ(row.readsModeFlags, expected.cull == Arg) << row.name;
    }
}

} // namespace
} // namespace vm::render_gl
