/*
 * Describes the model export page as constant row tables and runs it on a property store kept per
 * format. fill writes what is known of the model and the format into that store, under the keys
 * the conditional rows test, so the store decides which rows show. Edits arrive through
 * onRowChanged and are remembered for the user, while questions about choices, texts and child
 * rows arrive through onPanelEvent. After the dialog, chosenVersionId, chosenTextureExtension,
 * readCameraRecord and exportChoice read the result back for the request.
 */
#include "applications/ui/panels/model_export_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/message_boxes.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/ui/panels/image_format_choice.h"
#include "applications/ui/panels/settings_row_makers.h"

#include <iterator>
#include <new>

namespace vm {

namespace {

// Texts the string table holds (shared with the other export pages) go
// by their ids.
constexpr RowText id(std::uint32_t stringId) { return RowText::id(stringId); }

using row_makers::entry;
using row_makers::groupRow;
using row_makers::table;
using row_makers::valueRow;
using row_makers::when;

// A condition over a key the panel may not hold yet: `standIn` is what the
// key counts as then (booleans compare as -1 for true, 0 for false).
constexpr SettingsRow whenOr(const char16_t* key, std::int32_t value, const char16_t* standIn,
                             const SettingsRowTable* children)
{
    SettingsRow row = when(key, value, children);
    row.defaultValue = standIn;
    return row;
}

constexpr SettingsRow checkRow(RowText label, const char16_t* key, std::uint32_t id, const char16_t* standIn,
                               RowText description = u"")
{
    return valueRow(kRowBoolean, label, key, id, 0, standIn, description);
}

// `entries` is null where the choices are known only at run time, as for the format version and
// the texture file format; answerRowQuery supplies them then.
constexpr SettingsRow choiceRow(RowText label, const char16_t* key, std::uint32_t id, const char16_t* standIn,
                                RowText description, const SettingsRowTable* entries)
{
    SettingsRow row = valueRow(kRowIntegerChoice, label, key, id, 0, standIn, description);
    row.children = entries;
    return row;
}

// Read-only: the row shows the text kept under the key and takes no edits.
constexpr SettingsRow textRow(RowText label, const char16_t* key, std::uint32_t id, const char16_t* standIn)
{
    return valueRow(kRowText, label, key, id, kRowReadOnly, standIn, u"");
}

// Bound in both directions for each floatRow, which covers the scale rows as well as the
// displacements.
constexpr double kMoveLimit = 10000000.0;

constexpr SettingsRow floatRow(RowText label, const char16_t* key, std::uint32_t id, const char16_t* standIn,
                               RowText description)
{
    SettingsRow row = valueRow(kRowFloat, label, key, id, 0, standIn, description);
    row.minimum = RowNumber::ofReal(-kMoveLimit);
    row.maximum = RowNumber::ofReal(kMoveLimit);
    return row;
}

// --- The rows ----------------------------------------------------------------

constexpr SettingsRow kRandomColourRows[] = {
    checkRow(u"Random part color", u"MvsExportRandomPartColor", 3, u"false",
             u"Use different random color for every part"),
};
// A row refers to its children by address, so each table is a named constant that has to stand
// above the row using it. The page therefore reads from the innermost rows outwards, down to
// kRows.
constexpr SettingsRowTable kRandomColour = table(kRandomColourRows);

// An entry's number is what the store keeps. Lines may change places, but a changed number would
// give settings already stored another meaning.
constexpr SettingsRow kFileTypeEntries[] = {entry(u"Binary", 0), entry(u"ASCII", 1)};
constexpr SettingsRowTable kFileTypes = table(kFileTypeEntries);
constexpr SettingsRow kFileTypeRows[] = {
    choiceRow(u"File type", u"MvsExportFileType", 5, u"0", u"Binary or ASCII", &kFileTypes),
};
constexpr SettingsRowTable kFileType = table(kFileTypeRows);

constexpr SettingsRow kNormalsRows[] = {
    checkRow(u"Export vertex normals", u"MvsMeshExportNormals", 6, u"false"),
};
constexpr SettingsRowTable kNormals = table(kNormalsRows);

// The numbers 0 to 4 are the stored values; the third argument is the explanation of that one
// entry, separate from the row's own description.
constexpr SettingsRow kNumberFormatEntries[] = {
    entry(u"16 Scientific", 0, u"16 digits after the decimal point e.g. -1.1736087799072266e+004"),
    entry(u"Double", 1, u"16 digits at all e.g. -11736.08779907226"),
    entry(u"Double 6", 2, u"Maximally 6 digits after the decimal point, e.g. -11736.087799, but maximally 16 digits."),
    entry(u"Double 10", 3,
          u"Maximally 10 digits after the decimal point, e.g. -11736.087799, but maximally 16 digits."),
    entry(u"Float", 4, u"Max 7 digits, e.g. -11736.08"),
};
constexpr SettingsRowTable kNumberFormats = table(kNumberFormatEntries);
constexpr SettingsRow kNumberFormatRows[] = {
    choiceRow(u"Number format", u"MvsMeshExportNumberFormat", 8, u"0", u"Number format options", &kNumberFormats),
};
constexpr SettingsRowTable kNumberFormat = table(kNumberFormatRows);

constexpr SettingsRow kTileTypeEntries[] = {entry(u"_u1_v1", 0), entry(u"(u,v)", 1), entry(u"UDIM", 2)};
constexpr SettingsRowTable kTileTypes = table(kTileTypeEntries);
constexpr SettingsRow kTileRows[] = {
    choiceRow(u"Tile type", u"MvsMeshExportTileType", 14, u"0", u"", &kTileTypes),
};
constexpr SettingsRowTable kTiles = table(kTileRows);

constexpr SettingsRow kMaxSideEntries[] = {
    entry(u"512", 512),   entry(u"1024", 1024),   entry(u"2048", 2048),   entry(u"4096", 4096),
    entry(u"8192", 8192), entry(u"16384", 16384), entry(u"32768", 32768), entry(u"65536", 65536),
};
constexpr SettingsRowTable kMaxSides = table(kMaxSideEntries);
constexpr SettingsRow kOneFileRows[] = {
    choiceRow(u"Texture maximal side", u"MvsMeshExportTexOneFileMaxResolution", 15, u"8192", u"", &kMaxSides),
    checkRow(u"Use pow2 texture size", u"MvsMeshExportOneFileUsePow2TexSize", 16, u"true",
             u"A resulting texture side will be a power of 2"),
};
constexpr SettingsRowTable kOneFile = table(kOneFileRows);

// The two conditions test opposite values of one key, so the tile type and the single-file rows do
// not show together. Both take an unset key as 0, which shows the tile type, in line with the
// unticked box above them.
constexpr SettingsRow kTextureRows[] = {
    choiceRow(u"Texture file format", kTextureImageFormatKey, 11, u"-1", u"", nullptr),
    checkRow(u"Export texture alpha", u"MvsMeshExportTexAlpha", 12, u"false"),
    checkRow(u"Export to a single texture file", u"MvsMeshExportTexOneFile", 13, u"false"),
    whenOr(u"MvsMeshExportTexOneFile", 0, u"0", &kTiles),
    whenOr(u"MvsMeshExportTexOneFile", -1, u"0", &kOneFile),
};
constexpr SettingsRowTable kTextures = table(kTextureRows);
constexpr SettingsRow kTexturingGroupRows[] = {
    checkRow(u"Export textures", u"MvsMeshExportTexturing", 10, u"true"),
    whenOr(u"MvsMeshExportTexturing", -1, u"-1", &kTextures),
};
constexpr SettingsRowTable kTexturingGroup = table(kTexturingGroupRows);
constexpr SettingsRow kTexturingRows[] = {
    groupRow(u"Texturing settings", 9, u"", &kTexturingGroup),
};
constexpr SettingsRowTable kTexturing = table(kTexturingRows);

// The lambda runs at compile time and fills in a row that has no fixed children. When the page
// asks for the rows under this key, answerRowQuery gets the table from the undistortedImageRows
// hook, which is given the store.
constexpr SettingsRow kUndistortedGroupRows[] = {[] {
    SettingsRow row;
    row.type = kRowDynamicTable;
    row.key = kUndistortedImageRowsKey;
    row.rowId = 23;
    return row;
}()};
constexpr SettingsRowTable kUndistortedGroup = table(kUndistortedGroupRows);
constexpr SettingsRow kUndistortedRows[] = {
    groupRow(id(3841), 22, u"", &kUndistortedGroup),
};
constexpr SettingsRowTable kUndistorted = table(kUndistortedRows);
// The box starts as ticked, but it sits below "Export cameras", which starts unticked, so on a
// fresh store neither it nor its group is visible.
constexpr SettingsRow kCameraExportRows[] = {
    checkRow(id(3843), u"calexExportUndistoted", 21, u"true"),
    whenOr(u"calexExportUndistoted", -1, u"-1", &kUndistorted),
};
constexpr SettingsRowTable kCameraExport = table(kCameraExportRows);
constexpr SettingsRow kCamerasAllowedRows[] = {
    checkRow(u"Export cameras", u"MvsMeshExportCameras", 20, u"false"),
    whenOr(u"MvsMeshExportCameras", -1, u"0", &kCameraExport),
};
constexpr SettingsRowTable kCamerasAllowed = table(kCamerasAllowedRows);
// Two kinds of key meet here. The "allowed" flag is a number that writeFacts sets to 1 or 0, so
// its condition tests for 1; the boxes below it are booleans, so theirs test for -1. The model
// part box stands outside the condition and shows for each format.
constexpr SettingsRow kCameraGroupRows[] = {
    checkRow(u"Export cameras as a model part", u"MvsMeshExportCamerasAsModelPart", 19, u"false"),
    whenOr(u"MvsMeshExportCamerasAllowed", 1, u"0", &kCamerasAllowed),
};
constexpr SettingsRowTable kCameraGroup = table(kCameraGroupRows);

constexpr SettingsRow kModelSystemRows[] = {
    textRow(id(3575), u"MvsExportcoordinatesystemtypeString", 31, u"Grid plane"),
};
constexpr SettingsRowTable kModelSystem = table(kModelSystemRows);
constexpr SettingsRow kSystemEntries[] = {entry(id(3567), 0), entry(id(3568), 1), entry(id(3569), 2)};
constexpr SettingsRowTable kSystems = table(kSystemEntries);
constexpr SettingsRow kSystemChoiceRows[] = {
    choiceRow(id(3570), u"MvsExportcoordinatesystemtype", 32, u"0", u"", &kSystems),
};
constexpr SettingsRowTable kSystemChoice = table(kSystemChoiceRows);
constexpr SettingsRow kSystemTextRows[] = {
    textRow(id(3572), u"MvsExportcoordinatesystemtypeString", 33, u"Grid plane"),
};
constexpr SettingsRowTable kSystemText = table(kSystemTextRows);
// A georeferenced component gets a choice of three systems; any other sees only the read-only
// text. Both conditions take an unset flag as 0, so the text is the fallback.
constexpr SettingsRow kComponentSystemRows[] = {
    whenOr(u"MvsExportIsGeoreferenced", 1, u"0", &kSystemChoice),
    whenOr(u"MvsExportIsGeoreferenced", 0, u"0", &kSystemText),
};
constexpr SettingsRowTable kComponentSystem = table(kComponentSystemRows);
constexpr SettingsRow kSceneRows[] = {
    floatRow(id(3555), u"MvsExportMoveX", 35, u"0.0", u"Displacement in X direction"),
    floatRow(id(3557), u"MvsExportMoveY", 36, u"0.0", u"Displacement in Y direction"),
    floatRow(id(3559), u"MvsExportMoveZ", 37, u"0.0", u"Displacement in Z direction"),
    floatRow(id(3561), u"MvsExportScaleX", 38, u"1.0", u"Scale in X direction"),
    floatRow(id(3563), u"MvsExportScaleY", 39, u"1.0", u"Scale in Y direction"),
    floatRow(id(3565), u"MvsExportScaleZ", 40, u"1.0", u"Scale in Z direction"),
};
constexpr SettingsRowTable kScene = table(kSceneRows);
// writeFacts stores 1 or 0 under this key on each fill, so one of the first two tables shows and
// the other does not. The displacement and scale group follows in both cases.
constexpr SettingsRow kTransformGroupRows[] = {
    whenOr(u"MvsExportIsModelCoordinates", 1, u"0", &kModelSystem),
    whenOr(u"MvsExportIsModelCoordinates", 0, u"0", &kComponentSystem),
    groupRow(id(3578), 34, u"", &kScene),
};
constexpr SettingsRowTable kTransformGroup = table(kTransformGroupRows);

// The top level in display order. Row ids are unique over the whole page, nested tables included:
// the two coordinate system texts share a key but have ids 31 and 33. A new row needs an id of its
// own, and a new condition on a capability needs its key written in writeFacts.
constexpr SettingsRow kRows[] = {
    checkRow(u"Export an info file", kModelExportInfoFileKey, 1, u"true",
             u"Export model local transformation and coordinate system, recommended if you intend to import this "
             u"model again to ensure the correct object placement"),
    checkRow(u"Save mesh by parts", u"MvsMeshExportByParts", 2, u"false",
             u"Export each model part into a separate file"),
    whenOr(u"MvsMeshExportByParts", -1, u"0", &kRandomColour),
    choiceRow(u"Format version", kModelExportVersionKey, 4, u"0", u"Version of a model format", nullptr),
    whenOr(u"MvsMeshExportFileTypeSelectionDisplay", 1, u"0", &kFileType),
    whenOr(u"MvsMeshExportNormalsAllowed", 1, u"0", &kNormals),
    checkRow(u"Export vertex colors", u"MvsMeshExportColors", 7, u"true"),
    whenOr(u"MvsMeshExportNumberFormatAllowed", 1, u"0", &kNumberFormat),
    whenOr(u"MvsMeshExportTexturingAllowed", 1, u"0", &kTexturing),
    groupRow(u"Cameras settings", 18, u"", &kCameraGroup),
    groupRow(id(3582), 30, u"", &kTransformGroup),
};
constexpr GUID kModelExportPanelIdentity = makeGuid("8E5C2A71-4D3B-4F96-A1E0-7B6C9D2F3E14");
constexpr SettingsRowTable kTable = table(kRows, kModelExportPanelIdentity);

// Compares the text, not the addresses, because a key may come from outside this code. Null
// matches nothing, not even another null.
bool sameKey(const char16_t* a, const char16_t* b) { return a && b && std::u16string_view(a) == b; }

} // namespace

const SettingsRowTable& modelExportRowTable() { return kTable; }

std::u16string formatVersionText(const std::u16string& first, const std::u16string& second)
{
    // An empty second part yields the first alone, without a trailing separator.
    return second.empty() ? first : first + u" | " + second;
}

// The order is binding: the extension selects the store, the facts and camera keys are written
// into it, and the image choices come last because they are filled from that same store. A failure
// returns at once and can leave the panel half filled, so createModelExportPanel drops the panel
// then.
HRESULT ModelExportPanel::fill(const AppServices& services, const ModelExportPanelFacts& facts,
                               const ModelExportPanelHooks& hooks)
{
    // The extension names the settings to load, so an empty one is refused before any store is
    // touched.
    if (!services.settings || facts.extension.empty())
        return E_INVALIDARG;
    services_ = services;
    hooks_ = hooks;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        facts_ = facts;
        return S_OK;
    }));
    // Kept beside the format's own store because each later edit is handed to
    // rememberModelExportSetting together with it.
    userStore_.retain(services.settings->userSettings());
    if (!userStore_)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(modelExportFormatSettings(userStore_.get(), facts_.extension.c_str(), store_.put()));
    VM_RETURN_IF_FAILED(writeFacts());
    VM_RETURN_IF_FAILED(writeCameraKeys());
    // The choices are optional: a missing hook, or a hook that returns null, leaves the page
    // without them. They are two objects with separate key pairs, so the texture format and the
    // format of undistorted images can differ.
    if (hooks_.makeImageChoice) {
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            cameraChoice_ = hooks_.makeImageChoice();
            textureChoice_ = hooks_.makeImageChoice();
            return S_OK;
        }));
        if (cameraChoice_)
            VM_RETURN_IF_FAILED(cameraChoice_->fill(store_.get(), kUndistortImageFormatKey, kUndistortPixelFormatKey));
        if (textureChoice_)
            VM_RETURN_IF_FAILED(textureChoice_->fill(store_.get(), kTextureImageFormatKey, kTexturePixelFormatKey));
    }
    return S_OK;
}

