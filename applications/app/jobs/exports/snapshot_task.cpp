/*
 * Renders one image of a model as a view camera sees it, in a task that reports a single progress
 * stage and then opens the written file. The model node's transform and the selected camera are
 * worked out beforehand by the free helpers and travel in the SnapshotSetup. The task checks that
 * setup when it is created and builds a RenderRequest from it when it is invoked. The image size
 * comes from the settings, so a run reads these before it computes the view. Members set in
 * SnapshotRunParts replace the default steps.
 */
#include "applications/app/jobs/exports/snapshot_task.h"

#include "applications/app/jobs/exports/flythrough_task.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/math/similarity_transform.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/model/model_document.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/scene_node.h"
#include "platform/desktop_open.h"
#include "platform/wide_text.h"

#include <cstring>
#include <utility>

namespace vm {

namespace {

constexpr std::uint32_t kNoCamera = 0xFFFFFFFFu;
constexpr char16_t kModelsGroup[] = u"reconstruction\\models";
constexpr std::uint32_t kSnapshotBitRate = 24000;

HRESULT openWithTheDesktop(const std::u16string& path)
{
    return answerOutOfMemory(
        [&] { return openWithDesktop(DesktopVerb::Open, utf16ToUtf8(path).c_str(), nullptr, nullptr); });
}

class SnapshotTask final : public ComObject<SnapshotTask, ITask> {
public:
    HRESULT init(const AppServices& services, SnapshotSetup setup, SnapshotRunParts parts)
    {
        if (!setup.camera || !setup.model || !setup.component)
            return E_INVALIDARG;
        // snapshotFilePath has names for these two formats only. With another one a successful
        // render would leave an empty path to open.
        if (setup.format != kSnapshotPng && setup.format != kSnapshotJpeg)
            return E_INVALIDARG;
        services_ = services;
        setup_ = std::move(setup);
        parts_ = std::move(parts);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback* given) override
    {
        const Holder<IProgressReportCallback> sink = taskProgressSink(services_, given);
        if (sink)
            sink->BeginStage(kSnapshotStage, 1.0f);
        std::u16string path;
        const HRESULT result = run(sink.get(), path);
        // Reached on failure as well, because run returns its failures as a value: a stage that
        // was begun is ended with that result.
        if (sink)
            sink->EndStage(result, nullptr);
        // The path is filled by the last step of run, so it is complete whenever the result is a
        // success. The result of opening is dropped, since the image is already written by then.
        if (SUCCEEDED(result))
            (void)(parts_.open ? parts_.open(path) : openWithTheDesktop(path));
        return result;
    }

private:
    HRESULT run(IProgressReportCallback* sink, std::u16string& path)
    {
        RenderRequest request;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            request.folder = setup_.folder;
            request.name = setup_.name;
            return S_OK;
        }));
        request.outputType = setup_.format;
        request.component = setup_.component;
        request.snapshotCamera = setup_.selectedCamera;
        // Stays null without stores; the camera-image step receives the null as it is.
        ISfmPipeline* frontEnd = services_.stores ? services_.stores->sfmPipeline() : nullptr;
        VM_RETURN_IF_FAILED(parts_.makeCameraImages
                                ? parts_.makeCameraImages(frontEnd, setup_.model.get(), setup_.component.get(), request)
                                : makeModelCameraImages(frontEnd, setup_.model.get(), setup_.component.get(), request));
        // Has to come before the view: it sets the width and height from which the camera's
        // projection is computed.
        readSnapshotRequest(services_.settings ? services_.settings->userSettings() : nullptr, request);
        ViewCameraRecord view{};
        VM_RETURN_IF_FAILED(
            snapshotViewOfCamera(setup_.camera.get(), setup_.node, request.width, request.height, &view));
        bindRenderNotices(services_, parts_.sounds, request);
        VM_RETURN_IF_FAILED(parts_.render ? parts_.render(request, view, setup_.model.get(), sink)
                                          : renderSnapshot(request, view, setup_.model.get(), sink));
        return answerOutOfMemory([&] {
            path = snapshotFilePath(setup_.folder, setup_.name, setup_.format);
            return S_OK;
        });
    }

    AppServices services_;
    SnapshotSetup setup_;
    SnapshotRunParts parts_;
};

} // namespace

