/*
 * Draws cameras as wire frustums, and pictures on the frustum bases, for three kinds of node: one
 * view camera, a cloud sharing a thumbnail atlas, and highlighted cameras. A change notice only
 * marks data as stale; the next suitable draw rebuilds the arrays and uploads them. The opaque
 * pass builds the geometry, with the view scale multiplied into the vertices, and the later
 * transparent or overlay pass lays pictures on the buffers it left. The opaque pass therefore has
 * to come first for pictures to follow a change. A stale flag is cleared after its build succeeds,
 * so a failed build is tried again.
 */
#include "applications/render/gl/camera_resources.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/render/gl/gpu_resource_base.h"
#include "applications/render/gl/shader_catalogue.h"
#include "applications/render/scene/camera_cloud_node.h"
#include "applications/render/scene/highlight_nodes.h"
#include "applications/render/scene/view_camera_node.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace vm::render_gl {

namespace {

struct PositionColorVertex {
    float position[3];
    std::uint32_t colour;
};
// The vertex arrays are uploaded as raw bytes, so padding added to one of these structs would
// shift the attributes; the assertions stop that at compile time.
static_assert(sizeof(PositionColorVertex) == 16);

struct PositionUvVertex {
    float position[3];
    float uv[2];
};
static_assert(sizeof(PositionUvVertex) == 20);

// One point on two frustums at once: position lies on the small one, and position + scale * offset
// on the enlarged one.
struct GlyphVertex {
    float position[3];
    float offset[3];
    std::uint32_t colour;
};
static_assert(sizeof(GlyphVertex) == 28);

struct Vec3 {
    float x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(float s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }

// Rows 0 to 3 of a pose: right, up, forward and the position.
struct Pose {
    Vec3 right, up, forward, position;
};
// m holds rows of four floats; the fourth float of each row is not read.
Pose poseOf(const float* m)
{
    return {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}, {m[12], m[13], m[14]}};
}

// The exclusion flag is a 32-bit word whatever the record calls it: any
// bit set skips the camera, a negative zero included.
bool excluded(const float& flag)
{
    std::uint32_t bits = 0;
    // Copying the bits avoids a float comparison, in which -0.0 would equal 0.0 and the camera
    // would be kept.
    std::memcpy(&bits, &flag, sizeof(bits));
    return bits != 0;
}

// The lines of one small frustum over 13 vertices from `base`: the border
// of 12 points closed, then the apex (12) to the four corners.
void appendFrustumLines(std::vector<std::uint32_t>& indices, std::uint32_t base)
{
    // Eleven segments join neighbours and the pair after the loop closes the ring; with four edges
    // to the apex that makes 16 lines, or 32 indices, for each camera.
    for (std::uint32_t j = 0; j < 11; ++j) {
        indices.push_back(base + j);
        indices.push_back(base + j + 1);
    }
    indices.push_back(base + 11);
    indices.push_back(base);
    // Points 0, 3, 6 and 9 are the corners because borderPoints lists them at those places; a
    // change of order there has to be matched here.
    for (std::uint32_t corner : {0u, 3u, 6u, 9u}) {
        indices.push_back(base + corner);
        indices.push_back(base + 12);
    }
}

// The four triangles of each cell of a grid of `side` x `side` vertices
// from `base`: both windings, so the image shows from either side with
// back faces culled.
void appendBothSidedCells(std::vector<std::uint32_t>& indices, std::uint32_t side, std::uint32_t base)
{
    // Written as r + 1 < side so that a side of 0 gives no cells, where side - 1 would wrap to a
    // huge unsigned number. A side of 4 gives 9 cells and 108 indices.
    for (std::uint32_t r = 0; r + 1 < side; ++r) {
        for (std::uint32_t q = 0; q + 1 < side; ++q) {
            const std::uint32_t a = base + r * side + q;
            const std::uint32_t b = a + 1;
            const std::uint32_t c = b + side;
            const std::uint32_t d = a + side;
            // In the first cell of a grid with side 4 the corners a, b, c, d are 0, 1, 5, 4:
            // triangles (0, 1, 5) and (0, 5, 4) face one way, (0, 5, 1) and (0, 4, 5) the other.
            for (std::uint32_t index : {a, b, c, a, c, d, a, c, b, a, d, c})
                indices.push_back(index);
        }
    }
}

// The 12 border points of a frustum base of width 1 and height 2h around
// its centre, as (x, y) pairs: bottom left to right, up the right side,
// top right to left, then the left side.
struct BorderPoint {
    float x, y;
};
std::array<BorderPoint, 12> borderPoints(float h)
{
    // Cutting a width of 1 into thirds from -0.5 puts the inner points at -1/6 and 1/6, so the
    // value is a sixth.
    constexpr float third = 1.0f / 6.0f;
    // The height is cut into thirds too: with h = 0.375 the step is 0.25 and the side points lie
    // at -0.125 and 0.125.
    const float step = 2.0f * h / 3.0f;
    return {{{-0.5f, -h},
             {-third, -h},
             {third, -h},
             {0.5f, -h},
             {0.5f, -h + step},
             {0.5f, -h + 2.0f * step},
             {0.5f, h},
             {third, h},
             {-third, h},
             {-0.5f, h},
             {-0.5f, -h + step},
             {-0.5f, -h + 2.0f * step}}};
}

// The size is passed in bytes, hence the factor sizeof(T). An empty vector would ask for a buffer
// of size 0; the cloud and glyph builds return before that can happen.
template <class T>
HRESULT createBufferFrom(gl::Device& device, gl::BufferKind kind, const std::vector<T>& data, GlBuffer& out)
{
    return out.create(device, kind, data.data(), data.size() * sizeof(T));
}

// ---------------------------------------------------------------------------

class CameraResource final : public GpuResourceBase<CameraResource, IViewCamera> {
public:
    // 35 chained segments, the closing one and four edges to the apex make 40 lines of two
    // indices. draw passes this constant instead of a stored size, so it has to change together
    // with build.
    static constexpr std::uint32_t kFrameIndexCount = 80;
    // 9 x 9 cells of four triangles: 81 * 12 = 972.
    static constexpr std::uint32_t kImageIndexCount = 972;

