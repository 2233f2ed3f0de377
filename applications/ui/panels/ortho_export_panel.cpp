/*
 * Describes the settings rows of each ortho format, serves them through a panel, and runs the
 * dialog whose acceptance queues the export. The user settings store links the parts: the rows are
 * bound to its keys, the panel writes helper flags there that decide which conditional rows apply,
 * and the export set-up reads the same store afterwards. The panel must be initialised before it
 * is shown, since its row table depends on the format and kind, and its tile choices on the
 * encoder list. Failures from every stage after the first checks go through tellOrthoExportResult.
 */
#include "applications/ui/panels/ortho_export_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/jobs/ortho/ortho_export_job.h"
#include "applications/app/jobs/ortho/ortho_export_settings.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/ui/panels/export_failure_box.h"
#include "applications/ui/panels/ortho_export_command.h"
#include "applications/ui/panels/settings_row_makers.h"
#include "platform/result_text.h"
#include "platform/wide_text.h"

#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm {

namespace {

using row_makers::entry;
using row_makers::table;
using row_makers::whileRow;
using row_makers::yesNoRow;

// --- Rows ----------------------------------------------------------------------

enum OrthoExportRowId : std::uint32_t {
    // The ids run on from the first, so kRowTileSize is 36013. Inserting an entry in the middle
    // shifts the ids of those after it.
    kRowWorldFile = 36001,
    kRowWorldCondition,
    kRowWorldAxes,
    kRowInfoFile,
    kRowCompression,
    kRowDsmCondition,
    kRowPixelType,
    kRowAppendName,
    kRowBigTiff,
    kRowTileFormat,
    kRowJpegCondition,
    kRowTileQuality,
    kRowTileSize,
};

// Builds a row bound to one settings key; fields not set here keep the defaults of SettingsRow.
// `entries` stays null for a row that has no fixed choices, such as the quality number or the tile
// format, whose choices are filled in at run time.
constexpr SettingsRow valueRow(std::uint16_t type, const char16_t* label, const char16_t* key, std::uint32_t id,
                               const char16_t* fallback, const char16_t* description,
                               const SettingsRowTable* entries = nullptr)
{
    SettingsRow row;
    row.label = label;
    row.key = key;
    row.rowId = id;
    row.type = type;
    row.defaultValue = fallback;
    row.description = description;
    row.children = entries;
    return row;
}

// The number of an entry, not its position, is the value of the choice. The fallback u"1" of the
// row that uses this table therefore means Projected, although Global has the lower number.
constexpr SettingsRow kAxesEntries[] = {entry(u"Projected", 1), entry(u"Global", 0), entry(u"Image", 2)};
constexpr SettingsRowTable kAxesTable = table(kAxesEntries);
constexpr SettingsRow kCompressionEntries[] = {entry(u"None", 0), entry(u"LZW", 1)};
constexpr SettingsRowTable kCompressionTable = table(kCompressionEntries);
// The pixel type row falls back to u"2", which is Altitude here. Reordering the entries changes
// only the list, while renumbering them changes what a stored setting means.
constexpr SettingsRow kPixelEntries[] = {entry(u"Altitude", 2), entry(u"Depth", 1)};
constexpr SettingsRowTable kPixelTable = table(kPixelEntries);
// The values are the edge lengths in pixels themselves, so the fallback u"1024" of the tile size
// row selects 1024x1024 without any mapping.
constexpr SettingsRow kTileSizeEntries[] = {entry(u"128x128", 128),    entry(u"256x256", 256),
                                            entry(u"512x512", 512),    entry(u"768x768", 768),
                                            entry(u"1024x1024", 1024), entry(u"2048x2048", 2048)};
constexpr SettingsRowTable kTileSizeTable = table(kTileSizeEntries);

constexpr SettingsRow kWorldRows[] = {
    valueRow(kRowIntegerChoice, u"World file coordinate system", kOrthoWorldAxesTypeKey, kRowWorldAxes, u"1",
             u"Coordinate system used in export of the world file", &kAxesTable),
};
constexpr SettingsRowTable kWorldTable = table(kWorldRows);

// The world-file rows that open every format's rows.
constexpr SettingsRow kWorldFileRow = yesNoRow(
    u"Export world file", kOrthoWorldFileKey, kRowWorldFile, true,
    u"The world file contains an affine transformation that describes the location, scale and rotation of "
    u"a map raster");
// The conditions on yes/no keys compare with -1, whereas the JPEG condition below compares with 1,
// because that flag is stored as a plain number. The fallback u"-1" agrees with the world file
// row, which defaults to yes, so the axes choice belongs to the default state.
constexpr SettingsRow kWorldAxesBlock = whileRow(kOrthoWorldFileKey, kRowWorldCondition, -1, u"-1", &kWorldTable);
constexpr SettingsRow kInfoFileRow = yesNoRow(
    u"Export projection parameters file", kOrthoInfoFileKey, kRowInfoFile, false,
    u"Export a file containing transformation matrices among ortho image, global coordinate system, and "
    u"world coordinate system, it also contains the box definition, image resolution, coordinate system "
    u"definition etc.");

constexpr SettingsRow kPixelRows[] = {
    valueRow(kRowIntegerChoice, u"Pixel type", kOrthoPixelTypeKey, kRowPixelType, u"2", u"Value encoded in every pixel",
             &kPixelTable),
};
constexpr SettingsRowTable kPixelRowTable = table(kPixelRows);
// Holds the pixel type choice, which only concerns a surface model. The key it tests is not a row
// the user can change: getPanelRowTable writes it from the kind of export.
constexpr SettingsRow kSurfaceModelRows = whileRow(kOrthoExportDsmKey, kRowDsmCondition, -1, u"0", &kPixelRowTable);

// Compression and BigTIFF appear only in this table; the other rows are shared with the plain
// image formats.
constexpr SettingsRow kTiffRows[] = {
    kWorldFileRow,
    kWorldAxesBlock,
    kInfoFileRow,
    valueRow(kRowIntegerChoice, u"Compression", kOrthoCompressionKey, kRowCompression, u"0", u"Compression algorithm",
             &kCompressionTable),
    kSurfaceModelRows,
    yesNoRow(u"Append a name to the file name", kOrthoAppendNameKey, kRowAppendName, false,
             u"Append an ortho projection name to the file name"),
    yesNoRow(u"Export as BigTIFF", kOrthoBigTiffKey, kRowBigTiff, false,
             u"Use this option to export TIFF files bigger than 4GB"),
};
constexpr SettingsRowTable kTiffTable = table(kTiffRows);

constexpr SettingsRow kImageRows[] = {
    kWorldFileRow,
    kWorldAxesBlock,
    kInfoFileRow,
    kSurfaceModelRows,
    yesNoRow(u"Append a name to the file name", kOrthoAppendNameKey, kRowAppendName, false,
             u"Append an ortho projection name to the filename"),
};
constexpr SettingsRowTable kImageTable = table(kImageRows);

// A function rather than a plain valueRow call, because the limits have to be set on the finished
// row. The quality ranges from 10 to 100 and the fallback of 80 lies inside it.
constexpr SettingsRow qualityRow()
{
    SettingsRow row = valueRow(kRowSignedInteger, u"Compression quality", kOrthoPyramidQualityKey, kRowTileQuality,
                               u"80", u"Jpeg image quality");
    row.minimum = RowNumber::of(10);
    row.maximum = RowNumber::of(100);
    return row;
}
constexpr SettingsRow kQualityRows[] = {qualityRow()};
constexpr SettingsRowTable kQualityTable = table(kQualityRows);

// The tile format's choices come from the panel (no entries here).
constexpr SettingsRow kPyramidRows[] = {
    kWorldFileRow,
    kWorldAxesBlock,
    kInfoFileRow,
    kSurfaceModelRows,
    valueRow(kRowIntegerChoice, u"Tile image file format", kOrthoPyramidFormatKey, kRowTileFormat, u"0",
             u"Pyramid image file format"),
    whileRow(kOrthoPyramidIsJpegKey, kRowJpegCondition, 1, u"0", &kQualityTable),
    valueRow(kRowIntegerChoice, u"Tile image resolution (pixels)", kOrthoPyramidTileSizeKey, kRowTileSize, u"1024",
             u"Pyramid image resolution", &kTileSizeTable),
    yesNoRow(u"Append a name to the file name", kOrthoAppendNameKey, kRowAppendName, false,
             u"Append an ortho projection name to a file name"),
};
constexpr SettingsRowTable kPyramidTable = table(kPyramidRows);

// --- Formats -------------------------------------------------------------------

std::u16string_view extensionOf(const ImageEncoderEntry& entry)
{
    std::size_t n = 0;
    while (n < std::size(entry.extension) && entry.extension[n])
        ++n;
    return {entry.extension, n};
}

// Null when there is no settings service, so each caller has to test the result before using it.
IPropertySet* userStore(const AppServices& services)
{
    return services.settings ? services.settings->userSettings() : nullptr;
}

HRESULT listProgramEncoders(GrowableArray<ImageEncoderEntry>& out) { return listImageEncoders(out); }

// Returns a copy, so the text does not depend on the local StringHolder that the lookup works
// with. `fallback` must not be null, as it is the last resort when the lookup returns null.
std::u16string localised(std::uint32_t id, const char16_t* fallback)
{
    StringHolder text;
    const char16_t* found = loadLocalizedString(id, text, fallback);
    return found ? found : fallback;
}

constexpr char16_t kNotSelectedText[] = u"Ortho projection not selected.";
constexpr char16_t kNotKmlReadyText[] =
    u"Please make sure following conditions are met before exporting into KML/KMZ format: <br/><br/> "
    u"<ul><li>All selected projections have their coordinate system set to GPS (WGS 84)</li><li>All rotations "
    u"are set to 0</li></ul> <br/> Alternatively, you can set the projection type to Map and the rest will be "
    u"done automatically. After that, please re-render your projection and try exporting it again.";
constexpr char16_t kNotKmlReadyCaption[] = u"KML/KMZ Export Failed";

} // namespace

