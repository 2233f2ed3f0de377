// What the upload dialog's tests share: a scripted window that records
// the pages it is asked to show and serves the elements a test sets, a
// keyring in memory, and a fixture with a dialog over a stub model, an
// uploader and an account service on scripted connections, recorded
// settings, jobs and tasks.
#pragma once

#include "applications/app/online/tests/hosting_test_support.h"
#include "applications/app/online/tests/upload_test_support.h"
#include "applications/core/tasks/task.h"
#include "applications/ui/panels/model_upload_dialog.h"
#include "platform/secret/secret_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vm::upload_dialog_testing {

namespace fs = std::filesystem;

// Holds a copy of the values, so a test can still look at an earlier page after later ones were
// shown.
struct ShownPage {
    std::uint32_t resource = 0;
    UploadPageValues values;
};

class ScriptedWindow final : public UploadDialogWindow {
public:
    // Records the address and makes it current but raises no events, unlike `showResourcePage`. A
    // test that needs the events of a visited address sends them itself through the fixture's
    // `raise`.
    HRESULT navigate(const char16_t* address) override
    {
        visited.emplace_back(address);
        current = address;
        return S_OK;
    }
    const char16_t* currentAddress() const override { return current.c_str(); }
    void endDialog(std::int32_t code) override { ended.push_back(code); }
    // The page is recorded and made current before any event goes out, so the dialog's handlers
    // already find it in place. Without a `dialog` the page is only recorded.
    HRESULT showResourcePage(std::uint32_t resource, const UploadPageValues& values) override
    {
        pages.push_back({resource, values});
        // The address is the prefix followed by the resource number in decimal, so resource 120
        // ends in "120".
        current = std::u16string(kUploadPageAddressPrefix) + utf8ToUtf16(std::to_string(resource).c_str());
        if (dialog) {
            // A shown page raises its events at once, as the window does.
            for (const std::uint32_t code :
                 {kUploadEventNavigationComplete, kUploadEventPageLoaded, kUploadEventDocumentComplete}) {
                // The address is read anew for each event. If a handler shows another page, that
                // page's events run nested inside this loop and the remaining ones here carry the
                // newer address.
                UploadDialogEvent event;
                event.code = code;
                event.address = current;
                (void)dialog->onDialogEvent(event);
            }
        }
        return S_OK;
    }
    // An element the test did not set is an error and leaves `out` untouched, while one set to an
    // empty string succeeds. Tests can thus tell a missing element from an empty one.
    HRESULT readPageElement(const char16_t* id, const char16_t* attribute, std::u16string* out) override
    {
        const auto found = elements.find({id, attribute});
        if (found == elements.end())
            return HRESULT_FROM_WIN32(1168); // ERROR_NOT_FOUND;
        *out = found->second;
        return S_OK;
    }
    // Succeeds even when the cookie text is empty.
    HRESULT readCookieText(std::u16string* out) override
    {
        *out = cookie;
        return S_OK;
    }
    void setZoom(std::uint32_t percent) override { zoom = percent; }
    std::uint32_t overlayHeight() const override { return overlay; }
    void setOverlayHeight(std::uint32_t height) override
    {
        overlay = height;
        // Counts calls, not differences, so setting the same height twice adds two.
        ++overlayChanges;
    }
    std::int32_t mainWindowHeight() const override { return mainHeight; }
    std::int32_t mainClientHeight() const override { return clientHeight; }

    void set(const char16_t* id, const char16_t* attribute, std::u16string value)
    {
        elements[{id, attribute}] = std::move(value);
    }
    // Needs at least one shown page, as `back()` on an empty vector is undefined. The same goes
    // for `lastText`.
    const ShownPage& lastPage() const { return pages.back(); }
    std::u16string lastText(const char16_t* name) const
    {
        const auto found = pages.back().values.find(name);
        return found == pages.back().values.end() ? u"<none>" : found->second.text;
    }

    // When set, shown pages raise their events into this dialog.
    ModelUploadDialog* dialog = nullptr;
    std::vector<std::u16string> visited;
    std::u16string current;
    std::vector<std::int32_t> ended;
    std::vector<ShownPage> pages;
    std::map<std::pair<std::u16string, std::u16string>, std::u16string> elements;
    std::u16string cookie;
    std::uint32_t zoom = 0;
    std::uint32_t overlay = 0;
    int overlayChanges = 0;
    std::int32_t mainHeight = 1000;
    std::int32_t clientHeight = 900;
};

