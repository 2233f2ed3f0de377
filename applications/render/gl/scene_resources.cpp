/*
 * Turns four kinds of scene node into what a frame needs: vertex buffers for the grid and the
 * point sets, small records for the highlight region and the lights. For the first two, update
 * just marks the resource dirty, and the next draw that gets past its visibility and pass tests
 * calls rebuild, which uploads the geometry and swaps the new buffers in. The other two hand
 * themselves to the render context and answer its questions from getRecord, getCentre and
 * getLightRecord. A light also keeps copies of its sources and compares them in the opaque pass,
 * so a change reaches the block even without an update call.
 */
#include "applications/render/gl/scene_resources.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/render/gl/gpu_resource_base.h"
#include "applications/render/scene/grid_light_nodes.h"
#include "applications/render/scene/highlight_nodes.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/view_camera_node.h"
#include "platform/gl/gl_device.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace vm::render_gl {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Vertex colours are stored red first; colour words are 0xAARRGGBB.
constexpr std::uint32_t vertexColour(std::uint32_t argb)
{
    // Alpha and green keep their places while red and blue trade theirs. 0xFFFFD700 becomes
    // 0xFF00D7FF, which a little-endian machine stores as the bytes FF D7 00 FF: red, green, blue,
    // alpha.
    return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
}

// Must match the PositionColor vertex format that bindGrid reads: three floats at offset 0, the
// packed colour at offset 12.
struct ColourVertex {
    float x, y, z;
    std::uint32_t colour;
};
// The vertices are uploaded as raw bytes, so padding would shift every vertex after the first away
// from the 16-byte stride.
static_assert(sizeof(ColourVertex) == 16);

// ---------------------------------------------------------------------------

class GridResource final : public GpuResourceBase<GridResource, IGridGeometry> {
public:
    ~GridResource() override { releaseObjects(); }

    HRESULT init(IRenderContext* context, IUnknown* kindInterface) { return initResource(context, kindInterface); }

    // Touches no GL object: several geometry changes between two frames cost one rebuild, made
    // when draw next needs the buffers.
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
        ISceneNode* node = nullptr;
        std::uint32_t layer = 0;
        // Anything but S_OK goes straight back to the caller, so the buffers of a node that is not
        // shown are not rebuilt until it is.
        if (const HRESULT visible = visibleNode(&node, &layer); visible != S_OK)
            return visible;
        // A failed rebuild leaves dirty_ set, so the error is returned now and the next draw tries
        // again.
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
        drawIndexedBuffers(*gl, vertices_, indices_, gl::Topology::Lines, vertexCount_);
        return S_OK;
    }

    // Setting dirty_ here makes a later draw build the buffers anew. For the same reason rebuild
    // must call this before it stores its own count and clears dirty_.
    void releaseObjects()
    {
        vertices_.reset();
        indices_.reset();
        vertexCount_ = 0;
        dirty_ = true;
    }

