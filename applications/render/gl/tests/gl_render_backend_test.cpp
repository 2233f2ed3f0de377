/*
 * Runs the GL backend against a real headless context and checks its results by asking GL itself,
 * not only by reading return codes. The fixture tests share one context and one started backend,
 * while the start-up and shutdown tests make their own because they provoke failures or destroy
 * the backend. Expected values come from the same tables the renderer uses (binder rows, program
 * recipes, vertex formats, constant block list), backed by literal numbers where the layout itself
 * is under test. Tests skip when no headless context can be made.
 */
#include "applications/render/gl/gl_render_backend.h"

#include "applications/render/gl/shader_catalogue.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vm::render_gl {
namespace {

// One context and one backend for the suite: linking every program is the
// slow part of start-up, and no test here changes what start-up made.
class BackendTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. Failures are only recorded here, and SetUp
    // turns them into a skip or a failure for each test: no context leaves context_ null with
    // reason_ filled, while a failed start leaves backend_ null with the log in startFailure_.
    static void SetUpTestSuite()
    {
        if (!gl::testing::makeHeadlessContext(&context_, &reason_))
            return;
        std::string log;
        const HRESULT hr = GlRenderBackend::create(&context_->functions(), BackendOptions{}, &backend_, &log);
        if (FAILED(hr))
            startFailure_ = "start-up failed: " + log;
    }
    // The backend goes first: it was created on the context's function table and must release its
    // GL objects while that context still exists.
    static void TearDownTestSuite()
    {
        backend_.reset();
        context_.reset();
    }
    // A missing context skips the test, but a backend that did not start on a working context is a
    // failure. The context is made current each time because the start-up tests create contexts of
    // their own in the same process.
    void SetUp() override
    {
        if (!context_)
            GTEST_SKIP() << reason_;
        ASSERT_NE(backend_, nullptr) << startFailure_;
        ASSERT_EQ(context_->makeCurrent(), S_OK);
    }
    static const gl::Functions& gl() { return context_->functions(); }
    // Starts at -1 so that a query GL rejects, which leaves the value untouched, does not pass for
    // a real 0.
    static GLint integer(GLenum name)
    {
        GLint value = -1;
        gl().glGetIntegerv(name, &value);
        return value;
    }

    static std::unique_ptr<gl::EglContext> context_;
    static std::unique_ptr<GlRenderBackend> backend_;
    static std::string reason_;
    static std::string startFailure_;
};
std::unique_ptr<gl::EglContext> BackendTest::context_;
std::unique_ptr<GlRenderBackend> BackendTest::backend_;
std::string BackendTest::reason_;
std::string BackendTest::startFailure_;

TEST_F(BackendTest, StartUpCompilesEveryShaderAndLinksEveryProgram)
{
    const BackendStats& stats = backend_->stats();
    EXPECT_EQ(stats.functionsResolved, stats.functionsTotal);
    EXPECT_EQ(stats.functionsTotal, gl::Functions::entryCount());
    EXPECT_EQ(stats.shadersCompiled, kShaderCount);
    EXPECT_EQ(stats.programsLinked, kProgramCount);
    EXPECT_GT(stats.startupMilliseconds, 0.0);
    // A set drops duplicates, so its size equals the program count only if each id has a GL
    // program of its own. Zero is GL's name for no program and must not be among them.
    std::set<GLuint> names;
    for (std::size_t i = 0; i < kProgramCount; ++i)
        names.insert(backend_->program(static_cast<ProgramId>(i)));
    EXPECT_EQ(names.size(), kProgramCount);
    EXPECT_EQ(names.count(0u), 0u);
    // The end marker is not a program, and asking for it yields 0 instead of reading past the
    // table.
    EXPECT_EQ(backend_->program(ProgramId::Count), 0u);
}

