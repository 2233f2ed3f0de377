/*
 * Renders the parts of a model into a grid of ortho tiles and passes colour and depth on to cached
 * image layers. calculateOrthoProjection plans the grid from the physical memory, fills the
 * projection record and computes the tiles one after another. Within a tile the parts are drawn in
 * turn into shared colour and depth buffers, while the blocks of the tile are drawn in parallel,
 * each touching only its own pixels. Coordinates stay in double until an offset near the model's
 * centre is taken off, so that offset must be known before a tile is rendered.
 */
#include "applications/ortho/ortho_calculation.h"

#include "applications/core/pools/interface_list.h"
#include "applications/core/raster/box_visibility.h"
#include "applications/core/raster/raster_passes.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/model_raster_sources.h"
#include "platform/physical_memory.h"
#include "platform/random_guid.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

namespace vm {

namespace {

// Rounds up: 10 over 4 gives 3, and 0 gives 0. The sum is formed in 64 bits so that a large a
// cannot wrap; b must not be zero.
std::uint32_t ceilDiv(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::uint32_t>((std::uint64_t(a) + b - 1) / b);
}

// x' = s R x + t in double.
Vector3 applySimilarity(const SimilarityTransform& s, const Vector3& x)
{
    const Matrix3& r = s.rotation;
    return {s.scale * (r(0, 0) * x.x + r(0, 1) * x.y + r(0, 2) * x.z) + s.translation.x,
            s.scale * (r(1, 0) * x.x + r(1, 1) * x.y + r(1, 2) * x.z) + s.translation.y,
            s.scale * (r(2, 0) * x.x + r(2, 1) * x.y + r(2, 2) * x.z) + s.translation.z};
}

// g = R^T p + origin: the local frame placed in the common frame.
Vector3 localToCommon(const OrthoCalculationInput& input, const Vector3& p)
{
    const Matrix3& r = input.rotation;
    return {r(0, 0) * p.x + r(1, 0) * p.y + r(2, 0) * p.z + input.origin[0],
            r(0, 1) * p.x + r(1, 1) * p.y + r(2, 1) * p.z + input.origin[1],
            r(0, 2) * p.x + r(1, 2) * p.y + r(2, 2) * p.z + input.origin[2]};
}

// The eight corners of a part's box in world axes about the model origin:
// the box lies in the model's rotated frame, so a corner c becomes
// sum_k c_k axis_k + part origin.
void partBoxCorners(IReconstruction* model, IModelObject* part, Vector3 corners[8])
{
    double axes[9];
    model->getRegionRotation(axes);
    PartBox box{};
    part->getBounds(&box);
    double origin[3];
    part->getOrigin(origin);
    for (int k = 0; k < 8; ++k) {
        // The bits of k choose the side per axis, bit 0 for x, bit 1 for y and bit 2 for z, so k =
        // 5 is (max x, min y, max z). The box test wants another order, which partBoxPoints makes
        // with kCornerOrder.
        const double c[3] = {(k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y,
                             (k & 4) ? box.max.z : box.min.z};
        double w[3];
        for (int j = 0; j < 3; ++j)
            w[j] = c[0] * axes[j] + c[1] * axes[3 + j] + c[2] * axes[6 + j] + origin[j];
        corners[k] = {w[0], w[1], w[2]};
    }
}

// The box corners in the order the box test expects: 0-3 around the face
// z0 ((x0,y0), (x1,y0), (x1,y1), (x0,y1)), 4-7 the same at z1.
constexpr int kCornerOrder[8] = {0, 1, 3, 2, 4, 5, 7, 6};

bool usesGeometry(const ModelPartInfo* info) { return info && info->hasMesh && info->triangleCount > 0; }

// One part as something the residency manager can load and unload. The part reference is held for
// the item's whole life, the geometry only between Load and Unload. A loaded mesh is the sign of
// being loaded, so Load must not succeed without one.
class OrthoPartItem final : public ComObject<OrthoPartItem, IOrthoPartSource, IResidentItem> {
public:
    HRESULT init(IModelObject* part, std::uint32_t colouringMode)
    {
        if (!part)
            return E_INVALIDARG;
        part_.retain(part);
        mode_ = colouringMode;
        // Worked out from the part's description alone, so the budget can be planned before
        // anything is loaded.
        cost_ = orthoPartCost(*part->getPartInfo(), colouringMode);
        return S_OK;
    }

    // The address stays the same for the item's life but Unload empties what is behind it, so a
    // caller may use the geometry only while it holds the part acquired.
    const OrthoPartGeometry* geometry() override { return &geometry_; }
    std::uint64_t GetSize() override { return cost_; }
    bool IsLoaded() override { return geometry_.mesh != nullptr; }
    HRESULT Unload() override
    {
        geometry_ = OrthoPartGeometry{};
        return S_OK;
    }
    HRESULT Load() override
    {
        // Loading twice is an error, so callers ask IsLoaded first, as OrthoPartResidency::acquire
        // does.
        if (geometry_.mesh)
            return E_UNEXPECTED;
        // Everything is gathered in a local and moved over at the end, so a load that fails
        // halfway leaves the item unloaded.
        OrthoPartGeometry g;
        VM_RETURN_IF_FAILED(part_->loadMesh(g.mesh.put()));
        if (!g.mesh)
            return E_FAIL;
        Float4* positions = nullptr;
        VM_RETURN_IF_FAILED(g.mesh->getPositions(&positions, &g.vertexCount));
        MeshTriangle* triangles = nullptr;
        VM_RETURN_IF_FAILED(g.mesh->getInteriorTriangles(&triangles, &g.triangleCount));
        // Positions and triangles are borrowed from the mesh, which therefore stays in the same
        // record. The cast relies on both types being four floats in the same order.
        g.positions = reinterpret_cast<const Vector4f*>(positions);
        g.triangles = triangles;
        if (mode_ == kOrthoColourTextured && part_->hasTextureMap()) {
            VM_RETURN_IF_FAILED(part_->loadTextureMap(g.textures.put()));
            // A map that names no page is drawn from the vertex colours.
            if (g.textures && g.textures->getTexturePageCount() != 0)
                g.textured = true;
            else
                g.textures.reset();
        }
        if (!g.textured) {
            // Also reached when texture was asked for but the part has no usable map.
            if (part_->hasColours())
                VM_RETURN_IF_FAILED(part_->loadColours(g.colours.put()));
            Float4* colours = nullptr;
            std::uint32_t count = 0;
            if (g.colours)
                VM_RETURN_IF_FAILED(g.colours->getColours(&colours, &count));
            // Colours are taken only if there is at least one per vertex, because the renderer is
            // given no separate count for them. Otherwise the part is drawn in opaque mid grey.
            if (colours && count >= g.vertexCount) {
                g.vertexColours = reinterpret_cast<const Vector4f*>(colours);
            } else {
                VM_RETURN_IF_FAILED(g.neutralColours.reallocate(g.vertexCount));
                for (std::uint32_t i = 0; i < g.vertexCount; ++i)
                    g.neutralColours.data()[i] = Vector4f{128, 128, 128, 255};
                // This points into the grey buffer kept in the same record, so the move into
                // geometry_ has to carry the storage over with it.
                g.vertexColours = g.neutralColours.data();
            }
        }
        geometry_ = std::move(g);
        return S_OK;
    }

private:
    Holder<IModelObject> part_;
    std::uint32_t mode_ = 1;
    std::uint64_t cost_ = 0;
    OrthoPartGeometry geometry_;
};

// The view of one block: identity view, depth drawn as d/2 - z + (-d/2),
// clipped to the block's part of the tile extent.
void blockRasterView(const OrthoTileTarget& target, std::uint32_t block, RasterView& view)
{
    const std::uint32_t column = block % target.blocksAcross, row = block / target.blocksAcross;
    const std::uint32_t x0 = column * target.blockWidth, y0 = row * target.blockHeight;
    // Blocks at the right and bottom edge can reach past the tile. With a tile 1000 wide and
    // blocks of 256, column 3 starts at 768 and has 232 valid pixels, so the limit below becomes
    // 231, the last valid pixel.
    const std::uint32_t validWidth = target.width - x0 < target.blockWidth ? target.width - x0 : target.blockWidth;
    const std::uint32_t validHeight = target.height - y0 < target.blockHeight ? target.height - y0 : target.blockHeight;
    const float half = static_cast<float>(target.frame.frame.depth * 0.5);
    Matrix4f projection = Matrix4f::identity();
    // Turning z round makes higher points come out with the smaller depth, which fits buffers that
    // start at FLT_MAX. flipDepthSigns undoes the sign once the tile is complete.
    projection(2, 2) = -1.0f;
    projection(3, 2) = half;
    const float limit[2] = {static_cast<float>(validWidth) - 1.0f, static_cast<float>(validHeight) - 1.0f};
    initRasterView(view, half, Matrix4f::identity(), projection, target.blockWidth, target.blockHeight, 0, limit);
}

// Moves the tile's frame on by whole blocks, so each block is drawn in pixel coordinates of its
// own.
void blockFrame(const OrthoTileTarget& target, std::uint32_t block, OrthoFrameMath& out)
{
    shiftedFrameMath(target.frame, block % target.blocksAcross, block / target.blocksAcross, target.blockWidth,
                     target.blockHeight, out);
}

// Pixel positions of points kept relative to the offset.
void toBlockPixels(const OrthoTileTarget& target, const OrthoFrameMath& frame, const Vector4f* points,
                   std::uint64_t count, Vector4f* out)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        // The offset goes back on in double and the frame matrix is applied in double too. Only
        // the resulting pixel position is rounded to float, so large map coordinates do not cost
        // precision.
        const Vector3 q{points[i].x + target.offset[0], points[i].y + target.offset[1], points[i].z + target.offset[2]};
        const Vector3 p = transformRowPoint(frame.frame.matrix, q);
        out[i] = Vector4f{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), 1.0f};
    }
}

