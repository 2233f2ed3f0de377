/*
 * Derives a near and a far depth for each image from the tie points observed in it, and answers
 * camera queries by forwarding them to the source it was built on. On creation, each observation
 * list is projected through its image's camera by a parallel loop, and the depths that land in the
 * image are reduced to one range. A serial pass then places the results by image, gives images
 * without a range an average one and widens very narrow ranges. A near depth of exactly zero marks
 * an image without a range throughout. After that the ranges are only read.
 */
#include "applications/mvs/colour/image_depth_ranges.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/geometry/value_selection.h"
#include "applications/core/math/camera_matrix_block.h"
#include "applications/mvs/colour/colour_threads.h"
#include "applications/mvs/colour/vertex_colour_accumulation.h"
#include "applications/mvs/depthmaps/mvs_camera.h"

namespace vm {

namespace {

class ImageDepthRanges final : public ComObject<ImageDepthRanges, IImageDepthRanges> {
public:
    HRESULT init(ICameraImageSource* cameras, IPointListsView* tiePoints);

    std::uint32_t GetCount() override { return cameras_->GetCount(); }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3* originOffset, std::uint32_t downscale,
                                 CameraDescription* out) override
    {
        return cameras_->GetCameraDescription(index, originOffset, downscale, out);
    }
    HRESULT GetCameraUsage(std::int32_t index, CameraUsage* out) override
    {
        return cameras_->GetCameraUsage(index, out);
    }
    CameraModelCode GetPixelModelCode() override { return cameras_->GetPixelModelCode(); }

    HRESULT getDepthRange(std::uint32_t image, float* nearDepth, float* farDepth) override
    {
        // Either output pointer may be null when the caller wants just one of the two depths.
        if (image >= ranges_.size())
            return E_INVALIDARG;
        if (nearDepth)
            *nearDepth = ranges_[image].nearDepth;
        if (farDepth)
            *farDepth = ranges_[image].farDepth;
        return S_OK;
    }

private:
    HRESULT estimate(const TiePointObservations& list, const TiePoint* points, std::uint32_t pointCount,
                     const std::uint32_t* indices, std::uint64_t indexCount, CountedBuffer<float>& scratch,
                     DepthRange& out);

