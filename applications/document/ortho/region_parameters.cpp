/*
 * Converts between regions and an editable set of parameters that also carries latitude and
 * longitude as text. Parameters can come from settings, an existing region, a box, an ortho
 * projection or a centre with three face centres, and buildRegion turns them back into a region.
 * The box and projection routes both reduce to a centre and face centres, which a shared step
 * turns into sizes, angles and a position. For a geographic system the position travels in the
 * texts and the altitude, otherwise in the numeric centre, and the isLatLon flag tells buildRegion
 * which to use.
 */
#include "applications/document/ortho/region_parameters.h"

#include "applications/core/text/degree_text.h"
#include "applications/core/text/signed_coordinate.h"
#include "applications/document/ortho/ortho_sampler.h"

#include <algorithm>
#include <cmath>

namespace vm {

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;

// A coordinate source with fixed values. Whether it is georeferenced follows from the presence of
// a system, so there is no separate flag to keep in step.
class CoordinateSource final : public ComObject<CoordinateSource, ICoordinateSource> {
public:
    bool isGeoreferenced() override { return system_ != nullptr; }
    HRESULT getCoordinateSystem(ICoordinateSystem** out) override
    {
        // Copying the holder and detaching the copy gives the caller a reference of its own, while
        // the source keeps its own. Without a system this is success with null.
        if (!out)
            return E_POINTER;
        *out = Holder<ICoordinateSystem>(system_).detach();
        return S_OK;
    }
    HRESULT getCoordinateNames(StringHolder& definition, StringHolder& name) override
    {
        definition = definition_;
        name = name_;
        return S_OK;
    }

    Holder<ICoordinateSystem> system_;
    StringHolder definition_;
    StringHolder name_;
};

// Answers from a projection at each call instead of storing names or a system, so its results
// follow the projection it holds.
class OrthoCoordinateSource final : public ComObject<OrthoCoordinateSource, ICoordinateSource> {
public:
    bool isGeoreferenced() override { return projection_->IsGeoreferenced() != 0; }
    HRESULT getCoordinateSystem(ICoordinateSystem** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The system is obtained through a sampler, which is built anew for every call and
        // released on return.
        Holder<IOrthoSampler> sampler;
        VM_RETURN_IF_FAILED(createOrthoSampler(projection_.get(), sampler.put()));
        return sampler->GetCoordinateSystem(out);
    }
    HRESULT getCoordinateNames(StringHolder& definition, StringHolder& name) override
    {
        // A projection without georeferencing reports the same "NONE" texts that a default region
        // carries.
        if (!isGeoreferenced()) {
            VM_RETURN_IF_FAILED(setString(definition, u"NONE"));
            return setString(name, u"NONE");
        }
        const char16_t* d = projection_->GetCoordinateSystemDefinition();
        const char16_t* n = projection_->GetCoordinateSystemName();
        VM_RETURN_IF_FAILED(setString(definition, d ? d : u""));
        return setString(name, n ? n : u"");
    }

