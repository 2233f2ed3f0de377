// The complete GLSL texts of the renderer's shaders ("#version 330 core",
// the shared prelude, then the shader), generated at build time from
// applications/render/gl/shaders after each text passed glslangValidator.
#pragma once

#include "applications/render/gl/shader_catalogue.h"

#include <array>
#include <string_view>

namespace vm::render_gl {

struct EmbeddedShader {
    std::string_view name;
    std::string_view text;
};

inline constexpr std::size_t kEmbeddedShaderCount = kShaderCount;

// In the order of ShaderId.
const std::array<EmbeddedShader, kEmbeddedShaderCount>& embeddedShaders();

} // namespace vm::render_gl
