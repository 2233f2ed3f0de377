/*
 * Turns the observed points and the mesh of a block into one score pair per candidate camera.
 * scoreBlockCameras gathers the page's records, mesh and box into a PartScoringInput, and
 * scorePartCameras runs the two score functions over the candidates in parallel. The observations
 * come through one interface with two implementations, one owning copies and one viewing tie-point
 * lists; readPassObservations turns either, or the lack of a source, into the arrays the scoring
 * reads, so it has to run first. The scoring threads share their input read-only and each writes
 * only its own slot.
 */
#include "applications/texturing/records/part_camera_scores.h"

#include "applications/core/geometry/mesh_normals.h"
#include "applications/core/math/rigid_transform.h"
#include "applications/document/modelstore/part_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace vm {

namespace {

// The third row of the row-major projection times a point in camera coordinates. With a last row
// of 0, 0, 1 this is simply the point's z.
double depthOf(const TexturingCamera& camera, const double X[3])
{
    const double* K = camera.projection;
    return K[6] * X[0] + K[7] * X[1] + K[8] * X[2];
}

} // namespace

// Walks the camera's run in the observation list and sums one term per point that passes the
// index, box and depth tests. A camera without such a point ends at exactly 0.0, which is what
// makes scorePartCameras ask for the fallback.
double primaryCameraScore(const PartScoringInput& part, std::uint32_t slot)
{
    const std::uint32_t cam = part.candidates[slot];
    const CameraObservationEntry& entry = part.observationTable[cam];
    // E_FAIL is a negative HRESULT, so the score becomes -2147467259.0. That is not zero, hence no
    // fallback is computed for this candidate.
    if (entry.camera != cam)
        return static_cast<double>(E_FAIL);
    const TexturingCamera& camera = part.cameras[cam];
    const RigidTransform cameraFromWorld = RigidTransform::fromArrays(camera.rotation, camera.translation);
    float lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        // Half the extent is added on both sides, which doubles the box: 2 to 6 gives h = 2 and
        // the range 0 to 8.
        const float h = (part.scoringBoxMax[i] - part.scoringBoxMin[i]) * 0.5f;
        lo[i] = part.scoringBoxMin[i] - h;
        hi[i] = part.scoringBoxMax[i] + h;
    }
    const float focal = static_cast<float>(camera.projection[0]);
    // The sum is formed in 64 bits so that first + count cannot wrap. A run reaching past the list
    // is cut at its end, and one starting past it gives an empty loop.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(entry.first) + entry.count, part.observationCount);
    double score = 0.0;
    for (std::uint64_t o = entry.first; o < end; ++o) {
        const std::uint32_t index = part.observationList[o];
        if (index >= part.pointCount)
            continue;
        const Float4& q = part.points[index];
        // The origin is subtracted in double before anything is rounded to float, so points far
        // from the world origin keep their precision in the box test.
        const double rel[3] = {double(q.x) - part.origin[0], double(q.y) - part.origin[1],
                               double(q.z) - part.origin[2]};
        bool inside = true;
        for (int i = 0; i < 3 && inside; ++i) {
            const double* r = part.boxFrame + 3 * i;
            const float b = static_cast<float>(r[0] * rel[0] + r[1] * rel[1] + r[2] * rel[2]);
            // A point exactly on a face of the doubled box counts as inside. The loop ends at the
            // first axis that fails.
            inside = !(b < lo[i] || b > hi[i]);
        }
        if (!inside)
            continue;
        // The camera transform takes world coordinates, so the point itself is used here and not
        // rel.
        const double p[3] = {double(q.x), double(q.y), double(q.z)};
        const Vector3 inCamera = cameraFromWorld.apply({p[0], p[1], p[2]});
        const double X[3] = {inCamera.x, inCamera.y, inCamera.z};
        const double depth = depthOf(camera, X);
        // A point at or behind the camera says nothing about how well the
        // camera sees the part.
        if (!(depth > 0.0))
            continue;
        // Equals focal / depth: a focal length of 1000 and a depth of 4 add about 250. Each term
        // is rounded to float, while the sum is kept in double.
        score += static_cast<double>(1.0f / (static_cast<float>(depth) / focal));
    }
    return score;
}