    Holder<IOrthoProjection> projection_;
};

// A null system counts as not geographic, so callers can pass on the result of a lookup for a
// local region without testing it.
HRESULT isGeographicSystem(ICoordinateSystem* system, bool& geographic)
{
    geographic = false;
    return system ? system->isGeographic(&geographic) : S_OK;
}

// The two texts into longitude and latitude in radians.
HRESULT parsePosition(const StringHolder& latitude, const StringHolder& longitude, double& x, double& y)
{
    // Both texts are needed; half a position is refused rather than completed with zero.
    if (!latitude || !longitude)
        return E_INVALIDARG;
    double lat = 0, lon = 0;
    VM_RETURN_IF_FAILED(parseSignedCoordinate(stringText(latitude), &lat));
    VM_RETURN_IF_FAILED(parseSignedCoordinate(stringText(longitude), &lon));
    // x is the longitude and y the latitude, the reverse of the parameter order of the texts. A
    // latitude parsed as 45 gives y = 0.7854.
    x = lon * kDegreesToRadians;
    y = lat * kDegreesToRadians;
    return S_OK;
}

// The counterpart of parsePosition: x is the longitude and y the latitude, in radians, and the
// texts come out latitude first. A position that passes through here and is parsed again keeps
// only the precision of the printed text.
HRESULT formatPosition(double x, double y, StringHolder& latitude, StringHolder& longitude)
{
    char16_t buffer[256];
    if (formatLatitudeDms(y, 256, buffer) < 0)
        return E_FAIL;
    // The latitude has to be stored before the same buffer is reused for the longitude.
    VM_RETURN_IF_FAILED(setString(latitude, buffer));
    if (formatLongitudeDms(x, 256, buffer) < 0)
        return E_FAIL;
    return setString(longitude, buffer);
}

double length3(const Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

} // namespace

// The numbers are set before the texts, so they are already reset if setting a text fails. The
// position texts also get "NONE", which stays there for a region that has no latitude and
// longitude.
HRESULT resetRegionParameters(RegionParameters& params)
{
    params.block.isGeoreferenced = false;
    params.block.isLatLon = false;
    for (int k = 0; k < 3; ++k) {
        params.block.yawPitchRoll[k] = 0;
        params.block.widthHeightDepth[k] = 0;
        params.centre[k] = 0;
    }
    params.altitude = 0;
    params.similarity = SimilarityTransform::identity();
    VM_RETURN_IF_FAILED(setString(params.block.globalCoordinateSystem, u"NONE"));
    VM_RETURN_IF_FAILED(setString(params.block.globalCoordinateSystemName, u"NONE"));
    VM_RETURN_IF_FAILED(setString(params.latitude, u"NONE"));
    return setString(params.longitude, u"NONE");
}

HRESULT createCoordinateSource(ICoordinateSource** out, bool georeferenced, const char16_t* definition,
                               const char16_t* name)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ICoordinateSource> made;
    VM_RETURN_IF_FAILED((createObject<ICoordinateSource, CoordinateSource>(made.put())));
    auto* source = static_cast<CoordinateSource*>(made.get());
    VM_RETURN_IF_FAILED(setString(source->name_, name ? name : u""));
    VM_RETURN_IF_FAILED(setString(source->definition_, definition ? definition : u""));
    // The system is created only on request, so a definition given without the flag is kept as
    // text and the source still reports itself as not georeferenced. A definition that cannot be
    // turned into a system fails the whole call.
    if (georeferenced)
        VM_RETURN_IF_FAILED(CreateCoordinateSystem(definition, source->system_.put()));
    *out = made.detach();
    return S_OK;
}

HRESULT createOrthoCoordinateSource(ICoordinateSource** out, IOrthoProjection* projection)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!projection)
        return E_INVALIDARG;
    Holder<ICoordinateSource> made;
    VM_RETURN_IF_FAILED((createObject<ICoordinateSource, OrthoCoordinateSource>(made.put())));
    // The projection is kept in a holder because the source asks it again at each later call.
    static_cast<OrthoCoordinateSource*>(made.get())->projection_ = Holder<IOrthoProjection>(projection);
    *out = made.detach();
    return S_OK;
}

