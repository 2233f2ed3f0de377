/*
 * Saves the open project and lets whatever replaces it run only once that is allowed.
 * askSaveProject decides whether to ask, saveCurrentProject settles the path, and queueSave hands
 * the write to the processing thread. The result travels back as a call posted to the main queue,
 * and the continuation runs from there. The free functions reach the program only through
 * ProjectSaveHost, and callbacks are moved from one stage to the next until the save's end calls
 * them.
 */
#include "applications/ui/project_save_flow.h"

#include "applications/app/batch/application_batch_host.h"
#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/project/open_scene_command.h"
#include "applications/app/settings/settings_notification.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/ui/command_posters.h"
#include "platform/wide_text.h"

#include <utility>

namespace vm {
namespace {

constexpr char16_t kProjectExtension[] = u".vmproj";
// sizeof counts the terminating null, hence the 1 taken off: 8 units less 1 leaves 7.
constexpr std::size_t kProjectExtensionLength = sizeof(kProjectExtension) / sizeof(char16_t) - 1;

// Holds the context for as long as a queued save needs it.
Holder<ApplicationContext> heldContext(ApplicationContext& context) { return Holder<ApplicationContext>(&context); }

} // namespace

ContextProjectSaveHost::ContextProjectSaveHost(ApplicationContext& context, ProjectFileService* projectFiles)
    : context_(context), projectFiles_(projectFiles)
{
}

bool ContextProjectSaveHost::viewerMode() { return (context_.getProjectFlags() & kProjectViewerMode) != 0; }

bool ContextProjectSaveHost::projectModified() { return context_.isProjectModified(); }

std::u16string ContextProjectSaveHost::projectPath()
{
    StringHolder path;
    // A failed call and a null text both read as "never saved", which sends saveCurrentProject to
    // the save dialog.
    if (FAILED(context_.getProjectPath(path.put())) || !stringText(path))
        return {};
    return stringText(path);
}

std::int32_t ContextProjectSaveHost::askSaveQuestion(const char16_t* title, const char16_t* text)
{
    // With no UiServices nobody can be asked; answering Cancel keeps a modified project from being
    // replaced unasked.
    UiServices* ui = context_.uiServices();
    return ui ? ui->showMessage(title, text, kSaveQuestionBoxFlags) : kSaveAnswerCancel;
}

HRESULT ContextProjectSaveHost::chooseSavePath(const char16_t* title, StringHolder& chosen)
{
    // Cleared first, so a cancelled dialog or absent UiServices cannot leave an earlier path in
    // the result.
    chosen.reset();
    UiServices* ui = context_.uiServices();
    if (!ui)
        return S_FALSE;
    // The dialog opens in the folder a project was last saved to.
    return ui->chooseSaveFile(title, u"Veldmark Project Files", u"*.vmproj", nullptr, u"vmproj", u"projectPath",
                              chosen);
}

HRESULT ContextProjectSaveHost::queueSave(const char16_t* path, std::function<void(HRESULT)> ended)
{
    if (!path || !*path)
        return E_INVALIDARG;
    // The scene belongs to this thread: the current component takes its
    // view state from it now, before the writer runs on the processing
    // thread.
    Holder<IComponentEntry> current;
    // Storing the view state is best effort: without a scene or a current component, or when
    // storing fails, the save is queued all the same.
    if (IRenderScene* scene = context_.renderScene())
        if (SUCCEEDED(context_.getComponent(-1, current.put())) && current)
            (void)current->storeViewState(scene);
    return answerOutOfMemory([&]() -> HRESULT {
        Holder<ApplicationContext> context = heldContext(context_);
        std::weak_ptr<int> alive = alive_;
        // The task runs after this call has returned, so it carries its own hold on the context
        // and its own copy of the path; saveCurrentProject passes a pointer into a local string.
        // The lambda is mutable because `ended` is moved out of it, which makes the task good for
        // a single run.
        auto save = [context, target = std::u16string(path), alive, ended = std::move(ended)]() mutable -> HRESULT {
            const HRESULT result = saveProjectTask(context.get(), target.c_str());
            // The end goes to the main queue, where the project may then be
            // replaced; a context already shutting down drops it, and with it
            // whatever was to follow the save.
            (void)answerOutOfMemory([&] {
                return postMainCall(*context.get(), [alive, result, ended = std::move(ended)]() -> HRESULT {
                    // Tested on the main thread, where the host lives, so the host cannot go
                    // between this test and the call. Testing on the processing thread would leave
                    // that gap.
                    if (alive.lock() && ended)
                        ended(result);
                    return S_OK;
                });
            });
            // The task reports the save's own result even when posting its end failed.
            return result;
        };
        auto* task = new (std::nothrow) CallTask<decltype(save)>(std::move(save));
        if (!task)
            return E_OUTOFMEMORY;
        Holder<ITask> holder(static_cast<ITask*>(task));
        return context_.postProcessingTask(holder.get());
    });
}

HRESULT ContextProjectSaveHost::requestNewScene() { return vm::requestNewScene(context_); }

HRESULT ContextProjectSaveHost::openProjectFile(const char16_t* path)
{
    // The vm:: prefix selects the free function; the bare name would find this member.
    return vm::openProjectFile(AppServices(context_), projectFiles_, path);
}

std::u16string withProjectExtension(const char16_t* path)
{
    std::u16string result(path ? path : u"");
    // The length test comes first because the subtraction below would wrap for a shorter path.
    // "a.VMPROJ" stays as it is, "a.vmp" becomes "a.vmp.vmproj", and a null path gives just
    // ".vmproj".
    if (result.size() < kProjectExtensionLength ||
        textCompareAsciiNoCase(result.c_str() + (result.size() - kProjectExtensionLength), kProjectExtension) != 0)
        result += kProjectExtension;
    return result;
}

HRESULT saveCurrentProject(ProjectSaveHost& host, bool forcePrompt, std::function<void(HRESULT)> ended)
{
    if (host.viewerMode())
        return S_FALSE;
    return answerOutOfMemory([&]() -> HRESULT {
        // A forced prompt starts from an empty path and so takes the same branch as a project
        // without one.
        std::u16string path = forcePrompt ? std::u16string() : host.projectPath();
        if (path.empty()) {
            StringHolder title;
            (void)loadLocalizedString(kSaveProjectDialogTitle, title, u"Save Project");
            StringHolder chosen;
            const HRESULT hr = host.chooseSavePath(stringText(title), chosen);
            if (FAILED(hr))
                return hr;
            const char16_t* text = stringText(chosen);
            // S_OK with an empty path counts as cancelled too, so the extension is never added to
            // nothing.
            if (hr != S_OK || !text || !*text)
                return S_FALSE;
            // Only a path from the dialog gets the extension; the project's own path is saved
            // unchanged.
            path = withProjectExtension(text);
        }
        return host.queueSave(path.c_str(), std::move(ended));
    });
}

HRESULT askSaveProject(ProjectSaveHost& host, std::function<HRESULT()> proceed)
{
    return askSaveProject(host, std::move(proceed), {});
}

HRESULT askSaveProject(ProjectSaveHost& host, std::function<HRESULT()> proceed, std::function<void()> failed)
{
    // Refers to `proceed` by reference, so it may only be called before `proceed` is moved into
    // the save's callback further down. An empty `proceed` counts as success.
    const auto runNow = [&]() -> HRESULT { return proceed ? answerOutOfMemory(proceed) : S_OK; };
    if (host.viewerMode() || !host.projectModified())
        return runNow();

    StringHolder title;
    StringHolder text;
    (void)loadLocalizedString(kSaveProjectQuestionTitle, title, u"Save Project");
    (void)loadLocalizedString(kSaveProjectQuestionText, text,
                              u"Currently opened project will be closed. Would you like to save it?");
    switch (host.askSaveQuestion(stringText(title), stringText(text))) {
    case kSaveAnswerYes:
        break;
    case kSaveAnswerNo:
        return runNow();
    // Cancel, a closed box and unknown codes all leave the project open.
    default:
        return S_FALSE;
    }

    // The save has only been queued when this returns: the project is
    // replaced from its end, on the main queue, and only when it was saved.
    const HRESULT hr = saveCurrentProject(host, false,
                                          [proceed = std::move(proceed), failed = std::move(failed)](HRESULT result) {
                                              if (SUCCEEDED(result)) {
                                                  // The result of `proceed` is dropped here, since the
                                                  // caller already got its S_OK when the save was
                                                  // queued.
                                                  if (proceed)
                                                      (void)answerOutOfMemory(proceed);
                                              } else if (failed) {
                                                  // Reached only when a queued save ends in failure. A
                                                  // cancelled dialog or a save that could not be
                                                  // queued shows in the return value instead, and
                                                  // neither callback runs.
                                                  failed();
                                              }
                                          });
    // S_OK is kept for "queued"; any other success code is reported as cancelled.
    return FAILED(hr) ? hr : hr == S_OK ? S_OK : S_FALSE;
}

HRESULT openProjectAfterAsking(ProjectSaveHost& host, const char16_t* path)
{
    if (!path || !*path)
        return E_INVALIDARG;
    return answerOutOfMemory([&]() -> HRESULT {
        ProjectSaveHost* opener = &host;
        // After Yes this lambda outlives the call, so it copies the path text. It keeps only a
        // plain pointer to the host, which therefore has to live until the save has ended.
        return askSaveProject(host, [opener, target = std::u16string(path)]() -> HRESULT {
            // The new scene has to be queued before the opening that fills it; if that fails, the
            // file is not opened.
            VM_RETURN_IF_FAILED(opener->requestNewScene());
            return opener->openProjectFile(target.c_str());
        });
    });
}

} // namespace vm
