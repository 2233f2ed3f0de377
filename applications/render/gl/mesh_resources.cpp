#include "applications/render/gl/mesh_resources.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/matrix.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/render/gl/gpu_resource_base.h"
#include "applications/render/gl/shader_catalogue.h"
#include "applications/render/scene/element_buffer.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/texture_resource_node.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace vm::render_gl {

namespace {

// Tints of the draw constants: textured meshes show their texels as they
// are, vertex colours come unchanged, lit meshes start from a dark grey
// that the lights add to.
constexpr std::uint32_t kTexturedTint = 0xFFFFFFFFu;
constexpr std::uint32_t kColourTint = 0xFF000000u;
constexpr std::uint32_t kLitTint = 0xFF3C3C3Cu;

constexpr std::uint32_t kPositionBytes = 3 * sizeof(float);

void logBadMesh(const char* why) { std::fprintf(stderr, "mesh resource: the mesh draws nothing: %s\n", why); }

void logBadTexture(const char* why) { std::fprintf(stderr, "texture resource: no texture made: %s\n", why); }

// The renderer behind a render context, told when data arrives so that the
// views draw again; a context of no renderer (a test's) is told nothing.
IRenderer* rendererOf(IRenderContext* context) { return borrowInterface<IRenderer>(context); }

// ---------------------------------------------------------------------------
// Meshes.

enum class MeshPipeline : std::uint8_t { None, Lit, Textured, Colour };

// A mesh of mode 2 that names no texture has no coordinates worth sampling:
// it is drawn lit from its positions. Modes the program does not know draw
// nothing rather than with whatever the last drawable bound.
MeshPipeline pipelineFor(std::uint32_t mode, bool namesTexture)
{
    if (mode == MeshShading::Textured && namesTexture)
        return MeshPipeline::Textured;
    if (mode == MeshShading::VertexColour)
        return MeshPipeline::Colour;
    if (mode == MeshShading::Lit || mode == MeshShading::Textured)
        return MeshPipeline::Lit;
    return MeshPipeline::None;
}

// The vertex bytes a pipeline reads: the position, then the colour or the
// texture coordinates.
std::uint32_t strideNeeded(MeshPipeline pipeline)
{
    switch (pipeline) {
    case MeshPipeline::Textured:
        return kPositionBytes + 2 * sizeof(float);
    case MeshPipeline::Colour:
        return kPositionBytes + 4;
    default:
        return kPositionBytes;
    }
}

// What a mesh and its data listener share. The listener may run on a
// loader's thread, so it only leaves the data objects here and moves the
// change counter; the mesh takes them at its next draw.
struct MeshInbox {
    std::mutex lock;
    Holder<IUnknown> vertices;
    Holder<IUnknown> indices;
    // Both are held and no build has taken them yet.
    bool fresh = false;
    // The geometry keeps the listener for a later delivery.
    bool listening = false;
    // The mesh is asking right now, on its own thread, and looks at what
    // arrived when the asking is done: no counter move needed.
    bool inRequest = false;
    // No reference; cleared when the mesh goes.
    IRenderer* renderer = nullptr;
};

class MeshDataListener final : public ComObject<MeshDataListener, IDataRequestSink> {
public:
    HRESULT init(std::shared_ptr<MeshInbox> inbox)
    {
        inbox_ = std::move(inbox);
        return inbox_ ? S_OK : E_INVALIDARG;
    }

    HRESULT onDataReady(std::uint32_t index, IUnknown* object) override
    {
        if (index != MeshDataSlot::Vertices && index != MeshDataSlot::TriangleIndices)
            return S_OK;
        std::lock_guard guard(inbox_->lock);
        (index == MeshDataSlot::Vertices ? inbox_->vertices : inbox_->indices).retain(object);
        inbox_->fresh = inbox_->vertices && inbox_->indices;
        if (inbox_->fresh && !inbox_->inRequest && inbox_->renderer)
            (void)inbox_->renderer->markChanged();
        return S_OK;
    }

