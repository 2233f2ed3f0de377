// The cameras of a component as frusta when their images are not in the
// project: the frustum comes from the camera record on a square image of
// side 1 instead of failing the export.
#include "applications/app/exports/model/model_export_job.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

class RecordCameras final : public ComObject<RecordCameras, IComponentCameras> {
public:
    std::vector<CameraRecord> records;
    std::uint32_t getCameraCount() override { return static_cast<std::uint32_t>(records.size()); }
    HRESULT getCamera(std::uint32_t index, CameraRecord* out) override
    {
        if (index >= records.size())
            return E_INVALIDARG;
        *out = records[index];
        return S_OK;
    }
    CameraModelCode getCameraModelCode() override { return 0x101; }
    const SimilarityTransform* getSimilarity() override { return &similarity_; }

private:
    SimilarityTransform similarity_ = SimilarityTransform::identity();
};

CameraRecord record(double focal, double cx, double cy, const Vector3& t, std::uint32_t input)
{
    CameraRecord r{};
    r.rotation = Matrix3::identity();
    r.rotation.m[4] = -1; // looking down
    r.rotation.m[8] = -1;
    r.translation = t;
    r.intrinsics.focal = focal;
    r.intrinsics.cx = cx;
    r.intrinsics.cy = cy;
    r.intrinsics.aspect = 1;
    r.inputIndex = input;
    return r;
}

TEST(FrustumCamerasTest, CamerasWithoutImagesTakeTheirRecordOnAUnitSquare)
{
    Holder<RecordCameras> cameras;
    ASSERT_EQ(S_OK, (createObject<RecordCameras, RecordCameras>(cameras.put())));
    // Synthetic projects give cameras principal points at the image centre
    // (0, 0) and inputs the project does not have.
    cameras->records = {record(1.2, 0, 0, {1, 2, 3}, 4), record(0.9, 0.1, -0.05, {0, 0, 10}, kNoCameraInput)};
    std::vector<FrustumCamera> out;
    ASSERT_EQ(S_OK, collectComponentFrustumCameras(cameras.get(), nullptr, out));
    ASSERT_EQ(2u, out.size());
    struct Expected {
        double k00, k02, k12, centre[3];
    } expected[] = {{1.2, 0.5, 0.5, {-1, 2, 3}}, {0.9, 0.6, 0.45, {0, 0, 10}}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_DOUBLE_EQ(expected[i].k00, out[i].K[0]) << i;
        EXPECT_DOUBLE_EQ(expected[i].k02, out[i].K[2]) << i;
        EXPECT_DOUBLE_EQ(expected[i].k12, out[i].K[5]) << i;
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(expected[i].centre[k], out[i].centre[k]) << i << " " << k;
        // A frustum can be made: the principal point is no longer 0.
        float corners[kFrustumVertexCount][3];
        EXPECT_EQ(S_OK, frustumVertices(out[i], 1.0, corners)) << i;
    }
    // On a real image size the same record scales by the larger side.
    const FrustumCamera wide = frustumCameraFromRecord(cameras->records[1], 400, 300);
    EXPECT_DOUBLE_EQ(0.9 * 400, wide.K[0]);
    EXPECT_DOUBLE_EQ(0.1 * 400 + 200, wide.K[2]);
    EXPECT_DOUBLE_EQ(-0.05 * 400 + 150, wide.K[5]);
    EXPECT_EQ(E_INVALIDARG, collectComponentFrustumCameras(nullptr, nullptr, out));
}

} // namespace
} // namespace vm
