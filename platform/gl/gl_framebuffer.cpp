/*
 * Builds an offscreen render target and moves its pixels from drawing to read-back. `create`
 * assembles textures and, for several samples, a second framebuffer of renderbuffers;
 * `bindForDrawing` then aims draws at whichever of the two takes them. The textures see
 * multisampled draws only after `resolve`, which the read-backs run themselves but a pass sampling
 * the colour texture must have run first. Every method uses the current GL context and, apart from
 * `create`, leaves this object's draw framebuffer bound instead of restoring the caller's.
 */
#include "platform/gl/gl_framebuffer.h"

#include <cstring>
#include <new>
#include <utility>

namespace vm::gl {

namespace {

std::string statusText(GLenum status)
{
    switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
        return "incomplete attachment";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
        return "missing attachment";
    case GL_FRAMEBUFFER_UNSUPPORTED:
        return "unsupported attachment formats";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE:
        return "incomplete multisampling";
    default:
        break;
    }
    // The number is decimal while GL headers list these in hexadecimal: 0x8219 prints as 33305.
    return "incomplete framebuffer (status " + std::to_string(status) + ")";
}

} // namespace

// Two row indices walk inwards until they meet, so an odd middle row stays put: with 5 rows, 0
// trades with 4, 1 with 3, and 2 is untouched.
void flipRows(void* data, std::size_t rowBytes, std::size_t rows)
{
    auto* bytes = static_cast<std::uint8_t*>(data);
    // Zero rows need their own case because `rows - 1` would wrap to the largest size_t and the
    // loop would run far outside the buffer.
    for (std::size_t top = 0, bottom = rows == 0 ? 0 : rows - 1; top < bottom; ++top, --bottom) {
        std::uint8_t* a = bytes + top * rowBytes;
        std::uint8_t* b = bytes + bottom * rowBytes;
        for (std::size_t i = 0; i < rowBytes; ++i)
            std::swap(a[i], b[i]);
    }
}

// The half-built object is held in `made` until the end, so an early return destroys it and its
// destructor deletes whatever GL names it already had.
HRESULT Framebuffer::create(const Functions* functions, const FramebufferDesc& desc, std::unique_ptr<Framebuffer>* out,
                            std::string* reason)
{
    if (out == nullptr)
        return E_POINTER;
    // Emptied before any check, so a failing call leaves null here, and a framebuffer previously
    // held is destroyed even when the new description is rejected.
    out->reset();
    if (reason != nullptr)
        reason->clear();
    if (functions == nullptr || desc.width == 0 || desc.height == 0 || desc.width > kMaxImageSide ||
        desc.height > kMaxImageSide || desc.samples == 0)
        return E_INVALIDARG;
    if (desc.color == TextureFormat::Rg32ui && desc.samples > 1)
        return E_INVALIDARG;
    const Functions& gl = *functions;
    std::unique_ptr<Framebuffer> made(new (std::nothrow) Framebuffer(functions, desc));
    if (!made)
        return E_OUTOFMEMORY;

    const auto width = static_cast<GLsizei>(desc.width);
    const auto height = static_cast<GLsizei>(desc.height);
    const bool integer = desc.color == TextureFormat::Rg32ui;
    // GL keeps errors until they are read; one left by earlier code would otherwise make
    // `complete` fail a good framebuffer.
    while (gl.glGetError() != GL_NO_ERROR) {
    }

    Device device(functions);
    TextureDesc colorDesc;
    colorDesc.width = desc.width;
    colorDesc.height = desc.height;
    colorDesc.format = desc.color;
    HRESULT hr = device.createTexture(colorDesc, &made->colorTexture_);
    if (FAILED(hr))
        return hr;
    if (desc.depth) {
        gl.glGenTextures(1, &made->depthTexture_);
        gl.glBindTexture(GL_TEXTURE_2D, made->depthTexture_);
        // With one level and no mipmap filter the texture is complete for sampling; GL's default
        // minification filter expects a mip chain.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                        nullptr);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
    }

    // Judges the framebuffer bound at the time of the call. The GL error is checked as well as the
    // status, so an error raised by an earlier allocation or attachment call also fails creation.
    auto complete = [&]() -> HRESULT {
        const GLenum status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status == GL_FRAMEBUFFER_COMPLETE && gl.glGetError() == GL_NO_ERROR)
            return S_OK;
        if (reason != nullptr)
            *reason = statusText(status);
        return E_FAIL;
    };

    GLint previous = 0;
    gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    gl.glGenFramebuffers(1, &made->resolved_);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, made->resolved_);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, made->colorTexture_, 0);
    if (made->depthTexture_ != 0)
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, made->depthTexture_, 0);
    hr = complete();

    if (SUCCEEDED(hr) && desc.samples > 1) {
        const auto samples = static_cast<GLsizei>(desc.samples);
        gl.glGenRenderbuffers(1, &made->colorSamples_);
        gl.glBindRenderbuffer(GL_RENDERBUFFER, made->colorSamples_);
        // A multisample blit needs matching formats on both sides, so this format and the depth
        // one below must follow those of the textures.
        gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, integer ? GL_RG32UI : GL_RGBA8, width, height);
        if (desc.depth) {
            gl.glGenRenderbuffers(1, &made->depthSamples_);
            gl.glBindRenderbuffer(GL_RENDERBUFFER, made->depthSamples_);
            gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT32F, width, height);
        }
        gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
        gl.glGenFramebuffers(1, &made->multisampled_);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, made->multisampled_);
        gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, made->colorSamples_);
        if (made->depthSamples_ != 0)
            gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, made->depthSamples_);
        hr = complete();
    }
    // Done before the failure return, so the caller's draw framebuffer is bound again on either
    // outcome.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (FAILED(hr))
        return hr;
    *out = std::move(made);
    return S_OK;
}