    // The slot's data is gone (or will not come): the mesh keeps what it
    // built and asks again after its next geometry change.
    HRESULT onDataFailed(std::uint32_t index, HRESULT /*result*/) override
    {
        std::lock_guard guard(inbox_->lock);
        if (index == MeshDataSlot::Vertices)
            inbox_->vertices.reset();
        else if (index == MeshDataSlot::TriangleIndices)
            inbox_->indices.reset();
        else
            return S_OK;
        inbox_->fresh = false;
        inbox_->listening = false;
        return S_OK;
    }

private:
    std::shared_ptr<MeshInbox> inbox_;
};

// An element buffer's (count, element size, bytes), or null when the
// object is none.
struct ElementData {
    std::uint32_t count = 0;
    std::uint32_t size = 0;
    const std::uint8_t* bytes = nullptr;
};

bool readElements(IUnknown* object, ElementData* out)
{
    IElementBuffer* buffer = borrowInterface<IElementBuffer>(object);
    void* data = nullptr;
    if (!buffer || FAILED(buffer->getInfo(&out->count, &out->size, &data)))
        return false;
    out->bytes = static_cast<const std::uint8_t*>(data);
    return true;
}

class MeshResource final : public GpuResourceBase<MeshResource, IMeshGeometry, ITextureConsumer> {
public:
    ~MeshResource() override { forgetRenderer(); }

    HRESULT init(IRenderContext* context, IUnknown* kindInterface)
    {
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            inbox_ = std::make_shared<MeshInbox>();
            return S_OK;
        }));
        inbox_->renderer = context ? rendererOf(context) : nullptr;
        return initResource(context, kindInterface);
    }

    HRESULT update(IRenderContext* /*context*/, ISceneNode* /*node*/, std::uint32_t flags) override
    {
        if (flags & NodeChangeFlags::ChangeGeometry)
            geometryDirty_ = true;
        if (flags & NodeChangeFlags::ChangeImage)
            textureDirty_ = true;
        return S_OK;
    }

    HRESULT detach(IRenderContext* context, ISceneNode* node) override
    {
        forgetRenderer();
        return GpuResourceBase::detach(context, node);
    }

    HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget* /*target*/) override
    {
        if (!context)
            return E_POINTER;
        ISceneNode* sceneNode = nullptr;
        std::uint32_t layer = 0;
        if (const HRESULT visible = visibleNode(&sceneNode, &layer); visible != S_OK)
            return visible;
        // Transparent meshes blend over the opaque scene and name no part
        // in the id image: what lies behind them is what gets picked.
        const bool transparent = (layer & LayerFlags::Transparent) != 0;
        const bool idPass = pass == RenderPass::ObjectId;
        if (idPass ? transparent : pass != (transparent ? RenderPass::Transparent : RenderPass::Opaque))
            return S_OK;
        VM_RETURN_IF_FAILED(takeArrivedData(context));
        if (indexCount_ == 0)
            return S_OK;

        GUID textureId{};
        const bool namesTexture = SUCCEEDED(geometry()->getTextureId(&textureId)) && !(textureId == GUID{});
        const MeshPipeline pipeline = pipelineFor(geometry()->getShadingMode(), namesTexture);
        if (pipeline == MeshPipeline::None)
            return idPass ? E_NOTIMPL : S_OK;
        if (stride_ < strideNeeded(pipeline)) {
            if (!strideLogged_)
                logBadMesh("its vertices are too short for its shading mode");
            strideLogged_ = true;
            return S_OK;
        }
        float clip[16];
        const bool clipped = SUCCEEDED(geometry()->getMeshTransform(clip));
        gl::DeviceContext* deviceContext = context->getContext();
        if (!deviceContext)
            return E_UNEXPECTED;

        GLuint texture = 0;
        if (!idPass && pipeline == MeshPipeline::Textured)
            VM_RETURN_IF_FAILED(textureFor(context, textureId, &texture));

        const std::uint32_t modeFlags = (clipped ? RenderModeFlags::ClipBox : 0u) |
                                        (idPass ? RenderModeFlags::ObjectId : 0u);
        const std::uint32_t previous = context->setModeFlags(modeFlags);
        const HRESULT hr = idPass ? bindForIds(context, pipeline, sceneNode, layer, clipped ? clip : nullptr)
                                  : bindForColour(context, pipeline, sceneNode, layer, clipped ? clip : nullptr);
        if (SUCCEEDED(hr)) {
            if (texture != 0)
                deviceContext->bindTexture(kTextureUnit, texture);
            // The binder set its format's stride; the data's own is wider
            // when it carries more than this pipeline reads.
            gl::VertexLayoutDesc layout = deviceContext->vertexLayout();
            layout.stride = stride_;
            deviceContext->setVertexLayout(layout);
            drawIndexedBuffers(*deviceContext, vertices_, indices_, gl::Topology::Triangles, indexCount_);
        }
        (void)context->setModeFlags(previous);
        return hr;
    }

    HRESULT receiveTexture(IUnknown* texture, const std::uint8_t* key) override
    {
        if (!key)
            return E_POINTER;
        GUID textureId{};
        if (FAILED(geometry()->getTextureId(&textureId)))
            return S_OK;
        std::uint8_t own[kTextureKeyBytes];
        textureKeyOf(textureId, own);
        if (std::memcmp(own, key, kTextureKeyBytes) != 0)
            return S_OK;
        if (!texture) {
            // Until another texture of the key turns up the mesh shows the
            // transparent one; it looks again at its next draw.
            texture_.reset();
            textureDirty_ = true;
            return S_OK;
        }
        Holder<IGpuTexture> delivered;
        VM_RETURN_IF_FAILED(texture->QueryInterface(iidOf<IGpuTexture>(), reinterpret_cast<void**>(delivered.put())));
        texture_ = std::move(delivered);
        textureDirty_ = false;
        return S_OK;
    }