const SettingsRowTable& orthoExportTiffRows() { return kTiffTable; }
const SettingsRowTable& orthoExportPyramidRows() { return kPyramidTable; }
const SettingsRowTable& orthoExportImageRows() { return kImageTable; }

// --- The panel -----------------------------------------------------------------

HRESULT OrthoExportPanel::setUp(const ImageEncoderEntry& format, std::int32_t kind, const OrthoEncoderLister& list)
{
    kind_ = kind;
    format_ = format;
    VM_RETURN_IF_FAILED(tileFormats_.setSize(0));
    return list ? list(tileFormats_) : listProgramEncoders(tileFormats_);
}

HRESULT OrthoExportPanel::getPanelSettings(IPropertySet** out) { return copyPanelSettings(userStore(services_), out); }

// Chooses the rows by container: TIFF, then KML/KMZ, and the plain image rows for everything else.
// It also has a side effect on the user store, described at the write below.
const SettingsRowTable* OrthoExportPanel::getPanelRowTable()
{
    // Written before the table is handed out, because the pixel type block tests this key. Without
    // it, an orthophoto export following a surface model export would still find the flag of the
    // earlier one. With no store the write is skipped and the rows are returned all the same.
    if (IPropertySet* store = userStore(services_))
        (void)store->SetBool(kOrthoExportDsmKey, kind_ == kOrthoExportSurfaceModel ? 1 : 0);
    if (format_.container == GUID_ContainerFormatTiff)
        return &kTiffTable;
    if (isKmlFormat(format_.container))
        return &kPyramidTable;
    return &kImageTable;
}