// Writes the 0 as well as the 1 for each flag, so a value already in the store cannot carry over
// from another model.
HRESULT ModelExportPanel::writeFacts()
{
    IPropertySet* s = store_.get();
    // A reference on purpose: the two fields cleared below change facts_ itself, so exportChoice
    // later hands the narrowed capabilities to the export and not only the page is affected.
    ModelFormatCapabilities& can = facts_.capabilities;
    if (facts_.modelCoordinateSystem) {
        can.texturing = false;
        can.normals = false;
        VM_RETURN_IF_FAILED(s->SetInt32(u"MvsExportIsModelCoordinates", 1));
        VM_RETURN_IF_FAILED(
            s->SetString(u"MvsExportcoordinatesystemtypeString", facts_.modelCoordinateSystemName.c_str()));
    } else {
        VM_RETURN_IF_FAILED(s->SetInt32(u"MvsExportIsModelCoordinates", 0));
    }
    VM_RETURN_IF_FAILED(s->SetUInt32(u"MvsMeshExportFileTypeSelectionDisplay", can.fileTypeChoice ? 1 : 0));
    // Takes both a format that can carry textures and a model that has some. An untextured model
    // gives 0 even for a capable format, and the whole texturing group disappears.
    VM_RETURN_IF_FAILED(s->SetUInt32(u"MvsMeshExportTexturingAllowed", can.texturing && facts_.modelTextured ? 1 : 0));
    VM_RETURN_IF_FAILED(s->SetUInt32(u"MvsMeshExportNormalsAllowed", can.normals ? 1 : 0));
    VM_RETURN_IF_FAILED(s->SetUInt32(u"MvsMeshExportCamerasAllowed", can.cameras ? 1 : 0));
    VM_RETURN_IF_FAILED(s->SetUInt32(u"MvsMeshExportNumberFormatAllowed", can.numberFormat ? 1 : 0));
    VM_RETURN_IF_FAILED(s->SetUInt32(u"MvsExportIsGeoreferenced", facts_.georeferenced ? 1 : 0));
    // The list shows the last version until one is chosen.
    if (!s->FindValue(kModelExportVersionKey) && !facts_.versions.empty())
        VM_RETURN_IF_FAILED(s->SetInt32(kModelExportVersionKey, static_cast<std::int32_t>(facts_.versions.size() - 1)));
    return S_OK;
}