// The similarity comes from the caller because the settings do not carry it;
// writeRegionParametersToSettings does not store one either.
HRESULT readRegionParametersFromSettings(RegionParameters& params, const SimilarityTransform& similarity,
                                         IPropertySet* settings)
{
    if (!settings)
        return E_INVALIDARG;
    // Clears what an earlier use left in params, such as position texts that a projected or local
    // region would not overwrite.
    VM_RETURN_IF_FAILED(resetRegionParameters(params));
    params.similarity = similarity;
    RegionBlock& b = params.block;
    // The X key goes to index 1 and the Y key to index 0, following the stored order of about Y,
    // about X, about Z. The writer uses the same crossing.
    b.yawPitchRoll[1] = settings->GetDouble(kRegionRotXKey, 0);
    b.yawPitchRoll[0] = settings->GetDouble(kRegionRotYKey, 0);
    b.yawPitchRoll[2] = settings->GetDouble(kRegionRotZKey, 0);
    b.widthHeightDepth[0] = settings->GetDouble(kRegionScaleXKey, 0);
    b.widthHeightDepth[1] = settings->GetDouble(kRegionScaleYKey, 0);
    b.widthHeightDepth[2] = settings->GetDouble(kRegionScaleZKey, 0);
    params.centre[2] = settings->GetDouble(kRegionPosZKey, 0);
    // One stored height serves both forms: centre[2] for a numeric position, altitude for a
    // position given as text.
    params.altitude = params.centre[2];
    // Only the value 1 means georeferenced; any other value gives a local region.
    b.isGeoreferenced = settings->GetInt32(kRegionDisplayCoordSystemKey, 0) == 1;
    b.isLatLon = false;
    if (b.isGeoreferenced) {
        const char16_t* definition = settings->GetString(kRegionCoordKey, coordsys::kLocalSystemDefinition);
        const char16_t* name = settings->GetString(kRegionCoordTypeKey, coordsys::kLocalSystemName);
        VM_RETURN_IF_FAILED(setString(b.globalCoordinateSystem, definition ? definition : u""));
        VM_RETURN_IF_FAILED(setString(b.globalCoordinateSystemName, name ? name : u""));
        // The system is created here only to learn whether it is geographic, which decides the
        // keys the position is read from.
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(CreateCoordinateSystem(stringText(b.globalCoordinateSystem), system.put()));
        bool geographic = false;
        VM_RETURN_IF_FAILED(isGeographicSystem(system.get(), geographic));
        if (geographic) {
            const char16_t* lat = settings->GetString(kRegionPosLatKey, nullptr);
            // Null is the default for these two keys, so a missing latitude or longitude can be
            // told from an empty one and is refused.
            const char16_t* lon = settings->GetString(kRegionPosLonKey, nullptr);
            if (!lat || !lon)
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(setString(params.latitude, lat));
            VM_RETURN_IF_FAILED(setString(params.longitude, lon));
            // The numeric centre is filled from the texts as well, with the longitude in centre[0]
            // and the latitude in centre[1], both in radians.
            VM_RETURN_IF_FAILED(parsePosition(params.latitude, params.longitude, params.centre[0], params.centre[1]));
            b.isLatLon = true;
        }
    }
    // Reached for local and projected systems alike; the flag was set above only for a geographic
    // one.
    if (!b.isLatLon) {
        params.centre[0] = settings->GetDouble(kRegionPosXKey, 0);
        params.centre[1] = settings->GetDouble(kRegionPosYKey, 0);
    }
    return S_OK;
}

