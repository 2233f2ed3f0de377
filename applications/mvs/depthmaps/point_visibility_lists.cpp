/*
 * Turns a component's reconstructed points into flat arrays that say which points each camera
 * observes, and inverts them into which cameras observe each point. A builder drops invalid
 * points, places the rest in a frame, counts observations per camera, then fills one shared index
 * array in which each camera owns a run given by first and count. The inverse lists are derived
 * from any finished object through its interface getters, so they don't touch the component again.
 * Two free functions serve later steps: one tests whether a camera observes a point inside an
 * oriented box, the other picks cameras up to a memory budget.
 */
#include "applications/mvs/depthmaps/point_visibility_lists.h"

#include "applications/core/math/matrix.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/document/component/component.h"

#include <cstring>

namespace vm {

// Hands out a pointer into the array's own storage, not a copy, so it is good only while these
// arrays live and are not reallocated. The same holds for the two getters below.
HRESULT PointListArrays::getPoints(const TiePoint** out, std::uint32_t* count) const
{
    if (!out || !count)
        return E_POINTER;
    *out = points.data();
    *count = static_cast<std::uint32_t>(points.size());
    return S_OK;
}

HRESULT PointListArrays::getIndices(const std::uint32_t** out, std::uint64_t* count) const
{
    if (!out || !count)
        return E_POINTER;
    *out = indices.data();
    *count = indices.size();
    return S_OK;
}

HRESULT PointListArrays::getCameraRecords(const TiePointObservations** out, std::uint32_t* count) const
{
    if (!out || !count)
        return E_POINTER;
    *out = records.data();
    *count = static_cast<std::uint32_t>(records.size());
    return S_OK;
}

namespace {

// Every pass over the component's points must use this same test. Output positions and point
// numbers both come from counting the points that pass, so a differing filter would shift the
// indices against the points.
bool isValidPoint(const TrackPoint& point) { return (point.pointFlags & 2u) == 0; }

// The matrix from the component's frame into the pose's, inverted: the
// points go from the pose's frame back into the component's.
Matrix4 inversePoseMatrix(const SimilarityTransform& c, const SimilarityTransform& o)
{
    // The inverse pose: R_o^T, 1 / s_o, -(1 / s_o) R_o^T t_o.
    double inverseTranslation[3];
    // Reads the translation as three consecutive doubles starting at x, so x, y and z must stay
    // adjacent in that order.
    for (int r = 0; r < 3; ++r) {
        double sum = 0;
        for (int k = 0; k < 3; ++k)
            sum += o.rotation(k, r) * (&o.translation.x)[k];
        inverseTranslation[r] = -sum / o.scale;
    }
    // m is the component's similarity applied after the inverse pose, so its inverse undoes the
    // component's similarity and then applies the pose. With identity rotations, component scale 2
    // without translation, and pose scale 4 with translation x = 1, m maps x to 0.5x - 0.5 and the
    // result maps x to 2x + 1.
    Matrix4 m{};
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += c.rotation(r, k) * o.rotation(col, k);
            m(r, col) = c.scale / o.scale * sum;
        }
        double t = 0;
        for (int k = 0; k < 3; ++k)
            t += c.rotation(r, k) * inverseTranslation[k];
        m(r, 3) = c.scale * t + (&c.translation.x)[r];
    }
    // The other three entries of the bottom row stay zero from the value initialisation, which
    // keeps m affine.
    m(3, 3) = 1.0;
    Matrix4 inverse = Matrix4::identity();
    (void)invertMatrix4(m, inverse);
    return inverse;
}