    HRESULT init(IRenderContext* context, IUnknown* kindInterface) { return initResource(context, kindInterface); }

    HRESULT update(IRenderContext* /*context*/, ISceneNode* /*node*/, std::uint32_t flags) override
    {
        // A camera change counts as geometry, since the focal length and aspect shape the frustum.
        if (flags & (NodeChangeFlags::ChangeGeometry | NodeChangeFlags::ChangeCamera))
            geometryDirty_ = true;
        if (flags & NodeChangeFlags::ChangeImage)
            imageDirty_ = true;
        return S_OK;
    }

    HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget* /*target*/) override
    {
        if (!context)
            return E_POINTER;
        ISceneNode* sceneNode = nullptr;
        std::uint32_t layerFlags = 0;
        // Anything but S_OK ends the draw, other success codes included, and the caller gets that
        // status unchanged.
        if (const HRESULT visible = visibleNode(&sceneNode, &layerFlags); visible != S_OK)
            return visible;
        gl::Device* device = context->getDevice();
        gl::DeviceContext* deviceContext = context->getContext();
        if (!device || !deviceContext)
            return E_UNEXPECTED;
        if (pass == RenderPass::Opaque) {
            const float scale = context->getViewParameter(0);
            // The comparison is exact because the scale is part of the vertices. A NaN scale
            // equals nothing, itself included, and would cause a rebuild at each opaque draw.
            if (!(scale == scale_)) {
                scale_ = scale;
                geometryDirty_ = true;
            }
            if (geometryDirty_) {
                VM_RETURN_IF_FAILED(build(*device));
                geometryDirty_ = false;
            }
            context->bindColorOpaque();
            VM_RETURN_IF_FAILED(context->setDrawConstantsBlack(sceneNode->getWorldTransform(), 1.0f, 0));
            drawIndexedBuffers(*deviceContext, frameVertices_, frameIndices_, gl::Topology::Lines, kFrameIndexCount);
            return S_OK;
        }
        if (pass == RenderPass::Transparent) {
            // The picture is uploaded even if there is no frame yet to lay it on. The flag also
            // goes down for a camera without a picture, which is then not asked again until the
            // next image change.
            if (imageDirty_) {
                VM_RETURN_IF_FAILED(buildImage(*device));
                imageDirty_ = false;
            }
            // The image lies on the frame's buffers: without a frame built
            // (or with a build that failed half way) there is nothing to
            // show it on.
            if (!image_ || geometryDirty_ || !imageVertices_ || !imageIndices_)
                return S_OK;
            context->bindTextureAlpha();
            VM_RETURN_IF_FAILED(context->setDrawConstantsBlack(sceneNode->getWorldTransform(), 1.0f, 0));
            deviceContext->bindTexture(kTextureUnit, image_.get());
            drawIndexedBuffers(*deviceContext, imageVertices_, imageIndices_, gl::Topology::Triangles,
                               kImageIndexCount);
        }
        return S_OK;
    }

private:
    // Lays out the frustum with its apex at the origin and its base at depth z, then a picture
    // grid on that same base. The node's world transform puts both in place at draw time, so
    // moving the node needs no rebuild.
    HRESULT build(gl::Device& device)
    {
        IViewCamera* camera = geometry();
        const ViewPair* frame = camera->getViewPair();
        if (!frame)
            return E_UNEXPECTED;
        const float a = camera->getFrameAspect();
        const float d = frame->value;
        std::uint32_t colour = 0;
        // The colour is taken bit for bit from the field called index; no numeric conversion takes
        // place.
        std::memcpy(&colour, &frame->index, sizeof(colour));
        const float e = camera->getFocal();
        // With scale 1, d = 2, aspect 0.75 and focal 1.5, f = 1 and g = 0.75 are the half sizes of
        // a base 2 wide and 1.5 high, at z = 3. The focal length thus counts in base widths. m and
        // t cut the sides into nine steps.
        const float f = scale_ * d * 0.5f;
        const float g = f * a;
        const float z = e * scale_ * d;
        const float m = 2.0f * f / 9.0f;
        const float t = 2.0f * g / 9.0f;

        std::vector<PositionColorVertex> frameVertices;
        std::vector<std::uint32_t> frameIndices;
        std::vector<PositionUvVertex> imageVertices;
        std::vector<std::uint32_t> imageIndices;
        // The arrays are filled before any buffer is touched, so running out of memory here leaves
        // the old buffers as they were.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            // 10 + 8 + 10 + 8 border points and the apex make 37. The runs of 8 leave out the
            // corners, which the runs of 10 already hold.
            frameVertices.reserve(37);
            for (int k = 0; k < 10; ++k)
                frameVertices.push_back({{-f + static_cast<float>(k) * m, -g, z}, colour});
            for (int k = 1; k <= 8; ++k)
                frameVertices.push_back({{f, -g + static_cast<float>(k) * t, z}, colour});
            for (int k = 0; k < 10; ++k)
                frameVertices.push_back({{f - static_cast<float>(k) * m, g, z}, colour});
            for (int k = 1; k <= 8; ++k)
                frameVertices.push_back({{-f, -g + static_cast<float>(k) * t, z}, colour});
            frameVertices.push_back({{0.0f, 0.0f, 0.0f}, colour});

            frameIndices.reserve(kFrameIndexCount);
            for (std::uint32_t k = 0; k < 35; ++k) {
                frameIndices.push_back(k);
                frameIndices.push_back(k + 1);
            }
            // 35 to 0 closes the border. Vertices 0, 9, 18 and 27 are the corners, where the runs
            // of ten begin and end, and 36 is the apex.
            for (std::uint32_t index : {35u, 0u, 0u, 36u, 9u, 36u, 18u, 36u, 27u, 36u})
                frameIndices.push_back(index);

            imageVertices.reserve(100);
            // One ninth, so that ten columns take the coordinate from 0 to 1. The second
            // coordinate is 0 at y = -g and grows with y.
            constexpr float uvStep = 0.11111111f;
            for (int r = 0; r < 10; ++r)
                for (int q = 0; q < 10; ++q)
                    imageVertices.push_back({{-f + static_cast<float>(q) * m, -g + static_cast<float>(r) * t, z},
                                             {static_cast<float>(q) * uvStep, static_cast<float>(r) * uvStep}});
            imageIndices.reserve(kImageIndexCount);
            appendBothSidedCells(imageIndices, 10, 0);
            return S_OK;
        }));
        // The buffers are replaced one at a time, so a failure can leave new ones beside old ones.
        // geometryDirty_ then stays set, which keeps the transparent pass from drawing the
        // mixture.
        VM_RETURN_IF_FAILED(createBufferFrom(device, gl::BufferKind::Vertex, frameVertices, frameVertices_));
        VM_RETURN_IF_FAILED(createBufferFrom(device, gl::BufferKind::Index, frameIndices, frameIndices_));
        VM_RETURN_IF_FAILED(createBufferFrom(device, gl::BufferKind::Vertex, imageVertices, imageVertices_));
        return createBufferFrom(device, gl::BufferKind::Index, imageIndices, imageIndices_);
    }

    HRESULT buildImage(gl::Device& device)
    {
        // Dropped first, so that a failed or empty fetch cannot leave the former picture on show.
        image_.reset();
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t* texels = nullptr;
        VM_RETURN_IF_FAILED(geometry()->getImage(&width, &height, &texels));
        // A camera without a picture is a normal state: the call succeeds and image_ stays empty.
        if (width == 0 || height == 0 || !texels)
            return S_OK;
        return image_.create(device, {width, height, gl::TextureFormat::Bgra8, texels});
    }

    float scale_ = 1.0f;
    // Both flags start set, so the first draws build their data without waiting for an update.
    bool geometryDirty_ = true;
    bool imageDirty_ = true;
    GlBuffer frameVertices_;
    GlBuffer frameIndices_;
    GlBuffer imageVertices_;
    GlBuffer imageIndices_;
    GlTexture image_;
};

