/*
 * Turns small value descriptions into OpenGL calls made through a table of entry points. Device
 * makes and deletes GL objects, handing back raw names that the caller owns, with 0 meaning no
 * object. DeviceContext owns one vertex array and sets pipeline state, caching the current vertex
 * array and the vertex layout so that attribute pointers are rewritten only when something they
 * depend on changes. A drawable first selects its vertex array, then sets layout, buffers, program
 * and state, and then draws. A GL context has to be current on the calling thread throughout,
 * destruction included.
 */
#include "platform/gl/gl_device.h"

#include <limits>
#include <new>

namespace vm::gl {

namespace {

// The last kind leaves the switch and shares the final return, so a value outside the enum also
// gets a valid target. With no default label, a compiler can still warn when a new kind is not
// handled here.
GLenum bufferTarget(BufferKind kind)
{
    switch (kind) {
    case BufferKind::Vertex:
        return GL_ARRAY_BUFFER;
    case BufferKind::Index:
        return GL_ELEMENT_ARRAY_BUFFER;
    case BufferKind::Uniform:
        break;
    }
    return GL_UNIFORM_BUFFER;
}

GLenum shaderType(ShaderKind kind)
{
    switch (kind) {
    case ShaderKind::Vertex:
        return GL_VERTEX_SHADER;
    case ShaderKind::Geometry:
        return GL_GEOMETRY_SHADER;
    case ShaderKind::Fragment:
        break;
    }
    return GL_FRAGMENT_SHADER;
}

GLenum primitive(Topology topology)
{
    switch (topology) {
    case Topology::Points:
        return GL_POINTS;
    case Topology::Lines:
        return GL_LINES;
    case Topology::LineStrip:
        return GL_LINE_STRIP;
    case Topology::Triangles:
        return GL_TRIANGLES;
    case Topology::TriangleStrip:
        break;
    }
    return GL_TRIANGLE_STRIP;
}

// GLsizeiptr is signed: on a 64-bit build a size of 2^63 would turn negative in the cast, so
// callers check here before casting.
bool fitsGlSize(std::size_t bytes) { return bytes <= static_cast<std::size_t>(std::numeric_limits<GLsizeiptr>::max()); }

// Reads a shader's or program's log into `log` (nothing when null).
template <typename GetLength, typename GetLog>
void readLog(GLuint object, GetLength getLength, GetLog getLog, std::string* log)
{
    // The two getters are passed in because shaders and programs have separate GL calls with the
    // same signatures. They must match the kind of object.
    if (log == nullptr)
        return;
    log->clear();
    GLint length = 0;
    getLength(object, GL_INFO_LOG_LENGTH, &length);
    // A driver's log is small; a huge answer is cut rather than trusted.
    constexpr GLint kMaxLog = 1 << 20;
    // GL reports 0 when there is no log, and the caller's string then stays empty.
    if (length <= 0)
        return;
    if (length > kMaxLog)
        length = kMaxLog;
    std::string text(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    getLog(object, length, &written, text.data());
    if (written < 0)
        written = 0;
    // The reported length counts the terminating zero but `written` does not: a length of 12
    // normally gives 11 written characters, and the string is cut to 11. The comparison keeps a
    // larger answer from growing the string.
    text.resize(static_cast<std::size_t>(written) < text.size() ? static_cast<std::size_t>(written) : text.size());
    *log = std::move(text);
}

} // namespace

// Allocates storage and optionally fills it; with null `data` the contents are undefined until
// written. `*out` is 0 on every failure past the pointer check, so it can go to destroyBuffer
// either way.
HRESULT Device::createBuffer(BufferKind kind, std::size_t bytes, const void* data, bool dynamic, GLuint* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = 0;
    if (!fitsGlSize(bytes))
        return E_OUTOFMEMORY;
    GLuint buffer = 0;
    gl_->glGenBuffers(1, &buffer);
    if (buffer == 0)
        return E_FAIL;
    const GLenum target = bufferTarget(kind);
    // The element array binding belongs to the bound vertex array: filling
    // an index buffer goes through the copy target so that no drawable's
    // vertex array is changed by making another's buffer.
    const GLenum fillTarget = kind == BufferKind::Index ? GL_COPY_WRITE_BUFFER : target;
    gl_->glBindBuffer(fillTarget, buffer);
    // glGetError hands out errors recorded earlier, so they are drained first. Otherwise an old
    // error from unrelated code would be taken for a failed allocation below.
    while (gl_->glGetError() != GL_NO_ERROR) {
    }
    gl_->glBufferData(fillTarget, static_cast<GLsizeiptr>(bytes), data, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    const GLenum error = gl_->glGetError();
    // The error is read before this call so that it belongs to glBufferData alone. Attribute
    // pointers set earlier keep their own buffer, so clearing the binding point does not disturb
    // them.
    gl_->glBindBuffer(fillTarget, 0);
    if (error != GL_NO_ERROR) {
        gl_->glDeleteBuffers(1, &buffer);
        return error == GL_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
    }
    *out = buffer;
    return S_OK;
}

HRESULT Device::createUniformBlock(std::size_t bytes, GLuint* out)
{
    // Only the storage is reserved here; writeUniformBlock supplies the contents and has to run
    // before a shader reads the block.
    return createBuffer(BufferKind::Uniform, bytes, nullptr, true, out);
}

// Makes a 2D texture with a single level. It binds and then clears GL_TEXTURE_2D on whichever unit
// is active, so a texture bound there earlier has to be bound again before a draw.
HRESULT Device::createTexture(const TextureDesc& desc, GLuint* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = 0;
    if (desc.width == 0 || desc.height == 0 || desc.width > kMaxImageSide || desc.height > kMaxImageSide)
        return E_INVALIDARG;
    GLuint texture = 0;
    gl_->glGenTextures(1, &texture);
    if (texture == 0)
        return E_FAIL;
    gl_->glBindTexture(GL_TEXTURE_2D, texture);
    // Limiting the range to level 0 makes the texture complete without mipmaps. A mipmapping
    // filter, such as the linear one from createSampler, would otherwise find levels missing and
    // sample nothing useful.
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // Rows are read from `pixels` without padding between them. This is context state and stays at
    // 1 after the call.
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    while (gl_->glGetError() != GL_NO_ERROR) {
    }
    const auto width = static_cast<GLsizei>(desc.width);
    const auto height = static_cast<GLsizei>(desc.height);
    if (desc.format == TextureFormat::Rg32ui) {
        // Integer textures cannot be filtered: with a linear filter GL treats them as incomplete.
        // A sampler bound over this texture has to be non-linear too, since it overrides these
        // parameters.
        gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // The integer layout keeps the two 32-bit words of a texel exact, with no scaling to the 0
        // to 1 range.
        gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RG32UI, width, height, 0, GL_RG_INTEGER, GL_UNSIGNED_INT, desc.pixels);
    } else {
        gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // The format only tells GL the byte order of the source. Both orders end up in the same
        // RGBA8 storage, so shaders see red in the first component either way.
        const GLenum layout = desc.format == TextureFormat::Bgra8 ? GL_BGRA : GL_RGBA;
        gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, layout, GL_UNSIGNED_BYTE, desc.pixels);
    }
    const GLenum error = gl_->glGetError();
    gl_->glBindTexture(GL_TEXTURE_2D, 0);
    if (error != GL_NO_ERROR) {
        gl_->glDeleteTextures(1, &texture);
        return error == GL_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
    }
    *out = texture;
    return S_OK;
}

// A sampler object replaces the filter and wrap settings of the texture on the same unit while it
// is bound, so one texture can be read in several ways.
HRESULT Device::createSampler(const SamplerDesc& desc, GLuint* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = 0;
    GLuint sampler = 0;
    gl_->glGenSamplers(1, &sampler);
    if (sampler == 0)
        return E_FAIL;
    // Linear within a level and the nearest level between levels; with one
    // level per texture only the first part shows.
    gl_->glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, desc.linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST);
    gl_->glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, desc.linear ? GL_LINEAR : GL_NEAREST);
    const GLint address = desc.wrap ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    gl_->glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, address);
    gl_->glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, address);
    gl_->glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, address);
    gl_->glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, desc.lodBias);
    gl_->glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, 0.0f);
    gl_->glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, std::numeric_limits<float>::max());
    *out = sampler;
    return S_OK;
}

