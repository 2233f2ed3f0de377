// The GL side of the renderer's device, split as the original device and
// immediate context were: `Device` makes objects (buffers, uniform blocks,
// textures, samplers, shaders, programs), `DeviceContext` holds the state
// of the current GL context (fixed states, bindings, the vertex layout and
// the draws). Both run on the GL context current when they are used and
// know nothing of what is drawn: the renderer passes descriptions in.
#pragma once

#include "platform/gl/gl_functions.h"
#include "platform/hresult.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vm::gl {

enum class BufferKind : std::uint8_t { Vertex, Index, Uniform };
enum class ShaderKind : std::uint8_t { Vertex, Geometry, Fragment };
// Bgra8 is stored as RGBA8 but filled from texels laid out B, G, R, A in
// memory (0xAARRGGBB words), as the scene hands out its images.
enum class TextureFormat : std::uint8_t { Rgba8, Rg32ui, Bgra8 };

struct TextureDesc {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TextureFormat format = TextureFormat::Rgba8;
    // Rows bottom first as GL stores them, tightly packed; null leaves the
    // texels undefined.
    const void* pixels = nullptr;
};

struct SamplerDesc {
    bool linear = true; // minification and magnification
    bool wrap = true; // wrap in s, t and r, else clamp to the edge
    float lodBias = 0.0f;
};

// The largest texture or framebuffer side accepted from callers; larger
// sides answer E_INVALIDARG before any size is multiplied.
inline constexpr std::uint32_t kMaxImageSide = 16384;

class Device {
public:
    explicit Device(const Functions* functions) : gl_(functions) {}
    const Functions& functions() const { return *gl_; }

    // A buffer of `bytes` with `data` (or undefined contents when null).
    HRESULT createBuffer(BufferKind kind, std::size_t bytes, const void* data, bool dynamic, GLuint* out);
    // A uniform block's storage: `bytes` of std140 data, written whole.
    HRESULT createUniformBlock(std::size_t bytes, GLuint* out);
    // A 2-D texture of one level (GL_TEXTURE_MAX_LEVEL 0), so that a
    // mip-mapped sampler cannot leave it incomplete.
    HRESULT createTexture(const TextureDesc& desc, GLuint* out);
    HRESULT createSampler(const SamplerDesc& desc, GLuint* out);
    // Compiles one shader; a failure answers E_FAIL with GL's log.
    HRESULT compileShader(ShaderKind kind, std::string_view text, GLuint* out, std::string* log);
    // Links up to three shaders (0 entries are skipped); a failure answers
    // E_FAIL with GL's log. The shaders stay the caller's.
    HRESULT linkProgram(const std::array<GLuint, 3>& shaders, GLuint* out, std::string* log);

    void destroyBuffer(GLuint* buffer);
    void destroyTexture(GLuint* texture);
    void destroySampler(GLuint* sampler);
    void destroyShader(GLuint* shader);
    void destroyProgram(GLuint* program);

private:
    const Functions* gl_;
};

// Fixed-function states, applied whole by the context's setters.
enum class CullFace : std::uint8_t { None, Back, Front };
struct RasterizerState {
    CullFace cull = CullFace::Back;
};
enum class DepthTest : std::uint8_t { Less, LessEqual, Greater };
struct DepthState {
    DepthTest test = DepthTest::Less;
    bool write = true;
};
struct BlendState {
    // Off: opaque. On: source alpha over for colour, and
    // (1 - destination alpha, 1) for alpha.
    bool alpha = false;
};

enum class AttributeFormat : std::uint8_t { Float2, Float3, Unorm4 };
struct VertexAttributeDesc {
    GLuint location = 0;
    AttributeFormat format = AttributeFormat::Float3;
    std::uint32_t offset = 0;
};
// The attributes of one vertex buffer, interleaved with `stride`.
struct VertexLayoutDesc {
    std::uint32_t stride = 0;
    std::uint32_t count = 0;
    std::array<VertexAttributeDesc, 6> attributes{};
};
// Attribute locations 0 to kMaxAttributeLocations - 1 are managed.
inline constexpr GLuint kMaxAttributeLocations = 8;

