/*
 * Turns a Proj.4 text or authority code into a coordinate system object that converts points to
 * and from the WGS 84 earth-centred frame through PROJ. The factory functions narrow UTF-16
 * definitions and create the object. Its init builds one PROJ operation and reads the kind, units
 * and names that the getters later hand out. Both directions of point conversion run through one
 * per-point loop, guarded by the object's mutex because the PROJ context and operation are shared
 * state. The free functions at the end wrap these conversions for stored positions, whose
 * longitude and latitude are in radians.
 */
#include "applications/coordsys/coordinate_system.h"

#include "applications/coordsys/proj_handles.h"
#include "platform/wide_text.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

namespace vm::coordsys {
namespace {

// Definitions longer than this are refused before PROJ sees them.
constexpr std::size_t kMaxDefinitionLength = 32766;

// The common frame.
constexpr char kCommonFrame[] = "+proj=geocent +datum=WGS84 +units=m +no_defs +type=crs";

// One row of the unit table; projName is the exact, case-sensitive key. For example, PROJ's "US
// survey foot" is reported as "us-ft" in short form.
struct UnitName {
    const char* projName; // as PROJ reports the unit
    const char* shortName;
    const char* longName;
};

// Proj.4 spells units in its own short forms and "meter" in full; keep
// those so that stored settings read the same as before.
constexpr UnitName kUnitNames[] = {
    {"metre", "m", "meter"},
    {"kilometre", "km", "kilometer"},
    {"centimetre", "cm", "centimeter"},
    {"millimetre", "mm", "millimeter"},
    {"foot", "ft", "foot"},
    {"US survey foot", "us-ft", "US survey foot"},
    {"yard", "yd", "yard"},
    {"mile", "mi", "mile"},
    {"US survey mile", "us-mi", "US survey mile"},
    {"inch", "in", "inch"},
    {"degree", "deg", "degree"},
    {"grad", "grad", "grad"},
    {"radian", "rad", "radian"},
};

bool isGeographicType(PJ_TYPE type)
{
    return type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS || type == PJ_TYPE_GEOGRAPHIC_CRS;
}

// proj_create also accepts things that are not coordinate systems, such as operations and
// ellipsoids, so init uses this to filter its result. Types not listed, for example a purely
// vertical system, fall to the default and are refused.
bool isCrsType(PJ_TYPE type)
{
    switch (type) {
    case PJ_TYPE_GEODETIC_CRS:
    case PJ_TYPE_GEOCENTRIC_CRS:
    case PJ_TYPE_GEOGRAPHIC_CRS:
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
    case PJ_TYPE_PROJECTED_CRS:
    case PJ_TYPE_COMPOUND_CRS:
    case PJ_TYPE_BOUND_CRS:
    case PJ_TYPE_OTHER_CRS:
        return true;
    default:
        return false;
    }
}

// The value of "+proj=" in a Proj.4 text, or empty.
std::string projectionWord(const char* text)
{
    // Null is accepted because PROJ may have no Proj.4 form for a system, and init passes that
    // result straight in.
    if (!text)
        return {};
    const char* at = std::strstr(text, "+proj=");
    if (!at)
        return {};
    // Skips the six characters of "+proj=", so "+proj=utm +zone=33" yields "utm".
    at += 6;
    const char* end = at;
    while (*end && *end != ' ' && *end != '\t')
        ++end;
    return std::string(at, end);
}

bool startsWithLocal(const char16_t* name)
{
    // The prefix must stay in lower case, since only the name's characters are lowered before
    // comparing; "Local:1" matches too. A name shorter than the prefix mismatches at its
    // terminator, so the loop does not read past its end.
    static constexpr char16_t kPrefix[] = u"local:";
    if (!name)
        return false;
    for (std::size_t i = 0; kPrefix[i]; ++i) {
        if (asciiLower(name[i]) != kPrefix[i])
            return false;
    }
    return true;
}

// The descriptive fields are written during init and only read afterwards, so their getters take
// no lock. Conversions do lock, because they use the PROJ operation and its error state.
class CoordinateSystem final : public ComObject<CoordinateSystem, ICoordinateSystem> {
public:
    HRESULT init(const char16_t* name, const char* definition);

