/*
 * Turns the stored settings, a component's cameras and a scene node's transform into the parameter
 * records for colouring and texture export. The export reader runs the colouring reader first and
 * adds its own fields, so a missing settings object, reference camera or node fails both alike.
 * The colouring fields are written as they are read, with lights and colours last, so a failure
 * can leave that record partly filled.
 */
#include "applications/app/jobs/model/colouring_presets.h"

#include "applications/app/jobs/model/model_job.h"
#include "applications/app/jobs/model/reset_ground_command.h"
#include "applications/core/templates/message_template.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "platform/physical_memory.h"

#include <cmath>

namespace vm {

namespace {

constexpr std::uint32_t kBadReferenceCamera = 7124;

} // namespace

void colouringLightDirections(const float m[16], float out[4][4])
{
    // The angles are pi/4 and atan(sqrt(2)), which make the first three rows perpendicular unit
    // vectors: about (0.408, 0.707, 0.577), (0.408, -0.707, 0.577) and (-0.816, 0, 0.577). The
    // fourth row is zero, so the transform leaves only its translation there.
    const double a = 0.7853982, b = 0.95531666;
    const double d[4][3] = {{std::cos(b) * std::cos(a), std::sin(a), std::sin(b) * std::cos(a)},
                            {std::cos(b) * std::cos(a), -std::sin(a), std::sin(b) * std::cos(a)},
                            {-std::sin(b), 0.0, std::sin(b) * std::cos(a)},
                            {0.0, 0.0, 0.0}};
    for (int k = 0; k < 4; ++k) {
        float v[3];
        for (int i = 0; i < 3; ++i)
            v[i] = static_cast<float>(double(m[4 * i]) * d[k][0] + double(m[4 * i + 1]) * d[k][1] +
                                      double(m[4 * i + 2]) * d[k][2] + double(m[4 * i + 3]));
        normalizeVector3f(v, out[k]);
        out[k][3] = 0.0f;
    }
}

HRESULT readColouringSettings(IPropertySet* settings, IComponent* component, std::uint32_t modelCount,
                              IRenderScene* scene, IProgressReportCallback* sink, ColouringParams& out)
{
    if (!settings)
        return E_INVALIDARG;
    const ColouringParams defaults = defaultColouringParams();
    out.bandMode = settings->GetInt32(u"MvsColoringTexturingType", 1);
    out.photoConsistencyStyle = settings->GetInt32(u"MvsColoringTexturingStyle", 2);
    out.photoConsistencyBias = settings->GetFloat(u"MvsGeometryTexturingPhotoconsistencyBias", 0.25f);
    out.imagesDownscale = settings->GetInt32(u"MvsGeometryColoringImagesDownScale", 2);
    out.colourReferenceIndex = 0;
    out.flags = 0;
    // A count of 3 gives 6; a count of 0 gives 2, the same as a count of 1, so the value is never
    // 0 for lack of a model.
    out.visibilityDownscale = modelCount ? static_cast<std::int32_t>(2 * modelCount) : 2;
    out.maxTileSide = 3800;
    out.gpuDeviceMask = static_cast<std::int32_t>(settings->GetUInt32(kSelectedGpuDevicesSetting, kAllGpuDevices));
    if (settings->GetBool(u"MvsGeometryColoringDoFillIn", true))
        out.flags |= kColouringFillIn;
    if (settings->GetBool(u"MvsDoColorNormalization", false)) {
        const std::int32_t reference = settings->GetInt32(u"MvsColorReference", 0);
        bool found = false;
        const std::uint32_t cameras = component ? component->getCameraCount() : 0;
        // The setting names an input, but the record needs the position in this component's camera
        // list. With the setting at 12 and camera 3 made from input 12, the index stored is 3.
        // Cameras that cannot be read are passed over.
        for (std::uint32_t j = 0; j < cameras && !found; ++j) {
            CameraRecord camera{};
            if (SUCCEEDED(component->getCamera(j, &camera)) &&
                camera.inputIndex == static_cast<std::uint32_t>(reference)) {
                out.colourReferenceIndex = static_cast<std::int32_t>(j);
                found = true;
            }
        }
        if (!found) {
            if (sink)
                (void)sink->ReportError(E_FAIL, stringIdArgument(kBadReferenceCamera), nullptr);
            return E_FAIL;
        }
    }
    if (!scene)
        return E_FAIL;
    float node[16];
    VM_RETURN_IF_FAILED(hasSceneNode(scene, kReconstructionNode) ? getSceneTransform(scene, kReconstructionNode, node)
                                                                 : E_FAIL);
    colouringLightDirections(node, out.lightDirections);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i)
            out.lightColours[k][i] = defaults.lightColours[k][i];
    for (int i = 0; i < 4; ++i)
        out.ambientColour[i] = defaults.ambientColour[i];
    return S_OK;
}

float textureExportMemoryBudget(std::uint64_t physicalBytes)
{
    // The shift drops any part of a GiB before 10 is taken off: 32 GiB gives 22, while 12 GiB
    // would give 2 and is raised to 5.
    const float g = static_cast<float>(physicalBytes >> 30);
    return g - 10.0f >= 5.0f ? g - 10.0f : 5.0f;
}

HRESULT readTextureExportSettings(IPropertySet* settings, IComponent* component, std::uint32_t modelCount,
                                  IRenderScene* scene, IProgressReportCallback* sink, TextureExportSettings& out)
{
    // Reading into a local record keeps the caller's one unchanged on failure. The call also
    // rejects null settings, which the reads below depend on.
    ColouringParams colouring = defaultColouringParams();
    VM_RETURN_IF_FAILED(readColouringSettings(settings, component, modelCount, scene, sink, colouring));
    out.colouring = colouring;
    out.atlasDownscale = settings->GetInt32(u"MvsExportAtlasDownscale", 1);
    out.memoryBudgetGiB = textureExportMemoryBudget(physicalMemoryBytes());
    out.flags = (settings->GetBool(u"MvsGeometryTexturingDoFillIn", true) ? 1u : 0u) |
                (settings->GetBool(u"MvsGeometryTexturingDoRecolor", true) ? 2u : 0u);
    return S_OK;
}

} // namespace vm
