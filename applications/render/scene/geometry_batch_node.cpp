/*
 * Collects coloured lines, triangles, boxes, text quads and invisible pick points into flat arrays
 * that a renderer reads back through the getters, and answers picking on the lines and points.
 * Boxes are broken down into ordinary lines and triangles as they are added. Text needs a glyph
 * source first: addTextResource opens a range, and addText appends two triangles a character to
 * the newest range. hitTest projects candidates with the record's pick matrix and overwrites the
 * record whenever it finds a better one, so all nodes tested with the same record compete through
 * it.
 */
#include "applications/render/scene/geometry_batch_node.h"

#include "applications/core/base/memory.h"
#include "applications/core/containers/growable_array.h"
#include "applications/render/scene/ray_geometry.h"
#include "applications/render/scene/scene_block_bytes.h"
#include "applications/render/scene/scene_node.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kInitialImageSide = 4;
constexpr float kBoundsStart = 1.0e38f;

// A pickable position without a drawn shape. The radius is in pixels and stored squared, so the
// hit test compares it with a squared distance and needs no root.
struct PickPoint {
    float x, y, z;
    float radiusSquared;
    std::int32_t id;
};
static_assert(sizeof(PickPoint) == 20);

// A run of triangles in textTriangles_ that share one glyph source. Text goes to the last range
// alone, so the triangles of a range lie together, from first to first + count - 1.
struct TextRange {
    std::int32_t first;
    std::int32_t count;
    IGlyphSource* resource; // a reference
};

// Widens the box by one transformed point. All four components are tracked, w included, so min and
// max must have room for four floats.
void growBounds(const float m[16], float x, float y, float z, float min[4], float max[4])
{
    float p[4];
    transformPoint(m, x, y, z, p);
    for (int i = 0; i < 4; ++i) {
        if (p[i] < min[i])
            min[i] = p[i];
        if (p[i] > max[i])
            max[i] = p[i];
    }
}

// A corner without text data: the screen offset and the image coordinates, which addText fills for
// its quads, are zero.
BatchVertex plainVertex(float x, float y, float z, std::uint32_t colour)
{
    return BatchVertex{x, y, z, 0.0f, 0.0f, 0.0f, 0.0f, colour};
}

class GeometryBatchNode final : public SceneNodeObject<GeometryBatchNode, IGeometryBatch> {
public:
    ~GeometryBatchNode() override
    {
        releaseRanges();
        freeBlock(image_);
    }

    HRESULT init(const char16_t* name, IUnknown* owner, std::uint32_t pickMask)
    {
        owner_ = owner;
        pickMask_ = pickMask;
        std::uint32_t* texels = nullptr;
        HRESULT hr = replaceImage(kInitialImageSide, kInitialImageSide, &texels);
        if (FAILED(hr))
            return hr;
        // replaceImage hands out the block without writing to it, so the 4 x 4 starting image gets
        // its 16 white texels here.
        for (std::uint32_t i = 0; i < kInitialImageSide * kInitialImageSide; ++i)
            texels[i] = kWhite;
        return setName(name);
    }

    // IGeometryBatch.
    HRESULT clear() override
    {
        lines_.free();
        lineIds_.free();
        triangles_.free();
        // The text storage stays for the next fill.
        (void)textTriangles_.setSize(0);
        // The references must be given back while the ranges are still in the array; after
        // setSize(0) the loop in releaseRanges would find none.
        releaseRanges();
        (void)ranges_.setSize(0);
        return notifyChange(NodeChangeFlags::ChangeGeometry);
    }

    HRESULT addLine(float x1, float y1, float z1, float x2, float y2, float z2, std::int32_t id, std::uint32_t colour1,
                    std::uint32_t colour2) override
    {
        const HRESULT hr = appendLine(BatchLine{x1, y1, z1, colour1, x2, y2, z2, colour2}, id);
        if (FAILED(hr))
            return hr;
        return notifyChange(NodeChangeFlags::ChangeGeometry);
    }

    HRESULT addLineUniform(float x1, float y1, float z1, float x2, float y2, float z2, std::int32_t id,
                           std::uint32_t colour) override
    {
        return addLine(x1, y1, z1, x2, y2, z2, id, colour, colour);
    }

