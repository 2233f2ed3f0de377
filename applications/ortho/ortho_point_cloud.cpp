/*
 * Turns an ortho projection's depth and colour layers into a reconstruction of untextured,
 * coloured point parts. The cloud object lays a regular sample lattice over the projection, splits
 * it into parts and builds a part only when one is first asked for. A part walks its samples
 * through one shared routine three times over its life: at creation to count the valid ones and
 * bound them, then for the mesh, then for the colours. Vertex numbers match between mesh and
 * colours because those passes visit and skip the same samples in the same order. The cloud's
 * mutex covers the layout and part slots, while the row cache's own lock covers the depth and
 * colour rows the parts share.
 */
#include "applications/ortho/ortho_point_cloud.h"

#include "applications/coordsys/part_transformer.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "applications/ortho/ortho_sampling_grid.h"
#include "platform/random_guid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace vm {
namespace {

// -FLT_MAX is a finite number, so the second test is needed to reject it as well as NaN and the
// infinities.
bool validDepth(float d) { return std::isfinite(d) && d > -FLT_MAX; }

// The number of box points a georeferenced part's transformer samples to
// bound the part.
constexpr std::uint32_t kPartBoxSamples = 100000;

// What a part needs to place its samples.
struct PartSampleBlock {
    // Copied into the part when it is made, so a later change of the cloud's layout does not
    // disturb a part already handed out.
    Matrix4 pixelToWorld{}; // column form
    OrthoPointCloudFrame frame;
    std::uint32_t across = 0; // samples of the part along x and y
    std::uint32_t down = 0;
    double spacing = 1;
    double offsetX = 0; // the lattice's first sample
    double offsetY = 0;
    std::uint64_t firstX = 0; // the part's first sample on the lattice
    std::uint64_t firstY = 0;
    double depthMin = 0;
    double depthMax = 0;
    std::uint32_t width = 0; // the frame in pixels
    std::uint32_t height = 0;
    std::uint32_t index = 0; // the part's index
};

// One sample's interpolation weights and pixel neighbours.
struct SamplePlace {
    // Columns u0 and u1 and rows v0 and v1 surround the sample; fx is the weight of column u1 and
    // fy the weight of row v1.
    std::uint32_t u0, u1, v0, v1;
    double fx, fy;
};

SamplePlace samplePlace(const PartSampleBlock& b, double x, double y)
{
    SamplePlace p{};
    orthoSampleRows(x, b.width, &p.u0, &p.u1, &p.fx);
    orthoSampleRows(y, b.height, &p.v0, &p.v1, &p.fy);
    return p;
}

double bilinear(double a00, double a10, double a01, double a11, double fx, double fy)
{
    // Blends along x in both rows, then between the rows. Values 0, 4, 8, 12 with fx 0.25 and fy
    // 0.5 give 1 for the first row, 9 for the second and 5 in the end.
    return (a00 * (1 - fx) + a10 * fx) * (1 - fy) + (a01 * (1 - fx) + a11 * fx) * fy;
}

// A page table with zero pages and zero layers, so a caller that asks the cloud for one gets a
// real object to query and not a failure.
class TexturelessPageTable final : public ComObject<TexturelessPageTable, ITexturePageTable> {
public:
    std::uint32_t getPageSize() override { return 0; }
    std::uint32_t getPageCount() override { return 0; }
    HRESULT getLayer(std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    std::uint32_t getLayerCount() override { return 0; }
    HRESULT loadPage(std::uint32_t, std::uint32_t, IRasterImage**) override { return E_NOTIMPL; }
    HRESULT writeTexturePageTable(IStream*) override { return E_NOTIMPL; }
};

// One part of the cloud. Its valid sample count is fixed during init, and both load methods size
// their arrays by it and fail if a later walk finds a different number. Nothing loaded is kept:
// each load reads the rows again and returns a new object.
class OrthoPointCloudPart final : public ComObject<OrthoPointCloudPart, IModelObject> {
public:
    // `system` is the projection's coordinate system, null when it is not
    // georeferenced.
    HRESULT init(const PartSampleBlock& block, IOrthoRowCache* rows, ICoordinateSystem* system)
    {
        block_ = block;
        rows_.retain(rows);
        system_.retain(system);
        VM_RETURN_IF_FAILED(createRandomGuid(&id_));
        // The bounds pass reads shared rows, so it needs the row lock. A part is created while the
        // cloud's mutex is held, which makes the order cloud mutex first, row lock second; taking
        // them the other way round could deadlock.
        std::lock_guard<std::mutex> guard(rows_->rowLock());
        return computeBounds();
    }

