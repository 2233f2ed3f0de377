#include "applications/render/gl/overlay_resources.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/render/gl/gpu_resource_base.h"
#include "platform/gl/gl_device.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace vm::render_gl {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// How much of the hidden part shows through what hides it.
constexpr float kHiddenTransparency = 0.251f;

struct TwoColourVertex {
    float x, y, z;
    std::uint32_t colour0;
    std::uint32_t colour1;
};
static_assert(sizeof(TwoColourVertex) == 20);

// The draw counts 3 x triangles vertices in 32 bits.
constexpr std::uint32_t kMaxOverlayTriangles = std::numeric_limits<std::uint32_t>::max() / 3;

std::uint32_t channelByte(float value)
{
    // NaN, from a weight or value the overlay got wrong, gives 0.
    if (!(value > 0.0f))
        return 0;
    if (value >= 255.0f)
        return 255;
    return static_cast<std::uint32_t>(std::lround(value));
}

// 0xAARRGGBB words mixed per channel: a x (1 - f) + b x f.
std::uint32_t mixColours(std::uint32_t a, std::uint32_t b, float f)
{
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float ca = static_cast<float>((a >> shift) & 0xFFu);
        const float cb = static_cast<float>((b >> shift) & 0xFFu);
        out |= channelByte(ca * (1.0f - f) + cb * f) << shift;
    }
    return out;
}

// A colour word with every channel scaled by `weight`, as the vertex
// stores it: red first.
std::uint32_t weightedVertexColour(std::uint32_t argb, float weight)
{
    const std::uint32_t a = channelByte(static_cast<float>((argb >> 24) & 0xFFu) * weight);
    const std::uint32_t r = channelByte(static_cast<float>((argb >> 16) & 0xFFu) * weight);
    const std::uint32_t g = channelByte(static_cast<float>((argb >> 8) & 0xFFu) * weight);
    const std::uint32_t b = channelByte(static_cast<float>(argb & 0xFFu) * weight);
    return r | (g << 8) | (b << 16) | (a << 24);
}

// The two colours of a triangle: its first colour, and the second one its
// value picks (the first colour again without a value).
void triangleColours(const OverlayTriangle& triangle, const float* values, std::uint32_t* base, std::uint32_t* second)
{
    *base = triangle.colourA;
    *second = triangle.colourA;
    if (!values || triangle.valueIndex == kNoOverlayValue)
        return;
    const float f = values[triangle.valueIndex];
    *second = f > 1.0f ? triangle.colourC : mixColours(triangle.colourA, triangle.colourB, f);
}

// The vertices of `mesh`; E_INVALIDARG when a triangle names a position or
// value the mesh does not have.
HRESULT buildVertices(const OverlayMesh& mesh, std::vector<TwoColourVertex>* out)
{
    if (mesh.triangleCount > kMaxOverlayTriangles)
        return E_OUTOFMEMORY;
    if (mesh.triangleCount > 0 && (!mesh.triangles || !mesh.positions))
        return E_INVALIDARG;
    for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
        const OverlayTriangle& triangle = mesh.triangles[t];
        for (std::uint32_t corner : triangle.corners)
            if (corner >= mesh.positionCount)
                return E_INVALIDARG;
        if (mesh.values && triangle.valueIndex != kNoOverlayValue && triangle.valueIndex >= mesh.valueCount)
            return E_INVALIDARG;
    }
    return answerOutOfMemory([&]() -> HRESULT {
        out->clear();
        out->reserve(static_cast<std::size_t>(mesh.triangleCount) * 3);
        for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
            const OverlayTriangle& triangle = mesh.triangles[t];
            std::uint32_t base = 0;
            std::uint32_t second = 0;
            triangleColours(triangle, mesh.values, &base, &second);
            for (std::uint32_t corner : triangle.corners) {
                const float* p = mesh.positions + static_cast<std::size_t>(corner) * 4;
                out->push_back(
                    {p[0], p[1], p[2], weightedVertexColour(base, p[3]), weightedVertexColour(second, p[3])});
            }
        }
        return S_OK;
    });
}

class TwoColorMeshResource final : public GpuResourceBase<TwoColorMeshResource, IOverlayGeometry> {
public:
    HRESULT init(IRenderContext* context, IUnknown* kindInterface) { return initResource(context, kindInterface); }

    // The overlay's version tells each view's draw what changed.
    HRESULT update(IRenderContext*, ISceneNode*, std::uint32_t) override { return S_OK; }

    HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget* target) override
    {
        dropGoneViews();
        if (pass != RenderPass::Transparent && pass != RenderPass::Overlay)
            return S_FALSE;
        if (ISceneNode* node = this->node(); node && (node->getDisplayFlags() & LayerFlags::Hidden))
            return S_FALSE;
        if (!context || !target)
            return E_INVALIDARG;
        gl::DeviceContext* gl = context->getContext();
        if (!gl)
            return E_UNEXPECTED;
        IUnknown* key = target->getWindowHost();
        View* view = nullptr;
        float world[16];
        if (pass == RenderPass::Transparent) {
            const HRESULT hr = build(context, key, &view, world);
            if (hr != S_OK)
                return hr;
        } else {
            const HRESULT hr = geometry()->getOverlayWorld(key, world);
            if (hr != S_OK)
                return hr;
            const auto found = views_.find(key);
            view = found == views_.end() ? nullptr : &found->second;
        }
        if (!view || view->triangleCount == 0 || !view->vertices)
            return S_OK;
        const float blend = key == geometry()->getSelectedViewKey() ? 1.0f : 0.0f;
        if (pass == RenderPass::Transparent) {
            VM_RETURN_IF_FAILED(context->setDrawConstantsBlend(world, 1.0f, blend));
            context->bindTwoColor();
        } else {
            VM_RETURN_IF_FAILED(context->setDrawConstantsBlend(world, kHiddenTransparency, blend));
            context->bindTwoColorHidden();
        }
        gl->setVertexBuffer(view->vertices.get(), 0);
        gl->draw(gl::Topology::Triangles, 0, view->triangleCount * 3);
        return S_OK;
    }

    // Every view's buffer goes with the node, and so do the hosts kept.
    void releaseObjects() { views_.clear(); }

private:
    struct View {
        // Kept so that the resource sees when the window goes: it then
        // holds the last reference.
        Holder<IUnknown> host;
        GlBuffer vertices;
        std::uint32_t triangleCount = 0;
        // The overlay's version the buffer was built from.
        std::int32_t version = -1;
    };

    // Builds the buffer of the view `key` when the overlay's version moved
    // and hands out the world matrix the overlay gives that view.
    HRESULT build(IRenderContext* context, IUnknown* key, View** out, float world[16])
    {
        *out = nullptr;
        View* view = nullptr;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            const auto placed = views_.try_emplace(key);
            view = &placed.first->second;
            if (placed.second)
                view->host.retain(key);
            return S_OK;
        }));
        OverlayMesh mesh;
        const HRESULT hr = geometry()->getOverlayMesh(key, &mesh);
        if (hr != S_OK) {
            // Lowered so that the mesh is built again when the overlay
            // answers with the version it had.
            view->vertices.reset();
            view->triangleCount = 0;
            view->version -= 1;
            return hr;
        }
        std::memcpy(world, mesh.world ? mesh.world : kIdentity, sizeof kIdentity);
        *out = view;
        if (mesh.version == view->version)
            return S_OK;
        gl::Device* device = context->getDevice();
        if (!device)
            return E_UNEXPECTED;
        std::vector<TwoColourVertex> vertices;
        const HRESULT built = buildVertices(mesh, &vertices);
        if (FAILED(built)) {
            // A bad mesh draws nothing until the overlay changes it.
            view->vertices.reset();
            view->triangleCount = 0;
            view->version = mesh.version;
            return built;
        }
        GlBuffer buffer;
        if (!vertices.empty())
            VM_RETURN_IF_FAILED(buffer.create(*device, gl::BufferKind::Vertex, vertices.data(),
                                              saturatingBytes(vertices.size(), sizeof(TwoColourVertex))));
        view->vertices.swap(buffer);
        view->triangleCount = mesh.triangleCount;
        view->version = mesh.version;
        return S_OK;
    }

    // Frees the views whose window host only this resource still holds.
    void dropGoneViews()
    {
        std::vector<Holder<IUnknown>> gone;
        for (auto it = views_.begin(); it != views_.end();) {
            IUnknown* host = it->second.host.get();
            if (host) {
                host->AddRef();
                if (host->Release() == 1) {
                    // Released after the walk: the host going may reach
                    // back into the renderer.
                    if (SUCCEEDED(answerOutOfMemory([&]() -> HRESULT {
                            gone.push_back(it->second.host);
                            return S_OK;
                        }))) {
                        it = views_.erase(it);
                        continue;
                    }
                }
            }
            ++it;
        }
    }

    std::map<IUnknown*, View> views_;
};

} // namespace

HRESULT createTwoColorMeshResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeGpuResource<TwoColorMeshResource>(context, kindInterface, out);
}

} // namespace vm::render_gl
