// The context fixture of the application context's tests: a context over
// recording services and a windowed user interface, with the tasks and
// listeners the tests use.
#pragma once

#include "applications/app/context/application_context.h"

#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/processing_notifications.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vm::context_testing {

// Bounded only so that a broken build fails instead of hanging.
inline constexpr std::uint32_t kGenerousWaitMs = 60000;

// Turns a callable into a task that can be posted to the context's queues. What the callable
// captures by reference must stay alive until the body has returned.
class LambdaTask final : public ComObject<LambdaTask, ITask> {
public:
    explicit LambdaTask(std::function<void()> body) : body_(std::move(body)) {}
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Counted before the body runs, so a value of 1 means started and not finished. The
        // counter is atomic because a worker may raise it while the test reads it.
        ++runs;
        body_();
        return S_OK;
    }
    std::int32_t references() { return referenceCount(); }
    std::atomic<int> runs{0};

private:
    std::function<void()> body_;
};

inline Holder<LambdaTask> makeTask(std::function<void()> body = [] {})
{
    return Holder<LambdaTask>(new LambdaTask(std::move(body)));
}

// Writes "name:code" for each event it hears. The journal has no lock, so it suits tests whose
// events arrive on one thread at a time.
class RecordingListener final : public ComObject<RecordingListener, IAppEventListener> {
public:
    RecordingListener(std::vector<std::string>* journal, std::string name) : journal_(journal), name_(std::move(name))
    {
    }
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // Ticks are dropped so that a journal does not depend on how often the application was
        // pumped.
        if (code == kAppEventPumpTick)
            return S_OK;
        // The entry is written before the callback runs, so events that the callback triggers
        // appear after it.
        journal_->push_back(name_ + ":" + std::to_string(code));
        if (onEvent)
            onEvent(code, data);
        return E_FAIL; // ignored by the broadcast
    }
    std::function<void(std::uint32_t, void*)> onEvent;
    std::int32_t references() { return referenceCount(); }

private:
    std::vector<std::string>* journal_;
    std::string name_;
};

// A user interface whose main window can be opened or closed by setting window between two
// dispatches; deliveries go into the same journal as those of the listeners, which makes their
// order comparable.
class WindowedUi final : public UiServices {
public:
    explicit WindowedUi(std::vector<std::string>* journal) : journal_(journal) {}
    bool hasMainWindow() override { return window; }
    void deliverToMainWindow(std::uint32_t code, void*) override
    {
        if (code != kAppEventPumpTick)
            journal_->push_back("window:" + std::to_string(code));
    }
    std::int32_t showMessage(const char16_t*, const char16_t*, std::uint32_t) override { return 1; }
    void setWaitCursor(bool) override {}
    bool window = true;

private:
    std::vector<std::string>* journal_;
};