// The blocks as the linked programs lay them out: every binding its slot,
// every size and member offset as the renderer writes them.
TEST_F(BackendTest, BlocksHaveTheirBindingsSizesAndOffsets)
{
    // An offset of -1 marks a name the block does not have.
    struct Member {
        std::string_view name;
        std::int32_t offset;
    };
    struct Case {
        ConstantBlock block;
        std::uint32_t binding;
        std::uint32_t bytes;
        std::vector<Member> members;
    };
    // Sizes are rounded up to 16 bytes: the draw block's last member ends at 236, giving 240, and
    // the highlight block's at 40, giving 48. Lights start at 16 with 32 bytes each, so
    // dirLights[3].colour sits at 16 + 3 x 32 + 16 = 128 and four lights end at 144. Index 4 is
    // past the array, and colorTint belongs to the draw block, so both must come back as -1.
    const Case cases[] = {
        {ConstantBlock::View, 0, 16, {{"cameraScaleX", 0}, {"cameraScaleY", 4}, {"cameraScaleFactor", 8}}},
        {ConstantBlock::Draw,
         1,
         240,
         {{"worldProjectionMatrix", 0},
          {"worldMatrix", 64},
          {"clipBoxMatrix", 128},
          {"colorTint", 192},
          {"colorBackface", 208},
          {"transparencyMultiplier", 224},
          {"objectId", 228},
          {"objectType", 232}}},
        {ConstantBlock::Lights,
         2,
         144,
         {{"dirLightCount", 0},
          {"dirLights[0].direction", 16},
          {"dirLights[0].colour", 32},
          {"dirLights[1].direction", 48},
          {"dirLights[3].colour", 128},
          {"dirLights[4].direction", -1}}},
        {ConstantBlock::Highlight,
         3,
         48,
         {{"highlightColor", 0},
          {"highlightCentrum", 16},
          {"highlightRadius", 32},
          {"highlightFunction", 36},
          {"colorTint", -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.block));
        std::vector<std::string_view> names;
        for (const Member& member : c.members)
            names.push_back(member.name);
        BlockLayout layout;
        ASSERT_EQ(backend_->describeBlock(c.block, names, &layout), S_OK);
        EXPECT_EQ(layout.binding, c.binding);
        EXPECT_EQ(layout.bytes, c.bytes);
        // Ties the size GL reports to the table the renderer takes its sizes from; a shader edit
        // that changes one without the other fails here.
        EXPECT_EQ(layout.bytes, kConstantBlocks[static_cast<std::size_t>(c.block)].bytes);
        // Names that are not found still get an entry, so the result lines up with the request
        // index by index. This must be fatal because the loop below indexes both lists.
        ASSERT_EQ(layout.members.size(), c.members.size());
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            EXPECT_EQ(layout.members[i].name, c.members[i].name);
            EXPECT_EQ(layout.members[i].offset, c.members[i].offset) << c.members[i].name;
        }
        // Without names: every member, in offset order, the first at 0.
        BlockLayout all;
        ASSERT_EQ(backend_->describeBlock(c.block, {}, &all), S_OK);
        ASSERT_FALSE(all.members.empty());
        EXPECT_EQ(all.members.front().offset, 0);
        for (std::size_t i = 1; i < all.members.size(); ++i)
            EXPECT_LT(all.members[i - 1].offset, all.members[i].offset);
    }
    BlockLayout layout;
    // A block out of range and a missing output are told apart by their error codes.
    EXPECT_EQ(backend_->describeBlock(ConstantBlock::Count, {}, &layout), E_INVALIDARG);
    EXPECT_EQ(backend_->describeBlock(ConstantBlock::View, {}, nullptr), E_POINTER);
}

