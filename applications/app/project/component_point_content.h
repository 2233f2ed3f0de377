// The control-point content a component draws into the render scene: the
// control-point markers with their names and pick points (the node
// "gcpPointCloud"), the distance constraints with their length labels
// ("distanceConstraints"), the lines from control points to the cameras
// that measure them ("gcpCameraRelations") and the lines of the current
// suggestion ("suggestedCameraRelations"), all geometry batches under
// "reconstruction\geometry".
//
// Every builder removes its node first and, only when the content is shown
// and there is something to show, adds a freshly filled one: a second call
// replaces the node of the first, and a failure leaves the node absent.
//
// The builders read the component they draw (the current one), the
// control-point store, the held selection and highlight, and the display
// values their caller passes in `PointContentInputs`; they keep nothing.
// The store's lock is held while its records are read.
//
// Colour words here are R8G8B8A8 (red in the lowest byte), as the geometry
// batch's vertices take them: 0xFF55A1FF is orange.
//
// Threads: the UI thread, as every scene change.
#pragma once

#include "applications/render/scene/marker_icons.h"

#include "applications/core/base/object_model.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/render/scene/geometry_batch_node.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vm {

inline constexpr char16_t kSceneGeometryGroupPath[] = u"reconstruction\\geometry";
inline constexpr char16_t kControlPointNodeName[] = u"gcpPointCloud";
inline constexpr char16_t kDistanceConstraintNodeName[] = u"distanceConstraints";
inline constexpr char16_t kControlPointRelationNodeName[] = u"gcpCameraRelations";
inline constexpr char16_t kSuggestedRelationNodeName[] = u"suggestedCameraRelations";

// Colours of the content.
namespace PointContentColours {
inline constexpr std::uint32_t Selected = 0xFF55A1FF; // orange
inline constexpr std::uint32_t Hot = 0xFFA0A0A0; // grey
inline constexpr std::uint32_t HotAndSelected = 0xFF85D1FF; // light orange
inline constexpr std::uint32_t ThroughMeasurement = 0x80808080; // half-transparent grey
inline constexpr std::uint32_t SuggestedLine = 0x00A0A0A0; // grey; the opacity gives the alpha
inline constexpr std::uint32_t Constraint = 0xFF075DF8; // orange-red
inline constexpr std::uint32_t HotConstraint = 0xFF09EDF9; // yellow
inline constexpr std::uint32_t SelectedConstraint = 0xFFF75D08; // blue
inline constexpr std::uint32_t White = 0xFFFFFFFF; // labels, markers, the suggestion's lines
} // namespace PointContentColours

// The current distance of the constraint at a store index (in the work
// system's units) in the component drawn, as the constraint tools compute it.
using ConstraintDistance =
    std::function<HRESULT(IComponent* component, std::uint32_t constraintIndex, double* distance)>;

// What a build reads besides the component. Any member may be empty: no
// store draws nothing, no glyph source draws no text, no distance function
// draws no length label.
struct PointContentInputs {
    Holder<IControlPointStore> store;
    // The objects the selection and highlight holders hold (an object
    // selection or a set), read with `queryHeldObject`.
    Holder<IUnknown> selection;
    Holder<IUnknown> highlight;
    // The application's label glyphs.
    Holder<IGlyphSource> labels;
    // The "names of control points" switch.
    bool namesVisible = true;
    // The relation lines' opacity, 0 to 100; below 1 they are not drawn.
    float relationOpacity = 50.0f;
    ConstraintDistance distance;
};

// How a component entry obtains the inputs each time it builds.
using PointContentSource = std::function<HRESULT(PointContentInputs& out)>;

// The inputs the application context gives: its control-point store, the
// holders' objects, the label glyphs (when the renderer could make them),
// the names switch, the relation-line opacity and the constraints' current
// lengths over the store. Nothing is read from a null context.
void readPointContentInputs(IUnknown* context, PointContentInputs& out);

// --- The builders ---------------------------------------------------------
// E_INVALIDARG for a null scene; the geometry group's look-up failure as it
// comes; E_FAIL when the content is to be shown without a component.

// Markers, names, pick points and ground-control lines; first rebuilds the
// relation lines with the same `show`, whose failure it returns.
HRESULT showControlPoints(IComponent* component, const PointContentInputs& inputs, bool show, IRenderScene* scene);
// Constraint lines, with length labels on hot and selected ones. `show` is
// the control points' switch.
HRESULT showDistanceConstraints(IComponent* component, const PointContentInputs& inputs, bool show,
                                IRenderScene* scene);
// Lines from hot and selected control points and measurements to their
// cameras.
HRESULT showControlPointRelations(IComponent* component, const PointContentInputs& inputs, bool show,
                                  IRenderScene* scene);