    HRESULT getKeyText(char16_t*, std::uint64_t) override { return E_NOTIMPL; }
    GUID getModelId() override { return id_; }
    HRESULT loadMeshShape(IPartMesh**) override { return E_NOTIMPL; }
    HRESULT loadMesh(IPartMesh** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The mesh stays in this holder until all points are written, so a failure on the way
        // releases it and leaves the caller's pointer null.
        Holder<IPartMesh> mesh;
        // Vertices only: the triangle layout is empty, and the vertex count is the one found
        // during init.
        VM_RETURN_IF_FAILED(allocatePartMesh(mesh.put(), info_.origin, makeVertexLayout(count_, count_, 0),
                                             makeTriangleLayout(0, 0), 0, 0));
        Float4* positions = nullptr;
        VertexRecord* records = nullptr;
        VertexLayout layout{};
        VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &layout));
        std::uint32_t n = 0;
        std::lock_guard<std::mutex> guard(rows_->rowLock());
        // The transformer exists only for a georeferenced part with at least one valid sample. A
        // georeferenced part without samples takes the other path, where the walk visits nothing
        // and an empty mesh is returned.
        if (transformer_) {
            // World points relative to the box centre into a temporary
            // array, then the whole array through the transformer into the
            // work frame.
            CountedBuffer<float> relative;
            // Four floats per point, the stride used for the array passed to the transformer.
            VM_RETURN_IF_FAILED(relative.reallocate(std::uint64_t(count_) * 4));
            VM_RETURN_IF_FAILED(forEachSample(
                [&](double x, double y, double depth, const SamplePlace&, const std::uint32_t* const*) -> HRESULT {
                    // Stops before writing past the arrays should the walk yield more samples than
                    // were counted at init.
                    if (n >= count_)
                        return E_UNEXPECTED;
                    const Vector3 w = samplingPixelToWorld(block_.pixelToWorld, x, y, depth);
                    float* r = relative.data() + std::uint64_t(n) * 4;
                    // The subtraction is done in double before narrowing. At a world coordinate
                    // near 4,000,000 neighbouring floats are 0.25 apart, so narrowing first would
                    // snap the points to a coarse grid. The centre has to be the one given to the
                    // transformer when it was created.
                    r[0] = float(w.x - boxCentre_[0]);
                    r[1] = float(w.y - boxCentre_[1]);
                    r[2] = float(w.z - boxCentre_[2]);
                    r[3] = 0.0f;
                    records[n] = {0, n, 0.0f};
                    ++n;
                    return S_OK;
                }));
            // Fewer samples than counted would leave the tail of the arrays unset, so that fails
            // too.
            if (n != count_)
                return E_UNEXPECTED;
            // Works in place: the points go in relative to the box centre and are read back from
            // the same array as final positions.
            VM_RETURN_IF_FAILED(transformer_->transformArray(n, relative.data()));
            for (std::uint32_t i = 0; i < n; ++i) {
                const float* r = relative.data() + std::uint64_t(i) * 4;
                positions[i] = {r[0], r[1], r[2], 0.0f};
            }
            *out = mesh.detach();
            return S_OK;
        }
        VM_RETURN_IF_FAILED(forEachSample(
            [&](double x, double y, double depth, const SamplePlace&, const std::uint32_t* const*) -> HRESULT {
                if (n >= count_)
                    return E_UNEXPECTED;
                const Vector3 local = toLocal(x, y, depth);
                // Positions are stored relative to the part's origin, the centre of its box, again
                // subtracting in double before narrowing to float.
                positions[n] = {float(local.x - info_.origin[0]), float(local.y - info_.origin[1]),
                                float(local.z - info_.origin[2]), 0.0f};
                records[n] = {0, n, 0.0f};
                ++n;
                return S_OK;
            }));
        if (n != count_)
            return E_UNEXPECTED;
        *out = mesh.detach();
        return S_OK;
    }
    HRESULT loadColours(IPartVertexColours** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<IPartVertexColours> colours;
        VM_RETURN_IF_FAILED(createVertexColours(colours.put(), count_));
        Float4* data = nullptr;
        std::uint32_t capacity = 0;
        VM_RETURN_IF_FAILED(colours->getColours(&data, &capacity));
        // The capacity may exceed the vertex count but must not fall short of it, as the walk
        // writes one entry per valid sample.
        if (capacity < count_)
            return E_UNEXPECTED;
        std::uint32_t n = 0;
        std::lock_guard<std::mutex> guard(rows_->rowLock());
        VM_RETURN_IF_FAILED(forEachSample(
            [&](double, double, double, const SamplePlace& p, const std::uint32_t* const* colourRows) -> HRESULT {
                if (n >= count_)
                    return E_UNEXPECTED;
                // The layer's words are BGRA in memory (byte 0 blue, 1 green,
                // 2 red), and a part's vertex colours keep that order: blue,
                // green, red, as the model export packs them.
                const std::uint32_t c00 = colourRows[0][p.u0], c10 = colourRows[0][p.u1];
                const std::uint32_t c01 = colourRows[1][p.u0], c11 = colourRows[1][p.u1];
                float rgb[3];
                const int shifts[3] = {0, 8, 16};
                for (int k = 0; k < 3; ++k) {
                    const int s = shifts[k];
                    // The fraction is cut off, not rounded: bytes 10 and 21 blended half and half
                    // give 15.5 and are stored as 15. The components stay whole numbers from 0 to
                    // 255 held in floats.
                    rgb[k] = float(std::trunc(
                        bilinear((c00 >> s) & 255, (c10 >> s) & 255, (c01 >> s) & 255, (c11 >> s) & 255, p.fx, p.fy)));
                }
                data[n++] = {rgb[0], rgb[1], rgb[2], 255.0f};
                return S_OK;
            }));
        if (n != count_)
            return E_UNEXPECTED;
        *out = colours.detach();
        return S_OK;
    }
    HRESULT loadTextureMap(IPartTextureMap**) override { return E_NOTIMPL; }
    HRESULT loadTextureMapAgain(IPartTextureMap**) override { return E_NOTIMPL; }
    HRESULT getTextureMapHeader(TextureMapLayout*) override { return E_NOTIMPL; }
    const ModelPartInfo* getPartInfo() override { return &info_; }
    std::uint32_t getVertexCount() override { return count_; }
    std::uint8_t hasMesh() override { return 1; }
    std::uint8_t hasTextureMap() override { return 0; }
    std::uint8_t hasColours() override { return 1; }
    void getOrigin(double out[3]) override { std::memcpy(out, info_.origin, sizeof info_.origin); }
    void getPartBox(PartBox* out) override { *out = PartBox{}; }
    // The box is relative to the part's origin, so a caller needs the origin as well to place it
    // among other parts.
    void getBounds(PartBox* out) override { *out = {info_.boundsMin, info_.boundsMax}; }
    std::int32_t getPartIndex() override { return std::int32_t(block_.index); }
    HRESULT writeModelObject(IStream*) override { return E_NOTIMPL; }

private:
    Vector3 toLocal(double x, double y, double depth) const
    {
        // Pixel position and depth to world, then minus the frame's origin and through the frame's
        // rotation. This is the path without a coordinate system; georeferenced parts go through
        // the transformer instead.
        const Vector3 w = samplingPixelToWorld(block_.pixelToWorld, x, y, depth);
        const double d[3] = {w.x - block_.frame.origin[0], w.y - block_.frame.origin[1], w.z - block_.frame.origin[2]};
        const Matrix3& m = block_.frame.rotation;
        return {m(0, 0) * d[0] + m(0, 1) * d[1] + m(0, 2) * d[2], m(1, 0) * d[0] + m(1, 1) * d[1] + m(1, 2) * d[2],
                m(2, 0) * d[0] + m(2, 1) * d[1] + m(2, 2) * d[2]};
    }