// ---------------------------------------------------------------------------

class CameraCloudResource final : public GpuResourceBase<CameraCloudResource, ICameraCloud> {
public:
    HRESULT init(IRenderContext* context, IUnknown* kindInterface) { return initResource(context, kindInterface); }

    // Pictures and geometry are tracked apart: new thumbnails do not force new frustums, while a
    // rebuild of the frustums can itself mark the atlas as stale.
    HRESULT update(IRenderContext* /*context*/, ISceneNode* /*node*/, std::uint32_t flags) override
    {
        if (flags & NodeChangeFlags::ChangeGeometry)
            geometryDirty_ = true;
        if (flags & NodeChangeFlags::ChangeImage)
            atlasDirty_ = true;
        return S_OK;
    }

    HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget* /*target*/) override
    {
        if (!context)
            return E_POINTER;
        ISceneNode* sceneNode = nullptr;
        std::uint32_t layerFlags = 0;
        if (const HRESULT visible = visibleNode(&sceneNode, &layerFlags); visible != S_OK)
            return visible;
        gl::Device* device = context->getDevice();
        gl::DeviceContext* deviceContext = context->getContext();
        if (!device || !deviceContext)
            return E_UNEXPECTED;
        // View parameter 1 switches the thumbnails. At zero or below the atlas is neither uploaded
        // nor drawn, and a stale one stays marked until thumbnails are wanted.
        const float thumbnails = context->getViewParameter(1);
        if (pass == RenderPass::Opaque) {
            const float scale = context->getViewParameter(0);
            if (!(scale == scale_)) {
                scale_ = scale;
                geometryDirty_ = true;
            }
            if (geometryDirty_) {
                VM_RETURN_IF_FAILED(build(*device));
                geometryDirty_ = false;
            }
            // This has to follow build, which may just have set atlasDirty_; the other way round,
            // new texture coordinates would meet the old atlas in this frame.
            if (atlasDirty_ && thumbnails > 0.0f) {
                VM_RETURN_IF_FAILED(buildAtlas(*device));
                atlasDirty_ = false;
            }
            // Nothing is left to draw when the cloud is empty or all its cameras are skipped.
            if (frameIndexCount_ == 0)
                return S_OK;
            context->bindColorOpaque();
            VM_RETURN_IF_FAILED(context->setDrawConstantsBlack(sceneNode->getWorldTransform(), 1.0f, layerFlags));
            drawIndexedBuffers(*deviceContext, frameVertices_, frameIndices_, gl::Topology::Lines, frameIndexCount_);
            return S_OK;
        }
        if (pass == RenderPass::Overlay && thumbnails > 0.0f) {
            // The count is also zero after a build whose upload failed, so a half replaced set of
            // buffers is not drawn.
            if (imageIndexCount_ == 0 || !atlas_)
                return S_OK;
            context->bindTextureAlpha();
            VM_RETURN_IF_FAILED(context->setDrawConstantsBlack(sceneNode->getWorldTransform(), 0.7f, layerFlags));
            deviceContext->bindTexture(kTextureUnit, atlas_.get());
            drawIndexedBuffers(*deviceContext, imageVertices_, imageIndices_, gl::Topology::Triangles,
                               imageIndexCount_);
        }
        return S_OK;
    }