    HRESULT addBoxColoured(float minX, float minY, float minZ, float maxX, float maxY, float maxZ, std::int32_t id,
                           std::uint32_t edgeColour, const std::uint32_t faceColours[6]) override
    {
        if (!faceColours)
            return E_INVALIDARG;
        const float lo[3] = {minX, minY, minZ};
        const float hi[3] = {maxX, maxY, maxZ};
        // An edge colour of 0 stands for no edges. The faces are added either way, each with its
        // own colour.
        HRESULT hr = edgeColour ? appendBoxEdges(lo, hi, id, edgeColour) : S_OK;
        if (SUCCEEDED(hr))
            hr = appendBoxFaces(lo, hi, faceColours);
        if (FAILED(hr))
            return hr;
        return notifyChange(NodeChangeFlags::ChangeGeometry);
    }

    HRESULT addBox(float minX, float minY, float minZ, float maxX, float maxY, float maxZ, std::int32_t id,
                   std::uint32_t edgeColour, std::uint32_t faceColour) override
    {
        const float lo[3] = {minX, minY, minZ};
        const float hi[3] = {maxX, maxY, maxZ};
        HRESULT hr = edgeColour ? appendBoxEdges(lo, hi, id, edgeColour) : S_OK;
        // Here a face colour of 0 leaves the faces out as well, so a box can be wireframe, solid
        // or both.
        if (SUCCEEDED(hr) && faceColour) {
            const std::uint32_t faces[6] = {faceColour, faceColour, faceColour, faceColour, faceColour, faceColour};
            hr = appendBoxFaces(lo, hi, faces);
        }
        if (FAILED(hr))
            return hr;
        return notifyChange(NodeChangeFlags::ChangeGeometry);
    }

    HRESULT addPickPoint(float x, float y, float z, float radiusPixels, std::int32_t id) override
    {
        // A radius of 5 pixels is stored as 25.
        return pickPoints_.push(PickPoint{x, y, z, radiusPixels * radiusPixels, id});
    }

    HRESULT addTriangle(const BatchTriangle* triangle) override
    {
        if (!triangle)
            return E_INVALIDARG;
        return triangles_.push(*triangle);
    }

    HRESULT addTextResource(IGlyphSource* resource) override
    {
        if (!resource)
            return E_INVALIDARG;
        // The range starts at the current end of the text triangles with a count of 0. The
        // reference is taken after the push has succeeded, so a failed push leaves nothing to
        // release.
        const HRESULT hr = ranges_.push(TextRange{static_cast<std::int32_t>(textTriangles_.size()), 0, resource});
        if (FAILED(hr))
            return hr;
        resource->AddRef();
        return S_OK;
    }

    HRESULT addText(float x, float y, float z, float penX, float baselineY, float scale, const char16_t* text,
                    std::uint32_t colour) override
    {
        if (!text)
            return E_INVALIDARG;
        // Text has no glyph source of its own, so at least one addTextResource must have come
        // since the last clear.
        if (ranges_.empty())
            return E_FAIL;
        // This reference into ranges_ stays valid through the loop, because the loop appends to
        // textTriangles_ and leaves ranges_ alone.
        TextRange& range = ranges_[ranges_.size() - 1];
        for (const char16_t* c = text; *c; ++c) {
            GlyphRecord glyph{};
            if (FAILED(range.resource->getGlyph(*c, &glyph)))
                return E_INVALIDARG;
            // The glyph's a is the gap before its left edge and b its width, both scaled. With
            // scale 2, penX 10, a 1, b 5 and advance 7, the quad runs from 12 to 22 and the next
            // pen position is 24.
            const float left = scale * glyph.a + penX;
            const float right = left + scale * glyph.b;
            const float bottom = baselineY;
            const float top = baselineY + scale * glyph.lineHeight;
            const float uMin = glyph.u;
            const float uMax = glyph.u + glyph.width;
            const float vMin = glyph.v;
            const float vMax = glyph.v + glyph.height;
            // All four corners carry the same anchor x, y, z and differ in their offsets and image
            // coordinates. The bottom corners take vMax and the top ones vMin, so v runs against
            // the vertical offset.
            const BatchVertex leftBottom{x, y, z, left, bottom, uMin, vMax, colour};
            const BatchVertex rightBottom{x, y, z, right, bottom, uMax, vMax, colour};
            const BatchVertex rightTop{x, y, z, right, top, uMax, vMin, colour};
            const BatchVertex leftTop{x, y, z, left, top, uMin, vMin, colour};
            const BatchTriangle quad[2] = {{{leftBottom, rightBottom, rightTop}}, {{leftBottom, rightTop, leftTop}}};
            const HRESULT hr = textTriangles_.append(quad, 2);
            if (FAILED(hr))
                return hr;
            // Counted once both triangles are stored, so the range matches the array even when a
            // later character fails.
            range.count += 2;
            penX += scale * glyph.advance;
        }
        return notifyChange(NodeChangeFlags::ChangeGeometry);
    }