    // Every valid sample in row-major order: its position, depth, place and
    // the two colour rows. The caller holds the row lock.
    template <class Visit>
    HRESULT forEachSample(Visit&& visit)
    {
        for (std::uint32_t m = 0; m < block_.down; ++m) {
            // Positions from the lattice index, exactly as the row cache computes them.
            const double y = double(block_.firstY + m) * block_.spacing + block_.offsetY;
            // The rows depend on y alone, so 0.5 is just a placeholder for x here and the column
            // half of the result is ignored.
            const SamplePlace rowPlace = samplePlace(block_, 0.5, y);
            const float* depths[2] = {nullptr, nullptr};
            const std::uint32_t* colours[2] = {nullptr, nullptr};
            // The four row pointers are fetched once per sample row and used for the whole inner
            // loop.
            VM_RETURN_IF_FAILED(rows_->GetDepthRow(block_.index, rowPlace.v0, &depths[0]));
            VM_RETURN_IF_FAILED(rows_->GetDepthRow(block_.index, rowPlace.v1, &depths[1]));
            VM_RETURN_IF_FAILED(rows_->GetColorRow(block_.index, rowPlace.v0, &colours[0]));
            VM_RETURN_IF_FAILED(rows_->GetColorRow(block_.index, rowPlace.v1, &colours[1]));
            for (std::uint32_t j = 0; j < block_.across; ++j) {
                // With spacing 2, offset 0.5, first sample 4 and j = 1, x is 5 * 2 + 0.5 = 10.5.
                // Working from the lattice index and not by adding up steps gives a border sample
                // the same position in both parts that share it.
                const double x = double(block_.firstX + j) * block_.spacing + block_.offsetX;
                const SamplePlace p = samplePlace(block_, x, y);
                const float d00 = depths[0][p.u0], d10 = depths[0][p.u1];
                const float d01 = depths[1][p.u0], d11 = depths[1][p.u1];
                // One invalid neighbour drops the sample, since blending it in would give a
                // meaningless depth. Dropped samples take no vertex number, so a vertex number is
                // not a lattice position.
                if (!validDepth(d00) || !validDepth(d10) || !validDepth(d01) || !validDepth(d11))
                    continue;
                // Narrowed to float and widened again, so the bounds pass and the mesh pass work
                // with the same single-precision depth.
                const double depth = float(bilinear(d00, d10, d01, d11, p.fx, p.fy));
                VM_RETURN_IF_FAILED(visit(x, y, depth, p, colours));
            }
        }
        return S_OK;
    }

