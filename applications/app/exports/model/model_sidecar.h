// The ".vmInfo" sidecar of an exported model: three XML trees one after
// the other ("Model\\" with its header, "ModelExport\\", the camera image
// settings), written under a temporary name and moved over the target; and
// the placement of imported vertices through it.
#pragma once

#include "applications/app/exports/model/model_camera_settings.h"
#include "applications/app/exports/model/model_export_frame.h"
#include "applications/app/exports/model/model_export_settings.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vm {

inline constexpr std::uint32_t kModelBlockMagic = 0x00584D4F; // "OMX"
inline constexpr std::uint32_t kModelBlockVersion = 1;

struct ModelBlockValues {
    std::u16string coordinateSystem = u"NONE";
    std::u16string coordinateSystemName = u"NONE";
    std::uint32_t kind = 0;
    double transformToModel[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// "<model file>.vmInfo".
std::u16string modelSidecarPath(const char16_t* modelFile);

// Writes the third tree (the camera image settings block) into the stream.
using SidecarBlockWriter = std::function<HRESULT(IStream*)>;

// The default camera image settings tree ("CalibrationExportSettings\\":
// PNG, 32-bit BGRA, "png", everything else zero), for exports without
// camera image settings of their own.
HRESULT writeDefaultCameraImageSettings(IStream* stream);

HRESULT writeModelBlock(const ModelBlockValues& values, IStream* stream);
// Reads the "Model\\" block (missing keys keep the defaults); another
// magic or version: E_INVALIDARG.
HRESULT readModelBlock(IStream* stream, ModelBlockValues* values);

// The frame's texts, kind and matrix (taken as they stand), the settings
// and the image settings tree, into "<model file>.vmInfo.new", then moved
// over the sidecar. On failure the temporary file is removed and an
// earlier sidecar stays as it was.
HRESULT writeModelSidecar(const char16_t* modelFile, ModelExportFrame& frame, const XmlModelExportParams& params,
                          const SidecarBlockWriter& imageSettings);

// Converts sidecar-block coordinates back into the working frame.
class ImportPlacement {
public:
    virtual ~ImportPlacement() = default;
    // Whether the block's source coordinates are geographic (degrees).
    virtual bool sourceIsGeographic(const ModelBlockValues& block) = 0;
    // The points (radians for a geographic source) in place into the
    // working frame; a failure may leave them half converted.
    virtual HRESULT convert(const ModelBlockValues& block, std::uint64_t count, double* points) = 0;
};

enum class PlacementOutcome : std::uint32_t {
    Converted = 0,
    NoSidecar = 1, // nothing to convert with: points as read
    Failed = 2, // unreadable sidecar or failing conversion: points as read, warn
};

// The points through the block of the file's sidecar (or `fallback` when
// there is none and it is given), degrees to radians on x and y for a
// geographic source; the conversion works on a copy, so on failure every
// point stays as read. `out` receives (x, y, z, 1) per point. Only
// E_OUTOFMEMORY is returned; the outcome says what happened.
HRESULT convertImportedVertices(const char16_t* modelFile, const ModelBlockValues* fallback, ImportPlacement* placement,
                                std::uint64_t count, const double* points, ModelExportPoint* out,
                                PlacementOutcome* outcome);

} // namespace vm