private:
    // Puts all frustums into one pair of buffers and all thumbnails into another, so that the
    // cloud takes one draw call in each of its two passes.
    HRESULT build(gl::Device& device)
    {
        std::uint32_t count = 0;
        CameraCloudRecord* records = nullptr;
        VM_RETURN_IF_FAILED(geometry()->getCameras(&count, &records));
        if (!records)
            count = 0;
        std::uint32_t tile = 0;
        std::uint32_t side = 0;
        const std::uint32_t* texels = nullptr;
        // The atlas is optional here: when it cannot be had, tile and side become 0, the texture
        // coordinates all fall to 0 and the frustums are still built.
        if (FAILED(geometry()->getThumbnailAtlas(&tile, &side, &texels)))
            tile = side = 0;
        // A new camera count lays out a fresh atlas without an image
        // change: texture coordinates for one atlas never sample another.
        if (side != atlasSide_ || texels != atlasTexels_)
            atlasDirty_ = true;
        // With tiles of 64 in an atlas of side 256, perRow is 4 and u is 0.25. Camera 6 then has
        // its tile in column 6 % 4 = 2 of row 6 / 4 = 1, which starts at (0.5, 0.25). The checks
        // for zero guard both divisions.
        const std::uint32_t perRow = tile != 0 ? side / tile : 0;
        const float u = side != 0 ? static_cast<float>(tile) / static_cast<float>(side) : 0.0f;

        std::vector<PositionColorVertex> frameVertices;
        std::vector<std::uint32_t> frameIndices;
        std::vector<PositionUvVertex> imageVertices;
        std::vector<std::uint32_t> imageIndices;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            std::uint32_t used = 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                const CameraCloudRecord& record = records[i];
                // A colour word of zero hides a camera just as the exclusion flag does.
                if (excluded(record.zero) || record.colour == 0)
                    continue;
                // 16 image vertices per camera must stay addressable by a
                // 32-bit index.
                if (used >= std::numeric_limits<std::uint32_t>::max() / 16)
                    return E_OUTOFMEMORY;
                // The thumbnail atlas keeps camera i's picture in tile i,
                // whichever cameras before it are skipped.
                const float originX = perRow != 0 ? static_cast<float>(i % perRow) * u : 0.0f;
                const float originY = perRow != 0 ? static_cast<float>(i / perRow) * u : 0.0f;
                const Pose pose = poseOf(record.pose);
                // The base of the frustum is k wide and k * aspect high, and lies k * depthFactor
                // along the forward axis from the camera.
                const float k = record.size * scale_;
                const float h = record.aspect * 0.5f;
                // Takes base coordinates to the space of the poses: x runs from -0.5 to 0.5 along
                // right and y from -h to h along up.
                const auto corner = [&](float x, float y) {
                    return pose.position + k * (x * pose.right + y * pose.up + record.depthFactor * pose.forward);
                };
                // Counts kept cameras, not i, because skipped ones add no vertices: if camera 1 of
                // three is skipped, camera 2 starts at vertex 13.
                const std::uint32_t frameBase = used * 13;
                for (const BorderPoint& point : borderPoints(h)) {
                    const Vec3 p = corner(point.x, point.y);
                    frameVertices.push_back({{p.x, p.y, p.z}, record.colour});
                }
                frameVertices.push_back({{pose.position.x, pose.position.y, pose.position.z}, record.colour});
                appendFrustumLines(frameIndices, frameBase);

                // The same thirds as in borderPoints, so 12 of the 16 grid points fall on the
                // frame's border. Multiplying by 2h takes a yStep of -0.5 to -h.
                constexpr float steps[4] = {-0.5f, -1.0f / 6.0f, 1.0f / 6.0f, 0.5f};
                for (float yStep : steps) {
                    for (float xStep : steps) {
                        const Vec3 p = corner(xStep, yStep * 2.0f * h);
                        // xStep + 0.5 runs from 0 to 1 and u shrinks that to one tile, so camera 6
                        // in the example above covers 0.5 to 0.75 across and 0.25 to 0.5 the other
                        // way.
                        imageVertices.push_back(
                            {{p.x, p.y, p.z}, {originX + (xStep + 0.5f) * u, originY + (yStep + 0.5f) * u}});
                    }
                }
                appendBothSidedCells(imageIndices, 4, used * 16);
                ++used;
            }
            return S_OK;
        }));
        // From here on the old geometry is gone. The counts are zeroed first and set after the
        // last upload, so an early return leaves them at 0 and the draws skip the buffers.
        frameIndexCount_ = 0;
        imageIndexCount_ = 0;
        frameVertices_.reset();
        frameIndices_.reset();
        imageVertices_.reset();
        imageIndices_.reset();
        if (frameIndices.empty())
            return S_OK;
        VM_RETURN_IF_FAILED(createBufferFrom(device, gl::BufferKind::Vertex, frameVertices, frameVertices_));
        VM_RETURN_IF_FAILED(createBufferFrom(device, gl::BufferKind::Index, frameIndices, frameIndices_));
        VM_RETURN_IF_FAILED(createBufferFrom(device, gl::BufferKind::Vertex, imageVertices, imageVertices_));
        VM_RETURN_IF_FAILED(createBufferFrom(device, gl::BufferKind::Index, imageIndices, imageIndices_));
        frameIndexCount_ = static_cast<std::uint32_t>(frameIndices.size());
        imageIndexCount_ = static_cast<std::uint32_t>(imageIndices.size());
        return S_OK;
    }

    // Uploads the square atlas and notes which one it was, so that build can tell when its texture
    // coordinates belong to another.
    HRESULT buildAtlas(gl::Device& device)
    {
        atlas_.reset();
        std::uint32_t tile = 0;
        std::uint32_t side = 0;
        const std::uint32_t* texels = nullptr;
        VM_RETURN_IF_FAILED(geometry()->getThumbnailAtlas(&tile, &side, &texels));
        // Noted before the early return below, so that an empty atlas is remembered too and build
        // does not take it for a new one each time.
        atlasSide_ = side;
        atlasTexels_ = texels;
        if (side == 0 || !texels)
            return S_OK;
        return atlas_.create(device, {side, side, gl::TextureFormat::Bgra8, texels});
    }

    float scale_ = 0.0f;
    bool geometryDirty_ = true;
    bool atlasDirty_ = true;
    GlBuffer frameVertices_;
    GlBuffer frameIndices_;
    GlBuffer imageVertices_;
    GlBuffer imageIndices_;
    std::uint32_t frameIndexCount_ = 0;
    std::uint32_t imageIndexCount_ = 0;
    GlTexture atlas_;
    // The atlas the texture was made from.
    std::uint32_t atlasSide_ = 0;
    // Compared by address and never read through, so it may outlive the texels. New contents at
    // the same address and size go unnoticed here and need an image change to be uploaded.
    const std::uint32_t* atlasTexels_ = nullptr;
};