private:
    // A missing target, a target without a camera and a camera without IViewCamera all count as
    // Perspective, which leaves the grid on the x-y plane.
    static std::uint32_t viewCodeOf(IRenderTarget* target)
    {
        Holder<IUnknown> camera;
        if (!target || FAILED(target->getCamera(camera.put())) || !camera)
            return ViewProjection::Perspective;
        IViewCamera* view = borrowInterface<IViewCamera>(camera.get());
        return view ? view->getProjectionType() : ViewProjection::Perspective;
    }

    // Makes 2n+1 lines in each of two directions, from -n to n cells around the origin. With two
    // vertices a line that is 2 * 2 * (2n+1) = 8n+4; n = 10 gives 42 lines and 84 vertices.
    HRESULT rebuild(IRenderContext* context)
    {
        gl::Device* device = context->getDevice();
        if (!device)
            return E_UNEXPECTED;
        const std::uint32_t n = geometry()->getHalfCount();
        // Tested before n enters the size arithmetic and the signed cast below.
        if (n > kMaxGridHalfCount)
            return E_INVALIDARG;
        const float s = geometry()->getCellSize();
        const float e = static_cast<float>(n) * s;
        const std::uint32_t count = 8 * n + 4;
        std::vector<ColourVertex> vertices;
        std::vector<std::uint32_t> indices;
        // All the memory of both vectors is taken here, inside the guard. The loops below push
        // exactly count elements into each, so they do not allocate again.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            vertices.reserve(count);
            indices.reserve(count);
            return S_OK;
        }));
        // Signed, because the loop starts at -half.
        const std::int32_t half = static_cast<std::int32_t>(n);
        for (int direction = 0; direction < 2; ++direction) {
            for (std::int32_t k = -half; k <= half; ++k) {
                const std::uint32_t magnitude = static_cast<std::uint32_t>(k < 0 ? -k : k);
                // The axis test has to come first, since 0 is also a multiple of ten. So k = 0 is
                // an axis, k = -20 a tenth line and k = 7 a plain one.
                const std::uint32_t colour = vertexColour(k == 0                ? kGridAxisColour
                                                          : magnitude % 10 == 0 ? kGridTenthColour
                                                                                : kGridLineColour);
                const float at = static_cast<float>(k) * s;
                // Direction 0 gives lines parallel to y at x = at, direction 1 lines parallel to x
                // at y = at. Both run from -e to e, so the outermost lines meet at the corners.
                if (direction == 0) {
                    vertices.push_back({at, -e, 0.0f, colour});
                    vertices.push_back({at, e, 0.0f, colour});
                } else {
                    vertices.push_back({-e, at, 0.0f, colour});
                    vertices.push_back({e, at, 0.0f, colour});
                }
            }
        }
        // No vertex is shared: the indices simply count up, and each consecutive pair is one line.
        for (std::uint32_t i = 0; i < count; ++i)
            indices.push_back(i);
        // Both buffers are made before the old ones go, so a failure keeps
        // the grid that was drawn.
        GlBuffer newVertices;
        GlBuffer newIndices;
        VM_RETURN_IF_FAILED(newVertices.create(*device, gl::BufferKind::Vertex, vertices.data(),
                                               vertices.size() * sizeof(ColourVertex)));
        VM_RETURN_IF_FAILED(
            newIndices.create(*device, gl::BufferKind::Index, indices.data(), indices.size() * sizeof(std::uint32_t)));
        // Resets the count and sets dirty_, so the swaps and the two assignments that follow must
        // stay after it.
        releaseObjects();
        vertices_.swap(newVertices);
        indices_.swap(newIndices);
        vertexCount_ = count;
        dirty_ = false;
        return S_OK;
    }

    GlBuffer vertices_;
    GlBuffer indices_;
    std::uint32_t vertexCount_ = 0;
    // Starts true so that the first draw builds the buffers.
    bool dirty_ = true;
};

// ---------------------------------------------------------------------------

class PointSetResource final : public GpuResourceBase<PointSetResource, IScenePointSet> {
public:
    ~PointSetResource() override { releaseObjects(); }

    HRESULT init(IRenderContext* context, IUnknown* kindInterface) { return initResource(context, kindInterface); }

    HRESULT update(IRenderContext*, ISceneNode*, std::uint32_t flags) override
    {
        if (flags & NodeChangeFlags::ChangeGeometry)
            dirty_ = true;
        return S_OK;
    }

    HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget*) override
    {
        ISceneNode* node = nullptr;
        std::uint32_t layer = 0;
        if (const HRESULT visible = visibleNode(&node, &layer); visible != S_OK)
            return visible;
        // Transparent sets blend over the opaque scene, so they wait for
        // the second pass.
        const bool transparent = (layer & LayerFlags::Transparent) != 0;
        if (pass != (transparent ? RenderPass::Transparent : RenderPass::Opaque))
            return S_OK;
        if (dirty_)
            VM_RETURN_IF_FAILED(rebuild(context));
        // An empty set has no buffer. It is not dirty either, so it costs no further rebuild until
        // its geometry changes.
        if (!vertices_)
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
            // Chosen after the mode flags are cleared; they are put back once the program is
            // bound, so the drawables that follow find the flags as they were.
            if (context->isHighlightActive())
                context->bindColorHighlight(CullArgument::Back);
            else
                context->bindColor(CullArgument::Back);
            (void)context->setModeFlags(previous);
        }
        gl->setVertexBuffer(vertices_.get(), 0);
        // Drawn without an index buffer: each vertex is one point.
        gl->draw(gl::Topology::Points, 0, pointCount_);
        return S_OK;
    }

    void releaseObjects()
    {
        vertices_.reset();
        pointCount_ = 0;
        dirty_ = true;
    }