HRESULT ModelExportPanel::writeCameraKeys()
{
    IPropertySet* s = store_.get();
    VM_RETURN_IF_FAILED(s->SetUInt32(u"calexHasDisabled", facts_.disabledCameras > 0 ? 1 : 0));
    // If all counted cameras are disabled, leaving them out would export none, so exporting
    // disabled ones is switched on. Four disabled and none enabled sets it; four disabled and one
    // enabled leaves the stored setting as it is.
    if (facts_.disabledCameras > 0 && facts_.enabledCameras == 0)
        VM_RETURN_IF_FAILED(s->SetBool(u"calexExportDisabled", 1));
    // Both sides must be known. A 0 means that no image size was found, and then only the folder
    // is stored and both requirement flags are cleared.
    if (facts_.lastImageWidth > 0 && facts_.lastImageHeight > 0)
        return storeExportFolderAndSize(s, facts_.folder.c_str(), facts_.lastImageWidth, facts_.lastImageHeight, false,
                                        false);
    VM_RETURN_IF_FAILED(s->SetString(u"calexFolder", facts_.folder.c_str()));
    VM_RETURN_IF_FAILED(s->SetUInt32(u"calexRequiresUndistortPrincipal", 0));
    return s->SetUInt32(u"calexRequiresEqualResolution", 0);
}