// Stand-in services that record what start-up and the setters ask of them.
class RecordingServices final : public SettingsService,
                                public DataStoreService,
                                public SceneService,
                                public ShellService,
                                public ProjectService,
                                public ProgressService {
public:
    bool resetRequested() override { return reset; }
    HRESULT loadUserSettings(IPropertySet** out) override
    {
        ++loads;
        return loadStore(storedUser, out);
    }
    HRESULT loadSharedSettings(IPropertySet** out) override
    {
        ++loads;
        return loadStore(storedShared, out);
    }
    HRESULT migrateSettings(IPropertySet*) override
    {
        ++migrations;
        return S_OK;
    }
    HRESULT lookupDefault(IPropertySet*, const char16_t* key, PropertyValue* value) override
    {
        // One known key gives the value 7 and the rest fail, so tests can reach both outcomes of a
        // default lookup.
        if (std::u16string(key) != u"known")
            return E_FAIL;
        return value->setInt32(7);
    }
    HRESULT openDiskCache(IPropertySet* settings, IDiskCache** out) override
    {
        // A failure set by the test is returned without opening anything; otherwise the base class
        // opens the cache.
        if (FAILED(diskCacheResult))
            return diskCacheResult;
        return DataStoreService::openDiskCache(settings, out);
    }
    HRESULT closeDiskCache(IDiskCache*, bool clear) override
    {
        closedWithClear = clear ? 1 : 0;
        return S_OK;
    }
    HRESULT onSettingChanged(const SettingChange& change) override
    {
        // A whole store changed: no key.
        reactions.emplace_back(change.key ? change.key : u"(store)");
        return S_OK;
    }

    // A null store stands for settings that cannot be loaded: the out pointer is null and the
    // result is E_FAIL. Otherwise a reference is added for the caller, who releases it.
    static HRESULT loadStore(IPropertySet* stored, IPropertySet** out)
    {
        *out = nullptr;
        if (!stored)
            return E_FAIL;
        stored->AddRef();
        *out = stored;
        return S_OK;
    }

    std::uint32_t currentRenderMode() override { return renderMode; }
    HRESULT submitRenderMode(std::uint32_t mode) override
    {
        submittedModes.push_back(mode);
        // The mode takes effect at once, so the next currentRenderMode call reports it, as the
        // switch and restore tests need.
        renderMode = mode;
        return S_OK;
    }
    HRESULT notifyUser(const char16_t*, const char16_t* text) override
    {
        notices.emplace_back(text);
        return S_OK;
    }
    void processingBegins() override { ++processingPrepared; }
    bool gpuHeavySectionOpen() override { return sectionStillOpen; }

    bool reset = false;
    std::uint32_t renderMode = 1;
    std::vector<std::uint32_t> submittedModes;
    std::vector<std::u16string> notices;
    int processingPrepared = 0;
    bool sectionStillOpen = false;
    // Plain pointers: the test must keep these stores alive for as long as they may be loaded.
    IPropertySet* storedUser = nullptr;
    IPropertySet* storedShared = nullptr;
    HRESULT diskCacheResult = S_OK;
    int loads = 0;
    int migrations = 0;
    // Has three states: -1 for never closed, 0 for closed without clearing and 1 for closed with
    // clearing.
    int closedWithClear = -1;
    std::vector<std::u16string> reactions;
};

inline Holder<IPropertySet> newStore()
{
    Holder<IPropertySet> store;
    EXPECT_EQ(createPropertySet(store.put()), S_OK);
    return store;
}

// Owns the recorders and the context. A test may set up services first and then calls start()
// itself, since settings such as storedUser must be in place when the context is created.
struct ContextFixture : ::testing::Test {
    // `online` registers the online services at start-up (none without it).
    void start(UiServices* ui = nullptr, OnlineSetupService* online = nullptr)
    {
        ApplicationContext::Options options;
        options.ui = ui;
        options.log = &log;
        options.services = ContextServices::of(services);
        // Assigned after ContextServices::of, whose result would otherwise overwrite it.
        options.services.online = online;
        // A failed assertion leaves just this function, with context still null; TearDown checks
        // for that.
        ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
        context = static_cast<ApplicationContext*>(holder.get());
    }
    void TearDown() override
    {
        // Also runs after tests that have shut the context down themselves, so a second shutdown
        // has to be harmless.
        if (context)
            context->shutdownApplicationContext();
    }
    bool logHas(const std::u16string& line)
    {
        // Matches a whole line exactly, not a part of one.
        for (const auto& l : log.lines())
            if (l == line)
                return true;
        return false;
    }

    MemoryContextLog log;
    RecordingServices services;
    // What listeners heard; it outlives them, as the shutdown in TearDown
    // still reaches them.
    std::vector<std::string> journal;
    // Declared after the log, services and journal, so it is destroyed before them and the context
    // can still use them while it is released.
    Holder<IApplicationContext> holder;
    // The same object as holder, without a reference of its own; it gives tests the members of the
    // concrete class.
    ApplicationContext* context = nullptr;
};

} // namespace vm::context_testing