private:
    // Replaces the vertex buffer with the node's current points. The old buffer is kept until the
    // new one exists, so a failure on the way leaves the members as they were and dirty_ set.
    HRESULT rebuild(IRenderContext* context)
    {
        gl::Device* device = context->getDevice();
        if (!device)
            return E_UNEXPECTED;
        std::uint32_t count = 0;
        const ScenePoint* points = nullptr;
        // A node that cannot give its points is treated as an empty set: the old buffer is dropped
        // and nothing is drawn, but no error is returned.
        if (FAILED(geometry()->getPoints(&count, &points)) || !points)
            count = 0;
        if (count > kMaxScenePoints)
            return E_OUTOFMEMORY;
        GlBuffer buffer;
        // The points are uploaded as they lie in memory, so ScenePoint must have the layout of the
        // PositionColor vertex format. An empty set skips this and leaves the new buffer null.
        if (count > 0)
            VM_RETURN_IF_FAILED(
                buffer.create(*device, gl::BufferKind::Vertex, points, saturatingBytes(count, sizeof(ScenePoint))));
        releaseObjects();
        vertices_.swap(buffer);
        pointCount_ = count;
        dirty_ = false;
        return S_OK;
    }

    GlBuffer vertices_;
    std::uint32_t pointCount_ = 0;
    bool dirty_ = true;
};

// ---------------------------------------------------------------------------

class HighlightRegionResource final
    : public GpuResourceBase<HighlightRegionResource, IHighlightRegionNode, IHighlightRegion> {
public:
    HRESULT init(IRenderContext* context, IUnknown* kindInterface)
    {
        // Must come first, because getRecord below reads the node and the geometry that the base
        // sets up.
        VM_RETURN_IF_FAILED(initResource(context, kindInterface));
        // A node that had its centre or its marker parameters before it
        // joined the scene shows them at once.
        if (getRecord())
            (void)context->setHighlightRegion(this);
        return S_OK;
    }

    // Looks at no flags: whatever changed, the region is handed over again, and getRecord works
    // out from the node's present state what is to be shown.
    HRESULT update(IRenderContext* context, ISceneNode*, std::uint32_t) override
    {
        return context ? context->setHighlightRegion(this) : E_INVALIDARG;
    }

    HRESULT detach(IRenderContext* context, ISceneNode* node) override
    {
        // The base result is what the caller gets, but the context's region is cleared whether or
        // not that call succeeded.
        const HRESULT hr = GpuResourceBase::detach(context, node);
        if (context)
            (void)context->setHighlightRegion(nullptr);
        return hr;
    }

    HRESULT draw(std::uint32_t, IRenderContext*, IRenderTarget*) override { return S_OK; }

    // Nothing while the node is hidden. Marker parameters give the radius
    // and shape with the node's colour; a centre alone shows the default
    // highlight.
    const HighlightRecord* getRecord() override
    {
        ISceneNode* node = this->node();
        if (node && (node->getDisplayFlags() & LayerFlags::Hidden))
            return nullptr;
        float parameters[kMarkerParameterCount];
        if (SUCCEEDED(geometry()->getParameters(parameters))) {
            // Written as a negated comparison so that NaN is refused along with zero and negative
            // radii; infinity needs its own test. A bad radius hides the region and does not fall
            // back to the default record.
            if (!(parameters[0] > 0.0f) || !std::isfinite(parameters[0]))
                return nullptr;
            // Parameter 0 is the radius and parameter 1 a switch where any value but zero counts
            // as 1: {2.5, 1} gives radius 2.5 and shape 1.
            record_ = {parameters[0], geometry()->getColour(), parameters[1] != 0.0f ? 1u : 0u};
            return &record_;
        }
        if (!geometry()->getPosition())
            return nullptr;
        record_ = kDefaultHighlightRecord;
        return &record_;
    }

    // Takes the node's position to world space as a row vector with w = 1. Without a position the
    // origin is used, which yields the node's translation.
    HRESULT getCentre(float centre[4]) override
    {
        if (!centre)
            return E_POINTER;
        ISceneNode* node = this->node();
        if (!node)
            return E_NOINTERFACE;
        const float* world = node->getWorldTransform();
        const float* position = geometry()->getPosition();
        const float p[4] = {position ? position[0] : 0.0f, position ? position[1] : 0.0f, position ? position[2] : 0.0f,
                            1.0f};
        // The matrix holds its translation in elements 12 to 14. For the point (1, 2, 3) and a
        // matrix that only moves by 10 along x, c = 0 sums 1 * 1 + 1 * 10 = 11, so the centre is
        // (11, 2, 3, 1).
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += p[k] * world[4 * k + c];
            centre[c] = sum;
        }
        return S_OK;
    }

