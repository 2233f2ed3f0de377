// Render image: the processing step that draws the selected model as a
// 3-D view's camera sees it into a PNG or JPEG file, and the pieces the
// command gathers for it on the user-interface thread (the model node's
// placement in the render scene, the selected camera).
//
// The view handed to the renderer is the model-to-camera transform
// T = N x inverse(V) in the renderer's row-vector form, N the model node's
// world transform and V the view camera's pose (both row-major, row
// vectors): its rotation as the camera record holds it (column-vector
// form, element (r, c) = T[c][r]), its translation T[3][0..2], and the view
// camera's projection for the image size, transposed.
//
// Threads: the task runs on the processing queue; the helpers on any
// thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/render/model_render.h"
#include "applications/core/math/matrix.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/task.h"
#include "applications/render/scene/view_camera_node.h"
#include "platform/ui/sound_player.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vm {

struct IComponentEntry;
struct IPropertySet;
struct IRenderScene;

inline constexpr std::uint32_t kSnapshotStage = 15;

inline constexpr char16_t kSnapshotTypeKey[] = u"MvsSnapshotType";
inline constexpr char16_t kSnapshotResolutionKey[] = u"MvsSnapshotResolution";
inline constexpr char16_t kSnapshotShadingKey[] = u"MvsSnapshotShadingType";
inline constexpr char16_t kSnapshotColourKey[] = u"MvsSnapshotColorType";
inline constexpr char16_t kSnapshotBackgroundKey[] = u"MvsSnapshotBackgroundColor";
inline constexpr char16_t kSnapshotRandomColourKey[] = u"MvsSnapshotRandomPartColor";

// The stored settings into `request`: the preset's size (1280 x 720 for a
// preset the table does not have), random part colour, render type,
// background, the JPEG quality ("capQuality"), the colour type only for 0
// and 1 and the shading type only
// for 0, 1 and 2; and what every snapshot has: 24000 bits per second, 1
// frame per second, 1 frame between views, at most 1 frame. A null store
// reads every default.
void readSnapshotRequest(IPropertySet* settings, RenderRequest& request);

// Where the 3-D view draws `model`: the world transform of its node
// "reconstruction\models\<id>" of `scene`; while the model is not shown,
// the transform that node would have, modelPlacementOf(model) under the
// models group's world transform, multiplied as the scene multiplies a
// node's transform with its parent's (so a shown and a hidden model give
// the same matrix, whatever the reconstruction node holds). E_FAIL without
// a scene or a models group.
HRESULT readModelNodeTransform(IRenderScene* scene, IModelDocument* model, Matrix4f& out);

// The camera a snapshot names: the first id of `selection` mapped by the
// current component `current` to a camera index, when that index is below
// `modelCameraCount`; 0 in every other case.
std::int32_t selectedSnapshotCamera(ICameraSet* selection, IComponentEntry* current, std::uint32_t modelCameraCount);

// The formats of the save dialog's two types.
inline constexpr std::uint32_t kSnapshotPng = kRenderOutputPng;
inline constexpr std::uint32_t kSnapshotJpeg = kRenderOutputJpeg;

// folder + name + ".png" or ".jpg"; empty for another format.
std::u16string snapshotFilePath(const std::u16string& folder, const std::u16string& name, std::uint32_t format);

// What the command hands the task.
struct SnapshotSetup {
    Holder<IModelDocument> model;
    Holder<IComponent> component;
    std::u16string folder;
    std::u16string name;
    std::uint32_t format = kSnapshotPng;
    // The model node's world transform.
    Matrix4f node = Matrix4f::identity();
    std::int32_t selectedCamera = 0;
    Holder<IViewCamera> camera;
};

// What the run is made of; an empty member takes the program's own: the
// camera images of the fly-through (makeModelCameraImages),
// renderSnapshot, and the desktop's "open" of the written file.
struct SnapshotRunParts {
    std::function<HRESULT(ISfmPipeline* frontEnd, IModelDocument* model, IComponent* component, RenderRequest& request)>
        makeCameraImages;
    std::function<HRESULT(const RenderRequest& request, const ViewCameraRecord& view, IModelDocument* model,
                          IProgressReportCallback* progress)>
        render;
    std::function<HRESULT(const std::u16string& path)> open;
    // Plays the finish sound (null: none).
    ISoundPlayer* sounds = nullptr;
};

// The task of one snapshot. Its run: stage 15 with weight 1 on the
// application's progress sink; the camera images, the settings, the view,
// the finish sound and the messages (bindRenderNotices);
// the render; the stage ended with the result; after a successful render
// the file opened (a failure to open is ignored). E_POINTER for a null
// out; E_INVALIDARG without a view camera, a model or a component, or for
// a format other than PNG and JPEG.
HRESULT createSnapshotTask(ITask** out, const AppServices& services, SnapshotSetup setup, SnapshotRunParts parts = {});

} // namespace vm
