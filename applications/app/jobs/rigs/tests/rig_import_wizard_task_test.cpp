// The task that opens the rig creation wizard: what it refuses, what it
// writes for each image source, and that it shows the wizard only once run
// from the main queue.
#include "applications/app/jobs/rigs/rig_import_wizard_task.h"

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/core/properties/property_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Holds posted tasks without running them, so a test can look at the settings between the posting
// and the run.
class KeptQueues final : public testing::AppQueuesStub<KeptQueues> {
public:
    HRESULT postMainTask(ITask* task) override
    {
        main.emplace_back(task);
        return S_OK;
    }
    std::vector<Holder<ITask>> main;
};

// Writes into one property set; `failOn` names a key whose write fails.
class WrittenSettings final : public ComObject<WrittenSettings, ISettingsStores> {
public:
    // A constructor has no result to return, so the outcome is dropped; the tests read the store
    // directly.
    WrittenSettings() { (void)createPropertySet(store.put()); }
    IPropertySet* userSettings() override { return store.get(); }
    IPropertySet* sharedSettings() override { return nullptr; }
    HRESULT setSettingText(IPropertySet* to, const char16_t*, const char16_t* name, const char16_t* text) override
    {
        // The comparison is by text. A refused write returns before the store is touched, so the
        // key keeps its earlier state.
        return failOn == name ? E_ACCESSDENIED : to->SetString(name, text);
    }
    HRESULT setSettingInt(IPropertySet* to, const char16_t*, const char16_t* name, std::int32_t value) override
    {
        return failOn == name ? E_ACCESSDENIED : to->SetInt32(name, value);
    }
    // These calls have no part in opening the wizard; a task that relied on one would see it fail.
    HRESULT setSettingTypeText(IPropertySet*, const char16_t*, const char16_t*) override { return E_NOTIMPL; }
    HRESULT setSettingNarrowText(IPropertySet*, const char16_t*, const char*) override { return E_NOTIMPL; }
    HRESULT replaceUserSettings(IPropertySet*) override { return E_NOTIMPL; }
    HRESULT showRestartMessage(std::uint32_t) override { return E_NOTIMPL; }
    Holder<IPropertySet> store;
    std::u16string failOn;
};

template <class T>
Holder<T> make()
{
    return Holder<T>(new T);
}

class RigImportWizardTaskTest : public ::testing::Test {
protected:
    RigImportWizardTaskTest()
    {
        // The services share the very objects that queues_ and settings_ hold, which lets the
        // tests inspect them through their concrete types.
        services_.queues = Holder<IAppQueues>(queues_.get());
        services_.settings = Holder<ISettingsStores>(settings_.get());
    }
    // Counts how often the wizard would open. The callback captures the fixture, so it must not be
    // called after the test has ended.
    RigWizardShower shower()
    {
        return [this]() {
            ++shown_;
            return S_OK;
        };
    }
    IPropertySet* store() { return settings_->store.get(); }

    Holder<KeptQueues> queues_ = make<KeptQueues>();
    Holder<WrittenSettings> settings_ = make<WrittenSettings>();
    AppServices services_;
    int shown_ = 0;
};

TEST_F(RigImportWizardTaskTest, RefusesAFolderOrListWithoutAPath)
{
    struct Case {
        std::int32_t mode;
        const char16_t* path;
        HRESULT hr;
    };
    // Modes 2 and 3 cannot do without a path. Modes outside 0 to 3 are refused as arguments
    // whether or not they bring one.
    const Case cases[] = {
        {2, nullptr, E_UNEXPECTED}, {3, nullptr, E_UNEXPECTED},  {2, u"", E_UNEXPECTED},
        {4, u"/x", E_INVALIDARG},   {-1, nullptr, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(c.hr, postProjectTask(services_, c.mode, c.path, shower()));
    }
    // Each refusal came before anything was posted, not from a task run later.
    EXPECT_TRUE(queues_->main.empty());
    // Mode 1 needs no path, so the failure here is due to the missing services.
    EXPECT_EQ(E_UNEXPECTED, postProjectTask(AppServices{}, 1, nullptr, shower()));
}

TEST_F(RigImportWizardTaskTest, WritesTheSourceThenShowsTheWizardFromTheMainQueue)
{
    struct Case {
        std::int32_t mode;
        const char16_t* path;
        std::int32_t visible;
        const char16_t* folder;
        const char16_t* list;
    };
    // A dash stands for a key that was not written, as it is also the fallback passed to GetString
    // below. Modes 0 and 1 write no path and set the visible flag to 0; modes 2 and 3 set it to 1
    // and write the one path key that belongs to them.
    const Case cases[] = {
        {0, nullptr, 0, u"-", u"-"},
        {1, nullptr, 0, u"-", u"-"},
        {2, u"/shots", 1, u"/shots", u"-"},
        {3, u"/l.imagelist", 1, u"-", u"/l.imagelist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Without this, a path written in an earlier round could still be found in a later one.
        ASSERT_EQ(S_OK, store()->Clear());
        shown_ = 0;
        ASSERT_EQ(S_OK, postProjectTask(services_, c.mode, c.path, shower()));
        // Posting alone has no effect yet: neither the wizard nor the settings are touched until
        // the main queue runs the task.
        EXPECT_EQ(0, shown_);
        EXPECT_FALSE(store()->Contains(u"rigSource"));
        ASSERT_EQ(1u, queues_->main.size());
        EXPECT_EQ(S_OK, queues_->main[0]->Invoke(0, nullptr));
        // Emptied so that the next round again finds exactly one task, at index 0.
        queues_->main.clear();
        EXPECT_EQ(1, shown_);
        EXPECT_EQ(c.mode, store()->GetInt32(u"rigSource", -1));
        EXPECT_EQ(c.visible, store()->GetInt32(u"rigSourceVisible", -1));
        EXPECT_EQ(std::u16string(c.folder), store()->GetString(u"rigSrcFolder", u"-"));
        EXPECT_EQ(std::u16string(c.list), store()->GetString(u"rigSrcImageList", u"-"));
    }
}

TEST_F(RigImportWizardTaskTest, AFailedWriteKeepsTheWizardClosed)
{
    // Mode 2 writes all three keys, so each of them gets its turn to fail. The function is called
    // directly, without the queue, and passes on the error of the write.
    for (const char16_t* key : {u"rigSource", u"rigSourceVisible", u"rigSrcFolder"}) {
        settings_->failOn = key;
        EXPECT_EQ(E_ACCESSDENIED, showRigImportWizard(services_, 2, u"/shots", shower()));
    }
    EXPECT_EQ(0, shown_);
    // Writes work again from here on, so the next result comes from the empty callback and not
    // from the settings.
    settings_->failOn.clear();
    EXPECT_EQ(E_NOTIMPL, showRigImportWizard(services_, 1, nullptr, {}));
    EXPECT_EQ(E_UNEXPECTED, showRigImportWizard(AppServices{}, 1, nullptr, shower()));
}

} // namespace
} // namespace vm