private:
    void forgetRenderer()
    {
        if (!inbox_)
            return;
        std::lock_guard guard(inbox_->lock);
        inbox_->renderer = nullptr;
    }

    // Asks for the data when it is needed and nobody is listening yet, and
    // builds the buffers from data that arrived since the last draw (now or
    // earlier, on any thread).
    HRESULT takeArrivedData(IRenderContext* context)
    {
        bool listening = false;
        {
            std::lock_guard guard(inbox_->lock);
            if (!geometryDirty_ && !inbox_->fresh)
                return S_OK;
            listening = inbox_->listening || inbox_->fresh;
        }
        if (!listening)
            VM_RETURN_IF_FAILED(requestData());
        Holder<IUnknown> vertexData;
        Holder<IUnknown> indexData;
        {
            std::lock_guard guard(inbox_->lock);
            if (!inbox_->fresh)
                return S_OK; // the old buffers, if any, until the data comes
            vertexData.retain(inbox_->vertices.get());
            indexData.retain(inbox_->indices.get());
            inbox_->fresh = false;
            inbox_->listening = false;
        }
        const HRESULT hr = buildBuffers(context, vertexData.get(), indexData.get());
        if (FAILED(hr)) {
            // The next frame tries again with the same data unless newer
            // came meanwhile.
            std::lock_guard guard(inbox_->lock);
            if (inbox_->vertices == vertexData && inbox_->indices == indexData)
                inbox_->fresh = true;
            return hr;
        }
        geometryDirty_ = false;
        return S_OK;
    }

    HRESULT requestData()
    {
        if (!listener_)
            VM_RETURN_IF_FAILED((createObject<MeshDataListener, MeshDataListener>(listener_.put(), inbox_)));
        {
            std::lock_guard guard(inbox_->lock);
            inbox_->vertices.reset();
            inbox_->indices.reset();
            inbox_->fresh = false;
            inbox_->inRequest = true;
        }
        // A node that has its data answers at once, inside these calls; a
        // loader keeps the listener and answers later.
        const HRESULT vertices = geometry()->requestData(MeshDataSlot::Vertices, listener_.get());
        const HRESULT indices = geometry()->requestData(MeshDataSlot::TriangleIndices, listener_.get());
        std::lock_guard guard(inbox_->lock);
        inbox_->inRequest = false;
        // A refused request is the node's answer that the slot is empty
        // now: the mesh is built from what there is, which draws nothing.
        const bool refused = FAILED(vertices) || FAILED(indices);
        if (refused)
            inbox_->fresh = true;
        inbox_->listening = !refused && !inbox_->fresh;
        return S_OK;
    }

    // Both buffers or none: counts reset first, so that nothing of an
    // earlier build survives a bad one.
    HRESULT buildBuffers(IRenderContext* context, IUnknown* vertexData, IUnknown* indexData)
    {
        vertices_.reset();
        indices_.reset();
        indexCount_ = 0;
        stride_ = 0;
        strideLogged_ = false;
        gl::Device* device = context->getDevice();
        if (!device)
            return E_UNEXPECTED;
        // Neither yet: a model still loading, not a fault.
        if (!vertexData && !indexData)
            return S_OK;
        ElementData vertices;
        ElementData indices;
        const char* fault = checkData(vertexData, indexData, &vertices, &indices);
        if (fault) {
            logBadMesh(fault);
            return S_OK;
        }
        const std::size_t vertexBytes = saturatingBytes(vertices.count, vertices.size);
        const std::size_t indexBytes = saturatingBytes(indices.count, indices.size);
        if (vertexBytes == std::numeric_limits<std::size_t>::max() ||
            indexBytes == std::numeric_limits<std::size_t>::max())
            return E_OUTOFMEMORY;
        VM_RETURN_IF_FAILED(vertices_.create(*device, gl::BufferKind::Vertex, vertices.bytes, vertexBytes));
        const HRESULT hr = indices_.create(*device, gl::BufferKind::Index, indices.bytes, indexBytes);
        if (FAILED(hr)) {
            vertices_.reset();
            return hr;
        }
        stride_ = vertices.size;
        indexCount_ = static_cast<std::uint32_t>(indexBytes / sizeof(std::uint32_t));
        return S_OK;
    }

    // Null when the data makes a mesh, else what is wrong with it.
    static const char* checkData(IUnknown* vertexData, IUnknown* indexData, ElementData* vertices, ElementData* indices)
    {
        if (!vertexData || !indexData)
            return "it has vertices without indices or indices without vertices";
        if (!readElements(vertexData, vertices) || !readElements(indexData, indices))
            return "its data are no element buffers";
        if (vertices->count == 0 || vertices->size == 0 || !vertices->bytes)
            return "it has no vertices";
        if (vertices->size < kPositionBytes || vertices->size % sizeof(float) != 0)
            return "its vertex size is no whole number of floats from a position up";
        if (indices->count == 0 || indices->size == 0 || !indices->bytes)
            return "it has no indices";
        if (indices->size % sizeof(std::uint32_t) != 0)
            return "its index size is no whole number of 32-bit indices";
        const std::uint64_t indexCount = static_cast<std::uint64_t>(indices->count) * indices->size /
                                         sizeof(std::uint32_t);
        if (indexCount > std::numeric_limits<std::uint32_t>::max())
            return "it has more indices than a draw takes";
        if (indexCount % 3 != 0)
            return "its indices end inside a triangle";
        std::uint32_t largest = 0;
        for (std::uint64_t i = 0; i < indexCount; ++i) {
            std::uint32_t index = 0;
            std::memcpy(&index, indices->bytes + i * sizeof(std::uint32_t), sizeof index);
            if (index > largest)
                largest = index;
        }
        if (largest >= vertices->count)
            return "an index lies past its vertices";
        return nullptr;
    }

    // The texture of the mesh's identifier, or the transparent texel while
    // there is none.
    HRESULT textureFor(IRenderContext* context, const GUID& textureId, GLuint* out)
    {
        if (textureDirty_) {
            texture_.reset();
            std::uint8_t key[kTextureKeyBytes];
            textureKeyOf(textureId, key);
            Holder<IUnknown> found;
            if (SUCCEEDED(context->findTexture(key, found.put())) && found && SUCCEEDED(found.queryTo(texture_)))
                textureDirty_ = false;
        }
        if (texture_) {
            *out = texture_->getTextureName();
            return S_OK;
        }
        if (!transparent_) {
            gl::Device* device = context->getDevice();
            if (!device)
                return E_UNEXPECTED;
            const std::uint32_t texel = 0;
            gl::TextureDesc desc;
            desc.width = 1;
            desc.height = 1;
            desc.format = gl::TextureFormat::Bgra8;
            desc.pixels = &texel;
            VM_RETURN_IF_FAILED(transparent_.create(*device, desc));
        }
        *out = transparent_.get();
        return S_OK;
    }

    HRESULT bindForColour(IRenderContext* context, MeshPipeline pipeline, ISceneNode* sceneNode, std::uint32_t layer,
                          const float* clip)
    {
        const bool highlight = context->isHighlightActive();
        const float* world = sceneNode->getWorldTransform();
        const std::uint32_t back = geometry()->getUserValue();
        switch (pipeline) {
        case MeshPipeline::Textured:
            if (highlight)
                context->bindTexturedHighlight(CullArgument::None);
            else
                context->bindTextured(CullArgument::None);
            return context->setDrawConstants(world, 1.0f, layer, kTexturedTint, back, clip);
        case MeshPipeline::Colour:
            if (layer & LayerFlags::Transparent)
                context->bindColorTransparent(CullArgument::None);
            else if (highlight)
                context->bindColorHighlight(CullArgument::None);
            else
                context->bindColor(CullArgument::None);
            return context->setDrawConstants(world, 1.0f, layer, kColourTint, back, clip);
        case MeshPipeline::Lit: {
            if (highlight)
                context->bindLitHighlight(CullArgument::None);
            else
                context->bindLit(CullArgument::Back);
            VM_RETURN_IF_FAILED(context->setDrawConstants(world, 1.0f, layer, kLitTint, back, clip));
            float lights[16];
            objectSpaceLights(world, lights);
            return context->setLights(0, lights);
        }
        default:
            return E_NOTIMPL;
        }
    }

    HRESULT bindForIds(IRenderContext* context, MeshPipeline pipeline, ISceneNode* sceneNode, std::uint32_t layer,
                       const float* clip)
    {
        switch (pipeline) {
        case MeshPipeline::Textured:
            context->bindTextured(CullArgument::None);
            break;
        case MeshPipeline::Colour:
            context->bindColor(CullArgument::None);
            break;
        case MeshPipeline::Lit:
            context->bindLit(CullArgument::None);
            break;
        default:
            return E_NOTIMPL;
        }
        IPartIndex* part = borrowInterface<IPartIndex>(sceneNode);
        const std::uint32_t id = part ? part->getPartIndex() : kNoPickId;
        return context->setDrawConstants(sceneNode->getWorldTransform(), 1.0f, layer, id, 0, clip);
    }

    // The lights turned into the mesh's own space, so that the flat normals
    // made from its positions meet them there: the inverse world with its
    // scale taken out of the first three rows.
    static void objectSpaceLights(const float world[16], float out[16])
    {
        Matrix4 matrix;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                matrix(r, c) = world[4 * r + c];
        Matrix4 inverse;
        const double det = invertMatrix4(matrix, inverse);
        if (det == 0.0 || !std::isfinite(det)) {
            for (int i = 0; i < 16; ++i)
                out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
            return;
        }
        const double scale = std::cbrt(det);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out[4 * r + c] = static_cast<float>(r < 3 ? inverse(r, c) * scale : inverse(r, c));
    }

    std::shared_ptr<MeshInbox> inbox_;
    Holder<MeshDataListener> listener_;
    GlBuffer vertices_;
    GlBuffer indices_;
    GlTexture transparent_;
    Holder<IGpuTexture> texture_;
    std::uint32_t indexCount_ = 0;
    std::uint32_t stride_ = 0;
    bool geometryDirty_ = true;
    bool textureDirty_ = true;
    bool strideLogged_ = false;
};

