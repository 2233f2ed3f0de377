#include "applications/render/gl/scene_resources.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/render/scene/grid_light_nodes.h"
#include "applications/render/scene/highlight_nodes.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/view_camera_node.h"
#include "platform/gl/gl_device.h"

#include <cstring>
#include <vector>

namespace vm::render_gl {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Vertex colours are stored red first; colour words are 0xAARRGGBB.
constexpr std::uint32_t vertexColour(std::uint32_t argb)
{
    return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
}

struct ColourVertex {
    float x, y, z;
    std::uint32_t colour;
};
static_assert(sizeof(ColourVertex) == 16);

// What every resource of this file shares: the geometry it mirrors, its
// place in the renderer's drawable array and the view mask read once from
// its node. GL buffers are made in draw and freed at detach or when the
// resource goes, both of which the renderer does with its context current.
template <class Derived, class Geometry, class... Extra>
class SceneResource : public ComObject<Derived, IGpuResource, IDrawable, Extra...> {
public:
    HRESULT initResource(IRenderContext* context, IUnknown* kindInterface)
    {
        if (!context || !kindInterface)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(kindInterface->QueryInterface(Geometry::IID_, reinterpret_cast<void**>(geometry_.put())));
        if (ISceneNode* node = sceneNode())
            mask_ = node->getViewMask();
        return S_OK;
    }

    HRESULT registerWith(IRenderContext* context) { return context->registerDrawable(static_cast<IDrawable*>(this)); }

    HRESULT detach(IRenderContext* context, ISceneNode*) override
    {
        if (!context)
            return E_INVALIDARG;
        const HRESULT hr = context->unregisterDrawable(static_cast<IDrawable*>(this));
        static_cast<Derived*>(this)->releaseObjects(context);
        return hr;
    }

    void setIndex(std::uint32_t index) override { index_ = index; }
    std::uint32_t getIndex() override { return index_; }
    std::uint32_t getMask() override { return mask_; }

    void releaseObjects(IRenderContext*) {}

protected:
    ~SceneResource() override = default;

    // Remembers the functions that free the buffers made with `device`.
    void madeOn(gl::Device* device) { gl_ = &device->functions(); }
    void freeBuffer(GLuint* buffer)
    {
        if (*buffer != 0 && gl_)
            gl_->glDeleteBuffers(1, buffer);
        *buffer = 0;
    }

    const gl::Functions* gl_ = nullptr;
    // The node behind the geometry, without a reference (the geometry
    // holds it).
    ISceneNode* sceneNode() { return borrowInterface<ISceneNode>(geometry_.get()); }

    Holder<Geometry> geometry_;
    std::uint32_t index_ = 0;
    std::uint32_t mask_ = 0;
};

// ---------------------------------------------------------------------------

class GridResource final : public SceneResource<GridResource, IGridGeometry> {
public:
    ~GridResource() override { releaseObjects(nullptr); }

    HRESULT init(IRenderContext* context, IUnknown* kindInterface)
    {
        VM_RETURN_IF_FAILED(initResource(context, kindInterface));
        return registerWith(context);
    }

    HRESULT update(IRenderContext*, ISceneNode*, std::uint32_t flags) override
    {
        if (flags & NodeChangeFlags::ChangeGeometry)
            dirty_ = true;
        return S_OK;
    }

    HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget* target) override
    {
        if (pass != RenderPass::Opaque)
            return S_FALSE;
        ISceneNode* node = sceneNode();
        if (!node)
            return E_NOINTERFACE;
        if (node->getDisplayFlags() & LayerFlags::Hidden)
            return S_FALSE;
        if (dirty_)
            VM_RETURN_IF_FAILED(rebuild(context));
        if (vertexCount_ == 0)
            return S_OK;
        float matrix[16];
        gridMatrixForViewCode(viewCodeOf(target), matrix);
        VM_RETURN_IF_FAILED(context->setDrawConstantsBlack(matrix, 1.0f, 0));
        context->bindGrid();
        gl::DeviceContext* gl = context->getContext();
        if (!gl)
            return E_UNEXPECTED;
        gl->setVertexBuffer(vertices_, 0);
        gl->setIndexBuffer(indices_);
        gl->drawIndexed(gl::Topology::Lines, vertexCount_, gl::IndexType::U32, 0, 0);
        return S_OK;
    }