// World points (doubles) into offset-relative system floats.
HRESULT toSystemPoints(const OrthoTileTarget& target, const OrthoCalculationInput& input, const Vector3* world,
                       std::uint64_t count, Vector4f* out)
{
    // Without a coordinate system the points are already in the space the frame works in, and only
    // the offset is taken off.
    if (!target.system) {
        for (std::uint64_t i = 0; i < count; ++i)
            out[i] = Vector4f{static_cast<float>(world[i].x - target.offset[0]),
                              static_cast<float>(world[i].y - target.offset[1]),
                              static_cast<float>(world[i].z - target.offset[2]), 1.0f};
        return S_OK;
    }
    // Points go through the system in place, in batches on the stack of 24 KB each: 2500 points
    // are sent as 1024, 1024 and 452.
    constexpr std::uint64_t kBatch = 1024;
    double points[3 * kBatch];
    for (std::uint64_t first = 0; first < count; first += kBatch) {
        const std::uint64_t n = count - first < kBatch ? count - first : kBatch;
        for (std::uint64_t i = 0; i < n; ++i) {
            const Vector3 g = localToCommon(input, world[first + i]);
            points[3 * i] = g.x;
            points[3 * i + 1] = g.y;
            points[3 * i + 2] = g.z;
        }
        // A failure leaves the output partly filled, so the caller must not draw from it.
        VM_RETURN_IF_FAILED(target.system->transformPointsFromCommon(static_cast<std::uint32_t>(n), points));
        for (std::uint64_t i = 0; i < n; ++i)
            out[first + i] = Vector4f{static_cast<float>(points[3 * i] - target.offset[0]),
                                      static_cast<float>(points[3 * i + 1] - target.offset[1]),
                                      static_cast<float>(points[3 * i + 2] - target.offset[2]), 1.0f};
    }
    return S_OK;
}