// ---------------------------------------------------------------------------
// Textures.

class GpuTexture final : public ComObject<GpuTexture, IGpuTexture> {
public:
    HRESULT init(gl::Device* device, const gl::TextureDesc* desc)
    {
        if (!device || !desc)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(texture_.create(*device, *desc));
        width_ = desc->width;
        height_ = desc->height;
        return S_OK;
    }
    std::uint32_t getTextureName() override { return texture_.get(); }
    std::uint32_t getWidth() override { return width_; }
    std::uint32_t getHeight() override { return height_; }

private:
    GlTexture texture_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// What a texture and its upload callback share, as MeshInbox for meshes.
struct TextureInbox {
    std::mutex lock;
    Holder<IRasterImage> image;
    bool fresh = false;
    bool inRequest = false;
    IRenderer* renderer = nullptr;
};

class TextureUploadCallback final : public ComObject<TextureUploadCallback, ITextureUploadCallback> {
public:
    HRESULT init(std::shared_ptr<TextureInbox> inbox)
    {
        inbox_ = std::move(inbox);
        return inbox_ ? S_OK : E_INVALIDARG;
    }

    HRESULT onImage(IRasterImage* image) override
    {
        if (!image)
            return E_INVALIDARG;
        std::lock_guard guard(inbox_->lock);
        inbox_->image.retain(image);
        inbox_->fresh = true;
        if (!inbox_->inRequest && inbox_->renderer)
            (void)inbox_->renderer->markChanged();
        return S_OK;
    }

private:
    std::shared_ptr<TextureInbox> inbox_;
};

// Texture resources register a drawable only to make their texture on the
// GL thread: it draws nothing.
class TextureResource final : public GpuResourceBase<TextureResource, ITextureResource, ITextureProvider> {
public:
    ~TextureResource() override { forgetRenderer(); }