// ---------------------------------------------------------------------------

class CameraGlyphResource final : public GpuResourceBase<CameraGlyphResource, ICameraHighlightList> {
public:
    HRESULT init(IRenderContext* context, IUnknown* kindInterface) { return initResource(context, kindInterface); }

    HRESULT update(IRenderContext* /*context*/, ISceneNode* /*node*/, std::uint32_t flags) override
    {
        if (flags & NodeChangeFlags::ChangeGeometry)
            geometryDirty_ = true;
        return S_OK;
    }

    HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget* /*target*/) override
    {
        if (!context)
            return E_POINTER;
        ISceneNode* sceneNode = nullptr;
        std::uint32_t layerFlags = 0;
        if (const HRESULT visible = visibleNode(&sceneNode, &layerFlags); visible != S_OK)
            return visible;
        // The pass is checked after visibility, so a node that is not shown answers with the same
        // status in each pass.
        if (pass != RenderPass::Opaque)
            return S_OK;
        gl::Device* device = context->getDevice();
        gl::DeviceContext* deviceContext = context->getContext();
        if (!device || !deviceContext)
            return E_UNEXPECTED;
        const float scale = context->getViewParameter(0);
        if (!(scale == scale_)) {
            scale_ = scale;
            geometryDirty_ = true;
        }
        if (geometryDirty_) {
            VM_RETURN_IF_FAILED(build(*device));
            geometryDirty_ = false;
        }
        // build sets the count after its last upload, so 0 means that no glyph was kept.
        if (indexCount_ == 0)
            return S_OK;
        context->bindGlyph();
        VM_RETURN_IF_FAILED(context->setDrawConstantsBlack(sceneNode->getWorldTransform(), 1.0f, 0));
        drawIndexedBuffers(*deviceContext, vertices_, indices_, gl::Topology::Lines, indexCount_);
        return S_OK;
    }

