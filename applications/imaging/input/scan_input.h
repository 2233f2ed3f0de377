// Laser-scan inputs: each ".lsp" cube-face file of a scan enters the
// alignment as one input whose image is the cube face, whose features are
// the scan's own points (read from the face file, never cached) and which
// is camera `face` of its scan's instance of the built-in six-camera rig
// "Point clouds". The first face of a scan adds the rig (when the front end
// lacks it) and the scan's instance, posed from that face; later faces find
// both and leave them as they are.
//
// A scan input answers IImageInput like an image file, with these
// differences: the key text is the path; the size is the face side twice;
// the scale is the file's; colour weight 0.01 by default; the feature cache
// operations answer E_NOTIMPL; the intrinsics prior is focal 0.5, aspect
// 1.0, flags 0x2851, model code 0; the absolute prior's word and system go
// to the instance's prior A, the relative prior's word to its prior B, and
// the relative group is the instance's text. Its features are loaded by
// IScanInput::loadFeatures.
#pragma once

#include "applications/coordsys/coordinate_system.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

inline constexpr GUID kLaserScanInputClassId = makeGuid("41320D78-E976-46E2-8215-731F5F2F0DCE");
inline constexpr GUID kPointCloudsRigId = makeGuid("1E204070-A17D-444E-9455-493C15B37B93");
inline constexpr char16_t kPointCloudsRigName[] = u"Point clouds";
inline constexpr std::uint32_t kPointCloudsCameraPriorFlags = 0x2951;
inline constexpr std::uint32_t kScanInputIntrinsicsFlags = 0x2851;
inline constexpr float kScanInputColorsWeight = 0.01f;

// The face rotations F_0 to F_5, row-major.
extern const double kCubeFaceRotations[6][9];

// One scan point as the face file delivers it (19 four-byte values).
struct ScanFeatureRecord {
    std::uint8_t descriptor[48]; // values 0-11: kind 4
    float x; // values 12-13: kind 0
    float y;
    std::uint32_t extra; // value 14: kind 6
    std::uint32_t rank; // value 15: kind 2, the cap's key (a float)
    std::uint32_t unused; // value 16
    float loadValue; // value 17: kind 5, compared with the threshold
    std::uint32_t colour; // value 18: kind 1
};
static_assert(sizeof(ScanFeatureRecord) == 76);

struct IScanInput : IUnknown {
    static constexpr IID IID_ = kLaserScanInputClassId;
    // Reads the scan's points from the face file and hands all six kinds
    // (4, 0, 6, 1, 5, 2) to the input, unless every kind of `kindMask` is
    // loaded already. A positive threshold drops the points whose load
    // value is below it; a non-zero cap keeps the `maxCount` points of the
    // largest rank, in descending order. `value` is not used.
    virtual HRESULT loadFeatures(std::uint32_t value, std::uint32_t kindMask, std::uint32_t maxCount,
                                 float threshold) = 0;
    virtual std::int32_t getFaceIndex() = 0;
};

// Opens the face file and makes its input (index `inputIndex`), finding or
// adding the cube rig and the scan's instance through `rigRegistry`.
// `coordinateSystems` must be given when the instance is created
// (E_INVALIDARG otherwise). A face index outside 0 to 5 gives E_INVALIDARG;
// the reader's and the registry's failures are passed on.
HRESULT createScanInput(ISfmInput** out, const char16_t* path, std::int32_t inputIndex, ISfmPipeline* rigRegistry,
                        ICoordinateSystemTable* coordinateSystems);

// The cube rig: camera c with rotation F_c transposed, zero translation,
// focal 0.5, aspect 1.0 and prior flags 0x2951; named "Point clouds".
HRESULT createPointCloudsRig(IRigDefinition** out);

} // namespace vm