HRESULT Device::compileShader(ShaderKind kind, std::string_view text, GLuint* out, std::string* log)
{
    if (out == nullptr)
        return E_POINTER;
    *out = 0;
    if (log != nullptr)
        log->clear();
    // GL takes the length as a signed 32-bit number, so longer text is refused before the cast.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<GLint>::max()))
        return E_INVALIDARG;
    GLuint shader = gl_->glCreateShader(shaderType(kind));
    if (shader == 0)
        return E_FAIL;
    const GLchar* source = text.data();
    const auto length = static_cast<GLint>(text.size());
    // The length is passed explicitly because a string_view need not end in a zero byte.
    gl_->glShaderSource(shader, 1, &source, &length);
    gl_->glCompileShader(shader);
    GLint compiled = GL_FALSE;
    gl_->glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        // The log belongs to the shader object and has to be read before the shader is deleted.
        readLog(shader, gl_->glGetShaderiv, gl_->glGetShaderInfoLog, log);
        gl_->glDeleteShader(shader);
        return E_FAIL;
    }
    *out = shader;
    return S_OK;
}

// Links up to three stages; a 0 entry is an absent one, so {vertex, 0, fragment} links without a
// geometry stage. The shaders stay the caller's to destroy, whether linking succeeds or not.
HRESULT Device::linkProgram(const std::array<GLuint, 3>& shaders, GLuint* out, std::string* log)
{
    if (out == nullptr)
        return E_POINTER;
    *out = 0;
    if (log != nullptr)
        log->clear();
    GLuint program = gl_->glCreateProgram();
    if (program == 0)
        return E_FAIL;
    for (GLuint shader : shaders)
        if (shader != 0)
            gl_->glAttachShader(program, shader);
    gl_->glLinkProgram(program);
    GLint linked = GL_FALSE;
    gl_->glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // The shaders are shared by several programs: detached, they are freed
    // with their last user.
    for (GLuint shader : shaders)
        if (shader != 0)
            gl_->glDetachShader(program, shader);
    if (linked != GL_TRUE) {
        // As with shaders, the log goes away with the object, so it is copied out first.
        readLog(program, gl_->glGetProgramiv, gl_->glGetProgramInfoLog, log);
        gl_->glDeleteProgram(program);
        return E_FAIL;
    }
    *out = program;
    return S_OK;
}