// Lines from the store's current suggestion to the cameras it is seen in,
// when the suggestion belongs to the component.
HRESULT showSuggestedRelations(IComponent* component, const PointContentInputs& inputs, bool show, IRenderScene* scene);

// --- The routines the builders draw with -----------------------------------

// The component's cameras by input key, with their centres. A key held by
// several cameras answers with the last of them.
class ComponentCameras {
public:
    // E_UNEXPECTED for a component with cameras but no camera model;
    // the component's own failures as they come.
    HRESULT init(IComponent* component);
    // False when no camera of the component has the key.
    bool centre(std::uint32_t inputKey, float out[3]) const;
    const GUID& componentId() const { return componentId_; }
    std::uint32_t componentFlags() const { return componentFlags_; }

private:
    struct Camera {
        std::uint32_t inputKey;
        float centre[3];
    };
    std::vector<Camera> cameras_; // sorted by key
    GUID componentId_ = GUID_NULL;
    std::uint32_t componentFlags_ = 0;
};

// The position of the control point at `index` in the component with
// `componentId`: its own triangulated position, or else its suggested
// position when that belongs to the component. E_FAIL when the point, its
// suggestion state or its measurement list is missing, the list is not in
// use, or neither position applies; E_POINTER for a null out.
HRESULT getControlPointPosition(IControlPointStore* store, const GUID& componentId, std::uint32_t index, double out[3]);

// The relation lines' end alphas for an opacity of 0 to 100.
struct RelationAlphas {
    std::uint32_t nearPoint;
    std::uint32_t nearCamera;
};
RelationAlphas relationAlphas(float opacity);

// One line from `point` to the centre of the camera of `inputKey`, coloured
// `atPoint` and `atCamera`. S_FALSE, drawing nothing, when the key has no
// camera in the component.
HRESULT drawCameraLine(IGeometryBatch* batch, const ComponentCameras& cameras, std::int32_t id, const float point[3],
                       std::uint32_t atPoint, std::uint32_t atCamera, std::uint32_t inputKey);

// The lines from the homogeneous `position` to the cameras of the list's
// entries (entries whose camera is not in the component skipped), with the
// relation alphas put into the colours; the line ids are the measurements'
// ids. S_FALSE, drawing nothing, for an opacity below 1.
HRESULT drawControlPointRelations(IGeometryBatch* batch, const ComponentCameras& cameras, IControlPointStore* store,
                                  float opacity, const double position[4], const PointMeasurementList* list,
                                  bool suggested, std::uint32_t atPoint, std::uint32_t atCamera);

// The relation lines of the control point with `pointId`: its measurements
// in `colour`, its suggested measurements in grey. E_UNEXPECTED when the
// store has no such point; S_OK, drawing nothing, when it has no position.
HRESULT drawControlPointRelationsForPoint(IGeometryBatch* batch, const ComponentCameras& cameras,
                                          IControlPointStore* store, float opacity, std::uint32_t colour,
                                          std::int32_t pointId);

// What a marker is drawn from.
struct ControlPointMarker {
    std::uint32_t number = 0; // the store index, for "point %d"
    const ControlPoint* point = nullptr;
    std::uint32_t style = 0; // sprite 0 to 19
    const double* position = nullptr; // homogeneous, W not 0
    bool label = false;
    bool priorLine = false; // the line to the point's known position
};

// The sprite quad, the optional label and prior line, and the pick point.
// E_INVALIDARG for a style past 19 or a missing point or position.
HRESULT drawControlPointMarker(IGeometryBatch* batch, const ControlPointMarker& marker);

// The "%.2f m" label of the constraint's current distance at the middle of
// `a` and `b`; S_FALSE without a distance function.
HRESULT drawDistanceLabel(IGeometryBatch* batch, const ConstraintDistance& distance, IComponent* component,
                          std::uint32_t constraintIndex, const float a[3], const float b[3]);

// --- The marker sprites ------------------------------------------------------

// Style rows: tie point, ground control, ground test, suggested only.
inline constexpr std::uint32_t kMarkerRowTie = 0;
inline constexpr std::uint32_t kMarkerRowGround = 5;
inline constexpr std::uint32_t kMarkerRowTest = 10;
inline constexpr std::uint32_t kMarkerRowSuggested = 15;
inline constexpr std::uint32_t kMarkerHot = 1;
inline constexpr std::uint32_t kMarkerSelected = 2;

struct MarkerSprite {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t anchorX; // the texel that sits on the point
    std::uint32_t anchorY;
};

// Styles 0, 5, 10 and 15 are small targets, the others larger discs.
MarkerSprite markerSprite(std::uint32_t style);
// The 128 x 128 atlas of the 20 sprites, texels 0xAARRGGBB, transparent
// outside the sprites; built on the first call, then shared.
const std::uint32_t* controlPointMarkerAtlas();

} // namespace vm
