/*
 * Static row tables describe the exporter dialog, and the page fills in what they leave to run
 * time. prepare first writes the export's facts into the user store, because the condition rows
 * pick their children from those values. It then turns the format's parameters into rows, asks the
 * hint and runs the dialog if one is needed. The dialog works on the same store, so
 * collectCustomParameterValues afterwards reads the answers back from there rather than from the
 * rows. ExporterSettingsStep::run drives this sequence with a fresh page for each call and goes on
 * only while the result is exactly S_OK.
 */
#include "applications/ui/panels/exporter_settings_page.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/exports/calibration_export_settings.h"
#include "applications/app/exports/camera_exporters.h"
#include "applications/app/settings/global_settings_file.h"
#include "applications/app/settings/settings_defaults.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/ui/panels/panel_dialog_layout.h"
#include "applications/ui/panels/settings_row_makers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace vm {

namespace {

using row_makers::entry;
using row_makers::groupRow;
using row_makers::table;
using row_makers::valueRow;

constexpr std::uint32_t kReadOnly = kRowReadOnly;
constexpr std::uint32_t kReadOnlySetting = kRowReadOnly | kRowCountsAsSetting;
constexpr std::int32_t kAnswerYes = 6;
constexpr RowText id(std::uint32_t stringId) { return RowText::id(stringId); }

// `children` shown while the text of `key`'s value (`fallback` when the
// store lacks it) is `value`.
constexpr SettingsRow branch(const char16_t* key, const char16_t* value, const char16_t* fallback,
                             const SettingsRowTable* children)
{
    // A condition row reuses the ordinary fields: label holds the text to compare with and
    // defaultValue the text assumed for a missing key. The comparison is on text, so it depends on
    // how the key was stored: facts written as integers match u"1" or u"0", while a boolean row
    // matches u"true".
    SettingsRow row;
    row.type = kRowCondition;
    row.key = key;
    row.label = value;
    row.defaultValue = fallback;
    row.children = children;
    return row;
}

// Takes the row by value and returns the changed copy, so it can wrap valueRow inside a constexpr
// initialiser. Both bounds belong to the row's number type: RowNumber::of for integer rows,
// RowNumber::ofReal for double rows.
constexpr SettingsRow limited(SettingsRow row, RowNumber minimum, RowNumber maximum)
{
    row.minimum = minimum;
    row.maximum = maximum;
    return row;
}

// For a choice row the children are the entries of its list, not rows nested below it.
constexpr SettingsRow choices(SettingsRow row, const SettingsRowTable* entries)
{
    row.children = entries;
    return row;
}

constexpr SettingsRow kNamingEntries[] = {
    entry(u"00000...", 1),      entry(u"00001...", 2), entry(u"file_00000...", 3),
    entry(u"file_00001...", 4), entry(id(3803), 5),
};
constexpr SettingsRowTable kNaming = table(kNamingEntries);
constexpr SettingsRow kFitEntries[] = {entry(id(3804), 1), entry(id(3805), 2), entry(id(3806), 3)};
constexpr SettingsRowTable kFit = table(kFitEntries);
// These entry numbers are what the conditions on calexUndistResMode compare as text. Entry 1 is
// stored as 1, matches u"1" and brings up the custom size rows; entries 0 and 2 both lead to the
// downscale row. Renumbering an entry means changing the matching branch as well.
constexpr SettingsRow kResolutionEntries[] = {entry(id(3809), 0), entry(id(3810), 1), entry(id(3811), 2)};
constexpr SettingsRowTable kResolution = table(kResolutionEntries);
constexpr SettingsRow kSystemEntries[] = {entry(id(3567), 0), entry(id(3568), 1), entry(id(3569), 2)};
constexpr SettingsRowTable kSystems = table(kSystemEntries);

// The largest side of a custom size is 16,386.
constexpr SettingsRow kCustomSizeRows[] = {
    limited(valueRow(kRowUnsignedInteger, id(3817), u"calexUndistResWidth", 0x2008, 0, u"640", id(3818)),
            RowNumber::of(128), RowNumber::of(16386)),
    limited(valueRow(kRowUnsignedInteger, id(3819), u"calexUndistResHeight", 0x2009, 0, u"480", id(3820)),
            RowNumber::of(64), RowNumber::of(16386)),
};
constexpr SettingsRowTable kCustomSize = table(kCustomSizeRows);
constexpr SettingsRow kDownscaleRows[] = {
    limited(valueRow(kRowUnsignedInteger, id(3821), u"calexDownscale", 0x2333, 0, u"1", id(3822)), RowNumber::of(1),
            RowNumber::of(128)),
};
constexpr SettingsRowTable kDownscale = table(kDownscaleRows);
// Without equal resolution the size follows the resolution mode; with it
// the custom size stands alone.
constexpr SettingsRow kFreeResolutionRows[] = {
    choices(valueRow(kRowIntegerChoice, id(3812), u"calexUndistResMode", 0x2001, 0, u"2", id(3816)), &kResolution),
    branch(u"calexUndistResMode", u"2", u"2", &kDownscale),
    branch(u"calexUndistResMode", u"0", u"2", &kDownscale),
    branch(u"calexUndistResMode", u"1", u"2", &kCustomSize),
};
constexpr SettingsRowTable kFreeResolution = table(kFreeResolutionRows);
constexpr SettingsRow kLayerRows[] = {
    valueRow(kRowIntegerChoice, id(3073), u"calexImageLayerOptions", 0x2116, 0, u"0", id(3074)),
};
constexpr SettingsRowTable kLayer = table(kLayerRows);
constexpr SettingsRow kPrincipalRows[] = {
    valueRow(kRowBoolean, id(3807), u"calexUndistPrincipal", 0x2006, 0, u"false", id(3808)),
};
constexpr SettingsRowTable kPrincipal = table(kPrincipalRows);

// Paired conditions on one key carry the same fallback, so that exactly one of them holds even
// when the store lacks the key. Without calexRequiresEqualResolution both assume u"1": the custom
// size rows show and the free resolution rows stay hidden. The principal row appears only when the
// format does not already demand that treatment.
constexpr SettingsRow kUndistortedRows[] = {
    branch(u"calexInputHasLayers", u"1", u"0", &kLayer),
    valueRow(kRowIntegerChoice, id(3826), u"calexUndistortImageFormat", 0, 0, u"0", id(3827)),
    valueRow(kRowIntegerChoice, id(3828), u"calexUndistortPixelFormat", 0, 0, u"0", id(3829)),
    choices(valueRow(kRowIntegerChoice, id(3830), u"calexUndistortNaming", 0, 0, u"1", id(3831)), &kNaming),
    valueRow(kRowFolder, id(3832), u"calexFolder", 0x2331, 0, u"", id(3833)),
    choices(valueRow(kRowIntegerChoice, id(3834), u"calexUndistFitMode", 0x2000, 0, u"2", id(3835)), &kFit),
    branch(u"calexRequiresEqualResolution", u"1", u"1", &kCustomSize),
    branch(u"calexRequiresEqualResolution", u"0", u"1", &kFreeResolution),
    branch(u"calexRequiresUndistortPrincipal", u"0", u"1", &kPrincipal),
    limited(valueRow(kRowDouble, id(3836), u"calexUndistCutOut", 0x2003, 0, u"1.0", id(3837)), RowNumber::ofReal(0.0),
            RowNumber::ofReal(1.0)),
    valueRow(kRowUnsignedInteger, id(3838), u"calexUndistMaxPixels", 0x2004, 0, u"0", id(3839)),
    valueRow(kRowColour, id(3840), u"calexUndistBackColor", 0x2005, 0, u"0", id(4388)),
};
constexpr SettingsRowTable kUndistorted = table(kUndistortedRows);
constexpr SettingsRow kUndistortedGroupRows[] = {groupRow(id(3841), 0x9042, id(3842), &kUndistorted)};
constexpr SettingsRowTable kUndistortedGroup = table(kUndistortedGroupRows);
// The branch tests the key that the row above it writes, so ticking the box opens or closes the
// group. Both use u"true" as the default; if they differed, an unset key would show a ticked box
// without its group, or the reverse.
constexpr SettingsRow kUndistortRows[] = {
    valueRow(kRowBoolean, id(3843), u"calexExportUndistoted", 0x2337, 0, u"true", id(3844)),
    branch(u"calexExportUndistoted", u"true", u"true", &kUndistortedGroup),
};
constexpr SettingsRowTable kUndistort = table(kUndistortRows);
constexpr SettingsRow kDisabledRows[] = {
    valueRow(kRowBoolean, id(3580), u"calexExportDisabled", 0x2338, 0, u"false", id(3581)),
};
constexpr SettingsRowTable kDisabled = table(kDisabledRows);

constexpr double kMoveLimit = 10000000.0;
// Serves the scale rows too, so they share the range of -10,000,000 to 10,000,000. Only the
// fallback sets them apart: 0 for a move, 1 for a scale. The empty RowText leaves these rows
// without a description.
constexpr SettingsRow move(std::uint32_t label, const char16_t* key, std::uint32_t code, const char16_t* fallback)
{
    return limited(valueRow(kRowDouble, id(label), key, code, 0, fallback, RowText()), RowNumber::ofReal(-kMoveLimit),
                   RowNumber::ofReal(kMoveLimit));
}
constexpr SettingsRow kSceneRows[] = {
    move(3555, u"MvsExportMoveX", 0x2020, u"0"),  move(3557, u"MvsExportMoveY", 0x2021, u"0"),
    move(3559, u"MvsExportMoveZ", 0x2022, u"0"),  move(3561, u"MvsExportScaleX", 0x2023, u"1"),
    move(3563, u"MvsExportScaleY", 0x2024, u"1"), move(3565, u"MvsExportScaleZ", 0x2025, u"1"),
};
constexpr SettingsRowTable kScene = table(kSceneRows);
constexpr SettingsRow kModelSystemRows[] = {
    valueRow(kRowText, id(3575), u"MvsExportcoordinatesystemtypeString", 0x260e, kReadOnly, u"", id(3577)),
};
constexpr SettingsRowTable kModelSystem = table(kModelSystemRows);
constexpr SettingsRow kGeoreferencedRows[] = {
    choices(valueRow(kRowIntegerChoice, id(3570), u"MvsExportcoordinatesystemtype", 0x260d, 0, u"0", id(3571)),
            &kSystems),
};
constexpr SettingsRowTable kGeoreferenced = table(kGeoreferencedRows);
constexpr SettingsRow kLocalRows[] = {
    valueRow(kRowText, id(3572), u"MvsExportcoordinatesystemtypeString", 0x260e, kReadOnly, u"", id(3574)),
};
constexpr SettingsRowTable kLocal = table(kLocalRows);
// writeExportFacts stores this key as 1 or 0 before the dialog opens. With 1 the user chooses a
// coordinate system from a list, with 0 a read-only text stands in its place.
constexpr SettingsRow kOutputSystemRows[] = {
    branch(u"MvsExportIsGeoreferenced", u"1", u"0", &kGeoreferenced),
    branch(u"MvsExportIsGeoreferenced", u"0", u"0", &kLocal),
};
constexpr SettingsRowTable kOutputSystem = table(kOutputSystemRows);
constexpr SettingsRow kTransformRows[] = {
    branch(u"MvsExportIsModelCoordinates", u"1", u"0", &kModelSystem),
    branch(u"MvsExportIsModelCoordinates", u"0", u"0", &kOutputSystem),
    groupRow(id(3578), 0x9035, id(3579), &kScene),
};
constexpr SettingsRowTable kTransform = table(kTransformRows);
constexpr SettingsRow kTransformGroupRows[] = {groupRow(id(3582), 0x9036, id(3583), &kTransform)};
constexpr SettingsRowTable kTransformGroup = table(kTransformGroupRows);

// The row has no children of its own. Its key is the question that onExportPageEvent answers with
// the table of the format's parameters, so the key here and the one compared there must stay the
// same.
constexpr SettingsRow customRowsRow()
{
    SettingsRow row;
    row.type = kRowDynamicTable;
    row.key = u"calexHasCustomProps";
    return row;
}

// The order here is the order of the table. The three conditions rest on facts stored by
// writeExportFacts and prepare, and each falls back to u"1", so a fact that was never written
// shows its rows instead of hiding them.
constexpr SettingsRow kPageRows[] = {
    valueRow(kRowText, id(3584), u"calexFileFormat", 0x2330, kReadOnlySetting, u"", id(3586)),
    valueRow(kRowText, id(4386), u"calexFileName", 0x2335, kReadOnly, u"", id(4387)),
    customRowsRow(),
    branch(u"calexHasDisabled", u"1", u"1", &kDisabled),
    branch(u"calexHasUndistort", u"1", u"1", &kUndistort),
    branch(u"calexExportSettingsVisible", u"1", u"1", &kTransformGroup),
};
constexpr SettingsRowTable kPageTable = table(kPageRows);

std::u16string widened(const char* text)
{
    std::u16string out;
    // Each byte becomes one UTF-16 unit, with no UTF-8 decoding. The step through unsigned char
    // stops sign extension where char is signed: byte 0xE9 becomes 0x00E9, not 0xFFE9. A null text
    // gives an empty string.
    for (const char* c = text ? text : ""; *c; ++c)
        out += static_cast<char16_t>(static_cast<unsigned char>(*c));
    return out;
}

// A string id's text, or the field's own text when the id is 0; `known`
// is false for an id without a text.
std::u16string localisedOr(std::uint32_t stringId, const char* own, bool& known)
{
    known = true;
    if (stringId == 0)
        return widened(own);
    // The holder can own the loaded text and ends with this function, so the result is returned as
    // a string copy and not as the pointer. An empty localised text counts as unknown, the same as
    // a missing one.
    StringHolder holder;
    const char16_t* text = loadLocalizedString(stringId, holder, nullptr);
    if (!text || !*text) {
        known = false;
        return {};
    }
    return text;
}

struct ParameterType {
    const char* text;
    std::uint16_t code;
};
constexpr ParameterType kParameterTypes[] = {
    {"bool", kRowBoolean}, {"int", kRowSignedInteger}, {"float", kRowDouble},  {"string", kRowText},
    {"color", kRowColour}, {"file", kRowFile},         {"folder", kRowFolder},
};

// The match is exact and case-sensitive, so "Bool" is not "bool" and ends up as a signed integer
// row like any other unlisted text. The type must be a terminated string, since strcmp reads it
// directly.
std::uint16_t parameterTypeCode(const char* type)
{
    for (const ParameterType& entry : kParameterTypes)
        if (std::strcmp(entry.text, type) == 0)
            return entry.code;
    return kRowSignedInteger;
}

// A limit of an integer row: truncated toward zero, held to 32 bits.
std::int32_t integerLimit(double value)
{
    // NaN has to be caught first, because it fails both comparisons below and would reach the
    // cast. The bounds come before the cast because converting an out-of-range double to an
    // integer is undefined. So 2.9 gives 2, -2.9 gives -2 and 3e9 gives 2147483647.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<std::int32_t>(std::trunc(value));
}

// Whether the key is one the program itself keeps: a key with a central
// default, or a protected one.
bool namesProgramSetting(const char16_t* key)
{
    if (isProtectedSettingKey(key))
        return true;
    PropertyValue value;
    return getSettingDefault(key, nullptr, &value) == S_OK;
}

// Every rejection of a parameter goes through here, so they all share one error code. The text is
// dropped when the caller passes no place for it.
HRESULT refuse(std::u16string* failure, std::u16string text)
{
    if (failure)
        *failure = std::move(text);
    return E_UNEXPECTED;
}

// The default text of a row converted to a value.
PropertyValue defaultOf(const SettingsRow& row)
{
    PropertyValue value;
    (void)value.setText(row.defaultValue.text() ? row.defaultValue.text() : u"");
    return value;
}

// Base 0 lets strtoll accept decimal, 0x-prefixed hexadecimal and 0-prefixed octal: u"0xFF8000"
// gives 16744448 and u"010" gives 8. Copying stops at the first non-ASCII unit, and a text without
// a leading number gives 0. The 64-bit parse keeps values up to 0xFFFFFFFF intact before the
// narrowing.
std::uint32_t colourDefault(const SettingsRow& row)
{
    const char16_t* text = row.defaultValue.text();
    std::string narrow;
    for (const char16_t* c = text ? text : u""; *c && *c < 0x80; ++c)
        narrow += static_cast<char>(*c);
    return static_cast<std::uint32_t>(std::strtoll(narrow.c_str(), nullptr, 0));
}

// Reads the key with the row's default as fallback, so a parameter the user never touched still
// reaches the output set. The getter and setter follow the row type: a "float" parameter with
// default 0.5 and no stored value is written as the double 0.5. Types without a case of their own,
// integers included, go through Int32.
HRESULT copyTypedValue(const SettingsRow& row, IPropertySet* store, IPropertySet* out)
{
    const PropertyValue fallback = defaultOf(row);
    switch (row.type) {
    case kRowBoolean:
        return out->SetBool(row.key, store->GetBool(row.key, variantToBool(fallback)) ? 1 : 0);
    case kRowDouble:
        return out->SetDouble(row.key, store->GetDouble(row.key, variantToDouble(fallback)));
    case kRowColour:
        return out->SetUInt32(row.key, store->GetUInt32(row.key, colourDefault(row)));
    case kRowText:
    case kRowFile:
    case kRowFolder:
        return out->SetString(row.key,
                              store->GetString(row.key, row.defaultValue.text() ? row.defaultValue.text() : u""));
    default:
        return out->SetInt32(row.key, store->GetInt32(row.key, variantToInt32(fallback)));
    }
}

} // namespace

