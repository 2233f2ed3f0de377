/*
 * Reads one camera at a time from an image source and folds its intrinsics, pose and image size
 * into a single 3 x 4 projection. When a similarity was given at creation, the pose is first moved
 * by it into the model's frame. The similarity is checked once, in init, while each camera is
 * checked on each request and no result is kept. componentToModelSimilarity computes a similarity
 * that createModelCameraSet accepts as its last argument.
 */
#include "applications/texturing/unwrap/model_camera_set.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

bool usableScale(double s) { return std::isfinite(s) && s > 0; }

class ModelCameraSet final : public ComObject<ModelCameraSet, IModelCameraSet> {
public:
    HRESULT init(ICameraImageSource* cameras, const SimilarityTransform* componentToModel)
    {
        // Checked before any member is set, so a refused similarity leaves the set empty.
        if (componentToModel && !usableScale(componentToModel->scale))
            return E_INVALIDARG;
        cameras_.retain(cameras);
        if (componentToModel) {
            transform_ = *componentToModel;
            transformed_ = true;
        }
        return S_OK;
    }

    std::uint32_t GetCameraCount() override { return cameras_ ? cameras_->GetCount() : 0; }

    HRESULT GetCameraProjection(std::uint32_t camera, const Vector3* originOffset, std::uint32_t downscale,
                                CameraProjectionRecord* out) override
    {
        // The source takes a signed 32-bit index, so a larger number would turn negative in the
        // cast below.
        if (!out || camera >= GetCameraCount() || camera > 0x7FFFFFFFu)
            return E_INVALIDARG;
        // Zeroed first, so a size or focal length the source leaves unset reads as 0 and is
        // refused below.
        CameraDescription d;
        std::memset(&d, 0, sizeof d);
        VM_RETURN_IF_FAILED(
            cameras_->GetCameraDescription(static_cast<std::int32_t>(camera), originOffset, downscale, &d));
        const Matrix3& k = d.undistortedMatrix;
        // Written as !(x > 0) so that NaN fails too; a zero width or height would be divided by
        // further down.
        if (!(k(0, 0) > 0) || !std::isfinite(k(0, 0)) || d.width == 0 || d.height == 0)
            return E_FAIL;
        // Pose in the model's frame: a model point q = s M p + T of the
        // component's p is R M^T q + (s t - R M^T T) = s (R p + t), the
        // camera point in model units.
        double r[9], t[3] = {d.translation.x, d.translation.y, d.translation.z};
        for (int i = 0; i < 9; ++i)
            r[i] = d.rotation.m[i];
        if (transformed_) {
            const Matrix3& m = transform_.rotation;
            const double shift[3] = {transform_.translation.x, transform_.translation.y, transform_.translation.z};
            double moved[9];
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col)
                    moved[3 * row + col] = r[3 * row] * m(col, 0) + r[3 * row + 1] * m(col, 1) +
                                           r[3 * row + 2] * m(col, 2);
            // Uses the rotated matrix, not r. With M and R the identity, t = 0, s = 2 and T = (0,
            // 0, 10), t becomes (0, 0, -10), which takes the moved component origin (0, 0, 10)
            // back to the camera centre.
            for (int row = 0; row < 3; ++row)
                t[row] = transform_.scale * t[row] -
                         (moved[3 * row] * shift[0] + moved[3 * row + 1] * shift[1] + moved[3 * row + 2] * shift[2]);
            std::memcpy(r, moved, sizeof r);
        }
        // K [R | t], then x / W - 0.5 and y / H - 0.5 per row.
        double p[12];
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col)
                p[4 * row + col] = k(row, 0) * r[col] + k(row, 1) * r[3 + col] + k(row, 2) * r[6 + col];
            p[4 * row + 3] = k(row, 0) * t[0] + k(row, 1) * t[1] + k(row, 2) * t[2];
        }
        const double w = d.width, h = d.height;
        for (int col = 0; col < 4; ++col) {
            // Subtracting half the third row becomes -0.5 once the caller divides by depth: x =
            // 1000 in a 4000 wide image gives 0.25 - 0.5 = -0.25.
            p[col] = p[col] / w - 0.5 * p[8 + col];
            p[4 + col] = p[4 + col] / h - 0.5 * p[8 + col];
        }
        // Catches overflow and non-finite poses before out is written, so a failing camera leaves
        // the caller's record untouched.
        for (double v : p)
            if (!std::isfinite(v))
                return E_FAIL;
        out->focal = k(0, 0);
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col)
                out->block[3 * row + col] = p[4 * row + col];
            out->translation[row] = p[4 * row + 3];
        }
        return S_OK;
    }

private:
    Holder<ICameraImageSource> cameras_;
    SimilarityTransform transform_ = SimilarityTransform::identity();
    bool transformed_ = false;
};

} // namespace

HRESULT createModelCameraSet(IModelCameraSet** out, ICameraImageSource* cameras,
                             const SimilarityTransform* componentToModel)
{
    return createObject<IModelCameraSet, ModelCameraSet>(out, cameras, componentToModel);
}

HRESULT componentToModelSimilarity(IReconstruction* model, IComponent* component, SimilarityTransform* out)
{
    if (!model || !component || !out)
        return E_INVALIDARG;
    double words[13];
    model->getSimilarityTransform(words);
    SimilarityTransform pose;
    static_assert(sizeof pose == sizeof words);
    // The pose arrives as 13 raw doubles, so the member order of SimilarityTransform must stay
    // that of these words.
    std::memcpy(&pose, words, sizeof pose);
    const SimilarityTransform* own = component->getSimilarity();
    const SimilarityTransform c = own ? *own : SimilarityTransform::identity();
    if (!usableScale(pose.scale) || !usableScale(c.scale))
        return E_INVALIDARG;
    SimilarityTransform inverse;
    invertSimilarity(c, inverse);
    // The inverse applies first, then the pose: a component scale of 2 under a pose scale of 6
    // gives 3.
    composeSimilarity(*out, pose, inverse);
    return S_OK;
}

} // namespace vm
