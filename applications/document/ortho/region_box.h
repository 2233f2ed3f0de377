// The reconstruction region's box in the component's current frame, the
// rotation of the region's angles and the ".vmbox" region files.
//
// A region box is 16 doubles, row by row: rows 0 to 2 are the three
// half-axis vectors (x, y, z, 0), row 3 the centre (x, y, z, 1); box
// coordinates (u, v, w) in [-1, 1] lie at u row0 + v row1 + w row2 + row3.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/document/ortho/reconstruction_region.h"

namespace vm {

struct IComponent;

// What the box computation needs of a component: whether it is
// georeferenced, its current similarity and, georeferenced, its work frame
// (local = rotation (g - origin), g in the common frame).
struct RegionComponentFrame {
    bool georeferenced;
    SimilarityTransform similarity;
    double origin[3];
    Matrix3 rotation;
};

// A non-georeferenced frame with that similarity.
RegionComponentFrame plainComponentFrame(const SimilarityTransform& similarity);
// The component's flag 0x20000, similarity, origin and work rotation.
HRESULT componentFrameOf(IComponent* component, RegionComponentFrame& out);

// Rx(alpha) Ry(beta) Rz(gamma), radians, row by row.
void rotationFromAngles(double alpha, double beta, double gamma, Matrix3& out);
// The region's rotation: rotationFromAngles of yawPitchRoll [1], [0], [2]
// in degrees; its rows are the box's axes.
void regionRotation(const RegionBlock& block, Matrix3& out);

// Units of a projected (or local) system per metre of the common frame
// along the unit direction `axis` at the common-frame point `point`: the
// system distance between the points `step` metres either side of it, over
// 2 step (a step that is not a positive finite number counts as 1 m). For a
// map projection this is its grid scale there divided by the units-to-metre
// factor, so lengths measured on the ground and lengths of the grid differ
// by it. E_FAIL where the system cannot express either point.
HRESULT systemUnitsPerMetre(ICoordinateSystem* system, const double point[3], const double axis[3], double step,
                            double* out);

// The region's box carried into the component's current frame. In a
// projected system the region's sizes are grid lengths in the system's
// units, turned into metres along each axis at the centre. E_INVALIDARG
// when the region's and the component's georeferenced flags differ; the
// coordinate system's failure, E_UNEXPECTED for a null one. The output is
// written only on success.
HRESULT computeRegionBox(IReconstructionRegion* region, const RegionComponentFrame& component, Matrix4& out);
HRESULT computeRegionBox(IReconstructionRegion* region, IComponent* component, Matrix4& out);
// The same box narrowed to floats.
HRESULT getRegionMatrix(IReconstructionRegion* region, const RegionComponentFrame& component, Matrix4f& out);
HRESULT getRegionMatrix(IReconstructionRegion* region, IComponent* component, Matrix4f& out);

// Reads a region file: the file stream's failure, the XML reader's, or the
// region reader's (E_INVALIDARG for a wrong header).
HRESULT importReconstructionRegion(const char16_t* path, IReconstructionRegion** out);
// Writes the region file through a temporary file that replaces the target,
// so a failure leaves the previous file as it was.
HRESULT exportReconstructionRegion(const char16_t* path, IReconstructionRegion* region);

} // namespace vm
