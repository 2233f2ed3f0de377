// The fly-through export's processing step: the task that collects the
// active model, its component, the cameras to fly through and the stored
// fly-through settings into a render request, and hands them to the
// fly-through renderer, which writes the video or the image sequence.
//
// Threads: the task runs on the processing queue; the helpers on any
// thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/render/model_render.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/task.h"
#include "platform/ui/sound_player.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vm {

struct IComponentEntry;
struct IPropertySet;
struct ISfmPipeline;

// The stage the run reports under ("Exporting Video").
inline constexpr std::uint32_t kFlythroughExportStage = 5;
// "Model not selected.", reported through the progress sink.
inline constexpr std::uint32_t kModelNotSelectedText = 7100;

// The settings of the fly-through, each read with its default at use.
inline constexpr char16_t kFlyoverTypeKey[] = u"MvsFlyoverVideoType";
inline constexpr char16_t kFlyoverShadingKey[] = u"MvsFlyoverShadingType";
inline constexpr char16_t kFlyoverColourKey[] = u"MvsFlyoverColorType";
inline constexpr char16_t kFlyoverResolutionKey[] = u"MvsFlyoverVideoResolution";
inline constexpr char16_t kFlyoverBitRateKey[] = u"MvsFlyoverVideoBitRate";
inline constexpr char16_t kFlyoverFpsKey[] = u"MvsFlyoverVideoFPS";
inline constexpr char16_t kFlyoverFramesBetweenKey[] = u"MvsFlyoverVideoFramesCountBetwTwoViews";
inline constexpr char16_t kFlyoverMaxFramesKey[] = u"MvsFlyoverVideoMaxFramesCount";
inline constexpr char16_t kFlyoverBackgroundKey[] = u"MvsFlyoverBackgroundColor";
inline constexpr char16_t kFlyoverRandomColourKey[] = u"MvsFlyoverVideoRandomPartColor";
// The JPEG quality in percent of every rendered image (default 90).
inline constexpr char16_t kCaptureQualityKey[] = u"capQuality";
// Whether a finished render plays its sound (default on).
inline constexpr char16_t kCaptureSoundsKey[] = u"capSounds";
// The caption of the video writer's messages ("Veldmark").
inline constexpr std::uint32_t kRenderMessageCaption = 6000;

// The model document of the active item, with a reference; E_FAIL when
// there is no active item or it stands for no model.
HRESULT activeModelDocument(IComponentList* components, IModelDocument** out);

// The stored settings into `request`: the preset's size (1280 x 720 for a
// preset the table does not have), bit rate, frames per second, frames
// between two views, maximal frame count, render type, background,
// random part colour and the JPEG quality ("capQuality"); the colour type only when it reads 0 or 1 and the
// shading type only when it reads 0, 1 or 2 (else the request keeps its
// own). A null store reads every default.
void readFlythroughRequest(IPropertySet* settings, RenderRequest& request);

// The component's cameras to fly through: every id of `selection` that
// `entry` maps to a camera below `cameraCount`, in the set's order. With
// no selection, or when exactly one camera was collected, all cameras
// 0 .. cameraCount - 1 instead. E_OUTOFMEMORY.
HRESULT collectFlythroughCameras(ICameraSet* selection, IComponentEntry* entry, std::uint32_t cameraCount,
                                 std::vector<std::uint32_t>& out);

// What the run is made of; an empty member takes the program's own: the
// camera image source over the model's placement and the provider, both
// over the alignment front end, and renderFlythrough.
struct FlythroughRunParts {
    std::function<HRESULT(ISfmPipeline* frontEnd, IModelDocument* model, IComponent* component, RenderRequest& request)>
        makeCameraImages;
    std::function<HRESULT(const std::vector<std::uint32_t>& cameras, IModelDocument* model,
                          IProgressReportCallback* progress, const RenderRequest& request)>
        render;
    // Plays the finish sound (null: none).
    ISoundPlayer* sounds = nullptr;
};

// The task of one export into `folder` + `name` (the output kind's
// extension is the renderer's) with output kind `kind` (0-3). Its run:
// stage 5 on the application's progress sink; without an active model
// "Model not selected." and E_FAIL; the model's component, the camera
// images, the settings and the cameras; the render when any camera is
// left (none: S_OK) with the notices bound (bindRenderNotices); the
// stage ended with the result. E_POINTER for a
// null out, E_INVALIDARG for null texts or missing components.
HRESULT createFlyThroughTask(ITask** out, const AppServices& services, const char16_t* folder, const char16_t* name,
                             std::uint32_t kind, FlythroughRunParts parts = {});

// What a render tells the user, bound into `request`: with "capSounds" on
// (the default) and a player, `finished` posts sound 346 to the main queue
// (the renderer calls it only after a render that succeeded); and
// `videoMessage` shows the video writer's text under caption 6000 through
// the application's message boxes, which show on the user-interface thread
// whichever thread asks. Without queues neither is bound.
void bindRenderNotices(const AppServices& services, ISoundPlayer* sounds, RenderRequest& request);

// The program's camera images of `model` over `component`: the source
// over the model's placement and the provider, both over `frontEnd`.
HRESULT makeModelCameraImages(ISfmPipeline* frontEnd, IModelDocument* model, IComponent* component,
                              RenderRequest& request);

} // namespace vm