// Binding points and the sampler unit are set on every program that has
// them, not only on the one the layouts are read from.
TEST_F(BackendTest, EveryProgramHasItsBlockBindingsAndSamplerUnit)
{
    for (std::size_t p = 0; p < kProgramCount; ++p) {
        const GLuint program = backend_->program(static_cast<ProgramId>(p));
        SCOPED_TRACE(programRecipes()[p].name);
        std::size_t blocksFound = 0;
        for (const ConstantBlockInfo& info : kConstantBlocks) {
            const std::string name(info.name);
            const GLuint index = gl().glGetUniformBlockIndex(program, name.c_str());
            // GL gives this index when the program has no active block of that name. That is
            // normal, since a program need not use each block; the count below only demands at
            // least one.
            if (index == GL_INVALID_INDEX)
                continue;
            ++blocksFound;
            GLint binding = -1;
            gl().glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_BINDING, &binding);
            EXPECT_EQ(binding, static_cast<GLint>(info.binding)) << info.name;
        }
        EXPECT_GT(blocksFound, 0u);
        const GLint sampler = gl().glGetUniformLocation(program, "textureSampler");
        // The location is -1 for a program that does not sample a texture, so there is no unit to
        // check.
        if (sampler >= 0) {
            GLint unit = -1;
            gl().glGetUniformiv(program, sampler, &unit);
            EXPECT_EQ(unit, static_cast<GLint>(kTextureUnit));
        }
    }
    EXPECT_EQ(gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(BackendTest, ConstantsAreWrittenWholeAndBoundOnEveryCall)
{
    for (const ConstantBlockInfo& info : kConstantBlocks) {
        SCOPED_TRACE(info.name);
        std::vector<std::uint8_t> bytes(info.bytes);
        // Seven is odd, so the pattern repeats only after 256 bytes, more than the largest block's
        // 240. Each byte within a block is therefore unique, and a shifted or partly written
        // upload shows. Adding the binding makes the pattern differ between blocks.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + info.binding);
        // Someone else's buffer on the binding point is replaced.
        gl().glBindBufferBase(GL_UNIFORM_BUFFER, info.binding, 0);
        ASSERT_EQ(backend_->writeConstants(info.block, bytes.data(), bytes.size()), S_OK);
        GLint bound = 0;
        gl().glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, info.binding, &bound);
        ASSERT_NE(bound, 0);
        std::vector<std::uint8_t> back(info.bytes);
        // Binding to the general target leaves the indexed binding point alone; it is needed only
        // to read the buffer back.
        gl().glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(bound));
        gl().glGetBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(back.size()), back.data());
        EXPECT_EQ(back, bytes);
        // A block is written whole or not at all, so a size four bytes short is refused, as is a
        // null source with the right size.
        EXPECT_EQ(backend_->writeConstants(info.block, bytes.data(), bytes.size() - 4), E_INVALIDARG);
        EXPECT_EQ(backend_->writeConstants(info.block, nullptr, bytes.size()), E_INVALIDARG);
    }
    const std::uint8_t some[16] = {};
    EXPECT_EQ(backend_->writeConstants(ConstantBlock::Count, some, sizeof(some)), E_INVALIDARG);
}