const SettingsRowTable& undistortedImageRowTable() { return kUndistorted; }

const SettingsRowTable& exporterSettingsRowTable() { return kPageTable; }

HRESULT makeCustomParameterRow(const FormatParameter& parameter, std::uint32_t index, CustomParameterTexts& texts,
                               SettingsRow& row, std::u16string* failure)
{
    // Both outputs are cleared before anything can fail, so a row reused from an earlier format
    // keeps no pointers into texts that are about to be replaced.
    row = SettingsRow{};
    texts = CustomParameterTexts{};
    return answerOutOfMemory([&]() -> HRESULT {
        bool known = true;
        texts.label = localisedOr(parameter.nameStrId, parameter.name, known);
        if (!known || texts.label.empty() || texts.label.size() > kMaxCustomParameterText)
            return refuse(failure, u"An export parameter has no usable name: \"" + widened(parameter.name) + u"\".");
        texts.key = widened(parameter.variable);
        if (texts.key.empty() || texts.key.size() > kMaxCustomParameterText)
            return refuse(failure, u"The export parameter \"" + texts.label + u"\" has no usable variable.");
        // Checked before the row receives its key. The dialog writes a row's value under that key
        // in the user store, so an accepted clash would let a format descriptor overwrite one of
        // the program's own settings.
        if (namesProgramSetting(texts.key.c_str()))
            return refuse(failure, u"The export parameter \"" + texts.label +
                                       u"\" may not change the program setting \"" + texts.key + u"\".");
        // Unlike the label, a hint whose string id has no text is not an error. localisedOr then
        // returns an empty string and the row simply gets no description.
        texts.hint = localisedOr(parameter.hintStrId, parameter.hint, known);
        if (texts.hint.size() > kMaxCustomParameterText)
            return refuse(failure, u"The hint of the export parameter \"" + texts.label + u"\" is too long.");
        texts.hasHint = !texts.hint.empty();
        texts.defaultValue = widened(parameter.defaultValue);
        if (texts.defaultValue.size() > kMaxCustomParameterText)
            return refuse(failure, u"The default of the export parameter \"" + texts.label + u"\" is too long.");
        texts.hasDefault = !texts.defaultValue.empty();

        // The row stores bare pointers into `texts`. The strings must therefore be complete by
        // now, and they must neither change nor move for as long as the row is in use.
        row.label = texts.label.c_str();
        row.key = texts.key.c_str();
        // The base has its low 20 bits clear, so or-ing in a small index works like adding it:
        // parameter 3 gets row id 0xF00003.
        row.rowId = index | kCustomParameterRowBase;
        row.type = parameterTypeCode(parameter.type);
        // The integer branch tests the type text and not the row type, because an unknown type
        // also maps to kRowSignedInteger. Only a literal "int" may take limits from the
        // descriptor.
        if (row.type == kRowDouble) {
            row.minimum = RowNumber::ofReal(parameter.min);
            row.maximum = RowNumber::ofReal(parameter.max);
        } else if (std::strcmp(parameter.type, "int") == 0) {
            row.minimum = RowNumber::of(integerLimit(parameter.min));
            row.maximum = RowNumber::of(integerLimit(parameter.max));
        }
        if (texts.hasDefault)
            row.defaultValue = texts.defaultValue.c_str();
        if (texts.hasHint)
            row.description = texts.hint.c_str();
        return S_OK;
    });
}