// The pointer belongs to facts_.versions, so it is good only while the panel lives and is not
// filled again. Null stands for "no usable version".
const char16_t* ModelExportPanel::chosenVersionId() const
{
    if (!store_ || facts_.versions.empty())
        return nullptr;
    // The fallback for a missing key is the last version, the same one that writeFacts stores.
    const std::int32_t index = store_->GetInt32(kModelExportVersionKey,
                                                static_cast<std::int32_t>(facts_.versions.size() - 1));
    // The sign is tested before the cast, which would turn -1 into a huge number. A stale index is
    // not moved to a valid one: with three versions, an index of 3 gives null.
    if (index < 0 || static_cast<std::size_t>(index) >= facts_.versions.size())
        return nullptr;
    return facts_.versions[static_cast<std::size_t>(index)].versionId.c_str();
}

// Clears `out` first, so S_FALSE from a panel without a texture choice comes with an empty string.
// A failure of the choice passes through and stops createPanelModelExportRequest.
HRESULT ModelExportPanel::chosenTextureExtension(std::u16string& out) const
{
    out.clear();
    if (!textureChoice_)
        return S_FALSE;
    return textureChoice_->chosenExtension(out);
}

HRESULT ModelExportPanel::readCameraRecord(CalibrationExportRecord& out, IProgressReportCallback* progress) const
{
    if (!store_)
        return E_FAIL;
    ExportFormat format;
    const bool withCameras = facts_.capabilities.cameras && store_->GetBool(u"MvsMeshExportCameras", false);
    format.flags[kFormatUndistortImages] = withCameras ? 1 : 0;
    return readCalibrationExportSettings(store_.get(), format, out, progress);
}

