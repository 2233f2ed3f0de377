// Off-screen rendering of a model: a snapshot of one view written as a PNG
// or JPEG image, and a fly-through from camera to camera written as a video
// or as one image per frame. The caller fills a RenderRequest from its own
// settings; the render runs on the calling (processing) thread, reports
// progress on stage 0x3100 and can be cancelled through the progress sink.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/component/component.h"
#include "applications/document/model/model_document.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/image/frame_sink.h"
#include "applications/imaging/lens/camera_record.h"
#include "applications/render/animation/clips.h"
#include "applications/render/scene/view_camera_node.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kRenderProgressStage = 0x3100;

enum RenderOutputType : std::uint32_t {
    kRenderOutputWmv = 0,
    kRenderOutputMp4 = 1,
    kRenderOutputPng = 2,
    kRenderOutputJpeg = 3,
};

enum RenderType : std::uint32_t {
    kRenderCompositeFourViews = 0,
    kRenderCompositeWithCameraImage = 1,
    kRenderColoured = 2,
    kRenderShaded = 3,
};

struct RenderRequest {
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    // The output path is folder + name + the type's extension; no separator
    // is added between folder and name.
    std::u16string folder;
    std::u16string name;
    std::uint32_t bitRate = 24000;
    std::uint32_t framesPerSecond = 1;
    std::uint32_t outputType = kRenderOutputPng;
    // The current component's camera images: the provider of the
    // photographs and the source made over the model's transform (asked
    // for the camera count).
    Holder<ICameraImageProvider> cameraImages;
    Holder<ICameraImageSource> cameraSource;
    Holder<IComponent> component;
    std::uint32_t framesBetweenViews = 1;
    std::uint32_t maxFrames = 1;
    bool randomPartColour = false;
    std::uint32_t renderType = kRenderColoured;
    // 0xFFFFFFFF: the default background.
    std::uint32_t background = 0xFFFFFFFF;
    // 0 texturing, 1 vertex colours.
    std::uint32_t colourType = 0;
    // 0 smooth, 1 flat, 2 flat wireframe.
    std::uint32_t shadingType = 0;
    // The camera whose photograph a snapshot of render type 0 or 1 shows
    // (negative: none).
    std::int32_t snapshotCamera = 0;
    // A JPEG's quality in percent ("capQuality"), written as "ImageQuality"
    // = quality / 100.
    std::int32_t jpegQuality = 90;
    // Called once after a render that succeeded ("capSounds": the finish
    // sound); may be empty.
    std::function<void()> finished;
    // Shows a video writer's message (a string id under the product's
    // caption); called on the rendering thread; may be empty.
    std::function<void(std::uint32_t textId)> videoMessage;
};

// A view to render: camera = R world + T (R by rows) looking along +z with
// y down, and `parameters` the 4 x 4 projection to normalised device
// coordinates for column vectors, row by row: x / w and y / w in [-1, 1]
// span the frame's width and height (y up), w = z. A projection whose w
// row is (0, 0, -1, 0) (a camera looking along -z with y up, as the 3-D
// view keeps it) is turned to that form first.
//
// The key view of camera record c for a width x height frame: rows
// (2f, 0, 2u, 0), (0, -2f a, -2v a, 0), (0, 0, 1, -0.01), (0, 0, 1, 0) with
// a = width / height, so that pixels stay square and the normalised
// larger image side spans the frame's width.
void keyViewOfCamera(const CameraRecord& camera, std::uint32_t width, std::uint32_t height, ViewCameraRecord* out);

// What takes the model's own coordinates to its component's (row
// vectors): the model's placement relative to the component's similarity,
// as the 3-D view places the model. Identity when either is missing.
Matrix4f modelPlacementOf(IModelDocument* model);
// The view moved to see the model's own coordinates: camera = R (p N) + T.
void placeViewOnModel(const Matrix4f& placement, ViewCameraRecord* view);

// The snapshot's view of the model under a node whose world transform is
// `node`, seen by a camera at `pose` through `projection` (all row-major,
// row vectors): T = node x pose^-1, its rotation taken in column-vector
// form ((r, c) = T[c][r]) with T[3] as the translation, and the projection
// transposed.
void snapshotViewRecord(const Matrix4f& node, const Matrix4f& pose, const Matrix4f& projection, ViewCameraRecord& out);

