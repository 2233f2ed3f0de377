// The renderer's backend on a real GL context: the fixed states, the four
// uniform blocks at their binding points, the sampler, the shaders compiled
// and the programs linked once at start-up, and the binders' choice of
// program, vertex layout and states. What start-up did and how the linked
// programs lay the blocks out can be read back for the probe and the tests.
#pragma once

#include "applications/render/gl/render_backend.h"
#include "applications/render/gl/shader_catalogue.h"
#include "platform/gl/gl_device.h"
#include "platform/gl/gl_functions.h"
#include "platform/hresult.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::render_gl {

struct BackendStats {
    std::size_t functionsResolved = 0;
    std::size_t functionsTotal = 0;
    std::size_t shadersCompiled = 0;
    std::size_t programsLinked = 0;
    // From the first GL call of start-up to the last program linked.
    double startupMilliseconds = 0.0;
};

struct BlockMember {
    std::string name; // as GLSL reports it: "dirLights[0].direction"
    std::int32_t offset = -1; // -1: the block has no such member
};

struct BlockLayout {
    std::uint32_t binding = 0;
    std::uint32_t bytes = 0;
    std::vector<BlockMember> members;
};

class GlRenderBackend final : public RenderBackend {
public:
    // See createGlRenderBackend.
    static HRESULT create(const gl::Functions* functions, const BackendOptions& options,
                          std::unique_ptr<GlRenderBackend>* out, std::string* log);
    ~GlRenderBackend() override;
    GlRenderBackend(const GlRenderBackend&) = delete;
    GlRenderBackend& operator=(const GlRenderBackend&) = delete;

    HRESULT writeConstants(ConstantBlock block, const void* data, std::size_t bytes) override;
    void bindPipeline(Binder binder, int cull, std::uint32_t modeFlags) override;
    void unbindTexture(std::uint32_t unit) override;
    gl::Device* device() override;
    gl::DeviceContext* context() override;
    void shutdown() override;
    void prepareCurrentContext() override;

    const BackendStats& stats() const { return stats_; }
    // The GL name of a linked program (0 after shutdown).
    GLuint program(ProgramId id) const;
    // The layout of `block` as the first linked program that has it reports
    // it: its binding point, its data size and the offsets of `members` by
    // name (every member, in offset order, when `members` is empty).
    // E_FAIL when no program has the block, E_UNEXPECTED after shutdown.
    HRESULT describeBlock(ConstantBlock block, std::span<const std::string_view> members, BlockLayout* out) const;

private:
    explicit GlRenderBackend(const gl::Functions* functions) : gl_(functions), device_(functions) {}
    HRESULT start(const BackendOptions& options, std::string* log);
    HRESULT compileShaders(const BackendOptions& options, std::string* log);
    HRESULT linkPrograms(std::string* log);

    const gl::Functions* gl_;
    gl::Device device_;
    std::unique_ptr<gl::DeviceContext> context_;
    std::array<GLuint, kConstantBlockCount> blocks_{};
    GLuint sampler_ = 0;
    std::array<GLuint, kShaderCount> shaders_{};
    std::array<GLuint, kProgramCount> programs_{};
    std::array<gl::VertexLayoutDesc, kVertexFormatCount> layouts_{};
    BackendStats stats_;
    bool shutDown_ = false;
};

} // namespace vm::render_gl