HRESULT writeRegionParametersToSettings(const RegionParameters& params, IPropertySet* settings)
{
    if (!settings)
        return E_INVALIDARG;
    const RegionBlock& b = params.block;
    // Only the keys of the form in use are written; those of the other form keep their earlier
    // values. The coordinate input key records the choice, but the reader above does not consult
    // it and decides by the system instead.
    if (b.isLatLon) {
        (void)settings->SetString(kRegionPosLatKey, stringText(params.latitude));
        (void)settings->SetString(kRegionPosLonKey, stringText(params.longitude));
        (void)settings->SetDouble(kRegionPosZKey, params.altitude);
        (void)settings->SetInt32(kRegionCoordInputKey, 1);
    } else {
        (void)settings->SetDouble(kRegionPosXKey, params.centre[0]);
        (void)settings->SetDouble(kRegionPosYKey, params.centre[1]);
        (void)settings->SetDouble(kRegionPosZKey, params.centre[2]);
        (void)settings->SetInt32(kRegionCoordInputKey, 0);
    }
    (void)settings->SetDouble(kRegionRotXKey, b.yawPitchRoll[1]);
    (void)settings->SetDouble(kRegionRotYKey, b.yawPitchRoll[0]);
    (void)settings->SetDouble(kRegionRotZKey, b.yawPitchRoll[2]);
    (void)settings->SetDouble(kRegionScaleXKey, b.widthHeightDepth[0]);
    (void)settings->SetDouble(kRegionScaleYKey, b.widthHeightDepth[1]);
    (void)settings->SetDouble(kRegionScaleZKey, b.widthHeightDepth[2]);
    // A local region writes the local system's definition and name, not the "NONE" texts in its
    // block. The reader uses these two texts only when the display key is 1.
    if (b.isGeoreferenced) {
        (void)settings->SetInt32(kRegionDisplayCoordSystemKey, 1);
        (void)settings->SetString(kRegionCoordKey, stringText(b.globalCoordinateSystem));
        (void)settings->SetString(kRegionCoordTypeKey, stringText(b.globalCoordinateSystemName));
    } else {
        (void)settings->SetInt32(kRegionDisplayCoordSystemKey, 0);
        (void)settings->SetString(kRegionCoordKey, coordsys::kLocalSystemDefinition);
        (void)settings->SetString(kRegionCoordTypeKey, coordsys::kLocalSystemName);
    }
    return S_OK;
}

// Gives an editable copy of the region; the region itself is only read.
HRESULT regionParametersFromRegion(RegionParameters& params, IReconstructionRegion* region)
{
    if (!region)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(resetRegionParameters(params));
    const RegionBlock& b = *region->getRegionBlock();
    params.block.globalCoordinateSystem = b.globalCoordinateSystem;
    params.block.globalCoordinateSystemName = b.globalCoordinateSystemName;
    params.block.isGeoreferenced = b.isGeoreferenced;
    params.block.isLatLon = b.isLatLon;
    for (int k = 0; k < 3; ++k) {
        params.block.yawPitchRoll[k] = b.yawPitchRoll[k];
        params.block.widthHeightDepth[k] = b.widthHeightDepth[k];
        params.centre[k] = region->getCentre()[k];
    }
    params.similarity = *region->getSimilarity();
    // Null for a region that is not georeferenced, which the next check takes as not geographic.
    Holder<ICoordinateSystem> system;
    VM_RETURN_IF_FAILED(region->getCoordinateSystem(system.put()));
    bool geographic = false;
    VM_RETURN_IF_FAILED(isGeographicSystem(system.get(), geographic));
    if (geographic) {
        // The texts are needed because buildRegion takes a latitude and longitude position from
        // them, not from the numeric centre.
        VM_RETURN_IF_FAILED(formatPosition(params.centre[0], params.centre[1], params.latitude, params.longitude));
        params.altitude = params.centre[2];
    }
    return S_OK;
}

// The last step for parameters from every source. For a latitude and longitude region the texts
// and the altitude decide the position, and any numeric centre in params is ignored. Otherwise
// params.centre is used as it stands.
HRESULT buildRegion(const RegionParameters& params, IReconstructionRegion** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    double centre[3] = {params.centre[0], params.centre[1], params.centre[2]};
    if (params.block.isLatLon) {
        // A latitude and longitude have no meaning without a system, so this combination of flags
        // is refused.
        if (!params.block.isGeoreferenced)
            return E_UNEXPECTED;
        // Created only to confirm that the definition yields a system; the position itself comes
        // from the texts.
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(CreateCoordinateSystem(stringText(params.block.globalCoordinateSystem), system.put()));
        if (!system)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(parsePosition(params.latitude, params.longitude, centre[0], centre[1]));
        centre[2] = params.altitude;
    }
    return createRegionRecord(out, params.block, centre, params.similarity);
}

