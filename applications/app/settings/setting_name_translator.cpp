/*
 * Translates setting names and enumerated value names by linear search through two constant
 * tables, one pairing public names with stored keys, the other listing named values per stored
 * key. Value lookups first turn the key into its stored form, then search the enumeration table,
 * so callers may pass either form of a key. The translator object adds no fields of its own, and
 * the free functions at the end read the same tables directly. Those free functions do no key
 * translation, so the form of the name passed to them matters.
 */
#include "applications/app/settings/setting_name_translator.h"

#include <string_view>

namespace vm {

namespace {

// Both strings are literals with static lifetime, so lookups can hand out the pointers without
// copying.
struct NamePair {
    const char16_t* publicName;
    const char16_t* storedKey;
};

// The first match wins in either direction, so a public name or stored key must appear in only one
// row. Spelling and case are matched exactly: changing a letter makes the former spelling pass
// through untranslated. A stored key must also not be the public name of another row, or
// translating an already stored key would change it; "appInt" is in both columns but maps to
// itself. The doubled backslashes stand for single ones, and an unescaped \0 would put a null
// character in the key and cut it short there.
const NamePair kNames[] = {
    {u"sfmMaxFeaturesPerMpx", u"f001"},
    {u"sfmMaxFeaturesPerImage", u"f002"},
    {u"sfmImagesOverlap", u"sfm\\0\\s220"},
    {u"sfmImageDownscaleFactor", u"sfm\\0\\f003"},
    {u"sfmFinalModelOptimization", u"sfm\\0\\s232"},
    {u"sfmImagesOverlapDraftMode", u"sfm\\1\\s220"},
    {u"sfmImageDownscaleFactorDraftMode", u"sfm\\1\\f003"},
    {u"sfmFinalModelOptimizationDraftMode", u"sfm\\1\\s232"},
    {u"sfmMaxFeatureReprojectionError", u"s222"},
    {u"sfmEnableCameraPrior", u"s223"},
    {u"sfmCameraPrecisionX", u"s224"},
    {u"sfmCameraPrecisionY", u"s225"},
    {u"sfmCameraPrecisionZ", u"s226"},
    {u"sfmCameraOrientationPrecision", u"s230"},
    {u"sfmForceComponentRematch", u"s221"},
    {u"sfmPreselectorFeatures", u"s200"},
    {u"sfmDetectorSensitivity", u"f004"},
    {u"sfmMergeComponenetsOnly", u"s228"},
    {u"sfmMergeGeoreferencedComponents", u"s229"},
    {u"sfmDistortionModel", u"s231"},
    {u"appGroupCalibrationByExif", u"AppGroupCalibrationsExif"},
    {u"appCopyImportedComponentsToCache", u"AppCopyImportedComponents"},
    {u"appIgnoreExifGPS", u"AppIgnoreExifGPS"},
    {u"appAutoUpdate", u"appAutomaticUpdate"},
    {u"appMaxPointsToDisplay", u"mvsMaxPointsToDisplay"},
    {u"appTutorialMode", u"openHelp"},
    {u"sgVideoRes", u"capVideoRes"},
    {u"sgCodec", u"capCodec"},
    {u"sgPlaySounds", u"capSounds"},
    {u"sgStopOnFinish", u"capStopOnFinish"},
    {u"sgOutputFolderPath", u"capPath"},
    {u"sgFps", u"capFps"},
    {u"sgBitRate", u"capBitRate"},
    {u"sgFilePrefix", u"capPrefix"},
    {u"sgQuality", u"capQuality"},
    {u"startAlignMode", u"StartAlignMode"},
    {u"startSelectComponents", u"StartRecSelector"},
    {u"startColorAndTexture", u"StartColoringMode"},
    {u"startReconRegion", u"StartRecBoxStyle"},
    {u"startRecMode", u"StartRecMode"},
    {u"appInt", u"appInt"},
    {u"fltMinComponentSize", u"mvsFltMinComponentSize"},
    {u"rrScaleZ", u"mvsRR_ScaleZ"},
    {u"rrScaleY", u"mvsRR_ScaleY"},
    {u"rrScaleX", u"mvsRR_ScaleX"},
    {u"rrRotZ", u"mvsRR_RotZ"},
    {u"rrRotX", u"mvsRR_RotX"},
    {u"rrRotY", u"mvsRR_RotY"},
    {u"rrPosZ", u"mvsRR_PosZ"},
    {u"rrPosY", u"mvsRR_PosY"},
    {u"rrPosX", u"mvsRR_PosX"},
    {u"rrCoordinateSystemInput", u"mvsRR_COORDInput"},
    {u"rrCoordinateSystemType", u"mvsRR_COORDType"},
    {u"rrCoordinateSystem", u"mvsRR_COORD"},
    {u"rrDisplayCoordSystem", u"mvsRR_displayCoordSystem"},
    {u"orthoPixelSize", u"MvsExportOrtoPhotoPixelSize"},
    {u"orthoWidth", u"MvsExportOrtoPhotoWidth"},
    {u"orthoHeight", u"MvsExportOrtoPhotoHeight"},
    {u"orthoBackFaceColorType", u"MvsExportOrthoPhotoBackFaceColorType"},
    {u"orthoBackfaceColor", u"MvsExportOrthoPhotoBackfaceColor"},
    {u"orthoBackfaceColorTransparency", u"MvsExportOrthoPhotoBackfaceColorTransparency"},
    {u"orthoColorType", u"MvsExportOrthoPhotoColorType"},
    {u"orthoDisplayColorType", u"MvsExportOrthoPhotoDisplayColoringTexturingCombo"},
    {u"orthoProjectionType", u"MvsExportOrthoProjectionCommandType"},
    {u"simplPreserveParts", u"mvsFltPreserveParts"},
    {u"simplTargetTrisCount", u"mvsFltTargetTrisCount"},
    {u"smoothIterations", u"mvsFltSmootingIters"},
    {u"smoothWeight", u"mvsFltSmoothingWeight"},
    {u"markerType", u"detectMarkersMarkerType"},
    {u"minMarkerMeasurements", u"detectMarkersMinMeasurements"},
    {u"txtFillInUncoloredParts", u"MvsGeometryColoringDoFillIn"},
    {u"txtFillInUntextoredParts", u"MvsGeometryTexturingDoFillIn"},
    {u"txtRecolorAfterTexturing", u"MvsGeometryTexturingDoRecolor"},
    {u"txtMethod", u"MvsColoringTexturingType"},
    {u"txtStyle", u"MvsColoringTexturingStyle"},
    {u"txtImportDefaultTexResolution", u"importDefaultTexResolution"},
    {u"txtImageDownscaleTexture", u"MvsGeometryColoringImagesDownScale"},
    {u"txtImageDownscaleColor", u"MvsExportAtlasDownscale"},
    {u"mvsHighDecimationFactor", u"MvsHighDecimationFactor"},
    {u"mvsHighMaxVetrexCountInPart", u"MvsHighMaxVetrexCountInPart"},
    {u"mvsNormalMaxVetrexCountInPart", u"MvsNormalMaxVetrexCountInPart"},
    {u"mvsNormalDecimationFactor", u"MvsNormalDecimationFactor"},
    {u"mvsNormalDownscaleFactor", u"MvsNormalDownscaleFactor"},
    {u"mvsNormalDoPreviewMode", u"MvsNormalDoPreviewMode"},
    {u"mvsNormalMaxVetrexCountInModel", u"MvsNormalMaxVetrexCountInModel"},
    {u"mvsPreviewDownscaleFactor", u"MvsPreviewDownscaleFactor"},
    {u"mvsPreviewUseSfm", u"MvsPreviewUseSfm"},
    {u"mvsPreviewMaxVetrexCountInModel", u"MvsPreviewMaxVetrexCountInModel"},
    {u"mvsMinSampleDistance", u"MvsGeometryMinimalSampleDistance"},
    {u"mvsMaxSampleDistanceLaserScan", u"MvsGeometryLaserScanMaxSampleDistance"},
    {u"mvsMinSampleDistanceLaserScan", u"MvsGeometryLaserScanMinSamplingDistance"},
    {u"mvsMinIntensityLaserScan", u"MvsGeometryLaserScanMinIntenity"},
    {u"mvsAdaptiveBlendingStart", u"MvsGeometryDetailAdaptationStart"},
    {u"mvsSmoothingWeight", u"MvsGeomterySmoothingWeight"},
    {u"mvsVisibilityRegionRange", u"MvsVisibilityRegionRange"},
    {u"mvsDefaultGroupingFactor", u"MvsGeometryPhotoDepthmapQuality"},
    {u"mvsLowTextureGroupingFactor", u"MvsGeometryGroupingFactorOfLowTexturedAreas"},
    {u"mvsDefaultNoiseFactor", u"MvsGeometryPhotoDepthmapNoise"},
    {u"mvsLowTextureNoiseFactor", u"MvsGeometryNoiseFactorOfLowTexturedAreas"},
    {u"mvsFilteringStrength", u"MvsGeometryFilteringStrength"},
    {u"mvsFilteringRadius", u"MvsGeometryFilteringRadius"},
    {u"mvsImportMaxTrianglesPerPart", u"MvsImportMaxTrianglesPerPart"},
    {u"simplUseLegacyAlgorithm", u"unwrapUseLegacySimplifyAlgorithm"},
    {u"unwrapUseLegacyAlgorithm", u"unwrapUseLegacyUnwrapAlgorithm"},
};

// A null name marks an unused slot of the fixed array in EnumEntry.
struct EnumValue {
    const char16_t* name;
    // 64 bits wide so that one field holds negative values such as -2 as well as the whole
    // unsigned 32-bit range.
    std::int64_t value;
};

// Keyed by the stored key, never the public name, because lookups translate before they search.
struct EnumEntry {
    const char16_t* key;
    // Chooses the type valueFromText produces and how valueName interprets the 32 bits it is
    // given.
    bool isUnsigned;
    // Slots left out of an initializer are zeroed, so their name is null and readers must skip
    // them. "capBitRate" fills all eight, so there is no terminator to rely on, and a ninth value
    // needs a larger array.
    EnumValue values[8];
};

// Row order decides nothing while keys are unique, but the order of values within a row is the
// order settingValueNames lists them in. The two "s220" rows, for presets 0 and 1, carry equal
// values and have to be changed together if they are to stay alike.
const EnumEntry kEnumerations[] = {
    {u"s231",
     false,
     {{u"Division", 257},
      {u"Brown3", 258},
      {u"Brown4", 259},
      {u"Brown3WithTangential2", 260},
      {u"Brown4WithTangential2", 261},
      {u"KplusBrown3WithTangential2", 1028},
      {u"KplusBrown4WithTangential2", 1029}}},
    {u"sfm\\0\\s220", false, {{u"Low", 100}, {u"Medium", 60}, {u"High", 30}}},
    {u"sfm\\1\\s220", false, {{u"Low", 100}, {u"Medium", 60}, {u"High", 30}}},
    {u"appProcessAction", true, {{u"None", 0}, {u"PlaySound", 1}, {u"ExecuteProgram", 2}}},
    {u"appNavigationStyle", false, {{u"Default", 0}, {u"Autodesk", 1}, {u"Leica", 2}}},
    {u"appCacheLocation", false, {{u"SystemTemp", 1}, {u"ProjectFolder", 2}, {u"Custom", 3}}},
    {u"f004", false, {{u"Low", 500}, {u"Medium", 200}, {u"High", 100}, {u"Ultra", 20}}},
    {u"unwrapStyle", false, {{u"MaxTexturesCount", 0}, {u"FixedTexelSize", 1}, {u"AdaptiveTexelSize", 2}}},
    {u"MvsColoringTexturingType", false, {{u"Linear", 0}, {u"MultiBand", 1}}},
    {u"MvsColoringTexturingStyle", false, {{u"PhotoConsistencyBased", 1}, {u"VisibilityBased", 2}}},
    {u"MvsPreviewUseSfm", false, {{u"true", -1}, {u"false", 0}}},
    {u"sfmBackgroundDetectThreadPriority", false, {{u"Low", -2}, {u"Normal", 0}}},
    {u"capCodec", false, {{u"FramesAsJPG", 0}, {u"FramesAsPNG", 1}, {u"WindowsMediaVideo", 2}, {u"Mp4Video", 3}}},
    {u"capVideoRes",
     false,
     {{u"SVGA800x600", 0}, {u"720pHDReady", 1}, {u"1080pFullHD", 2}, {u"4K", 3}, {u"WindowSize", 255}}},
    {u"capBitRate",
     false,
     {{u"256kbps", 256000},
      {u"400kbps", 400000},
      {u"700kbps", 700000},
      {u"1500kbps", 1500000},
      {u"2500kbps", 2500000},
      {u"4000kbps", 4000000},
      {u"40mbps", 40000000},
      {u"80mbps", 80000000}}},
    {u"StartColoringMode",
     false,
     {{u"WhiteColorScheme", 0}, {u"PerVertexColor", 1}, {u"Textures", 2}, {u"VertexColorsAndTextures", 3}}},
    {u"StartAlignMode", false, {{u"Draft", 1}, {u"Normal", 0}}},
    {u"StartRecSelector",
     false,
     {{u"AllComponents", 0}, {u"GreatestOne", 1}, {u"WithAtLeast25PrecentOfImages", 2}, {u"StopIfMoreComponents", 3}}},
    {u"StartRecBoxStyle", false, {{u"Automatic", 0}, {u"DoNotRestrict", 1}}},
    {u"StartRecMode", false, {{u"Preview", 0}, {u"Normal", 1}, {u"High", 2}}},
    {u"MvsExportOrthoPhotoColorType", false, {{u"Texturing", 0}, {u"Coloring", 1}}},
    {u"MvsExportOrthoPhotoBackFaceColorType", false, {{u"None", 0}, {u"Fixed", 1}}},
    {u"MvsExportOrthoProjectionCommandType", false, {{u"Arbitrary", 0}, {u"Top", 1}, {u"Side", 2}, {u"Map", 3}}},
    {u"detectMarkersMarkerType",
     false,
     {{u"Circular1x12Bit", 0}, {u"Circular1x16Bit", 1}, {u"Circular1x20Bit", 2}, {u"Circular2x12Bit", 3}}},
};

// Compares the characters, not the pointers. Both arguments must be non-null and null-terminated,
// as the views measure their length; callers check for null first.
bool same(const char16_t* a, const char16_t* b) { return std::u16string_view(a) == std::u16string_view(b); }

class SettingNameTranslator final : public ComObject<SettingNameTranslator, ISettingNameTranslator> {
public:
    // The result is either a table literal or the caller's own pointer, so it must not be freed
    // and, for an unlisted name, lives only as long as the argument.
    const char16_t* toStoredKey(const char16_t* publicName) override
    {
        if (!publicName)
            return nullptr;
        for (const NamePair& pair : kNames)
            if (same(pair.publicName, publicName))
                return pair.storedKey;
        // Also the path for a key that is already stored: "capCodec" is no public name and comes
        // back as it is, which lets the value methods translate without asking which form they
        // have.
        return publicName;
    }
    // Mirrors toStoredKey, with the same lifetime rule for the returned pointer.
    const char16_t* toPublicName(const char16_t* storedKey) override
    {
        if (!storedKey)
            return nullptr;
        for (const NamePair& pair : kNames)
            if (same(pair.storedKey, storedKey))
                return pair.publicName;
        return storedKey;
    }
    // Sets exactly one payload field along with the type; the others keep their defaults. For
    // "sfmDetectorSensitivity" and "Ultra" the key becomes "f004" and the result is Int32 20,
    // while "ultra" differs in case and comes back as Text.
    HRESULT valueFromText(const char16_t* key, const char16_t* text, SettingValue* out) override
    {
        if (!key || !text || !out)
            return E_POINTER;
        *out = SettingValue{};
        // An unlisted key yields null here and falls through to the text result, as does a listed
        // key whose names don't include the text.
        if (const EnumEntry* entry = find(toStoredKey(key))) {
            for (const EnumValue& v : entry->values) {
                if (v.name && same(v.name, text)) {
                    if (entry->isUnsigned) {
                        out->type = SettingValue::UInt32;
                        out->uint32 = static_cast<std::uint32_t>(v.value);
                    } else {
                        out->type = SettingValue::Int32;
                        out->int32 = static_cast<std::int32_t>(v.value);
                    }
                    return S_OK;
                }
            }
        }
        // Not a failure: the text isn't parsed, so "20" stays Text and any conversion to a number
        // is left to the caller.
        out->type = SettingValue::Text;
        out->text = text;
        return S_OK;
    }
    // The reverse of valueFromText for enumerated values. The name returned is a table literal,
    // not to be freed, and is null on E_FAIL.
    HRESULT valueName(const char16_t* key, const SettingValue& value, const char16_t** out) override
    {
        if (!key || !out)
            return E_POINTER;
        *out = nullptr;
        const EnumEntry* entry = find(toStoredKey(key));
        if (!entry)
            return E_FAIL;
        // The store may hold the same 32 bits under the other signedness, so they are
        // reinterpreted to the entry's own before widening. For "MvsPreviewUseSfm", a signed
        // entry, UInt32 4294967295 becomes -1 and matches "true"; widened directly it would match
        // nothing. Booleans, doubles and text are refused, even where the number would be equal.
        std::int64_t wanted = 0;
        if (value.type == SettingValue::Int32)
            wanted = entry->isUnsigned ? static_cast<std::int64_t>(static_cast<std::uint32_t>(value.int32))
                                       : value.int32;
        else if (value.type == SettingValue::UInt32)
            wanted = entry->isUnsigned ? static_cast<std::int64_t>(value.uint32)
                                       : static_cast<std::int64_t>(static_cast<std::int32_t>(value.uint32));
        else
            return E_FAIL;
        // Unused slots hold value 0, so without the name test a wanted 0 could match one of them.
        for (const EnumValue& v : entry->values) {
            if (v.name && v.value == wanted) {
                *out = v.name;
                return S_OK;
            }
        }
        return E_FAIL;
    }

private:
    // Expects a non-null stored key; a public name that differs from its key finds nothing. The
    // pointer refers to the static table and stays valid.
    static const EnumEntry* find(const char16_t* storedKey)
    {
        for (const EnumEntry& entry : kEnumerations)
            if (same(entry.key, storedKey))
                return &entry;
        return nullptr;
    }
};

} // namespace

HRESULT createSettingNameTranslator(ISettingNameTranslator** out)
{
    return createObject<ISettingNameTranslator, SettingNameTranslator>(out);
}

// Takes a view, so the name needn't be null-terminated. A setting without a row in the name table,
// such as "appNavigationStyle", gives false although its values have names.
bool isSettingPublicName(std::u16string_view name)
{
    for (const NamePair& pair : kNames)
        if (name == pair.publicName)
            return true;
    return false;
}

bool isSettingStoredKey(std::u16string_view key)
{
    for (const NamePair& pair : kNames)
        if (key == pair.storedKey)
            return true;
    // Some keys, such as "unwrapStyle", have named values but no public name, so the name table
    // alone would miss them.
    for (const EnumEntry& entry : kEnumerations)
        if (key == entry.key)
            return true;
    return false;
}

// Expects the stored form: "capCodec" gives "FramesAsJPG, FramesAsPNG, WindowsMediaVideo,
// Mp4Video", but "sgCodec" gives an empty string.
std::u16string settingValueNames(std::u16string_view storedKey)
{
    std::u16string names;
    for (const EnumEntry& entry : kEnumerations) {
        if (storedKey != entry.key)
            continue;
        for (const EnumValue& v : entry.values) {
            if (!v.name)
                continue;
            // Placing the separator before each name but the first leaves none trailing.
            if (!names.empty())
                names += u", ";
            names += v.name;
        }
    }
    return names;
}

// Both counts follow from the arrays themselves, so adding a row needs no change here.
std::uint32_t settingNameTableSize() { return static_cast<std::uint32_t>(std::size(kNames)); }
std::uint32_t settingEnumerationTableSize() { return static_cast<std::uint32_t>(std::size(kEnumerations)); }

} // namespace vm
