#include "applications/app/settings/settings_defaults.h"

#include "platform/wide_text.h"

#include <iterator>

namespace vm {

namespace {

// Where a derived default comes from.
enum class Source {
    Fixed,
    LimitedScaleVertexCount, // uint32 "MvsLimitedScaleMaxVertexCount", 10000000
    LimitedScaleDecimation, // "MvsLimitedScaleDecimationFactor", 2.0
    LargeScaleClusterPoints, // uint32 "MvsLargeScalePointsCountInCluster", 5000000
    LargeScaleDecimation, // "MvsLargeScaleDecimationFactor", 1.0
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
constexpr DefaultRow uint32Row(const char16_t* key, std::uint32_t v)
{
    return {key, PropertyValueType::UInt32, Source::Fixed, static_cast<std::int32_t>(v), 0.0, nullptr};
}

constexpr const char16_t* kEuclideanType = u"local:1 - Euclidean";
constexpr const char16_t* kGeocentric = u"+proj=geocent +ellps=WGS84 +no_defs";
constexpr const char16_t* kLongLat = u"+proj=longlat +datum=WGS84 +no_defs";

// The defaults derived from other keys of the store, computed whenever
// asked and never stored ahead.
constexpr DefaultRow kDerivedDefaults[] = {
    derived(u"MvsPreviewMaxVetrexCountInModel", PropertyValueType::UInt32, Source::LimitedScaleVertexCount),
    derived(u"MvsNormalMaxVetrexCountInModel", PropertyValueType::UInt32, Source::LimitedScaleVertexCount),
    derived(u"MvsPreviewDecimationFactor", PropertyValueType::Double, Source::LimitedScaleDecimation),
    derived(u"MvsNormalMaxVetrexCountInPart", PropertyValueType::UInt32, Source::LargeScaleClusterPoints),
    derived(u"MvsHighMaxVetrexCountInPart", PropertyValueType::UInt32, Source::LargeScaleClusterPoints),
    derived(u"MvsNormalDecimationFactor", PropertyValueType::Double, Source::LargeScaleDecimation),
    derived(u"MvsHighDecimationFactor", PropertyValueType::Double, Source::LargeScaleDecimation),
};

// The defaults filled at start-up where the store lacks them, in this
// order.
constexpr DefaultRow kStartupDefaults[] = {
    // Alignment presets (0 the normal, 1 the draft preset) and features.
    int32Row(u"sfm\\0\\f003", 1),
    boolRow(u"sfm\\0\\s232", true),
    int32Row(u"sfm\\0\\s220", 60),
    int32Row(u"sfm\\1\\f003", 2),
    boolRow(u"sfm\\1\\s232", false),
    int32Row(u"sfm\\1\\s220", 60),
    int32Row(u"f001", 10000),
    int32Row(u"f002", 40000),
    doubleRow(u"f004", 200.0),
    textRow(u"CoordinateSystemsDatabase", u"epsg.xml"),
    int32Row(u"CoordinateSystemWorkTag", -1),
    textRow(u"CoordinateSystemWorkType", kEuclideanType),
    textRow(u"CoordinateSystemWork", kGeocentric),
    textRow(u"CoordinateSystemWorkProjection", u"geocent"),
    textRow(u"CoordinateSystemWorkPrimeMeridian", u"Greenwich"),
    textRow(u"CoordinateSystemWorkUnits", u"meter"),
    int32Row(u"CoordinateSystemWorkInput", 0),
    int32Row(u"CoordinateSystemPickTag", -1),
    textRow(u"CoordinateSystemPickType", kEuclideanType),
    textRow(u"CoordinateSystemPick", kGeocentric),
    textRow(u"CoordinateSystemPickProjection", u"geocent"),
    textRow(u"CoordinateSystemPickPrimeMeridian", u"Greenwich"),
    textRow(u"CoordinateSystemPickUnits", u"meter"),
    int32Row(u"CoordinateSystemPickInput", 0),
    int32Row(u"CoordinateSystemOutputTag", -1),
    textRow(u"CoordinateSystemOutputType", kEuclideanType),
    textRow(u"CoordinateSystemOutput", kGeocentric),
    textRow(u"CoordinateSystemOutputProjection", u"geocent"),
    textRow(u"CoordinateSystemOutputPrimeMeridian", u"Greenwich"),
    textRow(u"CoordinateSystemOutputUnits", u"meter"),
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
};

// The online services' settings: answered when asked, never stored at
// start, so that a store holds them only once the user set them. Every
// service address is empty, so nothing is contacted until one is set.
constexpr DefaultRow kOnlineDefaults[] = {
    boolRow(u"appAutomaticUpdate", true),   textRow(u"appUpdateServiceUrl", u""),
    textRow(u"appUpdateDownloadUrl", u""),  textRow(u"appUpdatePublisher", u""),
    textRow(u"appUpdateTrustFile", u""),    textRow(u"appNetworkCaFile", u""),
    textRow(u"appSensorServiceUrl", u""),   textRow(u"appProductId", u"{00000000-0000-0000-0000-000000000000}"),
    textRow(u"appCrashReportUrl", u""),     textRow(u"appCrashReportHostLine", u""),
    textRow(u"appUploadApiEndpoint", u""),  textRow(u"appUploadWebAddress", u""),
    textRow(u"appUploadRelayAddress", u""), textRow(u"appUploadLoginAddresses", u""),
    textRow(u"appUploadRelayClient", u""),
};

// Defaults of the project readers, answered when asked and never stored at
// start. "appEnableBadCps" lets a project whose control points are partly
// invalid open (logged) instead of failing.
constexpr DefaultRow kProjectDefaults[] = {
    boolRow(u"appEnableBadCps", false),
    // The distance between the samples when an ortho projection is sampled
    // into points.
    doubleRow(u"orthoSamplingDistance", 1.0),
};

// The ortho export's choices, answered when asked and never stored at start.
constexpr DefaultRow kOrthoExportDefaults[] = {
    boolRow(u"exportOrthoWorldFile", true),
    uint32Row(u"exportOrthoWorldCoordSystemAxesType", 1),
    uint32Row(u"exportOrthoWorldCoordSystemCentreType", 0),
    boolRow(u"exportOrthoInfoFile", false),
    uint32Row(u"exportOrthoCompression", 0),
    uint32Row(u"exportOrthoPixelType", 2),
    boolRow(u"exportOrthoAppendNameToFileName", false),
    boolRow(u"exportOrthoAsBigTiff", false),
    uint32Row(u"exportOrthoPyramidTileSize", 1024),
    int32Row(u"exportOrthoPyramidImageFileFormat", 0),
    int32Row(u"exportOrthoPyramidImageQuality", 80),
};

// The rest of the laser-scan import's settings, answered when asked and
// never stored at start: unregistered scans, colour features, the faces
// beside their source files.
constexpr DefaultRow kLaserScanImportDefaults[] = {
    int32Row(u"lasRegistration", 0),   boolRow(u"lasGeoreferenced", false), int32Row(u"lasFeatureInputChannel", 0),
    int32Row(u"lasOutputPathType", 0), textRow(u"lasCustomPath", u""),
};

// The XMP sidecar export's settings, answered when asked and never stored
// at start: the camera mode and what it derives, the parts written, the
// merge with old sidecars, enabled cameras only and the image list.
constexpr DefaultRow kXmpExportDefaults[] = {
    int32Row(u"xmpCamera", 1),        int32Row(u"xmpPose", 2),          int32Row(u"xmpPrecision", 1),
    int32Row(u"xmpComponentMode", 0), boolRow(u"xmpCalib", true),       boolRow(u"xmpCalibGroups", true),
    boolRow(u"xmpRig", true),         boolRow(u"xmpFlags", true),       boolRow(u"xmpExGps", true),
    boolRow(u"xmpMerge", true),       boolRow(u"xmpEnabledOnly", true), boolRow(u"xmpImageList", false),
};

// The camera image settings of camera exports, answered when asked and
// never stored at start.
constexpr DefaultRow kCameraImageExportDefaults[] = {
    uint32Row(u"calexDownscale", 1),         uint32Row(u"calexUndistortNaming", 1),
    int32Row(u"calexUndistFitMode", 2),      int32Row(u"calexUndistResMode", 2),
    boolRow(u"calexUndistPrincipal", false), doubleRow(u"calexUndistCutOut", 1.0),
    uint32Row(u"calexUndistMaxPixels", 0),   uint32Row(u"calexUndistBackColor", 0),
    uint32Row(u"calexUndistResWidth", 640),  uint32Row(u"calexUndistResHeight", 480),
    boolRow(u"calexExportUndistoted", true), boolRow(u"calexExportDisabled", false),
    int32Row(u"calexImageLayerOptions", 0),  textRow(u"calexImageLayerSuffix", u""),
};

// The texturing job's settings, answered when asked and never stored at
// start: the colouring record's type, style, bias, image downscale and
// fill-in, and the texture export's atlas downscale, fill-in and
// recolouring.
constexpr DefaultRow kTexturingDefaults[] = {
    int32Row(u"MvsColoringTexturingType", 1),
    int32Row(u"MvsColoringTexturingStyle", 2),
    doubleRow(u"MvsGeometryTexturingPhotoconsistencyBias", 0.25),
    int32Row(u"MvsGeometryColoringImagesDownScale", 2),
    boolRow(u"MvsGeometryColoringDoFillIn", true),
    int32Row(u"MvsExportAtlasDownscale", 1),
    boolRow(u"MvsGeometryTexturingDoFillIn", true),
    boolRow(u"MvsGeometryTexturingDoRecolor", true),
};

// The model export's choices (kept per format under the format's
// extension), and the model import's limits; answered when asked, never
// stored at start.
constexpr DefaultRow kModelExportDefaults[] = {
    boolRow(u"MvsMeshExportInfoFile", true),
    boolRow(u"MvsMeshExportByParts", false),
    boolRow(u"MvsExportRandomPartColor", false),
    uint32Row(u"MvsExportFileType", 0),
    boolRow(u"MvsMeshExportNormals", false),
    boolRow(u"MvsMeshExportColors", true),
    uint32Row(u"MvsMeshExportNumberFormat", 0),
    boolRow(u"MvsMeshExportTexturing", true),
    boolRow(u"MvsMeshExportTexAlpha", false),
    boolRow(u"MvsMeshExportTexOneFile", false),
    uint32Row(u"MvsMeshExportTileType", 0),
    uint32Row(u"MvsMeshExportTexOneFileMaxResolution", 8192),
    boolRow(u"MvsMeshExportOneFileUsePow2TexSize", true),
    boolRow(u"MvsMeshExportCameras", false),
    boolRow(u"MvsMeshExportCamerasAsModelPart", false),
    uint32Row(u"MvsExportcoordinatesystemtype", 0),
    uint32Row(u"MvsExportIsGeoreferenced", 0),
    doubleRow(u"MvsExportMoveX", 0.0),
    doubleRow(u"MvsExportMoveY", 0.0),
    doubleRow(u"MvsExportMoveZ", 0.0),
    doubleRow(u"MvsExportScaleX", 1.0),
    doubleRow(u"MvsExportScaleY", 1.0),
    doubleRow(u"MvsExportScaleZ", 1.0),
    uint32Row(u"MvsImportMaxTrianglesPerPart", 100000000),
    uint32Row(u"importDefaultTexResolution", 8192),
};

// The 3-D views' control-point placement, answered when asked and never
// stored at start: whether hovering a model suggests a control point, and
// the colour word (0xAARRGGBB) of the marker under the cursor.
constexpr DefaultRow kSceneViewDefaults[] = {
    boolRow(u"sfmEnableAutoSuggestions", true),
    uint32Row(u"cursorHighlight3DColor", 0x9A00BFFFu),
};

// The window's rig editing (the rig creation wizard's button and the rig
// icon of the inputs tree), off unless set; answered when asked and never
// stored at start.
constexpr DefaultRow kInterfaceDefaults[] = {
    boolRow(u"appInt", false),
};

// The window recorder's settings, answered when asked and never stored at
// start. The recording writes MP4 by default (Windows Media Video cannot
// be written); an empty folder stands for the user's videos folder.
constexpr DefaultRow kRecorderDefaults[] = {
    uint32Row(u"capFps", 25),         uint32Row(u"capMouseMotion", 4),   textRow(u"capPath", u""),
    textRow(u"capPrefix", u"video"),  int32Row(u"capQuality", 90),       uint32Row(u"capCodec", 3),
    boolRow(u"capCursor", true),      boolRow(u"capSkipProgress", true), doubleRow(u"capSkipProgressFactor", 200.0),
    int32Row(u"capBitRate", 2500000), int32Row(u"capVideoRes", 1),       boolRow(u"capStopOnFinish", false),
    boolRow(u"capSounds", true),
};

// Turned off at every start, whatever was stored.
constexpr DefaultRow kQuitOnErrorDefault = boolRow(u"appQuitOnError", false);

const DefaultRow* findRow(const char16_t* key)
{
    if (!key)
        return nullptr;
    for (const DefaultRow& row : kDerivedDefaults)
        if (textCompare(row.key, key) == 0)
            return &row;
    for (const DefaultRow& row : kStartupDefaults)
        if (textCompare(row.key, key) == 0)
            return &row;
    for (const DefaultRow& row : kLaserScanImportDefaults)
        if (textCompare(row.key, key) == 0)
            return &row;
    for (const DefaultRow& row : kOnlineDefaults)
        if (textCompare(row.key, key) == 0)
            return &row;
    for (const DefaultRow& row : kProjectDefaults)
        if (textCompare(row.key, key) == 0)
            return &row;
    for (const DefaultRow& row : kOrthoExportDefaults)
        if (textCompare(row.key, key) == 0)
            return &row;
    for (const DefaultRow& row : kXmpExportDefaults)
        if (textCompare(row.key, key) == 0)
            return &row;
    for (const DefaultRow& row : kCameraImageExportDefaults)
        if (textCompare(row.key, key) == 0)
            return &row;
    for (const DefaultRow& row : kTexturingDefaults)
        if (textCompare(row.key, key) == 0)
            return &row;
    for (const DefaultRow& row : kModelExportDefaults)
        if (textCompare(row.key, key) == 0)
            return &row;
    for (const DefaultRow& row : kInterfaceDefaults)
        if (textCompare(row.key, key) == 0)
            return &row;
    for (const DefaultRow& row : kSceneViewDefaults)
        if (textCompare(row.key, key) == 0)
            return &row;
    for (const DefaultRow& row : kRecorderDefaults)
        if (textCompare(row.key, key) == 0)
            return &row;
    return textCompare(kQuitOnErrorDefault.key, key) == 0 ? &kQuitOnErrorDefault : nullptr;
}

std::uint32_t storedUInt32(IPropertySet* store, const char16_t* key, std::uint32_t fallback)
{
    return store ? store->GetUInt32(key, fallback) : fallback;
}

double storedFactor(IPropertySet* store, const char16_t* key, double fallback)
{
    // The panels set these factors as single-precision numbers, which the
    // store keeps as doubles: reading the double gives the same value for
    // those and keeps every other stored value exactly, where narrowing to
    // float first would hand out a default that differs from the stored
    // factor in its last digits.
    return store ? store->GetDouble(key, fallback) : fallback;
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
        return out->setDouble(storedFactor(store, u"MvsLimitedScaleDecimationFactor", 2.0));
    case Source::LargeScaleClusterPoints:
        return out->setUInt32(storedUInt32(store, u"MvsLargeScalePointsCountInCluster", 5000000u));
    case Source::LargeScaleDecimation:
        return out->setDouble(storedFactor(store, u"MvsLargeScaleDecimationFactor", 1.0));
    case Source::Fixed:
        break;
    }
    switch (row->type) {
    case PropertyValueType::Int32:
        return out->setInt32(row->integer);
    case PropertyValueType::UInt32:
        return out->setUInt32(static_cast<std::uint32_t>(row->integer));
    case PropertyValueType::Bool:
        return out->setBool(static_cast<std::uint32_t>(row->integer));
    case PropertyValueType::Double:
        return out->setDouble(row->real);
    case PropertyValueType::Text:
        return out->setText(row->text);
    default:
        return E_FAIL;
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
    for (const DefaultRow& row : kStartupDefaults)
        (void)resetSettingToDefault(row.key, false, store);
    // Quitting on an error is for the session that turns it on only.
    (void)resetSettingToDefault(kQuitOnErrorDefault.key, true, store);
    return S_OK;
}

std::size_t startupDefaultKeyCount() { return std::size(kStartupDefaults); }

const char16_t* startupDefaultKey(std::size_t index)
{
    return index < std::size(kStartupDefaults) ? kStartupDefaults[index].key : nullptr;
}

} // namespace vm
