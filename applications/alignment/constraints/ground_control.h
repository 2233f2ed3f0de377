// Ground control and distance constraints of an alignment run: the control
// points of the project's store, their image measurements and the distances
// between them, copied into records of the engine with known positions
// converted into the engine's earth-centred frame.
//
// The caller holds the store's lock for the whole collection.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <cstdint>

namespace vm {

struct SfmControlPoint;

inline constexpr std::uint32_t kCameraSeesGroundControl = 0x20;
inline constexpr std::uint32_t kControlPointFlag = 0x1000000; // a control point
inline constexpr std::uint32_t kControlPointKnown = 0x1000;   // its position is known
inline constexpr std::uint32_t kControlPointExcluded = 0x40000; // left out of georeferencing
inline constexpr std::uint32_t kControlObservationFlags = 0x40000000;
inline constexpr std::uint32_t kControlObservationKind = 2;

// One image measurement of a control point in one camera. Control
// observations are numbered after the camera's features. Points bind the
// embedded feature record like any other feature (its point, its links in
// the camera's list of bound observations, its index and position); a
// feature whose index is not below the camera's feature count is the one
// of a control observation.
struct SfmControlObservation {
    std::uint64_t reserved0;
    SfmControlObservation* next; // next observation of the same control point
    std::uint32_t camera;
    std::int32_t reserved1;
    SfmFeature feature;
    float x, y; // working image position
    std::uint32_t featureIndex;
    std::uint32_t kind;
    std::int32_t reserved2;
    SfmControlPoint* controlPoint;
    float measuredX, measuredY;
    std::uint32_t flags;
};

struct SfmControlPoint {
    double position[4]; // (x, y, z, 1) in the common frame; all 0 for a tie point
    SfmControlObservation* observations; // newest first
    double weight[9];
    std::uint32_t flags;
    std::uint32_t id;
};

// The store's first 40 bytes, end points rewritten as control-point indices
// and the distance in metres.
struct SfmDistanceConstraint {
    std::int32_t id;
    std::uint32_t type;
    std::int32_t endpoints[4];
    double distance;
    double secondValue;
};
static_assert(sizeof(SfmDistanceConstraint) == 40);

// The control observations of one camera and, once scan depths were
// assigned, the camera's measured-depth table (feature depths, then the
// depths of its first control observations).
struct CameraControlObservations {
    SfmControlObservation* items;
    std::uint32_t count;
    std::uint32_t filled;
    float* depths;
    std::uint32_t depthCount;
};

// The cameras forget their control observations (before the set that owns
// them is cleared).
void detachControlObservations(CameraInputs& inputs);

// The control observation whose feature record this is, or null for an
// ordinary feature.
SfmControlObservation* controlObservationOf(SfmFeature* feature);

// Gives the observation's feature record its camera, index and working
// position (before it is bound to a point).
void refreshControlFeature(CameraInputs& inputs, SfmControlObservation& observation);

// What the collection builds; it lives until the next collection.
class GroundControlSet {
public:
    GroundControlSet() = default;
    GroundControlSet(const GroundControlSet&) = delete;
    GroundControlSet& operator=(const GroundControlSet&) = delete;
    ~GroundControlSet() { clear(); }

    void clear();
    CameraControlObservations* camera(std::uint32_t index)
    {
        return index < cameras.size() ? &cameras[index] : nullptr;
    }

    CountedBuffer<SfmControlPoint> points;
    CountedBuffer<SfmDistanceConstraint> distances;
    CountedBuffer<CameraControlObservations> cameras; // by camera index
    // Some ground control or prior came in a system without an earth
    // reference: components are then placed without an east-north-up frame.
    bool localFrame = false;
};

// The engine's set, made on first use (E_OUTOFMEMORY); and its release.
HRESULT engineGroundControl(SfmEngine& engine, GroundControlSet** out);
void destroyGroundControl(GroundControlSet* set);

inline constexpr char16_t kGroundControlInvalidMessage[] =
    u"Ground control position is not valid for specified coordinate system";
inline constexpr char16_t kDistanceEndpointInvalidMessage[] = u"Distance constraint endpoint index is invalid.";

// Gives the camera's control observations the depths of the scan points
// around them (the laser-scan view's point grid, a plane through the points
// within five pixels): observations with a depth move to the front of the
// camera's array (order not kept) and are renumbered, the camera's depth
// table becomes its feature depths followed by theirs (the scan values
// stay with the camera: the next collection starts from them again).
// Nothing changes when no observation gets a depth
// or the grid's cell sizes are not finite and positive. Failures to open
// the scan or read its grid are returned.
HRESULT assignScanDepthsToControlObservations(SfmEngine& engine, SfmCamera& camera, GroundControlSet& set);

// Points every laser-scan view's depth table back at its scan values.
void restoreScanDepthTables(CameraInputs& inputs);

// Fills `set` from the store: usable points (enabled, not of type 2, seen by
// two run cameras, or by one for a point with coordinates), their
// observations in the engine's cameras (camera flag 0x20 for a point with a
// known position), and the distance constraints between usable points.
// Sets the engine's control-point and distance counts. On failure the set
// is left empty and the counts 0; an invalid position (E_FAIL) and an
// invalid end point (E_INVALIDARG) are reported through the progress sink.
HRESULT collectGroundControl(SfmEngine& engine, IControlPointStore* store, GroundControlSet& set);

} // namespace vm
