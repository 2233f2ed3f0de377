// The open project's state: path, flags, window title, new project, save,
// document root and alignment front end.
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/image_loader_interfaces.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/templates/message_template.h"
#include "applications/core/text/text_utilities.h"
#include "applications/document/component/component.h"
#include "platform/wide_text.h"

#include <iterator>
#include <string>

namespace vm {

namespace {

constexpr std::uint32_t kApplicationTitleString = 128;
constexpr std::uint32_t kCouldNotInitSfmMessage = 7525;
constexpr std::uint32_t kUnexpectedErrorMessage = 7526;
constexpr std::uint32_t kNewProjectString = 8300;
// The dot is part of the constant because saveProjectToPath compares and appends the extension
// whole.
constexpr char16_t kProjectExtension[] = u".vmproj";

// The members that stand for parts of the program not built yet: a
// document root and a control-point store.
struct IPlaceholderMember : IUnknown {
    // Adds no methods of its own; what it gives is one identifier that both placeholder classes
    // below carry beside their real interface.
    static constexpr IID IID_ = makeGuid("97BCD201-AF73-40C4-A0FB-E982A98E8987");
};

class PlaceholderDocumentRoot final : public ComObject<PlaceholderDocumentRoot, IDocumentRoot, IPlaceholderMember> {};

class PlaceholderControlPointStore final
    : public EmptyControlPointStoreOf<ComObject<PlaceholderControlPointStore, IControlPointStore, IPlaceholderMember>> {
};

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A null string becomes an empty one, so callers need no null check of their own. The stored
// length is used instead of a search for the terminator.
std::u16string textOf(const StringHolder& text)
{
    const char16_t* chars = stringText(text);
    return chars ? std::u16string(chars, stringLength(text)) : std::u16string();
}

// The translated text of a string id, else the resource, else `fallback`.
std::u16string resourceText(std::uint32_t id, const char16_t* fallback)
{
    // The text found may lie in this stack buffer, so it is copied into a string before the
    // function returns.
    char16_t buffer[1024];
    const char16_t* text = messageTextById(id, buffer);
    return text ? std::u16string(text) : std::u16string(fallback);
}

} // namespace

// A function-local static is initialized once, on first use, even when threads race for it.
// Callers get a reference to the one shared counter, which startNewProject sets back to 0.
std::atomic<std::uint32_t>& modelNameCounter()
{
    static std::atomic<std::uint32_t> counter{0};
    return counter;
}

std::atomic<std::uint32_t>& orthoProjectionNameCounter()
{
    static std::atomic<std::uint32_t> counter{0};
    return counter;
}

HRESULT ProjectService::createDocumentRoot(IDocumentRoot** root, IControlPointStore** controlPoints)
{
    if (!root || !controlPoints)
        return E_POINTER;
    *root = nullptr;
    *controlPoints = nullptr;
    // Both objects are built in local holders before either result is written. If the second
    // creation fails, the first object is released and the caller sees two null pointers, never
    // half a pair.
    Holder<IDocumentRoot> newRoot;
    Holder<IControlPointStore> store;
    VM_RETURN_IF_FAILED((createObject<IDocumentRoot, PlaceholderDocumentRoot>(newRoot.put())));
    VM_RETURN_IF_FAILED((createObject<IControlPointStore, PlaceholderControlPointStore>(store.put())));
    *root = newRoot.detach();
    *controlPoints = store.detach();
    return S_OK;
}

// All the service arguments are ignored here: the pipeline handed out is the null one, and only
// the result pointer matters.
HRESULT AlignmentService::createSfmPipeline(IPropertySet*, ICoordinateSystemTable*, IControlPointStore*, IDiskCache*,
                                            ISensorDatabase*, IMetadataCache*, ISfmPipeline** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createNullSfmPipeline(out);
}

// ---------------------------------------------------------------------------
// Flags, path and title.

HRESULT ApplicationContext::postRefreshWindowTitle()
{
    // The holder is captured by the queued call, so the context stays alive until the call has
    // run.
    Holder<ApplicationContext> self(this);
    return postMainCall(*this, [self]() { return self->refreshWindowTitle(); });
}

// Changes the bit in one atomic step and reads the old state from the value before it. A title
// refresh is posted only on a real change: marking an already modified project again returns true
// and posts nothing.
bool ApplicationContext::markProjectModified(bool modified)
{
    const std::uint32_t previous = modified ? projectFlags_.fetch_or(kProjectModified)
                                            : projectFlags_.fetch_and(~kProjectModified);
    const bool was = (previous & kProjectModified) != 0;
    if (was != modified)
        (void)postRefreshWindowTitle();
    return was;
}

// Clears the bits in mask, then sets those in bits; bits outside mask are set too, but never
// cleared. With flags 0110, mask 0010 and bits 0001 the result is 0101.
void ApplicationContext::setProjectFlags(std::uint32_t bits, std::uint32_t mask)
{
    std::uint32_t current = projectFlags_.load();
    // A failed exchange reloads current, so the new value is worked out again from what another
    // thread just stored and no concurrent flag change is lost.
    while (!projectFlags_.compare_exchange_weak(current, (current & ~mask) | bits)) {
    }
}

// The holder is made under the lock, so a concurrent setProjectPath cannot replace the string
// halfway; detach then passes the reference to the caller. A project without a path gives S_OK and
// a null string.
HRESULT ApplicationContext::getProjectPath(IString** out)
{
    if (!out)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(projectLock_);
    *out = StringHolder(projectPath_).detach();
    return S_OK;
}

HRESULT ApplicationContext::setProjectPath(const char16_t* path)
{
    {
        // The inner scope ends the lock before the title refresh. On the main thread that refresh
        // reads the path through getProjectPath, which takes this same non-recursive mutex and
        // would deadlock if it were still held.
        std::lock_guard<std::mutex> lock(projectLock_);
        // An empty path counts as none: both null and "" clear the stored string.
        if (path && *path)
            VM_RETURN_IF_FAILED(setString(projectPath_, path));
        else
            projectPath_.reset();
    }
    (void)refreshWindowTitle();
    return S_OK;
}

// Takes the last part of the path: "C:\work\house\" loses its trailing separator and gives
// "house". No extension is removed here, because saveProjectToPath stores the path without the
// project extension. An empty result falls back to the new-project text.
HRESULT ApplicationContext::getProjectName(IString** out)
{
    return answerOutOfMemory([&]() -> HRESULT {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        StringHolder path;
        VM_RETURN_IF_FAILED(getProjectPath(path.put()));
        std::u16string name = textOf(path);
        while (!name.empty() && isSeparator(name.back()))
            name.pop_back();
        name.erase(0, static_cast<std::size_t>(fileNamePart(name.c_str()) - name.c_str()));
        if (name.empty())
            name = resourceText(kNewProjectString, u"New project");
        StringHolder result;
        VM_RETURN_IF_FAILED(setString(result, name.c_str()));
        *out = result.detach();
        return S_OK;
    });
}

// Builds the title from name and flags, for example "house* - " plus the application title and "
// [Viewer mode]". On a worker thread it only posts itself; the posted run is on the main thread
// and passes the thread check, so it does not post again. While no main thread is recorded (0),
// the title is set directly.
HRESULT ApplicationContext::refreshWindowTitle()
{
    return answerOutOfMemory([&]() -> HRESULT {
        if (!ui_->hasMainWindow())
            return E_FAIL;
        // The window belongs to the main thread: a project loaded or saved on
        // a worker thread has its title refreshed there.
        if (mainThread_.load() != 0 && !isMainThread())
            return postRefreshWindowTitle();
        StringHolder name;
        std::u16string title = SUCCEEDED(getProjectName(name.put())) ? textOf(name) : u"New project";
        const std::uint32_t flags = projectFlags_.load();
        if (flags & kProjectModified)
            title += u"*";
        title += u" - ";
        title += resourceText(kApplicationTitleString, u"");
        if (flags & kProjectViewerMode)
            title += u" [Viewer mode]";
        ui_->setMainWindowTitle(title.c_str());
        return S_OK;
    });
}

// ---------------------------------------------------------------------------
// Document and front end.

HRESULT ApplicationContext::createDocumentRoot(IDocumentRoot** root, IControlPointStore** controlPoints)
{
    return services_.project->createDocumentRoot(root, controlPoints);
}

// The members are replaced before the event is posted, so its handlers find the new document. Null
// control points give E_FAIL, yet the new root is kept and the event still goes out.
HRESULT ApplicationContext::setDocument(IDocumentRoot* root, IControlPointStore* controlPoints)
{
    documentRoot_ = Holder<IDocumentRoot>(root);
    controlPointStore_ = Holder<IControlPointStore>(controlPoints);
    Holder<ApplicationContext> self(this);
    (void)postMainCall(*this, [self]() { return self->dispatchAppEvent(kAppEventDocumentReplaced, nullptr); });
    return controlPoints ? S_OK : E_FAIL;
}

HRESULT ApplicationContext::recreateSfmPipeline()
{
    // Without user settings, algorithm 1 is assumed; it is also the only value accepted.
    const std::int32_t algorithm = userSettings_ ? userSettings_->GetInt32(u"sfmAlgorithm", 1) : 1;
    if (algorithm != 1) {
        (void)showRestartMessage(kNoticeInvalidAlignmentAlgorithm);
        return E_FAIL;
    }
    // Starting from E_FAIL sends a missing control-point store down the same logged failure path
    // as a failed creation.
    HRESULT hr = E_FAIL;
    Holder<ISfmPipeline> pipeline;
    if (controlPointStore_)
        hr = services_.alignment->createSfmPipeline(userSettings_.get(), coordinateSystems_.get(),
                                                    controlPointStore_.get(), diskCache_.get(), sensorDatabase_.get(),
                                                    metadataCache_.get(), pipeline.put());
    // Success without an object counts as failure, so the member below is never replaced by null.
    if (SUCCEEDED(hr) && !pipeline)
        hr = E_FAIL;
    if (FAILED(hr)) {
        (void)writeLogMessage(kCouldNotInitSfmMessage, 0, nullptr);
        return hr;
    }
    // Reached only on success: after a failure the previous pipeline stays in use.
    sfmPipeline_ = pipeline;
    return S_OK;
}

// ---------------------------------------------------------------------------
// New project and save.

HRESULT ApplicationContext::startNewProject()
{
    // Comes first, so a failure here returns before any project state has been touched.
    VM_RETURN_IF_FAILED(log_->clear());

    std::uint32_t hintKind = kNewProjectHintKind;
    broadcastAppEvent(kAppEventHintsReset, &hintKind);

    // The test compares before it decrements, so the unsigned index runs from the last slot down
    // to 0 and the loop ends without using a wrapped value.
    for (std::uint32_t slot = std::size(editorTools_); slot-- > 0;)
        editorTools_[slot].reset();
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        Holder<ICameraSet> set;
        // A camera set that cannot be made leaves its slot empty and does not stop the new
        // project.
        if (FAILED(createSingleIdSet(set.put(), slot)))
            set.reset();
        (void)setEditorTool(set.get(), slot);
    }
    (void)setEditorTool(nullptr, 2);
    (void)setEditorTool(nullptr, 3);

