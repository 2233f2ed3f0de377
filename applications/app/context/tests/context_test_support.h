// Stand-ins for the component list's entries and a context fixture with a
// main window that records its title.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/document/component/component.h"
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vm::testing_support {

// The bound of every wait for another thread: far above what the work
// needs, so it only ends a test that would otherwise hang.
inline constexpr std::chrono::milliseconds kThreadWaitBound{60000};

// Polls `done` until it holds or the bound passes; whether it held. For
// work that still touches its own signal after it is seen, where an event
// on the waiter's stack could be gone before the work lets go of it.
template <class Done>
bool waitUntil(Done done)
{
    // The steady clock keeps the bound right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + kThreadWaitBound;
    while (!done()) {
        // `done` is asked before the clock, so a condition that already holds returns true without
        // a wait, and one that comes true just before the deadline check is seen only if time is
        // left for another turn.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Only Data1 is set, so different numbers give different ids and the same number gives equal ones.
// idOf(0) is the all-zero GUID, the same value as `GUID{}`.
inline GUID idOf(std::uint32_t n)
{
    GUID id{};
    id.Data1 = n;
    return id;
}

// A component with an id and a camera count; nothing else is used.
class FakeComponent final : public ComObject<FakeComponent, IComponent> {
public:
    FakeComponent(GUID id, std::uint32_t cameras) : id_(id), cameras_(cameras) {}
    // Returns the flag's former value, so setting true twice on a new component answers false and
    // then true.
    bool setModified(bool modified) override
    {
        const bool was = modifiedFlag;
        modifiedFlag = modified;
        return was;
    }
    // The comma expression first copies the id out and then yields S_OK; `out` is not checked and
    // must point to a GUID.
    HRESULT getId(GUID* out) override { return *out = id_, S_OK; }
    HRESULT getRunId(GUID* out) override { return *out = runId, S_OK; }
    const double* getOrigin() override { return nullptr; }
    void setOrigin(const double[3]) override {}
    float getSceneScale() override { return 1; }
    void setSceneScale(float) override {}
    const double* getGeoRotation() override { return nullptr; }
    const SimilarityTransform* getSimilarity() override { return &similarity_; }
    void setSimilarity(const SimilarityTransform&) override {}
    void setGeoRotation(const double[9]) override {}
    std::uint32_t getCameraCount() override { return cameras_; }
    std::uint32_t getFlags() override { return flags_; }
    void setFlags(std::uint32_t flags) override { flags_ = flags; }
    // Bounded by `records`, not by the camera count given to the constructor. A component made
    // with 3 cameras and no records answers 3 from getCameraCount but E_NOTIMPL for camera 0, so a
    // test that reads cameras must fill `records` itself.
    HRESULT getCamera(std::uint32_t index, CameraRecord* out) override
    {
        return index < records.size() ? (*out = records[index], S_OK) : E_NOTIMPL;
    }
    HRESULT setCamera(std::uint32_t, const CameraRecord&) override { return E_NOTIMPL; }
    HRESULT getCameras(CameraRecord**, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT getInputTags(InputTag**, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT getPointCount(std::int32_t*) override { return E_NOTIMPL; }
    // Hands out a pointer into `points` itself, not a copy. It stays valid only while this
    // component lives and the vector is not resized. When there are no points, neither output is
    // written.
    HRESULT getPoints(TrackPoint** out, std::int32_t* count) override
    {
        if (points.empty())
            return E_NOTIMPL;
        *out = points.data();
        *count = static_cast<std::int32_t>(points.size());
        return S_OK;
    }
    HRESULT getObservations(PointObservation**, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT getReferencePoints(TrackPoint**, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT saveToStream(IStream* stream) override
    {
        // An empty `saved` means that saving is not supported, so this class cannot stand for a
        // component that saves successfully but writes nothing.
        if (saved.empty())
            return E_NOTIMPL;
        std::uint32_t written = 0;
        // The stream's own result is passed on, so a stream that fails makes the save fail too.
        return stream->Write(saved.data(), static_cast<std::uint32_t>(saved.size()), &written);
    }
    ICameraModelProjector* getCameraModelObject() override { return nullptr; }
    CameraModelCode getCameraModelCode() override { return CameraModelCode{}; }
    HRESULT setCameraModelCode(CameraModelCode) override { return E_NOTIMPL; }
    HRESULT getInputRecordTable(IInputRecordTable**) override { return E_FAIL; }
    void applyComponentSimilarity(double, const double[9], const double[3]) override {}
    const CLSID* getClassId() override { return &kComponentClassId; }
    HRESULT writeExtension(IStream*) override { return E_NOTIMPL; }
    HRESULT readExtension(IStream*) override { return E_NOTIMPL; }

    // The alignment run that made it.
    GUID runId{};
    // Public so that a test can preset the flag or read it without calling setModified, which
    // would change it.
    bool modifiedFlag = false;
    // Answered by getCamera when set (E_NOTIMPL otherwise).
    std::vector<CameraRecord> records;
    // What saveToStream writes when set (E_NOTIMPL otherwise).
    std::string saved;
    // Answered by getPoints when set (E_NOTIMPL otherwise).
    std::vector<TrackPoint> points;

private:
    GUID id_;
    std::uint32_t cameras_;
    SimilarityTransform similarity_ = SimilarityTransform::identity();
    std::uint32_t flags_ = 0;
};

class FakeItem final : public ComObject<FakeItem, IComponentItem> {
public:
    FakeItem(GUID id, std::u16string name) : id_(id), name_(std::move(name)) {}
    HRESULT getItemId(GUID* out) override { return *out = id_, S_OK; }
    // The string is built in a local holder and detached only after it was set. A failure
    // therefore leaves `out` untouched, and on success the caller owns the reference and must
    // release it.
    HRESULT getItemName(IString** out) override
    {
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, name_.c_str()));
        *out = text.detach();
        return S_OK;
    }

private:
    GUID id_;
    std::u16string name_;
};

// Immutable after construction, so worker threads may search it.
class FakeEntry final : public ComObject<FakeEntry, IComponentEntry> {
public:
    // The component is made once here and kept for the entry's life, so repeated getComponent
    // calls give the same object. Entries made without a componentId all share the zero id; give
    // different numbers where code tells components apart by id.
    FakeEntry(std::u16string name, std::uint32_t cameras, std::uint32_t componentId = 0)
        : name_(std::move(name)), component_(new FakeComponent(idOf(componentId), cameras))
    {
    }
    HRESULT getName(IString** out) override
    {
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, name_.c_str()));
        *out = text.detach();
        return S_OK;
    }
    // This and the five scene methods below do no scene work: they log a word and succeed. The
    // scene pointer is ignored and may be null, and a test reads the order of the calls from
    // `calls`.
    HRESULT attachWidgets(IRenderScene*) override { return record("widgets"); }
    HRESULT rebuildResidualContent(IRenderScene*) override { return record("residuals"); }
    HRESULT rebuildControlPointContent(IRenderScene*) override { return record("controlpoints"); }
    HRESULT rebuildConstraintContent(IRenderScene*) override { return record("constraints"); }
    HRESULT buildSceneContent(IRenderScene*) override { return record("build"); }
    HRESULT clearSceneContent(IRenderScene*) override { return record("clear"); }
    // The temporary holder takes a reference of its own and detach passes it to the caller, so
    // `component_` keeps its reference. With componentFails set, `out` is left as it was.
    HRESULT getComponent(IComponent** out) override
    {
        if (componentFails)
            return E_FAIL;
        *out = Holder<IComponent>(component_).detach();
        return S_OK;
    }
    HRESULT getModel(std::uint32_t index, IComponentItem** out) override { return itemAt(models, index, out); }
    // Compares addresses only. The null check matters because `contained` starts as null: without
    // it, asking for a null object would answer true.
    bool containsObject(IUnknown* object) override { return object && object == contained; }
    std::uint32_t getModelCount() override { return static_cast<std::uint32_t>(models.size()); }
    HRESULT getOrthoProjection(std::uint32_t index, IComponentItem** out) override
    {
        return itemAt(orthos, index, out);
    }
    std::uint32_t getOrthoProjectionCount() override { return static_cast<std::uint32_t>(orthos.size()); }

    // Makes the base class's count reachable, so a test can check that code under test gave back
    // the references it took.
    std::int32_t references() { return referenceCount(); }

    std::vector<Holder<IComponentItem>> models;
    std::vector<Holder<IComponentItem>> orthos;
    // A plain pointer without a reference; the test must keep the object alive if it is used for
    // more than the address comparison.
    IUnknown* contained = nullptr;
    bool componentFails = false;
    std::vector<std::string> calls;

private:
    // Appends without a lock, so the scene methods that use it must not run on several threads at
    // once.
    HRESULT record(const char* what)
    {
        calls.emplace_back(what);
        return S_OK;
    }
    // Shared by the models and the ortho projections. With two items, indexes 0 and 1 give the
    // caller a reference of its own, while 2 is E_INVALIDARG and leaves `out` unwritten.
    static HRESULT itemAt(const std::vector<Holder<IComponentItem>>& items, std::uint32_t index, IComponentItem** out)
    {
        if (index >= items.size())
            return E_INVALIDARG;
        *out = Holder<IComponentItem>(items[index]).detach();
        return S_OK;
    }

    std::u16string name_;
    Holder<IComponent> component_;
};

// Returns the concrete type, not the interface, so tests can reach `calls`, `models` and
// `componentFails` on the entry they pass to the context.
inline Holder<FakeEntry> makeEntry(std::u16string name, std::uint32_t cameras = 1, std::uint32_t componentId = 0)
{
    return Holder<FakeEntry>(new FakeEntry(std::move(name), cameras, componentId));
}

// Returns the interface holder that `models` and `orthos` store, so the result can be pushed into
// either list directly.
inline Holder<IComponentItem> makeItem(std::uint32_t id, std::u16string name)
{
    return Holder<IComponentItem>(new FakeItem(idOf(id), std::move(name)));
}

// Records the application events it hears (the pump tick aside); answers
// IAppEventListener and any identity interfaces listed before it.
template <typename... Interfaces>
class RecordingListener final : public ComObject<RecordingListener<Interfaces...>, Interfaces..., IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // Ticks leave before both the record and the callback, so expected code lists do not
        // depend on how often a test pumps.
        if (code == kAppEventPumpTick)
            return S_OK;
        // The code is stored before the callback runs, so `onEvent` finds its own event as the
        // last entry of `codes`.
        codes.push_back(code);
        if (onEvent)
            onEvent(code, data);
        return S_OK;
    }
    // The `this->` is required: the base class depends on the template parameters, so an
    // unqualified name would not be looked up in it.
    std::int32_t references() { return this->referenceCount(); }
    std::vector<std::uint32_t> codes;
    std::function<void(std::uint32_t, void*)> onEvent;
};
using ListenerProbe = RecordingListener<>;

// A main window that records its titles and the thread each was set on.
class TitleRecordingUi final : public UiServices {
public:
    bool hasMainWindow() override { return window; }
    void deliverToMainWindow(std::uint32_t code, void*) override { windowCodes.push_back(code); }
    // Only the text is kept; the title and the flags are dropped. The answer is whatever
    // messageAnswer holds, so a test sets that before the code asks.
    std::int32_t showMessage(const char16_t*, const char16_t* text, std::uint32_t) override
    {
        messages.emplace_back(text);
        return messageAnswer;
    }
    void setWaitCursor(bool) override {}
    void setMainWindowTitle(const char16_t* title) override
    {
        // Titles may be set from several threads. Both lists grow under one lock, so
        // titleThreads[i] is the thread that set titles[i].
        std::lock_guard<std::mutex> lock(mutex);
        titles.emplace_back(title);
        titleThreads.push_back(currentThreadId());
    }
    void deliverHintsReset(std::uint32_t code, void*) override { hintRoutes.push_back(code); }
    HRESULT showScenePane(IUnknown* source) override
    {
        scenePanes.emplace_back(source);
        return S_OK;
    }

    // Returns a copy made under the lock, which stays usable while another thread sets a new
    // title. Before the first title the result is an empty string.
    std::u16string lastTitle()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return titles.empty() ? std::u16string() : titles.back();
    }

    bool window = true;
    std::int32_t messageAnswer = 1;
    // The sources the first pane was shown with (null: read again).
    std::vector<Holder<IUnknown>> scenePanes;
    // Guards `titles` and `titleThreads` only. The other lists are filled without it, and a test
    // that reads the titles directly while a worker may still set them has to take it.
    std::mutex mutex;
    std::vector<std::u16string> titles;
    std::vector<std::uint64_t> titleThreads;
    std::vector<std::uint32_t> windowCodes;
    std::vector<std::uint32_t> hintRoutes;
    std::vector<std::u16string> messages;
};