    // Hands out the live image block, not a copy; the pointer ends with the next successful
    // setImageSize.
    HRESULT getImage(std::uint32_t* width, std::uint32_t* height, std::uint32_t** data) override
    {
        if (!width || !height)
            return E_INVALIDARG;
        if (!data)
            return E_POINTER;
        *width = imageWidth_;
        *height = imageHeight_;
        *data = image_;
        return S_OK;
    }

    // The texels of the old image are not carried over: the caller receives the new block through
    // data and fills it.
    HRESULT setImageSize(std::uint32_t width, std::uint32_t height, std::uint32_t** data) override
    {
        if (!data)
            return E_POINTER;
        const HRESULT hr = replaceImage(width, height, data);
        if (FAILED(hr))
            return hr;
        return notifyChange(NodeChangeFlags::ChangeImage);
    }

    // The pointer leads into the array's own storage, so adding lines or clearing the batch can
    // invalidate it. The same holds for the triangle getters.
    HRESULT getLines(std::uint32_t* count, const BatchLine** data) override
    {
        if (!count || !data)
            return E_POINTER;
        *count = static_cast<std::uint32_t>(lines_.size());
        *data = lines_.data();
        return S_OK;
    }

    HRESULT getTriangles(std::uint32_t* count, const BatchTriangle** data) override
    {
        if (!count || !data)
            return E_POINTER;
        *count = static_cast<std::uint32_t>(triangles_.size());
        *data = triangles_.data();
        return S_OK;
    }

    std::uint32_t getTextRangeCount() override { return static_cast<std::uint32_t>(ranges_.size()); }

    HRESULT getTextTriangles(std::uint32_t* count, const BatchTriangle** data) override
    {
        if (!count || !data)
            return E_POINTER;
        *count = static_cast<std::uint32_t>(textTriangles_.size());
        *data = textTriangles_.data();
        return S_OK;
    }

    HRESULT getTextRange(std::uint32_t index, std::uint32_t* first, std::uint32_t* count,
                         IGlyphSource** resource) override
    {
        if (index >= ranges_.size())
            return E_INVALIDARG;
        if (!first || !count || !resource)
            return E_POINTER;
        const TextRange& range = ranges_[index];
        if (!range.resource)
            return E_FAIL;
        *first = static_cast<std::uint32_t>(range.first);
        *count = static_cast<std::uint32_t>(range.count);
        *resource = range.resource;
        // The caller gets its own reference and must release it.
        range.resource->AddRef();
        return S_OK;
    }

    IUnknown* getOwner() override { return owner_; }

    // Node overrides.
    bool getBounds(const float matrix[16], float min[4], float max[4]) override
    {
        // The box starts inside out, so the first point sets both ends: a single point at x = 3
        // gives min 3 and max 3. With neither lines nor triangles it stays inverted, min above
        // max.
        for (int i = 0; i < 4; ++i) {
            min[i] = kBoundsStart;
            max[i] = -kBoundsStart;
        }
        for (const BatchLine& line : lines_) {
            growBounds(matrix, line.x1, line.y1, line.z1, min, max);
            growBounds(matrix, line.x2, line.y2, line.z2, min, max);
        }
        for (const BatchTriangle& triangle : triangles_)
            for (const BatchVertex& corner : triangle.corners)
                growBounds(matrix, corner.x, corner.y, corner.z, min, max);
        return true;
    }

    // Answers S_OK whether or not something was hit; the outcome is in the record, which stays
    // unchanged on a miss.
    HRESULT hitTest(PickRecord* record) override
    {
        if (!record)
            return E_POINTER;
        if (getDisplayFlags() & NodeDisplayFlags::NotPickable)
            return S_OK;
        // A batch with an owner can be picked in that view alone, one without an owner in any
        // view.
        if (owner_ && record->view != owner_)
            return S_OK;
        const float* world = getWorldTransform();
        // A kind is tested when both the batch and the request allow it. The points come after the
        // lines and so have to beat the depth a line may just have left in the record.
        if (pickMask_ & record->pickCategories & PickCategories::Lines)
            hitLines(world, record);
        if (pickMask_ & record->pickCategories & PickCategories::PickPoints)
            hitPickPoints(world, record);
        return S_OK;
    }

private:
    void releaseRanges()
    {
        for (TextRange& range : ranges_)
            releaseInterface(range.resource);
    }