    HRESULT transformPoints(std::uint32_t count, double* points) override;
    HRESULT transformPointWithFrame(double* point, double* rotation) override;
    HRESULT isLocalSystem(bool* local) override;
    HRESULT getUnitsToMeter(double* factor) override;
    HRESULT transformPointsFromCommon(std::uint32_t count, double* points) override;
    HRESULT isGeographic(bool* geographic) override;
    HRESULT getName(IString** out) override { return name_.copyTo(out); }
    HRESULT getProjectionName(IString** out) override { return projection_.copyTo(out); }
    HRESULT getPrimeMeridianName(IString** out) override { return primeMeridian_.copyTo(out); }
    HRESULT getUnitsShortName(IString** out) override { return unitsShort_.copyTo(out); }
    HRESULT getUnitsLongName(IString** out) override { return unitsLong_.copyTo(out); }

private:
    // Reads geographic_, so that flag must be set before the call.
    HRESULT readUnits(PJ* crs);
    // Checks the arguments and converts under the lock.
    HRESULT transform(std::uint32_t count, double* points, PJ_DIRECTION direction);
    // The caller must hold lock_. The mutex is not recursive, so transformPointWithFrame, which
    // already holds it, calls this form instead of transform.
    HRESULT transformUnlocked(std::uint32_t count, double* points, PJ_DIRECTION direction);

