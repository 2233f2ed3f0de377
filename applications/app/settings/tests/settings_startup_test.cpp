// The start-up path of the application context over the registry stores.
#include "applications/app/settings/settings_context_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/streams/memory_stream.h"

#include "applications/app/settings/tests/text_expect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Stands in for the application's services and records calls instead of acting on them. The
// fixture keeps one instance for the whole test, so its counts and notices add up over several
// starts: a zero after the second start speaks for both.
class StartupServices final : public SettingsContextServices {
public:
    HRESULT clearDiskCache() override
    {
        ++cacheClears;
        return S_OK;
    }
    void showNotice(const char16_t* title, const char16_t* text) override
    {
        // Title and text are joined by a bar, so a test can check the title alone by looking for
        // it, bar included, at position 0. Neither pointer may be null, as both go into a
        // std::u16string.
        notices.push_back(std::u16string(title) + u"|" + text);
    }
    int cacheClears = 0;
    std::vector<std::u16string> notices;
};

class SettingsStartupTest : public testing::TemporaryRegistryContext {
protected:
    // May be called again after stop(). Both starts then get the same services_, which is how a
    // test sees what the second start reported.
    ApplicationContext* start() { return startContext(ContextServices::of(services_)); }

    StartupServices services_;
};

TEST_F(SettingsStartupTest, EmptyRegistryStartsWithDefaultsAndSavesTheVersion)
{
    ApplicationContext* context = start();
    ASSERT_NE(nullptr, context);
    IPropertySet* user = context->userSettings();
    // The cast is unchecked and relies on the context's store being a PropertySet. All 67 entries
    // come from the start itself, because nothing is stored yet, and appVersion is not among them.
    EXPECT_EQ(67u, static_cast<PropertySet*>(user)->size());
    EXPECT_TEXT(u"epsg.xml", user->GetString(u"CoordinateSystemsDatabase", nullptr));
    EXPECT_FALSE(user->Contains(u"appVersion"));
    EXPECT_EQ(0, services_.cacheClears) << "a fresh store is not migrated";
    EXPECT_EQ(0u, services_.sharedSettingsLocation);

    // The settings query answers from the defaults table.
    PropertyValue value;
    // The answer comes back through the query: the value lands in the variable it points to, and
    // found goes from 0 to 1. The dispatch result is dropped, so found is what tells a real answer
    // from an untouched value.
    DefaultValueQuery query{u"MvsNormalMaxVetrexCountInModel", &value, 0};
    (void)context->dispatchAppEvent(kAppEventDefaultValueAsked, &query);
    EXPECT_EQ(1, query.found);
    EXPECT_EQ(10000000u, value.uint32());

    Holder<IEntityTypeRegistry> kinds;
    ASSERT_EQ(S_OK, context->getEntityTypeRegistry(kinds.put()));
    GUID kind{};
    ASSERT_EQ(S_OK, kinds->FindTypeByName("orthoprojection", &kind));
    EXPECT_TRUE(IsEqualGUID(kOrthoProjectionKind, kind));

    // Both saves need the running context, so they come before stop(). The true asks for the
    // machine-wide place, which the second start below then reports as its location.
    ASSERT_EQ(S_OK, saveUserSettings(context));
    ASSERT_EQ(S_OK, saveSharedSettings(context, true));
    stop();
    EXPECT_EQ(E_INVALIDARG, saveUserSettings(nullptr));

    Holder<IPropertySet> saved;
    ASSERT_EQ(S_OK, loadUserSettingsStore(saved.put()));
    EXPECT_TEXT(u"1.0.3.4658", saved->GetString(u"appVersion", nullptr));
    // The 67 entries of the fresh start plus the appVersion that the save added.
    EXPECT_EQ(68u, static_cast<PropertySet*>(saved.get())->size());

    // Saved by this version: the next start migrates nothing.
    ApplicationContext* again = start();
    EXPECT_EQ(0x140u, services_.sharedSettingsLocation) << "the shared store went machine-wide";
    EXPECT_EQ(0, services_.cacheClears);
    EXPECT_TRUE(services_.notices.empty());
    EXPECT_EQ(68u, static_cast<PropertySet*>(again->userSettings())->size());
}

TEST_F(SettingsStartupTest, OlderStoreIsMigratedAndSharedStoreFound)
{
    Holder<IPropertySet> old;
    ASSERT_EQ(S_OK, createPropertySet(old.put()));
    ASSERT_EQ(S_OK, old->SetInt32(u"MvsDepthMapQuality", 3));
    ASSERT_EQ(S_OK, old->SetBool(u"unwrapUseLegacyAlgorithm", 1));
    ASSERT_EQ(S_OK, old->SetDouble(u"MvsNormalDecimationFactor", 2.0));
    ASSERT_EQ(S_OK, old->SetBool(u"appQuitOnError", 1));
    ASSERT_EQ(S_OK, old->SetString(u"CoordinateSystemWorkType", u"epsg:4326"));
    ASSERT_EQ(S_OK, saveUserSettingsStore(old.get()));
    // Stamped as written by an older version.
    ASSERT_EQ(S_OK, old->SetString(u"appVersion", u"1.0.2.1900"));
    // The order matters: saveUserSettingsStore puts the current version into the set it is given.
    // The old version is therefore set after that save and written by a helper that leaves it
    // alone; a second ordinary save would turn it back into 1.0.3.4658 and nothing would be
    // migrated.
    ASSERT_EQ(S_OK, testing::writeUserStoreAsIs(old.get()));
    Holder<IPropertySet> shared;
    ASSERT_EQ(S_OK, createPropertySet(shared.put()));
    ASSERT_EQ(S_OK, saveSharedSettingsStore(shared.get(), true));

    ApplicationContext* context = start();
    IPropertySet* user = context->userSettings();
    EXPECT_FALSE(user->Contains(u"MvsDepthMapQuality"));
    EXPECT_FALSE(user->Contains(u"unwrapUseLegacyAlgorithm"));
    // The fallbacks here are 0 and, on the next line, true, neither of which is the expected
    // result. A key that the migration had merely removed would fail the test, so 1.0 and false
    // must really be in the store.
    EXPECT_EQ(1.0, user->GetDouble(u"MvsNormalDecimationFactor", 0));
    EXPECT_FALSE(user->GetBool(u"appQuitOnError", true));
    EXPECT_TEXT(u"epsg:4326", user->GetString(u"CoordinateSystemWorkType", nullptr));
    EXPECT_TRUE(user->Contains(u"f004"));
    // One migration clears the cache twice but shows a single notice, so the two counts must not
    // be expected to match.
    EXPECT_EQ(2, services_.cacheClears);
    ASSERT_EQ(1u, services_.notices.size());
    EXPECT_EQ(0u, services_.notices[0].find(u"Veldmark|"));
    EXPECT_EQ(0x140u, services_.sharedSettingsLocation);
    EXPECT_TEXT(u"1.0.3.4658", context->sharedSettings()->GetString(u"appVersion", nullptr));
}

