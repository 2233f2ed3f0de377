/*
 * Creates the GL objects that drawing shares (uniform blocks, a sampler, vertex layouts and linked
 * programs) and switches between them on request. Creation checks the function table, then
 * compiles the shaders, links the programs from them and drops the shaders. After that, callers
 * write whole constant blocks and bind a pipeline, which looks up a table row and sets the
 * matching state on the device context. The handle arrays are indexed by enum value, so the tables
 * must list their rows in enum order. Shutdown releases everything and sets a flag that later
 * calls check.
 */
#include "applications/render/gl/gl_render_backend.h"

#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <chrono>

namespace vm::render_gl {

namespace {

// The last case breaks out to the final return, so a value outside the enum also gets an answer:
// it counts as a fragment shader.
gl::ShaderKind shaderKind(ShaderStage stage)
{
    switch (stage) {
    case ShaderStage::Vertex:
        return gl::ShaderKind::Vertex;
    case ShaderStage::Geometry:
        return gl::ShaderKind::Geometry;
    case ShaderStage::Fragment:
        break;
    }
    return gl::ShaderKind::Fragment;
}

gl::AttributeFormat attributeFormat(AttributeType type)
{
    switch (type) {
    case AttributeType::Float2:
        return gl::AttributeFormat::Float2;
    case AttributeType::Float3:
        return gl::AttributeFormat::Float3;
    case AttributeType::Unorm4:
        break;
    }
    return gl::AttributeFormat::Unorm4;
}

// The second member of each result is the depth write flag; of the three modes only LessWrite
// changes the depth buffer.
gl::DepthState depthState(DepthMode mode)
{
    switch (mode) {
    case DepthMode::LessWrite:
        return {gl::DepthTest::Less, true};
    case DepthMode::LessEqualNoWrite:
        return {gl::DepthTest::LessEqual, false};
    case DepthMode::GreaterNoWrite:
        break;
    }
    return {gl::DepthTest::Greater, false};
}

// A binder's cull argument: 0 none, 1 front, any other value back; rows
// without the argument keep their own state.
gl::CullFace cullFace(CullMode mode, int argument)
{
    // The row decides first. A row with Back stays Back even when the argument is 0; a
    // FromArgument row gives None for 0, Front for 1 and Back for 7.
    switch (mode) {
    case CullMode::Back:
        return gl::CullFace::Back;
    case CullMode::None:
        return gl::CullFace::None;
    case CullMode::Front:
        return gl::CullFace::Front;
    case CullMode::FromArgument:
        break;
    }
    if (argument == 0)
        return gl::CullFace::None;
    if (argument == 1)
        return gl::CullFace::Front;
    return gl::CullFace::Back;
}

// What a driver's compiler does with a shader it cannot take, for the
// injected failures: the real compiler refuses it and writes its log.
constexpr std::string_view kRefusedLine = "\n#error this shader is refused for the test\n";

// The steady clock does not jump when the system time is set, so the span cannot turn negative.
double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Replaces the whole text of `log`, with the name placed before the message: name "A", message "
// cannot be created" and GL log "x" give "A cannot be created: x". The result of building the text
// is dropped, so trouble here does not alter the error the caller returns.
void appendLog(std::string* log, std::string_view what, std::string_view name, const std::string& glLog)
{
    if (log == nullptr)
        return;
    (void)answerOutOfMemory([&]() -> HRESULT {
        *log = std::string(name) + std::string(what) + (glLog.empty() ? std::string() : ": " + glLog);
        return S_OK;
    });
}

} // namespace

HRESULT createGlRenderBackend(const gl::Functions* functions, const BackendOptions& options,
                              std::unique_ptr<RenderBackend>* out, std::string* log)
{
    if (out == nullptr)
        return E_POINTER;
    out->reset();
    // A local of the concrete type is needed because `create` fills a unique_ptr to
    // GlRenderBackend, which cannot be passed as a pointer to a unique_ptr of the base. `out`
    // stays empty unless creation succeeds.
    std::unique_ptr<GlRenderBackend> backend;
    const HRESULT hr = GlRenderBackend::create(functions, options, &backend, log);
    if (FAILED(hr))
        return hr;
    *out = std::move(backend);
    return S_OK;
}

// Both outputs are cleared before the other checks, so a failed call leaves no backend behind and
// `log` holds no text from an earlier attempt.
HRESULT GlRenderBackend::create(const gl::Functions* functions, const BackendOptions& options,
                                std::unique_ptr<GlRenderBackend>* out, std::string* log)
{
    if (out == nullptr)
        return E_POINTER;
    out->reset();
    if (log != nullptr)
        log->clear();
    if (functions == nullptr)
        return E_INVALIDARG;
    // Later code calls through `gl_` without testing single entries, so a table with even one
    // entry unresolved is refused here.
    if (functions->resolvedCount() != gl::Functions::entryCount()) {
        appendLog(log, "the GL function table is incomplete", "", std::string());
        return E_NOINTERFACE;
    }
    // The nothrow form yields null instead of an exception, which the next test turns into
    // E_OUTOFMEMORY.
    std::unique_ptr<GlRenderBackend> made(new (std::nothrow) GlRenderBackend(functions));
    if (!made)
        return E_OUTOFMEMORY;
    // A failure part-way leaves what was made to the destructor.
    const HRESULT hr = made->start(options, log);
    if (FAILED(hr))
        return hr;
    *out = std::move(made);
    return S_OK;
}

// The order matters: the context must exist before blocks are bound through it, and the shaders
// must be compiled before linking reads their handles. Any failure returns at once and leaves the
// objects made so far in the members, where `shutdown` finds them.
HRESULT GlRenderBackend::start(const BackendOptions& options, std::string* log)
{
    const auto started = std::chrono::steady_clock::now();
    stats_.functionsResolved = gl_->resolvedCount();
    stats_.functionsTotal = gl::Functions::entryCount();

    HRESULT hr = gl::DeviceContext::create(gl_, &context_);
    if (FAILED(hr)) {
        appendLog(log, "the device context cannot be created", "", std::string());
        return hr;
    }
    for (const ConstantBlockInfo& info : kConstantBlocks) {
        const auto slot = static_cast<std::size_t>(info.block);
        hr = device_.createUniformBlock(info.bytes, &blocks_[slot]);
        if (FAILED(hr)) {
            appendLog(log, " cannot be created", info.name, std::string());
            return hr;
        }
        // Each buffer is attached to its binding point once. `linkPrograms` directs every program
        // to the same points, so changing programs needs no new block bindings.
        context_->bindUniformBlock(info.binding, blocks_[slot]);
    }
    hr = device_.createSampler(gl::SamplerDesc{true, true, 0.0f}, &sampler_);
    if (FAILED(hr)) {
        appendLog(log, "the sampler cannot be created", "", std::string());
        return hr;
    }
    // The catalogue's formats are translated once here, so `bindPipeline` only has to hand over a
    // finished layout.
    for (std::size_t i = 0; i < kVertexFormatCount; ++i) {
        const VertexFormatInfo& format = vertexFormats()[i];
        gl::VertexLayoutDesc& layout = layouts_[i];
        layout.stride = format.stride;
        // The count is capped at the size of the attribute array, so the loop below cannot read
        // past it whatever the row claims.
        layout.count = std::min<std::uint32_t>(format.attributeCount,
                                               static_cast<std::uint32_t>(format.attributes.size()));
        for (std::uint32_t a = 0; a < layout.count; ++a) {
            const VertexAttribute& attribute = format.attributes[a];
            layout.attributes[a] = {attribute.location, attributeFormat(attribute.type), attribute.offset};
        }
    }
    hr = compileShaders(options, log);
    if (FAILED(hr))
        return hr;
    hr = linkPrograms(log);
    if (FAILED(hr))
        return hr;
    // Every program is linked: the shaders are no longer needed.
    for (GLuint& shader : shaders_)
        device_.destroyShader(&shader);
    // Set only when everything succeeded; a failed start leaves this figure untouched.
    stats_.startupMilliseconds = millisecondsSince(started);
    return S_OK;
}

HRESULT GlRenderBackend::compileShaders(const BackendOptions& options, std::string* log)
{
    const auto& sources = shaderSources();
    std::string glLog;
    // Declared outside the loop because `text` may view this string while the shader compiles.
    std::string refused;
    for (std::size_t i = 0; i < kShaderCount; ++i) {
        const ShaderSource& source = sources[i];
        // `linkPrograms` finds a shader by using its id as the index into `shaders_`, so a row in
        // the wrong place would link the wrong shader without any error.
        if (static_cast<std::size_t>(source.id) != i) {
            appendLog(log, " is out of place in the shader table", source.name, std::string());
            return E_UNEXPECTED;
        }
        std::string_view text = source.text;
        if (options.failShader && options.failShader(source.id)) {
            // The refused line is added to a copy, so the shared source table stays as it is for
            // the next backend.
            const HRESULT hr = answerOutOfMemory([&]() -> HRESULT {
                refused.assign(source.text);
                refused.append(kRefusedLine);
                return S_OK;
            });
            if (FAILED(hr))
                return hr;
            text = refused;
        }
        // The handle goes straight into the member array, so a failure at a later shader still
        // leaves it for `shutdown` to destroy.
        const HRESULT hr = device_.compileShader(shaderKind(source.stage), text, &shaders_[i], &glLog);
        if (FAILED(hr)) {
            appendLog(log, " cannot be created", source.name, glLog);
            return hr;
        }
        // Counts successes only: a failure at index 5 leaves 5 here.
        ++stats_.shadersCompiled;
    }
    return S_OK;
}

HRESULT GlRenderBackend::linkPrograms(std::string* log)
{
    const auto& recipes = programRecipes();
    std::string glLog;
    for (std::size_t i = 0; i < kProgramCount; ++i) {
        const ProgramRecipe& recipe = recipes[i];
        // ShaderId::Count stands for "no shader in this stage" and becomes handle 0.
        auto shader = [&](ShaderId id) -> GLuint {
            return id == ShaderId::Count ? 0 : shaders_[static_cast<std::size_t>(id)];
        };
        // Checked before the lambda indexes `shaders_`. Vertex and fragment must be real shaders,
        // while geometry may equal Count, which is why its test is > and not >=.
        if (static_cast<std::size_t>(recipe.id) != i || recipe.vertex >= ShaderId::Count ||
            recipe.fragment >= ShaderId::Count || recipe.geometry > ShaderId::Count) {
            appendLog(log, " is out of place in the program table", recipe.name, std::string());
            return E_UNEXPECTED;
        }
        const HRESULT hr = device_.linkProgram(
            {shader(recipe.vertex), shader(recipe.geometry), shader(recipe.fragment)}, &programs_[i], &glLog);
        if (FAILED(hr)) {
            appendLog(log, " cannot be created", recipe.name, glLog);
            return hr;
        }
        // GLSL 3.30 cannot name binding points or units in the text: they
        // are set on the linked program.
        const GLuint program = programs_[i];
        for (const ConstantBlockInfo& info : kConstantBlocks) {
            // GL expects a null-terminated name, which a string_view does not promise, hence the
            // copy.
            const std::string name(info.name);
            // A program that does not use a block has no index for it; that is normal and the
            // block is skipped.
            const GLuint index = gl_->glGetUniformBlockIndex(program, name.c_str());
            if (index != GL_INVALID_INDEX)
                gl_->glUniformBlockBinding(program, index, info.binding);
        }
        const GLint sampler = gl_->glGetUniformLocation(program, "textureSampler");
        if (sampler >= 0) {
            // glUniform1i writes to the program in use, so this one has to be made current first.
            // A location of -1 means the program has no such active uniform.
            context_->useProgram(program);
            gl_->glUniform1i(sampler, static_cast<GLint>(kTextureUnit));
        }
        ++stats_.programsLinked;
    }
    context_->useProgram(0);
    return S_OK;
}

// An earlier explicit `shutdown` does no harm, since the second call returns at its flag.
GlRenderBackend::~GlRenderBackend() { shutdown(); }

// Takes whole blocks only: where the table says 240 bytes, a write of 236 gives E_INVALIDARG. The
// range test on `block` must come before the table lookup, and a backend that is shut down answers
// E_UNEXPECTED whatever the arguments are.
HRESULT GlRenderBackend::writeConstants(ConstantBlock block, const void* data, std::size_t bytes)
{
    if (shutDown_)
        return E_UNEXPECTED;
    if (block >= ConstantBlock::Count)
        return E_INVALIDARG;
    const ConstantBlockInfo& info = kConstantBlocks[static_cast<std::size_t>(block)];
    if (bytes != info.bytes || data == nullptr)
        return E_INVALIDARG;
    return context_->writeUniformBlock(blocks_[static_cast<std::size_t>(block)], info.binding, data, bytes);
}

// Sets program, layout, blend, depth and culling together, so a draw does not inherit these from
// the previous binder.
void GlRenderBackend::bindPipeline(Binder binder, int cull, std::uint32_t modeFlags)
{
    if (shutDown_ || binder >= Binder::Count)
        return;
    const BinderRow& row = binderRows()[static_cast<std::size_t>(binder)];
    const ProgramId program = programFor(binder, modeFlags);
    // Tested before the first state change: a binder and flags without a program leave the
    // previous pipeline fully in place instead of half replaced.
    if (program >= ProgramId::Count || row.format >= VertexFormat::Count)
        return;
    context_->useProgram(programs_[static_cast<std::size_t>(program)]);
    context_->setVertexLayout(layouts_[static_cast<std::size_t>(row.format)]);
    context_->setBlendState({row.blend == BlendMode::Alpha});
    context_->setDepthState(depthState(row.depth));
    context_->setRasterizerState({cullFace(row.cull, cull)});
    // A row that does not sample leaves the sampler on the unit as it was.
    if (row.usesSampler)
        context_->bindSampler(kTextureUnit, sampler_);
}

void GlRenderBackend::unbindTexture(std::uint32_t unit)
{
    if (!shutDown_)
        context_->unbindTexture(unit);
}

gl::Device* GlRenderBackend::device() { return shutDown_ ? nullptr : &device_; }

// The backend keeps ownership. `shutdown` destroys the context object, so a pointer obtained
// earlier must not be used after it.
gl::DeviceContext* GlRenderBackend::context() { return shutDown_ ? nullptr : context_.get(); }

// Uniform buffer binding points belong to the GL context, so they are set again here. The link
// from a program's block to its binding point is stored in the program and needs no repeat.
void GlRenderBackend::prepareCurrentContext()
{
    if (!context_)
        return;
    context_->applyDefaultState();
    for (const ConstantBlockInfo& info : kConstantBlocks) {
        const auto slot = static_cast<std::size_t>(info.block);
        // Handle 0 marks a block that was not created, so there is nothing to bind.
        if (blocks_[slot] != 0)
            context_->bindUniformBlock(info.binding, blocks_[slot]);
    }
}

// Also runs after a start that failed part-way, so `context_` may still be null. The GL context
// that owns the objects must be current.
void GlRenderBackend::shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    // GL delays deleting a program that is in use, so none may be current when the loop below
    // runs.
    if (context_)
        context_->useProgram(0);
    for (GLuint& program : programs_)
        device_.destroyProgram(&program);
    // Matters for a start that failed before it reached its own loop over the shaders.
    for (GLuint& shader : shaders_)
        device_.destroyShader(&shader);
    for (GLuint& block : blocks_)
        device_.destroyBuffer(&block);
    device_.destroySampler(&sampler_);
    // Released last, because the useProgram call above still needs it.
    context_.reset();
}