// The valid points in order, through `inverse` when a pose is given.
void placeTiePoints(const TrackPoint* points, std::uint64_t n, const Matrix4* inverse, PointListArrays& arrays)
{
    // p advances only for valid points, so the output is packed. It must hold as many elements as
    // there are valid points, which build arranges beforehand.
    std::uint64_t p = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!isValidPoint(points[i]))
            continue;
        const double* X = points[i].position;
        // Positions are homogeneous: (2, 4, 6, 2) becomes (1, 2, 3). The division is done in
        // double and narrowed to float only when stored.
        const double x = X[0] / X[3], y = X[1] / X[3], z = X[2] / X[3];
        TiePoint& out = arrays.points[p++];
        if (!inverse) {
            out = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 1.0f};
            continue;
        }
        const Matrix4& v = *inverse;
        double q[4];
        for (int r = 0; r < 4; ++r)
            q[r] = v(r, 0) * x + v(r, 1) * y + v(r, 2) * z + v(r, 3);
        out = {static_cast<float>(q[0] / q[3]), static_cast<float>(q[1] / q[3]), static_cast<float>(q[2] / q[3]), 1.0f};
    }
}

// Each camera's record counted over the valid points' observations (every
// camera index checked), then laid out after the previous one with its
// count back at zero.
HRESULT countCameraObservations(const TrackPoint* points, std::uint64_t n, std::uint32_t cameraCount,
                                PointListArrays& arrays)
{
    // Record j describes camera j, so a record's position and its image index agree;
    // cameraSeesRegion relies on that.
    for (std::uint32_t j = 0; j < cameraCount; ++j)
        arrays.records[j] = {j, j, 0, 0};
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!isValidPoint(points[i]))
            continue;
        const TrackPoint& point = points[i];
        // A missing observation array is an error only when the point claims observations; a valid
        // point with none is kept and simply adds to no camera.
        if (point.observationCount > 0 && !point.observations)
            return E_FAIL;
        for (std::uint32_t k = point.observationCount; k-- > 0;) {
            const std::uint32_t camera = point.observations[k].cameraIndex;
            if (camera >= cameraCount)
                return E_FAIL;
            ++arrays.records[camera].count;
        }
    }
    // Turns counts into run starts: counts 2, 0, 3 give first 0, 2, 2. The counts go back to zero
    // because fillCameraIndices uses them as write cursors and so restores them.
    std::uint64_t running = 0;
    for (std::uint32_t j = 0; j < cameraCount; ++j) {
        arrays.records[j].first = static_cast<std::uint32_t>(running);
        running += arrays.records[j].count;
        arrays.records[j].count = 0;
    }
    return S_OK;
}

// The point numbers in each camera's run, a point's observations last
// first.
void fillCameraIndices(const TrackPoint* points, std::uint64_t n, PointListArrays& arrays)
{
    // Numbers the valid points exactly as placeTiePoints packs them: if the second of three points
    // is invalid, the third gets number 1.
    std::uint32_t pointNumber = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!isValidPoint(points[i]))
            continue;
        const TrackPoint& point = points[i];
        for (std::uint32_t k = point.observationCount; k-- > 0;) {
            TiePointObservations& record = arrays.records[point.observations[k].cameraIndex];
            arrays.indices[std::uint64_t{record.first} + record.count++] = pointNumber;
        }
        ++pointNumber;
    }
}

// Filled once by build and only read afterwards. The factories hand an object out only after build
// has succeeded, so callers never see half-filled arrays.
class PointVisibilityLists final : public ComObject<PointVisibilityLists, IPointVisibilityLists, IImageByteSize> {
public:
    HRESULT GetPoints(const TiePoint** points, std::uint32_t* count) override
    {
        return arrays_.getPoints(points, count);
    }
    HRESULT GetIndices(const std::uint32_t** indices, std::uint64_t* count) override
    {
        return arrays_.getIndices(indices, count);
    }
    HRESULT GetCameraRecords(const TiePointObservations** records, std::uint32_t* count) override
    {
        return arrays_.getCameraRecords(records, count);
    }
    HRESULT Save(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        const std::uint32_t head[2] = {kPointVisibilityTag, kPointVisibilityVersion};
        std::uint32_t written = 0;
        const HRESULT hr = stream->Write(head, sizeof head, &written);
        if (FAILED(hr))
            return hr;
        // A stream may report success yet take fewer bytes, so the written count is checked as
        // well.
        if (written != sizeof head)
            return E_FAIL;
        // The arrays go out as points, records, indices, which differs from the getter order; a
        // reader has to take them in this sequence.
        VM_RETURN_IF_FAILED(writeStreamArray(stream, arrays_.points));
        VM_RETURN_IF_FAILED(writeStreamArray(stream, arrays_.records));
        return writeStreamArray(stream, arrays_.indices);
    }
    std::uint64_t getByteSize() override
    {
        // Counts array elements only, without the tag and version that Save writes. The factors
        // are element sizes in bytes and must follow any change to the element types.
        return 16 * arrays_.points.size() + 16 * arrays_.records.size() + 4 * arrays_.indices.size();
    }