void readSnapshotRequest(IPropertySet* settings, RenderRequest& request)
{
    Holder<IPropertySet> created;
    // With no store, an empty property set stands in, so the defaults are written once, in the Get
    // calls below. If the set cannot be created, the request is left untouched.
    if (!settings) {
        if (FAILED(createPropertySet(created.put())) || !created)
            return;
        settings = created.get();
    }
    setRenderResolution(settings->GetInt32(kSnapshotResolutionKey, 1), request);
    request.bitRate = kSnapshotBitRate;
    request.framesPerSecond = 1;
    request.framesBetweenViews = 1;
    request.maxFrames = 1;
    request.randomPartColour = settings->GetBool(kSnapshotRandomColourKey, false);
    request.renderType = static_cast<std::uint32_t>(settings->GetInt32(kSnapshotTypeKey, 2));
    request.background = settings->GetUInt32(kSnapshotBackgroundKey, 0xFFFFFFFFu);
    request.jpegQuality = settings->GetInt32(kCaptureQualityKey, 90);
    const std::uint32_t colour = settings->GetUInt32(kSnapshotColourKey, 0);
    // A stored value out of range, such as 5, leaves the colour type the request came with; the
    // shading type below works the same way.
    if (colour <= 1)
        request.colourType = colour;
    const std::uint32_t shading = settings->GetUInt32(kSnapshotShadingKey, 0);
    if (shading <= 2)
        request.shadingType = shading;
}

HRESULT readModelNodeTransform(IRenderScene* scene, IModelDocument* model, Matrix4f& out)
{
    if (!scene || !model)
        return E_FAIL;
    GUID id{};
    model->getId(&id);
    StringHolder path;
    VM_RETURN_IF_FAILED(modelSceneNodeName(id, true, path));
    Holder<ISceneNode> node;
    // A success that delivers no node also counts as not shown.
    const bool shown = SUCCEEDED(scene->findNodeByPath(stringText(path), node.put())) && node;
    if (!shown) {
        // Not shown: its placement under the group it would be put in.
        node = Holder<ISceneNode>();
        if (FAILED(scene->findNodeByPath(kModelsGroup, node.put())) || !node)
            return E_FAIL;
    }
    // Brought up to date before the matrix is read, so that the values copied or multiplied below
    // are current.
    VM_RETURN_IF_FAILED(node->updateWorldTransform());
    const float* world = node->getWorldTransform();
    if (!world)
        return E_FAIL;
    if (shown) {
        std::memcpy(out.m, world, sizeof out.m);
        return S_OK;
    }
    // The product the scene forms when the node is shown (local x parent).
    const Matrix4f placement = modelPlacementOf(model);
    // The order matters with row vectors: the placement acts first, then the group. With a
    // placement that moves by (1, 0, 0) and a group that scales by 2, the origin lands at (2, 0,
    // 0); the reverse order would give (1, 0, 0).
    multiplyRowMatrices(placement.m, world, out.m);
    return S_OK;
}

std::int32_t selectedSnapshotCamera(ICameraSet* selection, IComponentEntry* current, std::uint32_t modelCameraCount)
{
    if (!selection || !current || selection->count() == 0)
        return 0;
    IdSetIterator it;
    selection->begin(it);
    if (!it.node)
        return 0;
    // The selection holds input ids, not camera indices, and only its first id is used.
    const std::uint32_t camera = current->getCameraIndexByInput(it.node->key);
    // The index must exist in the model and fit the signed result. With 5 cameras, index 4 is
    // returned and index 5 gives 0, which is also what the first camera gives.
    if (camera == kNoCamera || camera >= modelCameraCount || camera > 0x7FFFFFFFu)
        return 0;
    return static_cast<std::int32_t>(camera);
}

// Plain concatenation: the folder must bring its own trailing separator, as in "out/" and "a"
// giving "out/a.png".
std::u16string snapshotFilePath(const std::u16string& folder, const std::u16string& name, std::uint32_t format)
{
    if (format == kSnapshotPng)
        return folder + name + u".png";
    if (format == kSnapshotJpeg)
        return folder + name + u".jpg";
    return {};
}

HRESULT createSnapshotTask(ITask** out, const AppServices& services, SnapshotSetup setup, SnapshotRunParts parts)
{
    return createObject<ITask, SnapshotTask>(out, services, std::move(setup), std::move(parts));
}

} // namespace vm