    HRESULT init(IRenderContext* context, IUnknown* kindInterface)
    {
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            inbox_ = std::make_shared<TextureInbox>();
            return S_OK;
        }));
        inbox_->renderer = context ? rendererOf(context) : nullptr;
        VM_RETURN_IF_FAILED(initResource(context, kindInterface));
        context_ = context;
        GUID textureId{};
        VM_RETURN_IF_FAILED(geometry()->getTextureId(&textureId));
        textureKeyOf(textureId, key_);
        VM_RETURN_IF_FAILED((createObject<TextureUploadCallback, TextureUploadCallback>(callback_.put(), inbox_)));
        requestImage();
        return S_OK;
    }

    HRESULT update(IRenderContext* /*context*/, ISceneNode* /*node*/, std::uint32_t flags) override
    {
        if (flags & NodeChangeFlags::ChangeImage)
            imageDirty_ = true;
        return S_OK;
    }

    HRESULT detach(IRenderContext* context, ISceneNode* node) override
    {
        forgetRenderer();
        const HRESULT hr = GpuResourceBase::detach(context, node);
        // Every mesh lets go of the texture, which goes with the node.
        if (context)
            (void)context->deliverTexture(nullptr, key_);
        texture_.reset();
        return hr;
    }

    HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget* /*target*/) override
    {
        if (!context)
            return E_POINTER;
        if (pass != RenderPass::Opaque)
            return S_OK;
        if (imageDirty_) {
            imageDirty_ = false;
            requestImage();
        }
        bool made = false;
        VM_RETURN_IF_FAILED(takeArrivedImage(context, &made));
        if (!made)
            return S_OK;
        const HRESULT hr = context->deliverTexture(static_cast<IUnknown*>(texture_.get()), key_);
        // Meshes drawn before this one in the frame showed the old texture.
        if (IRenderer* renderer = rendererOf(context))
            (void)renderer->markChanged();
        return hr;
    }

    HRESULT getTexture(IRenderContext* context, const std::uint8_t* key, IUnknown** out) override
    {
        if (!key)
            return E_POINTER;
        if (std::memcmp(key, key_, kTextureKeyBytes) != 0)
            return E_FAIL;
        bool made = false;
        VM_RETURN_IF_FAILED(takeArrivedImage(context ? context : context_, &made));
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!texture_)
            return E_FAIL;
        *out = static_cast<IUnknown*>(texture_.get());
        (*out)->AddRef();
        return S_OK;
    }