HRESULT partBoxPoints(const OrthoTileTarget& target, const OrthoCalculationInput& input, IReconstruction* model,
                      IModelObject* part, Vector4f out[8])
{
    Vector3 corners[8];
    partBoxCorners(model, part, corners);
    Vector3 world[8];
    // The corners take the same path as the vertices do in renderOrthoTile, so box and mesh end up
    // in the same offset-relative space.
    for (int k = 0; k < 8; ++k)
        world[k] = applySimilarity(input.partSimilarity, corners[kCornerOrder[k]]);
    return toSystemPoints(target, input, world, 8, out);
}

// Tells whether a part's box reaches into a block. The box is put through the same block frame and
// view as the drawing, so the two agree on where the block lies. The result is written only on
// success.
HRESULT boxSeenInBlock(const OrthoTileTarget& target, const Vector4f box[8], std::uint32_t block, bool* seen)
{
    OrthoFrameMath frame{};
    blockFrame(target, block, frame);
    Vector4f corners[8];
    toBlockPixels(target, frame, box, 8, corners);
    RasterView view;
    blockRasterView(target, block, view);
    std::uint8_t visible = 0;
    VM_RETURN_IF_FAILED(testBoxInCameraView(view, corners, &visible));
    *seen = visible != 0;
    return S_OK;
}

// Draws one part into one block. The projected vertices live in a buffer of this call, so several
// blocks can be drawn at once from the same read-only systemPoints; the price is a full set of
// projected vertices per running block.
HRESULT drawPartIntoBlock(OrthoTileTarget& target, const OrthoCalculationInput& input, const OrthoPartGeometry& g,
                          const Vector4f* systemPoints, IPartElementSet* pages, std::uint32_t block)
{
    CountedBuffer<Vector4f> pixels;
    VM_RETURN_IF_FAILED(pixels.reallocate(g.vertexCount));
    OrthoFrameMath frame{};
    blockFrame(target, block, frame);
    toBlockPixels(target, frame, systemPoints, g.vertexCount, pixels.data());
    RasterView view;
    blockRasterView(target, block, view);
    MeshRecord mesh;
    mesh.vertices = pixels.data();
    mesh.vertexCount = g.vertexCount;
    mesh.triangles = g.triangles;
    mesh.triangleCount = g.triangleCount;
    std::uint32_t* colours = target.colours(block);
    float* depth = target.depths(block);
    if (g.textured) {
        // A textured part needs the model's pages.
        if (!pages)
            return E_UNEXPECTED;
        PartTextureMapSource map(g.textures.get());
        return renderTextured(view, input.backFaceColorType, input.backFaceColor, nullptr, mesh, pages, &map, colours,
                              depth);
    }
    return renderVertexColours(view, input.backFaceColorType, input.backFaceColor, nullptr, mesh, g.vertexColours,
                               colours, depth);
}

// Toggles the sign bit of every depth, turning drawn depths back to growing with z and the
// untouched FLT_MAX into -FLT_MAX. It must run once per tile and after the last part, since the
// depth test works on the unflipped values and a second run would undo the first.
void flipDepthSigns(OrthoTileTarget& target)
{
    auto* bits = reinterpret_cast<std::uint32_t*>(target.depthPixels.data());
    for (std::uint64_t i = 0; i < target.depthPixels.size(); ++i)
        bits[i] ^= 0x80000000u;
}

} // namespace

