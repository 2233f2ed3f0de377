// The stand-in for a selection of cameras that the 3-D tools work on: it
// keeps the selection and a target, hands the selection to the target at
// the end of the outermost update batch, counts changes of the current
// component and computes the scene-space box of the selected cameras of
// the current component (for framing and widgets).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/core/selection/id_set.h"

#include <cstdint>
#include <functional>

namespace vm {

// What receives the selection when an update batch ends.
struct ICameraSelectionTarget : IUnknown {
    static constexpr IID IID_ = makeGuid("3F8B2A61-9C4E-4D17-B5A0-6E2C8D91F734");
    virtual HRESULT applySelection(ICameraSet* selection) = 0;
};

// Where the proxy finds the current component and the world matrix of the
// scene's camera group ("reconstruction\cameras", row vectors).
struct CameraSelectionScene {
    std::function<HRESULT(IComponentEntry** out)> currentEntry;
    std::function<HRESULT(float world[16])> camerasWorld;
};

// The current entry of the application's component list and the group
// of its render scene, read at each call.
CameraSelectionScene cameraSelectionSceneOf(const AppServices& services);

struct ICameraSelectionProxy : IUnknown {
    static constexpr IID IID_ = makeGuid("A6E14C93-2B7D-4F08-8C51-D93E0B7A6F25");
    virtual HRESULT beginUpdate() = 0;
    // The outermost end hands the selection to the target: its result.
    virtual HRESULT endUpdate() = 0;
    // Releases the selection and forgets the target.
    virtual HRESULT reset() = 0;
    // Counts a change of the current component's id.
    virtual HRESULT checkComponent() = 0;
    // The box of the selected cameras (four floats each). E_FAIL without a
    // selection. With no selected camera in the current component the
    // outputs hold (1e38, ...) and (-1e38, ...) and the result is S_FALSE:
    // there is nothing to frame.
    virtual HRESULT getCameraBounds(float minimum[4], float maximum[4]) = 0;
    virtual std::uint32_t changeCount() = 0;
    virtual std::int32_t updateDepth() = 0;
};

inline constexpr float kEmptyCameraBound = 1e38f;

// E_POINTER for a null out, E_INVALIDARG without a selection. The target
// may be null; `entry` names the component the proxy is made for (may be
// null: the zero id).
HRESULT createCameraSelectionProxy(ICameraSelectionProxy** out, ICameraSelectionTarget* target, IComponentEntry* entry,
                                   ICameraSet* selection, CameraSelectionScene scene);

} // namespace vm