    // The image block is replaced only once the new one is there, so a
    // refused size keeps the old image.
    HRESULT replaceImage(std::uint32_t width, std::uint32_t height, std::uint32_t** data)
    {
        if (width == 0 || height == 0)
            return E_INVALIDARG;
        std::size_t bytes = 0;
        // The texel count is multiplied in 64 bits, since 65536 x 65536 would already wrap to 0 in
        // 32 bits.
        if (!sceneBlockBytes(static_cast<std::uint64_t>(width) * height, sizeof(std::uint32_t), &bytes))
            return E_OUTOFMEMORY;
        auto* texels = static_cast<std::uint32_t*>(allocateBlock(bytes));
        if (!texels)
            return E_OUTOFMEMORY;
        // From here on nothing can fail, so the block and its two sides change together.
        freeBlock(image_);
        image_ = texels;
        imageWidth_ = width;
        imageHeight_ = height;
        *data = texels;
        return S_OK;
    }

    // The line and its id go in together or not at all.
    HRESULT appendLine(const BatchLine& line, std::int32_t id)
    {
        // Room is made in both arrays before either push. hitLines looks up the id by the line's
        // index, so the arrays must keep the same length and order.
        HRESULT hr = lines_.reserve(lines_.size() + 1);
        if (SUCCEEDED(hr))
            hr = lineIds_.reserve(lineIds_.size() + 1);
        if (FAILED(hr))
            return hr;
        (void)lines_.push(line);
        (void)lineIds_.push(id);
        return S_OK;
    }

    HRESULT appendBoxEdges(const float lo[3], const float hi[3], std::int32_t id, std::uint32_t colour)
    {
        // Corner k has bit 0 for x, bit 1 for y and bit 2 for z at the high
        // side; an edge joins two corners that differ in one bit.
        auto corner = [&](int k, int axis) { return (k >> axis) & 1 ? hi[axis] : lo[axis]; };
        for (int axis = 0; axis < 3; ++axis)
            for (int k = 0; k < 8; ++k) {
                // Each edge is taken from its low end, which leaves 4 corners an axis and 12 edges
                // in all. For axis 1 and k = 1 the other corner is 3: the edge at high x and low z
                // that runs from low y to high y.
                if ((k >> axis) & 1)
                    continue;
                const int other = k | (1 << axis);
                const BatchLine line{corner(k, 0),     corner(k, 1),     corner(k, 2),     colour,
                                     corner(other, 0), corner(other, 1), corner(other, 2), colour};
                const HRESULT hr = appendLine(line, id);
                if (FAILED(hr))
                    return hr;
            }
        return S_OK;
    }