TEST_F(SettingsStartupTest, DamagedStoreStartsEmpty)
{
    // Too short for the two entries that its leading count announces. The start must then give the
    // same 67 entries as an empty registry and must not take the value for an older store, which
    // would clear the cache.
    const std::uint8_t damaged[] = {2, 0, 0, 0, 0xFF, 0xFF};
    ASSERT_EQ(S_OK, writeAppRegistryBinary(kUserSettingsValueName, damaged, sizeof damaged,
                                           RegistryHive::CurrentUser));
    ApplicationContext* context = start();
    EXPECT_EQ(67u, static_cast<PropertySet*>(context->userSettings())->size());
    EXPECT_EQ(0, services_.cacheClears);
}

// Runs a command on a worker queue and tells when its worker half is over.
class WorkerRun final : public ComObject<WorkerRun, ITask> {
public:
    HRESULT init(IUndoableCommand* command)
    {
        // Keeps a reference for as long as the runner lives. The shutdown test counts on it as one
        // of its three.
        command_.retain(command);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The result is stored before the flag, so a thread that sees finished as true also reads
        // the final result. Swapped, it could still read the initial E_FAIL. The command's own
        // failure shows only in result, as Invoke returns S_OK regardless.
        result.store(command_->Execute());
        finished.store(true);
        return S_OK;
    }
    std::atomic<bool> finished{false};
    std::atomic<HRESULT> result{E_FAIL};

private:
    Holder<IUndoableCommand> command_;
};

Holder<WorkerRun> runOnProcessingQueue(ApplicationContext* context, IUndoableCommand* command)
{
    Holder<WorkerRun> run;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments. EXPECT is used because gtest's ASSERT macros cannot return from a
    // function that has a value to return.
    EXPECT_EQ(S_OK, (createObject<WorkerRun, WorkerRun>(run.put(), command)));
    EXPECT_EQ(S_OK, context->postProcessingTask(run.get()));
    return run;
}

TEST_F(SettingsStartupTest, NewSceneFromAWorkerStartsTheProjectOnTheMainThread)
{
    ApplicationContext* context = start();
    ASSERT_NE(nullptr, context);
    // Set first so that the cleared flag at the end proves that the new project was really
    // started.
    context->markProjectModified(true);
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, postContextNewSceneCommand(context, command.put()));
    Holder<WorkerRun> run = runOnProcessingQueue(context, command.get());
    // The main thread's pump runs the second half; the worker waits for it.
    for (int i = 0; i < 10000 && !run->finished.load(); ++i) {
        (void)context->pumpApplication();
        // Gives the worker time between two pumps. With at least 1 ms a round, 10000 rounds allow
        // ten seconds or more before the test fails instead of hanging.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(run->finished.load());
    EXPECT_EQ(S_OK, run->result.load());
    EXPECT_FALSE(context->isProjectModified());
    EXPECT_EQ(E_POINTER, postContextNewSceneCommand(context, nullptr));
    EXPECT_EQ(E_INVALIDARG, postContextNewSceneCommand(nullptr, command.put()));
}

// A worker waiting for a main thread that never pumps again must not hold
// up the shutdown, which waits for the workers' running tasks.
TEST_F(SettingsStartupTest, ShutdownEndsAWaitingNewScene)
{
    ApplicationContext* context = start();
    ASSERT_NE(nullptr, context);
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, postContextNewSceneCommand(context, command.put()));
    Holder<WorkerRun> run = runOnProcessingQueue(context, command.get());
    // Waiting once the main queue holds the command too (the test, the
    // runner and the queue each have a reference).
    auto references = [&] {
        // Release returns the count that is left, so the pair reads the number of references
        // without changing it.
        command->AddRef();
        return command->Release();
    };
    // Stopping before the third reference appears could end the run before the command has queued
    // its second half, and the wait would go untested.
    while (references() < 3)
        std::this_thread::yield();
    // Nothing pumps the main queue in this test, so only the shutdown can end the wait. The flag
    // is checked straight afterwards, without a loop, because stop() returns only once the running
    // task is over.
    stop();
    EXPECT_TRUE(run->finished.load());
    EXPECT_EQ(S_OK, run->result.load()) << "the command reached its wait";
}

} // namespace
} // namespace vm
