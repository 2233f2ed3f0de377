// Small routines the panels and commands of the desktop shell share:
// queries of the typed id sets and of the current selection and highlight,
// the distance-constraint set made from an array, marker tinting,
// Web-Mercator coordinates, the GUID-keyed chain table lookup, the names of
// the lens-distortion models and a few record helpers.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/math/matrix.h"
#include "applications/core/selection/id_set.h"

#include <cstdint>
#include <string>

namespace vm {

// --- Id sets and the selection ---

// The object's set of the kind, borrowed (the object keeps its reference),
// or null.
IControlPointSet* queryControlPointSet(IUnknown* object);
IConstraintSet* queryDistanceConstraintSet(IUnknown* object);

// The three kinds the selection queries know.
enum class IdSetKind : std::uint32_t { Cameras, ControlPoints, DistanceConstraints };

// Whether the object's set of the kind holds the id; false when it has no
// such set (or the object is null).
bool idSetContains(IUnknown* object, IdSetKind kind, std::uint32_t id);

// The selection interface of the object's set of the kind when it holds
// the id, else of a new set of the kind holding only the id. E_POINTER for
// a null out; E_FAIL when a set gives no selection interface.
HRESULT selectionSetForId(IUnknown* object, IdSetKind kind, std::uint32_t id, ISelectionKind** out);

// A new distance-constraint set holding the ids (repeats once), presized
// for the count by the set's own table.
HRESULT createIdSetFromArray(IConstraintSet** out, std::uint32_t count, const std::uint32_t* ids);

// The camera set of the selection holder's current object (getServiceIdSet)
// or of the highlight holder's (getServiceIdSetB), with a reference; E_FAIL
// when there is none.
HRESULT getServiceIdSet(ISelectionProvider* selection, ICameraSet** out);
HRESULT getServiceIdSetB(ISelectionProvider* selection, ICameraSet** out);

// For slots 0 to 3: the one id of the camera set of the editor tool in the
// slot, when it holds exactly one; -1 otherwise (also above slot 3).
std::int32_t getSingleSelectedId(ISceneViews* views, std::uint32_t slot);

// -1 clears the highlight (when one is set). Another id leaves a highlight
// of at most that one id alone; else the highlight becomes a new camera set
// of the id alone.
HRESULT setHighlightId(ISelectionProvider* selection, std::int32_t id);

// --- Computations ---

// The localised name of a lens-distortion model: types 0 to 5, else
// "Unknown".
HRESULT lensDistortionModelName(std::int32_t type, StringHolder& out);

// Each 32-bit pixel (blue, green, red, alpha from the low byte) with its
// colour channels multiplied by the COLORREF's (0x00BBGGRR) and shifted
// right by 8; alpha copied. `source` and `target` may be the same.
void tintPixels(const std::uint32_t* source, std::uint32_t colour, std::uint32_t width, std::uint32_t height,
                std::uint32_t* target);

// Longitude and latitude in radians, through the first transform (when
// given) and then the second (when given), each applied to (lon, lat, 1),
// to Web-Mercator units: x = lon / pi / 2, y = -ln(tan(lat) + 1 / cos(lat))
// / pi / 2, pi taken in single precision.
struct MercatorPoint {
    double x;
    double y;
};
MercatorPoint webMercator(const Matrix3* first, const Matrix3* second, const double position[2]);

// A chain table keyed by GUID: bucket heads and nodes that begin with the
// link and the id.
struct GuidChainNode {
    GuidChainNode* next;
    GUID id;
};
struct GuidChainTable {
    GuidChainNode** buckets;
    std::uint32_t bucketCount;
    std::uint32_t count;
};
// Data1·3 + Data2·7 + Data3·13 + Data4[0..7]·(17, 23, 29, 31, 37, 41, 43,
// 47) as an unsigned 32-bit sum, modulo the bucket count (0 without buckets).
std::uint32_t guidHashBucket(const GUID& id, std::uint32_t bucketCount);
// The node of the id, or null.
GuidChainNode* guidHashLookup(const GuidChainTable& table, const GUID& id);
// The first node of the first non-empty bucket, and that bucket; null
// (bucket = bucket count) for an empty table.
GuidChainNode* guidChainBegin(const GuidChainTable& table, std::uint32_t* bucket);

// An item of five 64-bit words.
struct Words40 {
    std::uint64_t words[5];
};
// Room for n items (a block of max(n, 4) items when it grows) and the
// count n, also when smaller. E_OUTOFMEMORY leaves the array unchanged.
HRESULT growArray40(GrowableArray<Words40>& array, std::uint64_t n);

struct FourIntegers {
    std::int32_t values[4];
};
FourIntegers makeFourIntegers(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);

// The file extensions of the image decoders, each "*" and the extension,
// separated by ";" (no trailing ";").
HRESULT listImageCodecExtensions(std::u16string& out);

} // namespace vm
