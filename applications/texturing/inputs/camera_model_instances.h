// The camera-model instances of the texturing code: every pass is compiled
// once per instance so that the lens projection inlines into its per-texel
// loops. Eighteen camera-model codes (intrinsic form and distortion, the
// low 16 bits) map onto fourteen instances; the forms 3 and 4 use the
// projectors of forms 0 and 2.
//
// | instance | codes          | intrinsics            | distortion |
// | 1        | 0x100          | focal, principal point | none      |
// | 2        | 0x200, 0x400   | full matrix           | none       |
// | 3        | 0x001, 0x301   | focal                 | division   |
// | 4        | 0x201, 0x401   | full matrix           | division   |
// | 5        | 0x101          | focal, principal point | division  |
// | 6, 7     | 0x102, 0x402   | centre / full         | brown3     |
// | 8, 9     | 0x104, 0x404   | centre / full         | brown3t2   |
// | 10, 11   | 0x103, 0x403   | centre / full         | brown4     |
// | 12, 13   | 0x105, 0x405   | centre / full         | brown4t2   |
// | 14       | 0x000, 0x300   | focal (no principal point) | none  |
//
// The projectors are the lens formulas of lens_projection.h, which skip the
// division where the homogeneous depth is exactly 0.
#pragma once

#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/imaging/lens/lens_projection.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

using LensProjectFunction = void (*)(const CameraIntrinsics&, const double[3], double[2]);

// One instance: its number and its projection, as a type the pass code is
// written over.
template <int Instance, LensProjectFunction Project>
struct CameraModelInstance {
    static constexpr int kInstance = Instance;
    static void project(const CameraIntrinsics& k, const double point[3], double out[2]) { Project(k, point, out); }
};

using CameraInstance1 = CameraModelInstance<1, projectUndistortedCentre>;
using CameraInstance2 = CameraModelInstance<2, projectUndistortedFullK>;
using CameraInstance3 = CameraModelInstance<3, projectDivisionFocal>;
using CameraInstance4 = CameraModelInstance<4, projectDivisionFullK>;
using CameraInstance5 = CameraModelInstance<5, projectDivisionCentre>;
using CameraInstance6 = CameraModelInstance<6, projectBrown3Centre>;
using CameraInstance7 = CameraModelInstance<7, projectBrown3FullK>;
using CameraInstance8 = CameraModelInstance<8, projectBrown3T2Centre>;
using CameraInstance9 = CameraModelInstance<9, projectBrown3T2FullK>;
using CameraInstance10 = CameraModelInstance<10, projectBrown4Centre>;
using CameraInstance11 = CameraModelInstance<11, projectBrown4FullK>;
using CameraInstance12 = CameraModelInstance<12, projectBrown4T2Centre>;
using CameraInstance13 = CameraModelInstance<13, projectBrown4T2FullK>;
using CameraInstance14 = CameraModelInstance<14, projectUndistortedFocal>;

inline constexpr int kCameraModelInstanceCount = 14;

// The instance number of a camera-model code, 0 for a code no pass serves.
constexpr int cameraModelInstance(CameraModelCode code)
{
    switch (code & 0xFFFFu) {
    case 0x100:
        return 1;
    case 0x200:
    case 0x400:
        return 2;
    case 0x001:
    case 0x301:
        return 3;
    case 0x201:
    case 0x401:
        return 4;
    case 0x101:
        return 5;
    case 0x102:
        return 6;
    case 0x402:
        return 7;
    case 0x104:
        return 8;
    case 0x404:
        return 9;
    case 0x103:
        return 10;
    case 0x403:
        return 11;
    case 0x105:
        return 12;
    case 0x405:
        return 13;
    case 0x000:
    case 0x300:
        return 14;
    default:
        return 0;
    }
}

// Calls f.template operator()<Instance>() with the instance type of `code`
// and returns its result; E_INVALIDARG for a code no pass serves.
template <class F>
auto withCameraModelInstance(CameraModelCode code, F&& f) -> decltype(f.template operator()<CameraInstance1>())
{
    switch (cameraModelInstance(code)) {
    case 1:
        return f.template operator()<CameraInstance1>();
    case 2:
        return f.template operator()<CameraInstance2>();
    case 3:
        return f.template operator()<CameraInstance3>();
    case 4:
        return f.template operator()<CameraInstance4>();
    case 5:
        return f.template operator()<CameraInstance5>();
    case 6:
        return f.template operator()<CameraInstance6>();
    case 7:
        return f.template operator()<CameraInstance7>();
    case 8:
        return f.template operator()<CameraInstance8>();
    case 9:
        return f.template operator()<CameraInstance9>();
    case 10:
        return f.template operator()<CameraInstance10>();
    case 11:
        return f.template operator()<CameraInstance11>();
    case 12:
        return f.template operator()<CameraInstance12>();
    case 13:
        return f.template operator()<CameraInstance13>();
    case 14:
        return f.template operator()<CameraInstance14>();
    default:
        return E_INVALIDARG;
    }
}

} // namespace vm
