/*
 * Carries out the selection commands: a table ties each command id to an action and an optional
 * enable rule, and registerSelectionCommands passes that table to the registry. An action gets its
 * services from the host at the moment it runs, so no state is kept between commands. Hide, Show
 * and Show All meet in postHideCameras, which builds one command group and queues it. An action
 * that finds nothing to work on answers S_FALSE rather than an error.
 */
#include "applications/ui/panels/selection_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/alignment/input_edit_command.h"
#include "applications/app/jobs/alignment/lock_group_commands.h"
#include "applications/app/jobs/common/camera_selection.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/command_group.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/ui/command_predicates.h"

#include <utility>

namespace vm {

namespace {

constexpr char16_t kSelectAllHelpPage[] = u"./appbasics/selectallbutton.htm";
constexpr char16_t kInvertHelpPage[] = u"./appbasics/selectallbutton.htm#Invert";
constexpr char16_t kCamerasHelpPage[] = u"./appbasics/multiselect.htm";

// Bit 0 of an input's flags: the input is disabled.
constexpr std::uint32_t kInputFlagDisabled = 0x1;

using HostPtr = std::shared_ptr<SelectionCommandHost>;

// The help page first; the action's result is the command's.
HRESULT helpThen(SelectionCommandHost& host, const char16_t* page, HRESULT (*action)(SelectionCommandHost&))
{
    // Help is optional: without a help host, or when posting the page fails, the action still
    // runs.
    if (std::shared_ptr<HelpPageHost> help = host.helpPages())
        (void)postHelpPage(help, page);
    return action(host);
}

// The image set the user is working on, or null when it is missing or
// empty.
Holder<ICameraSet> selectedImages(SelectionCommandHost& host)
{
    Holder<ICameraSet> images;
    // A failed call, a null set and an empty set all become null, so callers need a single test
    // before they use the images.
    if (FAILED(host.getSelectionOwner(images.put())) || !images || images->count() == 0)
        images.reset();
    return images;
}

bool currentSelectionExists(SelectionCommandHost& host)
{
    const AppServices services(host.context());
    Holder<ISelectionHolder> holder;
    Holder<IUnknown> current;
    // The order of the tests matters, as each one relies on the pointer checked before it. Any
    // current object counts as a selection; what it contains is not looked at.
    return services.components && SUCCEEDED(services.components->getSelectionHolder(holder.put())) && holder &&
           SUCCEEDED(holder->Get(current.put())) && current;
}

HRESULT selectAll(SelectionCommandHost& host) { return postSelectAllCameras(AppServices(host.context())); }

// The host is unused; the parameter is there so that the function fits the table's action type.
HRESULT deselect(SelectionCommandHost&) { return postClearSelection(); }

HRESULT invert(SelectionCommandHost& host) { return postInvertSelection(AppServices(host.context())); }

HRESULT hideOrShow(SelectionCommandHost& host, bool hide)
{
    Holder<ICameraSet> images = selectedImages(host);
    return images ? postHideCameras(AppServices(host.context()), images.get(), hide) : S_FALSE;
}

HRESULT hideCameras(SelectionCommandHost& host) { return hideOrShow(host, true); }

HRESULT showCameras(SelectionCommandHost& host) { return hideOrShow(host, false); }

HRESULT showAllCameras(SelectionCommandHost& host)
{
    const AppServices services(host.context());
    // Works on every input instead of the selection, so hidden cameras need not be selected first.
    // Without a pipeline the count is 0. Like Hide and Show, it also clears the selection, because
    // postHideCameras does.
    ISfmPipeline* frontEnd = services.stores ? services.stores->sfmPipeline() : nullptr;
    Holder<ICameraSet> all;
    VM_RETURN_IF_FAILED(allInputsCameraSet(frontEnd ? frontEnd->getInputCount() : 0, all.put()));
    return postHideCameras(services, all.get(), false);
}

// Every selected image must be a camera of the current component; the
// lock function then locks them under a new group, or unlocks them when
// all are locked already.
HRESULT lockImages(SelectionCommandHost& host)
{
    Holder<ICameraSet> images = selectedImages(host);
    // The shortcut has no enable rule in the table, so it can be run at any time and has to test
    // its own conditions.
    if (!images || !hasCurrentComponent(host.context()))
        return S_FALSE;
    return lockCameraSelection(AppServices(host.context()), images.get());
}

HRESULT disableImages(SelectionCommandHost& host)
{
    Holder<ICameraSet> images = selectedImages(host);
    return images ? postToggleImagesEnabled(AppServices(host.context()), images.get()) : S_FALSE;
}

// Only with a component and the tie points shown.
HRESULT pointLassoShortcut(SelectionCommandHost& host)
{
    const AppServices services(host.context());
    // Checked at run time because this command has no enable rule either. A missing service counts
    // the same as a missing component or hidden tie points: the lasso is not started.
    if (!services.components || services.components->getComponentCount() < 1 || !services.views ||
        !services.views->getSceneSwitch(SceneSwitch::TiePoints))
        return S_FALSE;
    return host.startPointLasso();
}

// Every input of `images` has its disabled bit set (an input that cannot
// be read ends the walk as not disabled).
bool allDisabled(ISfmPipeline* frontEnd, ICameraSet* images)
{
    IdSetIterator it;
    // Only bit 0 counts: inputs with flags 1 and 3 give true, while 1 and 2 give false at the
    // second. An empty set would give true, so the caller must rule it out first.
    for (images->begin(it); it.node; it.table->next(it)) {
        Holder<ISfmInput> input;
        if (!frontEnd || FAILED(frontEnd->getInput(it.node->key, input.put())) || !input ||
            (input->getInputFlags() & kInputFlagDisabled) == 0)
            return false;
    }
    return true;
}

// One command: its action and its enable rule; no rule: always enabled.
struct SelectionCommand {
    // The actions and rules are plain function pointers, so a lambda in the table cannot capture
    // anything; what a command needs reaches it through the host.
    std::uint32_t id;
    const char* name;
    HRESULT (*action)(SelectionCommandHost&);
    CommandState (*update)(SelectionCommandHost&);
};

// The rule of Deselect and Invert, which both need an existing selection to act on.
CommandState componentAndSelection(SelectionCommandHost& host)
{
    return CommandState{hasCurrentComponent(host.context()) && currentSelectionExists(host), -1};
}

// The lambdas bind a help page to an action, since an action takes nothing but the host. The last
// three commands have no help page and are entered directly. Rows with a null rule stay enabled,
// so their actions must cope with having no images.
const SelectionCommand kCommands[] = {
    {kCommandSelectAll, "ID_SELECTION_SELECT_ALL",
     [](SelectionCommandHost& host) { return helpThen(host, kSelectAllHelpPage, selectAll); }, nullptr},
    {kCommandDeselect, "ID_SELECTION_DESELECT",
     [](SelectionCommandHost& host) { return helpThen(host, kSelectAllHelpPage, deselect); }, componentAndSelection},
    {kCommandInvertSelection, "ID_SELECTION_INVERT",
     [](SelectionCommandHost& host) { return helpThen(host, kInvertHelpPage, invert); }, componentAndSelection},
    {kCommandHideCameras, "ID_CAMERAS_HIDE",
     [](SelectionCommandHost& host) { return helpThen(host, kCamerasHelpPage, hideCameras); }, nullptr},
    {kCommandShowCameras, "ID_CAMERAS_SHOW",
     [](SelectionCommandHost& host) { return helpThen(host, kCamerasHelpPage, showCameras); }, nullptr},
    {kCommandShowAllCameras, "ID_CAMERAS_SHOW_ALL",
     [](SelectionCommandHost& host) { return helpThen(host, kCamerasHelpPage, showAllCameras); }, nullptr},
    {kCommandLockImages, "ID_IMAGES_LOCK", lockImages, nullptr},
    {kCommandDisableImages, "ID_IMAGES_DISABLE", disableImages, nullptr},
    {kCommandPointLassoShortcut, "ID_SELECT_POINTS_LASSO_SHORTCUT", pointLassoShortcut, nullptr},
};

HRESULT addAsTask(ICommandGroup* group, IUnknown* child)
{
    // The group accepts ITask only, while the edit is held as an undoable command, so its task
    // interface is asked for first.
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(child->QueryInterface(ITask::IID_, reinterpret_cast<void**>(task.put())));
    return group->Add(task.get());
}

} // namespace

HRESULT postHideCameras(const AppServices& services, ICameraSet* images, bool hide)
{
    // The actions pass sets that are not empty, but other callers may not: only null is refused
    // here, and an empty set is not filtered out.
    if (!images || !services.queues)
        return E_INVALIDARG;
    PropertyValue shown;
    // The edited property says whether an input is shown, hence the inversion: hiding writes 0 and
    // showing writes 1.
    VM_RETURN_IF_FAILED(shown.setBool(hide ? 0 : 1));
    Holder<IUndoableCommand> edit;
    VM_RETURN_IF_FAILED(
        createEditSfmInputCommand(edit.put(), services, images, input_property::kVisible, shown, nullptr));
    Holder<ITask> cleared;
    VM_RETURN_IF_FAILED(createSetSelectionCommandChecked(cleared.put(), 0, nullptr));
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), kHideCamerasName));
    // The edit goes in before the cleared selection. Nothing is queued until both are in the
    // group, so a failure up to here changes neither the cameras nor the selection.
    VM_RETURN_IF_FAILED(addAsTask(group.get(), edit.get()));
    VM_RETURN_IF_FAILED(group->Add(cleared.get()));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(group.queryTo(task));
    return services.queues->postMainTask(task.get());
}

HRESULT postToggleImagesEnabled(const AppServices& services, ICameraSet* images)
{
    if (!images || !services.queues)
        return E_INVALIDARG;
    // Must come before allDisabled, which would answer true for an empty set and lead to posting
    // an edit of no images.
    if (images->count() == 0)
        return S_FALSE;
    // With one image disabled and one enabled the answer is false, so both become disabled;
    // running the command again after that edit finds all disabled and enables both. Without a
    // pipeline the answer is also false, so a disabling edit is posted.
    const bool enable = allDisabled(services.stores ? services.stores->sfmPipeline() : nullptr, images);
    PropertyValue enabled;
    VM_RETURN_IF_FAILED(enabled.setBool(enable ? 1 : 0));
    return postEditSfmInputCommand(services, images, input_property::kEnabled, enabled, nullptr);
}

HRESULT registerSelectionCommands(CommandRegistry& registry, std::shared_ptr<SelectionCommandHost> host)
{
    // The table has static storage, so its rows and function pointers remain valid after this call
    // returns.
    return addHostCommands(registry, host, kCommands);
}

} // namespace vm