    // The valid count and the box of the samples, in the local frame
    // around its centre.
    HRESULT computeBounds()
    {
        // Starts inside out, so the first sample sets both ends. This box is in pixel and depth
        // units and is turned into world or local units further down.
        double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
        std::uint32_t n = 0;
        VM_RETURN_IF_FAILED(forEachSample(
            [&](double x, double y, double depth, const SamplePlace&, const std::uint32_t* const*) -> HRESULT {
                const double v[3] = {x, y, depth};
                for (int k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], v[k]);
                    hi[k] = std::max(hi[k], v[k]);
                }
                ++n;
                return S_OK;
            }));
        count_ = n;
        info_ = ModelPartInfo{};
        info_.hasMesh = 1;
        info_.hasTextureMap = 0;
        info_.hasColours = 1;
        info_.vertexCount = n;
        info_.partIndex = std::int32_t(block_.index);
        // A part without valid samples is still a success: it keeps its place and index in the
        // cloud, with a vertex count of 0 and the reset info.
        if (n == 0)
            return S_OK;
        // Only the box is limited to the frame's depth range, half the depth to either side of
        // zero: a depth of 10 gives -5 to 5. The sample count is not affected.
        lo[2] = std::max(lo[2], block_.depthMin);
        hi[2] = std::min(hi[2], block_.depthMax);
        if (system_)
            return transformerBounds(lo, hi);
        double wlo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, whi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
        for (int corner = 0; corner < 8; ++corner) {
            // The bits of the corner number choose low or high per axis: 5 is binary 101, so x and
            // depth are high and y is low. All eight corners are needed because the rotation may
            // make any of them the extreme one.
            const Vector3 p = toLocal(corner & 1 ? hi[0] : lo[0], corner & 2 ? hi[1] : lo[1],
                                      corner & 4 ? hi[2] : lo[2]);
            const double v[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; ++k) {
                wlo[k] = std::min(wlo[k], v[k]);
                whi[k] = std::max(whi[k], v[k]);
            }
        }
        for (int k = 0; k < 3; ++k)
            info_.origin[k] = (wlo[k] + whi[k]) / 2;
        info_.boundsMin = {float(wlo[0] - info_.origin[0]), float(wlo[1] - info_.origin[1]),
                           float(wlo[2] - info_.origin[2]), 1.0f};
        info_.boundsMax = {float(whi[0] - info_.origin[0]), float(whi[1] - info_.origin[1]),
                           float(whi[2] - info_.origin[2]), 1.0f};
        info_.partBoxMin = info_.boundsMin;
        info_.partBoxMax = info_.boundsMax;
        return S_OK;
    }

    // A georeferenced part: the world box of the samples around its centre
    // C goes to the coordinate system's part transformer, whose offset is
    // the part's centre and whose point list bounds the part.
    HRESULT transformerBounds(const double lo[3], const double hi[3])
    {
        double wlo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, whi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
        for (int corner = 0; corner < 8; ++corner) {
            const Vector3 p = samplingPixelToWorld(block_.pixelToWorld, corner & 1 ? hi[0] : lo[0],
                                                   corner & 2 ? hi[1] : lo[1], corner & 4 ? hi[2] : lo[2]);
            const double v[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; ++k) {
                wlo[k] = std::min(wlo[k], v[k]);
                whi[k] = std::max(whi[k], v[k]);
            }
        }
        float boxMin[3], boxMax[3];
        for (int k = 0; k < 3; ++k) {
            // Kept as a member because the mesh pass must subtract exactly this centre before
            // calling the transformer.
            boxCentre_[k] = (wlo[k] + whi[k]) / 2;
            boxMin[k] = float(wlo[k] - boxCentre_[k]);
            boxMax[k] = float(whi[k] - boxCentre_[k]);
        }
        // Fills the part's origin and creates the transformer, so it has to succeed before the
        // mesh can be loaded. The box goes in as floats relative to its centre, while the centre
        // itself stays in double.
        VM_RETURN_IF_FAILED(coordsys::createPartTransformer(system_.get(), block_.frame.origin, boxCentre_,
                                                            kPartBoxSamples, boxMin, boxMax, block_.frame.rotation.m,
                                                            info_.origin, transformer_.put()));
        const float* list = transformer_->getPointList();
        const std::uint32_t n = transformer_->getPointListCount();
        float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
        // Bounds come from the transformed points and not from transformed corners, because a
        // change of coordinate system can bend the box. Points are four floats apart and the
        // fourth is not read.
        for (std::uint64_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                mn[k] = std::min(mn[k], list[i * 4 + k]);
                mx[k] = std::max(mx[k], list[i * 4 + k]);
            }
        info_.boundsMin = {mn[0], mn[1], mn[2], 1.0f};
        info_.boundsMax = {mx[0], mx[1], mx[2], 1.0f};
        info_.partBoxMin = info_.boundsMin;
        info_.partBoxMax = info_.boundsMax;
        return S_OK;
    }

    GUID id_{};
    PartSampleBlock block_;
    // Holding its own reference lets the part load from the row cache it was built with, even
    // after the cloud has moved on to a new one.
    Holder<IOrthoRowCache> rows_;
    Holder<ICoordinateSystem> system_;
    Holder<coordsys::IPartTransformer> transformer_;
    double boxCentre_[3] = {0, 0, 0};
    // Valid samples, not lattice samples; set once by the bounds pass.
    std::uint32_t count_ = 0;
    ModelPartInfo info_{};
};