    std::mutex lock_; // PROJ objects serve one thread at a time
    // Declared before toCommon_ so that it is destroyed after it; a PROJ object must not outlive
    // its context.
    ProjContext context_;
    ProjObject toCommon_;
    bool local_ = false;
    bool geographic_ = false;
    bool geocentric_ = false;
    double unitsToMeter_ = 1.0;
    StringHolder name_;
    StringHolder projection_;
    StringHolder primeMeridian_;
    StringHolder unitsShort_;
    StringHolder unitsLong_;
};

HRESULT CoordinateSystem::init(const char16_t* name, const char* definition)
{
    if (!definition)
        return E_INVALIDARG;
    const std::size_t length = std::strlen(definition);
    if (length == 0 || length > kMaxDefinitionLength)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(context_.create());
    PJ_CONTEXT* ctx = context_.get();

    // A bare Proj.4 text describes an operation unless told it is a system.
    std::string text(definition);
    // Only Proj.4 texts get the marker. An authority code such as "epsg:4326" goes to PROJ
    // unchanged.
    const bool projForm = text.find("+proj=") != std::string::npos || text.find("+init=") != std::string::npos;
    if (projForm && text.find("+type=crs") == std::string::npos)
        text += " +type=crs";
    ProjObject crs(proj_create(ctx, text.c_str()));
    if (!crs || !isCrsType(proj_get_type(crs.get())))
        return E_INVALIDARG;

    ProjObject common(proj_create(ctx, kCommonFrame));
    if (!common)
        return E_FAIL;
    // The source is the given system and the target the common frame, so PJ_FWD leads into the
    // common frame and PJ_INV out of it.
    ProjObject raw(proj_create_crs_to_crs_from_pj(ctx, crs.get(), common.get(), nullptr, nullptr));
    if (!raw)
        return E_INVALIDARG;
    // Longitude first for geographic systems, easting first for projected
    // ones, whatever order the authority gives the axes.
    toCommon_ = ProjObject(proj_normalize_for_visualization(ctx, raw.get()));
    if (!toCommon_)
        return E_INVALIDARG;

    // What the system is, read on its base when a datum shift is bound to it.
    ProjObject base;
    // The wrapper types hide what the getters need to know. A bound system is described by its
    // source, and a compound one by its first part, the horizontal system.
    if (proj_get_type(crs.get()) == PJ_TYPE_BOUND_CRS)
        base = ProjObject(proj_get_source_crs(ctx, crs.get()));
    else if (proj_get_type(crs.get()) == PJ_TYPE_COMPOUND_CRS)
        base = ProjObject(proj_crs_get_sub_crs(ctx, crs.get(), 0));
    PJ* described = base ? base.get() : crs.get();
    // The horizontal part of a compound system can itself be bound, so one more layer is taken off
    // here.
    if (proj_get_type(described) == PJ_TYPE_BOUND_CRS) {
        ProjObject inner(proj_get_source_crs(ctx, described));
        if (inner) {
            // The move releases the object described pointed to, so the pointer has to be taken
            // again from base.
            base = std::move(inner);
            described = base.get();
        }
    }
    const PJ_TYPE type = proj_get_type(described);
    geographic_ = isGeographicType(type);
    geocentric_ = type == PJ_TYPE_GEOCENTRIC_CRS;
    local_ = startsWithLocal(name);

    // Must follow the assignment of geographic_, which decides whether the unit factor counts as a
    // length.
    VM_RETURN_IF_FAILED(readUnits(described));

    // The projection word of the definition itself, else of PROJ's own
    // Proj.4 form of the system.
    std::string word = projectionWord(definition);
    // Authority codes and "+init=" texts carry no "+proj=" of their own, so the word then comes
    // from PROJ's rendering of the system.
    if (word.empty())
        word = projectionWord(proj_as_proj_string(ctx, crs.get(), PJ_PROJ_4, nullptr));
    if (word.empty())
        word = "unknown";
    VM_RETURN_IF_FAILED(setStringFromAnsi(projection_, word.c_str()));

    const char* meridian = nullptr;
    ProjObject pm(proj_get_prime_meridian(ctx, described));
    if (pm)
        meridian = proj_get_name(pm.get());
    VM_RETURN_IF_FAILED(setStringFromAnsi(primeMeridian_, meridian ? meridian : "Greenwich"));

    // The name is chosen in order: the caller's display name, PROJ's name for the system, then the
    // definition text. PROJ calls systems built from bare parameters "unknown", which would tell a
    // user nothing.
    if (name && *name)
        return setString(name_, name);
    const char* own = proj_get_name(crs.get());
    if (own && *own && std::strcmp(own, "unknown") != 0)
        return setStringFromAnsi(name_, own);
    return setStringFromAnsi(name_, definition);
}

HRESULT CoordinateSystem::readUnits(PJ* crs)
{
    PJ_CONTEXT* ctx = context_.get();
    const char* unitName = nullptr;
    double factor = 1.0;
    ProjObject cs(proj_crs_get_coordinate_system(ctx, crs));
    // The first axis alone stands for the system's units. If it cannot be read, the initial values
    // remain: factor 1.0 and metre names.
    if (cs && proj_cs_get_axis_count(ctx, cs.get()) > 0)
        proj_cs_get_axis_info(ctx, cs.get(), 0, nullptr, nullptr, nullptr, &factor, &unitName, nullptr, nullptr);
    const char* shortName = "m";
    const char* longName = "meter";
    // A unit missing from the table keeps PROJ's own name in both the short and the long form.
    if (unitName) {
        shortName = unitName;
        longName = unitName;
        for (const UnitName& u : kUnitNames) {
            if (std::strcmp(u.projName, unitName) == 0) {
                shortName = u.shortName;
                longName = u.longName;
                break;
            }
        }
    }
    // Angular units say nothing about lengths: heights and distances of a
    // geographic system are in metres.
    unitsToMeter_ = geographic_ || !(factor > 0.0) || !std::isfinite(factor) ? 1.0 : factor;
    VM_RETURN_IF_FAILED(setStringFromAnsi(unitsShort_, shortName));
    return setStringFromAnsi(unitsLong_, longName);
}

HRESULT CoordinateSystem::transformUnlocked(std::uint32_t count, double* points, PJ_DIRECTION direction)
{
    PJ* op = toCommon_.get();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    for (std::uint32_t i = 0; i < count; ++i) {
        // The index is widened before multiplying, since i * 3 would wrap in 32 bits for indices
        // above 1431655765.
        double* p = points + std::uint64_t(i) * 3;
        // Comes before the local test, so local systems also mark non-finite input with x =
        // +infinity. Only x is overwritten; y and z keep their input values, so callers must test
        // x.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            p[0] = kInfinity;
            continue;
        }
        // A local system leaves the coordinates as they are in both directions, although init
        // still required a valid definition.
        if (local_)
            continue;
        // PROJ's error number is sticky, so without this reset one failed point would mark the
        // points after it as failed too.
        proj_errno_reset(op);
        PJ_COORD c = proj_coord(p[0], p[1], p[2], 0.0);
        c = proj_trans(op, direction, c);
        if (proj_errno(op) != 0 || !std::isfinite(c.xyz.x) || !std::isfinite(c.xyz.y) || !std::isfinite(c.xyz.z) ||
            c.xyz.x == HUGE_VAL) {
            p[0] = kInfinity;
            continue;
        }
        p[0] = c.xyz.x;
        p[1] = c.xyz.y;
        p[2] = c.xyz.z;
    }
    proj_errno_reset(op);
    return S_OK;
}

HRESULT CoordinateSystem::transform(std::uint32_t count, double* points, PJ_DIRECTION direction)
{
    // Tested before the pointer, so an empty batch succeeds even with null points.
    if (count == 0)
        return S_OK;
    if (!points)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    return transformUnlocked(count, points, direction);
}

HRESULT CoordinateSystem::transformPoints(std::uint32_t count, double* points)
{
    return transform(count, points, PJ_FWD);
}

HRESULT CoordinateSystem::transformPointsFromCommon(std::uint32_t count, double* points)
{
    return transform(count, points, PJ_INV);
}

HRESULT CoordinateSystem::transformPointWithFrame(double* point, double* rotation)
{
    if (!point || !rotation)
        return E_POINTER;
    static constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::lock_guard<std::mutex> guard(lock_);
    // The conversion overwrites point in place, while the differences below need the original
    // coordinates.
    const double source[3] = {point[0], point[1], point[2]};
    VM_RETURN_IF_FAILED(transformUnlocked(1, point, PJ_FWD));
    // Unlike the batch conversions, this call fails for a point that cannot be expressed, and
    // rotation is then left unwritten.
    if (std::isinf(point[0]))
        return E_FAIL;
    // The axes of these systems are taken to be those of the common frame, so no differences are
    // needed.
    if (local_ || geocentric_) {
        std::memcpy(rotation, kIdentity, sizeof kIdentity);
        return S_OK;
    }
    // The local axes are the directions in which the system's x and y grow,
    // found by central differences and made orthonormal; the third axis
    // completes a right-handed frame (up for east and north).
    const double step = geographic_ ? 1e-6 : 0.01 / unitsToMeter_;
    double axes[2][3];
    for (int a = 0; a < 2; ++a) {
        double plus[3] = {source[0], source[1], source[2]};
        double minus[3] = {source[0], source[1], source[2]};
        plus[a] += step;
        minus[a] -= step;
        VM_RETURN_IF_FAILED(transformUnlocked(1, plus, PJ_FWD));
        VM_RETURN_IF_FAILED(transformUnlocked(1, minus, PJ_FWD));
        // Near the edge of a projection the point itself may convert while a neighbour does not;
        // no axis can be formed then.
        if (std::isinf(plus[0]) || std::isinf(minus[0]))
            return E_FAIL;
        for (int k = 0; k < 3; ++k)
            axes[a][k] = plus[k] - minus[k];
    }
    auto normalise = [](double* v) {
        const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Written as a negated comparison so that NaN is rejected along with lengths near zero.
        if (!(n > 1e-12))
            return false;
        v[0] /= n;
        v[1] /= n;
        v[2] /= n;
        return true;
    };
    double* e1 = axes[0];
    double* e2 = axes[1];
    // A frame that collapses (a geographic system at a pole) has no axes.
    if (!normalise(e1))
        return E_FAIL;
    // Gram-Schmidt step: the part of e2 along e1 is removed, so x keeps its exact direction and y
    // absorbs any skew. The second normalise fails if the two were parallel.
    const double d = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
    for (int k = 0; k < 3; ++k)
        e2[k] -= d * e1[k];
    if (!normalise(e2))
        return E_FAIL;
    // e1 × e2 in this order gives a right-handed frame; swapping them would turn up into down.
    const double e3[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    // The axes go in as rows, so multiplying a common-frame vector by the matrix gives its
    // components along e1, e2 and e3.
    for (int k = 0; k < 3; ++k) {
        rotation[k] = e1[k];
        rotation[3 + k] = e2[k];
        rotation[6 + k] = e3[k];
    }
    return S_OK;
}

HRESULT CoordinateSystem::isLocalSystem(bool* local)
{
    if (!local)
        return E_POINTER;
    *local = local_;
    return S_OK;
}

HRESULT CoordinateSystem::getUnitsToMeter(double* factor)
{
    if (!factor)
        return E_POINTER;
    *factor = unitsToMeter_;
    return S_OK;
}

HRESULT CoordinateSystem::isGeographic(bool* geographic)
{
    if (!geographic)
        return E_POINTER;
    *geographic = geographic_;
    return S_OK;
}

HRESULT createCoordinateSystem(const char16_t* name, const char* definition, ICoordinateSystem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ICoordinateSystem, CoordinateSystem>(out, name, definition);
}

// Each character is narrowed by a plain cast, which is exact below 0x80. On failure out may hold
// the part copied so far.
HRESULT narrowDefinition(const char16_t* definition, std::string& out)
{
    if (!definition)
        return E_INVALIDARG;
    // Definitions are ASCII; anything else cannot name a system.
    out.clear();
    for (const char16_t* p = definition; *p; ++p) {
        // The size test stops overlong input from being copied to its end; init applies the exact
        // limit.
        if (*p >= 0x80 || out.size() > kMaxDefinitionLength)
            return E_INVALIDARG;
        out.push_back(static_cast<char>(*p));
    }
    return S_OK;
}

} // namespace
} // namespace vm::coordsys