// The same from the 3-D view's camera, its projection for a width x height
// image. Render image and the probe both hand the node's world transform
// as readModelNodeTransform finds it, so both render the same view.
// E_POINTER for a null out, E_INVALIDARG without a camera or for an empty
// size; the camera's failures as they come.
HRESULT snapshotViewOfCamera(IViewCamera* camera, const Matrix4f& node, std::uint32_t width, std::uint32_t height,
                             ViewCameraRecord* out);

// The record the frame renderer reads for a view drawn into a width x
// height target: the projection in pixels for row vectors, its principal
// point as an offset from the target's centre (row 2, lanes 0 and 1).
ViewCameraRecord rendererCameraOf(const ViewCameraRecord& view, std::uint32_t width, std::uint32_t height);

// Key views and frames of a fly-through over `keyViews` key views with
// `framesBetween` frames between two of them and at most `maxFrames`
// frames: the key views kept and the frame count (key view k is frame
// k * framesBetween).
struct FlythroughCounts {
    std::uint32_t keyViews = 0;
    std::uint32_t frames = 0;
};
FlythroughCounts flythroughCounts(std::uint32_t keyViews, std::uint32_t framesBetween, std::uint32_t maxFrames);

// The path through the selected cameras: from the first selected one, each
// next the nearest not yet visited by the distance of the camera centres,
// a tie going to the lower index. Indices at or beyond the centres' count
// and repeated ones are dropped.
std::vector<std::uint32_t> nearestCameraChain(const std::vector<std::uint32_t>& selected,
                                              const std::vector<Vector3>& centres);

// What the render loop needs of the key views: the renderer's views and,
// for the render types that show it, each view's photograph (a path).
struct RenderKeyViews {
    std::vector<ViewCameraRecord> views;
    std::vector<std::u16string> pictures;
};

// Called with each finished frame: height rows of width 32-bit pixels
// (blue, green, red, alpha), top row first.
using RenderedFrame = std::function<HRESULT(const std::uint32_t* pixels)>;

// Renders `frameCount` frames at the request's size and frame rate along
// the key views, frame i at time i / fps, handing each to `onFrame`;
// progress (i, frameCount) after each. The first failure stops the loop.
HRESULT renderModelFrames(const RenderRequest& request, IReconstruction* model, const RenderKeyViews& keys,
                          std::uint32_t frameCount, IProgressReportCallback* progress, const RenderedFrame& onFrame);

// Writes one BGRA frame as the request's image: folder + name + ".png"
// (type 2) or ".jpg" (type 3, "ImageQuality" = jpegQuality / 100);
// E_UNEXPECTED for another type.
HRESULT writeSnapshotImage(const RenderRequest& request, const std::uint32_t* pixels);

// Width and height of a resolution preset 0–5; E_INVALIDARG for another
// index (the callers keep 1280 x 720 then).
HRESULT videoResolutionPreset(std::int32_t index, std::uint32_t* width, std::uint32_t* height);
// Sets the request's size from a stored preset; one outside 0–5 gives
// 1280 x 720.
void setRenderResolution(std::int32_t preset, RenderRequest& request);

// Renders `view` into one image (output types 2 and 3; others E_UNEXPECTED).
HRESULT renderSnapshot(const RenderRequest& request, const ViewCameraRecord& view, IModelDocument* model,
                       IProgressReportCallback* progress);

// Renders a fly-through along the component's cameras `keyViews` (camera
// indices); an empty list renders nothing and succeeds.
HRESULT renderFlythrough(const std::vector<std::uint32_t>& keyViews, IModelDocument* model,
                         IProgressReportCallback* progress, const RenderRequest& request);

// The fly-through over a model's container seen in its component's frame
// through `placement`, its frames handed to the writer `makeWriter` makes:
// the first key views the counts keep (unknown and repeated cameras
// dropped) put into the nearest-camera chain, each camera's photograph
// found (its input must answer its size), the writer open, the frames
// written and the writer finished after a run that succeeded.
HRESULT renderFlythroughTo(const std::vector<std::uint32_t>& keyViews, IReconstruction* model,
                           const Matrix4f& placement, IProgressReportCallback* progress, const RenderRequest& request,
                           const std::function<HRESULT(IFrameSink**)>& makeWriter);

// The writer of the request's output type: a video writer for 0 and 1, an
// image-sequence writer for 2 and 3, else E_INVALIDARG.
HRESULT createFrameWriter(const RenderRequest& request, IFrameSink** out);

} // namespace vm