// Rates how large and how frontally the camera sees the vertices, without using any observation.
// Normals and view directions are both in world axes, since vertices differ from world coordinates
// by a shift only.
double fallbackCameraScore(const PartScoringInput& part, std::uint32_t slot)
{
    const TexturingCamera& camera = part.cameras[part.candidates[slot]];
    const RigidTransform cameraFromWorld = RigidTransform::fromArrays(camera.rotation, camera.translation);
    const Vector3 centreInWorld = cameraFromWorld.centre();
    const float centre[3] = {static_cast<float>(centreInWorld.x), static_cast<float>(centreInWorld.y),
                             static_cast<float>(centreInWorld.z)};
    const float originF[3] = {static_cast<float>(part.origin[0]), static_cast<float>(part.origin[1]),
                              static_cast<float>(part.origin[2])};
    const float focal = static_cast<float>(camera.projection[0]);
    double score = 0.0;
    for (std::uint32_t i = 0; i < part.vertexCount; ++i) {
        const Float4& v = part.vertices[i];
        // Vertices are stored relative to the part's origin, unlike the observed points, so the
        // origin is added back before the camera transform.
        const double p[3] = {double(v.x) + part.origin[0], double(v.y) + part.origin[1], double(v.z) + part.origin[2]};
        const Vector3 inCamera = cameraFromWorld.apply({p[0], p[1], p[2]});
        const double X[3] = {inCamera.x, inCamera.y, inCamera.z};
        const double depth = depthOf(camera, X);
        if (!(depth > 0.0))
            continue;
        float d[3] = {centre[0] - (v.x + originF[0]), centre[1] - (v.y + originF[1]), centre[2] - (v.z + originF[2])};
        const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Rounded to float, a vertex and the camera centre can coincide even with a positive
        // depth. The direction then stays zero and the vertex adds nothing, where a division would
        // give NaN and spoil the whole sum.
        if (length != 0.0f)
            for (float& e : d)
                e /= length;
        const Float4& n = part.normals[i];
        // A vertex facing away has a negative cosine; without the clamp, the squaring below would
        // count it as if it faced the camera.
        const float c = std::max(0.0f, n.x * d[0] + n.y * d[1] + n.z * d[2]);
        const float D = c / static_cast<float>(depth) * focal;
        // With c = 0.5, depth 2 and focal length 1000, D is 250 and the vertex adds 62500.
        score += static_cast<double>(D * D);
    }
    return score;
}

// Checks the whole input before the parallel part starts, because the two score functions index
// the arrays without checking pointers or camera numbers themselves.
HRESULT scorePartCameras(const PartScoringInput& part, CameraScorePair* scores)
{
    const std::uint32_t n = part.candidateCount;
    if (n == 0)
        return S_OK;
    if (!scores || !part.candidates || !part.cameras || !part.observationTable ||
        (part.vertexCount && (!part.vertices || !part.normals)) || (part.pointCount && !part.points) ||
        (part.observationCount && !part.observationList))
        return E_POINTER;
    for (std::uint32_t s = 0; s < n; ++s)
        if (part.candidates[s] >= part.cameraCount)
            return E_INVALIDARG;
    return parallelFor(part.team, n, 1, [&](std::uint64_t s, int) -> HRESULT {
        const auto slot = static_cast<std::uint32_t>(s);
        const double p = primaryCameraScore(part, slot);
        // The comparison is exact on purpose: one counted point is enough to keep the primary
        // score. The fallback slot is then a plain 0.
        const double f = p == 0.0 ? fallbackCameraScore(part, slot) : 0.0;
        scores[slot] = {p, f};
        return S_OK;
    });
}

} // namespace vm

namespace vm {

namespace {

// Owns its arrays, so the caller may free or change its own after init. Nothing alters the buffers
// afterwards, which keeps the handed-out pointers valid for the life of the object.
class MemoryObservationSource final : public ComObject<MemoryObservationSource, ICameraObservationSource> {
public:
    HRESULT init(const CameraObservationEntry* table, std::uint32_t cameraCount, const Float4* points,
                 std::uint32_t pointCount, const std::uint32_t* list, std::uint32_t listCount)
    {
        if ((cameraCount && !table) || (pointCount && !points) || (listCount && !list))
            return E_POINTER;
        VM_RETURN_IF_FAILED(table_.assign(table, cameraCount));
        VM_RETURN_IF_FAILED(points_.assign(points, pointCount));
        return list_.assign(list, listCount);
    }

