/*
 * Evaluates the normalised Brown3 lens and, separately, picks a compiled lens model from a
 * run-time camera code. The Brown3 functions build on one another: rigTerms gives the image point
 * and its intermediate terms, projectRig derives the point Jacobian from them, and the column
 * writer reuses the same terms, so every path yields one image point. No state is kept between
 * calls.
 */
#include "applications/bundle/cameramodels/lens_models.h"

namespace vm {
namespace {

// Terms shared by the image point and its derivatives: x, y are the point over Z, r2 is their
// squared radius, l the radial factor L, m is focal times L, and w is 1 / Z.
struct BrownRig {
    double x, y, r2, l, m, w;
};

// The one evaluation of the normalised Brown3 image point: the slot 2 and 3
// basics, the cost kernels and the Jacobian kernels all come through here.
BrownRig rigTerms(const CameraIntrinsics& k, const double p[3], double uv[2])
{
    BrownRig b;
    b.w = safeReciprocal(p[2]);
    b.x = p[0] * b.w;
    b.y = p[1] * b.w;
    b.r2 = b.x * b.x + b.y * b.y;
    b.l = 1.0 + b.r2 * (k.k1 + b.r2 * (k.k2 + b.r2 * k.k3));
    b.m = k.focal * b.l;
    uv[0] = b.x * b.m + k.cx;
    uv[1] = b.y * b.m + k.cy;
    return b;
}

BrownRig projectRig(const CameraIntrinsics& k, const double p[3], double uv[2], double jacobian[6])
{
    const BrownRig b = rigTerms(k, p, uv);
    // Chain rule through r2: g is 2 f w dL/d(r2). With focal 100, k1 = 0.1, k2 = k3 = 0 and P =
    // (1, 0, 2), g = 10 and mw = 51.25, so du/dX = 0.25 * 10 + 51.25 = 53.75.
    const double g = (k.k1 + 2.0 * k.k2 * b.r2 + 3.0 * k.k3 * b.r2 * b.r2) * 2.0 * k.focal * b.w;
    const double mw = b.m * b.w;
    jacobian[0] = b.x * b.x * g + mw;
    jacobian[1] = b.x * b.y * g;
    jacobian[2] = -b.x * (mw + g * b.r2);
    jacobian[3] = b.x * b.y * g;
    jacobian[4] = b.y * b.y * g + mw;
    jacobian[5] = -b.y * (mw + g * b.r2);
    return b;
}

template <CameraModelCode Code>
std::uint32_t dispatch(const CameraIntrinsics& k, const double p[3], std::uint32_t flags, double uv[2],
                       double jacobian[6], double* columns)
{
    return LensModel<Code>::intrinsicsJacobian(k, p, flags, uv, jacobian, columns);
}

} // namespace

void projectBrownRigPoint(const CameraIntrinsics& k, const double p[3], double uv[2], double jacobian[6])
{
    projectRig(k, p, uv, jacobian);
}

void brownRigImagePoint(const CameraIntrinsics& k, const double p[3], double uv[2])
{
    rigTerms(k, p, uv);
}

std::uint32_t projectBrownWithJacobianRig(const CameraIntrinsics& k, const double p[3], double uv[2],
                                          std::uint32_t flags, double jacobian[6], double* columns)
{
    const BrownRig b = projectRig(k, p, uv, jacobian);
    std::uint32_t n = 0;
    // Packs columns without gaps: with the focal length fixed, cx moves to column 0, so callers
    // must read positions together with the same flags.
    auto put = [&](double du, double dv) {
        columns[2 * n] = du;
        columns[2 * n + 1] = dv;
        ++n;
    };
    if (!(flags & kFixFocal))
        put(b.x * b.l, b.y * b.l);
    if (!(flags & kFixPrincipalPoint)) {
        put(1.0, 0.0);
        put(0.0, 1.0);
    }
    if (!(flags & kFixDistortion)) {
        double rp = b.r2;
        // rp steps through r^2, r^4, r^6, the factors of k1, k2, k3.
        for (int i = 0; i < 3; ++i, rp *= b.r2)
            put(k.focal * b.x * rp, k.focal * b.y * rp);
    }
    return n;
}

bool lensIntrinsicsJacobian(CameraModelCode code, const CameraIntrinsics& k, const double p[3], std::uint32_t flags,
                            double uv[2], double jacobian[6], double* columns, std::uint32_t* columnCount)
{
    using Routine = std::uint32_t (*)(const CameraIntrinsics&, const double[3], std::uint32_t, double[2], double[6],
                                      double*);
    // Must come before the switch, whose mask would turn this code into 0x102 and select the
    // homogeneous lens instead.
    if (code == 0x01000102u) {
        *columnCount = projectBrownWithJacobianRig(k, p, uv, flags, jacobian, columns);
        return true;
    }
    if (cameraModelFamily(code) != kFamilyFree && cameraModelFamily(code) != kFamilyRig)
        return false;
    Routine routine = nullptr;
    // Dropping the top byte lets a rig code share its free code's case.
    switch (code & 0x00FFFFFFu) {
    case 0x001: routine = dispatch<0x001>; break;
    case 0x301: routine = dispatch<0x301>; break;
    case 0x100: routine = dispatch<0x100>; break;
    case 0x101: routine = dispatch<0x101>; break;
    case 0x102: routine = dispatch<0x102>; break;
    case 0x103: routine = dispatch<0x103>; break;
    case 0x104: routine = dispatch<0x104>; break;
    case 0x105: routine = dispatch<0x105>; break;
    // Succeeds with a column count of 0, since this model has no free intrinsics.
    case 0x200: routine = dispatch<0x200>; break;
    case 0x201: routine = dispatch<0x201>; break;
    case 0x400: routine = dispatch<0x400>; break;
    case 0x401: routine = dispatch<0x401>; break;
    case 0x402: routine = dispatch<0x402>; break;
    case 0x403: routine = dispatch<0x403>; break;
    case 0x404: routine = dispatch<0x404>; break;
    case 0x405: routine = dispatch<0x405>; break;
    default: return false;
    }
    *columnCount = routine(k, p, flags, uv, jacobian, columns);
    return true;
}

} // namespace vm