    // Retained by init, because the camera queries are forwarded to it for as long as this object
    // lives.
    Holder<ICameraImageSource> cameras_;
    CountedBuffer<DepthRange> ranges_;
};

HRESULT ImageDepthRanges::estimate(const TiePointObservations& list, const TiePoint* points,
                                   std::uint32_t pointCount, const std::uint32_t* indices,
                                   std::uint64_t indexCount, CountedBuffer<float>& scratch, DepthRange& out)
{
    // An empty list leaves out as the caller seeded it.
    if (list.count == 0)
        return S_OK;
    // The sum is formed in 64 bits, so a large first plus count cannot wrap round and pass the
    // test.
    if (std::uint64_t(list.first) + list.count > indexCount)
        return E_FAIL;
    CameraDescription description{};
    VM_RETURN_IF_FAILED(cameras_->GetCameraDescription(static_cast<std::int32_t>(list.imageIndex), nullptr, 1,
                                                       &description));
    CameraUsage usage{};
    VM_RETURN_IF_FAILED(cameras_->GetCameraUsage(static_cast<std::int32_t>(list.imageIndex), &usage));
    MvsCamera record;
    VM_RETURN_IF_FAILED(setupDepthCamera(&record, list.imageIndex, description, usage, 0));
    const CameraMatrixBlock& block = record.derived;
    // The buffer belongs to one worker and is kept from list to list, so it grows only when a
    // longer list arrives. Its old contents are not needed.
    if (scratch.size() < list.count)
        VM_RETURN_IF_FAILED(scratch.reallocate(list.count < 4 ? 4 : list.count));
    const float* c = block.projection;
    const auto width = static_cast<float>(description.width);
    const auto height = static_cast<float>(description.height);
    std::uint64_t m = 0;
    for (std::uint32_t i = 0; i < list.count; ++i) {
        const std::uint32_t index = indices[list.first + i];
        if (index >= pointCount)
            return E_FAIL;
        const TiePoint& p = points[index];
        const auto [qx, qy, w] = projectByBlock(c, p.x, p.y, p.z);
        // Written as a negation so that a NaN is rejected along with points at or behind the
        // camera plane; it also keeps the divisions below from dividing by zero.
        if (!(w > 0.0f))
            continue;
        // The quotients are tested as floats, which is what truncation
        // toward zero accepts (a pixel column of 0 holds -0.9 too).
        const float u = qx / w;
        const float v = qy / w;
        if (!(u > -1.0f && v > -1.0f && u < width && v < height))
            continue;
        // The depth kept is w itself. At most one is stored per observation, so m stays within the
        // size ensured above.
        scratch[m++] = w;
    }
    // When no point was accepted, m is 0 and the range becomes {0, 0}, which init later replaces
    // with the average.
    out = depthRangeOfDepths(scratch.data(), m);
    return S_OK;
}

HRESULT ImageDepthRanges::init(ICameraImageSource* cameras, IPointListsView* tiePoints)
{
    if (!cameras || !tiePoints)
        return E_INVALIDARG;
    cameras_.retain(cameras);
    const std::uint32_t imageCount = cameras->GetCount();
    VM_RETURN_IF_FAILED(ranges_.reallocate(imageCount));
    for (std::uint32_t i = 0; i < imageCount; ++i)
        ranges_[i] = {0.0f, 0.0f};

    const TiePointObservations* lists = nullptr;
    std::uint32_t listCount = 0;
    VM_RETURN_IF_FAILED(tiePoints->GetCameraRecords(&lists, &listCount));
    const TiePoint* points = nullptr;
    std::uint32_t pointCount = 0;
    const std::uint32_t* indices = nullptr;
    std::uint64_t indexCount = 0;
    // Without lists the arrays are never requested: the loop below has no iterations and every
    // image keeps {0, 0}.
    if (listCount != 0) {
        VM_RETURN_IF_FAILED(tiePoints->GetPoints(&points, &pointCount));
        VM_RETURN_IF_FAILED(tiePoints->GetIndices(&indices, &indexCount));
    }
    // Checked before the parallel loop, whose body uses imageIndex to index ranges_ without a test
    // of its own.
    for (std::uint32_t l = 0; l < listCount; ++l)
        if (lists[l].imageIndex >= imageCount)
            return E_INVALIDARG;
    // One scratch buffer per worker; each list's range goes to its own slot
    // and the slots are placed in list order afterwards.
    const std::uint32_t workers = colouringThreadCount();
    CountedBuffer<DepthRange> found;
    VM_RETURN_IF_FAILED(found.reallocate(listCount));
    CountedBuffer<float>* scratch = new (std::nothrow) CountedBuffer<float>[workers];
    if (!scratch)
        return E_OUTOFMEMORY;
    // Workers only read ranges_ and write to found[l], so two lists naming the same image do not
    // collide. The scratch buffer is picked by worker index, not by list.
    const HRESULT hr = parallelLoop(listCount, LoopSchedule::kDynamic, [&](std::uint64_t l) {
        found[l] = ranges_[lists[l].imageIndex];
        return estimate(lists[l], points, pointCount, indices, indexCount, scratch[loopWorkerIndex()], found[l]);
    });
    // Freed before the result is examined, so a failed list does not leak the buffers.
    delete[] scratch;
    VM_RETURN_IF_FAILED(hr);
    // When several lists name one image, the last non-empty one wins. Empty lists are skipped
    // because their slot still holds the initial {0, 0}, which would wipe out a range placed by an
    // earlier list.
    for (std::uint32_t l = 0; l < listCount; ++l)
        if (lists[l].count != 0)
            ranges_[lists[l].imageIndex] = found[l];
    if (imageCount == 0)
        return S_OK;
    // The sums run in image order so that the result never depends on how
    // the lists were scheduled.
    float averageRange = 0.0f;
    float averageNear = 0.0f;
    for (std::uint32_t i = 0; i < imageCount; ++i) {
        // The exact comparison works because depthRangeOfDepths returns either zeros or a near
        // depth of at least 0.001.
        if (ranges_[i].nearDepth == 0.0f)
            continue;
        averageRange += ranges_[i].farDepth - ranges_[i].nearDepth;
        averageNear += ranges_[i].nearDepth;
    }
    averageRange /= static_cast<float>(imageCount);
    averageNear /= static_cast<float>(imageCount);
    for (std::uint32_t i = 0; i < imageCount; ++i) {
        if (ranges_[i].nearDepth == 0.0f)
            ranges_[i] = {averageNear, averageNear + averageRange};
    }
    // With an average range of 10, an image spanning 4 to 4.5 falls below the limit of 1 and
    // becomes 4 to 14. If no image had a range, the average is 0, the strict comparison fails and
    // all stay {0, 0}.
    for (std::uint32_t i = 0; i < imageCount; ++i) {
        if (ranges_[i].farDepth - ranges_[i].nearDepth < 0.1f * averageRange)
            ranges_[i].farDepth = ranges_[i].nearDepth + averageRange;
    }
    return S_OK;
}

} // namespace

// Up to 10 depths give their plain minimum and maximum; more give order statistics, so a few
// outliers do not set the range. The result is then widened: depths from 2 to 10 become {0.2, 15}.
DepthRange depthRangeOfDepths(float* depths, std::uint64_t m)
{
    if (m == 0)
        return {0.0f, 0.0f};
    float nearDepth = 0.0f;
    float farDepth = 0.0f;
    if (m <= 10) {
        nearDepth = farDepth = depths[0];
        for (std::uint64_t i = 1; i < m; ++i) {
            nearDepth = depths[i] < nearDepth ? depths[i] : nearDepth;
            farDepth = depths[i] > farDepth ? depths[i] : farDepth;
        }
    } else {
        const float mf = static_cast<float>(m);
        // selectNthFloat counts from 1.
        const auto kNear = static_cast<std::uint64_t>(mf * 0.05f);
        nearDepth = *selectNthFloat(kNear + 1, depths, m);
        const auto kFar = static_cast<std::uint64_t>(mf * 0.9f);
        farDepth = *selectNthFloat(kFar + 1, depths, m);
    }
    farDepth *= 1.5f;
    nearDepth *= 0.1f;
    // Limits the far to near ratio to 10000: a smallest depth of 0.01 and a largest of 100 scale
    // to 0.001 and 150, and near is raised to 0.015.
    if (nearDepth < farDepth / 10000.0f)
        nearDepth = farDepth / 10000.0f;
    // Reached only when the scaled far depth is below about 10, since near is at least far / 10000
    // here. Depths from 0.005 to 4 give near 0.0006, so the image counts as having no range.
    if (nearDepth < 0.001f)
        return {0.0f, 0.0f};
    return {nearDepth, farDepth};
}

HRESULT createImageDepthRanges(IImageDepthRanges** out, ICameraImageSource* cameras, IPointListsView* tiePoints)
{
    if (!out)
        return E_POINTER;
    return createObject<IImageDepthRanges, ImageDepthRanges>(out, cameras, tiePoints);
}

} // namespace vm