private:
    void forgetRenderer()
    {
        if (!inbox_)
            return;
        std::lock_guard guard(inbox_->lock);
        inbox_->renderer = nullptr;
    }

    // The node hands the image now, or its source does later (on any
    // thread); either way it waits in the inbox for a draw.
    void requestImage()
    {
        {
            std::lock_guard guard(inbox_->lock);
            inbox_->inRequest = true;
        }
        (void)geometry()->requestImage(callback_.get());
        std::lock_guard guard(inbox_->lock);
        inbox_->inRequest = false;
    }

    HRESULT takeArrivedImage(IRenderContext* context, bool* made)
    {
        Holder<IRasterImage> image;
        {
            std::lock_guard guard(inbox_->lock);
            if (!inbox_->fresh)
                return S_OK;
            image.retain(inbox_->image.get());
        }
        if (!context)
            return E_UNEXPECTED;
        gl::Device* device = context->getDevice();
        if (!device)
            return E_UNEXPECTED;
        Holder<GpuTexture> texture;
        const HRESULT hr = makeTexture(*device, image.get(), texture);
        if (hr == E_OUTOFMEMORY || hr == E_UNEXPECTED)
            return hr; // tried again at the next draw
        {
            std::lock_guard guard(inbox_->lock);
            if (inbox_->image == image)
                inbox_->fresh = false;
        }
        VM_RETURN_IF_FAILED(hr);
        texture_ = std::move(texture);
        *made = true;
        return S_OK;
    }

    // Images are B, G, R, A bytes, top row first, uploaded as they lie, so
    // texture coordinates need no flip.
    static HRESULT makeTexture(gl::Device& device, IRasterImage* image, Holder<GpuTexture>& out)
    {
        const std::uint32_t width = image->getWidth();
        const std::uint32_t height = image->getHeight();
        if (image->getPixelType() != kPixelBgra8) {
            logBadTexture("the image is not 8-bit BGRA");
            return E_INVALIDARG;
        }
        if (width == 0 || height == 0 || width > gl::kMaxImageSide || height > gl::kMaxImageSide) {
            logBadTexture("the image is empty or too large");
            return E_INVALIDARG;
        }
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        std::vector<std::uint8_t> pixels;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            pixels.resize(saturatingBytes(height, rowBytes));
            return S_OK;
        }));
        if (FAILED(image->copyPixels(nullptr, pixels.data(), static_cast<std::uint32_t>(pixels.size()),
                                     static_cast<std::uint32_t>(rowBytes)))) {
            logBadTexture("the image's pixels cannot be read");
            return E_INVALIDARG;
        }
        gl::TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = gl::TextureFormat::Bgra8;
        desc.pixels = pixels.data();
        return createObject<GpuTexture, GpuTexture>(out.put(), &device, &desc);
    }

    std::shared_ptr<TextureInbox> inbox_;
    Holder<TextureUploadCallback> callback_;
    Holder<GpuTexture> texture_;
    // No reference: the renderer owns the resource.
    IRenderContext* context_ = nullptr;
    std::uint8_t key_[kTextureKeyBytes] = {};
    bool imageDirty_ = false;
};

template <class Resource>
HRESULT makeResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!context || !kindInterface)
        return E_INVALIDARG;
    return createObject<IGpuResource, Resource>(out, context, kindInterface);
}

} // namespace

void textureKeyOf(const GUID& id, std::uint8_t key[kTextureKeyBytes])
{
    static_assert(sizeof(GUID) == kTextureKeyBytes);
    std::memcpy(key, &id, kTextureKeyBytes);
}

HRESULT createMeshResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeResource<MeshResource>(context, kindInterface, out);
}

HRESULT createTextureResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeResource<TextureResource>(context, kindInterface, out);
}

} // namespace vm::render_gl