// Shares the memory out between tile pixels and loaded parts. Up to 4 GB a quarter goes to the
// tile and half to the parts; above that 2 GB are left aside and the rest is split one to three.
// With 16,000,000,000 bytes the tile gets 3,500,000,000 and the parts 10,500,000,000, and at 12
// bytes per pixel the side is 17078.
OrthoTilePlan planOrthoTiles(std::uint64_t physical, std::uint32_t width, std::uint32_t height)
{
    OrthoTilePlan plan{};
    std::uint64_t q = 0;
    if (physical <= 4000000000ull) {
        q = physical / 4;
        plan.partBudget = 2 * q;
    } else {
        q = (physical - 2000000000ull) / 4;
        plan.partBudget = 3 * q;
    }
    const double side = std::sqrt(static_cast<double>(q) / 12.0);
    // Clamped before the cast, because converting a double beyond the range of the integer is
    // undefined. The lower bound of 1 keeps the division by s below away from zero.
    plan.tileSide = side >= 4294967295.0 ? 0xFFFFFFFFu : side < 1 ? 1u : static_cast<std::uint32_t>(side);
    // Divides an extent into near-equal tiles rather than full ones and a narrow rest. With a side
    // of 17078, an extent of 20000 needs 2 pieces and gives tiles of 10001, while 1000 stays in
    // one tile of 1001. The added 1 makes up for the division rounding down, so that many tiles
    // always cover the extent.
    const auto tile = [&](std::uint32_t extent) -> std::uint32_t {
        // A tile size of 1 keeps the divisions below valid; the tile count then comes out as 0.
        if (extent == 0)
            return 1;
        const std::uint64_t s = std::min<std::uint64_t>(plan.tileSide, std::uint64_t(extent) + 1);
        const std::uint64_t pieces = (extent + s - 1) / s;
        return static_cast<std::uint32_t>(extent / pieces + 1);
    };
    plan.tileWidth = tile(width);
    plan.tileHeight = tile(height);
    plan.tilesAcross = ceilDiv(width, plan.tileWidth);
    plan.tilesDown = ceilDiv(height, plan.tileHeight);
    return plan;
}

