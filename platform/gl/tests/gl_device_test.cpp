/*
 * Drives Device and DeviceContext on a real headless GL context and checks the results mostly by
 * asking GL itself: state queries, buffer contents and pixels read back. The fixture makes the GL
 * context first, then builds both objects on its function table. Tests create objects through the
 * device, set state and draw through the context, and look at the outcome through gl(). The last
 * test needs no GL context and checks the memory budget on plain numbers.
 */
#include "platform/gl/gl_device.h"

#include "platform/gl/gl_framebuffer.h"
#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vm::gl {
namespace {

using testing::HeadlessGlTest;

// Both objects hold on to the function table of the base's GL context. Members of a derived class
// are destroyed before those of its base, so the GL context outlives them.
class DeviceTest : public HeadlessGlTest {
protected:
    void SetUp() override
    {
        HeadlessGlTest::SetUp();
        // A skip in the base's SetUp returns from that function alone. Without this check the code
        // would go on to call gl() with no usable context.
        if (IsSkipped())
            return;
        device_ = std::make_unique<Device>(&gl());
        ASSERT_EQ(DeviceContext::create(&gl(), &context), S_OK);
    }
    GLint integer(GLenum name) const
    {
        // GL leaves the value untouched when it rejects a name, so starting at -1 keeps a failed
        // query from passing for a real 0.
        GLint value = -1;
        gl().glGetIntegerv(name, &value);
        return value;
    }

    // A program that passes the position through and colours with the
    // vertex colour (location 2).
    GLuint colourProgram()
    {
        std::string log;
        GLuint vs = 0;
        GLuint fs = 0;
        GLuint program = 0;
        // EXPECT is used here because the ASSERT macros return without a value and so do not
        // compile in a function that returns one. After a failure the function runs on and hands
        // back whatever program it has.
        EXPECT_EQ(device_->compileShader(ShaderKind::Vertex,
                                         "#version 330 core\nlayout(location = 0) in vec3 p;\n"
                                         "layout(location = 2) in vec4 c;\nout vec4 v;\n"
                                         "void main() { v = c; gl_Position = vec4(p, 1.0); }\n",
                                         &vs, &log),
                  S_OK)
            << log;
        EXPECT_EQ(device_->compileShader(ShaderKind::Fragment,
                                         "#version 330 core\nin vec4 v;\nout vec4 o;\nvoid main() { o = v; }\n", &fs,
                                         &log),
                  S_OK)
            << log;
        // The middle slot is 0, so this also checks that a link with just a vertex and a fragment
        // shader succeeds.
        EXPECT_EQ(device_->linkProgram({vs, 0, fs}, &program, &log), S_OK) << log;
        // A linked program keeps its own executable, so the shaders can go as soon as the link is
        // done.
        device_->destroyShader(&vs);
        device_->destroyShader(&fs);
        return program;
    }

    std::unique_ptr<Device> device_;
    std::unique_ptr<DeviceContext> context;
};

TEST_F(DeviceTest, TheContextStartsWithTheFixedStates)
{
    // GL itself starts with counter-clockwise front faces and with dithering on. These two checks
    // therefore fail if creating the DeviceContext sets no state.
    EXPECT_EQ(integer(GL_FRONT_FACE), GL_CW);
    for (GLenum off : {GL_DITHER, GL_DEPTH_CLAMP, GL_SCISSOR_TEST, GL_LINE_SMOOTH}) {
        SCOPED_TRACE(off);
        EXPECT_EQ(gl().glIsEnabled(off), GL_FALSE);
    }
    // The core profile has no usable default vertex array, so attribute calls need one bound. The
    // context must have made its own and left it bound.
    EXPECT_NE(context->ownVertexArray(), 0u);
    EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(context->ownVertexArray()));
}