    if (objectCache_)
        (void)objectCache_->Clear();
    (void)services_.dataStores->clearMetadataCache(metadataCache_.get());
    if (mainQueue_)
        (void)mainQueue_->ClearHistory();
    if (selectionHolder_)
        (void)selectionHolder_->Set(nullptr);

    for (SceneSwitch which : {SceneSwitch::TiePoints, SceneSwitch::ControlPoints, SceneSwitch::ControlPointNames,
                              SceneSwitch::CameraResiduals})
        setSceneSwitch(which, true);
    {
        // The cached component, the current index and the active item are reset under one lock, so
        // a thread holding it never sees some old and some cleared.
        std::lock_guard<CriticalSection> lock(componentLock_);
        cachedComponent_.reset();
        cachedComponentInputsLooked_ = false;
        currentIndex_ = 0;
        activeItemId_ = GUID{};
        cachedActiveItem_.reset();
    }
    // Drops every flag, viewer mode included, before the title is refreshed further down.
    projectFlags_.store(0);
    flaggedInputs_.store(0);
    alignedInputScore_.store(0);
    services_.project->releaseProjectWriterState();

    if (renderScene_) {
        static const char16_t* const emptied[] = {u"reconstruction\\geometry", u"reconstruction\\cameras",
                                                  u"reconstruction\\models"};
        for (const char16_t* path : emptied)
            (void)removeSceneChildren(renderScene_.get(), path);
        (void)removeSceneChild(renderScene_.get(), u"reconstruction", u"reconstructionBox");
        // The group itself stays in the scene, so its transform goes back to identity; otherwise
        // the next project's content would inherit the old placement.
        static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        (void)setSceneTransform(renderScene_.get(), u"reconstruction", identity);
    }
    services_.toolStacks->runToolHostCommand(kToolHostNewProjectCommand);

