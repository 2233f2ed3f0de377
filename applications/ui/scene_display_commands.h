// The ribbon's display elements of the 3-D views: the check boxes for
// cameras, thumbnails, residual lines, tie points, ground control points
// and their names, the sliders for camera scale, track length and relation
// lines, and the component box. Here are their enable and check rules over
// a snapshot the frame takes, and their handlers: a check box posts its
// display task with the opposite of what it shows, a slider or the box is
// read at the moment of the command, and the two camera glyph values are
// renderer parameters (0 the glyph size, 1 the thumbnails: 1 drawn, 0 not).
//
// User-interface thread only.
#pragma once

#include "applications/app/jobs/common/scene_display_tasks.h"
#include "applications/ui/command_registry.h"

#include <cstdint>
#include <memory>

namespace vm {

struct IRenderer;

namespace SceneDisplayCommand {
inline constexpr std::uint32_t Cameras = 32995; // ID_VIEW3D_CAMERA_ENABLE
inline constexpr std::uint32_t Thumbnails = 32996; // ID_VIEW3D_CAMERA_RENDER_THUMBNAIL
inline constexpr std::uint32_t CameraScale = 32997; // ID_VIEW3D_CAMERA_SCALE
inline constexpr std::uint32_t TrackLength = 33046; // ID_VIEW3D_POINT_CLOUD_TRACK_LENGTH
inline constexpr std::uint32_t RelationLines = 33474; // ID_VIEW3D_CAMERA_RELATION_LINES_VISIBILITY
inline constexpr std::uint32_t TiePoints = 33099; // ID_VIEW3D_SFMPOINTS_ENABLE
inline constexpr std::uint32_t ControlPoints = 32784; // ID_VIEW3D_GCPS_ENABLE
inline constexpr std::uint32_t ControlPointNames = 33111; // ID_VIEW3D_GCPS_NAMES
inline constexpr std::uint32_t GpsResiduals = 32783; // ID_VIEW3D_GPSRESIDUALS_ENABLE
inline constexpr std::uint32_t ComponentChoice = 32973; // ID_SCENE_SOURCE
} // namespace SceneDisplayCommand

// The renderer parameters of the camera glyphs.
inline constexpr std::uint32_t kCameraScaleParameter = 0;
inline constexpr std::uint32_t kCameraThumbnailParameter = 1;

// What the rules read.
struct SceneDisplayScene {
    // The context's display switches.
    bool tiePoints = false;
    bool controlPoints = false;
    bool controlPointNames = false;
    bool gpsResidualLines = false;
    bool cameras = false;
    // The current component's cameras carry position priors
    // (currentComponentHasPositionPriors).
    bool positionPriors = false;
    // The project has control points and the current component cameras
    // (canShowGroundControlPoints).
    bool controlPointsPossible = false;
    // Renderer parameter 1; 0 without a renderer.
    float thumbnails = 0.0f;
};

// The snapshot of `views`' switches with the two answers the frame keeps
// and the renderer's thumbnail parameter (`renderer` may be null).
SceneDisplayScene takeSceneDisplayScene(ISceneViews& views, bool positionPriors, bool controlPointsPossible,
                                        IRenderer* renderer);

// The state of one of the commands above; any other id is enabled without
// a check mark.
CommandState sceneDisplayCommandState(std::uint32_t id, const SceneDisplayScene& scene);

// The ribbon's element values, found by command number.
class RibbonElementValues {
public:
    virtual ~RibbonElementValues() = default;
    // False when the ribbon has no such slider or box.
    virtual bool sliderPosition(std::uint32_t id, std::int32_t& position) = 0;
    virtual bool comboSelection(std::uint32_t id, std::int32_t& index) = 0;
};

// What the handlers act on; `renderer` and `ribbon` may be null (their
// commands then do nothing).
struct SceneDisplayCommandTarget {
    AppServices services;
    std::shared_ptr<SceneDisplayHost> host;
    IRenderer* renderer = nullptr;
    RibbonElementValues* ribbon = nullptr;
};

// Runs the command `id` over the state `scene` shows: the posting's or the
// renderer's result; S_FALSE when a slider, the box, the renderer or the
// chosen component is missing (nothing changes); E_INVALIDARG for an id
// that is not one of the above.
HRESULT runSceneDisplayCommand(std::uint32_t id, const SceneDisplayScene& scene,
                               const SceneDisplayCommandTarget& target);

// The position a slider shows for the current value, kept in the slider's
// range: the camera scale from renderer parameter 0 (`minimum` without a
// renderer), the track length and the relation opacity from `views`.
// `minimum` for any other id.
std::int32_t sceneDisplaySliderPosition(std::uint32_t id, ISceneViews& views, IRenderer* renderer, std::int32_t minimum,
                                        std::int32_t maximum);

} // namespace vm