// Like the other destroy methods, it accepts null or a 0 name and clears the caller's variable, so
// a repeated call does nothing. Other copies of the name are not cleared.
void Device::destroyBuffer(GLuint* buffer)
{
    if (buffer != nullptr && *buffer != 0) {
        gl_->glDeleteBuffers(1, buffer);
        *buffer = 0;
    }
}

void Device::destroyTexture(GLuint* texture)
{
    if (texture != nullptr && *texture != 0) {
        gl_->glDeleteTextures(1, texture);
        *texture = 0;
    }
}

void Device::destroySampler(GLuint* sampler)
{
    if (sampler != nullptr && *sampler != 0) {
        gl_->glDeleteSamplers(1, sampler);
        *sampler = 0;
    }
}

// GL keeps a deleted shader alive while it is attached to a program. linkProgram detaches its
// shaders, so they do not linger on that account.
void Device::destroyShader(GLuint* shader)
{
    if (shader != nullptr && *shader != 0) {
        gl_->glDeleteShader(*shader);
        *shader = 0;
    }
}

// A program that is current when deleted is only marked, and goes once another program is put in
// use.
void Device::destroyProgram(GLuint* program)
{
    if (program != nullptr && *program != 0) {
        gl_->glDeleteProgram(*program);
        *program = 0;
    }
}