    HRESULT build(IComponent* component, const SimilarityTransform* pose)
    {
        if (!component)
            return E_INVALIDARG;
        const std::uint32_t cameraCount = component->getCameraCount();
        TrackPoint* points = nullptr;
        std::int32_t pointCount = 0;
        VM_RETURN_IF_FAILED(component->getPoints(&points, &pointCount));
        if (pointCount < 0 || (pointCount > 0 && !points))
            return E_FAIL;
        const auto n = static_cast<std::uint64_t>(pointCount);
        // A first pass finds the exact array sizes, since the later passes write by position and
        // never grow an array.
        std::uint64_t validCount = 0;
        std::uint64_t observations = 0;
        for (std::uint64_t i = 0; i < n; ++i)
            if (isValidPoint(points[i])) {
                ++validCount;
                observations += points[i].observationCount;
            }
        if (validCount > 0xFFFFFFFFu)
            return E_OUTOFMEMORY;
        VM_RETURN_IF_FAILED(arrays_.points.reallocate(validCount));
        VM_RETURN_IF_FAILED(arrays_.records.reallocate(cameraCount));
        VM_RETURN_IF_FAILED(arrays_.indices.reallocate(observations));

        // Without a pose the component's similarity isn't consulted and the points keep their own
        // coordinates.
        Matrix4 inverse = Matrix4::identity();
        if (pose)
            inverse = inversePoseMatrix(*component->getSimilarity(), *pose);
        placeTiePoints(points, n, pose ? &inverse : nullptr, arrays_);
        VM_RETURN_IF_FAILED(countCameraObservations(points, n, cameraCount, arrays_));
        fillCameraIndices(points, n, arrays_);
        return S_OK;
    }

private:
    PointListArrays arrays_;
};

class PointCameraLists final : public ComObject<PointCameraLists, IPointCameraLists> {
public:
    HRESULT GetPoints(const TiePoint** points, std::uint32_t* count) override
    {
        return lists_->GetPoints(points, count);
    }
    HRESULT GetIndices(const std::uint32_t** indices, std::uint64_t* count) override
    {
        return lists_->GetIndices(indices, count);
    }
    HRESULT GetCameraRecords(const TiePointObservations** records, std::uint32_t* count) override
    {
        return lists_->GetCameraRecords(records, count);
    }
    HRESULT GetReserved() override { return E_NOTIMPL; }
    const PointCameraArrays* GetPointCameras() override { return &arrays_; }

