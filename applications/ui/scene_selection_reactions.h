// What the main frame does to the 3-D scene and the settings panels when
// the highlighted (hot) set, the selection or an editor-tool slot changes:
// the current component's content that depends on them is rebuilt, the
// properties panels of the selected kinds open or clear, and each editor
// slot's camera gets a coloured frustum, "hot_<slot>" under
// "reconstruction\cameras".
//
// The context broadcasts the highlight and selection changes before its
// holders store the new object, so the holders still answer the old one
// while these run. Every step's failure ends that step only.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/scene/scene_interfaces.h"
#include "platform/guid.h"

#include <cstdint>
#include <functional>

namespace vm {

// What the reactions ask of the frame: the current component entry's
// builders (nothing happens for a part while there is no entry), the
// display switches, the panels of each kind and the model-part highlight.
class SceneReactionHost {
public:
    virtual ~SceneReactionHost() = default;
    virtual bool hasCurrentEntry() = 0;
    virtual bool tiePointsVisible() = 0;
    virtual bool controlPointsVisible() = 0;
    virtual bool camerasVisible() = 0;
    virtual void showHotCameras(bool show) = 0;
    virtual void showControlPoints(bool show) = 0;
    virtual void showDistanceConstraints(bool show) = 0;
    virtual void showSparsePoints(bool show) = 0;
    // The panel routine of a kind for its subset, and its clearing routine.
    virtual void openPanel(const GUID& kind, IUnknown* subset) = 0;
    virtual void clearPanel(const GUID& kind) = 0;
    // Closes the panel with that identity.
    virtual void closePanel(const GUID& panel) = 0;
    // The model-part highlight task with a model selection, or none, and
    // the highlight mode (model_highlight_tasks.h): hot changes rebuild the
    // hot highlight, selection changes hand the new selection over.
    virtual void postModelPartHighlight(IUnknown* modelSelection, std::uint32_t mode) = 0;
};

// The panel the measurement panel's clearing also closes.
inline constexpr GUID kMeasurementPanelId = makeGuid("8BA6A050-576E-4639-81C7-384440750D85");

// The subset of `kind` that `object` has (a selection's member, or the set
// itself), with a reference; null when it has none.
HRESULT subsetOfKind(IUnknown* object, const GUID& kind, IUnknown** out);

void reactToHighlightChange(IUnknown* newSet, IUnknown* oldSet, SceneReactionHost& host);
void reactToSelectionChange(IUnknown* newSelection, IUnknown* oldSelection, SceneReactionHost& host);
// The panels of the selection's kinds (command 33145): cameras, control
// points, distance constraints, measurements, project objects.
void openPanelsForSelection(IUnknown* selection, SceneReactionHost& host);

// The frustum of one hot camera in its group's space: rows 0 to 2 the
// camera's axes, row 3 its centre; the focal (first intrinsic), the image
// aspect (height over width) and the frustum size (0.2 over the
// component's scale).
struct HotCameraFrame {
    float pose[16];
    float focal = 0.0f;
    float aspect = 1.0f;
    float size = 0.2f;
};
// The frame of the camera of input `key` in the current component; a
// failure (no component, an unmapped key) leaves the marker out.
using HotCameraLookup = std::function<HRESULT(std::int32_t key, HotCameraFrame& out)>;

// The slot colours (red in the lowest byte, alpha 0); 0xA0A0A0 for any
// other slot.
std::uint32_t hotCameraSlotColour(std::int32_t slot);

// Replaces "hot_<slot>" under "reconstruction\cameras" by one frustum of
// the camera of `key`; key -1 only removes it. The lookup's failure leaves
// it removed and is answered.
HRESULT updateHotCameraMarker(IRenderScene* scene, std::int32_t key, std::int32_t slot, const HotCameraLookup& lookup);

// The key a slot's object marks (event 0x5010): the first camera of a
// camera set, else the camera of a measurement set's first measurement;
// -1 for anything else or an empty set.
std::int32_t hotCameraKeyOf(IUnknown* slotObject);
// The key on a new or changed component (events 0x5012, 0x5014): the one
// camera of a camera set holding exactly one, else -1.
std::int32_t singleHotCameraKeyOf(IUnknown* slotObject);

} // namespace vm
