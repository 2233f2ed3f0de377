/*
 * Runs two export commands, one for a fly-through video and one for an image of the current view.
 * Each shows a settings dialog over a constant row table and the user store, then a save dialog,
 * and finally posts a task built from the chosen folder, name and file type. The image command
 * first collects the model, its component, the view camera and the selected camera in a
 * SnapshotSetup, which the task takes over. S_OK means go on, S_FALSE means the user or a missing
 * precondition ended the command quietly, and a failure code is passed up.
 */
#include "applications/ui/panels/render_export_commands.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/exports/flythrough_task.h"
#include "applications/app/jobs/exports/snapshot_task.h"
#include "applications/core/base/string_object.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/document/component/component.h"
#include "applications/ui/panels/file_picker.h"
#include "applications/ui/panels/gpu_selection_panel.h"
#include "applications/ui/panels/presenter_file_backend.h"
#include "applications/ui/panels/settings_row_makers.h"
#include "platform/registry.h"

#include <string>
#include <utility>

namespace vm {

namespace {

using row_makers::entry;
using row_makers::table;
using row_makers::valueRow;
using row_makers::yesNoRow;

constexpr std::uint32_t kMessageHeight = 180;

// --- The fly-through's rows ----------------------------------------------------

enum FlythroughRowId : std::uint32_t {
    // The ids after this one count up by one, ending at 0x2409 for the random colour row, so a new
    // id put in the middle renumbers those behind it. The snapshot rows start at 0x2410, which
    // leaves room for six more here.
    kFlyRowType = 0x2400,
    kFlyRowShading,
    kFlyRowColour,
    kFlyRowResolution,
    kFlyRowBitRate,
    kFlyRowFps,
    kFlyRowFramesBetween,
    kFlyRowMaxFrames,
    kFlyRowBackground,
    kFlyRowRandomColour,
};

// Builds an integer choice whose selectable values come from a nested table. The fallback is text
// but has to spell the number of one of the entries: "8000000" for the bit rate picks the entry
// labelled "8000 kbps".
constexpr SettingsRow choiceRow(RowText label, const char16_t* key, std::uint32_t id, RowText fallback,
                                RowText description, const SettingsRowTable* entries)
{
    SettingsRow row = valueRow(kRowIntegerChoice, label, key, id, 0, fallback, description);
    // The row holds a pointer to the entries, not a copy, so the nested table needs static
    // storage, as the constexpr tables at namespace scope have.
    row.children = entries;
    return row;
}

// Builds a signed integer row with limits on both sides; the fallback should lie within them, as
// 20 does in 1 to 100 for the frames between images.
constexpr SettingsRow rangeRow(RowText label, const char16_t* key, std::uint32_t id, RowText fallback,
                               RowText description, std::int32_t minimum, std::int32_t maximum)
{
    SettingsRow row = valueRow(kRowSignedInteger, label, key, id, 0, fallback, description);
    row.minimum = RowNumber::of(minimum);
    row.maximum = RowNumber::of(maximum);
    return row;
}

constexpr SettingsRow kFlyTypes[] = {entry(u"composite 4-views", 0), entry(u"composite colored(textured)", 1),
                                     entry(u"colored(textured)", 2), entry(u"shaded", 3)};
constexpr SettingsRowTable kFlyTypeTable = table(kFlyTypes);
constexpr SettingsRow kFlyShadings[] = {entry(u"Smooth", 0), entry(u"Flat", 1), entry(u"Flat wireframe", 2)};
constexpr SettingsRowTable kFlyShadingTable = table(kFlyShadings);
constexpr SettingsRow kFlyColours[] = {entry(u"Texturing", 0), entry(u"Coloring", 1)};
constexpr SettingsRowTable kFlyColourTable = table(kFlyColours);
constexpr SettingsRow kFlyResolutions[] = {entry(u"SVGA 800x600", 0), entry(u"720p HD ready", 1),
                                           entry(u"1080p Full HD", 2), entry(u"4K", 3), entry(u"8K", 4)};
constexpr SettingsRowTable kFlyResolutionTable = table(kFlyResolutions);
// The number beside each label is the rate in bits per second. The sizes in the labels follow from
// it: 400000 bits over 60 seconds are 24000000 bits, or 3 MB a minute. The pixel sizes are only
// advice, because the resolution has its own row and choosing a rate does not change it.
constexpr SettingsRow kFlyBitRates[] = {
    entry(u"320x240 pixels 400 kbps 3MB / minute", 400000),
    entry(u"480x270 pixels 700 kbps 5MB / minute", 700000),
    entry(u"1024x576 pixels 1500 kbps 11MB / minute", 1500000),
    entry(u"1280x720 pixels 2500 kbps 19MB / minute", 2500000),
    entry(u"1920x1080 pixels 4000 kbps 30MB / minute", 4000000),
    entry(u"8000 kbps", 8000000),
    entry(u"12000 kbps", 12000000),
    entry(u"16000 kbps", 16000000),
    entry(u"20000 kbps", 20000000),
    entry(u"24000 kbps", 24000000),
};
constexpr SettingsRowTable kFlyBitRateTable = table(kFlyBitRates);
constexpr SettingsRow kFlyFps[] = {entry(u"1 fps", 1),   entry(u"2 fps", 2),   entry(u"5 fps", 5),
                                   entry(u"10 fps", 10), entry(u"25 fps", 25), entry(u"30 fps", 30),
                                   entry(u"45 fps", 45), entry(u"60 fps", 60)};
constexpr SettingsRowTable kFlyFpsTable = table(kFlyFps);

// A row here ties together a store key, a row id and a default. The defaults give a textured
// composite at 1080p, 25 fps and 8000000 bits per second.
constexpr SettingsRow kFlythroughRows[] = {
    choiceRow(u"Type", kFlyoverTypeKey, kFlyRowType, u"1", u"type", &kFlyTypeTable),
    choiceRow(u"Shading type", kFlyoverShadingKey, kFlyRowShading, u"0", u"Shading algorithm", &kFlyShadingTable),
    choiceRow(u"Coloring type", kFlyoverColourKey, kFlyRowColour, u"0",
              u"Source used to calculate base color of a pixel", &kFlyColourTable),
    choiceRow(u"Resolution", kFlyoverResolutionKey, kFlyRowResolution, u"2", u"resolution", &kFlyResolutionTable),
    choiceRow(u"Bit-rate", kFlyoverBitRateKey, kFlyRowBitRate, u"8000000", u"bit rate", &kFlyBitRateTable),
    choiceRow(u"fps", kFlyoverFpsKey, kFlyRowFps, u"25", u"fps", &kFlyFpsTable),
    rangeRow(u"Number of frames between images", kFlyoverFramesBetweenKey, kFlyRowFramesBetween, u"20",
             u"Number of frames between 2 neighboring images in the animation", 1, 100),
    rangeRow(u"Max frames count", kFlyoverMaxFramesKey, kFlyRowMaxFrames, u"1000000",
             u"Maximal number of frames in a flyover video", 10, 1000000000),
    valueRow(kRowColour, u"Background color", kFlyoverBackgroundKey, kFlyRowBackground, 0, u"0xFFFFFFFF",
             u"Background color of a flyover video"),
    yesNoRow(u"Random part color", kFlyoverRandomColourKey, kFlyRowRandomColour, false,
             u"Use different random color for every part"),
};
constexpr SettingsRowTable kFlythroughTable = table(kFlythroughRows);

// --- Render image's rows -------------------------------------------------------

enum SnapshotRowId : std::uint32_t {
    kShotRowType = 0x2410,
    kShotRowResolution,
    kShotRowShading,
    kShotRowColour,
    kShotRowBackground,
    kShotRowRandomColour,
};

// Lets the tables below name their labels by string id, where the fly-through rows pass literal
// text.
constexpr RowText id(std::uint32_t stringId) { return RowText::id(stringId); }

// The entries are listed by stored value 2, 1, 0, 3, so position and value differ. The default "2"
// of the type row therefore selects the first entry listed, and reordering the list does not alter
// what a stored value means.
constexpr SettingsRow kShotTypes[] = {entry(id(3406), 2), entry(id(3407), 1), entry(id(3408), 0), entry(id(3409), 3)};
constexpr SettingsRowTable kShotTypeTable = table(kShotTypes);
constexpr SettingsRow kShotResolutions[] = {entry(id(3410), 0), entry(id(3411), 1), entry(id(3412), 2),
                                            entry(id(3413), 3), entry(id(3414), 4), entry(id(3415), 5)};
constexpr SettingsRowTable kShotResolutionTable = table(kShotResolutions);
constexpr SettingsRow kShotShadings[] = {entry(id(3401), 0), entry(id(3402), 1), entry(id(3403), 2)};
constexpr SettingsRowTable kShotShadingTable = table(kShotShadings);
constexpr SettingsRow kShotColours[] = {entry(id(3404), 0), entry(id(3405), 1)};
constexpr SettingsRowTable kShotColourTable = table(kShotColours);

constexpr SettingsRow kSnapshotRows[] = {
    choiceRow(id(3416), kSnapshotTypeKey, kShotRowType, u"2", id(3417), &kShotTypeTable),
    choiceRow(id(3418), kSnapshotResolutionKey, kShotRowResolution, u"1", id(3419), &kShotResolutionTable),
    choiceRow(id(3420), kSnapshotShadingKey, kShotRowShading, u"0", id(3421), &kShotShadingTable),
    choiceRow(id(3422), kSnapshotColourKey, kShotRowColour, u"0", id(3423), &kShotColourTable),
    valueRow(kRowColour, id(3424), kSnapshotBackgroundKey, kShotRowBackground, 0, u"0xFFFFFFFF", id(3425)),
    yesNoRow(id(3426), kSnapshotRandomColourKey, kShotRowRandomColour, false, id(3427)),
};
constexpr SettingsRowTable kSnapshotTable = table(kSnapshotRows);

// --- The dialogs ---------------------------------------------------------------

struct FileType {
    // The position in an array of these matters as much as the content: the save dialog answers
    // with an index into it. The extension is also the text remembered in the registry.
    const char16_t* extension;
    const char16_t* description;
};

// The index chosen here is compared with kRenderOutputWmv and handed unchanged to
// createFlyThroughTask, so the order has to stay in step with the output types that the task
// understands.
constexpr FileType kFlythroughTypes[] = {
    {u"wmv", u"Windows Media Video (WMV)"},
    {u"mp4", u"MPEG-4 Video File (mp4)"},
    {u"png", u"Portable Network Graphics (PNG) Image per frame"},
    {u"jpg", u"JPG/JPEG Format (JPG) Image per frame"},
};
// runRenderImageCommand takes index 0 as PNG and the other one as JPEG; a third type would need
// its own case there.
constexpr FileType kSnapshotTypes[] = {
    {u"png", u"Portable Network Graphics (PNG)"},
    {u"jpg", u"JPG/JPEG Format (JPG)"},
};

// Returns a copy, made before the StringHolder that may own the found text is destroyed. The
// fallback must not be null, since it becomes the result when nothing is loaded.
std::u16string localised(std::uint32_t stringId, const char16_t* fallback)
{
    StringHolder text;
    const char16_t* found = loadLocalizedString(stringId, text, fallback);
    return found ? found : fallback;
}

// Null when the services carry no settings. Both commands test for that only after the settings
// dialog was accepted, and then end with E_FAIL.
IPropertySet* userStore(const AppServices& services)
{
    return services.settings ? services.settings->userSettings() : nullptr;
}

// Pairs of a string id and the text used when that id yields nothing.
struct DialogTexts {
    std::uint32_t title;
    const char16_t* titleText;
    std::uint32_t heading;
    const char16_t* headingText;
    std::uint32_t description;
    const char16_t* descriptionText;
};

// S_OK after OK, S_FALSE after Cancel, else the dialog's failure.
HRESULT showSettingsDialog(PanelDialogRunner& dialogs, IPropertySet* store, const SettingsRowTable& rows,
                           const DialogTexts& texts)
{
    Holder<RenderSettingsPanel> panel(new (std::nothrow) RenderSettingsPanel(store, rows));
    if (!panel)
        return E_OUTOFMEMORY;
    // The request below takes bare pointers into these three strings, so they must be named locals
    // that live until run returns; the c_str() of a temporary would dangle.
    const std::u16string title = localised(texts.title, texts.titleText);
    const std::u16string heading = localised(texts.heading, texts.headingText);
    const std::u16string description = localised(texts.description, texts.descriptionText);
    PanelDialogRequest request;
    request.templateId = kPanelDialogTemplateOkCancel;
    request.title = title.c_str();
    request.heading = heading.c_str();
    request.description = description.c_str();
    request.source = panel.get();
    request.flags = kPanelDialogPanelFlags;
    return dialogs.run(request);
}

// The last two members are names of stored values, not paths or extensions: one for the folder,
// one for the file type. Each export has its own pair, so the two do not overwrite each other's
// last choice.
struct SaveDialogValues {
    std::uint32_t title;
    const char16_t* titleText;
    const char16_t* defaultName;
    const char16_t* folderValue;
    const char16_t* typeValue;
};

struct SaveChoice {
    std::u16string folder;
    std::u16string name;
    std::uint32_t type = 0;
};

// N comes from the array itself, so the bounds check on the chosen index follows the table when a
// type is added. The choice is filled in only after the dialog was accepted.
template <std::size_t N>
HRESULT showSaveDialog(const AppServices& services, IFileDialogPresenter& files, const SaveDialogValues& values,
                       const FileType (&types)[N], SaveChoice& choice)
{
    PresenterFileBackend backend(files);
    ExportFileDialog dialog(backend, services);
    dialog.setSaveMode();
    dialog.title = localised(values.title, values.titleText);
    dialog.defaultName = values.defaultName;
    dialog.folderValueName = values.folderValue;
    dialog.extensionValueName = values.typeValue;
    // Filters are added in array order, which is what makes the dialog's filter index usable as an
    // index into types. One refused filter ends the export before the dialog opens.
    for (const FileType& type : types)
        VM_RETURN_IF_FAILED(dialog.addFileTypeFilter(type.extension, type.description));
    if (!dialog.showFileDialog(false))
        return S_FALSE;
    choice.folder = dialog.chosenFolder();
    choice.name = dialog.chosenName();
    // An index of N or more is still returned with S_OK, it is just not remembered, so the callers
    // check the range themselves. Index 1 of the fly-through types stores "mp4".
    choice.type = dialog.chosenFilterIndex();
    // The dialog keeps the type only when it checks the name; these keep
    // it always, so the next export starts with the same type.
    if (choice.type < N)
        (void)writeAppRegistryString(values.typeValue, types[choice.type].extension, RegistryHive::CurrentUser);
    return S_OK;
}

// The window's own post function takes precedence over the processing queue. With neither of them
// the task is not started and the caller gets E_UNEXPECTED.
HRESULT post(const AppServices& services, const RenderExportWindow& window, ITask* task)
{
    if (window.post)
        return window.post(task);
    return services.queues ? services.queues->postProcessingTask(task) : E_UNEXPECTED;
}

void showBox(const AppServices& services, std::uint32_t text)
{
    (void)showMessageBoxKind(services, text, kProgramNameText, kBoxClose, kMessageHeight);
}

// --- Render image's view -------------------------------------------------------

// The current selection's camera set, null when it holds none.
Holder<ICameraSet> selectedCameras(IComponentList* components)
{
    // Each step runs only if the one before succeeded and gave an object. A held object that is no
    // camera set resets the result to null, so callers see one kind of "no selection".
    Holder<ISelectionHolder> holder;
    Holder<IUnknown> current;
    Holder<ICameraSet> set;
    if (components && SUCCEEDED(components->getSelectionHolder(holder.put())) && holder &&
        SUCCEEDED(holder->Get(current.put())) && current &&
        FAILED(queryHeldObject(current.get(), ICameraSet::IID_, reinterpret_cast<void**>(set.put()))))
        set = Holder<ICameraSet>();
    return set;
}

// The view's camera, the selected camera and the model node's placement;
// S_OK with a null camera when there is no view.
HRESULT findSnapshotView(const AppServices& services, const RenderExportWindow& window, IModelDocument* model,
                         IComponent* component, SnapshotSetup& setup)
{
    Holder<IViewCamera> camera;
    // A window without a view callback is treated like a view that answered S_FALSE: the function
    // returns S_OK and leaves the camera null, which the command turns into a message. Only a real
    // failure code is passed on.
    const HRESULT view = window.viewCamera ? window.viewCamera(camera.put()) : S_FALSE;
    if (view != S_OK || !camera)
        return FAILED(view) ? view : S_OK;
    Holder<IComponentEntry> current;
    // The component list is used unchecked here, because findSnapshotModel has already ended the
    // command when there is none.
    VM_RETURN_IF_FAILED(services.components->getComponent(-1, current.put()));
    const Holder<ICameraSet> selection = selectedCameras(services.components.get());
    setup.selectedCamera = selectedSnapshotCamera(selection.get(), current.get(), component->getCameraCount());
    VM_RETURN_IF_FAILED(
        readModelNodeTransform(services.views ? services.views->renderScene() : nullptr, model, setup.node));
    // Set last, so a failure in the steps above leaves setup.camera null and a camera in the setup
    // means the rest of the view was read too.
    setup.camera = std::move(camera);
    return S_OK;
}

// The active model and its component; S_FALSE after the message when there
// is no active model, S_FALSE with no component when it is not found.
HRESULT findSnapshotModel(const AppServices& services, SnapshotSetup& setup)
{
    Holder<IComponentItem> item;
    if (!services.components || FAILED(services.components->getActiveItem(item.put())) || !item) {
        showBox(services, kSnapshotNoModelText);
        return S_FALSE;
    }
    // From here on the result is S_OK even if the model, its entry or its component cannot be had;
    // setup.component then stays null. The command still shows both dialogs in that case and ends
    // with S_FALSE instead of posting a task.
    if (FAILED(activeModelDocument(services.components.get(), setup.model.put())) || !setup.model)
        return S_OK;
    GUID componentId{};
    setup.model->getComponentId(&componentId);
    Holder<IComponentEntry> entry;
    if (SUCCEEDED(services.components->findComponentEntryById(componentId, entry.put())) && entry)
        (void)entry->getComponent(setup.component.put());
    return S_OK;
}

} // namespace

// Both references are to constant tables with static storage, so they stay valid for the whole
// run.
const SettingsRowTable& flythroughSettingsRows() { return kFlythroughTable; }
const SettingsRowTable& snapshotSettingsRows() { return kSnapshotTable; }

// The rows need no reaction to events, so nothing is redrawn; redraw may be null.
HRESULT RenderSettingsPanel::onPanelEvent(IStackPanel*, std::uint32_t, void*, bool* redraw)
{
    if (redraw)
        *redraw = false;
    return S_OK;
}

// Takes no action for any button. Whether the user accepted is learnt from the dialog runner's
// result in showSettingsDialog.
bool RenderSettingsPanel::onPanelButton(IStackPanel*, std::int32_t, HRESULT* result)
{
    if (result)
        *result = S_OK;
    return false;
}

HRESULT exportFlyThroughCommand(const AppServices& services, const RenderExportWindow& window)
{
    // Tested before the first dialog, so the user does not fill in settings that could not be
    // followed by a save dialog.
    if (!window.dialogs || !window.files)
        return E_UNEXPECTED;
    const HRESULT answer = showSettingsDialog(*window.dialogs, userStore(services), kFlythroughTable,
                                              {kFlythroughTitleId, u"Compute flythrough video", kFlythroughHeadingId,
                                               u"Flythrough input cameras views video", kFlythroughDescriptionId,
                                               u"Flythrough video settings"});
    // Success codes other than S_OK are folded into S_FALSE, so a cancelled dialog is not reported
    // as an error.
    if (answer != S_OK)
        return FAILED(answer) ? answer : S_FALSE;
    if (!userStore(services))
        return E_FAIL;
    SaveChoice choice;
    const HRESULT saved = showSaveDialog(services, *window.files,
                                         {kFlythroughSaveTitleId, u"Save Flythrough Video", u"flyOverVideo",
                                          u"exportFlyOverVideoPath", u"exportFlyOverVideoExtension"},
                                         kFlythroughTypes, choice);
    if (saved != S_OK)
        return saved;
    if (choice.type >= std::size(kFlythroughTypes))
        return S_FALSE;
    // This test follows the save dialog, so "wmv" has already been remembered as the last type
    // when the message appears. No task is created for it.
    if (choice.type == kRenderOutputWmv) {
        showBox(services, kWmvNotWrittenText);
        return E_NOTIMPL;
    }
    Holder<ITask> task;
    // Only the file choice and the type are passed as arguments; the row values were edited in the
    // user store, which is reached through services.
    VM_RETURN_IF_FAILED(createFlyThroughTask(task.put(), services, choice.folder.c_str(), choice.name.c_str(),
                                             choice.type, window.flythroughParts));
    return post(services, window, task.get());
}

HRESULT runRenderImageCommand(const AppServices& services, const RenderExportWindow& window)
{
    SnapshotSetup setup;
    const HRESULT found = findSnapshotModel(services, setup);
    if (found != S_OK)
        return found;
    // The view is looked up before any dialog, so a missing one is reported before the user has
    // chosen settings and a file name. Without a component the lookup is skipped, as it needs the
    // component's camera count.
    if (setup.component) {
        VM_RETURN_IF_FAILED(findSnapshotView(services, window, setup.model.get(), setup.component.get(), setup));
        if (!setup.camera) {
            showBox(services, kSnapshotNoViewText);
            return S_FALSE;
        }
    }
    if (!window.dialogs || !window.files)
        return E_UNEXPECTED;
    const HRESULT answer = showSettingsDialog(*window.dialogs, userStore(services), kSnapshotTable,
                                              {kSnapshotTitleId, u"Render image", kSnapshotHeadingId,
                                               u"Render current view to an image.", kSnapshotDescriptionId,
                                               u"Render settings"});
    if (answer != S_OK)
        return FAILED(answer) ? answer : S_FALSE;
    if (!userStore(services))
        return E_FAIL;
    SaveChoice choice;
    const HRESULT saved = showSaveDialog(
        services, *window.files,
        {kSnapshotSaveTitleId, u"Save Snapshot", u"snapshot", u"exportSnapshotPath", u"exportSnapshotExtension"},
        kSnapshotTypes, choice);
    if (saved != S_OK)
        return saved;
    if (choice.type >= std::size(kSnapshotTypes))
        return E_UNEXPECTED;
    setup.format = choice.type == 0 ? kSnapshotPng : kSnapshotJpeg;
    // Without the model's component there is no view camera for a task.
    if (!setup.component || !setup.camera)
        return S_FALSE;
    // The strings are moved, so choice.folder and choice.name must not be read after this; the
    // type was already turned into setup.format.
    setup.folder = std::move(choice.folder);
    setup.name = std::move(choice.name);
    Holder<ITask> task;
    // The setup is handed over whole, with the model, component and camera it holds, so nothing
    // may use it after this call.
    VM_RETURN_IF_FAILED(createSnapshotTask(task.put(), services, std::move(setup), window.snapshotParts));
    return post(services, window, task.get());
}

} // namespace vm