    // Adds 12 triangles, two a face. They take no id and hitTest does not look at triangles, so a
    // box is picked through its edges.
    HRESULT appendBoxFaces(const float lo[3], const float hi[3], const std::uint32_t colours[6])
    {
        const float x0 = lo[0], y0 = lo[1], z0 = lo[2];
        const float x1 = hi[0], y1 = hi[1], z1 = hi[2];
        // The corners of each face in order around it, faces in the order
        // of their colours.
        const float faces[6][4][3] = {
            {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}, // y = minY
            {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}}, // y = maxY
            {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}, // x = maxX
            {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}}, // x = minX
            {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}, // z = maxZ
            {{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}}, // z = minZ
        };
        for (int f = 0; f < 6; ++f) {
            BatchVertex v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = plainVertex(faces[f][k][0], faces[f][k][1], faces[f][k][2], colours[f]);
            // The quad is split along the diagonal from corner 0 to corner 2, and both halves keep
            // its turning direction. With lo below hi, the right-hand rule gives normals that
            // point out of the box on all six faces; reordering the corners would flip a face.
            const BatchTriangle pair[2] = {{{v[0], v[1], v[2]}}, {{v[0], v[2], v[3]}}};
            for (const BatchTriangle& triangle : pair) {
                const HRESULT hr = triangles_.push(triangle);
                if (FAILED(hr))
                    return hr;
            }
        }
        return S_OK;
    }

    // Makes this candidate the best so far; the caller has already compared it with the record.
    // The kind is 0 for a line and 1 for a pick point. The flag is added to those already set,
    // while the other fields are replaced.
    void takeHit(PickRecord* record, float depth, float distanceSquared, const float point[3], std::int32_t id,
                 std::int32_t kind)
    {
        record->bestDepth = depth;
        record->bestDistanceSquared = distanceSquared;
        record->hitPoint[0] = point[0];
        record->hitPoint[1] = point[1];
        record->hitPoint[2] = point[2];
        record->hitPoint[3] = 1.0f;
        record->hitNode = node();
        record->hitItem = id;
        record->hitItemKind = kind;
        record->hitFlags |= PickHitFlags::LineOrPointHit;
    }

    // Hits rank by the view depth (the pick matrix's z), as every other
    // pickable kind does: in a parallel view w is 1 everywhere, and ranking
    // by it would put every line in front of every point.
    void hitLines(const float world[16], PickRecord* record)
    {
        for (std::uint64_t i = 0; i < lines_.size(); ++i) {
            // Lines with this id are drawn but take no part in picking.
            if (lineIds_[i] == kUnpickableLine)
                continue;
            const BatchLine& line = lines_[i];
            float a[4];
            float b[4];
            transformPoint(world, line.x1, line.y1, line.z1, a);
            transformPoint(world, line.x2, line.y2, line.z2, b);
            float nearest[3];
            // The nearest point is found in scene coordinates and then projected, so the pixel
            // distance below is measured at that one point of the line.
            if (!closestPointOnSegment(record->rayOrigin, record->rayDirection, a, b, nearest))
                continue;
            float p[4];
            transformPoint(record->pickMatrix, nearest[0], nearest[1], nearest[2], p);
            if (!(p[3] > 0.0f))
                continue; // behind the eye: no pixel to measure
            // After the division by w the picked position is the origin, so d2 is the squared
            // distance from it.
            const float px = p[0] / p[3];
            const float py = p[1] / p[3];
            const float d2 = px * px + py * py;
            const float depth = p[2];
            // Lines further from the picked position count as deeper. With depth 10, a distance of
            // 3 and a penalty of 0.01 the value is 10.3, so a line at depth 10.2 exactly under the
            // position wins. The penalised value is also what the record keeps for later
            // comparisons.
            const float penalised = depth + std::sqrt(d2) * depth * record->depthPenalty;
            if (penalised < record->bestDepth && d2 < record->maxDistanceSquared)
                takeHit(record, penalised, d2, nearest, lineIds_[i], 0);
        }
    }

    void hitPickPoints(const float world[16], PickRecord* record)
    {
        for (const PickPoint& point : pickPoints_) {
            float w[4];
            transformPoint(world, point.x, point.y, point.z, w);
            float p[4];
            transformPoint(record->pickMatrix, w[0], w[1], w[2], p);
            const float depth = p[2];
            // Written as negated comparisons so that a NaN is rejected too. The w test must come
            // before the division below.
            if (!(depth < record->bestDepth) || !(p[3] > 0.0f))
                continue;
            const float px = p[0] / p[3];
            const float py = p[1] / p[3];
            const float d2 = px * px + py * py;
            // Each point has its own radius in place of the record's limit, and its depth takes no
            // penalty. With radius 5, an offset of (3, 3) gives 18 < 25 and hits, while (3, 4)
            // gives exactly 25 and misses.
            if (d2 < point.radiusSquared)
                takeHit(record, depth, d2, w, point.id, 1);
        }
    }

    GrowableArray<PickPoint> pickPoints_;
    GrowableArray<BatchLine> lines_;
    // Parallel to lines_: entry i is the id of line i. The 12 edges of a box share one id.
    GrowableArray<std::int32_t> lineIds_;
    GrowableArray<BatchTriangle> triangles_;
    GrowableArray<BatchTriangle> textTriangles_;
    GrowableArray<TextRange> ranges_;
    // Owned by the node: replaceImage frees the old block and the destructor the last one.
    std::uint32_t* image_ = nullptr;
    std::uint32_t imageWidth_ = 0;
    std::uint32_t imageHeight_ = 0;
    // The kinds this batch lets hitTest consider, fixed at creation.
    std::uint32_t pickMask_ = PickCategories::All;
    IUnknown* owner_ = nullptr; // no reference: the view owns the batch
};

} // namespace

// The owner limits picking to one view and is held without a reference, so it must outlive its use
// by the batch.
HRESULT createRenderNode(IGeometryBatch** out, const char16_t* name, IUnknown* owner)
{
    return createSceneNode<IGeometryBatch, GeometryBatchNode>(out, name, owner, PickCategories::All);
}

// Has no owner, so it can be picked in any view, and its mask leaves lines out of picking.
HRESULT createGcpPointCloudNode(IGeometryBatch** out)
{
    return createSceneNode<IGeometryBatch, GeometryBatchNode>(out, u"gcpPointCloud", nullptr,
                                                              PickCategories::PickPoints);
}

} // namespace vm