    // Inverts camera-to-points into point-to-cameras by a counting sort. If camera 0 sees points 0
    // and 2, camera 1 sees point 2, and there are three points, the entries become {0, 1}, {1, 0},
    // {1, 2} and the cameras 0, 0, 1, 0xFFFFFFFF.
    HRESULT init(IPointVisibilityLists* lists)
    {
        if (!lists)
            return E_INVALIDARG;
        // Keeps the source lists for as long as this object lives, because the three getters above
        // forward to them.
        lists_ = Holder<IPointVisibilityLists>(lists);
        const TiePoint* points = nullptr;
        std::uint32_t pointCount = 0;
        const std::uint32_t* indices = nullptr;
        std::uint64_t indexCount = 0;
        const TiePointObservations* records = nullptr;
        std::uint32_t recordCount = 0;
        VM_RETURN_IF_FAILED(lists->GetPoints(&points, &pointCount));
        VM_RETURN_IF_FAILED(lists->GetIndices(&indices, &indexCount));
        VM_RETURN_IF_FAILED(lists->GetCameraRecords(&records, &recordCount));
        // The lists may come from any implementation of the interface, so run bounds and point
        // numbers are checked before the passes below use them as subscripts. The sum is formed in
        // 64 bits so that it can't wrap.
        for (std::uint32_t r = 0; r < recordCount; ++r) {
            if (std::uint64_t{records[r].first} + records[r].count > indexCount)
                return E_INVALIDARG;
            for (std::uint32_t k = 0; k < records[r].count; ++k)
                if (indices[records[r].first + k] >= pointCount)
                    return E_INVALIDARG;
        }
        if (indexCount >= 0xFFFFFFFFu)
            return E_OUTOFMEMORY;
        VM_RETURN_IF_FAILED(arrays_.entries.reallocate(pointCount));
        // One element more than there are indices: the last slot keeps 0xFFFFFFFF as an end mark,
        // so the array is never empty.
        VM_RETURN_IF_FAILED(arrays_.cameras.reallocate(indexCount + 1));
        for (std::uint32_t p = 0; p < pointCount; ++p)
            arrays_.entries[p] = {0xFFFFFFFFu, 0};
        for (std::uint64_t k = 0; k <= indexCount; ++k)
            arrays_.cameras[k] = 0xFFFFFFFFu;
        for (std::uint32_t r = 0; r < recordCount; ++r)
            for (std::uint32_t k = 0; k < records[r].count; ++k)
                ++arrays_.entries[indices[records[r].first + k]].count;
        // A point that no camera sees gets count 0 and the same first as the next point.
        std::uint32_t running = 0;
        for (std::uint32_t p = 0; p < pointCount; ++p) {
            arrays_.entries[p].first = running;
            running += arrays_.entries[p].count;
            arrays_.entries[p].count = 0;
        }
        // Walking the records in the same order as the counting pass leaves each point's cameras
        // in record order, while count climbs back to its total.
        for (std::uint32_t r = 0; r < recordCount; ++r)
            for (std::uint32_t k = 0; k < records[r].count; ++k) {
                TiePointTrack& entry = arrays_.entries[indices[records[r].first + k]];
                arrays_.cameras[std::uint64_t{entry.first} + entry.count++] = records[r].imageIndex;
            }
        return S_OK;
    }

private:
    Holder<IPointVisibilityLists> lists_;
    PointCameraArrays arrays_;
};

} // namespace

HRESULT createPointVisibilityLists(IPointVisibilityLists** out, IComponent* component)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<PointVisibilityLists> lists(new (std::nothrow) PointVisibilityLists);
    if (!lists)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(lists->build(component, nullptr));
    *out = lists.detach();
    return S_OK;
}

HRESULT createPointVisibilityListsInFrame(IPointVisibilityLists** out, IComponent* component,
                                          const SimilarityTransform* pose)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Refused here because build takes a null pose to mean that no transform is wanted.
    if (!pose)
        return E_INVALIDARG;
    Holder<PointVisibilityLists> lists(new (std::nothrow) PointVisibilityLists);
    if (!lists)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(lists->build(component, pose));
    *out = lists.detach();
    return S_OK;
}

HRESULT createPointCameraLists(IPointCameraLists** out, IPointVisibilityLists* lists)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IPointCameraLists, PointCameraLists>(out, lists);
}