    // A failure here ends the call with the old path, document and pipeline still in place, though
    // the selection, caches and flags above are already reset.
    HRESULT hr = clearComponents();
    if (FAILED(hr)) {
        (void)writeLogMessage(kUnexpectedErrorMessage, 0, nullptr);
        return hr;
    }

    {
        std::lock_guard<std::mutex> lock(projectLock_);
        projectPath_.reset();
    }
    (void)refreshWindowTitle();

    // Each of the three steps runs only if the one before succeeded, and the first failure becomes
    // the result.
    Holder<IDocumentRoot> root;
    Holder<IControlPointStore> controlPoints;
    hr = createDocumentRoot(root.put(), controlPoints.put());
    if (SUCCEEDED(hr))
        hr = setDocument(root.get(), controlPoints.get());
    if (SUCCEEDED(hr))
        hr = recreateSfmPipeline();

    // Sent whether or not the steps above succeeded; hr still carries their failure to the caller.
    broadcastAppEvent(kAppEventNewProjectReady, nullptr);

    (void)markProjectModified(false);
    // Name numbering restarts only for a project that was fully set up.
    if (SUCCEEDED(hr)) {
        modelNameCounter().store(0);
        orthoProjectionNameCounter().store(0);
    }
    return hr;
}

HRESULT ApplicationContext::saveProjectToPath(const char16_t* path)
{
    return answerOutOfMemory([&]() -> HRESULT {
        if (!path || !*path)
            return E_INVALIDARG;
        // The project extension, in any case, is left out of the base path; a
        // name without it gets it for the recent-file list.
        std::u16string basePath(path);
        // "D:\a\house.VMPROJ" gives the base "D:\a\house" and keeps the full path as typed.
        // "D:\a\house.v2" has another extension, so the base stays whole and the full path becomes
        // "D:\a\house.v2.vmproj".
        std::u16string fullPath(path);
        const char16_t* extension = fileExtensionPart(fileNamePart(path));
        if (textCompareAsciiNoCase(extension, kProjectExtension) == 0)
            basePath.resize(static_cast<std::size_t>(extension - path));
        else
            fullPath += kProjectExtension;

        StringHolder current;
        VM_RETURN_IF_FAILED(getProjectPath(current.put()));
        // Compares base paths, so saving "D:\a\house" as "D:\a\house.vmproj" is not a new target.
        // The comparison is exact: a path that differs only in case counts as new.
        const bool targetIsNew = !current || textOf(current) != basePath;

        ui_->setWaitCursor(true);
        // The result is checked only after the wait cursor is taken down, so a failed save
        // restores it too, and leaves path and flags as they were.
        const HRESULT hr = services_.project->saveProject(basePath.c_str(), targetIsNew);
        ui_->setWaitCursor(false);
        if (FAILED(hr))
            return hr;

        {
            std::lock_guard<std::mutex> lock(projectLock_);
            VM_RETURN_IF_FAILED(setString(projectPath_, basePath.c_str()));
        }
        // A saved project is no longer modified and leaves viewer mode. The
        // flags change before the title refresh is posted: the main thread may
        // run it at once, and must not show the state from before the save.
        setProjectFlags(0, kProjectModified | kProjectClearedOnSave | kProjectViewerMode);
        // This runs on the processing thread; the window belongs to the main
        // thread, so the title is refreshed there.
        (void)postRefreshWindowTitle();
        // The call may run after this function has returned, so it holds its own copy of the full
        // path. The service is held by plain pointer and must outlive the queued call. A failure
        // to post does not fail the save.
        ProjectService* project = services_.project;
        (void)postMainCall(*this, [project, fullPath]() { return project->addRecentFile(fullPath.c_str()); });
        return hr;
    });
}