    HRESULT getObservationTable(const CameraObservationEntry** table, std::uint32_t* cameraCount) override
    {
        if (!table || !cameraCount)
            return E_POINTER;
        *table = table_.data();
        *cameraCount = static_cast<std::uint32_t>(table_.size());
        return S_OK;
    }
    HRESULT getObservedPoints(const Float4** points, std::uint32_t* count) override
    {
        if (!points || !count)
            return E_POINTER;
        *points = points_.data();
        *count = static_cast<std::uint32_t>(points_.size());
        return S_OK;
    }
    HRESULT getObservationList(const std::uint32_t** list, std::uint32_t* count) override
    {
        if (!list || !count)
            return E_POINTER;
        *list = list_.data();
        *count = static_cast<std::uint32_t>(list_.size());
        return S_OK;
    }

private:
    CountedBuffer<CameraObservationEntry> table_;
    CountedBuffer<Float4> points_;
    CountedBuffer<std::uint32_t> list_;
};

// The tie-point lists read in place: a camera record is an observation
// entry (its second word the camera) and a tie point an observed point.
static_assert(sizeof(TiePointObservations) == sizeof(CameraObservationEntry) &&
              offsetof(TiePointObservations, imageIndex) == offsetof(CameraObservationEntry, camera) &&
              offsetof(TiePointObservations, first) == offsetof(CameraObservationEntry, first) &&
              offsetof(TiePointObservations, count) == offsetof(CameraObservationEntry, count));
// getObservedPoints reads tie points as Float4, so the two need the same stride and their
// coordinates in the same order.
static_assert(sizeof(TiePoint) == sizeof(Float4));

// Copies nothing: the reference held on the lists keeps the arrays behind the returned pointers
// alive, and the getters only adapt types and counts.
class TiePointObservationSource final : public ComObject<TiePointObservationSource, ICameraObservationSource> {
public:
    HRESULT init(IPointListsView* lists)
    {
        if (!lists)
            return E_POINTER;
        lists_.retain(lists);
        return S_OK;
    }

    HRESULT getObservationTable(const CameraObservationEntry** table, std::uint32_t* cameraCount) override
    {
        if (!table || !cameraCount)
            return E_POINTER;
        const TiePointObservations* records = nullptr;
        VM_RETURN_IF_FAILED(lists_->GetCameraRecords(&records, cameraCount));
        *table = reinterpret_cast<const CameraObservationEntry*>(records);
        return S_OK;
    }
    HRESULT getObservedPoints(const Float4** points, std::uint32_t* count) override
    {
        if (!points || !count)
            return E_POINTER;
        const TiePoint* tiePoints = nullptr;
        VM_RETURN_IF_FAILED(lists_->GetPoints(&tiePoints, count));
        *points = reinterpret_cast<const Float4*>(tiePoints);
        return S_OK;
    }
    HRESULT getObservationList(const std::uint32_t** list, std::uint32_t* count) override
    {
        if (!list || !count)
            return E_POINTER;
        std::uint64_t n = 0;
        VM_RETURN_IF_FAILED(lists_->GetIndices(list, &n));
        // The lists count in 64 bits, the interface in 32. A larger count is refused rather than
        // truncated, and the caller's count is then left as it was.
        if (n > UINT32_MAX)
            return E_INVALIDARG;
        *count = static_cast<std::uint32_t>(n);
        return S_OK;
    }

private:
    Holder<IPointListsView> lists_;
};

} // namespace

HRESULT createTiePointObservationSource(ICameraObservationSource** out, IPointListsView* lists)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ICameraObservationSource, TiePointObservationSource>(out, lists);
}

HRESULT createCameraObservationSource(ICameraObservationSource** out, const CameraObservationEntry* table,
                                      std::uint32_t cameraCount, const Float4* points, std::uint32_t pointCount,
                                      const std::uint32_t* list, std::uint32_t listCount)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ICameraObservationSource, MemoryObservationSource>(out, table, cameraCount, points, pointCount,
                                                                           list, listCount);
}

// The pointers put into the result are borrowed, from the source or from the result's own
// emptyTable, and no reference to the source is taken. The source must therefore outlive the
// result.
HRESULT readPassObservations(ICameraObservationSource* source, std::uint32_t cameraCount, PassObservations& out)
{
    out = PassObservations{};
    if (!source) {
        VM_RETURN_IF_FAILED(out.emptyTable.reallocate(cameraCount));
        // Each entry names its own camera, so primaryCameraScore does not answer with E_FAIL, and
        // its count of 0 yields a score of 0.0, which leads to the fallback.
        for (std::uint32_t c = 0; c < cameraCount; ++c)
            out.emptyTable[c] = {0, c, 0, 0};
        out.table = out.emptyTable.data();
        return S_OK;
    }
    std::uint32_t count = 0;
    VM_RETURN_IF_FAILED(source->getObservationTable(&out.table, &count));
    // The table is later indexed by camera number with no check against its length, so it must
    // have one entry per camera. On a mismatch the table pointer already fetched is dropped too.
    if (count != cameraCount) {
        out = PassObservations{};
        return E_FAIL;
    }
    VM_RETURN_IF_FAILED(source->getObservedPoints(&out.points, &out.pointCount));
    return source->getObservationList(&out.list, &out.listCount);
}