// The result borrows its texts: the version id points into facts_ and the texture extension into
// the caller's string. It has to be used before either of them changes or goes away.
ModelExportChoice ModelExportPanel::exportChoice(const std::u16string& textureExtension,
                                                 bool haveTextureExtension) const
{
    ModelExportChoice choice;
    choice.capabilities = facts_.capabilities;
    choice.versionId = chosenVersionId();
    // Null, not an empty string, tells the reader of the choice that no extension was chosen.
    choice.textureExtension = haveTextureExtension ? textureExtension.c_str() : nullptr;
    choice.modelTextured = facts_.modelTextured;
    choice.modelCoordinateSystem = facts_.modelCoordinateSystem;
    choice.georeferenced = facts_.georeferenced;
    return choice;
}

// Expects the new value to be in the store already, since the key is all it receives. A failure to
// remember the edit is dropped so that the page stays usable; the value in store_ still counts for
// this export.
HRESULT ModelExportPanel::onModelExportSettingChanged(const char16_t* key)
{
    if (!key || !store_)
        return E_INVALIDARG;
    (void)rememberModelExportSetting(store_.get(), userStore_.get(), facts_.extension.c_str(), key);
    // A missing key reads as true, so the warning appears only when the edit leaves the box
    // explicitly off.
    if (sameKey(key, kModelExportInfoFileKey) && !store_->GetBool(key, true))
        (void)showKindMessageBox(services_, kInfoFileOffWarning, kModelExportDialogTitle, kInfoFileOffWarningHeight,
                                 false, 0, kBoxClose);
    // Both choices are told of each key, not just their own; telling which ones concern them is
    // left to the choices.
    if (cameraChoice_)
        cameraChoice_->onKeyChanged(key);
    if (textureChoice_)
        textureChoice_->onKeyChanged(key);
    return S_OK;
}