HRESULT ApplicationContext::postClearUndoHistory()
{
    Holder<ApplicationContext> self(this);
    // The queue is tested when the call runs, not when it is posted; without one there is no
    // history to clear, and the answer is S_OK.
    return postMainCall(*this, [self]() { return self->mainQueue_ ? self->mainQueue_->ClearHistory() : S_OK; });
}

// ---------------------------------------------------------------------------
// Tiles.

HRESULT ApplicationContext::requestInputTile(std::uint32_t inputId)
{
    if (!tileService_ || !sfmPipeline_)
        return E_FAIL;
    // Differs from requestOrCreateInputTile only in the last argument, false here and true there.
    return services_.maps->requestTile(tileService_.get(), sfmPipeline_.get(), inputId, false);
}

namespace {

// The path of an input of the front end, which names its thumbnail.
HRESULT inputPathOf(ISfmPipeline* frontEnd, std::uint32_t inputId, std::u16string* out)
{
    if (!frontEnd)
        return E_FAIL;
    // Identifiers count from 0: with 3 inputs, 0 to 2 are valid and 3 gives E_INVALIDARG.
    if (inputId >= frontEnd->getInputCount())
        return E_INVALIDARG;
    Holder<ISfmInput> input;
    VM_RETURN_IF_FAILED(frontEnd->getInput(inputId, input.put()));
    const char16_t* path = input ? input->getPath() : nullptr;
    if (!path)
        return E_FAIL;
    *out = path;
    return S_OK;
}

} // namespace