class MemorySecrets final : public SecretStore {
public:
    bool isAvailable() override { return available; }
    // While `available` is false the call fails and leaves both the kept secrets and the counter
    // as they were. Looking up and erasing do not consult the flag.
    HRESULT storeSecret(const char* name, std::u16string_view secret) override
    {
        if (!available)
            return E_FAIL;
        kept[name] = std::u16string(secret);
        ++stores;
        return S_OK;
    }
    // A missing name empties `out` and returns S_FALSE, which is a success code. A caller that
    // only tests for failure cannot tell it from a found secret.
    HRESULT lookupSecret(const char* name, std::u16string* out) override
    {
        const auto found = kept.find(name);
        *out = found == kept.end() ? std::u16string() : found->second;
        return found == kept.end() ? S_FALSE : S_OK;
    }
    // Erasing a name that is not kept succeeds too.
    HRESULT eraseSecret(const char* name) override
    {
        kept.erase(name);
        return S_OK;
    }

    bool available = true;
    std::map<std::string, std::u16string> kept;
    int stores = 0;
};

// Builds a successful account answer. The display name carries tags, and the avatar address sits
// in the fourth image entry behind three entries without one, so the reader has to step over
// those. Both arguments go into the JSON unescaped and must not contain quotes or backslashes.
inline std::string accountReply(const std::string& type, const std::string& avatar = "https://cdn.example/a.png")
{
    return vm::testing::httpReply(200, "{\"apiToken\":\"" + std::string(upload_testing::kToken) +
                                           "\",\"displayName\":\"<b>Ann</b>\",\"account\":\"" + type +
                                           "\",\"avatars\":{\"images\":[{},{},{},{\"url\":\"" + avatar + "\"}]}}");
}

class UploadDialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests that run a table of cases set the fixture up again for each.
        dialog.reset();
        // Drops tasks left from an earlier case without running them.
        tasks.clear();
        upload = vm::testing::ScriptedService{};
        service = vm::testing::ScriptedService{};
        // Assigning a new window also sets its `dialog` back to null, so a test that wants shown
        // pages to raise events has to set it again after each SetUp. The old dialog is let go
        // first, before the window it was attached to is overwritten.
        window = ScriptedWindow{};
        settings.clear();
        jobs.clear();
        ran.clear();
        heights.clear();
        states.clear();
        opened.clear();
        browsed.clear();
        // The process id keeps test processes running side by side apart, and the test name keeps
        // the tests within one process apart. Removing the folder first clears what an earlier
        // case of the same test left.
        folder = fs::temp_directory_path() / ("vm-upload-dialog-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        model = std::make_shared<upload_testing::StubModel>();
        uploader = std::make_shared<ModelUploader>(upload.clients(), "https://models.example", nullptr);
        // Puts the uploader's temporary files under the test's folder, which TearDown removes.
        uploader->setTemporaryParent(utf8ToUtf16(folder.string().c_str()));
        // Addresses opened by the uploader land in `opened`, those opened through the dialog's
        // services in `browsed`.
        uploader->setPageOpener([this](const char* address) {
            opened.emplace_back(address);
            return S_OK;
        });
        accountService = std::make_shared<HostingAccountService>(service.clients());
        secrets = std::make_shared<MemorySecrets>();
        dialog = std::make_shared<ModelUploadDialog>();
        ASSERT_EQ(initModelUploadDialog(dialog.get(), model, uploader), S_OK);
        dialog->setAccountService(accountService);
        dialog->setSecretStore(secrets);
        dialog->setServices(services());
        // Only the mode is noted. No job runs, so a test carries on from there by itself.
        dialog->setJobPoster([this](ModelUploadDialog&, std::int32_t mode) {
            jobs.push_back(mode);
            return S_OK;
        });
        // Posted tasks wait here until the test calls `runTasks`, which lets it check the dialog
        // between posting and running.
        dialog->setTaskPoster([this](bool mainQueue, ITask* task) {
            tasks.emplace_back(mainQueue, Holder<ITask>(task));
            return S_OK;
        });
        // Notes the dialog's state at the moment it asks for a window, before attaching, since
        // attaching may move it on.
        dialog->setWindowHost([this](ModelUploadDialog& d, std::uint32_t height) {
            heights.push_back(height);
            states.push_back(d.state());
            return d.attachWindow(&window);
        });
    }
    void TearDown() override
    {
        uploader.reset();
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // The callbacks capture the fixture, so they may be called only while it lives.
    UploadDialogServices services()
    {
        UploadDialogServices s;
        // A name that was neither set by the test nor written by the dialog gives the caller's
        // fallback.
        s.readSetting = [this](const char16_t* name, std::int32_t fallback) {
            const auto found = settings.find(name);
            return found == settings.end() ? fallback : found->second;
        };
        s.writeSetting = [this](const char16_t* name, std::int32_t value) { settings[name] = value; };
        s.defaultTitle = [] { return defaultModelTitle(u"p"); };
        s.defaultDescription = [] { return std::u16string(u"Created from 11 images."); };
        s.openInBrowser = [this](const char* address) {
            browsed.emplace_back(address);
            return S_OK;
        };
        // Both relay strings are read when this function runs, which SetUp does once. A test that
        // changes them later has to hand `services()` to the dialog again. SetUp does not clear
        // them.
        s.relayAddress = relayAddress;
        s.relayClient = relayClient;
        s.webAddress = u"https://models.example";
        return s;
    }

    // Opens the dialog on the token page and types a good token.
    void openOnTheForm()
    {
        // A failed assertion here returns from this helper only, and the calling test goes on.
        ASSERT_EQ(dialog->showUploadDialog(), S_OK);
        ASSERT_EQ(dialog->state(), kUploadPageApiToken);
        window.set(u"idToken", u"value", utf8ToUtf16(upload_testing::kToken));
        window.set(u"idRemember", u"checked", u"0");
        ASSERT_EQ(dialog->onApiTokenCommand(6), S_OK);
        ASSERT_EQ(dialog->state(), kUploadPageForm);
    }
    void fillForm(const char16_t* simplify)
    {
        window.set(u"idTitle", u"value", u"");
        window.set(u"idTags", u"value", u"a b");
        window.set(u"idDescription", u"innerText", u"d");
        window.set(u"idSimplify", u"checked", simplify);
        window.set(u"idOpenAfterUpload", u"checked", u"0");
        window.set(u"idPublish", u"checked", u"0");
    }
    // Goes in through `onDialogEvent`, the same entry the window uses, so the dialog's own
    // dispatch is covered too.
    HRESULT press(std::int64_t command)
    {
        UploadDialogEvent event;
        event.code = kUploadEventButton;
        event.value = command;
        return dialog->onDialogEvent(event);
    }
    HRESULT raise(std::uint32_t code, std::u16string address = {}, std::int64_t value = 0)
    {
        UploadDialogEvent event;
        event.code = code;
        event.address = std::move(address);
        event.value = value;
        return dialog->onDialogEvent(event);
    }
    // Runs the posted tasks in order, each once.
    void runTasks(IProgressReportCallback* sink = nullptr)
    {
        // Tasks posted by a running task are appended and run in the same call, so the loop ends
        // only when nothing new is posted.
        while (!tasks.empty()) {
            // The task is moved out and erased before it is invoked, because invoking it may post
            // to `tasks` and invalidate references into the vector.
            auto [mainQueue, task] = std::move(tasks.front());
            tasks.erase(tasks.begin());
            // Main queue tasks get no progress sink; the others get the one passed in.
            ran.push_back(mainQueue);
            (void)task->Invoke(0, mainQueue ? nullptr : sink);
        }
    }

    fs::path folder;
    vm::testing::ScriptedService upload;
    vm::testing::ScriptedService service;
    std::shared_ptr<upload_testing::StubModel> model;
    std::shared_ptr<ModelUploader> uploader;
    std::shared_ptr<HostingAccountService> accountService;
    std::shared_ptr<MemorySecrets> secrets;
    std::shared_ptr<ModelUploadDialog> dialog;
    ScriptedWindow window;
    std::map<std::u16string, std::int32_t> settings;
    std::u16string relayAddress;
    std::u16string relayClient;
    std::vector<std::int32_t> jobs;
    std::vector<std::pair<bool, Holder<ITask>>> tasks;
    std::vector<bool> ran;
    // `heights` and `states` grow together, so equal indexes belong to the same window request.
    std::vector<std::uint32_t> heights;
    std::vector<std::int32_t> states;
    std::vector<std::string> opened;
    std::vector<std::string> browsed;
};

} // namespace vm::upload_dialog_testing