ExporterSettingsPage::ExporterSettingsPage(const AppServices& services, ExporterImageRows imageRows,
                                           ExporterCoordinateSystems coordinateSystems)
    : services_(services), imageRows_(std::move(imageRows)), coordinateSystems_(std::move(coordinateSystems))
{
    // The table points at this object's own array, and the rows point into customTexts_ beside it.
    // A page must therefore stay where it was built; a memberwise copy would still refer to the
    // first one.
    customTable_.rows = customRows_;
}

HRESULT ExporterSettingsPage::readCustomParameters(const ExportFormat& format)
{
    // The counts drop to zero first and are set again only once everything has succeeded. If
    // parameter 2 of 5 is refused, rows 0 and 1 are already filled in, but the page still reports
    // no parameters.
    customCount_ = 0;
    customTable_.count = 0;
    hintText_.clear();
    hintId_ = 0;
    failure_.clear();
    // Large records: off the stack.
    struct Read {
        FormatParameter parameters[kMaxFormatParameters];
        FormatHint hint;
    };
    std::unique_ptr<Read> read(new (std::nothrow) Read());
    if (!read)
        return E_OUTOFMEMORY;
    std::uint32_t count = 0;
    VM_RETURN_IF_FAILED(readFormatParameters(format.body, read->parameters, &count, &read->hint));
    // The row and text arrays have room for kMaxFormatParameters entries, so a larger count must
    // stop here before the loop indexes them.
    if (count > kMaxFormatParameters)
        return E_UNEXPECTED;
    for (std::uint32_t n = 0; n < count; ++n)
        VM_RETURN_IF_FAILED(makeCustomParameterRow(read->parameters[n], n, customTexts_[n], customRows_[n], &failure_));
    return answerOutOfMemory([&] {
        // Forces a terminator into the last element, since widened reads until it meets a zero. A
        // hint that fills the whole buffer loses its last character.
        read->hint.text[sizeof(read->hint.text) - 1] = '\0';
        hintText_ = widened(read->hint.text);
        hintId_ = read->hint.strId;
        customCount_ = count;
        customTable_.count = count;
        return S_OK;
    });
}

