// The 3-D view's camera keys, free of Qt: Enter flies to the followed
// camera (or the one selected camera), Left and Right step to the
// previous and next image, Page Up and Page Down twenty at a time, Insert
// and Delete add the followed camera to the selection and take it out.
// What the keys need of the application goes through a small host, so
// that the frame hands the real one and tests a fake.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/scene_flight.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vm {

// The keys' virtual-key codes.
namespace SceneCameraKey {
inline constexpr std::uint32_t Return = 0x0D;
inline constexpr std::uint32_t PageUp = 0x21;
inline constexpr std::uint32_t PageDown = 0x22;
inline constexpr std::uint32_t Left = 0x25;
inline constexpr std::uint32_t Right = 0x27;
inline constexpr std::uint32_t Insert = 0x2D;
inline constexpr std::uint32_t Delete = 0x2E;
} // namespace SceneCameraKey

// The images one Page Up or Page Down skips.
inline constexpr std::int32_t kSceneCameraPageStep = 20;

class SceneCameraKeyHost {
public:
    virtual ~SceneCameraKeyHost() = default;
    // The one camera of the selection's camera set; -1 unless it holds
    // exactly one.
    virtual std::int32_t singleSelectedCamera() = 0;
    // The image `step` images away from `key` (see stepImageIndex in
    // image_index_step.h for the order and the ends).
    virtual std::int32_t stepImageIndex(std::int32_t key, std::int32_t step, bool cameraOrder, bool registeredOnly) = 0;
    // The number of inputs of the project.
    virtual std::uint32_t inputCount() = 0;
    // The editor cursor (0 to 3) the view's pane is linked to, -1 for none.
    virtual std::int32_t linkedCursor() = 0;
    // Puts the camera of input `key` into the cursor's tool slot.
    virtual HRESULT putCameraIntoCursor(std::uint32_t key, std::uint32_t cursor) = 0;
    // Combines a camera set of `key` alone into the selection by `mode`
    // (kSelectUnion, kSelectDifference).
    virtual HRESULT changeCameraSelection(std::uint32_t key, std::uint32_t mode) = 0;
};

// The step through the inputs until the image views bring their own: by
// camera index in the component when `cameraOrder` (`cameraInputs` holds
// the input key of each camera, in index order; keys at or past
// `inputCount` are skipped), otherwise by input key, only the inputs
// that have a camera when `registeredOnly`. The walk stops at either end
// of the list (no wrap-around). A key off the list starts at the place it
// would have in input order, and stays where it is in camera order; an
// empty list answers the key itself.
std::int32_t stepInputByCameraIndex(std::int32_t key, std::int32_t step, std::uint32_t inputCount,
                                    const std::vector<std::uint32_t>& cameraInputs, bool cameraOrder,
                                    bool registeredOnly);

// Enter: flies to the followed camera, else to the single selected one;
// S_FALSE when there is neither, else the flight's answer.
HRESULT flyToSceneCamera(SceneCameraFollow& follow, SceneCameraKeyHost& host);
// Left, Right, Page Up, Page Down: the next key from the followed camera
// (else the single selected one) by `step`, camera order unless `shift`,
// registered inputs only. Without a linked cursor the view flies there;
// with one, a changed key goes into the cursor's slot instead. S_FALSE
// when there is no camera to step from or nothing to do.
HRESULT stepSceneCamera(SceneCameraFollow& follow, SceneCameraKeyHost& host, std::int32_t step, bool shift);
// Insert (kSelectUnion) and Delete (kSelectDifference): the followed
// camera into or out of the selection when its key is below the number of
// inputs; S_FALSE otherwise.
HRESULT selectFollowedSceneCamera(SceneCameraFollow& follow, SceneCameraKeyHost& host, std::uint32_t mode);

// Runs the key's action; true for the seven keys above (consumed even when
// they do nothing), false for every other key.
bool onSceneCameraKey(SceneCameraFollow& follow, SceneCameraKeyHost& host, std::uint32_t virtualKey, bool shift);

// The host over the application: the selection's camera set, the current
// component's cameras, the project's input count, the editor cursors
// (toggleEditorTool, never emptying) and SetSelection commands on the main
// queue. `linkedCursor` answers the pane's cursor (null: none).
class AppSceneCameraKeyHost final : public SceneCameraKeyHost {
public:
    AppSceneCameraKeyHost(AppServices services, std::function<std::int32_t()> linkedCursor);

    std::int32_t singleSelectedCamera() override;
    std::int32_t stepImageIndex(std::int32_t key, std::int32_t step, bool cameraOrder, bool registeredOnly) override;
    std::uint32_t inputCount() override;
    std::int32_t linkedCursor() override;
    HRESULT putCameraIntoCursor(std::uint32_t key, std::uint32_t cursor) override;
    HRESULT changeCameraSelection(std::uint32_t key, std::uint32_t mode) override;

private:
    AppServices services_;
    std::function<std::int32_t()> linkedCursor_;
};

} // namespace vm
