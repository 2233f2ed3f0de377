/*
 * Fills derivative patterns for a camera's rotation and centre, and finds where the pose starts in
 * its parameter vector. The kind 1 position pattern is the kind 0 one plus a rotation half, since
 * both share -R^T for the translation. The lookup takes order and sizes from the model's own block
 * listing.
 */
#include "applications/bundle/cameramodels/pose_parameter_kinds.h"

#include "applications/bundle/records/camera_model_type.h"

namespace vm {

void poseRotationDerivativeKind1(const Matrix3& r, double out[27])
{
    for (int i = 0; i < 3; ++i) {
        double* b = out + 9 * i;
        b[1] = -r(i, 2);
        b[2] = r(i, 1);
        b[3] = r(i, 2);
        b[5] = -r(i, 0);
        b[6] = -r(i, 1);
        b[7] = r(i, 0);
    }
}

void poseRotationDerivativeKind0(const Matrix3& r, double out[27])
{
    // Block k, column j (j != k): R^T [e_k]x has column j = +-(row m of R)
    // where {k, j, m} is a permutation of {0, 1, 2}.
    for (int c = 0; c < 3; ++c) {
        // The sign is plus when (k, j, m) is in cyclic order: block 1 has +row 0 in column 2 and
        // -row 2 in column 0.
        out[0 + 3 * c + 1] = r(2, c);
        out[0 + 3 * c + 2] = -r(1, c);
        out[9 + 3 * c + 0] = -r(2, c);
        out[9 + 3 * c + 2] = r(0, c);
        out[18 + 3 * c + 0] = r(1, c);
        out[18 + 3 * c + 1] = -r(0, c);
    }
}

void positionJacobianKind0(const Matrix3& r, double out[18])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[6 * i + 3 + j] = -r(j, i);
}

void positionJacobianKind1(const Matrix3& r, const Vector3& t, double out[18])
{
    double c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = r(0, k) * t.x + r(1, k) * t.y + r(2, k) * t.z;
    // To first order the centre -dR^T c changes by omega x c, which is -[c]x omega.
    out[1] = c[2];
    out[2] = -c[1];
    out[6] = -c[2];
    out[8] = c[0];
    out[12] = c[1];
    out[13] = -c[0];
    positionJacobianKind0(r, out);
}

HRESULT findPoseParameterBlock(const AdjustedCamera& camera, std::uint32_t* offset, ParameterBlockEntry* entry)
{
    ParameterBlockEntry list[kMaxCameraBlocks];
    const std::uint32_t n = camera.modelType->listParameterBlocks(&camera, list, kMaxCameraBlocks);
    // Has to come before the loop, which would otherwise read past the end of list.
    if (n > kMaxCameraBlocks)
        return E_UNEXPECTED;
    std::uint32_t before = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if ((list[i].type & kBlockTypeMask) == kPoseBlockType) {
            *offset = before;
            if (entry)
                *entry = list[i];
            return S_OK;
        }
        // Blocks of 1 and 2 parameters ahead of the pose put it at offset 3.
        before += list[i].count;
    }
    return E_FAIL;
}

} // namespace vm
