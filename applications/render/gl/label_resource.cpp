/*
 * Draws a batch of label geometry: lines in the opaque pass, image-textured triangles and glyph
 * text in the transparent and overlay passes. Change notices merely mark geometry or image as
 * stale; the next draw that needs them rebuilds the GPU copies from the batch. Text is cut into
 * parts that share one vertex buffer but may each sample another atlas texture.
 */
#include "applications/render/gl/label_resource.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/render/gl/glyph_atlas.h"
#include "applications/render/gl/gpu_resource_base.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "applications/render/scene/scene_node.h"

#include <cstring>
#include <vector>

namespace vm::render_gl {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Labels behind occluders show at half their strength.
constexpr float kHiddenTransparency = 0.5f;

// Compares COM identity by IUnknown. A null on either side answers false, even for two nulls,
// which draw relies on when it has no target.
bool sameObject(IUnknown* a, IUnknown* b)
{
    if (!a || !b)
        return false;
    return borrowInterface<IUnknown>(a) == borrowInterface<IUnknown>(b);
}

// One text range: its vertices in the part buffer and the atlas whose
// texture it samples (held, so the texture outlives the part).
struct LabelPart {
    std::uint32_t firstVertex = 0;
    std::uint32_t vertexCount = 0;
    Holder<IGlyphAtlas> atlas;
    GLuint texture = 0;
};

// Caches one batch in three vertex buffers and a texture. The vertex counts, not the buffers, tell
// draw what there is to show, so they must be reset together with the buffers.
class LabelResource final : public GpuResourceBase<LabelResource, IGeometryBatch> {
public:
    HRESULT init(IRenderContext* context, IUnknown* kindInterface) { return initResource(context, kindInterface); }

    // Makes no GL calls; both flags start out true, so the first draw builds without any notice.
    HRESULT update(IRenderContext* /*context*/, ISceneNode* /*node*/, std::uint32_t flags) override
    {
        if (flags & NodeChangeFlags::ChangeGeometry)
            geometryDirty_ = true;
        if (flags & NodeChangeFlags::ChangeImage)
            textureDirty_ = true;
        return S_OK;
    }