enum class Topology : std::uint8_t { Points, Lines, LineStrip, Triangles, TriangleStrip };
enum class IndexType : std::uint8_t { U16, U32 };

class DeviceContext {
public:
    // Makes the context's own vertex array on the current GL context and
    // applies the fixed states every frame assumes: clockwise front faces;
    // dithering, depth clamp, scissor and line smoothing off.
    static HRESULT create(const Functions* functions, std::unique_ptr<DeviceContext>* out);
    ~DeviceContext();
    // The fixed states of `create` on the GL context current now, for a
    // second context that shares this one's objects (a window's view). The
    // vertex array in use is then asked for again: each context has its own.
    void applyDefaultState();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    const Functions& functions() const { return *gl_; }

    void setRasterizerState(const RasterizerState& state);
    void setDepthState(const DepthState& state);
    void setBlendState(const BlendState& state);
    void setViewport(int x, int y, int width, int height);

    void useProgram(GLuint program);
    // The layout the next draw reads its vertex buffer with. GL takes the
    // array buffer at the moment an attribute pointer is set, so the layout
    // is applied when the vertex buffer is set, or at the draw when the
    // layout came after the buffer (a binder called after the drawable set
    // its buffer).
    void setVertexLayout(const VertexLayoutDesc& layout);
    void setVertexBuffer(GLuint buffer, std::size_t offset);
    void setIndexBuffer(GLuint buffer);
    // Switches to another vertex array (a render target's own; 0 returns to
    // this context's); the layout is applied anew on it.
    void useVertexArray(GLuint vertexArray);
    GLuint ownVertexArray() const { return vertexArray_; }

    void draw(Topology topology, std::uint32_t first, std::uint32_t count);
    void drawIndexed(Topology topology, std::uint32_t count, IndexType type, std::uint32_t firstIndex,
                     std::int32_t baseVertex);

    // Writes a whole uniform block, its old storage orphaned first (as a
    // discarding map), and binds it to `binding`. Binding points belong to
    // the GL context, so the binding is made on every call.
    HRESULT writeUniformBlock(GLuint buffer, GLuint binding, const void* data, std::size_t bytes);
    void bindUniformBlock(GLuint binding, GLuint buffer);

    void bindTexture(GLuint unit, GLuint texture);
    void bindSampler(GLuint unit, GLuint sampler);
    void unbindTexture(GLuint unit);

    // Clears of the bound draw framebuffer's attachments.
    void clearColor(const float rgba[4]);
    void clearColorUint(const std::uint32_t values[4]);
    void clearDepth(float depth);

    // The layout last set, for tests and the renderer's checks.
    const VertexLayoutDesc& vertexLayout() const { return layout_; }

private:
    explicit DeviceContext(const Functions* functions) : gl_(functions) {}
    void applyLayoutIfPending();

    const Functions* gl_;
    GLuint vertexArray_ = 0;
    GLuint currentVertexArray_ = 0;
    GLuint vertexBuffer_ = 0;
    std::size_t vertexOffset_ = 0;
    VertexLayoutDesc layout_{};
    bool layoutPending_ = false;
};

// The three memory sizes an adapter reports: dedicated video, dedicated
// system and shared system memory, in bytes.
struct AdapterMemory {
    std::uint64_t dedicatedVideo = 0;
    std::uint64_t dedicatedSystem = 0;
    std::uint64_t sharedSystem = 0;
};

// GL has no portable query of the adapter's memory: this zeroes the record
// and answers E_NOTIMPL (E_POINTER for a null record).
HRESULT queryAdapterMemory(AdapterMemory* out);

// The GPU memory budget: half the dedicated video memory when the query
// succeeded, 1 GiB when it failed.
inline constexpr std::uint64_t kFallbackGpuBudget = 1073741824ull;
std::uint64_t gpuMemoryBudget(HRESULT queryResult, const AdapterMemory& memory);

} // namespace vm::gl