// Only a change of the tile format matters here. The stored index is translated into a JPEG flag,
// since a conditional row can compare a key with a fixed value but cannot know at which index JPEG
// sits. If JPEG is entry 1 and the user picks it, the flag becomes 1 and the quality row applies;
// picking another entry sets it to 0.
HRESULT OrthoExportPanel::onRowChanged(const char16_t* key, std::uint32_t /*rowId*/)
{
    if (!key || std::u16string_view(key) != kOrthoPyramidFormatKey)
        return S_OK;
    IPropertySet* store = userStore(services_);
    if (!store)
        return E_FAIL;
    const std::int32_t index = store->GetInt32(kOrthoPyramidFormatKey, 0);
    // A negative index or one past the end counts as not JPEG. The sign is tested before the cast
    // to unsigned.
    const bool jpeg = index >= 0 && static_cast<std::uint64_t>(index) < tileFormats_.size() &&
                      tileFormats_[static_cast<std::uint64_t>(index)].container == GUID_ContainerFormatJpeg;
    VM_RETURN_IF_FAILED(store->SetUInt32(kOrthoPyramidIsJpegKey, jpeg ? 1u : 0u));
    // Announced from the main queue, after this change has run its course.
    return postSettingChanged(services_, store, kOrthoPyramidIsJpegKey);
}

