// XMP camera sidecars out: the program's "xov:" description of one camera
// (pose, calibration, groups, rig membership, editor flags and, for a
// georeferenced component, the geodetic position) written into the
// sidecar beside its image, merged into what other programs left there.
//
// The sidecar of "a/IMG_1.JPG" is "a/IMG_1.xmp"; a name without an
// extension gets ".xmp" appended. A sidecar is replaced safely: the new
// document goes into a temporary file in the same folder, the old sidecar
// moves to "<sidecar>.bak", the new file moves into place and the backup is
// deleted; whatever fails, the old sidecar stays (or is put back) at its
// name. Writes of one sidecar path are serialised within the process.
//
// The settings read (from the store given) are "xmpPose", "xmpPrecision",
// "xmpComponentMode", "xmpCalib", "xmpCalibGroups", "xmpRig", "xmpFlags"
// and "xmpExGps"; `applyXmpCameraMode` derives four of them from the one
// camera mode "xmpCamera".
#pragma once

#include "applications/core/properties/property_set.h"
#include "applications/core/xml/xml_document.h"
#include "applications/document/model/model_document.h"
#include "applications/imaging/input/image_input.h"
#include "applications/imaging/lens/camera_record.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vm {

// The namespace identifier of the "xov" prefix, the same the sidecar
// readers expect.
inline constexpr char kXovNamespace[] = "http://www.veldmark.example/xov/1.0/";
inline constexpr char kXmpMetaNamespace[] = "adobe:ns:meta/";
inline constexpr char kRdfNamespace[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
// The element all fields go to.
inline constexpr char16_t kXmpDescriptionPath[] = u"x:xmpmeta\\rdf:RDF\\rdf:Description";
// Input flags that leave an input out of texturing and meshing.
inline constexpr std::uint32_t kInputNoTexturing = 0x200;
inline constexpr std::uint32_t kInputNoMeshing = 0x400;

// What the writer takes from the component of a run: its id, lens model
// code, georeferencing origin s and rotation M (row-major) and its flags.
// An image set uses `XmpComponentFrame::identity()`.
struct XmpComponentFrame {
    GUID componentId{};
    std::uint32_t lensModelCode = 0;
    double origin[3] = {0, 0, 0};
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::uint32_t flags = 0;

    static XmpComponentFrame identity() { return XmpComponentFrame{}; }
};

// Where a warning of the writer goes (a line of text); may be empty.
using XmpWarningSink = std::function<void(const char16_t*)>;

// Writes the camera's fields into `document` below the description path
// (missing elements created). The camera's pose is already in the export
// frame: rotation R and, in place of the translation, the centre C.
// `modelCode`'s low byte names the distortion; `frameFlags` with
// kComponentGeoreferenced (the frame is earth-centred) (and "xmpExGps") adds the geodetic position of C
// taken as earth-centred metres. A height whose ten-thousandths do not fit
// a 32-bit numerator is written in whole metres; when even those do not
// fit, no geodetic field is written and `warn` hears why. E_UNEXPECTED for
// an unknown distortion (nothing written); the first failing write's code.
// `input` may be null (no rig and no flags then).
HRESULT writeXmpCameraFields(const CameraRecord& camera, const GUID& componentId, CameraModelCode modelCode,
                             std::uint32_t frameFlags, IImageInput* input, XmlDocument& document,
                             IPropertySet* settings, const XmpWarningSink& warn = {});

// The altitude as "numerator/denominator": ten-thousandths over 10000
// while they fit an int32, else whole metres over 1; false when neither
// fits (truncated toward zero in both forms).
bool formatXmpAltitude(double metres, std::string& out);

// The camera-mode rule: when `key` is "xmpCamera", sets "xmpPose",
// "xmpPrecision", "xmpComponentMode" and "xmpCalib" as the mode asks (mode
// 0 only "xmpPose" and "xmpCalib"; a mode outside 0-3 nothing) and then
// announces "xmpPose", "xmpCalib", "xmpPrecision" and "xmpComponentMode"
// through `notify` in that order (mode 0 announces "xmpPose" once more
// before it sets "xmpCalib"). Another key does nothing.
HRESULT applyXmpCameraMode(IPropertySet* store, const char16_t* key,
                           const std::function<void(const char16_t*)>& notify);

// The sidecar path of an image path.
std::u16string xmpSidecarPath(const std::u16string& image);

// Reads the sidecar at `path` into `document` and strips every "xov:"
// node (an element left empty goes too). 1 (S_FALSE) when the file cannot
// be opened; the parser's failure when it does not parse.
HRESULT loadSidecarForMerge(XmlDocument& document, const char16_t* path);

// Replaces the sidecar at `path` with `document` as described above.
// E_FAIL when the old sidecar cannot be moved aside (`moveFailure` gets the
// file system's code then, when given); another failure's own code.
HRESULT replaceSidecarFile(const char16_t* path, const XmlDocument& document, HRESULT* moveFailure = nullptr);

// One camera to its sidecar. `camera` is in the component's own frame and
// is brought into the export frame here (R' = R M, C = s - R'^T t). With
// `enabledOnly`, a camera whose flags hold kCameraFlagExcluded is skipped
// (S_FALSE, nothing written). `imagePath` receives the image's path when
// the camera is not skipped (for the image list). With `merge`, an old
// sidecar is merged (one that does not parse stops here, untouched).
// `settings` null: the defaults.
HRESULT writeXmpSidecar(CameraRecord camera, IImageInput* input, bool merge, bool enabledOnly,
                        const XmpComponentFrame& frame, IPropertySet* settings, std::u16string* imagePath,
                        const XmpWarningSink& warn = {}, HRESULT* moveFailure = nullptr);

} // namespace vm