GLuint GlRenderBackend::program(ProgramId id) const
{
    if (id >= ProgramId::Count)
        return 0;
    return programs_[static_cast<std::size_t>(id)];
}

// Asks the driver how it laid out a block, using the first linked program that has it. With
// `members` empty it lists the block's active uniforms by offset; otherwise it answers for the
// given names in the given order. An offset of -1 means that the name is not an active member of
// this block.
HRESULT GlRenderBackend::describeBlock(ConstantBlock block, std::span<const std::string_view> members,
                                       BlockLayout* out) const
{
    if (out == nullptr)
        return E_POINTER;
    if (shutDown_)
        return E_UNEXPECTED;
    if (block >= ConstantBlock::Count)
        return E_INVALIDARG;
    const ConstantBlockInfo& info = kConstantBlocks[static_cast<std::size_t>(block)];
    return answerOutOfMemory([&]() -> HRESULT {
        *out = BlockLayout{};
        const std::string blockName(info.name);
        GLuint program = 0;
        GLuint index = GL_INVALID_INDEX;
        for (GLuint candidate : programs_) {
            if (candidate == 0)
                continue;
            index = gl_->glGetUniformBlockIndex(candidate, blockName.c_str());
            if (index != GL_INVALID_INDEX) {
                program = candidate;
                break;
            }
        }
        // None of the programs uses the block, so the driver has no layout to report; `out` has
        // already been reset.
        if (program == 0)
            return E_FAIL;
        GLint binding = -1;
        GLint bytes = 0;
        gl_->glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_BINDING, &binding);
        gl_->glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &bytes);
        out->binding = static_cast<std::uint32_t>(binding);
        out->bytes = static_cast<std::uint32_t>(bytes);

        std::vector<GLuint> indices;
        if (members.empty()) {
            GLint count = 0;
            gl_->glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS, &count);
            // A block of a few hundred bytes has few members; more is not
            // a block of ours.
            if (count < 0 || count > 4096)
                return E_UNEXPECTED;
            std::vector<GLint> active(static_cast<std::size_t>(count));
            if (count > 0)
                gl_->glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES, active.data());
            // GL hands these indices out as signed values, but the queries below take unsigned
            // ones.
            for (GLint value : active)
                indices.push_back(static_cast<GLuint>(value));
            for (GLuint uniform : indices) {
                GLchar name[256] = {};
                GLsizei length = 0;
                gl_->glGetActiveUniformName(program, uniform, sizeof(name), &length, name);
                // The offset starts at -1 and is filled in by the shared loop below. The clamp
                // keeps a negative length from turning into a huge size.
                out->members.push_back({std::string(name, static_cast<std::size_t>(std::max<GLsizei>(length, 0))), -1});
            }
        } else {
            std::vector<std::string> names;
            std::vector<const GLchar*> pointers;
            for (std::string_view member : members)
                names.emplace_back(member);
            // A second loop on purpose: `names` must have its final size before c_str() is taken,
            // since growing the vector can move the strings and leave the pointers dangling.
            for (const std::string& name : names) {
                pointers.push_back(name.c_str());
                out->members.push_back({name, -1});
            }
            // Names that GL does not know keep this index, and the loop below skips them.
            indices.assign(names.size(), GL_INVALID_INDEX);
            gl_->glGetUniformIndices(program, static_cast<GLsizei>(names.size()), pointers.data(), indices.data());
        }
        // Both branches fill `indices` and `out->members` in the same order, so entry i of one
        // belongs to entry i of the other.
        for (std::size_t i = 0; i < indices.size(); ++i) {
            if (indices[i] == GL_INVALID_INDEX)
                continue;
            GLint owner = -1;
            GLint offset = -1;
            gl_->glGetActiveUniformsiv(program, 1, &indices[i], GL_UNIFORM_BLOCK_INDEX, &owner);
            gl_->glGetActiveUniformsiv(program, 1, &indices[i], GL_UNIFORM_OFFSET, &offset);
            // A given name may be an active uniform of another block or of none (owner -1). Its
            // offset would mean nothing here, so it stays -1.
            if (owner == static_cast<GLint>(index))
                out->members[i].offset = offset;
        }
        // Sorting has to wait until the loop has paired indices with members by position. Names
        // given by the caller are not sorted, so results can be matched by position.
        if (members.empty())
            std::stable_sort(out->members.begin(), out->members.end(),
                             [](const BlockMember& a, const BlockMember& b) { return a.offset < b.offset; });
        return S_OK;
    });
}

} // namespace vm::render_gl
