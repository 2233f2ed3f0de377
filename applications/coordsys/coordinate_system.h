// The coordinate-system library: coordinate systems made from Proj.4-style
// definitions or authority codes, the application's table of systems and
// databases of (code, description, definition) entries. Built over PROJ.
//
// Every system converts points into one common frame, the earth-centred
// Cartesian frame of WGS 84 in metres, and back. Geographic systems take
// and give longitude, latitude (degrees) and ellipsoidal height, in that
// order whatever the authority's axis order. A point that a system cannot
// express comes back with x = +infinity; the call itself still succeeds.
//
// A system whose display name starts with "local:" (the default
// "local:1 - Euclidean") has no earth reference: its coordinates are taken
// as they are, and it answers true to isLocalSystem.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "platform/stream.h"

#include <cstdint>

struct ICoordinateSystem : IUnknown {
    static constexpr IID IID_ = makeGuid("6C1E29A4-3B7D-4F0E-9D52-8A1F04C7B3E1");

    // Converts `count` points (x, y, z each) in place into the common frame.
    virtual HRESULT transformPoints(std::uint32_t count, double* points) = 0;
    // One point into the common frame, and the rotation (row-major) whose
    // rows are the system's local axes at that point in the common frame,
    // so that it takes common-frame vectors into local components.
    virtual HRESULT transformPointWithFrame(double* point, double* rotation) = 0;
    // True for a system without an earth reference.
    virtual HRESULT isLocalSystem(bool* local) = 0;
    // The factor from the system's length unit to metres.
    virtual HRESULT getUnitsToMeter(double* factor) = 0;
    // The inverse of transformPoints: common-frame points into the system.
    virtual HRESULT transformPointsFromCommon(std::uint32_t count, double* points) = 0;
    virtual HRESULT isGeographic(bool* geographic) = 0;
    virtual HRESULT getName(vm::IString** out) = 0;
    // The Proj.4 projection word ("longlat", "utm", "geocent", ...).
    virtual HRESULT getProjectionName(vm::IString** out) = 0;
    virtual HRESULT getPrimeMeridianName(vm::IString** out) = 0;
    // "m", "ft", "us-ft", "deg", ...
    virtual HRESULT getUnitsShortName(vm::IString** out) = 0;
    // "meter", "foot", "US survey foot", "degree", ...
    virtual HRESULT getUnitsLongName(vm::IString** out) = 0;
};

struct ICoordinateSystemTable : IUnknown {
    static constexpr IID IID_ = makeGuid("0F3B6D58-91C2-4E6A-B7D4-2C9E15A8F06B");

    // The system of a (display name, definition) pair; the same object for
    // the same pair. A null display name counts as the empty text.
    virtual HRESULT GetCoordinateSystem(const char16_t* name, const char16_t* definition,
                                        ICoordinateSystem** out) = 0;
    // GPS positions: "epsg:4326 (WGS 84)".
    virtual HRESULT getFirstBuiltInSystem(ICoordinateSystem** out) = 0;
    // Absolute poses: "local:1 - Euclidean".
    virtual HRESULT getSecondBuiltInSystem(ICoordinateSystem** out) = 0;
    // The pair from which GetCoordinateSystem gives `system` back; E_FAIL
    // for a system that the table does not hold.
    virtual HRESULT describeSystem(ICoordinateSystem* system, vm::IString** name, vm::IString** definition) = 0;
    virtual HRESULT setTableWorkSystem(ICoordinateSystem* system) = 0;
    // The work system with a reference; E_FAIL while none is set.
    virtual HRESULT getTableWorkSystem(ICoordinateSystem** out) = 0;
    // The systems the table made, in the order it made them, the two
    // built-in ones left out.
    virtual std::uint32_t getSystemCount() = 0;
    // The system at `index` with a reference and its pair; E_INVALIDARG
    // for an index at or beyond the count. Any out may be null.
    virtual HRESULT getSystem(std::uint32_t index, ICoordinateSystem** system, vm::IString** name,
                              vm::IString** definition) = 0;
};

struct ICoordinateSystemDatabase : IUnknown {
    static constexpr IID IID_ = makeGuid("A85D13E7-2F64-4C09-8E1B-7D3C96B04A52");

    virtual HRESULT getEntryCount(std::uint32_t* count) = 0;
    // Zero-terminated texts that live as long as the database.
    virtual HRESULT getEntry(std::uint32_t index, const char** code, const char** description,
                             const char** definition) = 0;
    virtual HRESULT getAuthorityName(const char** name) = 0;
};

// E_INVALIDARG for a definition that names no usable system (never a
// crash); E_POINTER for a null out pointer.
HRESULT CreateCoordinateSystem(const char16_t* definition, ICoordinateSystem** out);
HRESULT CreateCoordinateSystem(const char* definition, ICoordinateSystem** out);
HRESULT CreateCoordinateSystem(const char16_t* name, const char16_t* definition, ICoordinateSystem** out);

HRESULT CreateCoordinateSystemTable(ICoordinateSystemTable** out);

// Reads a database file: the first element "CoordinateSystems" (its
// "authority" names the codes) with one "cs" element per entry carrying
// "id", "desc" and "params". Entries lacking one of them are skipped.
HRESULT CreateCoordinateSystemDatabase(IStream* stream, ICoordinateSystemDatabase** out);

namespace vm::coordsys {

// The built-in pairs of the table.
inline constexpr char16_t kGpsSystemName[] = u"epsg:4326 (WGS 84)";
inline constexpr char16_t kGpsSystemDefinition[] = u"+proj=longlat +datum=WGS84 +no_defs";
inline constexpr char16_t kLocalSystemName[] = u"local:1 - Euclidean";
inline constexpr char16_t kLocalSystemDefinition[] = u"+proj=geocent +ellps=WGS84 +no_defs";

// A database of every coordinate reference system that PROJ's own database
// lists for `authority` ("EPSG"), with Proj.4 definitions; systems that
// have no such form are left out.
HRESULT createProjCoordinateSystemDatabase(const char* authority, ICoordinateSystemDatabase** out);

// Stored positions of geographic systems hold longitude and latitude in
// radians; the library takes and gives degrees. These convert the first two
// coordinates of one point between the two for a geographic system and
// leave every other system's point as it is. E_POINTER for a null argument.
HRESULT storedPositionToSystem(ICoordinateSystem* system, double point[3]);
HRESULT systemPositionToStored(ICoordinateSystem* system, double point[3]);

// A stored position of `system` into the common frame and back; every
// caller that hands stored positions (priors, control points, region
// centres) to the library goes through these. The frame form also gives
// the system's local axes at the point, as transformPointWithFrame does.
// A position the system cannot express comes back with x = +infinity.
HRESULT storedPositionToCommon(ICoordinateSystem* system, double point[3]);
HRESULT storedPositionToCommonWithFrame(ICoordinateSystem* system, double point[3], double rotation[9]);
HRESULT commonToStoredPosition(ICoordinateSystem* system, double point[3]);

// Writes a database in the form CreateCoordinateSystemDatabase reads.
HRESULT writeCoordinateSystemDatabase(ICoordinateSystemDatabase* database, IStream* stream);

} // namespace vm::coordsys