HRESULT DeviceContext::create(const Functions* functions, std::unique_ptr<DeviceContext>* out)
{
    if (out == nullptr)
        return E_POINTER;
    out->reset();
    if (functions == nullptr)
        return E_INVALIDARG;
    // The private constructor rules out make_unique, and the nothrow form lets a failed allocation
    // come back as a result code.
    std::unique_ptr<DeviceContext> made(new (std::nothrow) DeviceContext(functions));
    if (!made)
        return E_OUTOFMEMORY;
    const Functions& gl = *functions;
    // A core profile context refuses to draw with no vertex array bound, so the context brings one
    // of its own for drawables that have none.
    gl.glGenVertexArrays(1, &made->vertexArray_);
    // The early return destroys `made`, whose destructor makes no GL calls while the name is 0.
    if (made->vertexArray_ == 0)
        return E_FAIL;
    made->currentVertexArray_ = made->vertexArray_;
    gl.glBindVertexArray(made->vertexArray_);
    made->applyDefaultState();
    *out = std::move(made);
    return S_OK;
}

// Sets a known baseline and drops the cached vertex array, so it also serves after other code has
// changed GL state behind this object. Culling, blending and the depth function are not touched
// here; the state setters cover them.
void DeviceContext::applyDefaultState()
{
    const Functions& gl = *gl_;
    gl.glFrontFace(GL_CW);
    gl.glDisable(GL_DITHER);
    gl.glDisable(GL_DEPTH_CLAMP);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_LINE_SMOOTH);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // Unknown on this context: the next use binds.
    currentVertexArray_ = ~0u;
    layoutPending_ = true;
}

DeviceContext::~DeviceContext()
{
    if (vertexArray_ != 0) {
        // Unbinds whichever vertex array is bound, then frees only the one made in create. Arrays
        // passed to useVertexArray belong to their makers.
        gl_->glBindVertexArray(0);
        gl_->glDeleteVertexArrays(1, &vertexArray_);
    }
}

void DeviceContext::setRasterizerState(const RasterizerState& state)
{
    // Clockwise triangles count as front faces, so CullFace::Back drops the counter-clockwise
    // ones.
    gl_->glFrontFace(GL_CW);
    if (state.cull == CullFace::None) {
        gl_->glDisable(GL_CULL_FACE);
        return;
    }
    gl_->glEnable(GL_CULL_FACE);
    gl_->glCullFace(state.cull == CullFace::Front ? GL_FRONT : GL_BACK);
}

void DeviceContext::setDepthState(const DepthState& state)
{
    // The test stays enabled even for states that only write, because GL updates the depth buffer
    // only while the depth test is on.
    gl_->glEnable(GL_DEPTH_TEST);
    GLenum function = GL_LESS;
    if (state.test == DepthTest::LessEqual)
        function = GL_LEQUAL;
    else if (state.test == DepthTest::Greater)
        function = GL_GREATER;
    gl_->glDepthFunc(function);
    gl_->glDepthMask(state.write ? GL_TRUE : GL_FALSE);
}

void DeviceContext::setBlendState(const BlendState& state)
{
    // The mask also applies to colour clears, so it is opened even when blending is off.
    gl_->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (!state.alpha) {
        gl_->glDisable(GL_BLEND);
        return;
    }
    gl_->glEnable(GL_BLEND);
    gl_->glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // Colour is mixed by source alpha, while alpha accumulates as coverage: source 0.5 over
    // destination 0.5 gives 0.5 * (1 - 0.5) + 0.5 = 0.75. Plain source-alpha factors for both
    // would give 0.5.
    gl_->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
}