HRESULT ExporterSettingsPage::collectCustomParameterValues(IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (customCount_ == 0)
        return S_OK;
    IPropertySet* store = services_.settings ? services_.settings->userSettings() : nullptr;
    if (!store)
        return E_FAIL;
    // The set stays in the holder until every value has been copied, so a failure halfway releases
    // it and leaves *out null. On success detach passes the reference to the caller, who must
    // release it.
    Holder<IPropertySet> values;
    VM_RETURN_IF_FAILED(createPropertySet(values.put()));
    for (std::uint32_t n = 0; n < customCount_; ++n)
        VM_RETURN_IF_FAILED(copyTypedValue(customRows_[n], store, values.get()));
    *out = values.detach();
    return S_OK;
}

// Expects services_.settings and its user store to exist; prepare checks both beforehand. Besides
// storing the facts it changes `format` and reports through hasDisabled whether the disabled
// cameras are a real choice, and prepare uses both to decide on the dialog.
HRESULT ExporterSettingsPage::writeExportFacts(const ExportSettingsRequest& request, ExportFormat& format,
                                               bool& hasDisabled)
{
    IPropertySet* store = services_.settings->userSettings();
    const bool georeferenced = request.georeferenced || format.flags[kFormatSpecificCoordSystem];
    VM_RETURN_IF_FAILED(store->SetString(u"calexFileName", request.fileName ? request.fileName : u""));
    VM_RETURN_IF_FAILED(store->SetStringA(u"calexFileFormat", format.desc ? format.desc : ""));
    VM_RETURN_IF_FAILED(store->SetUInt32(u"MvsExportIsGeoreferenced", georeferenced ? 1u : 0u));
    VM_RETURN_IF_FAILED(store->SetInt32(u"MvsExportIsModelCoordinates", 0));
    // Either stricter requirement implies undistortion, so the three flags fold into one that is
    // exactly 0 or 1. A format that sets only kFormatRequiresEqualResolution leaves here with
    // kFormatUndistortImages at 1, and the code after this tests that flag alone.
    format.flags[kFormatUndistortImages] = (format.flags[kFormatUndistortImages] ||
                                            format.flags[kFormatUndistortPrincipal] ||
                                            format.flags[kFormatRequiresEqualResolution])
                                               ? 1
                                               : 0;
    VM_RETURN_IF_FAILED(store->SetUInt32(u"calexHasUndistort", format.flags[kFormatUndistortImages]));

    // The exported cameras whose inputs exist: the last one's size, and
    // how many are disabled.
    std::uint32_t disabled = 0, enabled = 0, width = 0, height = 0;
    ISfmPipeline* inputs = request.inputs;
    const std::uint32_t cameras = request.component && inputs ? request.component->getCameraCount() : 0;
    // A camera is passed over when its record cannot be read, when a selection was given and lacks
    // its input, or when the input is unavailable. Without a selection no camera is left out on
    // that account. Passed-over cameras count neither as enabled nor as disabled.
    for (std::uint32_t j = 0; j < cameras; ++j) {
        CameraRecord camera{};
        Holder<ISfmInput> input;
        if (FAILED(request.component->getCamera(j, &camera)) ||
            (request.cameras && !request.cameras->containsId(camera.inputIndex)) ||
            FAILED(inputs->getInput(camera.inputIndex, input.put())) || !input)
            continue;
        std::uint32_t w = 0, h = 0;
        // A failed size query keeps the size of an earlier camera, and the camera is still counted
        // below. If no query succeeds, width and height stay 0.
        if (SUCCEEDED(input->getSize(&w, &h))) {
            width = w;
            height = h;
        }
        if ((input->getInputFlags() | camera.cameraFlags) & kExportSkipMask)
            ++disabled;
        else
            ++enabled;
    }
    // Every camera disabled: they are all exported, and there is nothing
    // to choose.
    hasDisabled = disabled > 0 && enabled > 0;
    // With 3 disabled and 5 enabled cameras the choice is offered. With 4 disabled and none
    // enabled it is not, and calexExportDisabled is switched on instead. In all other cases the
    // user's stored value for that key is left alone.
    VM_RETURN_IF_FAILED(store->SetUInt32(u"calexHasDisabled", hasDisabled ? 1u : 0u));
    if (disabled > 0 && enabled == 0)
        VM_RETURN_IF_FAILED(store->SetBool(u"calexExportDisabled", 1));
    (void)storeExportFolderAndSize(store, request.folder ? request.folder : u"", width, height,
                                   format.flags[kFormatUndistortPrincipal] != 0,
                                   format.flags[kFormatRequiresEqualResolution] != 0);
    return S_OK;
}

