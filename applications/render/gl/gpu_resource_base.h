// What every GPU resource kind shares: the COM base answering IGpuResource
// and IDrawable, holding the node's kind interface (one reference), the
// drawable's index and the view mask read at initialisation, and owners
// of the immutable GL buffers and textures a resource builds.
//
// GL objects are made and freed on the thread of the current GL context:
// resources build them lazily in `draw` and free them when they go, which
// the renderer does with its context current.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/renderer_interfaces.h"
#include "platform/gl/gl_device.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vm::render_gl {

// One GL buffer, freed with its owner. Buffers are written whole once and
// never changed: a rebuild makes a new one.
class GlBuffer {
public:
    GlBuffer() = default;
    ~GlBuffer() { reset(); }
    GlBuffer(const GlBuffer&) = delete;
    GlBuffer& operator=(const GlBuffer&) = delete;

    // Replaces the buffer by one of `bytes` from `data`; on failure the
    // owner is left empty.
    HRESULT create(gl::Device& device, gl::BufferKind kind, const void* data, std::size_t bytes)
    {
        reset();
        GLuint name = 0;
        VM_RETURN_IF_FAILED(device.createBuffer(kind, bytes, data, false, &name));
        gl_ = &device.functions();
        name_ = name;
        return S_OK;
    }
    void reset()
    {
        if (name_ != 0 && gl_)
            gl_->glDeleteBuffers(1, &name_);
        name_ = 0;
    }
    GLuint get() const { return name_; }
    explicit operator bool() const { return name_ != 0; }
    // Lets a rebuild make all its buffers before it gives up the old ones.
    void swap(GlBuffer& other) noexcept
    {
        std::swap(gl_, other.gl_);
        std::swap(name_, other.name_);
    }

private:
    const gl::Functions* gl_ = nullptr;
    GLuint name_ = 0;
};

// One GL texture, freed with its owner.
class GlTexture {
public:
    GlTexture() = default;
    ~GlTexture() { reset(); }
    GlTexture(const GlTexture&) = delete;
    GlTexture& operator=(const GlTexture&) = delete;

    HRESULT create(gl::Device& device, const gl::TextureDesc& desc)
    {
        reset();
        GLuint name = 0;
        VM_RETURN_IF_FAILED(device.createTexture(desc, &name));
        gl_ = &device.functions();
        name_ = name;
        return S_OK;
    }
    void reset()
    {
        if (name_ != 0 && gl_)
            gl_->glDeleteTextures(1, &name_);
        name_ = 0;
    }
    GLuint get() const { return name_; }
    explicit operator bool() const { return name_ != 0; }

private:
    const gl::Functions* gl_ = nullptr;
    GLuint name_ = 0;
};

// The base of every resource kind, whose node answers `Geometry` (the
// kind's interface). `Derived` implements `update` and `draw`; more
// interfaces (a light, a texture consumer) follow in `Extra`. A kind whose
// GL objects should go as soon as its node leaves the scene, rather than
// with the resource, gives itself a public `releaseObjects()`.
template <class Derived, class Geometry, class... Extra>
class GpuResourceBase : public ComObject<Derived, IGpuResource, IDrawable, Extra...> {
public:
    void setIndex(std::uint32_t index) override { index_ = index; }
    std::uint32_t getIndex() override { return index_; }
    std::uint32_t getMask() override { return mask_; }

    HRESULT detach(IRenderContext* context, ISceneNode* /*node*/) override
    {
        static_cast<Derived*>(this)->releaseObjects();
        if (!registered_ || !context)
            return S_OK;
        registered_ = false;
        return context->unregisterDrawable(static_cast<IDrawable*>(this));
    }

protected:
    // Nothing to free before the resource goes.
    void releaseObjects() {}

    // Keeps the kind interface, reads the view mask from the node and
    // registers the drawable; the last step, so that a failure leaves
    // nothing registered.
    HRESULT initResource(IRenderContext* context, IUnknown* kindInterface)
    {
        if (!context || !kindInterface)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(
            kindInterface->QueryInterface(iidOf<Geometry>(), reinterpret_cast<void**>(geometry_.put())));
        if (IRenderable* renderable = borrowInterface<IRenderable>(kindInterface))
            mask_ = renderable->getViewMask();
        else if (ISceneNode* node = borrowInterface<ISceneNode>(kindInterface))
            mask_ = node->getViewMask();
        VM_RETURN_IF_FAILED(context->registerDrawable(static_cast<IDrawable*>(this)));
        registered_ = true;
        return S_OK;
    }

    Geometry* geometry() const { return geometry_.get(); }
    // The node behind the geometry, without a reference; null when it no
    // longer answers ISceneNode.
    ISceneNode* node() const { return borrowInterface<ISceneNode>(geometry_.get()); }

    // The node a draw works on and its display flags: E_NOINTERFACE when
    // the geometry is no scene node, S_FALSE (nothing to draw) while the
    // node is hidden.
    HRESULT visibleNode(ISceneNode** out, std::uint32_t* layer) const
    {
        *out = node();
        if (!*out)
            return E_NOINTERFACE;
        *layer = (*out)->getDisplayFlags();
        return (*layer & LayerFlags::Hidden) ? S_FALSE : S_OK;
    }

private:
    Holder<Geometry> geometry_;
    std::uint32_t index_ = 0;
    std::uint32_t mask_ = 0xFFFFFFFFu;
    bool registered_ = false;
};

// The factory convention of the kind table for a resource whose `init`
// takes (context, kindInterface).
template <class Resource>
HRESULT makeGpuResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IGpuResource, Resource>(out, context, kindInterface);
}

// Binds a vertex and a 32-bit index buffer and draws `count` indices.
inline void drawIndexedBuffers(gl::DeviceContext& context, const GlBuffer& vertices, const GlBuffer& indices,
                               gl::Topology topology, std::uint32_t count)
{
    context.setVertexBuffer(vertices.get(), 0);
    context.setIndexBuffer(indices.get());
    context.drawIndexed(topology, count, gl::IndexType::U32, 0, 0);
}

} // namespace vm::render_gl
