/*
 * Applies a scale and a move to points in double precision, axis by axis, and supplies the matrix
 * that takes such output back to the input.
 */
#include "applications/app/exports/model/model_export_frame.h"

namespace vm {

AffineModelExportFrame::AffineModelExportFrame(const double scale[3], const double move[3])
{
    for (int k = 0; k < 3; ++k) {
        scale_[k] = scale[k];
        move_[k] = move[k];
    }
}

void AffineModelExportFrame::matrix(double out[16])
{
    // Output back to the model: p = (q - move) / scale.
    for (int i = 0; i < 16; ++i)
        out[i] = 0.0;
    for (int k = 0; k < 3; ++k) {
        // Row-major, with the translation in the fourth column. Scale 2 and move 10 take 3 to 16,
        // and 16 / 2 - 5 gives 3 again; a scale must not be zero.
        out[k * 4 + k] = 1.0 / scale_[k];
        out[k * 4 + 3] = -move_[k] / scale_[k];
    }
    out[15] = 1.0;
}

HRESULT AffineModelExportFrame::transformPoints(const double* offset, std::uint32_t count,
                                                const ModelExportPoint* points, double* out)
{
    if (count && (!points || !out))
        return E_POINTER;
    for (std::uint32_t i = 0; i < count; ++i) {
        const double p[3] = {points[i].x, points[i].y, points[i].z};
        for (int k = 0; k < 3; ++k)
            out[3 * i + k] = scale_[k] * (p[k] + (offset ? offset[k] : 0.0)) + move_[k];
    }
    return S_OK;
}

} // namespace vm