// Every binder under every mode-flag combination binds the program the
// table chooses, with the row's blend and depth states and vertex layout.
TEST_F(BackendTest, EveryBinderBindsItsProgramStatesAndLayout)
{
    for (std::size_t b = 0; b < kBinderCount; ++b) {
        const BinderRow& row = binderRows()[b];
        // Two mode bits give four combinations, 0 to 3. The bits may change the program, while
        // blend, depth and vertex layout must stay those of the binder's row.
        for (std::uint32_t flags = 0; flags < 4; ++flags) {
            SCOPED_TRACE(std::string(row.name) + " flags " + std::to_string(flags));
            backend_->bindPipeline(row.binder, 2, flags);
            EXPECT_EQ(integer(GL_CURRENT_PROGRAM),
                      static_cast<GLint>(backend_->program(programFor(row.binder, flags))));
            EXPECT_EQ(gl().glIsEnabled(GL_BLEND) == GL_TRUE, row.blend == BlendMode::Alpha);
            // Only LessWrite writes depth. The last branch stands for the remaining mode, which
            // tests with GL_GREATER and leaves depth untouched.
            const GLint function = row.depth == DepthMode::LessWrite          ? GL_LESS
                                   : row.depth == DepthMode::LessEqualNoWrite ? GL_LEQUAL
                                                                              : GL_GREATER;
            EXPECT_EQ(integer(GL_DEPTH_FUNC), function);
            EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), row.depth == DepthMode::LessWrite ? GL_TRUE : GL_FALSE);
            const VertexFormatInfo& format = vertexFormats()[static_cast<std::size_t>(row.format)];
            // Read from the backend context's own record of the layout, not from GL's vertex array
            // state.
            const gl::VertexLayoutDesc& layout = backend_->context()->vertexLayout();
            EXPECT_EQ(layout.stride, format.stride);
            ASSERT_EQ(layout.count, format.attributeCount);
            for (std::uint32_t a = 0; a < layout.count; ++a) {
                EXPECT_EQ(layout.attributes[a].location, format.attributes[a].location);
                EXPECT_EQ(layout.attributes[a].offset, format.attributes[a].offset);
            }
            if (row.usesSampler) {
                // GL reports the sampler of the active unit, so the unit has to be selected before
                // the query.
                gl().glActiveTexture(GL_TEXTURE0 + kTextureUnit);
                EXPECT_NE(integer(GL_SAMPLER_BINDING), 0);
            }
        }
    }
    EXPECT_EQ(gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The object-id pass of a lit mesh inside a clip box: the clip vertex
// shader, no geometry shader, the clip variant of the id shader.
TEST_F(BackendTest, LitWithClipAndIdBitsBindsTheClipIdProgramWithoutAGeometryStage)
{
    // Both mode bits are set together, the combination in which the program must honour the clip
    // box and the id output at once.
    backend_->bindPipeline(Binder::Lit, 2, 1u | 2u);
    const GLuint bound = static_cast<GLuint>(integer(GL_CURRENT_PROGRAM));
    EXPECT_EQ(bound, backend_->program(ProgramId::LitClipId));
    const ProgramRecipe& recipe = programRecipes()[static_cast<std::size_t>(ProgramId::LitClipId)];
    EXPECT_EQ(recipe.vertex, ShaderId::LitClipVS);
    // In a recipe, ShaderId::Count in a stage means the program has no shader there.
    EXPECT_EQ(recipe.geometry, ShaderId::Count);
    EXPECT_EQ(recipe.fragment, ShaderId::ObjectIdClipPS);
    // Asking a program without a geometry stage for its output count is an
    // error; the plain clip program has one.
    while (gl().glGetError() != GL_NO_ERROR) {
    }
    // The error queue was emptied just above, so the error read after the next query can only come
    // from that query. The same query on LitClip then succeeds and reports 3, which shows that the
    // error is due to the missing stage and not to the query itself.
    GLint vertices = 0;
    gl().glGetProgramiv(bound, GL_GEOMETRY_VERTICES_OUT, &vertices);
    EXPECT_EQ(gl().glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
    gl().glGetProgramiv(backend_->program(ProgramId::LitClip), GL_GEOMETRY_VERTICES_OUT, &vertices);
    EXPECT_EQ(gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(vertices, 3);
}

// The cull argument of the binders that take one (0 none, 1 front, any
// other value back); the others keep their row's state whatever is passed.
TEST_F(BackendTest, TheCullArgumentChoosesTheRasterizerState)
{
    struct Case {
        Binder binder;
        int argument;
        bool culls;
        GLint face;
    };
    // For Lit, -1 falls under any other value and culls back faces, as does 7 for Color.
    // ColorAlpha keeps back-face culling even for 0 or 1, and TwoColor and Label stay without
    // culling although 2 and 1 are passed.
    const Case cases[] = {
        {Binder::Lit, 0, false, 0},
        {Binder::Lit, 1, true, GL_FRONT},
        {Binder::Lit, 2, true, GL_BACK},
        {Binder::Lit, -1, true, GL_BACK},
        {Binder::Color, 7, true, GL_BACK},
        {Binder::Textured, 1, true, GL_FRONT},
        {Binder::ColorAlpha, 0, true, GL_BACK},
        {Binder::ColorAlpha, 1, true, GL_BACK},
        {Binder::TwoColor, 2, false, 0},
        {Binder::Label, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(binderRows()[static_cast<std::size_t>(c.binder)].name) + " " +
                     std::to_string(c.argument));
        backend_->bindPipeline(c.binder, c.argument, 0);
        EXPECT_EQ(gl().glIsEnabled(GL_CULL_FACE) == GL_TRUE, c.culls);
        // With culling off the face mode has no effect and may be left from an earlier bind, so it
        // is compared only when culling is on.
        if (c.culls) {
            EXPECT_EQ(integer(GL_CULL_FACE_MODE), c.face);
        }
        // Clockwise front faces are expected whatever the cull state; the other winding would swap
        // the meaning of front and back above.
        EXPECT_EQ(integer(GL_FRONT_FACE), GL_CW);
    }
}

TEST_F(BackendTest, UnbindTextureEmptiesTheUnit)
{
    gl::Device* device = backend_->device();
    ASSERT_NE(device, nullptr);
    const std::uint8_t texel[4] = {1, 2, 3, 4};
    GLuint texture = 0;
    ASSERT_EQ(device->createTexture({1, 1, gl::TextureFormat::Rgba8, texel}, &texture), S_OK);
    backend_->context()->bindTexture(0, texture);
    // Proves the texture was really bound first; otherwise the zero read after unbinding would
    // mean nothing.
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture));
    backend_->unbindTexture(0);
    // Selects the unit explicitly, so the check does not depend on which unit unbindTexture leaves
    // active.
    gl().glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0);
    // The device is shared by the suite, so the test gives back what it created.
    device->destroyTexture(&texture);
}