// The reconstruction handed to callers. It owns the part slots and can be laid out again at
// another sampling distance, which drops its references to the parts built so far.
class OrthoPointCloud final : public ComObject<OrthoPointCloud, IReconstruction, IOrthoPointCloudSampling> {
public:
    ~OrthoPointCloud() override { clearParts(); }

    HRESULT init(double distance, IOrthoProjection* projection, const OrthoPointCloudFrame& frame,
                 std::uint32_t maxPointsPerPart)
    {
        // Both layers are required: depth places the points and decides which exist, and colour is
        // read for each point.
        if (!projection || !projection->HasColorLayer() || !projection->HasDepthLayer())
            return E_INVALIDARG;
        projection_.retain(projection);
        if (projection->IsGeoreferenced()) {
            VM_RETURN_IF_FAILED(projection->GetCoordinateSystem(system_.put()));
            // A projection that calls itself georeferenced but yields no coordinate system is
            // refused; otherwise its parts would silently take the local path, which is chosen by
            // a null system.
            if (!system_)
                return E_INVALIDARG;
        }
        frame_ = frame;
        maxPoints_ = maxPointsPerPart;
        VM_RETURN_IF_FAILED(createRandomGuid(&id_));
        VM_RETURN_IF_FAILED(projection->GetSourceModelId(&sourceId_));
        VM_RETURN_IF_FAILED(projection->GetFrame(&orthoFrame_));
        VM_RETURN_IF_FAILED(projection->GetSize(&width_, &height_));
        VM_RETURN_IF_FAILED(createSamplingGridFromProjection(projection, grid_.put()));
        // Comes last because the layout uses the grid, the projection and the point limit stored
        // above.
        return layout(distance);
    }