HRESULT ModelExportPanel::onRowChanged(const char16_t* key, std::uint32_t /*rowId*/)
{
    // A change without a key is passed over with S_OK, whereas the method called here would answer
    // E_INVALIDARG.
    return key ? onModelExportSettingChanged(key) : S_OK;
}

// The version row has no entries in its table because they depend on the format. This answers the
// two query kinds the list needs, its choices and the text of a value, and leaves others with
// S_FALSE.
HRESULT ModelExportPanel::answerVersionQuery(RowQuery& query) const
{
    if (query.kind == kRowQueryFillChoices) {
        // The result pointer is untyped; for this query kind the asker must have put an
        // IComboFiller there.
        auto* filler = static_cast<IComboFiller*>(query.result);
        if (!filler)
            return E_POINTER;
        VM_RETURN_IF_FAILED(filler->clearItems());
        // The value attached to an item is its position in facts_.versions, the same number that
        // chosenVersionId later reads from the store.
        for (std::size_t i = 0; i < facts_.versions.size(); ++i)
            VM_RETURN_IF_FAILED(filler->addItem(facts_.versions[i].displayText.c_str(), static_cast<std::int32_t>(i)));
        return S_OK;
    }
    if (query.kind == kRowQueryValueText) {
        const std::int32_t index = query.value;
        // A stored index may come from a longer list. With three versions, 5 is shown as the
        // undefined text and not treated as an error.
        if (index < 0 || static_cast<std::size_t>(index) >= facts_.versions.size())
            return answerRowQueryText(query, kUndefinedChoiceText);
        return answerRowQueryText(query, facts_.versions[static_cast<std::size_t>(index)].displayText.c_str());
    }
    return S_FALSE;
}