// A shader the driver refuses ends start-up with its name and the GL log,
// wherever it sits: a vertex, geometry or full pixel shader.
TEST(BackendStartUp, ARefusedShaderEndsStartUpWithItsLog)
{
    std::unique_ptr<gl::EglContext> context;
    std::string reason;
    if (!gl::testing::makeHeadlessContext(&context, &reason))
        GTEST_SKIP() << reason;
    for (ShaderId refused : {ShaderId::LitPS, ShaderId::ColorVS, ShaderId::FlatNormalGS, ShaderId::ObjectIdClipPS}) {
        const std::string_view name = shaderSources()[static_cast<std::size_t>(refused)].name;
        SCOPED_TRACE(name);
        BackendOptions options;
        // Makes the backend treat exactly one shader as refused, so the failure path can be
        // reached with shaders the driver would accept. The id is captured by value, so the
        // callback does not depend on the loop variable.
        options.failShader = [refused](ShaderId id) { return id == refused; };
        std::unique_ptr<RenderBackend> backend;
        std::string log;
        EXPECT_TRUE(FAILED(createGlRenderBackend(&context->functions(), options, &backend, &log)));
        EXPECT_EQ(backend, nullptr);
        // Finding the text at position 0 means that the log begins with the shader's name and this
        // phrase.
        EXPECT_EQ(log.rfind(std::string(name) + " cannot be created: ", 0), 0u) << log;
        // The phrase between name and GL log is 20 characters long, so a longer text means that
        // something follows it.
        EXPECT_GT(log.size(), name.size() + 20) << log;
    }
    // Nothing of the failed starts is left bound.
    GLint program = -1;
    context->functions().glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);
}

TEST(BackendStartUp, AnIncompleteFunctionTableIsRefused)
{
    // A table that was never loaded has no entry points, and start-up must notice this before
    // calling through it.
    gl::Functions partial;
    std::unique_ptr<RenderBackend> backend;
    std::string log;
    EXPECT_EQ(createGlRenderBackend(&partial, BackendOptions{}, &backend, &log), E_NOINTERFACE);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(createGlRenderBackend(nullptr, BackendOptions{}, &backend, &log), E_INVALIDARG);
    // Both pointers are null here, and E_POINTER shows that the output is checked before the
    // function table.
    EXPECT_EQ(createGlRenderBackend(nullptr, BackendOptions{}, nullptr, &log), E_POINTER);
}

TEST(BackendStartUp, ShutdownReleasesEverythingOnceAndLaterCallsDoNothing)
{
    std::unique_ptr<gl::EglContext> context;
    std::string reason;
    if (!gl::testing::makeHeadlessContext(&context, &reason))
        GTEST_SKIP() << reason;
    // Declared after the context, so it is destroyed before it even when an assertion ends the
    // test early.
    std::unique_ptr<GlRenderBackend> backend;
    std::string log;
    ASSERT_EQ(GlRenderBackend::create(&context->functions(), BackendOptions{}, &backend, &log), S_OK) << log;
    // The name is kept because the backend answers 0 after shutdown, and GL has to be asked about
    // the old name.
    const GLuint program = backend->program(ProgramId::Lit);
    ASSERT_NE(program, 0u);
    backend->shutdown();
    EXPECT_EQ(context->functions().glIsProgram(program), GL_FALSE);
    EXPECT_EQ(backend->device(), nullptr);
    EXPECT_EQ(backend->context(), nullptr);
    EXPECT_EQ(backend->program(ProgramId::Lit), 0u);
    const std::uint8_t view[16] = {};
    // The arguments are valid, so E_UNEXPECTED comes from the state of the backend and not from
    // the argument checks.
    EXPECT_EQ(backend->writeConstants(ConstantBlock::View, view, sizeof(view)), E_UNEXPECTED);
    // These calls return nothing, and neither does the second shutdown; what can be observed is
    // that they do not crash and that the GL error check at the end finds nothing.
    backend->bindPipeline(Binder::Lit, 2, 0);
    backend->unbindTexture(0);
    backend->shutdown();
    BlockLayout layout;
    EXPECT_EQ(backend->describeBlock(ConstantBlock::View, {}, &layout), E_UNEXPECTED);
    EXPECT_EQ(context->functions().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace vm::render_gl
