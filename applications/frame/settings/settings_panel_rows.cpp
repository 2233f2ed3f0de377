// The rows of the three settings panels. They mirror the settings name
// table and its value table (app/settings/setting_name_translator.cpp) and
// the central defaults: a name added there needs its row here, and the
// tables' tests say which.
#include "applications/frame/settings/settings_panel_rows.h"

namespace vm {

namespace {

// Row ids are 1000 + the row's place in its panel, counted from 0 depth
// first (a group's rows follow the group); choice entries carry none. The
// setting rows come first, in the order of the settings name table and then
// of its value table, and the button rows last.
constexpr std::uint32_t kFirstRowId = 1000;

// An entry of a choice list: the caption becomes the label, and the value it stands for is kept in
// minimum. choice(u"4K", RowNumber::of(3)) gives label 4K and minimum 3; the other fields keep
// their defaults. The value comes in as a RowNumber, so lists of integers and lists of reals are
// built by the same helper.
constexpr SettingsRow choice(const char16_t* caption, RowNumber value)
{
    SettingsRow row;
    row.label = caption;
    row.minimum = value;
    return row;
}

// A setting without limits or help text; `choices` lists a choice row's
// entries.
constexpr SettingsRow setting(const char16_t* label, const char16_t* key, std::uint32_t place, SettingsRowType type,
                              const char16_t* defaultText, const SettingsRowTable* choices = nullptr)
{
    SettingsRow row;
    row.label = label;
    row.key = key;
    // The place is written by hand at each call, so place 12 gives id 1012. A row put in the
    // middle of a panel means renumbering the rows after it. Each panel counts from 0 again, so an
    // id tells rows apart only within its own panel.
    row.rowId = kFirstRowId + place;
    row.type = type;
    // The default is text whatever the row's type: true for a boolean, 25 for an integer, 1.0 for
    // a double. For a choice it is the entry's value and not its caption, so the bit rate's
    // default is 2500000, which is the entry captioned 2500kbps.
    row.defaultValue = defaultText;
    // Only the pointer is kept, so the list has to live as long as the row, which the
    // namespace-scope tables below do. The type and the list are separate arguments to be kept in
    // step by the caller: the choice rows pass a list, and the other settings leave it null.
    row.children = choices;
    return row;
}

// A command button captioned by its label; the command id goes in both
// limits.
constexpr SettingsRow button(std::uint32_t labelId, const char16_t* key, std::uint32_t place, std::int32_t commandId)
{
    SettingsRow row;
    // A button's label is an id, where a setting's label is literal text.
    row.label = RowText::id(labelId);
    row.key = key;
    row.rowId = kFirstRowId + place;
    row.type = kRowCommandButton;
    row.minimum = RowNumber::of(commandId);
    // Copied from minimum, so the two limits cannot drift apart: the appExportSettings button has
    // 33403 in both.
    row.maximum = row.minimum;
    row.defaultValue = RowText::id(labelId);
    return row;
}

// A group that starts expanded.
constexpr SettingsRow group(std::uint32_t labelId, std::uint32_t place, const SettingsRowTable* rows)
{
    // A group sets no key, because the stored keys and commands belong to the rows inside it.
    // Those rows hang on children, the same field that holds a choice row's entries, so the row's
    // type is what tells nested rows from choice entries.
    SettingsRow row;
    row.label = RowText::id(labelId);
    row.rowId = kFirstRowId + place;
    row.type = kRowGroup;
    row.defaultValue = u"";
    row.children = rows;
    return row;
}

// N is deduced from the array, so an added row is counted without a second edit. The table points
// at the rows and does not copy them; the argument must therefore be an array with static
// lifetime, never a temporary. Choice lists and the nested group leave the identity out, and the
// three panel tables at the end pass one.
template <std::size_t N>
constexpr SettingsRowTable rowTable(const SettingsRow (&rows)[N], GUID identity = {})
{
    return {identity, static_cast<std::uint32_t>(N), rows};
}

// Each list from here on is an array of entries followed by the table over it. A setting row takes
// the table's address, so a list has to be declared before the panel array that uses it. The value
// is not the position: WindowSize is the fifth entry but has the value 255. The row's default, 1,
// is 720pHDReady.
constexpr SettingsRow kSgVideoResEntries[] = {
    choice(u"SVGA800x600", RowNumber::of(0)),  choice(u"720pHDReady", RowNumber::of(1)),
    choice(u"1080pFullHD", RowNumber::of(2)),  choice(u"4K", RowNumber::of(3)),
    choice(u"WindowSize", RowNumber::of(255)),
};
constexpr SettingsRowTable kSgVideoResChoices = rowTable(kSgVideoResEntries);

// Here the values do follow the positions, 0 to 3. The row's default is 3, Mp4Video, so
// renumbering the entries would also change what that default selects.
constexpr SettingsRow kSgCodecEntries[] = {
    choice(u"FramesAsJPG", RowNumber::of(0)),
    choice(u"FramesAsPNG", RowNumber::of(1)),
    choice(u"WindowsMediaVideo", RowNumber::of(2)),
    choice(u"Mp4Video", RowNumber::of(3)),
};
constexpr SettingsRowTable kSgCodecChoices = rowTable(kSgCodecEntries);

// The value is the rate in the caption written out in full: 1500kbps is 1500 x 1000 = 1500000, and
// 40mbps is 40 x 1000000 = 40000000. A new entry needs its caption and its value to agree in the
// same way.
constexpr SettingsRow kSgBitRateEntries[] = {
    choice(u"256kbps", RowNumber::of(256000)),   choice(u"400kbps", RowNumber::of(400000)),
    choice(u"700kbps", RowNumber::of(700000)),   choice(u"1500kbps", RowNumber::of(1500000)),
    choice(u"2500kbps", RowNumber::of(2500000)), choice(u"4000kbps", RowNumber::of(4000000)),
    choice(u"40mbps", RowNumber::of(40000000)),  choice(u"80mbps", RowNumber::of(80000000)),
};
constexpr SettingsRowTable kSgBitRateChoices = rowTable(kSgBitRateEntries);

// Draft is listed first but has the value 1, and Normal has 0. Numbering the entries by position
// would swap the two modes for a value that is already stored.
constexpr SettingsRow kStartAlignModeEntries[] = {
    choice(u"Draft", RowNumber::of(1)),
    choice(u"Normal", RowNumber::of(0)),
};
constexpr SettingsRowTable kStartAlignModeChoices = rowTable(kStartAlignModeEntries);

constexpr SettingsRow kStartSelectComponentsEntries[] = {
    choice(u"AllComponents", RowNumber::of(0)),
    choice(u"GreatestOne", RowNumber::of(1)),
    choice(u"WithAtLeast25PrecentOfImages", RowNumber::of(2)),
    choice(u"StopIfMoreComponents", RowNumber::of(3)),
};
constexpr SettingsRowTable kStartSelectComponentsChoices = rowTable(kStartSelectComponentsEntries);

// The entry that combines the two kinds of color has the value 3, which is also the sum of
// PerVertexColor, 1, and Textures, 2.
constexpr SettingsRow kStartColorAndTextureEntries[] = {
    choice(u"WhiteColorScheme", RowNumber::of(0)),
    choice(u"PerVertexColor", RowNumber::of(1)),
    choice(u"Textures", RowNumber::of(2)),
    choice(u"VertexColorsAndTextures", RowNumber::of(3)),
};
constexpr SettingsRowTable kStartColorAndTextureChoices = rowTable(kStartColorAndTextureEntries);

constexpr SettingsRow kStartReconRegionEntries[] = {
    choice(u"Automatic", RowNumber::of(0)),
    choice(u"DoNotRestrict", RowNumber::of(1)),
};
constexpr SettingsRowTable kStartReconRegionChoices = rowTable(kStartReconRegionEntries);

// Normal is 1 in this list and 0 in kStartAlignModeEntries. A caption has a meaning only within
// its own list, so lists that look alike cannot stand in for each other.
constexpr SettingsRow kStartRecModeEntries[] = {
    choice(u"Preview", RowNumber::of(0)),
    choice(u"Normal", RowNumber::of(1)),
    choice(u"High", RowNumber::of(2)),
};
constexpr SettingsRowTable kStartRecModeChoices = rowTable(kStartRecModeEntries);

constexpr SettingsRow kAppProcessActionEntries[] = {
    choice(u"None", RowNumber::of(0)),
    choice(u"PlaySound", RowNumber::of(1)),
    choice(u"ExecuteProgram", RowNumber::of(2)),
};
constexpr SettingsRowTable kAppProcessActionChoices = rowTable(kAppProcessActionEntries);

constexpr SettingsRow kAppNavigationStyleEntries[] = {
    choice(u"Default", RowNumber::of(0)),
    choice(u"Autodesk", RowNumber::of(1)),
    choice(u"Leica", RowNumber::of(2)),
};
constexpr SettingsRowTable kAppNavigationStyleChoices = rowTable(kAppNavigationStyleEntries);

// The values start at 1, so a stored 0 matches none of these entries.
constexpr SettingsRow kAppCacheLocationEntries[] = {
    choice(u"SystemTemp", RowNumber::of(1)),
    choice(u"ProjectFolder", RowNumber::of(2)),
    choice(u"Custom", RowNumber::of(3)),
};
constexpr SettingsRowTable kAppCacheLocationChoices = rowTable(kAppCacheLocationEntries);

constexpr SettingsRow kOrthoBackFaceColorTypeEntries[] = {
    choice(u"None", RowNumber::of(0)),
    choice(u"Fixed", RowNumber::of(1)),
};
constexpr SettingsRowTable kOrthoBackFaceColorTypeChoices = rowTable(kOrthoBackFaceColorTypeEntries);

constexpr SettingsRow kOrthoColorTypeEntries[] = {
    choice(u"Texturing", RowNumber::of(0)),
    choice(u"Coloring", RowNumber::of(1)),
};
constexpr SettingsRowTable kOrthoColorTypeChoices = rowTable(kOrthoColorTypeEntries);

constexpr SettingsRow kOrthoProjectionTypeEntries[] = {
    choice(u"Arbitrary", RowNumber::of(0)),
    choice(u"Top", RowNumber::of(1)),
    choice(u"Side", RowNumber::of(2)),
    choice(u"Map", RowNumber::of(3)),
};
constexpr SettingsRowTable kOrthoProjectionTypeChoices = rowTable(kOrthoProjectionTypeEntries);

constexpr SettingsRow kMarkerTypeEntries[] = {
    choice(u"Circular1x12Bit", RowNumber::of(0)),
    choice(u"Circular1x16Bit", RowNumber::of(1)),
    choice(u"Circular1x20Bit", RowNumber::of(2)),
    choice(u"Circular2x12Bit", RowNumber::of(3)),
};
constexpr SettingsRowTable kMarkerTypeChoices = rowTable(kMarkerTypeEntries);

// The row's default is 1, which selects MultiBand, the second entry.
constexpr SettingsRow kTxtMethodEntries[] = {
    choice(u"Linear", RowNumber::of(0)),
    choice(u"MultiBand", RowNumber::of(1)),
};
constexpr SettingsRowTable kTxtMethodChoices = rowTable(kTxtMethodEntries);

// This list counts from 1, unlike the method list above. The row's default, 2, is therefore
// VisibilityBased, the second entry and not a third.
constexpr SettingsRow kTxtStyleEntries[] = {
    choice(u"PhotoConsistencyBased", RowNumber::of(1)),
    choice(u"VisibilityBased", RowNumber::of(2)),
};
constexpr SettingsRowTable kTxtStyleChoices = rowTable(kTxtStyleEntries);

// These are captions over the integers -1 and 0. The setting is an integer choice, unlike the
// boolean rows of the same panel, whose defaults are the texts true and false. A stored 1 matches
// neither entry.
constexpr SettingsRow kMvsPreviewUseSfmEntries[] = {
    choice(u"true", RowNumber::of(-1)),
    choice(u"false", RowNumber::of(0)),
};
constexpr SettingsRowTable kMvsPreviewUseSfmChoices = rowTable(kMvsPreviewUseSfmEntries);

constexpr SettingsRow kUnwrapStyleEntries[] = {
    choice(u"MaxTexturesCount", RowNumber::of(0)),
    choice(u"FixedTexelSize", RowNumber::of(1)),
    choice(u"AdaptiveTexelSize", RowNumber::of(2)),
};
constexpr SettingsRowTable kUnwrapStyleChoices = rowTable(kUnwrapStyleEntries);

// The numbers fall as the captions rise, from 100 for Low to 30 for High, so sorting by value
// would turn the list upside down. The row's default, 60, is Medium.
constexpr SettingsRow kSfmImagesOverlapEntries[] = {
    choice(u"Low", RowNumber::of(100)),
    choice(u"Medium", RowNumber::of(60)),
    choice(u"High", RowNumber::of(30)),
};
constexpr SettingsRowTable kSfmImagesOverlapChoices = rowTable(kSfmImagesOverlapEntries);

// The values equal those of the list above, but the draft-mode setting has its own table, so a
// change to one list leaves the other as it is.
constexpr SettingsRow kSfmImagesOverlapDraftModeEntries[] = {
    choice(u"Low", RowNumber::of(100)),
    choice(u"Medium", RowNumber::of(60)),
    choice(u"High", RowNumber::of(30)),
};
constexpr SettingsRowTable kSfmImagesOverlapDraftModeChoices = rowTable(kSfmImagesOverlapDraftModeEntries);

// The entries are reals made with ofReal, and the row that uses them is a kRowFloatChoice with the
// default 200.0, which is Medium. The number falls as the sensitivity rises, down to 20.0 for
// Ultra. An entry added with RowNumber::of would mix an integer into a list of reals.
constexpr SettingsRow kSfmDetectorSensitivityEntries[] = {
    choice(u"Low", RowNumber::ofReal(500.0)),
    choice(u"Medium", RowNumber::ofReal(200.0)),
    choice(u"High", RowNumber::ofReal(100.0)),
    choice(u"Ultra", RowNumber::ofReal(20.0)),
};
constexpr SettingsRowTable kSfmDetectorSensitivityChoices = rowTable(kSfmDetectorSensitivityEntries);

// The values run from 257 to 261 and then jump to 1028 and 1029, so they cannot be worked out from
// the position. An entry put between the two runs must not shift the values after it.
constexpr SettingsRow kSfmDistortionModelEntries[] = {
    choice(u"Division", RowNumber::of(257)),
    choice(u"Brown3", RowNumber::of(258)),
    choice(u"Brown4", RowNumber::of(259)),
    choice(u"Brown3WithTangential2", RowNumber::of(260)),
    choice(u"Brown4WithTangential2", RowNumber::of(261)),
    choice(u"KplusBrown3WithTangential2", RowNumber::of(1028)),
    choice(u"KplusBrown4WithTangential2", RowNumber::of(1029)),
};
constexpr SettingsRowTable kSfmDistortionModelChoices = rowTable(kSfmDistortionModelEntries);

// Low is a negative value, -2, so whatever handles this choice has to keep the sign.
constexpr SettingsRow kSfmBackgroundDetectThreadPriorityEntries[] = {
    choice(u"Low", RowNumber::of(-2)),
    choice(u"Normal", RowNumber::of(0)),
};
constexpr SettingsRowTable kSfmBackgroundDetectThreadPriorityChoices = rowTable(
    kSfmBackgroundDetectThreadPriorityEntries);

// The row is the first in this array, yet its place is 65, because numbering is depth first and
// its group has place 64 in the reconstruction panel. Its id is therefore 1065. A setting added to
// that panel ahead of the group moves both numbers, and this one is easy to miss because it stands
// apart.
constexpr SettingsRow kDepthMapRows[] = {
    button(802, u"appBtnGPUs", 65, 33143),
};
constexpr SettingsRowTable kDepthMapGroup = rowTable(kDepthMapRows);

// Places 0 to 19 are settings with a public name, where label and key are separate strings: sgFps
// is stored under capFps. Places 20 to 23 come from the value table and use the key as the label.
// The buttons take 24 to 27, so the ids run from 1000 to 1027. The label is the name users see and
// the key is where the value is stored, so each has to be kept letter for letter.
constexpr SettingsRow kApplicationRows[] = {
    setting(u"appGroupCalibrationByExif", u"AppGroupCalibrationsExif", 0, kRowText, u""),
    setting(u"appCopyImportedComponentsToCache", u"AppCopyImportedComponents", 1, kRowText, u""),
    setting(u"appIgnoreExifGPS", u"AppIgnoreExifGPS", 2, kRowText, u""),
    setting(u"appAutoUpdate", u"appAutomaticUpdate", 3, kRowBoolean, u"true"),
    setting(u"appMaxPointsToDisplay", u"mvsMaxPointsToDisplay", 4, kRowText, u""),
    setting(u"appTutorialMode", u"openHelp", 5, kRowText, u""),
    setting(u"sgVideoRes", u"capVideoRes", 6, kRowIntegerChoice, u"1", &kSgVideoResChoices),
    setting(u"sgCodec", u"capCodec", 7, kRowIntegerChoice, u"3", &kSgCodecChoices),
    setting(u"sgPlaySounds", u"capSounds", 8, kRowBoolean, u"true"),
    setting(u"sgStopOnFinish", u"capStopOnFinish", 9, kRowBoolean, u"false"),
    setting(u"sgOutputFolderPath", u"capPath", 10, kRowText, u""),
    setting(u"sgFps", u"capFps", 11, kRowUnsignedInteger, u"25"),
    setting(u"sgBitRate", u"capBitRate", 12, kRowIntegerChoice, u"2500000", &kSgBitRateChoices),
    setting(u"sgFilePrefix", u"capPrefix", 13, kRowText, u"video"),
    setting(u"sgQuality", u"capQuality", 14, kRowSignedInteger, u"90"),
    setting(u"startAlignMode", u"StartAlignMode", 15, kRowIntegerChoice, u"", &kStartAlignModeChoices),
    setting(u"startSelectComponents", u"StartRecSelector", 16, kRowIntegerChoice, u"", &kStartSelectComponentsChoices),
    setting(u"startColorAndTexture", u"StartColoringMode", 17, kRowIntegerChoice, u"", &kStartColorAndTextureChoices),
    setting(u"startReconRegion", u"StartRecBoxStyle", 18, kRowIntegerChoice, u"", &kStartReconRegionChoices),
    setting(u"startRecMode", u"StartRecMode", 19, kRowIntegerChoice, u"", &kStartRecModeChoices),
    setting(u"appInt", u"appInt", 20, kRowBoolean, u"false"),
    setting(u"appProcessAction", u"appProcessAction", 21, kRowIntegerChoice, u"", &kAppProcessActionChoices),
    setting(u"appNavigationStyle", u"appNavigationStyle", 22, kRowIntegerChoice, u"", &kAppNavigationStyleChoices),
    setting(u"appCacheLocation", u"appCacheLocation", 23, kRowIntegerChoice, u"", &kAppCacheLocationChoices),
    button(587, u"appExportSettings", 24, 33403),
    button(614, u"appBtn0", 25, 33122),
    button(629, u"appBtn1", 26, 33016),
    button(636, u"appBtn3", 27, 33015),
};

// The array has 65 rows, 64 settings and one group, while the ids run to 1065 because the button
// inside the group is numbered too. A key cannot be derived from its label: simplPreserveParts is
// stored under mvsFltPreserveParts, and the prefixes appear both as mvs and as Mvs, so copy a key
// exactly. Only unwrapStyle, at place 63, uses its key as its label, which is why it follows the
// publicly named settings. A new named setting goes before it and moves its place, the group's and
// the nested button's.
constexpr SettingsRow kReconstructionRows[] = {
    setting(u"fltMinComponentSize", u"mvsFltMinComponentSize", 0, kRowText, u""),
    setting(u"rrScaleZ", u"mvsRR_ScaleZ", 1, kRowText, u""),
    setting(u"rrScaleY", u"mvsRR_ScaleY", 2, kRowText, u""),
    setting(u"rrScaleX", u"mvsRR_ScaleX", 3, kRowText, u""),
    setting(u"rrRotZ", u"mvsRR_RotZ", 4, kRowText, u""),
    setting(u"rrRotX", u"mvsRR_RotX", 5, kRowText, u""),
    setting(u"rrRotY", u"mvsRR_RotY", 6, kRowText, u""),
    setting(u"rrPosZ", u"mvsRR_PosZ", 7, kRowText, u""),
    setting(u"rrPosY", u"mvsRR_PosY", 8, kRowText, u""),
    setting(u"rrPosX", u"mvsRR_PosX", 9, kRowText, u""),
    setting(u"rrCoordinateSystemInput", u"mvsRR_COORDInput", 10, kRowText, u""),
    setting(u"rrCoordinateSystemType", u"mvsRR_COORDType", 11, kRowText, u""),
    setting(u"rrCoordinateSystem", u"mvsRR_COORD", 12, kRowText, u""),
    setting(u"rrDisplayCoordSystem", u"mvsRR_displayCoordSystem", 13, kRowText, u""),
    setting(u"orthoPixelSize", u"MvsExportOrtoPhotoPixelSize", 14, kRowText, u""),
    setting(u"orthoWidth", u"MvsExportOrtoPhotoWidth", 15, kRowText, u""),
    setting(u"orthoHeight", u"MvsExportOrtoPhotoHeight", 16, kRowText, u""),
    setting(u"orthoBackFaceColorType", u"MvsExportOrthoPhotoBackFaceColorType", 17, kRowIntegerChoice, u"",
            &kOrthoBackFaceColorTypeChoices),
    setting(u"orthoBackfaceColor", u"MvsExportOrthoPhotoBackfaceColor", 18, kRowText, u""),
    setting(u"orthoBackfaceColorTransparency", u"MvsExportOrthoPhotoBackfaceColorTransparency", 19, kRowText, u""),
    setting(u"orthoColorType", u"MvsExportOrthoPhotoColorType", 20, kRowIntegerChoice, u"", &kOrthoColorTypeChoices),
    setting(u"orthoDisplayColorType", u"MvsExportOrthoPhotoDisplayColoringTexturingCombo", 21, kRowText, u""),
    setting(u"orthoProjectionType", u"MvsExportOrthoProjectionCommandType", 22, kRowIntegerChoice, u"",
            &kOrthoProjectionTypeChoices),
    setting(u"simplPreserveParts", u"mvsFltPreserveParts", 23, kRowText, u""),
    setting(u"simplTargetTrisCount", u"mvsFltTargetTrisCount", 24, kRowText, u""),
    setting(u"smoothIterations", u"mvsFltSmootingIters", 25, kRowText, u""),
    setting(u"smoothWeight", u"mvsFltSmoothingWeight", 26, kRowText, u""),
    setting(u"markerType", u"detectMarkersMarkerType", 27, kRowIntegerChoice, u"", &kMarkerTypeChoices),
    setting(u"minMarkerMeasurements", u"detectMarkersMinMeasurements", 28, kRowText, u""),
    setting(u"txtFillInUncoloredParts", u"MvsGeometryColoringDoFillIn", 29, kRowBoolean, u"true"),
    setting(u"txtFillInUntextoredParts", u"MvsGeometryTexturingDoFillIn", 30, kRowBoolean, u"true"),
    setting(u"txtRecolorAfterTexturing", u"MvsGeometryTexturingDoRecolor", 31, kRowBoolean, u"true"),
    setting(u"txtMethod", u"MvsColoringTexturingType", 32, kRowIntegerChoice, u"1", &kTxtMethodChoices),
    setting(u"txtStyle", u"MvsColoringTexturingStyle", 33, kRowIntegerChoice, u"2", &kTxtStyleChoices),
    setting(u"txtImportDefaultTexResolution", u"importDefaultTexResolution", 34, kRowUnsignedInteger, u"8192"),
    setting(u"txtImageDownscaleTexture", u"MvsGeometryColoringImagesDownScale", 35, kRowSignedInteger, u"2"),
    setting(u"txtImageDownscaleColor", u"MvsExportAtlasDownscale", 36, kRowSignedInteger, u"1"),
    setting(u"mvsHighDecimationFactor", u"MvsHighDecimationFactor", 37, kRowDouble, u"1.0"),
    setting(u"mvsHighMaxVetrexCountInPart", u"MvsHighMaxVetrexCountInPart", 38, kRowUnsignedInteger, u"5000000"),
    setting(u"mvsNormalMaxVetrexCountInPart", u"MvsNormalMaxVetrexCountInPart", 39, kRowUnsignedInteger, u"5000000"),
    setting(u"mvsNormalDecimationFactor", u"MvsNormalDecimationFactor", 40, kRowDouble, u"1.0"),
    setting(u"mvsNormalDownscaleFactor", u"MvsNormalDownscaleFactor", 41, kRowText, u""),
    setting(u"mvsNormalDoPreviewMode", u"MvsNormalDoPreviewMode", 42, kRowText, u""),
    setting(u"mvsNormalMaxVetrexCountInModel", u"MvsNormalMaxVetrexCountInModel", 43, kRowUnsignedInteger, u"10000000"),
    setting(u"mvsPreviewDownscaleFactor", u"MvsPreviewDownscaleFactor", 44, kRowText, u""),
    setting(u"mvsPreviewUseSfm", u"MvsPreviewUseSfm", 45, kRowIntegerChoice, u"", &kMvsPreviewUseSfmChoices),
    setting(u"mvsPreviewMaxVetrexCountInModel", u"MvsPreviewMaxVetrexCountInModel", 46, kRowUnsignedInteger,
            u"10000000"),
    setting(u"mvsMinSampleDistance", u"MvsGeometryMinimalSampleDistance", 47, kRowText, u""),
    setting(u"mvsMaxSampleDistanceLaserScan", u"MvsGeometryLaserScanMaxSampleDistance", 48, kRowText, u""),
    setting(u"mvsMinSampleDistanceLaserScan", u"MvsGeometryLaserScanMinSamplingDistance", 49, kRowText, u""),
    setting(u"mvsMinIntensityLaserScan", u"MvsGeometryLaserScanMinIntenity", 50, kRowText, u""),
    setting(u"mvsAdaptiveBlendingStart", u"MvsGeometryDetailAdaptationStart", 51, kRowText, u""),
    setting(u"mvsSmoothingWeight", u"MvsGeomterySmoothingWeight", 52, kRowText, u""),
    setting(u"mvsVisibilityRegionRange", u"MvsVisibilityRegionRange", 53, kRowText, u""),
    setting(u"mvsDefaultGroupingFactor", u"MvsGeometryPhotoDepthmapQuality", 54, kRowText, u""),
    setting(u"mvsLowTextureGroupingFactor", u"MvsGeometryGroupingFactorOfLowTexturedAreas", 55, kRowText, u""),
    setting(u"mvsDefaultNoiseFactor", u"MvsGeometryPhotoDepthmapNoise", 56, kRowText, u""),
    setting(u"mvsLowTextureNoiseFactor", u"MvsGeometryNoiseFactorOfLowTexturedAreas", 57, kRowText, u""),
    setting(u"mvsFilteringStrength", u"MvsGeometryFilteringStrength", 58, kRowText, u""),
    setting(u"mvsFilteringRadius", u"MvsGeometryFilteringRadius", 59, kRowText, u""),
    setting(u"mvsImportMaxTrianglesPerPart", u"MvsImportMaxTrianglesPerPart", 60, kRowUnsignedInteger, u"100000000"),
    setting(u"simplUseLegacyAlgorithm", u"unwrapUseLegacySimplifyAlgorithm", 61, kRowText, u""),
    setting(u"unwrapUseLegacyAlgorithm", u"unwrapUseLegacyUnwrapAlgorithm", 62, kRowText, u""),
    setting(u"unwrapStyle", u"unwrapStyle", 63, kRowIntegerChoice, u"", &kUnwrapStyleChoices),
    group(800, 64, &kDepthMapGroup),
};

// Three settings come in pairs that share the last part of the key: sfmImagesOverlap is under
// sfm\0\s220 and its DraftMode twin under sfm\1\s220. The defaults differ within two of the pairs:
// the downscale factor is 1 against 2, and the final optimization true against false. Each
// backslash has to be doubled in the literal, since a single one before the 0 would put a null
// character there and end the text after sfm. The last row, at place 20, uses its key as its
// label.
constexpr SettingsRow kAlignmentRows[] = {
    setting(u"sfmMaxFeaturesPerMpx", u"f001", 0, kRowSignedInteger, u"10000"),
    setting(u"sfmMaxFeaturesPerImage", u"f002", 1, kRowSignedInteger, u"40000"),
    setting(u"sfmImagesOverlap", u"sfm\\0\\s220", 2, kRowIntegerChoice, u"60", &kSfmImagesOverlapChoices),
    setting(u"sfmImageDownscaleFactor", u"sfm\\0\\f003", 3, kRowSignedInteger, u"1"),
    setting(u"sfmFinalModelOptimization", u"sfm\\0\\s232", 4, kRowBoolean, u"true"),
    setting(u"sfmImagesOverlapDraftMode", u"sfm\\1\\s220", 5, kRowIntegerChoice, u"60",
            &kSfmImagesOverlapDraftModeChoices),
    setting(u"sfmImageDownscaleFactorDraftMode", u"sfm\\1\\f003", 6, kRowSignedInteger, u"2"),
    setting(u"sfmFinalModelOptimizationDraftMode", u"sfm\\1\\s232", 7, kRowBoolean, u"false"),
    setting(u"sfmMaxFeatureReprojectionError", u"s222", 8, kRowText, u""),
    setting(u"sfmEnableCameraPrior", u"s223", 9, kRowText, u""),
    setting(u"sfmCameraPrecisionX", u"s224", 10, kRowText, u""),
    setting(u"sfmCameraPrecisionY", u"s225", 11, kRowText, u""),
    setting(u"sfmCameraPrecisionZ", u"s226", 12, kRowText, u""),
    setting(u"sfmCameraOrientationPrecision", u"s230", 13, kRowText, u""),
    setting(u"sfmForceComponentRematch", u"s221", 14, kRowText, u""),
    setting(u"sfmPreselectorFeatures", u"s200", 15, kRowText, u""),
    setting(u"sfmDetectorSensitivity", u"f004", 16, kRowFloatChoice, u"200.0", &kSfmDetectorSensitivityChoices),
    setting(u"sfmMergeComponenetsOnly", u"s228", 17, kRowText, u""),
    setting(u"sfmMergeGeoreferencedComponents", u"s229", 18, kRowText, u""),
    setting(u"sfmDistortionModel", u"s231", 19, kRowIntegerChoice, u"", &kSfmDistortionModelChoices),
    setting(u"sfmBackgroundDetectThreadPriority", u"sfmBackgroundDetectThreadPriority", 20, kRowIntegerChoice, u"",
            &kSfmBackgroundDetectThreadPriorityChoices),
};

} // namespace

// The extern declarations in the header give these tables external linkage, which a const at
// namespace scope would otherwise not have. constinit makes the build fail if an initializer stops
// being a constant expression, so the tables are complete before any dynamic initialization runs
// and other static data may point at them.
constinit const SettingsRowTable kApplicationSettingsRows = rowTable(kApplicationRows,
                                                                     makeGuid("96BADAB2-151E-4398-86C1-4218BA7F9726"));
// The count covers the top level only, 65 here; the rows of the nested group are reached through
// the group's children.
constinit const SettingsRowTable kReconstructionSettingsRows = rowTable(
    kReconstructionRows, makeGuid("FA277437-BE1D-47B3-AC9A-87D271FD47D5"));
// Each panel has an identity of its own, so a table copied for a new panel needs a new GUID.
constinit const SettingsRowTable kAlignmentSettingsRows = rowTable(kAlignmentRows,
                                                                   makeGuid("E377B69D-FB4B-4833-9CBE-FF747B7AF6D9"));

} // namespace vm