HRESULT ExporterSettingsPage::askHint(ExportKind kind)
{
    if (hintText_.empty() && hintId_ == 0)
        return S_OK;
    StringHolder holder;
    // The format's own text serves as fallback when the string id cannot be loaded. Both holders
    // stay in scope until the message box has returned, because the text and the title may point
    // into them.
    const char16_t* text = hintId_ ? loadLocalizedString(hintId_, holder, hintText_.c_str()) : hintText_.c_str();
    StringHolder caption;
    const char16_t* title = loadLocalizedString(exportKindInfo(kind).titleId, caption, u"");
    const std::int32_t answer = showKindMessageBox(services_, text ? text : u"", title ? title : u"",
                                                   kExportHintBoxHeight, false, 0, kBoxYesNo);
    return answer == kAnswerYes ? S_OK : S_FALSE;
}

// The holders for title and description outlive dialogs.run, which needs the texts the request
// points to. Any result other than S_OK comes back as S_FALSE, so callers see either acceptance or
// a quiet stop.
HRESULT ExporterSettingsPage::showDialog(ExportKind kind, PanelDialogRunner& dialogs)
{
    const ExportKindInfo& info = exportKindInfo(kind);
    StringHolder title;
    StringHolder description;
    PanelDialogRequest request;
    request.templateId = kPanelDialogTemplateOkCancel;
    request.title = loadLocalizedString(info.titleId, title, u"");
    request.heading = request.title;
    request.description = loadLocalizedString(kExporterSettingsDescription, description, u"Exporter settings");
    request.source = this;
    const bool savesAndLoads = info.progressId == kControlPointExportProgress ||
                               info.progressId == kRegistrationExportProgress;
    request.flags = kPanelDialogPanelFlags | (savesAndLoads ? kExporterSaveLoadOption : 0u);
    const HRESULT answer = dialogs.run(request);
    return answer == S_OK ? S_OK : S_FALSE;
}