TEST_F(DeviceTest, StateSettersSetWhatTheirStructsSay)
{
    struct Cull {
        CullFace cull;
        bool enabled;
        GLint face;
    };
    // The None case stands between the other two so that culling is seen going from on to off and
    // back on again.
    for (const Cull& c : {Cull{CullFace::Back, true, GL_BACK}, Cull{CullFace::None, false, -1},
                          Cull{CullFace::Front, true, GL_FRONT}}) {
        context->setRasterizerState({c.cull});
        EXPECT_EQ(gl().glIsEnabled(GL_CULL_FACE) == GL_TRUE, c.enabled);
        // With culling off the face has no effect, so the -1 in the None case is a filler that is
        // not compared.
        if (c.enabled) {
            EXPECT_EQ(integer(GL_CULL_FACE_MODE), c.face);
        }
        EXPECT_EQ(integer(GL_FRONT_FACE), GL_CW);
    }
    struct Depth {
        DepthState state;
        GLint function;
        GLint write;
    };
    // The write mask changes independently of the test: the first case writes depth, while the
    // other two still test but leave the buffer as it is.
    for (const Depth& d :
         {Depth{{DepthTest::Less, true}, GL_LESS, GL_TRUE}, Depth{{DepthTest::LessEqual, false}, GL_LEQUAL, GL_FALSE},
          Depth{{DepthTest::Greater, false}, GL_GREATER, GL_FALSE}}) {
        context->setDepthState(d.state);
        EXPECT_EQ(gl().glIsEnabled(GL_DEPTH_TEST), GL_TRUE);
        EXPECT_EQ(integer(GL_DEPTH_FUNC), d.function);
        EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), d.write);
    }
    context->setBlendState({true});
    EXPECT_EQ(gl().glIsEnabled(GL_BLEND), GL_TRUE);
    EXPECT_EQ(integer(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(integer(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
    // Alpha uses other factors than colour so that coverage adds up. Source alpha 0.5 over target
    // alpha 0.5 gives 0.5 * (1 - 0.5) + 0.5 = 0.75, and an opaque target stays at 1.
    EXPECT_EQ(integer(GL_BLEND_SRC_ALPHA), GL_ONE_MINUS_DST_ALPHA);
    EXPECT_EQ(integer(GL_BLEND_DST_ALPHA), GL_ONE);
    EXPECT_EQ(integer(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD);
    context->setBlendState({false});
    EXPECT_EQ(gl().glIsEnabled(GL_BLEND), GL_FALSE);
    EXPECT_EQ(gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// GL takes the array buffer when an attribute pointer is set: whichever
// comes first, the layout or the buffer, the attributes end up reading the
// buffer with the layout's stride, sizes and offsets.
TEST_F(DeviceTest, TheLayoutReadsTheVertexBufferInEitherOrder)
{
    GLuint first = 0;
    GLuint second = 0;
    ASSERT_EQ(device_->createBuffer(BufferKind::Vertex, 64, nullptr, false, &first), S_OK);
    ASSERT_EQ(device_->createBuffer(BufferKind::Vertex, 64, nullptr, false, &second), S_OK);
    VertexLayoutDesc colour;
    // Three floats take 12 bytes and four colour bytes follow at offset 12, which makes 16.
    colour.stride = 16;
    colour.count = 2;
    colour.attributes[0] = {0, AttributeFormat::Float3, 0};
    colour.attributes[1] = {2, AttributeFormat::Unorm4, 12};
    VertexLayoutDesc uv;
    // Here two floats follow the 12 bytes of position, which makes 20. The second attribute also
    // sits at another location, 4 instead of 2, so a switch of layout has to turn one off and one
    // on.
    uv.stride = 20;
    uv.count = 2;
    uv.attributes[0] = {0, AttributeFormat::Float3, 0};
    uv.attributes[1] = {4, AttributeFormat::Float2, 12};

    auto attribute = [&](GLuint location, GLenum name) {
        GLint value = -1;
        gl().glGetVertexAttribiv(location, name, &value);
        return value;
    };
    // Layout first (a binder), then the buffer (the drawable).
    context->setVertexLayout(colour);
    // No draw has happened yet: setting the buffer is enough to apply a layout that was waiting
    // for it, and the queries below rely on that.
    context->setVertexBuffer(first, 0);
    EXPECT_EQ(attribute(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), static_cast<GLint>(first));
    EXPECT_EQ(attribute(2, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), static_cast<GLint>(first));
    EXPECT_EQ(attribute(2, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE);
    // Normalized means that a byte of 255 reaches the shader as 1.0 rather than 255.0.
    EXPECT_EQ(attribute(2, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED), GL_TRUE);
    EXPECT_EQ(attribute(2, GL_VERTEX_ATTRIB_ARRAY_TYPE), GL_UNSIGNED_BYTE);
    EXPECT_EQ(attribute(2, GL_VERTEX_ATTRIB_ARRAY_STRIDE), 16);
    EXPECT_EQ(attribute(4, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_FALSE);

    // Buffer first, then another layout: at the draw the new layout reads
    // that buffer, and the colour attribute of the old one is switched off.
    GLuint program = colourProgram();
    // A draw into an incomplete framebuffer is a GL error, so a 1 x 1 target is bound for it.
    std::unique_ptr<Framebuffer> target;
    ASSERT_EQ(Framebuffer::create(&gl(), {1, 1, TextureFormat::Rgba8, false, 1}, &target, nullptr), S_OK);
    target->bindForDrawing();
    context->useProgram(program);
    context->setVertexBuffer(second, 0);
    context->setVertexLayout(uv);
    // Zero vertices render nothing, so the buffer's undefined contents do not matter. The call is
    // here because the draw is the point at which the new layout meets the buffer set before it.
    context->draw(Topology::Points, 0, 0);
    EXPECT_EQ(attribute(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), static_cast<GLint>(second));
    EXPECT_EQ(attribute(4, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), static_cast<GLint>(second));
    EXPECT_EQ(attribute(4, GL_VERTEX_ATTRIB_ARRAY_SIZE), 2);
    EXPECT_EQ(attribute(4, GL_VERTEX_ATTRIB_ARRAY_STRIDE), 20);
    EXPECT_EQ(attribute(2, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_FALSE);

    // A layout set while the last buffer is already gone is not applied to
    // that buffer: nothing reaches GL until the next buffer or draw.
    device_->destroyBuffer(&first);
    // Makes this the buffer the context saw last, so that destroying it next leaves the layout
    // call with a name that is gone.
    context->setVertexBuffer(second, 0);
    device_->destroyBuffer(&second);
    context->setVertexLayout(colour);
    EXPECT_EQ(gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    device_->destroyProgram(&program);
    // The destroy calls take the handle by address and reset it, so the caller is not left holding
    // a deleted name.
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
}

TEST_F(DeviceTest, AUniformBlockWriteFillsAndBindsTheBlockEveryTime)
{
    GLuint block = 0;
    // Twelve floats of 4 bytes each fill the 48 bytes exactly.
    ASSERT_EQ(device_->createUniformBlock(48, &block), S_OK);
    std::array<float, 12> values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i) * 0.5f;
    // One block goes to two binding points in turn. The first value changes with the binding, 3
    // and then 1, so contents left over from the first round would fail the comparison in the
    // second.
    for (GLuint binding : {3u, 1u}) {
        SCOPED_TRACE(binding);
        values[0] = static_cast<float>(binding);
        ASSERT_EQ(context->writeUniformBlock(block, binding, values.data(), sizeof(values)), S_OK);
        GLint bound = 0;
        gl().glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, binding, &bound);
        EXPECT_EQ(bound, static_cast<GLint>(block));
        std::array<float, 12> back{};
        // Binding to the general target leaves the indexed binding points alone, so this read does
        // not disturb what was just checked.
        gl().glBindBuffer(GL_UNIFORM_BUFFER, block);
        gl().glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(back), back.data());
        EXPECT_EQ(std::memcmp(back.data(), values.data(), sizeof(back)), 0);
    }
    EXPECT_EQ(context->writeUniformBlock(0, 1, values.data(), sizeof(values)), E_INVALIDARG);
    EXPECT_EQ(context->writeUniformBlock(block, 1, nullptr, 16), E_INVALIDARG);
    device_->destroyBuffer(&block);
}

TEST_F(DeviceTest, TexturesHaveOneLevelAndBadSidesAreRefused)
{
    const std::uint8_t texels[2 * 2 * 4] = {};
    GLuint texture = 0;
    ASSERT_EQ(device_->createTexture({2, 2, TextureFormat::Rgba8, texels}, &texture), S_OK);
    gl().glBindTexture(GL_TEXTURE_2D, texture);
    GLint maxLevel = -1;
    gl().glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    // GL's default maximum level is 1000. With a single level uploaded, a sampler that uses
    // mipmaps would then find the texture incomplete and not sample its texels.
    EXPECT_EQ(maxLevel, 0);
    gl().glBindTexture(GL_TEXTURE_2D, 0);
    device_->destroyTexture(&texture);

    // The bad sides are zero, one past the limit, and the largest 32-bit value, which would turn
    // into -1 if it were passed on to GL as a signed size.
    for (const TextureDesc& bad :
         {TextureDesc{0, 2, TextureFormat::Rgba8, nullptr}, TextureDesc{2, 0, TextureFormat::Rg32ui, nullptr},
          TextureDesc{kMaxImageSide + 1, 1, TextureFormat::Rgba8, nullptr},
          TextureDesc{1, 0xFFFFFFFFu, TextureFormat::Rgba8, nullptr}}) {
        // Starts at a non-zero value so that the check for 0 proves the refusal cleared it.
        GLuint none = 7;
        EXPECT_EQ(device_->createTexture(bad, &none), E_INVALIDARG);
        EXPECT_EQ(none, 0u);
    }
    GLuint sampler = 0;
    ASSERT_EQ(device_->createSampler({}, &sampler), S_OK);
    device_->destroySampler(&sampler);
    EXPECT_EQ(gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DeviceTest, BgraTexelsAreStoredWithRedFirst)
{
    // Two texels as the scene's 0xAARRGGBB words, read back as RGBA bytes.
    const std::uint32_t words[2] = {0xFF112233u, 0x80445566u};
    struct Case {
        TextureFormat format;
        std::array<std::uint8_t, 8> rgba;
    };
    // In little-endian memory 0xFF112233 lies as the bytes 33 22 11 FF. Read as Bgra8 its red is
    // 0x11; read as Rgba8 the same bytes are taken as they lie, and red is 0x33.
    for (const Case& c : {Case{TextureFormat::Bgra8, {0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66, 0x80}},
                          Case{TextureFormat::Rgba8, {0x33, 0x22, 0x11, 0xFF, 0x66, 0x55, 0x44, 0x80}}}) {
        SCOPED_TRACE(static_cast<int>(c.format));
        GLuint texture = 0;
        ASSERT_EQ(device_->createTexture({2, 1, c.format, words}, &texture), S_OK);
        GLuint framebuffer = 0;
        gl().glGenFramebuffers(1, &framebuffer);
        // Attaching the texture to a framebuffer lets glReadPixels fetch its texels without a
        // shader or a draw.
        gl().glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        gl().glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        ASSERT_EQ(gl().glCheckFramebufferStatus(GL_READ_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        std::array<std::uint8_t, 8> back{};
        gl().glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl().glReadPixels(0, 0, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
        EXPECT_EQ(back, c.rgba);
        gl().glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        gl().glDeleteFramebuffers(1, &framebuffer);
        device_->destroyTexture(&texture);
    }
    EXPECT_EQ(gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DeviceTest, ABrokenShaderOrProgramAnswersWithTheGlLog)
{
    // The handle starts non-zero here, as the program does below, so that the 0 after a failure is
    // the callee's doing.
    GLuint shader = 5;
    std::string log;
    EXPECT_EQ(
        device_->compileShader(ShaderKind::Fragment, "#version 330 core\nvoid main() { nonsense; }\n", &shader, &log),
        E_FAIL);
    EXPECT_EQ(shader, 0u);
    EXPECT_FALSE(log.empty());

    // Two fragment shaders that both define main do not link.
    const char* text = "#version 330 core\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";
    GLuint a = 0;
    GLuint b = 0;
    ASSERT_EQ(device_->compileShader(ShaderKind::Fragment, text, &a, &log), S_OK) << log;
    ASSERT_EQ(device_->compileShader(ShaderKind::Fragment, text, &b, &log), S_OK) << log;
    GLuint program = 9;
    // Each shader compiles by itself; the clash between the two mains shows up when they are
    // linked.
    EXPECT_EQ(device_->linkProgram({a, b, 0}, &program, &log), E_FAIL);
    EXPECT_EQ(program, 0u);
    EXPECT_FALSE(log.empty());
    device_->destroyShader(&a);
    device_->destroyShader(&b);
}

// A real draw through the context: front faces are the clockwise ones on
// screen, the cull states pick them, vertex colours are bytes red first,
// and the read-back has the top row first.
TEST_F(DeviceTest, ADrawHonoursWindingCullAndColourBytes)
{
    GLuint program = colourProgram();
    ASSERT_NE(program, 0u);

    struct Vertex {
        float p[3];
        std::uint8_t c[4];
    };
    // Upper-left half clockwise on screen (red), lower-right half
    // counter-clockwise (green).
    const Vertex vertices[6] = {
        {{-1, 1, 0}, {255, 0, 0, 255}}, {{1, 1, 0}, {255, 0, 0, 255}},   {{-1, -1, 0}, {255, 0, 0, 255}},
        {{1, 1, 0}, {0, 255, 0, 255}},  {{-1, -1, 0}, {0, 255, 0, 255}}, {{1, -1, 0}, {0, 255, 0, 255}},
    };
    // The layout below states stride 16 and colour offset 12 by hand. Padding in the struct would
    // make GL read the wrong bytes, so a change of size stops the build.
    static_assert(sizeof(Vertex) == 16);
    GLuint buffer = 0;
    ASSERT_EQ(device_->createBuffer(BufferKind::Vertex, sizeof(vertices), vertices, false, &buffer), S_OK);
    std::unique_ptr<Framebuffer> target;
    std::string reason;
    ASSERT_EQ(Framebuffer::create(&gl(), {4, 4, TextureFormat::Rgba8, true, 1}, &target, &reason), S_OK) << reason;

    VertexLayoutDesc layout;
    layout.stride = 16;
    layout.count = 2;
    layout.attributes[0] = {0, AttributeFormat::Float3, 0};
    layout.attributes[1] = {2, AttributeFormat::Unorm4, 12};
    struct Case {
        CullFace cull;
        std::array<std::uint8_t, 4> topLeft;
        std::array<std::uint8_t, 4> bottomRight;
    };
    const std::array<std::uint8_t, 4> red = {255, 0, 0, 255};
    const std::array<std::uint8_t, 4> green = {0, 255, 0, 255};
    // Blue occurs in neither triangle, so a blue corner means that its half was culled.
    const std::array<std::uint8_t, 4> clear = {0, 0, 255, 255};
    // Culling back faces drops the counter-clockwise green half, culling front faces drops the red
    // one, and None keeps both.
    for (const Case& c :
         {Case{CullFace::Back, red, clear}, Case{CullFace::Front, clear, green}, Case{CullFace::None, red, green}}) {
        SCOPED_TRACE(static_cast<int>(c.cull));
        target->bindForDrawing();
        const float blue[4] = {0, 0, 1, 1};
        context->clearColor(blue);
        // The vertices at z = 0 land at depth 0.5, which passes Less against 1.0. Without a clear
        // in each round, the depth written earlier would make 0.5 < 0.5 fail and hide the halves
        // in the last case.
        context->clearDepth(1.0f);
        context->useProgram(program);
        context->setVertexLayout(layout);
        context->setVertexBuffer(buffer, 0);
        context->setRasterizerState({c.cull});
        context->setDepthState({DepthTest::Less, true});
        context->setBlendState({false});
        context->draw(Topology::Triangles, 0, 6);
        std::vector<std::uint8_t> pixels(target->colorBytes());
        ASSERT_EQ(target->readColor(pixels.data(), pixels.size()), S_OK);
        const std::array<std::uint8_t, 4> topLeft = {pixels[0], pixels[1], pixels[2], pixels[3]};
        // The target holds 4 * 4 * 4 = 64 bytes, so the last pixel starts at byte 60. With the top
        // row first that is the bottom right corner, and both corners lie well away from the
        // diagonal the triangles share.
        const std::size_t last = pixels.size() - 4;
        const std::array<std::uint8_t, 4> bottomRight = {pixels[last], pixels[last + 1], pixels[last + 2],
                                                         pixels[last + 3]};
        EXPECT_EQ(topLeft, c.topLeft);
        EXPECT_EQ(bottomRight, c.bottomRight);
    }
    EXPECT_EQ(gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    device_->destroyBuffer(&buffer);
    device_->destroyProgram(&program);
}

TEST(AdapterMemory, TheQueryFailsAndTheBudgetTakesItsBranch)
{
    // Filled with non-zero numbers so that the zero below shows the failed query cleared the
    // field.
    AdapterMemory memory{1, 2, 3};
    const HRESULT hr = queryAdapterMemory(&memory);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(memory.dedicatedVideo, 0u);
    EXPECT_EQ(queryAdapterMemory(nullptr), E_POINTER);

    struct Case {
        HRESULT result;
        AdapterMemory memory;
        std::uint64_t budget;
    };
    // A failed result gives 1 GiB, even when the memory beside it claims 8 GiB. A successful one
    // gives half the dedicated memory, rounded down: 8 GiB becomes 4 GiB, and 3 bytes become 1.
    const Case cases[] = {
        {hr, {}, 1073741824ull},
        {E_FAIL, {8ull << 30, 0, 0}, 1073741824ull},
        {S_OK, {8ull << 30, 1ull << 30, 16ull << 30}, 4ull << 30},
        {S_OK, {3, 0, 0}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gpuMemoryBudget(c.result, c.memory), c.budget);
}

} // namespace
} // namespace vm::gl