// One observed point strictly inside the box is enough. The result is false from the start, so it
// also stays false on a later error or for a camera without observations.
HRESULT cameraSeesRegion(std::uint32_t position, const CameraRegionBox& region, IPointListsView* lists, bool* sees)
{
    if (!lists || !sees)
        return E_INVALIDARG;
    *sees = false;
    const TiePoint* points = nullptr;
    std::uint32_t pointCount = 0;
    const std::uint32_t* indices = nullptr;
    std::uint64_t indexCount = 0;
    const TiePointObservations* records = nullptr;
    std::uint32_t recordCount = 0;
    VM_RETURN_IF_FAILED(lists->GetCameraRecords(&records, &recordCount));
    if (position >= recordCount || records[position].imageIndex != position)
        return E_FAIL;
    VM_RETURN_IF_FAILED(lists->GetPoints(&points, &pointCount));
    const HRESULT hr = lists->GetIndices(&indices, &indexCount);
    VM_RETURN_IF_FAILED(hr);
    const TiePointObservations& record = records[position];
    if (std::uint64_t{record.first} + record.count > indexCount)
        return E_FAIL;
    const float* R = region.rotation;
    const float* h = region.halfExtents;
    std::uint32_t inside = 0;
    // The loop doesn't stop at the first hit, so a bad index later in the run still fails the
    // call.
    for (std::uint32_t k = 0; k < record.count; ++k) {
        const std::uint32_t index = indices[record.first + k];
        if (index >= pointCount)
            return E_FAIL;
        // The offset from the centre is taken in double and then projected on the rows of the
        // rotation, which are the box axes.
        const double d[3] = {double(points[index].x) - region.centre[0], double(points[index].y) - region.centre[1],
                             double(points[index].z) - region.centre[2]};
        float q[3];
        for (int r = 0; r < 3; ++r)
            q[r] = static_cast<float>(double(R[3 * r]) * d[0] + double(R[3 * r + 1]) * d[1] +
                                      double(R[3 * r + 2]) * d[2]);
        // Points on a face count as outside: with half extent 1, an offset of 0.5 passes and 1.0
        // doesn't. A zero half extent therefore contains nothing.
        if (-h[0] < q[0] && q[0] < h[0] && -h[1] < q[1] && q[1] < h[1] && -h[2] < q[2] && q[2] < h[2])
            ++inside;
    }
    *sees = inside != 0;
    return hr;
}

// Fills one batch and moves the position on, so repeated calls walk through the cameras. The
// previous contents of indices are discarded.
HRESULT selectCameraBatch(float budgetMiB, const MvsCameraArray& cameras, std::uint64_t* position,
                          GrowableArray<std::uint32_t>& indices)
{
    if (!position)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(indices.setSize(0));
    float sum = 0.0f;
    std::uint64_t i = *position;
    // The budget is tested before a camera is added, so the last one may overshoot it, and a
    // camera larger than a positive budget still gets a batch. At 2000 x 1000 pixels a camera
    // takes about 30.5 MiB, so a budget of 100 accepts four, about 122 MiB. A budget of zero takes
    // none.
    while (i < cameras.count && sum < budgetMiB) {
        const MvsCamera& camera = cameras.records[i];
        if (camera.selection.imageMeshing) {
            VM_RETURN_IF_FAILED(indices.push(static_cast<std::uint32_t>(i)));
            // In 64 bits: a window of 2^31 x 2^31 must not wrap the budget.
            const std::uint64_t bytes = std::uint64_t(static_cast<std::uint32_t>(camera.windowWidth)) *
                                        static_cast<std::uint32_t>(camera.windowHeight) * 16u;
            sum += static_cast<float>(double(bytes) * (1.0 / 1048576.0));
        }
        ++*position;
        ++i;
    }
    // Skips unselected cameras after the batch, so the position equals the camera count exactly
    // when no selected camera remains, and no empty batch follows.
    while (i < cameras.count && !cameras.records[i].selection.imageMeshing) {
        ++*position;
        ++i;
    }
    return S_OK;
}

} // namespace vm