// The order matters: writeExportFacts settles the undistortion flag and hasDisabled, and
// readCustomParameters the parameter count, and all three feed the decision about the dialog. S_OK
// means the export may go on, with or without a dialog having been shown.
HRESULT ExporterSettingsPage::prepare(const ExportSettingsRequest& request, ExportFormat& format,
                                      PanelDialogRunner& dialogs)
{
    if (!services_.settings || !services_.settings->userSettings())
        return E_FAIL;
    IPropertySet* store = services_.settings->userSettings();
    formatChanged_ = false;
    bool hasDisabled = false;
    VM_RETURN_IF_FAILED(writeExportFacts(request, format, hasDisabled));
    VM_RETURN_IF_FAILED(readCustomParameters(format));
    // A No comes back as S_FALSE, which is a success code that VM_RETURN_IF_FAILED would let
    // through. Hence the explicit comparison with S_OK.
    const HRESULT asked = askHint(request.kind);
    if (asked != S_OK)
        return asked;
    const bool undistort = format.flags[kFormatUndistortImages] != 0;
    const bool needed = undistort || hasDisabled || customCount_ > 0 || format.flags[kFormatSpecificCoordSystem] ||
                        format.flags[kFormatSupportsGeoref];
    const std::uint32_t progressId = exportKindInfo(request.kind).progressId;
    if (!needed && progressId != kControlPointExportProgress && progressId != kRegistrationExportProgress)
        return S_OK;
    // Control-point and registration exports open the dialog even when nothing is needed. In that
    // case 0 is stored here and the transform group stays hidden.
    VM_RETURN_IF_FAILED(store->SetInt32(u"calexExportSettingsVisible", needed ? 1 : 0));
    // Runs after the facts are stored and before the dialog opens, so the image rows are set up by
    // the time the panel starts sending its queries.
    if (imageRows_.init)
        VM_RETURN_IF_FAILED(imageRows_.init(store, request.component, request.inputs, request.cameras, undistort));
    return showDialog(request.kind, dialogs);
}