// Supplies what the static row table leaves open for the tile format: the list of choices and the
// text of the current value. S_FALSE marks a query for another key or of another kind as not
// answered.
HRESULT OrthoExportPanel::answerRowQuery(RowQuery& query)
{
    if (!query.key || std::u16string_view(query.key) != kOrthoPyramidFormatKey)
        return S_FALSE;
    if (query.kind == kRowQueryFillChoices) {
        auto* filler = static_cast<IComboFiller*>(query.result);
        if (!filler)
            return E_POINTER;
        VM_RETURN_IF_FAILED(filler->clearItems());
        // The value of each choice is its index in tileFormats_, the same number that onRowChanged
        // and the value text query use to look the format up again.
        for (std::uint64_t i = 0; i < tileFormats_.size(); ++i) {
            const std::u16string extension(extensionOf(tileFormats_[i]));
            VM_RETURN_IF_FAILED(filler->addItem(extension.c_str(), static_cast<std::int32_t>(i)));
        }
        return S_OK;
    }
    if (query.kind == kRowQueryValueText) {
        // A stored index may not fit the present encoder list; it then shows as "undefined"
        // instead of reading outside the array.
        const bool listed = query.value >= 0 && static_cast<std::uint64_t>(query.value) < tileFormats_.size();
        const std::u16string text = listed ? std::u16string(
                                                 extensionOf(tileFormats_[static_cast<std::uint64_t>(query.value)]))
                                           : u"undefined";
        return answerRowQueryText(query, text.c_str());
    }
    return S_FALSE;
}

HRESULT OrthoExportPanel::onPanelEvent(IStackPanel* /*panel*/, std::uint32_t code, void* data, bool* redraw)
{
    if (redraw)
        *redraw = false;
    if (code != kAppEventRowQuery || !data)
        return S_OK;
    // Answering builds strings, which can run out of memory, so the call is wrapped to give the
    // panel an HRESULT instead of an exception.
    return answerOutOfMemory([&] { return answerRowQuery(*static_cast<RowQuery*>(data)); });
}

bool OrthoExportPanel::onPanelButton(IStackPanel* /*panel*/, std::int32_t /*button*/, HRESULT* result)
{
    if (result)
        *result = S_OK;
    return false;
}

// Sets the panel up and then gives the tile format a starting value. Only a failed set-up or a
// failed write is returned as an error; a missing store is accepted, and the row then relies on
// its fallback.
HRESULT initOrthoExportPanel(OrthoExportPanel& panel, const ImageEncoderEntry& format, std::int32_t kind,
                             const OrthoEncoderLister& list)
{
    VM_RETURN_IF_FAILED(panel.setUp(format, kind, list));
    IPropertySet* store = nullptr;
    Holder<IPropertySet> held;
    if (SUCCEEDED(panel.getPanelSettings(held.put())))
        store = held.get();
    // -1 is no valid index, so as the default of the read it tells a setting that was never made
    // from a stored 0. A choice the user made earlier is left alone.
    if (!store || store->GetInt32(kOrthoPyramidFormatKey, -1) != -1)
        return S_OK;
    const GrowableArray<ImageEncoderEntry>& formats = panel.tileFormats();
    // The setting is an index, so the position of "png" has to be searched for in the list at
    // hand: in a list of bmp, jpg, png the value 2 is stored. If the list has no such entry, the
    // key stays unset.
    for (std::uint64_t i = 0; i < formats.size(); ++i)
        if (extensionOf(formats[i]) == u"png")
            VM_RETURN_IF_FAILED(store->SetInt32(kOrthoPyramidFormatKey, static_cast<std::int32_t>(i)));
    return S_OK;
}

// --- The dialog ----------------------------------------------------------------

HRESULT tellOrthoExportResult(const AppServices& services, HRESULT result)
{
    if (SUCCEEDED(result) || result == E_ABORT)
        return result;
    if (result == kOrthoNotKmlReady) {
        // Not the export's own failure: the projections' state, under its
        // own caption.
        (void)showKindMessageBox(services, kNotKmlReadyText, kNotKmlReadyCaption, kExportFailureBoxHeight, false, 0,
                                 kBoxClose);
        return S_FALSE;
    }
    (void)answerOutOfMemory([&] {
        // A missing selection gets a readable sentence; other codes are shown by the text that
        // belongs to them.
        const std::u16string text = result == kOrthoNotSelected ? kNotSelectedText
                                                                : utf8ToUtf16(resultCodeText(result));
        (void)showExportFailure(services, localised(kOrthoExportCaptionId, u"Export Ortho Projection").c_str(), result,
                                text.c_str());
        return S_OK;
    });
    return S_FALSE;
}