class ProjectServices final : public ProjectService, public SceneService, public AlignmentService {
public:
    HRESULT saveProject(const char16_t* basePath, bool targetIsNew) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The request is recorded before the result is chosen, so a save made to fail through
        // saveResult still shows in `saves`, with its flag at the same index in newTargets.
        saves.emplace_back(basePath);
        newTargets.push_back(targetIsNew);
        return saveResult;
    }
    HRESULT addRecentFile(const char16_t* fullPath) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        recentFiles.emplace_back(fullPath);
        return S_OK;
    }
    HRESULT postSelectScene(IComponentEntry* entry) override
    {
        // Stored without a reference, so these pointers are for comparison and must not be
        // followed once the entry may be gone.
        selectedScenes.push_back(entry);
        return S_OK;
    }
    HRESULT createDocumentRoot(IDocumentRoot** root, IControlPointStore** controlPoints) override
    {
        VM_RETURN_IF_FAILED(ProjectService::createDocumentRoot(root, controlPoints));
        // Turns the base class's success into a document without control points. The store's
        // reference is released before the pointer is cleared, since nobody else would release it
        // once the caller sees null.
        if (withoutControlPoints && *controlPoints) {
            (*controlPoints)->Release();
            *controlPoints = nullptr;
        }
        return S_OK;
    }
    HRESULT createFinishedComponent(ISfmPipeline*, std::uint32_t index, IComponentEntry** out) override
    {
        // The index is only recorded. Every request gets a new entry with 3 cameras and component
        // id 0, whatever the pipeline holds.
        finishedAsked.push_back(index);
        *out = makeEntry(u"finished", 3).detach();
        return S_OK;
    }

    // Guards `saves`, `newTargets` and `recentFiles`; the selected scenes and the asked indexes
    // are added without it.
    std::mutex mutex;
    HRESULT saveResult = S_OK;
    bool withoutControlPoints = false;
    std::vector<std::u16string> saves;
    std::vector<bool> newTargets;
    std::vector<std::u16string> recentFiles;
    std::vector<IComponentEntry*> selectedScenes;
    std::vector<std::uint32_t> finishedAsked;
};