HRESULT ExporterSettingsPage::getPanelSettings(IPropertySet** out)
{
    return copyPanelSettings(services_.settings ? services_.settings->userSettings() : nullptr, out);
}

HRESULT ExporterSettingsPage::getPanelSink(IPanelListener** out) { return copyPanelSink(this, out); }

const SettingsRowTable* ExporterSettingsPage::getPanelRowTable() { return &kPageTable; }

HRESULT ExporterSettingsPage::onRowChanged(const char16_t* key, std::uint32_t /*rowId*/)
{
    if (key)
        onExportSettingChanged(key);
    return S_OK;
}

// Asks for no redraw of its own and drops the `handled` answer; only the result code goes back to
// the panel.
HRESULT ExporterSettingsPage::onPanelEvent(IStackPanel* /*panel*/, std::uint32_t code, void* data, bool* redraw)
{
    if (redraw)
        *redraw = false;
    bool handled = false;
    return onExportPageEvent(code, data, &handled);
}

bool ExporterSettingsPage::onPanelButton(IStackPanel* /*panel*/, std::int32_t /*button*/, HRESULT* result)
{
    if (result)
        *result = S_OK;
    return false;
}

// The event code decides what `data` points to, so each cast is valid only under its own code.
// `handled` stays false even for queries answered here, and the event then goes on to the image
// rows as well. Only a failing coordinate system fill returns before that.
HRESULT ExporterSettingsPage::onExportPageEvent(std::uint32_t code, void* data, bool* handled)
{
    if (handled)
        *handled = false;
    if (code == kAppEventSettingChanged && data) {
        const auto* change = static_cast<const SettingChange*>(data);
        if (change->key && std::u16string_view(change->key) == u"calexFileFormat")
            formatChanged_ = true;
    } else if (code == kAppEventRowQuery && data) {
        auto* query = static_cast<RowQuery*>(data);
        const std::u16string_view key = query->key ? query->key : u"";
        // The answer is a pointer to the page's own table, not a copy, so it is good only while
        // the page lives. Null means that the format has no parameters.
        if (key == u"calexHasCustomProps" && query->kind == kRowQueryChildRows && query->result)
            *static_cast<const SettingsRowTable**>(query->result) = customCount_ > 0 ? &customTable_ : nullptr;
        else if (key == u"CoordinateSystemOutputTag" && query->kind == kRowQueryFillChoices && query->result &&
                 coordinateSystems_.fill)
            VM_RETURN_IF_FAILED(coordinateSystems_.fill(static_cast<IComboFiller*>(query->result)));
    }
    return imageRows_.onEvent ? imageRows_.onEvent(code, data) : S_OK;
}