    // S_FALSE means that nothing was drawn in this pass: hidden node, another target's label, a
    // pass not handled here or no geometry for it.
    HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget* target) override
    {
        if (!context || !context->getDevice() || !context->getContext())
            return E_UNEXPECTED;
        ISceneNode* sceneNode = node();
        const std::uint32_t layer = sceneNode ? sceneNode->getDisplayFlags() : 0;
        if (layer & LayerFlags::Hidden)
            return S_FALSE;
        const float* world = sceneNode ? sceneNode->getWorldTransform() : nullptr;
        if (!world)
            world = kIdentity;
        float matrix[16];
        std::memcpy(matrix, world, sizeof matrix);
        if (IUnknown* owner = geometry()->getOwner()) {
            // A batch with an owner is drawn in that owner's target alone. A null target never
            // equals the owner, so `target` can be used without a test below.
            if (!sameObject(owner, target))
                return S_FALSE;
            // Anchored geometry is in pixels around the camera.
            const RenderViewBlock* view = target->getViewBlock();
            // Row-vector order: the world transform applies first, then the pixel frame. Without a
            // view block the matrix stays the plain world transform copied above.
            if (view)
                multiplyRowMatrices(world, view->pixelFrame, matrix);
        }
        // Done before the pass is looked at, because the tests below read the counts it sets. A
        // failed build leaves the flag raised and the next draw starts over.
        if (geometryDirty_) {
            VM_RETURN_IF_FAILED(buildGeometry(*context->getDevice()));
            geometryDirty_ = false;
        }
        gl::DeviceContext& dc = *context->getContext();
        if (pass == RenderPass::Opaque) {
            if (lineVertexCount_ == 0)
                return S_FALSE;
            context->bindColorAlpha();
            VM_RETURN_IF_FAILED(context->setDrawConstantsBlack(matrix, 1.0f, layer));
            dc.setVertexBuffer(lines_.get(), 0);
            dc.draw(gl::Topology::Lines, 0, lineVertexCount_);
            return S_OK;
        }
        if (pass != RenderPass::Transparent && pass != RenderPass::Overlay)
            return S_FALSE;
        if (triangleVertexCount_ == 0 && parts_.empty())
            return S_FALSE;
        // The image belongs to the plain triangles, so it is not fetched for a batch of text or
        // lines alone; the flag then stays raised until triangles appear.
        if (textureDirty_ && triangleVertexCount_ > 0) {
            VM_RETURN_IF_FAILED(buildTexture(*context->getDevice()));
            textureDirty_ = false;
        }
        float transparency = 1.0f;
        if (pass == RenderPass::Transparent) {
            context->bindLabel();
        } else {
            context->bindLabelHidden();
            transparency = kHiddenTransparency;
        }
        VM_RETURN_IF_FAILED(context->setDrawConstantsBlack(matrix, transparency, layer));
        if (triangleVertexCount_ > 0) {
            // A batch without an image unbinds the slot, or its triangles would sample whatever
            // texture an earlier draw left there.
            if (texture_)
                dc.bindTexture(0, texture_.get());
            else
                dc.unbindTexture(0);
            dc.setVertexBuffer(triangles_.get(), 0);
            dc.draw(gl::Topology::Triangles, 0, triangleVertexCount_);
        }
        for (const LabelPart& part : parts_) {
            // A part whose atlas has no texture has nothing to show.
            if (part.texture == 0 || part.vertexCount == 0)
                continue;
            dc.bindTexture(0, part.texture);
            dc.setVertexBuffer(partVertices_.get(), 0);
            dc.draw(gl::Topology::Triangles, part.firstVertex, part.vertexCount);
        }
        return S_OK;
    }

private:
    // Empties everything first, so that no old count outlives its buffer if a later step fails.
    // The caller clears geometryDirty_ only after success.
    HRESULT buildGeometry(gl::Device& device)
    {
        IGeometryBatch* batch = geometry();
        lines_.reset();
        triangles_.reset();
        partVertices_.reset();
        parts_.clear();
        lineVertexCount_ = 0;
        triangleVertexCount_ = 0;

        std::uint32_t lineCount = 0;
        const BatchLine* lines = nullptr;
        VM_RETURN_IF_FAILED(batch->getLines(&lineCount, &lines));
        std::uint32_t triangleCount = 0;
        const BatchTriangle* triangles = nullptr;
        VM_RETURN_IF_FAILED(batch->getTriangles(&triangleCount, &triangles));
        std::uint32_t textCount = 0;
        const BatchTriangle* text = nullptr;
        VM_RETURN_IF_FAILED(batch->getTextTriangles(&textCount, &text));
        // Vertex counts are 32-bit: three per triangle must fit.
        constexpr std::uint32_t kMaxTriangles = 0xFFFFFFFFu / 3;
        // The limits keep the products below within 32 bits: 3 * 0x55555555 = 0xFFFFFFFF for
        // triangles and 2 * 0x7FFFFFFF = 0xFFFFFFFE for lines.
        if (triangleCount > kMaxTriangles || textCount > kMaxTriangles || lineCount > 0x7FFFFFFFu)
            return E_OUTOFMEMORY;

        if (lineCount > 0) {
            VM_RETURN_IF_FAILED(
                lines_.create(device, gl::BufferKind::Vertex, lines, saturatingBytes(lineCount, sizeof(BatchLine))));
            lineVertexCount_ = 2 * lineCount;
        }
        if (triangleCount > 0) {
            VM_RETURN_IF_FAILED(triangles_.create(device, gl::BufferKind::Vertex, triangles,
                                                  saturatingBytes(triangleCount, sizeof(BatchTriangle))));
            triangleVertexCount_ = 3 * triangleCount;
        }
        if (textCount > 0)
            VM_RETURN_IF_FAILED(partVertices_.create(device, gl::BufferKind::Vertex, text,
                                                     saturatingBytes(textCount, sizeof(BatchTriangle))));
        const std::uint32_t rangeCount = batch->getTextRangeCount();
        return answerOutOfMemory([&]() -> HRESULT {
            for (std::uint32_t i = 0; i < rangeCount; ++i) {
                std::uint32_t first = 0, count = 0;
                Holder<IGlyphSource> source;
                // A range that cannot be read is skipped, and the other ranges still become parts.
                if (FAILED(batch->getTextRange(i, &first, &count, source.put())))
                    continue;
                // A range outside the text triangles is not drawn.
                if (first > textCount || count > textCount - first)
                    continue;
                LabelPart part;
                part.firstVertex = 3 * first;
                part.vertexCount = 3 * count;
                // A glyph source that is no atlas leaves texture 0, which draw skips. The texture
                // name is read once here and kept until the next geometry rebuild.
                IGlyphAtlas* atlas = borrowInterface<IGlyphAtlas>(source.get());
                part.atlas.retain(atlas);
                part.texture = atlas ? atlas->getTextureView() : 0;
                parts_.push_back(std::move(part));
            }
            return S_OK;
        });
    }

    // A batch without an image is a success that leaves texture_ empty, so draw does not ask again
    // until the next image change. The old texture goes first and is not kept if getImage fails.
    HRESULT buildTexture(gl::Device& device)
    {
        texture_.reset();
        std::uint32_t width = 0, height = 0;
        std::uint32_t* texels = nullptr;
        VM_RETURN_IF_FAILED(geometry()->getImage(&width, &height, &texels));
        if (width == 0 || height == 0 || !texels)
            return S_OK;
        gl::TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = gl::TextureFormat::Bgra8;
        desc.pixels = texels;
        return texture_.create(device, desc);
    }

    GlBuffer lines_;
    std::uint32_t lineVertexCount_ = 0;
    GlBuffer triangles_;
    std::uint32_t triangleVertexCount_ = 0;
    GlBuffer partVertices_;
    std::vector<LabelPart> parts_;
    GlTexture texture_;
    bool geometryDirty_ = true;
    bool textureDirty_ = true;
};

} // namespace

// Has the signature of GpuResourceFactory, so it can be entered in a kind table as it is.
HRESULT createLabelResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeGpuResource<LabelResource>(context, kindInterface, out);
}

} // namespace vm::render_gl