// Starts a context over the test's shell, log and services and opens a
// new project in it.
template <class Services>
void startProjectContext(UiServices* ui, ContextLog* log, Services& services, Holder<IApplicationContext>& holder,
                         ApplicationContext*& context)
{
    ApplicationContext::Options options;
    options.ui = ui;
    options.log = log;
    options.services = ContextServices::of(services);
    // A failed ASSERT returns from this function only, not from the test that called it, so
    // `context` may then still be unset in the caller.
    ASSERT_EQ(S_OK, createApplicationContext(holder.put(), options));
    // A borrowed pointer to the object that `holder` owns; it is valid only as long as the holder
    // keeps it.
    context = static_cast<ApplicationContext*>(holder.get());
    ASSERT_EQ(S_OK, context->startNewProject());
}

// The derived test calls start() itself, so it can first adjust `ui` or `services`. Members are
// destroyed in reverse order, so `holder` lets go of the context before the listener, services,
// log and shell it was given are destroyed.
struct ProjectContextFixture : ::testing::Test {
    void start()
    {
        ApplicationContext::Options options;
        options.ui = &ui;
        options.log = &log;
        options.services = ContextServices::of(services);
        ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
        context = static_cast<ApplicationContext*>(holder.get());
        // The listener joins after creation, so events raised while the context was being created
        // are not in its list.
        ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);
    }
    void TearDown() override
    {
        // The context is null when start() was never called or failed to create it; the shutdown
        // is then skipped.
        if (context)
            context->shutdownApplicationContext();
    }
    // Runs the main queue until it is empty.
    void pump()
    {
        // Pumps four times without asking whether anything is left, which gives work queued by
        // earlier work further turns.
        for (int i = 0; i < 4; ++i)
            context->pumpApplication();
    }
    // The whole line must be equal; a part of a logged line does not match.
    bool logHas(const std::u16string& line)
    {
        for (const auto& l : log.lines())
            if (l == line)
                return true;
        return false;
    }

    TitleRecordingUi ui;
    MemoryContextLog log;
    ProjectServices services;
    Holder<ListenerProbe> listener{new ListenerProbe};
    Holder<IApplicationContext> holder;
    ApplicationContext* context = nullptr;
};

} // namespace vm::testing_support
