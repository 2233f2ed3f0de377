/*
 * Presents a plain box and a table of camera descriptions as a depth-sample source, so code
 * written against that interface can run without any depth samples. The factory checks its
 * arguments and creates the object, whose init copies the box into one leaf and turns each camera
 * into a record in the rotated frame. After that the getters only read this stored state; neither
 * the box pointer nor the camera table is kept.
 */
#include "applications/mvs/surface/sparse_camera_source.h"

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/math/pinhole_camera.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace vm {
namespace {

// Pointers handed out by the getters point into the object itself, so they must not be used after
// its last release.
class SparseCameraSource final : public ComObject<SparseCameraSource, IDepthSampleSource> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<IDepthSampleSource, ILeafBlockSource>(this, iid, out);
    }

    // The tree is a single leaf: root 0 is that leaf, and with no nodes or blocks there is nothing
    // to descend into.
    const DepthSampleLeaf* getLeaf(std::uint32_t index) override { return index == 0 ? &box_ : nullptr; }
    const DepthSampleBlock* getBlock(std::uint32_t) override { return nullptr; }
    std::int32_t getRoot() override { return 0; }
    std::uint32_t getPieceId(std::uint32_t) override { return 0; }
    std::uint32_t getLeafCount() override { return 1; }
    std::uint32_t getNodeCount() override { return 0; }
    std::uint32_t getBlockCount() override { return 0; }
    std::uint32_t getCameraCount() override { return std::uint32_t(cameras_.size()); }
    // Keys equal indices because init stores i as both; the key is passed through without a range
    // check.
    std::uint32_t getCameraOfKey(std::uint32_t key) override { return key; }
    const float* getRotation() override { return rotation_; }
    const double* getOrigin() override { return origin_; }
    const DepthSampleNode* getNode(std::uint32_t) override { return nullptr; }
    const DepthSampleCamera* getCamera(std::uint32_t index) override
    {
        return index < cameras_.size() ? &cameras_[index] : nullptr;
    }
    // Succeeds with a null object, so callers must test the pointer and not just the result code.
    HRESULT getDataObject(std::uint32_t, IDepthResult** out) override
    {
        if (out)
            *out = nullptr;
        return S_OK;
    }
    HRESULT regionBoundsInFrame(const ReconstructionRegionBox* region, RegionInFrame* out) override
    {
        if (!region)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = regionInFrame(*region, origin_, rotation_);
        return S_OK;
    }
    // Writes nothing to the stream; there are no samples to store.
    HRESULT writeDepthSamples(IStream* stream) override { return stream ? S_OK : E_INVALIDARG; }

    HRESULT init(const Vector4f* box, ICameraImageSource* table, const float* rotation)
    {
        static constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        // Nine floats, row by row; a null rotation means identity.
        std::memcpy(rotation_, rotation ? rotation : kIdentity, sizeof rotation_);
        std::memset(&box_, 0, sizeof box_);
        // The box is copied as given and not turned by the rotation, unlike the cameras below.
        box_.boxMin = box_.cellMin = box[0];
        box_.boxMax = box_.cellMax = box[1];
        const float dx = box[1].x - box[0].x, dy = box[1].y - box[0].y, dz = box[1].z - box[0].z;
        // Serves as every camera's depth limit: a 3 x 4 x 12 box gives 13.
        const float diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
        const std::uint32_t count = table->GetCount();
        VM_RETURN_IF_FAILED(cameras_.reallocate(count));
        // Fields not assigned in the loop stay zero.
        std::memset(cameras_.data(), 0, std::size_t(count) * sizeof(DepthSampleCamera));
        for (std::uint32_t i = 0; i < count; ++i) {
            CameraDescription description{};
            CameraUsage usage{};
            VM_RETURN_IF_FAILED(table->GetCameraDescription(std::int32_t(i), nullptr, 1, &description));
            VM_RETURN_IF_FAILED(table->GetCameraUsage(std::int32_t(i), &usage));
            const PinholeCamera camera{description.undistortedMatrix, description.rotation, description.translation};
            CameraMatrixBlock block{};
            VM_RETURN_IF_FAILED(invertCameraMatrices(camera, block));
            DepthSampleCamera& record = cameras_[i];
            // Rotates each column of the back-projection; column 2, for example, starts at float 8
            // in both arrays. The origin is zero, so no translation is applied.
            for (int column = 0; column < 4; ++column) {
                const float* v = block.backProjection + 4 * column;
                float* o = record.rows + 4 * column;
                for (int row = 0; row < 3; ++row)
                    o[row] = rotation_[3 * row] * v[0] + rotation_[3 * row + 1] * v[1] + rotation_[3 * row + 2] * v[2];
                // Homogeneous part: 0 keeps the first three columns directions, 1 makes the last a
                // point.
                o[3] = column == 3 ? 1.0f : 0.0f;
            }
            record.pieceWidth = 1.0f;
            record.pieceHeight = 1.0f;
            record.window[0] = 0.0f;
            record.window[1] = 0.0f;
            record.window[2] = 1.0f;
            record.window[3] = 1.0f;
            record.depthLimit = diagonal;
            // Pieces are 1 wide and 1 high, so an image 640 wide has 640 of them across.
            record.piecesX = description.width;
            record.piecesY = description.height;
            record.cameraIndex = i;
            record.key = i;
            record.weight = usage.depthsWeight;
        }
        return S_OK;
    }

private:
    DepthSampleLeaf box_{};
    double origin_[3] = {0.0, 0.0, 0.0};
    CountedBuffer<DepthSampleCamera> cameras_;
    float rotation_[9] = {};
};

} // namespace

HRESULT createSparseCameraSource(IDepthSampleSource** out, const Vector4f box[2], ICameraImageSource* cameras,
                                 const float* rotation)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The output is already null here, so a caller passing a null box or table does not keep a
    // stale pointer.
    if (!box || !cameras)
        return E_POINTER;
    return createObject<IDepthSampleSource, SparseCameraSource>(out, box, cameras, rotation);
}

} // namespace vm
