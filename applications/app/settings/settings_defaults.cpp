#include "applications/app/settings/settings_defaults.h"

#include "platform/wide_text.h"

#include <iterator>

namespace vm {

namespace {

// Where a derived default comes from.
enum class Source {
    Fixed,
    LimitedScaleVertexCount,   // uint32 "MvsLimitedScaleMaxVertexCount", 10000000
    LimitedScaleDecimation,    // float "MvsLimitedScaleDecimationFactor", 2.0
    LargeScaleClusterPoints,   // uint32 "MvsLargeScalePointsCountInCluster", 5000000
    LargeScaleDecimation,      // float "MvsLargeScaleDecimationFactor", 1.0
};

struct DefaultRow {
    const char16_t* key;
    PropertyValueType type;
    Source source;
    std::int32_t integer;
    double real;
    const char16_t* text;
};

constexpr DefaultRow derived(const char16_t* key, PropertyValueType type, Source source)
{
    return {key, type, source, 0, 0.0, nullptr};
}
constexpr DefaultRow int32Row(const char16_t* key, std::int32_t v)
{
    return {key, PropertyValueType::Int32, Source::Fixed, v, 0.0, nullptr};
}
constexpr DefaultRow boolRow(const char16_t* key, bool v)
{
    return {key, PropertyValueType::Bool, Source::Fixed, v ? 1 : 0, 0.0, nullptr};
}
constexpr DefaultRow doubleRow(const char16_t* key, double v)
{
    return {key, PropertyValueType::Double, Source::Fixed, 0, v, nullptr};
}
constexpr DefaultRow textRow(const char16_t* key, const char16_t* v)
{
    return {key, PropertyValueType::Text, Source::Fixed, 0, 0.0, v};
}

constexpr const char16_t* kEuclideanType = u"local:1 - Euclidean";
constexpr const char16_t* kGeocentric = u"+proj=geocent +ellps=WGS84 +no_defs";
constexpr const char16_t* kLongLat = u"+proj=longlat +datum=WGS84 +no_defs";

// Looked up in this order; the first exact match answers.
constexpr DefaultRow kDefaults[] = {
    derived(u"MvsPreviewMaxVetrexCountInModel", PropertyValueType::UInt32, Source::LimitedScaleVertexCount),
    derived(u"MvsNormalMaxVetrexCountInModel", PropertyValueType::UInt32, Source::LimitedScaleVertexCount),
    derived(u"MvsPreviewDecimationFactor", PropertyValueType::Double, Source::LimitedScaleDecimation),
    derived(u"MvsNormalMaxVetrexCountInPart", PropertyValueType::UInt32, Source::LargeScaleClusterPoints),
    derived(u"MvsHighMaxVetrexCountInPart", PropertyValueType::UInt32, Source::LargeScaleClusterPoints),
    derived(u"MvsNormalDecimationFactor", PropertyValueType::Double, Source::LargeScaleDecimation),
    derived(u"MvsHighDecimationFactor", PropertyValueType::Double, Source::LargeScaleDecimation),

    // Alignment presets (0 the normal, 1 the draft preset) and features.
    int32Row(u"sfm\\0\\f003", 1),
    boolRow(u"sfm\\0\\s232", true),
    int32Row(u"sfm\\0\\s220", 60),
    int32Row(u"sfm\\1\\s220", 60),
    int32Row(u"sfm\\1\\f003", 2),
    boolRow(u"sfm\\1\\s232", false),
    int32Row(u"f001", 10000),
    int32Row(u"f002", 40000),
    doubleRow(u"f004", 200.0),

    textRow(u"CoordinateSystemsDatabase", u"epsg.xml"),
    int32Row(u"CoordinateSystemWorkTag", -1),
    int32Row(u"CoordinateSystemPickTag", -1),
    int32Row(u"CoordinateSystemOutputTag", -1),
    textRow(u"CoordinateSystemWorkType", kEuclideanType),
    textRow(u"CoordinateSystemPickType", kEuclideanType),
    textRow(u"CoordinateSystemOutputType", kEuclideanType),
    textRow(u"CoordinateSystemWork", kGeocentric),
    textRow(u"CoordinateSystemPick", kGeocentric),
    textRow(u"CoordinateSystemOutput", kGeocentric),
    textRow(u"CoordinateSystemWorkProjection", u"geocent"),
    textRow(u"CoordinateSystemPickProjection", u"geocent"),
    textRow(u"CoordinateSystemOutputProjection", u"geocent"),
    textRow(u"CoordinateSystemWorkPrimeMeridian", u"Greenwich"),
    textRow(u"CoordinateSystemPickPrimeMeridian", u"Greenwich"),
    textRow(u"CoordinateSystemOutputPrimeMeridian", u"Greenwich"),
    textRow(u"CoordinateSystemWorkUnits", u"meter"),
    textRow(u"CoordinateSystemPickUnits", u"meter"),
    textRow(u"CoordinateSystemOutputUnits", u"meter"),
    int32Row(u"CoordinateSystemWorkInput", 0),
    int32Row(u"CoordinateSystemPickInput", 0),
    int32Row(u"CoordinateSystemOutputInput", 0),
    textRow(u"CoordinateSystemGroundPointsType", kEuclideanType),
    textRow(u"CoordinateSystemGroundPoints", kGeocentric),
    textRow(u"CoordinateSystemFlightLogType", u"epsg:4326 (WGS 84)"),
    textRow(u"CoordinateSystemFlightLog", kLongLat),
    textRow(u"CoordinateSystemLruId0", u"epsg:4326"),
    textRow(u"CoordinateSystemLruName0", u"GPS (WGS 84)"),
    textRow(u"CoordinateSystemLruDesc0", kLongLat),
    textRow(u"CoordinateSystemLruId1", u"local:1"),
    textRow(u"CoordinateSystemLruName1", u"Euclidean"),
    textRow(u"CoordinateSystemLruDesc1", kGeocentric),
    textRow(u"CoordinateSystemLruId2", u""),
    textRow(u"CoordinateSystemLruName2", u""),
    textRow(u"CoordinateSystemLruDesc2", u""),
    textRow(u"CoordinateSystemLruId3", u""),
    textRow(u"CoordinateSystemLruName3", u""),
    textRow(u"CoordinateSystemLruDesc3", u""),
    textRow(u"CoordinateSystemLruId4", u""),
    textRow(u"CoordinateSystemLruName4", u""),
    textRow(u"CoordinateSystemLruDesc4", u""),
    textRow(u"CoordinateSystemLruId5", u""),
    textRow(u"CoordinateSystemLruName5", u""),
    textRow(u"CoordinateSystemLruDesc5", u""),
    textRow(u"CoordinateSystemDatabaseLruName0", u"epsg"),
    textRow(u"CoordinateSystemDatabaseLruFile0", u".\\epsg.xml"),
    textRow(u"CoordinateSystemDatabaseLruName1", u""),
    textRow(u"CoordinateSystemDatabaseLruFile1", u""),
    textRow(u"CoordinateSystemDatabaseLruName2", u""),
    textRow(u"CoordinateSystemDatabaseLruFile2", u""),
    textRow(u"CoordinateSystemDatabaseLruName3", u""),
    textRow(u"CoordinateSystemDatabaseLruFile3", u""),
    textRow(u"CoordinateSystemDatabaseLruName4", u""),
    textRow(u"CoordinateSystemDatabaseLruFile4", u""),
    textRow(u"CoordinateSystemDatabaseLruName5", u""),
    textRow(u"CoordinateSystemDatabaseLruFile5", u""),

    int32Row(u"lasNoiseProfile", 0),
    boolRow(u"appQuitOnError", false),
};

// The keys filled at start-up, in order (the derived rows are computed
// whenever asked, never stored ahead).
constexpr const char16_t* kStartupKeys[] = {
    u"sfm\\0\\f003",
    u"sfm\\0\\s232",
    u"sfm\\0\\s220",
    u"sfm\\1\\f003",
    u"sfm\\1\\s232",
    u"sfm\\1\\s220",
    u"f001",
    u"f002",
    u"f004",
    u"CoordinateSystemsDatabase",
    u"CoordinateSystemWorkTag",
    u"CoordinateSystemWorkType",
    u"CoordinateSystemWork",
    u"CoordinateSystemWorkProjection",
    u"CoordinateSystemWorkPrimeMeridian",
    u"CoordinateSystemWorkUnits",
    u"CoordinateSystemWorkInput",
    u"CoordinateSystemPickTag",
    u"CoordinateSystemPickType",
    u"CoordinateSystemPick",
    u"CoordinateSystemPickProjection",
    u"CoordinateSystemPickPrimeMeridian",
    u"CoordinateSystemPickUnits",
    u"CoordinateSystemPickInput",
    u"CoordinateSystemOutputTag",
    u"CoordinateSystemOutputType",
    u"CoordinateSystemOutput",
    u"CoordinateSystemOutputProjection",
    u"CoordinateSystemOutputPrimeMeridian",
    u"CoordinateSystemOutputUnits",
    u"CoordinateSystemOutputInput",
    u"CoordinateSystemGroundPointsType",
    u"CoordinateSystemGroundPoints",
    u"CoordinateSystemFlightLogType",
    u"CoordinateSystemFlightLog",
    u"CoordinateSystemLruId0",
    u"CoordinateSystemLruName0",
    u"CoordinateSystemLruDesc0",
    u"CoordinateSystemLruId1",
    u"CoordinateSystemLruName1",
    u"CoordinateSystemLruDesc1",
    u"CoordinateSystemLruId2",
    u"CoordinateSystemLruName2",
    u"CoordinateSystemLruDesc2",
    u"CoordinateSystemLruId3",
    u"CoordinateSystemLruName3",
    u"CoordinateSystemLruDesc3",
    u"CoordinateSystemLruId4",
    u"CoordinateSystemLruName4",
    u"CoordinateSystemLruDesc4",
    u"CoordinateSystemLruId5",
    u"CoordinateSystemLruName5",
    u"CoordinateSystemLruDesc5",
    u"CoordinateSystemDatabaseLruName0",
    u"CoordinateSystemDatabaseLruFile0",
    u"CoordinateSystemDatabaseLruName1",
    u"CoordinateSystemDatabaseLruFile1",
    u"CoordinateSystemDatabaseLruName2",
    u"CoordinateSystemDatabaseLruFile2",
    u"CoordinateSystemDatabaseLruName3",
    u"CoordinateSystemDatabaseLruFile3",
    u"CoordinateSystemDatabaseLruName4",
    u"CoordinateSystemDatabaseLruFile4",
    u"CoordinateSystemDatabaseLruName5",
    u"CoordinateSystemDatabaseLruFile5",
    u"lasNoiseProfile",
};

const DefaultRow* findRow(const char16_t* key)
{
    if (!key)
        return nullptr;
    for (const DefaultRow& row : kDefaults)
        if (textCompare(row.key, key) == 0)
            return &row;
    return nullptr;
}

std::uint32_t storedUInt32(IPropertySet* store, const char16_t* key, std::uint32_t fallback)
{
    return store ? store->GetUInt32(key, fallback) : fallback;
}

double storedFloat(IPropertySet* store, const char16_t* key, float fallback)
{
    // Read as the single-precision number it is set as, then widened.
    return static_cast<double>(store ? store->GetFloat(key, fallback) : fallback);
}

} // namespace

HRESULT getSettingDefault(const char16_t* key, IPropertySet* store, PropertyValue* out)
{
    if (!out)
        return E_POINTER;
    const DefaultRow* row = findRow(key);
    if (!row)
        return E_FAIL;
    switch (row->source) {
    case Source::LimitedScaleVertexCount:
        return out->setUInt32(storedUInt32(store, u"MvsLimitedScaleMaxVertexCount", 10000000u));
    case Source::LimitedScaleDecimation:
        return out->setDouble(storedFloat(store, u"MvsLimitedScaleDecimationFactor", 2.0f));
    case Source::LargeScaleClusterPoints:
        return out->setUInt32(storedUInt32(store, u"MvsLargeScalePointsCountInCluster", 5000000u));
    case Source::LargeScaleDecimation:
        return out->setDouble(storedFloat(store, u"MvsLargeScaleDecimationFactor", 1.0f));
    case Source::Fixed: break;
    }
    switch (row->type) {
    case PropertyValueType::Int32: return out->setInt32(row->integer);
    case PropertyValueType::Bool: return out->setBool(static_cast<std::uint32_t>(row->integer));
    case PropertyValueType::Double: return out->setDouble(row->real);
    case PropertyValueType::Text: return out->setText(row->text);
    default: return E_FAIL;
    }
}

HRESULT resetSettingToDefault(const char16_t* key, bool force, IPropertySet* store)
{
    if (!store)
        return E_INVALIDARG;
    if (!force && store->Contains(key))
        return S_FALSE;
    PropertyValue value;
    if (SUCCEEDED(getSettingDefault(key, store, &value)))
        return store->SetValue(key, value);
    return store->Remove(key);
}

HRESULT applySettingDefaults(IPropertySet* store)
{
    if (!store)
        return S_OK;
    for (const char16_t* key : kStartupKeys)
        (void)resetSettingToDefault(key, false, store);
    // Quitting on an error is for the session that turns it on only.
    (void)resetSettingToDefault(u"appQuitOnError", true, store);
    return S_OK;
}

std::size_t startupDefaultKeyCount() { return std::size(kStartupKeys); }

const char16_t* startupDefaultKey(std::size_t index)
{
    return index < std::size(kStartupKeys) ? kStartupKeys[index] : nullptr;
}

} // namespace vm