namespace {

HRESULT showOrthoExportDialog(const OrthoExportDialogPorts& ports, OrthoExportPanel& panel)
{
    // The request stores only pointers to these three strings, so they must stay in scope until
    // run returns.
    const std::u16string title = localised(kOrthoExportTitleId, u"Export ortho projection");
    const std::u16string heading = localised(kOrthoExportHeadingId, u"Export ortho projection.");
    const std::u16string description = localised(kOrthoExportDescriptionId, u"Export ortho projection settings");
    PanelDialogRequest request;
    request.templateId = kPanelDialogTemplateOkCancel;
    request.title = title.c_str();
    request.heading = heading.c_str();
    request.description = description.c_str();
    request.source = &panel;
    request.flags = kPanelDialogPanelFlags;
    return ports.dialogs->run(request);
}

// Runs after the settings dialog was accepted, and reads the store only now so that the values set
// there count. The result covers the set-up, the creation of the task and its posting; the export
// itself runs later on the processing queue, and its outcome is not part of this result.
HRESULT queueOrthoExport(const AppServices& services, const char16_t* folder, const char16_t* name,
                         const ImageEncoderEntry& format, std::int32_t kind)
{
    Holder<IPropertySet> store(userStore(services));
    if (!store)
        return E_FAIL;
    std::vector<OrthoExportItem> selected;
    (void)selectedOrthoProjections(services, selected);
    // The result of the selection query is dropped on purpose of the code path: an empty list goes
    // into the set-up, whose answer decides what the user is told.
    OrthoExportSetup setup;
    VM_RETURN_IF_FAILED(setUpOrthoExportFromSettings(setup, store.get(), folder, name, format,
                                                     kind == kOrthoExportSurfaceModel, std::move(selected)));
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createOrthoExportTask(task.put(), services, std::move(setup)));
    return services.queues->postProcessingTask(task.get());
}

} // namespace

// The checks go from cheap to costly and come before any dialog: arguments first, then for KML/KMZ
// the georeferencing of the scene, so the user does not fill in settings for an export that cannot
// start. A missing dialog port is returned as E_UNEXPECTED without a message, unlike the failures
// that follow.
HRESULT runOrthoExportDialog(const AppServices& services, const OrthoExportDialogPorts& ports, const char16_t* folder,
                             const char16_t* name, const ImageEncoderEntry& format, std::int32_t kind)
{
    if (!folder || !name)
        return E_INVALIDARG;
    if (isKmlFormat(format.container) && checkSceneGeoreferenced(services, format) != 0)
        return S_FALSE;
    if (!ports.dialogs)
        return E_UNEXPECTED;
    Holder<OrthoExportPanel> panel(new (std::nothrow) OrthoExportPanel(services));
    if (!panel)
        return E_OUTOFMEMORY;
    // The tile formats and the dialog's own set-up may fail too: told the
    // same way as the export's set-up.
    const HRESULT ready = initOrthoExportPanel(*panel.get(), format, kind, ports.listEncoders);
    if (FAILED(ready))
        return tellOrthoExportResult(services, ready);
    const HRESULT answer = showOrthoExportDialog(ports, *panel.get());
    // Only S_OK means the user accepted. Another success code ends quietly with S_FALSE, while a
    // failure code is reported first.
    if (answer != S_OK)
        return FAILED(answer) ? tellOrthoExportResult(services, answer) : S_FALSE;
    return tellOrthoExportResult(services, queueOrthoExport(services, folder, name, format, kind));
}

// True when the active view shows an ortho projection or a non-empty set of documents is selected.
// The set is only counted, not searched for projections, so this can be true where
// selectedOrthoProjections later finds none.
bool orthoExportTargetShown(const AppServices& services, bool activeViewShowsOrtho)
{
    if (activeViewShowsOrtho)
        return true;
    if (!services.selection)
        return false;
    Holder<ISelectionHolder> holder;
    Holder<IUnknown> current;
    if (FAILED(services.selection->GetSelectionHolder(holder.put())) || !holder || FAILED(holder->Get(current.put())) ||
        !current)
        return false;
    Holder<IDocumentSet> documents;
    return SUCCEEDED(queryHeldObject(current.get(), IDocumentSet::IID_, reinterpret_cast<void**>(documents.put()))) &&
           documents && documents->count() > 0;
}

} // namespace vm