// Zero marks an object that was never made, which lets this clean up after a partial `create`.
// Framebuffer names are not shared between contexts, so the context that made them must be
// current.
Framebuffer::~Framebuffer()
{
    if (multisampled_ != 0)
        gl_->glDeleteFramebuffers(1, &multisampled_);
    if (resolved_ != 0)
        gl_->glDeleteFramebuffers(1, &resolved_);
    if (colorSamples_ != 0)
        gl_->glDeleteRenderbuffers(1, &colorSamples_);
    if (depthSamples_ != 0)
        gl_->glDeleteRenderbuffers(1, &depthSamples_);
    if (colorTexture_ != 0)
        gl_->glDeleteTextures(1, &colorTexture_);
    if (depthTexture_ != 0)
        gl_->glDeleteTextures(1, &depthTexture_);
}

void Framebuffer::bindForDrawing()
{
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer());
    const GLenum buffers[1] = {GL_COLOR_ATTACHMENT0};
    // The draw buffer choice is stored in the framebuffer, but the viewport belongs to the context
    // and stays changed after this call.
    gl_->glDrawBuffers(1, buffers);
    gl_->glViewport(0, 0, static_cast<GLsizei>(desc_.width), static_cast<GLsizei>(desc_.height));
}

void Framebuffer::resolve()
{
    if (multisampled_ == 0)
        return;
    const auto width = static_cast<GLint>(desc_.width);
    const auto height = static_cast<GLint>(desc_.height);
    // The blit obeys the scissor test, so a whole copy relies on scissoring being off.
    gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, multisampled_);
    gl_->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved_);
    GLbitfield mask = GL_COLOR_BUFFER_BIT;
    if (desc_.depth)
        mask |= GL_DEPTH_BUFFER_BIT;
    // Depth resolves take the nearest filter only; colour is averaged by
    // the resolve itself whatever the filter.
    gl_->glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, mask, GL_NEAREST);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer());
}

HRESULT Framebuffer::readRows(GLenum attachment, GLenum format, GLenum type, std::size_t pixelBytes, void* data)
{
    resolve();
    const auto width = static_cast<GLsizei>(desc_.width);
    const auto height = static_cast<GLsizei>(desc_.height);
    while (gl_->glGetError() != GL_NO_ERROR) {
    }
    gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, resolved_);
    // GL_NONE stands for a depth read, which ignores the read buffer since that selects colour
    // only.
    if (attachment != GL_NONE)
        gl_->glReadBuffer(attachment);
    // Rows must be packed tightly for `flipRows` to find them: under an alignment of 8, a row of 3
    // four-byte pixels would take 16 bytes instead of 12. The setting stays in the context
    // afterwards.
    gl_->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_->glReadPixels(0, 0, width, height, format, type, data);
    // Taken before the rebinding below, and the rows are flipped only if the read succeeded.
    const GLenum error = gl_->glGetError();
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer());
    if (error != GL_NO_ERROR)
        return E_FAIL;
    flipRows(data, pixelBytes * desc_.width, desc_.height);
    return S_OK;
}

std::size_t Framebuffer::colorBytes() const
{
    // Sides are at most kMaxImageSide, so the product fits.
    const std::size_t pixelBytes = desc_.color == TextureFormat::Rg32ui ? 8 : 4;
    // 1920 by 1080 gives 8,294,400 bytes for RGBA8 and twice that for RG32UI; the largest sides
    // with 8-byte pixels give 2^31.
    return static_cast<std::size_t>(desc_.width) * desc_.height * pixelBytes;
}

std::size_t Framebuffer::depthBytes() const
{
    return desc_.depth ? static_cast<std::size_t>(desc_.width) * desc_.height * 4 : 0;
}

HRESULT Framebuffer::readColor(void* data, std::size_t bytes)
{
    if (data == nullptr)
        return E_POINTER;
    if (bytes != colorBytes())
        return E_INVALIDARG;
    // Integer colour can be read only through an integer format; GL refuses GL_RGBA for it.
    if (desc_.color == TextureFormat::Rg32ui)
        return readRows(GL_COLOR_ATTACHMENT0, GL_RG_INTEGER, GL_UNSIGNED_INT, 8, data);
    // Bgra8 also comes this way, so its bytes are returned in R, G, B, A order, unlike the texels
    // such a texture is filled from.
    return readRows(GL_COLOR_ATTACHMENT0, GL_RGBA, GL_UNSIGNED_BYTE, 4, data);
}

HRESULT Framebuffer::readDepth(float* data, std::size_t bytes)
{
    if (data == nullptr)
        return E_POINTER;
    // Tested ahead of the size, because `depthBytes` is 0 without depth and a `bytes` of 0 would
    // otherwise match.
    if (!desc_.depth)
        return E_UNEXPECTED;
    if (bytes != depthBytes())
        return E_INVALIDARG;
    return readRows(GL_NONE, GL_DEPTH_COMPONENT, GL_FLOAT, 4, data);
}

} // namespace vm::gl