    void releaseObjects(IRenderContext*)
    {
        freeBuffer(&vertices_);
        freeBuffer(&indices_);
        vertexCount_ = 0;
        dirty_ = true;
    }

private:
    static std::uint32_t viewCodeOf(IRenderTarget* target)
    {
        Holder<IUnknown> camera;
        if (!target || FAILED(target->getCamera(camera.put())) || !camera)
            return ViewProjection::Perspective;
        IViewCamera* view = borrowInterface<IViewCamera>(camera.get());
        return view ? view->getProjectionType() : ViewProjection::Perspective;
    }

    HRESULT rebuild(IRenderContext* context)
    {
        gl::Device* device = context->getDevice();
        if (!device)
            return E_UNEXPECTED;
        const std::uint32_t n = geometry_->getHalfCount();
        if (n > kMaxGridHalfCount)
            return E_INVALIDARG;
        const float s = geometry_->getCellSize();
        const float e = static_cast<float>(n) * s;
        const std::uint32_t count = 8 * n + 4;
        std::vector<ColourVertex> vertices;
        std::vector<std::uint32_t> indices;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            vertices.reserve(count);
            indices.reserve(count);
            return S_OK;
        }));
        const std::int32_t half = static_cast<std::int32_t>(n);
        for (int direction = 0; direction < 2; ++direction) {
            for (std::int32_t k = -half; k <= half; ++k) {
                const std::uint32_t magnitude = static_cast<std::uint32_t>(k < 0 ? -k : k);
                const std::uint32_t colour = vertexColour(k == 0                ? kGridAxisColour
                                                          : magnitude % 10 == 0 ? kGridTenthColour
                                                                                : kGridLineColour);
                const float at = static_cast<float>(k) * s;
                if (direction == 0) {
                    vertices.push_back({at, -e, 0.0f, colour});
                    vertices.push_back({at, e, 0.0f, colour});
                } else {
                    vertices.push_back({-e, at, 0.0f, colour});
                    vertices.push_back({e, at, 0.0f, colour});
                }
            }
        }
        for (std::uint32_t i = 0; i < count; ++i)
            indices.push_back(i);
        GLuint newVertices = 0;
        GLuint newIndices = 0;
        VM_RETURN_IF_FAILED(device->createBuffer(gl::BufferKind::Vertex, vertices.size() * sizeof(ColourVertex),
                                                 vertices.data(), false, &newVertices));
        const HRESULT hr = device->createBuffer(gl::BufferKind::Index, indices.size() * sizeof(std::uint32_t),
                                                indices.data(), false, &newIndices);
        if (FAILED(hr)) {
            device->destroyBuffer(&newVertices);
            return hr;
        }
        releaseObjects(context);
        madeOn(device);
        vertices_ = newVertices;
        indices_ = newIndices;
        vertexCount_ = count;
        dirty_ = false;
        return S_OK;
    }

    GLuint vertices_ = 0;
    GLuint indices_ = 0;
    std::uint32_t vertexCount_ = 0;
    bool dirty_ = true;
};

// ---------------------------------------------------------------------------

class PointSetResource final : public SceneResource<PointSetResource, IScenePointSet> {
public:
    ~PointSetResource() override { releaseObjects(nullptr); }

    HRESULT init(IRenderContext* context, IUnknown* kindInterface)
    {
        VM_RETURN_IF_FAILED(initResource(context, kindInterface));
        return registerWith(context);
    }

    HRESULT update(IRenderContext*, ISceneNode*, std::uint32_t flags) override
    {
        if (flags & NodeChangeFlags::ChangeGeometry)
            dirty_ = true;
        return S_OK;
    }

    HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget*) override
    {
        ISceneNode* node = sceneNode();
        if (!node)
            return E_NOINTERFACE;
        const std::uint32_t layer = node->getDisplayFlags();
        if (layer & LayerFlags::Hidden)
            return S_FALSE;
        // Transparent sets blend over the opaque scene, so they wait for
        // the second pass.
        const bool transparent = (layer & LayerFlags::Transparent) != 0;
        if (pass != (transparent ? RenderPass::Transparent : RenderPass::Opaque))
            return S_OK;
        if (dirty_)
            VM_RETURN_IF_FAILED(rebuild(context));
        if (vertices_ == 0)
            return S_OK;
        gl::DeviceContext* gl = context->getContext();
        if (!gl)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(context->setDrawConstantsBlack(node->getWorldTransform(), 1.0f, layer));
        if (transparent) {
            context->bindColorTransparent(CullArgument::Back);
        } else {
            // Points have no clip box or id of their own: bind with none.
            const std::uint32_t previous = context->setModeFlags(0);
            if (context->isHighlightActive())
                context->bindColorHighlight(CullArgument::Back);
            else
                context->bindColor(CullArgument::Back);
            (void)context->setModeFlags(previous);
        }
        gl->setVertexBuffer(vertices_, 0);
        gl->draw(gl::Topology::Points, 0, pointCount_);
        return S_OK;
    }

    void releaseObjects(IRenderContext*)
    {
        freeBuffer(&vertices_);
        pointCount_ = 0;
        dirty_ = true;
    }

private:
    HRESULT rebuild(IRenderContext* context)
    {
        gl::Device* device = context->getDevice();
        if (!device)
            return E_UNEXPECTED;
        std::uint32_t count = 0;
        const ScenePoint* points = nullptr;
        if (FAILED(geometry_->getPoints(&count, &points)) || !points)
            count = 0;
        if (count > kMaxScenePoints)
            return E_OUTOFMEMORY;
        GLuint buffer = 0;
        if (count > 0) {
            const std::size_t bytes = saturatingBytes(count, sizeof(ScenePoint));
            VM_RETURN_IF_FAILED(device->createBuffer(gl::BufferKind::Vertex, bytes, points, false, &buffer));
        }
        releaseObjects(context);
        madeOn(device);
        vertices_ = buffer;
        pointCount_ = count;
        dirty_ = false;
        return S_OK;
    }

    GLuint vertices_ = 0;
    std::uint32_t pointCount_ = 0;
    bool dirty_ = true;
};

// ---------------------------------------------------------------------------

class HighlightRegionResource final
    : public SceneResource<HighlightRegionResource, IHighlightRegionNode, IHighlightRegion> {
public:
    HRESULT init(IRenderContext* context, IUnknown* kindInterface)
    {
        VM_RETURN_IF_FAILED(initResource(context, kindInterface));
        VM_RETURN_IF_FAILED(registerWith(context));
        // A node that had its centre before it joined the scene shows it at
        // once.
        if (geometry_->getPosition())
            (void)context->setHighlightRegion(this);
        return S_OK;
    }

    HRESULT update(IRenderContext* context, ISceneNode*, std::uint32_t) override
    {
        return context ? context->setHighlightRegion(this) : E_INVALIDARG;
    }

    HRESULT detach(IRenderContext* context, ISceneNode* node) override
    {
        const HRESULT hr = SceneResource::detach(context, node);
        if (context)
            (void)context->setHighlightRegion(nullptr);
        return hr;
    }

    HRESULT draw(std::uint32_t, IRenderContext*, IRenderTarget*) override { return S_OK; }

    const HighlightRecord* getRecord() override { return geometry_->getPosition() ? &record_ : nullptr; }

    HRESULT getCentre(float centre[4]) override
    {
        if (!centre)
            return E_POINTER;
        ISceneNode* node = sceneNode();
        if (!node)
            return E_NOINTERFACE;
        const float* world = node->getWorldTransform();
        const float* position = geometry_->getPosition();
        const float p[4] = {position ? position[0] : 0.0f, position ? position[1] : 0.0f, position ? position[2] : 0.0f,
                            1.0f};
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += p[k] * world[4 * k + c];
            centre[c] = sum;
        }
        return S_OK;
    }

private:
    HighlightRecord record_ = kDefaultHighlightRecord;
};