private:
    // Gives each border point and the apex a place on the small frustum together with the offset
    // that carries it to the enlarged one, so both shapes come from one set of vertices.
    HRESULT build(gl::Device& device)
    {
        std::uint32_t count = 0;
        const CameraFrustumRecord* records = nullptr;
        VM_RETURN_IF_FAILED(geometry()->getRecords(&count, &records));
        if (!records)
            count = 0;
        const float s = scale_;
        // Offsets are stored per unit of scale; a zero scale leaves them at
        // their unscaled size rather than dividing by zero.
        const float inverse = s != 0.0f ? 1.0f / s : 1.0f;

        std::vector<GlyphVertex> vertices;
        std::vector<std::uint32_t> indices;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            std::uint32_t used = 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                const CameraFrustumRecord& record = records[i];
                // Unlike in the cloud, a colour of zero does not hide a glyph.
                if (excluded(record.zero))
                    continue;
                // A glyph adds 13 vertices, so this limit keeps the last index, used * 13 + 12,
                // within 32 bits with room to spare.
                if (used >= std::numeric_limits<std::uint32_t>::max() / 16)
                    return E_OUTOFMEMORY;
                const Pose pose = poseOf(record.pose);
                // With size 1, scale 2 and extra 0.5 the small frustum is n = 2 wide and the
                // enlarged one w = 3. A shift of 1 then sets the enlarged one back by half its
                // width, 1.5, along the forward axis.
                const float n = record.size * s;
                const float w = (record.extra + 1.0f) * record.size * s;
                const Vec3 back = (record.shift * 0.5f * w) * pose.forward;
                const auto along = [&](float x, float y) {
                    return x * pose.right + y * pose.up + record.depthFactor * pose.forward;
                };
                for (const BorderPoint& point : borderPoints(record.aspect * 0.5f)) {
                    const Vec3 nearPoint = pose.position + n * along(point.x, point.y);
                    const Vec3 farPoint = pose.position - back + w * along(point.x, point.y);
                    // When extra and shift are both 0 the two frustums coincide and the offset is
                    // zero.
                    const Vec3 offset = inverse * (farPoint - nearPoint);
                    vertices.push_back(
                        {{nearPoint.x, nearPoint.y, nearPoint.z}, {offset.x, offset.y, offset.z}, record.colour});
                }
                // The apex has no extent to enlarge, so the set-back is all that moves it.
                const Vec3 apexOffset = -inverse * back;
                vertices.push_back({{pose.position.x, pose.position.y, pose.position.z},
                                    {apexOffset.x, apexOffset.y, apexOffset.z},
                                    record.colour});
                // The base assumes 13 vertices for each kept record, the 12 border points and the
                // apex pushed above in that order.
                appendFrustumLines(indices, used * 13);
                ++used;
            }
            return S_OK;
        }));
        // The count goes to 0 before the buffers are dropped and is set again last, so a failed
        // upload cannot leave a count that reaches past the buffers.
        indexCount_ = 0;
        vertices_.reset();
        indices_.reset();
        if (indices.empty())
            return S_OK;
        VM_RETURN_IF_FAILED(createBufferFrom(device, gl::BufferKind::Vertex, vertices, vertices_));
        VM_RETURN_IF_FAILED(createBufferFrom(device, gl::BufferKind::Index, indices, indices_));
        indexCount_ = static_cast<std::uint32_t>(indices.size());
        return S_OK;
    }

    float scale_ = 1.0f;
    bool geometryDirty_ = true;
    GlBuffer vertices_;
    GlBuffer indices_;
    std::uint32_t indexCount_ = 0;
};

} // namespace

// The resource classes sit in the unnamed namespace, so other code can create them only through
// functions such as this one and the two below.
HRESULT createCameraResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeGpuResource<CameraResource>(context, kindInterface, out);
}

HRESULT createCameraCloudResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeGpuResource<CameraCloudResource>(context, kindInterface, out);
}

HRESULT createCameraGlyphResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    return makeGpuResource<CameraGlyphResource>(context, kindInterface, out);
}

} // namespace vm::render_gl