private:
    // getRecord answers a pointer to this member, so the next call may overwrite what an earlier
    // one returned.
    HighlightRecord record_ = kDefaultHighlightRecord;
};

// ---------------------------------------------------------------------------

class LightResource final : public GpuResourceBase<LightResource, IDirectionalLightNode, IDirectionalLight> {
public:
    HRESULT init(IRenderContext* context, IUnknown* kindInterface)
    {
        VM_RETURN_IF_FAILED(initResource(context, kindInterface));
        (void)context->setLightsFrom(this);
        return S_OK;
    }

    HRESULT update(IRenderContext* context, ISceneNode*, std::uint32_t flags) override
    {
        if (!(flags & (NodeChangeFlags::ChangeTransform | NodeChangeFlags::ChangeLight)))
            return S_OK;
        // Makes the next getLightRecord read the node again.
        clean_ = false;
        return context ? context->setLightsFrom(this) : E_INVALIDARG;
    }

    HRESULT detach(IRenderContext* context, ISceneNode* node) override
    {
        // Comes before the block is refilled, so the refill meets this resource in its detached
        // state.
        const HRESULT hr = GpuResourceBase::detach(context, node);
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

    std::uint32_t getLightKind() override { return geometry()->getLightType(); }

    const float* getLightRecord() override
    {
        // Compares with the node even when clean, so the record is current although no update
        // announced a change.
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
        ISceneNode* node = this->node();
        // The size is in bytes and is checked before eight floats are copied. On failure neither
        // output is written.
        if (!node || FAILED(geometry()->getLightData(&size, &light)) || !light || size < kLightDataBytes)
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
        // A light that gained or lost its data counts as changed.
        if (has != hasLight_)
            return false;
        // Compares bits, not float values, so a NaN in the data equals itself and does not force a
        // refresh in each frame.
        return !has || (std::memcmp(data, data_, sizeof data_) == 0 && std::memcmp(world, world_, sizeof world_) == 0);
    }

    void refresh()
    {
        // When this fails record_ keeps its old values, but hasLight_ makes getLightRecord answer
        // null in their place.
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
        // Set without a light too, so that draw leaves the block alone until data appears.
        clean_ = true;
    }

    float record_[8] = {};
    // This and world_ are the copies the record was computed from; sourcesUnchanged compares the
    // node against them.
    float data_[8] = {};
    float world_[16] = {};
    bool hasLight_ = false;
    bool clean_ = false;
};

} // namespace

void gridMatrixForViewCode(std::uint32_t viewCode, float out[16])
{
    // The default for every code not named below, including unknown ones.
    std::memcpy(out, kIdentity, sizeof kIdentity);
    // Rows map the grid's x-y plane onto the plane the fixed view faces.
    static constexpr float kYZ[16] = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    static constexpr float kXZ[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    // The rows are the images of the grid's axes. The grid point (3, 5, 0) goes to (0, 3, 5) for
    // left and right, and to (3, 0, 5) for front and back.
    if (viewCode == ViewProjection::Left || viewCode == ViewProjection::Right)
        std::memcpy(out, kYZ, sizeof kYZ);
    else if (viewCode == ViewProjection::Front || viewCode == ViewProjection::Back)
        std::memcpy(out, kXZ, sizeof kXZ);
}

// The resource classes are local to this source, so other code makes them through these four
// functions, which share one signature.
HRESULT createGridResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeGpuResource<GridResource>(context, kindInterface, out);
}

HRESULT createPointSetResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeGpuResource<PointSetResource>(context, kindInterface, out);
}

HRESULT createHighlightRegionResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeGpuResource<HighlightRegionResource>(context, kindInterface, out);
}

HRESULT createLightResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeGpuResource<LightResource>(context, kindInterface, out);
}

} // namespace vm::render_gl