void DeviceContext::setViewport(int x, int y, int width, int height) { gl_->glViewport(x, y, width, height); }

void DeviceContext::useProgram(GLuint program) { gl_->glUseProgram(program); }

void DeviceContext::setVertexLayout(const VertexLayoutDesc& layout)
{
    layout_ = layout;
    // Clamping here keeps the loop in applyLayoutIfPending inside the attribute array.
    if (layout_.count > layout_.attributes.size())
        layout_.count = static_cast<std::uint32_t>(layout_.attributes.size());
    // Applied at the draw, not now: the buffer bound last may belong to a
    // drawable whose resource is gone by the time the next binder runs.
    layoutPending_ = true;
}

// Writes the attribute pointers into the current vertex array at once if `buffer` is not 0, so the
// array and the layout have to be chosen before this call. A layout set afterwards waits for the
// draw.
void DeviceContext::setVertexBuffer(GLuint buffer, std::size_t offset)
{
    vertexBuffer_ = buffer;
    vertexOffset_ = offset;
    layoutPending_ = true;
    applyLayoutIfPending();
}

// The element binding is stored in the bound vertex array, so useVertexArray has to come first or
// another drawable's array gets this buffer.
void DeviceContext::setIndexBuffer(GLuint buffer) { gl_->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer); }

// Selects a drawable's vertex array, or the context's own for 0. The cached name is trusted, so
// code that binds an array directly must be followed by applyDefaultState, or a needed bind may be
// skipped.
void DeviceContext::useVertexArray(GLuint vertexArray)
{
    const GLuint target = vertexArray != 0 ? vertexArray : vertexArray_;
    if (target == currentVertexArray_)
        return;
    currentVertexArray_ = target;
    gl_->glBindVertexArray(target);
    // Attribute pointers are part of the vertex array, so those written into the previous one do
    // not count for this one.
    layoutPending_ = true;
}

void DeviceContext::applyLayoutIfPending()
{
    // Without a vertex buffer the layout stays pending and is applied once one is set.
    if (!layoutPending_ || vertexBuffer_ == 0)
        return;
    gl_->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    bool used[kMaxAttributeLocations] = {};
    for (std::uint32_t i = 0; i < layout_.count; ++i) {
        const VertexAttributeDesc& attribute = layout_.attributes[i];
        // The location also indexes `used`, so one beyond the array is skipped.
        if (attribute.location >= kMaxAttributeLocations)
            continue;
        used[attribute.location] = true;
        // With a buffer bound to GL_ARRAY_BUFFER, GL reads this pointer as a byte offset: a buffer
        // offset of 64 and an attribute offset of 12 give 76.
        const void* pointer = reinterpret_cast<const void*>(vertexOffset_ + attribute.offset);
        const auto stride = static_cast<GLsizei>(layout_.stride);
        gl_->glEnableVertexAttribArray(attribute.location);
        switch (attribute.format) {
        case AttributeFormat::Float2:
            gl_->glVertexAttribPointer(attribute.location, 2, GL_FLOAT, GL_FALSE, stride, pointer);
            break;
        case AttributeFormat::Float3:
            gl_->glVertexAttribPointer(attribute.location, 3, GL_FLOAT, GL_FALSE, stride, pointer);
            break;
        case AttributeFormat::Unorm4:
            // Bytes red first, as the vertex colour words are stored.
            gl_->glVertexAttribPointer(attribute.location, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, pointer);
            break;
        }
    }
    // An earlier layout may have enabled locations this one lacks. Left on, they would make the
    // draw fetch from a buffer that may be too short or already deleted.
    for (GLuint location = 0; location < kMaxAttributeLocations; ++location)
        if (!used[location])
            gl_->glDisableVertexAttribArray(location);
    layoutPending_ = false;
}

void DeviceContext::draw(Topology topology, std::uint32_t first, std::uint32_t count)
{
    applyLayoutIfPending();
    gl_->glDrawArrays(primitive(topology), static_cast<GLint>(first), static_cast<GLsizei>(count));
}