// The second number is unnamed and has no effect. The result is cleared before the other checks,
// so a failure on the way to the tile service leaves it null.
HRESULT ApplicationContext::requestInputTile(std::uint32_t inputId, std::uint32_t, ILoaderImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!tileService_)
        return E_FAIL;
    std::u16string path;
    VM_RETURN_IF_FAILED(inputPathOf(sfmPipeline_.get(), inputId, &path));
    return tileService_->getLoadedImage(path.c_str(), kImageKindThumbnail, out);
}

HRESULT ApplicationContext::requestInputTile(std::uint32_t inputId, IImageRequester* requester)
{
    if (!requester)
        return E_POINTER;
    if (!tileService_)
        return E_FAIL;
    // Loaded images are looked up by path, so the identifier is turned into one first; it also
    // goes along with the request.
    std::u16string path;
    VM_RETURN_IF_FAILED(inputPathOf(sfmPipeline_.get(), inputId, &path));
    return tileService_->requestImage(path.c_str(), kImageKindThumbnail, requester, inputId);
}

HRESULT ApplicationContext::requestOrCreateInputTile(std::uint32_t inputId)
{
    if (!tileService_ || !sfmPipeline_)
        return E_FAIL;
    return services_.maps->requestTile(tileService_.get(), sfmPipeline_.get(), inputId, true);
}

} // namespace vm