// The inverse of rotationFromAngles for unit, mutually perpendicular rows. Row 0 ends in
// sin(beta), rows 1 and 2 end in -sin(alpha) cos(beta) and cos(alpha) cos(beta), and row 0 begins
// with cos(beta) cos(gamma) and -cos(beta) sin(gamma). The arcsine keeps beta within -90 to 90
// degrees, where the cosine is not negative, so the atan2 signs hold. Rows from a beta beyond that
// range come back as another triple for the same axes.
void anglesFromRotationRows(const Vector3 axes[3], double yawPitchRoll[3])
{
    // Rounding can take a unit vector's component just past 1.
    yawPitchRoll[0] = std::asin(std::clamp(axes[0].z, -1.0, 1.0)) * kRadiansToDegrees;
    // The minus signs undo those in the matrix. For the rows (0, -1, 0), (1, 0, 0), (0, 0, 1) the
    // three results are 0, 0 and atan2(1, 0) = 90 degrees.
    yawPitchRoll[1] = std::atan2(-axes[1].z, axes[2].z) * kRadiansToDegrees;
    yawPitchRoll[2] = std::atan2(-axes[0].y, axes[0].x) * kRadiansToDegrees;
}

// Expects the centre and face centres in the form the region stores, with the faces in the order
// width, height, depth. It leaves params.similarity alone, so the caller has to set that itself.
HRESULT regionParametersFromCorners(RegionParameters& params, const Vector3& centre, const Vector3 faces[3],
                                    ICoordinateSource* source)
{
    if (!faces || !source)
        return E_INVALIDARG;
    Vector3 v[3];
    for (int i = 0; i < 3; ++i) {
        v[i] = {faces[i].x - centre.x, faces[i].y - centre.y, faces[i].z - centre.z};
        // The length must be taken before the vector is normalised. A centre at x = 10 and a face
        // at x = 12 give a full width of 4.
        params.block.widthHeightDepth[i] = 2 * length3(v[i]);
        (void)normalize3(v[i]);
    }
    anglesFromRotationRows(v, params.block.yawPitchRoll);
    Holder<ICoordinateSystem> system;
    VM_RETURN_IF_FAILED(source->getCoordinateSystem(system.put()));
    bool geographic = false;
    VM_RETURN_IF_FAILED(isGeographicSystem(system.get(), geographic));
    // Overwrites the block's texts, so params may pass in its old names through the source but
    // does not keep them here.
    VM_RETURN_IF_FAILED(
        source->getCoordinateNames(params.block.globalCoordinateSystem, params.block.globalCoordinateSystemName));
    params.block.isGeoreferenced = source->isGeoreferenced();
    // A geographic position goes only into the texts and the altitude, leaving params.centre as it
    // was. The isLatLon flag is set in both branches so that no earlier value can send buildRegion
    // to the wrong form.
    if (geographic) {
        VM_RETURN_IF_FAILED(formatPosition(centre.x, centre.y, params.latitude, params.longitude));
        params.altitude = centre.z;
        params.block.isLatLon = true;
    } else {
        params.centre[0] = centre.x;
        params.centre[1] = centre.y;
        params.centre[2] = centre.z;
        params.block.isLatLon = false;
    }
    return S_OK;
}