// ---------------------------------------------------------------------------

class LightResource final : public SceneResource<LightResource, IDirectionalLightNode, IDirectionalLight> {
public:
    HRESULT init(IRenderContext* context, IUnknown* kindInterface)
    {
        VM_RETURN_IF_FAILED(initResource(context, kindInterface));
        VM_RETURN_IF_FAILED(registerWith(context));
        (void)context->setLightsFrom(this);
        return S_OK;
    }

    HRESULT update(IRenderContext* context, ISceneNode*, std::uint32_t flags) override
    {
        if (!(flags & (NodeChangeFlags::ChangeTransform | NodeChangeFlags::ChangeLight)))
            return S_OK;
        clean_ = false;
        return context ? context->setLightsFrom(this) : E_INVALIDARG;
    }

    HRESULT detach(IRenderContext* context, ISceneNode* node) override
    {
        const HRESULT hr = SceneResource::detach(context, node);
        // The block forgets the light that left.
        if (context)
            (void)context->setLightsFrom(this);
        return hr;
    }

    // Lights draw nothing; a frame only checks that the block still holds
    // what the node says, since the renderer passes moves and light
    // changes only to the change counter.
    HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget*) override
    {
        if (pass != RenderPass::Opaque)
            return S_OK;
        if (clean_ && sourcesUnchanged())
            return S_OK;
        clean_ = false;
        return context->setLightsFrom(this);
    }

    std::uint32_t getLightKind() override { return geometry_->getLightType(); }

    const float* getLightRecord() override
    {
        if (!clean_ || !sourcesUnchanged())
            refresh();
        return hasLight_ ? record_ : nullptr;
    }

private:
    // The node's light data and world matrix, as the record was made from.
    bool readSources(float data[8], float world[16])
    {
        std::uint64_t size = 0;
        const float* light = nullptr;
        ISceneNode* node = sceneNode();
        if (!node || FAILED(geometry_->getLightData(&size, &light)) || !light || size < kLightDataBytes)
            return false;
        std::memcpy(data, light, 8 * sizeof(float));
        std::memcpy(world, node->getWorldTransform(), 16 * sizeof(float));
        return true;
    }

    bool sourcesUnchanged()
    {
        float data[8];
        float world[16];
        const bool has = readSources(data, world);
        if (has != hasLight_)
            return false;
        return !has || (std::memcmp(data, data_, sizeof data_) == 0 && std::memcmp(world, world_, sizeof world_) == 0);
    }

    void refresh()
    {
        hasLight_ = readSources(data_, world_);
        if (hasLight_) {
            // The direction turns with the node (w is 0, so moves do not
            // shift it); the colour stays.
            for (int c = 0; c < 4; ++c) {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k)
                    sum += data_[k] * world_[4 * k + c];
                record_[c] = sum;
            }
            std::memcpy(record_ + 4, data_ + 4, 4 * sizeof(float));
        }
        clean_ = true;
    }

    float record_[8] = {};
    float data_[8] = {};
    float world_[16] = {};
    bool hasLight_ = false;
    bool clean_ = false;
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

void gridMatrixForViewCode(std::uint32_t viewCode, float out[16])
{
    std::memcpy(out, kIdentity, sizeof kIdentity);
    // Rows map the grid's x-y plane onto the plane the fixed view faces.
    static constexpr float kYZ[16] = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    static constexpr float kXZ[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    if (viewCode == ViewProjection::Left || viewCode == ViewProjection::Right)
        std::memcpy(out, kYZ, sizeof kYZ);
    else if (viewCode == ViewProjection::Front || viewCode == ViewProjection::Back)
        std::memcpy(out, kXZ, sizeof kXZ);
}

HRESULT createGridResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeResource<GridResource>(context, kindInterface, out);
}

HRESULT createPointSetResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeResource<PointSetResource>(context, kindInterface, out);
}

HRESULT createHighlightRegionResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeResource<HighlightRegionResource>(context, kindInterface, out);
}

HRESULT createLightResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeResource<LightResource>(context, kindInterface, out);
}

} // namespace vm::render_gl
