// An offscreen framebuffer: an RGBA8 or RG32UI colour attachment, an
// optional D32F depth attachment, and with several samples a multisampled
// pair of render buffers resolved into single-sample textures by a blit.
// Read-backs are top row first, as images are stored everywhere else: GL's
// row h - 1 - y becomes row y.
#pragma once

#include "platform/gl/gl_device.h"
#include "platform/gl/gl_functions.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vm::gl {

struct FramebufferDesc {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TextureFormat color = TextureFormat::Rgba8;
    bool depth = true;
    // 1: draws go straight to the textures; more: to multisampled render
    // buffers, resolved by `resolve`. Integer colour takes one sample only.
    std::uint32_t samples = 1;
};

class Framebuffer {
public:
    // Makes the attachments on the current GL context. Zero or oversized
    // sides (above kMaxImageSide), integer colour with several samples or
    // zero samples answer E_INVALIDARG; an incomplete framebuffer E_FAIL
    // with the status in `reason`.
    static HRESULT create(const Functions* functions, const FramebufferDesc& desc, std::unique_ptr<Framebuffer>* out,
                          std::string* reason);
    ~Framebuffer();
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;

    const FramebufferDesc& desc() const { return desc_; }
    // Binds the framebuffer draws go to and sets the viewport to it.
    void bindForDrawing();
    // The framebuffer draws go to (the multisampled one when there is one).
    GLuint drawFramebuffer() const { return multisampled_ != 0 ? multisampled_ : resolved_; }
    // The single-sample colour texture (what a later pass samples).
    GLuint colorTexture() const { return colorTexture_; }
    // Copies the multisampled buffers into the single-sample textures;
    // nothing with one sample.
    void resolve();
    // The bytes a whole read-back of the colour (4 a pixel for RGBA8, 8 for
    // RG32UI) or of the depth (4 a pixel) takes.
    std::size_t colorBytes() const;
    std::size_t depthBytes() const;
    // Resolves, then reads the colour into the caller's `bytes` (which must
    // be colorBytes()): RGBA8 bytes or RG32UI words, top row first.
    HRESULT readColor(void* data, std::size_t bytes);
    // Resolves, then reads the depth (depthBytes()), top row first.
    HRESULT readDepth(float* data, std::size_t bytes);

private:
    Framebuffer(const Functions* functions, const FramebufferDesc& desc) : gl_(functions), desc_(desc) {}
    HRESULT readRows(GLenum attachment, GLenum format, GLenum type, std::size_t pixelBytes, void* data);

    const Functions* gl_;
    FramebufferDesc desc_;
    GLuint resolved_ = 0;
    GLuint colorTexture_ = 0;
    GLuint depthTexture_ = 0;
    GLuint multisampled_ = 0;
    GLuint colorSamples_ = 0;
    GLuint depthSamples_ = 0;
};

// Flips an image of `rows` rows of `rowBytes` bytes in place: row y
// trades with row rows - 1 - y.
void flipRows(void* data, std::size_t rowBytes, std::size_t rows);

} // namespace vm::gl