// The reverse of computeRegionBox: takes a box in the component's current frame and recovers the
// sizes, axes and position that a region stores. In a system, points go from the component's frame
// to the common frame and then to the system. Otherwise the box is used as it is, because the
// similarity stored with it is the component's current one.
HRESULT regionParametersFromBox(RegionParameters& params, const RegionComponentFrame& component, const Matrix4& box,
                                bool georeferenced, const char16_t* definition, const char16_t* name)
{
    params.similarity = component.similarity;
    Vector3 c{box(3, 0), box(3, 1), box(3, 2)};
    Vector3 v[3];
    double lengths[3];
    Holder<ICoordinateSource> source;
    VM_RETURN_IF_FAILED(createCoordinateSource(source.put(), georeferenced, definition, name));
    if (source->isGeoreferenced()) {
        // Into the common frame: g = M^T x + O.
        auto global = [&](const Vector3& x) {
            Vector3 g{};
            rotate3ByMatrix(x, component.rotation, g);
            return Vector3{g.x + component.origin[0], g.y + component.origin[1], g.z + component.origin[2]};
        };
        const Vector3 gc = global(c);
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(source->getCoordinateSystem(system.put()));
        // The source holds a system whenever it reports itself as georeferenced, so a null here is
        // unexpected.
        if (!system)
            return E_UNEXPECTED;
        double factor = 1;
        VM_RETURN_IF_FAILED(system->getUnitsToMeter(&factor));
        bool geographic = false;
        VM_RETURN_IF_FAILED(system->isGeographic(&geographic));
        for (int i = 0; i < 3; ++i) {
            // The half-axis is added to the centre and the resulting face centre converted, so the
            // shared origin cancels in the difference that follows.
            const Vector3 p{c.x + box(i, 0), c.y + box(i, 1), c.z + box(i, 2)};
            const Vector3 gp = global(p);
            v[i] = {gp.x - gc.x, gp.y - gc.y, gp.z - gc.z};
            // Half the ground length, kept before normalising because the vector then serves as
            // the unit axis for the scale measurement.
            const double half = length3(v[i]);
            (void)normalize3(v[i]);
            if (geographic) {
                // Undoes the multiplication by the factor in computeRegionBox. With half = 3 and
                // factor = 0.5 the stored size is 2 * 3 / 0.5 = 12 units.
                lengths[i] = 2 * half / factor;
                continue;
            }
            // A projected system keeps grid lengths: the ground length times
            // the grid scale along the axis at the centre.
            const double point[3] = {gc.x, gc.y, gc.z};
            const double axis[3] = {v[i].x, v[i].y, v[i].z};
            double scale = 1;
            // The same measurement that computeRegionBox divides by, taken at the same half-length
            // step, so a region carried there and back keeps its size up to rounding. A
            // half-length of 10 m at scale 0.9996 is stored as 19.992.
            VM_RETURN_IF_FAILED(systemUnitsPerMetre(system.get(), point, axis, half, &scale));
            lengths[i] = 2 * half * scale;
        }
        double point[3] = {gc.x, gc.y, gc.z};
        VM_RETURN_IF_FAILED(system->transformPointsFromCommon(1, point));
        // Works on a copy because point is still needed, unchanged, for the stored form below.
        double framePoint[3] = {point[0], point[1], point[2]};
        Matrix3 local{};
        VM_RETURN_IF_FAILED(system->transformPointWithFrame(framePoint, local.m));
        // Turns the axes from common-frame directions into the system's local ones, which the
        // stored angles refer to. The copy in g is needed because the result is written over the
        // input.
        for (Vector3& a : v) {
            const Vector3 g = a;
            multiplyMatrix3Vector(local, g, a);
        }
        // The stored form is the one computeRegionBox expects to read back, so this conversion
        // comes last, after the frame has been taken at the system position.
        VM_RETURN_IF_FAILED(coordsys::systemPositionToStored(system.get(), point));
        c = {point[0], point[1], point[2]};
    } else {
        for (int i = 0; i < 3; ++i) {
            v[i] = {box(i, 0), box(i, 1), box(i, 2)};
            lengths[i] = 2 * length3(v[i]);
        }
    }
    // These points only carry direction and length to the next step, which subtracts the centre
    // again. In a geographic system they mix lengths with an angular centre, so they must not be
    // read as positions.
    Vector3 faces[3];
    for (int i = 0; i < 3; ++i) {
        (void)normalize3(v[i]);
        faces[i] = {c.x + v[i].x * lengths[i] / 2, c.y + v[i].y * lengths[i] / 2, c.z + v[i].z * lengths[i] / 2};
    }
    return regionParametersFromCorners(params, c, faces, source.get());
}