HRESULT CreateCoordinateSystem(const char16_t* definition, ICoordinateSystem** out)
{
    return CreateCoordinateSystem(nullptr, definition, out);
}

HRESULT CreateCoordinateSystem(const char* definition, ICoordinateSystem** out)
{
    return vm::coordsys::createCoordinateSystem(nullptr, definition, out);
}

HRESULT CreateCoordinateSystem(const char16_t* name, const char16_t* definition, ICoordinateSystem** out)
{
    // Checked before the definition, so a null out gives E_POINTER whatever the text holds, and a
    // refused definition leaves *out null.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::string narrow;
    VM_RETURN_IF_FAILED(vm::coordsys::narrowDefinition(definition, narrow));
    return vm::coordsys::createCoordinateSystem(name, narrow.c_str(), out);
}

namespace vm::coordsys {

namespace {

// Multiplies longitude and latitude only; the height in point[2] is a length and stays as it is.
HRESULT scaleGeographic(ICoordinateSystem* system, double point[3], double factor)
{
    if (!system || !point)
        return E_POINTER;
    bool geographic = false;
    VM_RETURN_IF_FAILED(system->isGeographic(&geographic));
    if (geographic) {
        point[0] *= factor;
        point[1] *= factor;
    }
    return S_OK;
}

} // namespace

HRESULT storedPositionToSystem(ICoordinateSystem* system, double point[3])
{
    // Degrees per radian, 180/π: a stored longitude of π/2 becomes 90.
    return scaleGeographic(system, point, 57.29577951308232);
}

HRESULT systemPositionToStored(ICoordinateSystem* system, double point[3])
{
    return scaleGeographic(system, point, 0.017453292519943295);
}

HRESULT storedPositionToCommon(ICoordinateSystem* system, double point[3])
{
    // Also rejects a null system or point, so the dereference that follows needs no check of its
    // own.
    VM_RETURN_IF_FAILED(storedPositionToSystem(system, point));
    return system->transformPoints(1, point);
}

HRESULT storedPositionToCommonWithFrame(ICoordinateSystem* system, double point[3], double rotation[9])
{
    // Checked before the scaling, so a null rotation leaves the point in radians.
    if (!rotation)
        return E_POINTER;
    VM_RETURN_IF_FAILED(storedPositionToSystem(system, point));
    return system->transformPointWithFrame(point, rotation);
}

HRESULT commonToStoredPosition(ICoordinateSystem* system, double point[3])
{
    // Needed here because system is used before the helper that checks it. The order mirrors
    // storedPositionToCommon: convert to degrees first, then scale to radians. An x of +infinity
    // survives the scaling, so the failure mark still reaches the caller.
    if (!system || !point)
        return E_POINTER;
    VM_RETURN_IF_FAILED(system->transformPointsFromCommon(1, point));
    return systemPositionToStored(system, point);
}

} // namespace vm::coordsys