// The result keeps the order of the window records: scores[i] belongs to the camera of records[i],
// and a camera listed twice is scored twice.
HRESULT scoreBlockCameras(const BlockScoringFrame& frame, IAtlasPage* page, CountedBuffer<CameraScorePair>& scores)
{
    if (!page || !frame.observations)
        return E_POINTER;
    std::uint32_t recordCount = 0;
    const ImageWindowRecord* records = nullptr;
    VM_RETURN_IF_FAILED(page->GetWindowRecords(&recordCount, &records));
    // Sized before the early return, so a page without records yields an empty result and S_OK,
    // and its mesh is never loaded.
    VM_RETURN_IF_FAILED(scores.reallocateFilled(recordCount, 0));
    if (recordCount == 0)
        return S_OK;
    CountedBuffer<std::uint32_t> candidates;
    VM_RETURN_IF_FAILED(candidates.reallocate(recordCount));
    for (std::uint32_t i = 0; i < recordCount; ++i)
        candidates[i] = records[i].camera;

    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(page->loadMesh(mesh.put()));
    if (!mesh)
        return E_UNEXPECTED;
    Float4* positions = nullptr;
    std::uint32_t vertexCount = 0;
    VM_RETURN_IF_FAILED(mesh->getPositions(&positions, &vertexCount));
    MeshTriangle* triangles = nullptr;
    TriangleLayout layout{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &layout));
    const std::uint32_t triangleCount = layout.words[0];
    if ((vertexCount && !positions) || (triangleCount && !triangles))
        return E_UNEXPECTED;
    // The block's vertices relative to the part's origin, as the box and
    // the observed points are taken.
    CountedBuffer<Vector4f> vertices, normals;
    VM_RETURN_IF_FAILED(vertices.reallocate(vertexCount));
    VM_RETURN_IF_FAILED(normals.reallocate(vertexCount));
    const double* blockOrigin = mesh->getOrigin();
    // The difference of the origins is taken in double, then added per vertex. With a block origin
    // of 10, a part origin of 8 and a position of 0.5, the vertex lands at 2.5.
    const double shift[3] = {blockOrigin[0] - frame.origin[0], blockOrigin[1] - frame.origin[1],
                             blockOrigin[2] - frame.origin[2]};
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        const Float4& p = positions[i];
        vertices[i] = {float(double(p.x) + shift[0]), float(double(p.y) + shift[1]), float(double(p.z) + shift[2]), 1};
    }
    computeVertexNormals(vertexCount, vertices.data(), triangleCount, triangles, normals.data());

    const PassObservations& seen = *frame.observations;
    // Holds only pointers into the local buffers and the observations, so vertices, normals and
    // candidates must stay alive until scorePartCameras returns.
    PartScoringInput part;
    part.cameras = frame.cameras;
    part.cameraCount = frame.cameraCount;
    part.observationTable = seen.table;
    part.points = seen.points;
    part.pointCount = seen.pointCount;
    part.observationList = seen.list;
    part.observationCount = seen.listCount;
    // The box is relative to the part's origin and in the axes of boxFrame, so frame.origin and
    // frame.boxFrame have to belong to the same part as the page.
    const Box box = page->GetPageBox();
    const float lo[4] = {box.min.x, box.min.y, box.min.z, box.min.w};
    const float hi[4] = {box.max.x, box.max.y, box.max.z, box.max.w};
    std::copy(lo, lo + 4, part.scoringBoxMin);
    std::copy(hi, hi + 4, part.scoringBoxMax);
    std::copy(frame.boxFrame, frame.boxFrame + 9, part.boxFrame);
    std::copy(frame.origin, frame.origin + 3, part.origin);
    static_assert(sizeof(Vector4f) == sizeof(Float4));
    part.vertices = reinterpret_cast<const Float4*>(vertices.data());
    part.normals = reinterpret_cast<const Float4*>(normals.data());
    part.vertexCount = vertexCount;
    part.candidates = candidates.data();
    part.candidateCount = recordCount;
    part.team = frame.team;
    return scorePartCameras(part, scores.data());
}

} // namespace vm