HRESULT regionParametersFromOrtho(RegionParameters& params, IOrthoProjection* projection)
{
    if (!projection)
        return E_INVALIDARG;
    Holder<IOrthoSampler> sampler;
    VM_RETURN_IF_FAILED(createOrthoSampler(projection, sampler.put()));
    // Set here because the shared step at the end does not write the similarity.
    VM_RETURN_IF_FAILED(projection->GetModelSimilarity(&params.similarity));
    OrthoFrame frame{};
    VM_RETURN_IF_FAILED(projection->GetFrame(&frame));
    // Converted to double so that the halves below are exact for odd sizes: a raster 201 pixels
    // wide has its centre at 100.5.
    const double w = frame.width, h = frame.height, d = frame.depth;
    // The frame's depth runs from -D/2 to D/2 about the centre.
    const Vector3 centre = sampler->PixelToWorld({w / 2, h / 2, 0});
    // The middle of the right edge, the middle of the last row's edge and the near end of the
    // depth range. For a raster of 200 x 100 the first two are pixels (200, 50) and (100, 100),
    // each half an extent from the centre (100, 50).
    const Vector3 faces[3] = {sampler->PixelToWorld({w, h / 2, 0}), sampler->PixelToWorld({w / 2, h, 0}),
                              sampler->PixelToWorld({w / 2, h / 2, d / 2})};
    Holder<ICoordinateSource> source;
    VM_RETURN_IF_FAILED(createOrthoCoordinateSource(source.put(), projection));
    return regionParametersFromCorners(params, centre, faces, source.get());
}

// Restates a region for the component's current similarity and returns a new object; the given
// region stays as it is.
HRESULT rebaseRegion(const RegionComponentFrame& component, IReconstructionRegion* region, IReconstructionRegion** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!region)
        return E_INVALIDARG;
    RegionParameters params{};
    VM_RETURN_IF_FAILED(regionParametersFromRegion(params, region));
    const SimilarityTransform& a = component.similarity;
    const SimilarityTransform& b = *region->getSimilarity();
    // Compared exactly, without a tolerance: any difference, however small, takes the longer path,
    // and an exact match leaves the stored sizes and angles free of the rounding of a trip through
    // the box.
    bool equal = a.scale == b.scale;
    for (int k = 0; k < 9; ++k)
        equal = equal && a.rotation.m[k] == b.rotation.m[k];
    equal = equal && a.translation.x == b.translation.x && a.translation.y == b.translation.y &&
            a.translation.z == b.translation.z;
    if (!equal) {
        Matrix4 box{};
        // For a georeferenced region the box does not depend on either similarity, so the trip
        // returns the same place up to rounding and what changes is the similarity stored with it.
        VM_RETURN_IF_FAILED(computeRegionBox(region, component, box));
        const RegionBlock& block = *region->getRegionBlock();
        // The box is already in the component's current frame, and this call also replaces the
        // region's similarity with the component's. Both have to change together, or the next
        // computeRegionBox would apply the difference a second time.
        VM_RETURN_IF_FAILED(regionParametersFromBox(params, component, box, block.isGeoreferenced,
                                                    stringText(block.globalCoordinateSystem),
                                                    stringText(block.globalCoordinateSystemName)));
    }
    return buildRegion(params, out);
}

HRESULT createRegionFromProjection(IOrthoProjection* projection, IReconstructionRegion** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!projection)
        return E_INVALIDARG;
    RegionParameters params{};
    // Gives the texts their defaults, since the steps that follow fill the latitude and longitude
    // only for a geographic system.
    VM_RETURN_IF_FAILED(resetRegionParameters(params));
    VM_RETURN_IF_FAILED(regionParametersFromOrtho(params, projection));
    return buildRegion(params, out);
}

} // namespace vm
