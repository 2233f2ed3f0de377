// The flat, editable form of a reconstruction region: what the region panel
// edits, what the "mvsRR_" settings remember between runs and what a box or
// an ortho projection turns into before a region is built from it. Also
// the coordinate sources that say in which system such a box is described.
#pragma once

#include "applications/core/properties/property_set.h"
#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/region_box.h"

namespace vm {

struct RegionParameters {
    // The head: the region block's fields in the same order.
    RegionBlock block;
    double centre[3]; // when not in latitude/longitude form
    StringHolder latitude; // degrees, minutes and seconds text
    StringHolder longitude;
    double altitude; // goes with the two texts
    SimilarityTransform similarity;
};

// Flags false, zeros, the four texts "NONE", the identity similarity.
HRESULT resetRegionParameters(RegionParameters& params);

// Whether a box is described in a coordinate system, the system, and the
// definition and name texts to store.
struct ICoordinateSource : IUnknown {
    static constexpr IID IID_ = makeGuid("A1C38CB2-8E59-48B5-BB8B-3EAAC7516262");
    virtual bool isGeoreferenced() = 0;
    // The system with a reference, or null; S_OK both ways.
    virtual HRESULT getCoordinateSystem(ICoordinateSystem** out) = 0;
    virtual HRESULT getCoordinateNames(StringHolder& definition, StringHolder& name) = 0;
};

// The system is made from the definition only when georeferenced (its
// failure is returned).
HRESULT createCoordinateSource(ICoordinateSource** out, bool georeferenced, const char16_t* definition,
                               const char16_t* name);
// The projection's system and texts ("NONE" for both when it is not
// georeferenced).
HRESULT createOrthoCoordinateSource(ICoordinateSource** out, IOrthoProjection* projection);

inline constexpr char16_t kRegionRotXKey[] = u"mvsRR_RotX";
inline constexpr char16_t kRegionRotYKey[] = u"mvsRR_RotY";
inline constexpr char16_t kRegionRotZKey[] = u"mvsRR_RotZ";
inline constexpr char16_t kRegionScaleXKey[] = u"mvsRR_ScaleX";
inline constexpr char16_t kRegionScaleYKey[] = u"mvsRR_ScaleY";
inline constexpr char16_t kRegionScaleZKey[] = u"mvsRR_ScaleZ";
inline constexpr char16_t kRegionPosXKey[] = u"mvsRR_PosX";
inline constexpr char16_t kRegionPosYKey[] = u"mvsRR_PosY";
inline constexpr char16_t kRegionPosZKey[] = u"mvsRR_PosZ";
inline constexpr char16_t kRegionPosLatKey[] = u"mvsRR_PosLat";
inline constexpr char16_t kRegionPosLonKey[] = u"mvsRR_PosLon";
inline constexpr char16_t kRegionCoordInputKey[] = u"mvsRR_COORDInput";
inline constexpr char16_t kRegionDisplayCoordSystemKey[] = u"mvsRR_displayCoordSystem";
inline constexpr char16_t kRegionCoordKey[] = u"mvsRR_COORD";
inline constexpr char16_t kRegionCoordTypeKey[] = u"mvsRR_COORDType";

// RotX pitch, RotY yaw, RotZ roll, the scales, the position (the two texts
// parsed into longitude and latitude in radians for a geographic system);
// georeferenced when "mvsRR_displayCoordSystem" is 1. The system's
// failure; E_INVALIDARG for a missing or unreadable position text.
HRESULT readRegionParametersFromSettings(RegionParameters& params, const SimilarityTransform& similarity,
                                         IPropertySet* settings);
// The keys in the order: position (texts, altitude and COORDInput 1 in
// latitude/longitude form), rotations, scales, coordinate system.
HRESULT writeRegionParametersToSettings(const RegionParameters& params, IPropertySet* settings);
// Block, centre and similarity, with the position texts for a geographic
// system.
HRESULT regionParametersFromRegion(RegionParameters& params, IReconstructionRegion* region);
// A version-2 region of the parameters. In latitude/longitude form the
// texts give the centre (E_UNEXPECTED when not georeferenced).
HRESULT buildRegion(const RegionParameters& params, IReconstructionRegion** out);
// A box (rows the half-axes, row 3 the centre) in the component's frame,
// described in the given system.
HRESULT regionParametersFromBox(RegionParameters& params, const RegionComponentFrame& component, const Matrix4& box,
                                bool georeferenced, const char16_t* definition, const char16_t* name);
// Centre and three face centres: sizes twice the distances, the angles of
// the rotation whose rows point at the faces (degrees).
HRESULT regionParametersFromCorners(RegionParameters& params, const Vector3& centre, const Vector3 faces[3],
                                    ICoordinateSource* source);
// yawPitchRoll (degrees) of the rotation whose rows are the three unit
// axes: yaw asin(a0.z) (clamped to [-1, 1] against rounding), pitch
// atan2(-a1.z, a2.z), roll atan2(-a0.y, a0.x).
void anglesFromRotationRows(const Vector3 axes[3], double yawPitchRoll[3]);
// The region that encloses the projection's volume.
HRESULT regionParametersFromOrtho(RegionParameters& params, IOrthoProjection* projection);
// The same box stated against the component's current similarity (a copy
// when the similarity is unchanged).
HRESULT rebaseRegion(const RegionComponentFrame& component, IReconstructionRegion* region, IReconstructionRegion** out);

} // namespace vm