    // IReconstruction
    HRESULT getKeyText(char16_t*, std::uint64_t) override { return E_NOTIMPL; }
    void getRegionRotation(double out[9]) override { identity(out); }
    void getRegionRotationTransposed(double out[9]) override { identity(out); }
    GUID getReconstructionId() override { return id_; }
    GUID getComponentId() override { return sourceId_; }
    std::uint32_t getModelCount() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        return partCount();
    }
    HRESULT getModel(std::uint32_t index, IModelObject** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(partAt(index, part));
        *out = part.detach();
        return S_OK;
    }
    HRESULT writeReconstruction(IStream*) override { return E_NOTIMPL; }
    bool allModelsTextured() override { return false; }
    bool allModelsColoured() override { return true; }
    const ReconstructionHeader* getHeader() override { return &header_; }
    const CalculationRecord* getCalculationRecord() override { return nullptr; }
    const ModelPartInfo* getModelInfo(std::uint32_t index) override
    {
        Holder<IModelObject> part;
        // The holder's reference ends on return, but the slot keeps the part alive. The pointer is
        // therefore good until the cloud is laid out again or destroyed, unless the caller holds
        // the part itself.
        return SUCCEEDED(partAt(index, part)) ? part->getPartInfo() : nullptr;
    }
    std::uint32_t getModelVertexCount(std::uint32_t index) override
    {
        Holder<IModelObject> part;
        // The first call for an index builds the part and reads its rows, so it is not a cheap
        // query. A failure gives 0, the same answer as a part without valid samples.
        return SUCCEEDED(partAt(index, part)) ? part->getVertexCount() : 0;
    }
    HRESULT getPartTree(const PartTreeNode**, std::uint32_t*, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT exportPartTree(PartTreeNode*, std::uint32_t, std::int32_t*) override { return E_NOTIMPL; }
    void getSimilarityTransform(double out[13]) override
    {
        // Thirteen numbers: nine of rotation in stored order, three of translation, then the
        // scale.
        const SimilarityTransform& s = frame_.similarity;
        for (int k = 0; k < 9; ++k)
            out[k] = s.rotation.m[k];
        out[9] = s.translation.x;
        out[10] = s.translation.y;
        out[11] = s.translation.z;
        out[12] = s.scale;
    }
    HRESULT getTexturePageTable(ITexturePageTable** out) override
    {
        return createObject<ITexturePageTable, TexturelessPageTable>(out);
    }

    // IOrthoPointCloudSampling
    HRESULT SetSamplingDistance(double distance) override { return layout(distance); }
    HRESULT GetSourceProjection(IOrthoProjection** out) override
    {
        if (!out)
            return E_POINTER;
        if (!projection_)
            return E_FAIL;
        *out = Holder<IOrthoProjection>(projection_).detach();
        return S_OK;
    }
    HRESULT GetPartLayout(OrthoPartLayout* out) override
    {
        if (!out)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        *out = layout_;
        return S_OK;
    }

private:
    static void identity(double out[9])
    {
        for (int k = 0; k < 9; ++k)
            out[k] = k % 4 == 0 ? 1.0 : 0.0;
    }
    std::uint32_t partCount() const { return layout_.partsAcross * layout_.partsDown; }

    void clearParts()
    {
        // The slots are raw pointers that each own one reference, so they must be released before
        // the array shrinks. Null slots are parts that were never asked for.
        for (std::uint64_t k = 0; k < parts_.size(); ++k)
            if (parts_.data()[k])
                parts_.data()[k]->Release();
        parts_.reallocate(0);
    }

    HRESULT layout(double distance)
    {
        SamplingSpacing s;
        // A distance below the grid's minimum is raised to that minimum, not refused.
        VM_RETURN_IF_FAILED(grid_->computeSamplingSpacing(std::max(distance, grid_->GetMinimumDistance()), &s));
        OrthoPartLayout l;
        VM_RETURN_IF_FAILED(layoutOrthoParts(s.spacing, s.offsetX, s.offsetY, s.countX, s.countY, maxPoints_, &l));
        Holder<IOrthoRowCache> rows;
        VM_RETURN_IF_FAILED(createOrthoRowCache(rows.put(), projection_.get(), l));
        Matrix4 matrix{};
        VM_RETURN_IF_FAILED(grid_->GetPixelToWorld(&matrix));
        // The spacing, part layout, row cache and matrix are all prepared before the lock is
        // taken, so a failure in any of them leaves the current layout and parts untouched.
        std::lock_guard<std::mutex> guard(lock_);
        clearParts();
        VM_RETURN_IF_FAILED(parts_.reallocate(std::uint64_t(l.partsAcross) * l.partsDown));
        // Null marks a part not built yet; both the lazy creation and the release loop rely on it.
        std::memset(static_cast<void*>(parts_.data()), 0, parts_.size() * sizeof(IModelObject*));
        layout_ = l;
        rows_ = std::move(rows);
        pixelToWorld_ = matrix;
        return S_OK;
    }

    HRESULT partAt(std::uint32_t index, Holder<IModelObject>& out)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The second test matters if an earlier layout call failed while allocating slots: the old
        // part count is then still in place but the slot array is empty.
        if (index >= partCount() || index >= parts_.size())
            return E_INVALIDARG;
        IModelObject*& slot = parts_.data()[index];
        if (!slot) {
            PartSampleBlock b;
            b.pixelToWorld = pixelToWorld_;
            b.frame = frame_;
            // Neighbouring parts overlap by one sample row or column. With 5 samples a side and 9
            // across, the first part covers samples 0 to 4 and the second 4 to 8.
            const std::uint32_t step = layout_.partSide - 1;
            // Parts are numbered row by row: with 3 across, index 7 is column 1 of row 2.
            const std::uint32_t c = index % layout_.partsAcross, r = index / layout_.partsAcross;
            const std::uint64_t firstX = std::uint64_t(c) * step, firstY = std::uint64_t(r) * step;
            // The last part in a row or column takes what is left: with 7 samples across and a
            // side of 5, the second part starts at 4 and has 3 samples.
            b.across = std::uint32_t(std::min<std::uint64_t>(layout_.partSide, layout_.samplesAcross - firstX));
            b.down = std::uint32_t(std::min<std::uint64_t>(layout_.partSide, layout_.samplesDown - firstY));
            b.spacing = layout_.spacing;
            b.offsetX = layout_.offsetX;
            b.offsetY = layout_.offsetY;
            b.firstX = firstX;
            b.firstY = firstY;
            b.depthMin = -orthoFrame_.depth / 2;
            b.depthMax = orthoFrame_.depth / 2;
            b.width = width_;
            b.height = height_;
            b.index = index;
            Holder<IModelObject> part;
            // If creation fails the slot stays null, so a later call for the same index tries
            // again.
            VM_RETURN_IF_FAILED(
                (createObject<IModelObject, OrthoPointCloudPart>(part.put(), b, rows_.get(), system_.get())));
            slot = part.detach();
        }
        // The caller gets a reference of its own beside the slot's, taken under the lock so that a
        // new layout cannot release the part in between.
        out.retain(slot);
        return S_OK;
    }

    std::mutex lock_; // the part slots and the layout
    GUID id_{};
    GUID sourceId_{};
    Holder<IOrthoProjection> projection_;
    Holder<ICoordinateSystem> system_; // georeferenced projections only
    OrthoPointCloudFrame frame_;
    OrthoFrame orthoFrame_{};
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t maxPoints_ = kDefaultMaxPointsPerPart;
    Holder<ISamplingGrid> grid_;
    Holder<IOrthoRowCache> rows_;
    OrthoPartLayout layout_;
    Matrix4 pixelToWorld_{};
    // One owned reference per built part, in part index order.
    CountedBuffer<IModelObject*> parts_;
    ReconstructionHeader header_{};
};

} // namespace

HRESULT createOrthoPointCloud(IReconstruction** out, double distance, IOrthoProjection* projection,
                              const OrthoPointCloudFrame& frame, std::uint32_t maxPointsPerPart)
{
    // The remaining arguments go to the cloud's init, so invalid input or a failed first layout
    // comes back as this call's result.
    return createObject<IReconstruction, OrthoPointCloud>(out, distance, projection, frame, maxPointsPerPart);
}

} // namespace vm