// A new output system is first moved to the head of the recent list, and then four keys are
// announced, because the projection, prime meridian and units go with the tag. Each announcement
// passes a local SettingChange by address, so a listener must not keep the pointer. The image rows
// hear of every key, this one included.
void ExporterSettingsPage::onExportSettingChanged(const char16_t* key)
{
    if (key && std::u16string_view(key) == u"CoordinateSystemOutputTag") {
        if (coordinateSystems_.pushCurrent)
            coordinateSystems_.pushCurrent();
        IPropertySet* store = services_.settings ? services_.settings->userSettings() : nullptr;
        static const char16_t* const kAnnounced[] = {u"CoordinateSystemOutputTag", u"CoordinateSystemOutputProjection",
                                                     u"CoordinateSystemOutputPrimeMeridian",
                                                     u"CoordinateSystemOutputUnits"};
        for (const char16_t* announced : kAnnounced) {
            SettingChange change{store, announced};
            if (services_.events)
                (void)services_.events->dispatchAppEvent(kAppEventSettingChanged, &change);
        }
    }
    if (imageRows_.onSettingChanged)
        imageRows_.onSettingChanged(key);
}

HRESULT ExporterSettingsStep::run(const ExportSettingsRequest& request, ExportSettingsOutcome& outcome)
{
    Holder<ExporterSettingsPage> page(new (std::nothrow)
                                          ExporterSettingsPage(services_, imageRows_, coordinateSystems_));
    if (!page)
        return E_OUTOFMEMORY;
    // Cancel and No arrive as S_FALSE, so they skip both the values and the format lookup below
    // and are returned to the caller unchanged.
    HRESULT hr = page->prepare(request, outcome.format, dialogs_);
    if (hr == S_OK)
        hr = page->collectCustomParameterValues(outcome.customValues.put());
    // The store holds only the format's description text, so a format changed in the dialog has to
    // be looked up again in the offered list. outcome.format is replaced only when that succeeds;
    // otherwise the message names the text that was not found.
    if (hr == S_OK && page->formatChanged()) {
        IPropertySet* store = services_.settings->userSettings();
        const char16_t* name = store->GetString(u"calexFileFormat", u"");
        ExportFormat found;
        hr = findExportFormat(request.list, name, request.georeferenced, &found);
        if (SUCCEEDED(hr)) {
            outcome.format = found;
        } else {
            (void)answerOutOfMemory([&] {
                outcome.message = u"The export format \"" + std::u16string(name) + u"\" is not offered.";
                return S_OK;
            });
        }
    }
    // A message set by the format lookup takes precedence; otherwise the page's own failure text
    // is used. After a cancel that text is normally empty, so the caller gets S_FALSE with nothing
    // to report.
    if (hr != S_OK)
        (void)answerOutOfMemory([&] {
            if (outcome.message.empty())
                outcome.message = page->failure();
            return S_OK;
        });
    return hr;
}

} // namespace vm