// Bounds of all part boxes after the part similarity: the minimum in entries 0 to 2, the maximum
// in 4 to 6, and 1 in entries 3 and 7. All eight corners of a box are needed because rotation can
// make any of them the extreme one. Parts without triangles count as well.
HRESULT computeOrthoModelBounds(const OrthoCalculationInput& input, IReconstruction* model, float bounds[8])
{
    if (!model || !bounds || model->getModelCount() == 0)
        return E_INVALIDARG;
    // Starts inside out so that the first corner sets both ends.
    float low[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, high[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        Vector3 corners[8];
        partBoxCorners(model, part.get(), corners);
        for (const Vector3& c : corners) {
            const Vector3 w = applySimilarity(input.partSimilarity, c);
            const float v[3] = {static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.z)};
            for (int k = 0; k < 3; ++k) {
                low[k] = std::min(low[k], v[k]);
                high[k] = std::max(high[k], v[k]);
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        bounds[k] = low[k];
        bounds[4 + k] = high[k];
    }
    bounds[3] = bounds[7] = 1.0f;
    return S_OK;
}

// Finds a round point near the model's centre in system coordinates, to be subtracted before
// points become floats. Near 4,321,700 a float moves in steps of 0.5; relative to the offset the
// numbers are small enough to keep fine detail. Without a system the offset stays zero.
HRESULT computeOrthoRenderOffset(const OrthoCalculationInput& input, const float bounds[8], ICoordinateSystem* system,
                                 double offset[3])
{
    offset[0] = offset[1] = offset[2] = 0;
    if (!system)
        return S_OK;
    const Vector3 centre{0.5 * (double(bounds[0]) + bounds[4]), 0.5 * (double(bounds[1]) + bounds[5]),
                         0.5 * (double(bounds[2]) + bounds[6])};
    const Vector3 g = localToCommon(input, centre);
    double point[3] = {g.x, g.y, g.z};
    VM_RETURN_IF_FAILED(system->transformPointsFromCommon(1, point));
    bool geographic = false;
    VM_RETURN_IF_FAILED(system->isGeographic(&geographic));
    for (int k = 0; k < 3; ++k) {
        // A centre the system cannot place would otherwise spoil every vertex through the offset.
        if (!std::isfinite(point[k]))
            return E_FAIL;
        // Longitude and latitude are rounded to whole degrees, everything else to thousands: 13.7
        // degrees becomes 14, and 4,321,700 becomes 4,322,000. Height is rounded to thousands in
        // both cases.
        const double unit = geographic && k < 2 ? 1.0 : 1000.0;
        offset[k] = std::round(point[k] / unit) * unit;
    }
    return S_OK;
}

// Estimates the bytes a loaded part takes: 16 per vertex for four floats, 12 per triangle, plus
// either the texture map or the colours, never both. Thus 1000 vertices and 2000 triangles without
// slack cost 40,000 bytes and the extra. The counts are widened first so that adding the slack
// cannot wrap.
std::uint64_t orthoPartCost(const ModelPartInfo& info, std::uint32_t colouringMode)
{
    const std::uint64_t vertices = std::uint64_t(info.vertexCount) + info.vertexSlack;
    const std::uint64_t triangles = std::uint64_t(info.triangleCount) + info.triangleSlack;
    const std::uint64_t extra = info.hasTextureMap && colouringMode == kOrthoColourTextured ? info.textureMapMemoryBytes
                                                                                            : info.colourMemoryBytes;
    return 16 * vertices + 12 * triangles + extra;
}

HRESULT createOrthoPartItem(IModelObject* part, std::uint32_t colouringMode, IResidentItem** out)
{
    return createObject<IResidentItem, OrthoPartItem>(out, part, colouringMode);
}

HRESULT OrthoPartResidency::init(IReconstruction* model, std::uint64_t budget, std::uint32_t colouringMode)
{
    if (!model)
        return E_INVALIDARG;
    totalCost_ = 0;
    const std::uint32_t count = model->getModelCount();
    Holder<IInterfaceList> list;
    VM_RETURN_IF_FAILED(createInterfaceList(list.put(), count));
    // Items are added in the model's order, so a part's index in the model is also the index for
    // acquire and release.
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        Holder<IResidentItem> item;
        VM_RETURN_IF_FAILED(createOrthoPartItem(part.get(), colouringMode, item.put()));
        VM_RETURN_IF_FAILED(list->Add(item.get()));
        totalCost_ += item->GetSize();
    }
    VM_RETURN_IF_FAILED(createResidencyManager(manager_.put(), budget, list.get()));
    if (colouringMode == kOrthoColourTextured) {
        Holder<ITexturePageTable> table;
        // A model without a page table is accepted here and leaves pages_ null. Only drawing a
        // textured part then fails, in drawPartIntoBlock.
        if (SUCCEEDED(model->getTexturePageTable(table.put())) && table) {
            Holder<IPartElementSource> source;
            VM_RETURN_IF_FAILED(createTexturePageSource(source.put(), table.get()));
            VM_RETURN_IF_FAILED(createPartElementSet(pages_.put(), source.get()));
        }
    }
    return S_OK;
}

// Hands out a part's geometry, loading it if needed. Each successful call must be matched by a
// release with the same index, and the geometry must not be used after that.
HRESULT OrthoPartResidency::acquire(std::uint32_t index, const OrthoPartGeometry** out)
{
    if (!out || !manager_)
        return E_INVALIDARG;
    *out = nullptr;
    Holder<IResidentItem> item;
    VM_RETURN_IF_FAILED(manager_->Acquire(index, item.put()));
    // An item that is still resident from an earlier use is taken as it is, since its Load refuses
    // to run twice.
    HRESULT hr = item->IsLoaded() ? S_OK : item->Load();
    Holder<IOrthoPartSource> source;
    if (SUCCEEDED(hr))
        hr = item.queryTo(source);
    // The acquisition is given back here, so a caller that gets a failure has nothing to release.
    if (FAILED(hr)) {
        (void)manager_->ReleaseItem(index);
        return hr;
    }
    *out = source->geometry();
    return S_OK;
}

HRESULT OrthoPartResidency::release(std::uint32_t index)
{
    return manager_ ? manager_->ReleaseItem(index) : E_UNEXPECTED;
}

// Prepares the frame, the block grid and cleared buffers for one tile. It does not set the offset
// or the coordinate system; computeTile fills those in before rendering.
HRESULT setupOrthoTileTarget(const OrthoFrameMath& projection, std::uint32_t column, std::uint32_t row,
                             std::uint32_t tileWidth, std::uint32_t tileHeight, std::uint32_t blockWidth,
                             std::uint32_t blockHeight, OrthoTileTarget& out)
{
    const std::uint32_t width = projection.frame.width, height = projection.frame.height;
    // The products are formed in 64 bits so that a wrapped one cannot pass as inside the image.
    // Once this has passed, the 32-bit products below fit as well.
    if (tileWidth == 0 || tileHeight == 0 || blockWidth == 0 || blockHeight == 0 ||
        std::uint64_t(column) * tileWidth >= width || std::uint64_t(row) * tileHeight >= height)
        return E_INVALIDARG;
    const std::uint32_t x0 = column * tileWidth, y0 = row * tileHeight;
    shiftedFrameMath(projection, column, row, tileWidth, tileHeight, out.frame);
    // The last column and row take what is left: at a width of 20000 and tiles of 10001, column 1
    // is 9999 wide.
    out.width = width - x0 < tileWidth ? width - x0 : tileWidth;
    out.height = height - y0 < tileHeight ? height - y0 : tileHeight;
    out.blockWidth = blockWidth;
    out.blockHeight = blockHeight;
    out.blocksAcross = ceilDiv(out.width, blockWidth);
    out.blocksDown = ceilDiv(out.height, blockHeight);
    // The buffers hold whole blocks, so edge blocks have pixels outside the tile that the view's
    // limit excludes from drawing.
    const std::uint64_t pixels = out.blockCount() * out.blockPixels();
    VM_RETURN_IF_FAILED(out.colourPixels.reallocateFilled(pixels, 0));
    VM_RETURN_IF_FAILED(out.depthPixels.reallocate(pixels));
    std::fill(out.depthPixels.data(), out.depthPixels.data() + pixels, FLT_MAX);
    return S_OK;
}

// Draws the model's parts one by one into the tile. For each part the blocks its box reaches are
// found first, the part is loaded only if there is one, its vertices are converted once, and then
// the blocks are drawn in parallel. Parts cannot be drawn at the same time because they share the
// depth buffer.
HRESULT renderOrthoTile(OrthoTileTarget& target, const OrthoCalculationInput& input, IReconstruction* model,
                        OrthoPartResidency& residency, IProgressReportCallback* progress)
{
    if (!model)
        return E_INVALIDARG;
    const std::uint32_t parts = model->getModelCount();
    const std::uint64_t blocks = std::uint64_t(target.blocksAcross) * target.blocksDown;
    // Progress is reported in 32 bits as parts times blocks, so that product has to fit.
    if (blocks > 0xFFFFFFFFu || std::uint64_t(parts) * blocks > 0xFFFFFFFFu)
        return E_INVALIDARG;
    std::mutex progressLock;
    for (std::uint32_t p = 0; p < parts; ++p) {
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(p, part.put()));
        const bool drawable = usesGeometry(part->getPartInfo());
        // One byte per block, so that each thread writes an element of its own.
        CountedBuffer<std::uint8_t> seen;
        VM_RETURN_IF_FAILED(seen.reallocateFilled(blocks, 0));
        std::atomic<bool> touches{false};
        if (drawable) {
            Vector4f box[8];
            VM_RETURN_IF_FAILED(partBoxPoints(target, input, model, part.get(), box));
            VM_RETURN_IF_FAILED(parallelFor(ParallelTeam::whole(), blocks, 1, [&](std::uint64_t b, int) -> HRESULT {
                bool visible = false;
                VM_RETURN_IF_FAILED(boxSeenInBlock(target, box, static_cast<std::uint32_t>(b), &visible));
                seen.data()[b] = visible ? 1 : 0;
                if (visible)
                    touches.store(true, std::memory_order_relaxed);
                return S_OK;
            }));
        }
        const OrthoPartGeometry* geometry = nullptr;
        CountedBuffer<Vector4f> systemPoints;
        HRESULT hr = S_OK;
        const bool loaded = touches.load();
        if (loaded) {
            // Past this point errors are kept in hr instead of being returned, so that the release
            // after the drawing is reached.
            VM_RETURN_IF_FAILED(residency.acquire(p, &geometry));
            hr = systemPoints.reallocate(geometry->vertexCount);
            if (SUCCEEDED(hr)) {
                // The double positions are needed only for the conversion and are freed at the end
                // of this scope, before the blocks are drawn.
                CountedBuffer<Vector3> world;
                hr = world.reallocate(geometry->vertexCount);
                // Vertices are stored as floats relative to the mesh's own origin, which is added
                // in double before the similarity.
                const double* origin = geometry->mesh->getOrigin();
                for (std::uint32_t i = 0; SUCCEEDED(hr) && i < geometry->vertexCount; ++i) {
                    const Vector4f& v = geometry->positions[i];
                    world.data()[i] = applySimilarity(input.partSimilarity,
                                                      {v.x + origin[0], v.y + origin[1], v.z + origin[2]});
                }
                if (SUCCEEDED(hr))
                    hr = toSystemPoints(target, input, world.data(), geometry->vertexCount, systemPoints.data());
            }
        }
        std::atomic<std::uint32_t> done{0};
        if (SUCCEEDED(hr)) {
            hr = parallelFor(ParallelTeam::ofThisThread(), blocks, 1, [&](std::uint64_t b, int) -> HRESULT {
                const auto block = static_cast<std::uint32_t>(b);
                // Blocks that are skipped still count below, so the progress reaches its total
                // even for parts that are not drawn.
                if (loaded && seen.data()[b] && input.colourAndDepth)
                    VM_RETURN_IF_FAILED(
                        drawPartIntoBlock(target, input, *geometry, systemPoints.data(), residency.pages(), block));
                if (progress) {
                    // Counting and reporting under one lock keeps the reported numbers from going
                    // backwards. In the third of 5 parts with 40 blocks, the fifth finished block
                    // reports 85 of 200. A failure returned by the callback ends the rendering.
                    std::lock_guard<std::mutex> guard(progressLock);
                    const std::uint32_t n = done.fetch_add(1) + 1;
                    VM_RETURN_IF_FAILED(progress->ReportProgress(static_cast<std::uint32_t>(p * blocks + n),
                                                                 static_cast<std::uint32_t>(parts * blocks)));
                }
                return S_OK;
            });
        }
        // The part is released whether or not the drawing worked, and a failure from drawing takes
        // precedence over one from the release.
        if (loaded) {
            const HRESULT released = residency.release(p);
            if (SUCCEEDED(hr) && FAILED(released))
                hr = released;
        }
        VM_RETURN_IF_FAILED(hr);
    }
    flipDepthSigns(target);
    return S_OK;
}