// `firstIndex` counts indices, and `baseVertex` is added to each index after it is read, so meshes
// packed into one vertex buffer can keep indices that start at 0.
void DeviceContext::drawIndexed(Topology topology, std::uint32_t count, IndexType type, std::uint32_t firstIndex,
                                std::int32_t baseVertex)
{
    applyLayoutIfPending();
    const std::size_t indexBytes = type == IndexType::U16 ? 2 : 4;
    // GL wants bytes here: first index 6 becomes offset 12 with 16-bit indices and 24 with 32-bit
    // ones.
    const void* offset = reinterpret_cast<const void*>(static_cast<std::size_t>(firstIndex) * indexBytes);
    gl_->glDrawElementsBaseVertex(primitive(topology), static_cast<GLsizei>(count),
                                  type == IndexType::U16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, offset, baseVertex);
}

// Replaces the whole contents of the block and leaves it bound at `binding`. The storage becomes
// exactly `bytes` long, whatever size it was created with.
HRESULT DeviceContext::writeUniformBlock(GLuint buffer, GLuint binding, const void* data, std::size_t bytes)
{
    if (buffer == 0 || (data == nullptr && bytes != 0))
        return E_INVALIDARG;
    if (!fitsGlSize(bytes))
        return E_OUTOFMEMORY;
    gl_->glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    // New storage first, so that a draw still reading the old contents is
    // not waited for (the discarding map of other APIs).
    gl_->glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
    gl_->glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
    gl_->glBindBufferBase(GL_UNIFORM_BUFFER, binding, buffer);
    return S_OK;
}

void DeviceContext::bindUniformBlock(GLuint binding, GLuint buffer)
{
    gl_->glBindBufferBase(GL_UNIFORM_BUFFER, binding, buffer);
}

// Leaves `unit` active, and later calls that bind a texture without choosing a unit act on it.
void DeviceContext::bindTexture(GLuint unit, GLuint texture)
{
    gl_->glActiveTexture(GL_TEXTURE0 + unit);
    gl_->glBindTexture(GL_TEXTURE_2D, texture);
}

// Takes the plain unit number, unlike glActiveTexture, and does not change the active unit.
// Sampler 0 brings back the texture's own settings.
void DeviceContext::bindSampler(GLuint unit, GLuint sampler) { gl_->glBindSampler(unit, sampler); }

void DeviceContext::unbindTexture(GLuint unit) { bindTexture(unit, 0); }

void DeviceContext::clearColor(const float rgba[4]) { gl_->glClearBufferfv(GL_COLOR, 0, rgba); }

// For unsigned integer colour targets, where the float clear has undefined results.
void DeviceContext::clearColorUint(const std::uint32_t values[4])
{
    const GLuint words[4] = {values[0], values[1], values[2], values[3]};
    gl_->glClearBufferuiv(GL_COLOR, 0, words);
}

// The mask stays open afterwards, so setDepthState has to run again before a draw that must not
// write depth.
void DeviceContext::clearDepth(float depth)
{
    // A depth clear honours the depth write mask: writes go on for it.
    gl_->glDepthMask(GL_TRUE);
    gl_->glClearBufferfv(GL_DEPTH, 0, &depth);
}

// Answers zeroed figures and a failure code, which leads gpuMemoryBudget to its fallback.
HRESULT queryAdapterMemory(AdapterMemory* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = AdapterMemory{};
    return E_NOTIMPL;
}

// Half the dedicated memory is granted, so 8 GiB gives 4 GiB. The figures are read only when the
// query succeeded; a success reporting 0 gives a budget of 0, not the fallback.
std::uint64_t gpuMemoryBudget(HRESULT queryResult, const AdapterMemory& memory)
{
    if (FAILED(queryResult))
        return kFallbackGpuBudget;
    return memory.dedicatedVideo / 2;
}

} // namespace vm::gl