// S_FALSE means "not answered here". A query on the version key is settled by answerVersionQuery
// alone and does not reach the image choices; other keys are tried in turn.
HRESULT ModelExportPanel::answerRowQuery(RowQuery& query)
{
    if (sameKey(query.key, kModelExportVersionKey))
        return answerVersionQuery(query);
    if (query.kind == kRowQueryChildRows && sameKey(query.key, kUndistortedImageRowsKey)) {
        if (!query.result)
            return E_POINTER;
        // The pointer is written even when there are no rows, so the asker finds null together
        // with S_FALSE and not an old table.
        const SettingsRowTable* rows = hooks_.undistortedImageRows ? hooks_.undistortedImageRows(store_.get())
                                                                   : nullptr;
        *static_cast<const SettingsRowTable**>(query.result) = rows;
        return rows ? S_OK : S_FALSE;
    }
    // The texture choice is asked before the camera choice. Any answer other than S_FALSE ends the
    // search, a failure included, so an error in the first is not covered up by the second.
    for (ModelExportImageChoice* choice : {textureChoice_.get(), cameraChoice_.get()}) {
        if (!choice)
            continue;
        const HRESULT answered = choice->answerRowQuery(query);
        if (answered != S_FALSE)
            return answered;
    }
    return S_FALSE;
}

HRESULT ModelExportPanel::onPanelEvent(IStackPanel* /*panel*/, std::uint32_t code, void* data, bool* /*redraw*/)
{
    // The event code is the only evidence of what `data` points to, so the cast below depends on
    // this test. Other events are left to the caller with S_FALSE.
    if (code != kAppEventRowQuery || !data)
        return S_FALSE;
    return answerRowQuery(*static_cast<RowQuery*>(data));
}

HRESULT createModelExportPanel(const AppServices& services, const ModelExportPanelFacts& facts,
                               const ModelExportPanelHooks& hooks, ModelExportPanel** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The non-throwing new gives null when memory runs out, which becomes an HRESULT here. Filling
    // is a step apart from construction because it can fail with a code; the holder then releases
    // the panel and `out` stays null.
    Holder<ModelExportPanel> panel(new (std::nothrow) ModelExportPanel);
    if (!panel)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(panel->fill(services, facts, hooks));
    return panel.copyTo(out);
}

namespace {

// ImageFormatChoice as the panel sees it.
class EncoderImageChoice final : public ModelExportImageChoice {
public:
    explicit EncoderImageChoice(ImageFormatChoiceServices services) : choice_(std::move(services)) {}

    HRESULT fill(IPropertySet* store, const char16_t* imageKey, const char16_t* pixelKey) override
    {
        return choice_.fill(store, imageKey, pixelKey, false);
    }
    // The panel's interface returns nothing for a key change, so the choice's result ends here.
    void onKeyChanged(const char16_t* key) override { (void)choice_.onKeyChanged(key); }
    HRESULT answerRowQuery(RowQuery& query) override { return choice_.onRowQuery(query); }
    HRESULT chosenExtension(std::u16string& out) override
    {
        ImageEncoderEntry image{};
        PixelFormatEntry pixel{};
        // Called for its result: a selection that cannot be resolved fails here, before an
        // extension is taken. The two entries serve only this call.
        VM_RETURN_IF_FAILED(choice_.getChosenFormats(image, pixel));
        return answerOutOfMemory([&] {
            out = choice_.chosenExtension();
            return S_OK;
        });
    }

private:
    ImageFormatChoice choice_;
};

} // namespace

// make_unique can throw, so the caller has to guard the call; ModelExportPanel::fill does so by
// running its hook inside answerOutOfMemory.
std::unique_ptr<ModelExportImageChoice> makeModelExportImageChoice(const AppServices& services)
{
    return std::make_unique<EncoderImageChoice>(ImageFormatChoiceServices::of(services));
}

} // namespace vm