namespace {

// The two cache streams that the tiles of a projection share. They are opened once by
// calculateOrthoProjection and stay null when no colour and depth are wanted.
struct TileEntries {
    Holder<IStream> colour;
    Holder<IStream> depth;
};

// Closes a progress stage with the outcome of its work and passes that outcome on. A cancel turns
// a success into E_ABORT, while an earlier failure is kept. Callers put the work itself in the
// argument, so it runs after BeginStage and before EndStage.
HRESULT endStage(IProgressReportCallback* progress, HRESULT hr)
{
    if (!progress)
        return hr;
    if (SUCCEEDED(hr) && progress->IsCancelled())
        hr = E_ABORT;
    progress->EndStage(hr, nullptr);
    return hr;
}

// Renders one tile, writes its two layers and wraps them in a tile object. The stage weights 0.6,
// 0.2 and 0.2 add up to the whole of the tile's stage.
HRESULT computeTile(const OrthoCalculationInput& input, const OrthoProjectionRecord& record,
                    const OrthoFrameMath& projection, std::uint32_t column, std::uint32_t row, IReconstruction* model,
                    OrthoPartResidency& residency, ICoordinateSystem* system, TileEntries& entries,
                    IFileDiskCache* cache, IUnknown* id, IProgressReportCallback* progress, IOrthoTile** out)
{
    const OrthoProjectionHeader& h = record.header;
    OrthoTileTarget target{};
    VM_RETURN_IF_FAILED(setupOrthoTileTarget(projection, column, row, h.tileWidth, h.tileHeight, kOrthoRenderBlockWidth,
                                             kOrthoRenderBlockHeight, target));
    // Must be the same offset the record carries, and must be in place before rendering, which
    // subtracts it from the points and adds it back in toBlockPixels.
    std::memcpy(target.offset, h.offset, sizeof target.offset);
    target.system = system;
    if (progress)
        progress->BeginStage(kOrthoRenderStage, 0.6f);
    VM_RETURN_IF_FAILED(endStage(progress, renderOrthoTile(target, input, model, residency, progress)));

    // The layers read the pixels through these pointers into the target's buffers, so the target
    // has to live until both layers are created.
    CountedBuffer<const void*> pointers[2];
    for (CountedBuffer<const void*>& p : pointers)
        VM_RETURN_IF_FAILED(p.reallocate(target.blockCount()));
    for (std::uint64_t b = 0; b < target.blockCount(); ++b) {
        pointers[0].data()[b] = target.colours(b);
        pointers[1].data()[b] = target.depths(b);
    }
    Holder<IOrthoImageLayer> layers[2];
    // Without this flag the tile is assembled from two null layers, which matches the layer flags
    // in its header.
    if (input.colourAndDepth) {
        const std::uint32_t kinds[2] = {kOrthoLayerColour, kOrthoLayerDepth};
        IStream* streams[2] = {entries.colour.get(), entries.depth.get()};
        for (int k = 0; k < 2; ++k) {
            OrthoRenderFrame frame{};
            frame.frame = target.frame.frame;
            frame.blockWidth = target.blockWidth;
            frame.blockHeight = target.blockHeight;
            frame.blocksAcross = target.blocksAcross;
            frame.blocksDown = target.blocksDown;
            frame.width = target.width;
            frame.height = target.height;
            frame.blocks = pointers[k].data();
            if (progress)
                progress->BeginStage(kOrthoLayerStage, 0.2f);
            VM_RETURN_IF_FAILED(endStage(
                progress, createOrthoImageLayer(kinds[k], streams[k], frame, cache, id, progress, layers[k].put())));
        }
    }
    OrthoTileRecord tile;
    tile.header.column = column;
    tile.header.row = row;
    tile.header.blockWidth = target.blockWidth;
    tile.header.blockHeight = target.blockHeight;
    tile.header.blocksAcross = target.blocksAcross;
    tile.header.blocksDown = target.blocksDown;
    tile.header.frame = target.frame.frame;
    std::memcpy(tile.header.offset, h.offset, sizeof tile.header.offset);
    tile.header.colourLayer = h.colourLayer;
    tile.header.depthLayer = h.depthLayer;
    tile.definition = record.definition;
    tile.name = record.name;
    tile.trailing = record.trailing;
    return createOrthoTileFromLayers(tile, layers[0].get(), layers[1].get(), nullptr, cache, out);
}

} // namespace

// Checks the input, plans the grid, fills the record that every tile copies from, then computes
// the tiles in row order and assembles them. The record has to be complete before the first tile,
// because computeTile takes tile size, offset and names from it.
HRESULT calculateOrthoProjection(const OrthoCalculationInput& input, IReconstruction* model, IFileDiskCache* cache,
                                 IProgressReportCallback* progress, IOrthoProjection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The lower limit also means there is at least one tile, which the division for the stage
    // weight below relies on.
    if (static_cast<float>(input.frame.width) < 16.0f || static_cast<float>(input.frame.height) < 16.0f)
        return E_INVALIDARG;
    if (!model || !cache || model->getModelCount() == 0)
        return E_INVALIDARG;
    if (input.altitude)
        return E_NOTIMPL;
    const OrthoTilePlan plan = planOrthoTiles(physicalMemoryBytes(), input.frame.width, input.frame.height);

    OrthoProjectionRecord record;
    OrthoProjectionHeader& h = record.header;
    // The bounds come first because the render offset is taken from their centre.
    VM_RETURN_IF_FAILED(computeOrthoModelBounds(input, model, h.bounds));
    // This id is also the key under which the colour and depth entries are created in the cache.
    VM_RETURN_IF_FAILED(createRandomGuid(&h.projectionId));
    Holder<ICoordinateSystem> system;
    if (input.georeferenced == 1) {
        const char16_t* definition = stringText(input.definition);
        VM_RETURN_IF_FAILED(CreateCoordinateSystem(definition ? definition : u"", system.put()));
        if (!system)
            return E_UNEXPECTED;
    }
    VM_RETURN_IF_FAILED(computeOrthoRenderOffset(input, h.bounds, system.get(), h.offset));
    h.tileWidth = plan.tileWidth;
    h.tileHeight = plan.tileHeight;
    h.tilesAcross = plan.tilesAcross;
    h.tilesDown = plan.tilesDown;
    h.sourceModelId = input.sourceModelId;
    h.georeferenced = input.georeferenced;
    std::memcpy(h.origin, input.origin, sizeof h.origin);
    h.rotation = input.rotation;
    h.similarity = input.modelSimilarity;
    h.frame = input.frame;
    h.colourLayer = input.colourAndDepth;
    h.depthLayer = input.colourAndDepth;
    h.altitudeLayer = 0;
    record.definition = input.definition;
    record.name = input.name;
    record.trailing = input.trailing;
    // The grid is checked before any cache entry is made.
    VM_RETURN_IF_FAILED(checkOrthoTileGrid(h));

    Holder<IGuidValue> id;
    VM_RETURN_IF_FAILED(createGuidObject(id.put(), h.projectionId));
    TileEntries entries;
    if (input.colourAndDepth) {
        VM_RETURN_IF_FAILED(cache->createEntryStream(kOrthoColourEntry, id.get(), 0, entries.colour.put()));
        VM_RETURN_IF_FAILED(cache->createEntryStream(kOrthoDepthEntry, id.get(), 0, entries.depth.put()));
    }
    const std::uint64_t count = std::uint64_t(h.tilesAcross) * h.tilesDown;
    CountedBuffer<IOrthoTile*> tiles;
    // Filled with null so that the cleanup can tell finished tiles from those never reached.
    VM_RETURN_IF_FAILED(tiles.reallocateFilled(count, 0));
    // Drops this function's tile references on every way out, including an early return. It is
    // declared after the array and so runs before the array is freed.
    struct Release {
        CountedBuffer<IOrthoTile*>& t;
        ~Release()
        {
            for (std::uint64_t k = 0; k < t.size(); ++k)
                if (t.data()[k])
                    t.data()[k]->Release();
        }
    } release{tiles};
    // One residency serves all tiles, so parts that fit the budget can stay loaded from one tile
    // to the next.
    OrthoPartResidency residency;
    VM_RETURN_IF_FAILED(residency.init(model, plan.partBudget, input.colouringMode));
    OrthoFrameMath math{};
    setFrameMath(math, input.frame);
    // Tiles weigh the same in the progress: in a grid of 3 x 2 each counts one sixth.
    const float weight = 1.0f / static_cast<float>(count);
    for (std::uint32_t row = 0; row < h.tilesDown; ++row) {
        for (std::uint32_t column = 0; column < h.tilesAcross; ++column) {
            const std::uint64_t k = column + std::uint64_t(row) * h.tilesAcross;
            if (progress)
                progress->BeginStage(kOrthoTileStage, weight);
            const HRESULT hr = computeTile(input, record, math, column, row, model, residency, system.get(), entries,
                                           cache, id.get(), progress, &tiles.data()[k]);
            // The result goes through endStage first, so the tile's stage is closed on failure
            // too.
            VM_RETURN_IF_FAILED(endStage(progress, hr));
        }
    }
    // The cache streams are let go before the projection is assembled from the finished tiles.
    entries.colour.reset();
    entries.depth.reset();
    return assembleOrthoProjection(record, tiles.data(), cache, out);
}

} // namespace vm
