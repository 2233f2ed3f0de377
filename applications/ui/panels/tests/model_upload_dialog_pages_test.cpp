// The upload dialog's pages over a scripted window: where it opens, the
// API-token step with the keyring, the form's values and how it is read
// back, the tags, the limits with the size estimate, and the ways the
// upload leaves the dialog (model job, upload task, SizeWarning).
#include "applications/app/online/model_upload_fit.h"
#include "applications/app/online/model_upload_job.h"
#include "applications/ui/panels/tests/upload_dialog_test_support.h"

#include <cstdio>

namespace vm {
namespace {

using namespace upload_dialog_testing;

// Formats a size as the dialog's texts do, in units of 1048576 bytes with two decimals: 52428800
// gives "50.00". The tests search for this text, so a change of format in the dialog has to be
// made here too.
std::u16string megabytes(std::uint64_t bytes)
{
    // Large enough for any 64-bit size: 2^64 bytes are about 1.8e13 of these units, which takes 14
    // digits, the point and two decimals.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", double(bytes) / 1048576.0);
    return utf8ToUtf16(text);
}

bool contains(const std::u16string& text, const std::u16string& part)
{
    return text.find(part) != std::u16string::npos;
}

using UploadDialogPagesTest = UploadDialogFixture;

TEST_F(UploadDialogPagesTest, TheDialogOpensOnTheTokenPageOrOnTheFormWithAValidLogin)
{
    struct Case {
        const char* name;
        bool login;
        const char* accountAnswer; // null: no account query expected
        std::optional<std::uint32_t> level;
        const char16_t* relayClient;
        std::int32_t state;
        std::uint32_t height;
    };
    // A valid login is tried first and needs no browser. Without one, or when its account query
    // fails, the login page needs both a high enough browser level and the relay client value.
    // Lacking either leads to the token page.
    const Case cases[] = {
        {"no login, no web engine", false, nullptr, std::nullopt, u"C", kUploadPageApiToken, 300},
        {"valid login, free account", true, "free", std::nullopt, u"", kUploadPageForm, 420},
        {"valid login, pro account: the taller form", true, "pro", std::nullopt, u"", kUploadPageForm, 470},
        {"valid login whose account query fails", true, "", std::nullopt, u"", kUploadPageApiToken, 300},
        {"a browser that could show the login", false, nullptr, 11u, u"C", kUploadPageLogin, 600},
        {"that browser without the relay client value", false, nullptr, 11u, u"", kUploadPageApiToken, 300},
        {"an old browser", false, nullptr, 9u, u"C", kUploadPageApiToken, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        relayAddress = u"https://relay.example";
        relayClient = c.relayClient;
        dialog->setServices(services());
        dialog->setBrowserLevel(c.level);
        if (c.login) {
            HostingLogin login;
            login.accessToken = u"access";
            login.expiresIn = 3600;
            ASSERT_EQ(accountService->setLogin(login), S_OK);
            // The test is on the first character, so "" queues a 500 reply and stands for a
            // failing query. The pointer is null only in rows without a login, which don't get
            // here.
            service.add(*c.accountAnswer ? accountReply(c.accountAnswer) : vm::testing::httpReply(500, "{}"));
        }
        EXPECT_EQ(dialog->showUploadDialog(), S_OK);
        EXPECT_EQ(dialog->state(), c.state);
        EXPECT_EQ(dialog->previousState(), kUploadPageNone);
        // The window is opened once, already at the height of its first page. It isn't opened at
        // one size and then changed.
        ASSERT_EQ(heights.size(), 1u);
        EXPECT_EQ(heights[0], c.height);
        if (c.state == kUploadPageLogin) {
            // The login is a page of the relay, so it shows up as a visited address and not as one
            // of the dialog's own pages.
            EXPECT_EQ(window.visited, std::vector<std::u16string>{u"https://relay.example/login.php?v=2&token=C"});
        } else {
            ASSERT_EQ(window.pages.size(), 1u) << "the page waits for the window and is its first";
            EXPECT_EQ(window.lastPage().resource, c.state == kUploadPageForm ? 390u : 393u);
        }
    }
    // Integer division turns 11001 into 11 and 9999 into 9. With version 11 installed, the lower
    // value is the one that counts.
    EXPECT_EQ(effectiveBrowserLevel(11001 / 1000, 11), 11u);
    EXPECT_EQ(effectiveBrowserLevel(9999 / 1000, 11), 9u);
    EXPECT_EQ(effectiveBrowserLevel(browserEmulationLevel(), installedBrowserVersion()), 0u);
}

TEST_F(UploadDialogPagesTest, AMalformedTokenStaysOnThePageWithNothingStoredOrAsked)
{
    // A token from an earlier session. It is offered in the field and must still be there after
    // the failed attempts.
    secrets->kept["UploadModelApiToken"] = u"remembered";
    ASSERT_EQ(dialog->showUploadDialog(), S_OK);
    EXPECT_EQ(window.lastText(u"token"), u"remembered");
    EXPECT_TRUE(window.lastPage().values.at(u"rememberAvailable").flag);

    // Too short, empty, 31 hex digits, and 32 hex digits split by a blank. The last two are near
    // misses that a loose length check or a trim at the ends would let through.
    for (const char16_t* typed :
         {u"abc", u"", u"0123456789abcdefABCDEF012345678", u"0123456789abcdef ABCDEF0123456789"}) {
        window.set(u"idToken", u"value", typed);
        // The box is ticked in each round, so a token that passed the check would be stored and
        // the count below would show it.
        window.set(u"idRemember", u"checked", u"1");
        EXPECT_TRUE(FAILED(dialog->onApiTokenCommand(6)));
        EXPECT_EQ(dialog->errorMessageId(), kUploadApiTokenFailedText);
        EXPECT_EQ(dialog->state(), kUploadPageApiToken);
    }
    EXPECT_EQ(secrets->stores, 0);
    EXPECT_EQ(secrets->kept["UploadModelApiToken"], u"remembered");
    // The page isn't shown again after a failure, so what the user typed isn't replaced by the
    // remembered token.
    EXPECT_EQ(window.pages.size(), 1u);
    EXPECT_EQ(upload.clientsMade + service.clientsMade, 0) << "no request for a token that cannot be one";
    EXPECT_TRUE(tasks.empty());
    EXPECT_TRUE(jobs.empty());
}

TEST_F(UploadDialogPagesTest, AGoodTokenOpensTheFormAndIsKeptOnlyWhenTickedAndAKeyringIsThere)
{
    struct Case {
        const char* name;
        bool keyring;
        const char16_t* remember;
        bool stored;
    };
    const Case cases[] = {
        {"ticked", true, u"1", true},
        {"cleared: used, not stored", true, u"0", false},
        {"no keyring", false, u"1", false},
    };
    const std::u16string token = utf8ToUtf16(upload_testing::kToken);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        secrets->available = c.keyring;
        // An older token is in place so that the cases that store nothing can be told from one
        // that clears the entry.
        secrets->kept["UploadModelApiToken"] = u"older";
        ASSERT_EQ(dialog->showUploadDialog(), S_OK);
        EXPECT_EQ(window.lastPage().values.at(u"rememberAvailable").flag, c.keyring);
        window.set(u"idToken", u"value", token);
        window.set(u"idRemember", u"checked", c.remember);
        ASSERT_EQ(dialog->onApiTokenCommand(6), S_OK);
        EXPECT_EQ(dialog->state(), kUploadPageForm);
        EXPECT_EQ(dialog->previousState(), kUploadPageApiToken);
        // The token is taken for this upload in all three cases. The box and the keyring decide
        // only whether it is kept for the next one.
        EXPECT_EQ(dialog->account.apiToken, token);
        EXPECT_EQ(window.lastPage().resource, 390u);
        EXPECT_EQ(secrets->kept["UploadModelApiToken"], c.stored ? token : u"older");
        EXPECT_EQ(upload.clientsMade + service.clientsMade, 0) << "the token is checked when the upload starts";
    }
    // The link "here" opens the service's token settings in the browser.
    EXPECT_EQ(dialog->switchDialogState(kUploadPageApiToken), S_OK);
    EXPECT_EQ(press(kUploadButtonReserved), S_OK);
    EXPECT_EQ(browsed, std::vector<std::string>{"https://models.example/settings/password"});
}

TEST_F(UploadDialogPagesTest, TheFormShowsDefaultsAndStoredSettingsAndOnlyHttpsAvatars)
{
    openOnTheForm();
    // Refers to the first page shown. The checks after the later switches call lastPage() again,
    // because this reference doesn't follow to the newer pages.
    const UploadPageValues& v = window.lastPage().values;
    EXPECT_EQ(v.at(u"modelTitle").text, u"P");
    EXPECT_EQ(v.at(u"description").text, u"Created from 11 images.");
    EXPECT_EQ(dialog->info.description, u"Created from 11 images.") << "the default description is kept";
    EXPECT_EQ(v.at(u"maxTitleLength").number, 48u);
    EXPECT_EQ(v.at(u"maxDescLength").number, 1024u);
    EXPECT_EQ(v.at(u"maxTagLength").number, 47u);
    EXPECT_EQ(v.at(u"maxTagCount").number, 20u);
    EXPECT_FALSE(v.at(u"showUserInfo").flag);
    EXPECT_FALSE(v.at(u"isProAccount").flag);
    EXPECT_TRUE(v.at(u"openInBrowser").flag);
    EXPECT_TRUE(v.at(u"simplifyChecked").flag);
    EXPECT_FALSE(v.at(u"publishedChecked").flag);
    // The key is left out altogether when there is nothing to warn of, so tests ask whether it
    // exists and not what it holds.
    EXPECT_EQ(v.count(u"warning"), 0u);

    // Each setting gets the opposite of the value shown above, so a flag that ignores its setting
    // is caught.
    settings[kUploadOpenInBrowserSetting] = 0;
    settings[kUploadFitToLimitsSetting] = 0;
    settings[kUploadPublishSetting] = 1;
    // Only an https address with something after the scheme is handed on. The others become an
    // empty text, and the page is still shown.
    const char16_t* avatars[][2] = {
        {u"https://cdn.example/a.png", u"https://cdn.example/a.png"},
        {u"http://cdn.example/a.png", u""},
        {u"file:///etc/passwd", u""},
        {u"https://", u""},
    };
    for (const auto& a : avatars) {
        dialog->account.avatarUrl = a[0];
        dialog->account.displayName = u"<b>Ann</b>";
        // Switching to the form while it is showing builds its values again, which is how the
        // changed account and settings reach the page.
        ASSERT_EQ(dialog->switchDialogState(kUploadPageForm), S_OK);
        EXPECT_EQ(window.lastText(u"avatarURL"), a[1]) << utf16ToUtf8(a[0]);
    }
    EXPECT_EQ(window.lastText(u"userName"), u"<b>Ann</b>") << "handed on as it came, to be shown as plain text";
    EXPECT_FALSE(window.lastPage().values.at(u"openInBrowser").flag);
    EXPECT_FALSE(window.lastPage().values.at(u"simplifyChecked").flag);
    EXPECT_TRUE(window.lastPage().values.at(u"publishedChecked").flag);
}

TEST_F(UploadDialogPagesTest, ReadingTheFormKeepsItsEntriesAndTheBoxesSettings)
{
    openOnTheForm();
    // The title is left out on purpose. Reading the form fails, and the failure stops the upload
    // with the form still open.
    window.set(u"idTags", u"value", u"x");
    window.set(u"idDescription", u"innerText", u"d");
    EXPECT_TRUE(FAILED(press(6))) << "no idTitle";
    EXPECT_EQ(dialog->state(), kUploadPageForm);

    fillForm(u"1");
    // Takes the box off the page while its setting is 1. The form then counts as not publishing,
    // but the stored choice isn't overwritten with 0.
    window.elements.erase({u"idPublish", u"checked"});
    settings[kUploadPublishSetting] = 1;
    window.set(u"idTitle", u"value", u"T");
    // Present on the page although the account is free, so the first read shows that the account
    // type decides and not the field.
    window.set(u"idPassword", u"value", u"secret");
    ASSERT_EQ(dialog->readUploadForm(), S_OK);
    EXPECT_EQ(dialog->info.title, u"T");
    EXPECT_EQ(dialog->info.description, u"d");
    EXPECT_TRUE(dialog->info.fitToLimits);
    EXPECT_FALSE(dialog->info.openAfterUpload);
    EXPECT_FALSE(dialog->info.publish);
    EXPECT_EQ(settings[kUploadFitToLimitsSetting], 1);
    EXPECT_EQ(settings[kUploadOpenInBrowserSetting], 0);
    EXPECT_EQ(settings[kUploadPublishSetting], 1) << "a missing box leaves its setting alone";
    EXPECT_FALSE(dialog->info.isPrivate) << "a free account has no password box";

    // Type 1 is the pro account. The same page elements are read again, and the password now
    // counts and makes the model private.
    dialog->account.accountType = 1;
    ASSERT_EQ(dialog->readUploadForm(), S_OK);
    EXPECT_TRUE(dialog->info.isPrivate);
    EXPECT_EQ(dialog->info.password, u"secret");
}

TEST(UploadDialogTagsTest, TagsAreRewrittenWithBlanksOnlyWhenSomethingWasCut)
{
    // Builds t0 to t20 with blanks and commas in turn, starting with a blank. The expected text
    // holds the first twenty, joined by single blanks with none in front.
    std::u16string many, twenty;
    for (int i = 0; i < 21; ++i) {
        many += (i % 2 ? u"," : u" ") + utf8ToUtf16(("t" + std::to_string(i)).c_str());
        if (i < 20)
            twenty += (i ? u" " : u"") + utf8ToUtf16(("t" + std::to_string(i)).c_str());
    }
    const std::u16string fifty(50, u'x');
    const std::u16string cut = u"a " + std::u16string(47, u'x') + u" b";
    // In the first row nothing exceeds a limit, so the mixed separators and the double blank stay
    // as typed. In the last row the tag of 50 characters is shortened to 47 and kept, and the
    // separators become blanks because the text was rewritten.
    const struct {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"a,b;c  d", u"a,b;c  d"},
        {u"", u""},
        {many, twenty},
        {u"a;" + fifty + u",b", cut},
    };
    for (const auto& c : cases)
        EXPECT_EQ(limitUploadTags(c.in, 47, 20), c.out) << utf16ToUtf8(c.in.c_str());
}

TEST_F(UploadDialogPagesTest, TheTriangleLimitIsATenthOfTheModelAndTheEstimateSetsTheFlags)
{
    // A tenth of 3000000 is 300000. The model has more triangles than its own limit, so the
    // triangle flag is set as well.
    model->triangles = 3000000;
    ASSERT_EQ(dialog->loadUploadLimits(), S_OK);
    EXPECT_EQ(dialog->limits.triangleLimit, 300000u);
    EXPECT_EQ(dialog->limits.sizeLimit, 52428800u);
    EXPECT_TRUE(dialog->fitFlags & kUploadFitTooManyTriangles);
    std::uint64_t g = 0, t = 0;
    // The two factors have to be the ones the dialog uses, or the sum wouldn't equal
    // estimatedSize().
    ASSERT_EQ(estimateModelExportSize(*model, &g, &t, 0.25f, 0.2f), S_OK);
    EXPECT_EQ(dialog->estimatedSize(), g + t);
    EXPECT_EQ((dialog->fitFlags & kUploadFitEstimateTooLarge) != 0, g + t > 52428800u);

    // The uploader's override replaces the account's limit.
    uploader->setSizeLimitOverride(g + t - 1);
    ASSERT_EQ(dialog->loadUploadLimits(), S_OK);
    EXPECT_EQ(dialog->limits.sizeLimit, g + t - 1);
    EXPECT_TRUE(dialog->fitFlags & kUploadFitEstimateTooLarge);
}

TEST_F(UploadDialogPagesTest, TheSizeWarningNamesThePackageOrTheEstimateAndTheLimit)
{
    // No package has been built and no estimate made yet, so the text names just the limit:
    // 52428800 bytes are 50.00 MB.
    dialog->limits.sizeLimit = 52428800;
    std::u16string text;
    ASSERT_EQ(dialog->formatSizeWarning(&text), S_OK);
    EXPECT_EQ(text, u"The file size is too large.Your account limit for upload is: 50.00 MB.\n"
                    u"We need to reduce your model quality to proceed to upload.");
    dialog->fitFlags = 0;
    model->triangles = 1000000;
    ASSERT_EQ(dialog->loadUploadLimits(), S_OK);
    ASSERT_EQ(dialog->formatSizeWarning(&text), S_OK);
    EXPECT_TRUE(
        contains(text, u"The estimated file size is too large (" + megabytes(dialog->estimatedSize()) + u" MB)."));
}

// An estimate of `ratio` times the free account's 50 MB.
void setEstimateRatio(upload_testing::StubModel& model, double ratio)
{
    // Measures the estimate for a million triangles and scales the count, treating the two as
    // proportional. If a million came to 40 MB, a ratio of 1.6, or 80 MB, would give two million
    // triangles. The count is cut to a whole number, so the ratio is met only closely.
    model.triangles = 1000000;
    std::uint64_t g = 0, t = 0;
    (void)estimateModelExportSize(model, &g, &t, 0.25f, 0.2f);
    model.triangles = std::uint64_t(1000000.0 * ratio * 52428800.0 / double(g + t));
}

TEST_F(UploadDialogPagesTest, AnEightyMegabyteEstimateWithSimplifyClearedStartsTheUploadTask)
{
    // Twice the free account's 50 MB covers it: the real package decides.
    setEstimateRatio(*model, 80.0 / 50.0);
    // The form is opened after the model has its size, because the estimate is made on the way
    // there and the warning depends on it.
    openOnTheForm();
    EXPECT_TRUE(window.lastPage().values.count(u"warning"));
    // "0" leaves the simplify box cleared. With it ticked, the reduced job would be queued and no
    // task posted.
    fillForm(u"0");
    ASSERT_EQ(press(6), S_OK);
    EXPECT_EQ(dialog->state(), kUploadPageClosed);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_FALSE(tasks[0].first);
    EXPECT_TRUE(jobs.empty());
}

TEST_F(UploadDialogPagesTest, EstimatesOverTwiceTheLimitWarnAtOnceAndContinueQueuesTheReducedJob)
{
    // 6 is the Continue button and 7 is Cancel. Both close the dialog, and the job list tells them
    // apart.
    for (const std::int64_t answer : {6, 7}) {
        SCOPED_TRACE(answer);
        TearDown();
        SetUp();
        // 120 MB is more than twice the limit of 50, so the dialog warns without building the
        // package first. The 80 MB of the test before stays below that line.
        setEstimateRatio(*model, 120.0 / 50.0);
        openOnTheForm();
        fillForm(u"0");
        ASSERT_EQ(press(6), S_OK);
        EXPECT_EQ(dialog->state(), kUploadPageSizeWarning);
        EXPECT_EQ(dialog->previousState(), kUploadPageForm);
        EXPECT_EQ(window.lastPage().resource, 338u);
        const std::u16string text = window.lastText(u"text");
        EXPECT_TRUE(
            contains(text, u"estimated file size is too large (" + megabytes(dialog->estimatedSize()) + u" MB)"))
            << utf16ToUtf8(text.c_str());
        EXPECT_TRUE(contains(text, u"50.00 MB"));
        EXPECT_EQ(window.lastText(u"btn1"), u"Co&ntinue");
        EXPECT_EQ(window.lastText(u"btn2"), u"&Cancel");
        EXPECT_EQ(window.lastPage().values.at(u"maxHeight").number, 800u);
        EXPECT_TRUE(tasks.empty());
        EXPECT_TRUE(jobs.empty());

        ASSERT_EQ(press(answer), S_OK);
        EXPECT_EQ(dialog->state(), kUploadPageClosed);
        EXPECT_EQ(jobs, answer == 6 ? std::vector<std::int32_t>{kUploadJobModeReduce} : std::vector<std::int32_t>{});
        // The form was filled with simplify cleared. Continue turns it on, so that the queued job
        // reduces the model, and Cancel leaves it off.
        EXPECT_EQ(dialog->info.fitToLimits, answer == 6);
        EXPECT_EQ(window.ended, std::vector<std::int32_t>{0});
        EXPECT_TRUE(tasks.empty());
    }
}

TEST_F(UploadDialogPagesTest, WithSimplifyTickedTheReducedJobIsQueuedAtOnce)
{
    // 90 MB is still under twice the limit, where a cleared box would lead to the upload task. The
    // ticked box sends it to the job instead.
    setEstimateRatio(*model, 90.0 / 50.0);
    openOnTheForm();
    fillForm(u"1");
    ASSERT_EQ(press(6), S_OK);
    EXPECT_EQ(dialog->state(), kUploadPageClosed);
    EXPECT_EQ(dialog->previousState(), kUploadPageForm);
    EXPECT_EQ(jobs, std::vector<std::int32_t>{kUploadJobModeReduce});
    EXPECT_TRUE(tasks.empty());
}

TEST_F(UploadDialogPagesTest, UnderTwiceTheLimitTheTaskBuildsThePackageAndWarnsOnlyWhenItIsTooLarge)
{
    for (const bool tooLarge : {true, false}) {
        SCOPED_TRACE(tooLarge ? "package over the limit" : "package within the limit");
        TearDown();
        SetUp();
        // 60 MB lies between the limit and twice the limit, the range in which the estimate isn't
        // trusted and the real package has to be measured.
        setEstimateRatio(*model, 60.0 / 50.0);
        openOnTheForm();
        fillForm(u"0");
        ASSERT_EQ(press(6), S_OK);
        EXPECT_EQ(dialog->state(), kUploadPageClosed);
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_FALSE(tasks[0].first) << "the processing queue";
        EXPECT_TRUE(jobs.empty());

        // The package of the stub model is small: the limit is set around it.
        std::uint64_t size = 0;
        ASSERT_EQ(uploader->preparePackage(*model, &size, nullptr), S_OK);
        // One byte less makes the package too large, while a limit equal to its size still lets it
        // through.
        dialog->limits.sizeLimit = tooLarge ? size - 1 : size;
        // Measuring the size above has already exported the model. The count starts again so that
        // it covers the task alone.
        model->writes = 0;
        // The replies for the two requests of an upload, in the order they are sent. The round
        // that is too large leaves them unused.
        upload.add(vm::testing::httpReply(200, "{}"));
        upload.add(vm::testing::httpReply(201, "{\"uid\":\"abc\"}"));
        upload_testing::RecordingSink sink;
        // The dialog has closed by the time the task runs, so it is given no window here. The
        // warning page is therefore prepared first and shown when a window is opened for it.
        dialog->attachWindow(nullptr);
        // Also runs what a task posts while running, which is how the reopening on the main queue
        // takes place within this call.
        runTasks(&sink);
        EXPECT_EQ(dialog->packageSize(), size);
        if (tooLarge) {
            EXPECT_EQ(ran, (std::vector<bool>{false, true})) << "the reopening runs on the main queue";
            EXPECT_EQ(dialog->state(), kUploadPageSizeWarning);
            EXPECT_EQ(heights.back(), 180u);
            EXPECT_EQ(window.lastPage().values.at(u"maxHeight").number, 800u) << "made before the window existed";
            EXPECT_TRUE(
                contains(window.lastText(u"text"), u"The file size is too large (" + megabytes(size) + u" MB)."));
            EXPECT_EQ(upload.clientsMade, 0);
        } else {
            EXPECT_EQ(ran, std::vector<bool>{false});
            EXPECT_EQ(upload.clientsMade, 2);
            EXPECT_NE(upload.sent().find("POST /v2/models"), std::string::npos);
            EXPECT_EQ(model->writes, 1) << "the package is sent without a second export";
            ASSERT_FALSE(sink.stages.empty());
            EXPECT_EQ(sink.stages[0].first, kUploadJobStage);
            EXPECT_EQ(sink.stages[1].first, 0x6004u);
        }
    }
}

TEST_F(UploadDialogPagesTest, PostedTasksHoldTheDialogUntilTheyHaveRunOnce)
{
    UploadDialogEvent event;
    event.code = kUploadEventNavigationError;
    event.value = E_FAIL;
    event.address = u"https://relay.example/x";
    ASSERT_EQ(postUploadEvent(dialog, event), S_OK);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_TRUE(tasks[0].first) << "the main queue";
    // A weak pointer watches the dialog without keeping it alive, so the checks below see just
    // what the task holds.
    const std::weak_ptr<ModelUploadDialog> held = dialog;
    dialog.reset();
    ASSERT_FALSE(held.expired());
    // The task is moved out of the list so that it outlives the clearing. The dialog is then let
    // go by the run itself and not by the task being destroyed.
    Holder<ITask> task = tasks[0].second;
    tasks.clear();
    EXPECT_EQ(task->Invoke(0, nullptr), S_OK);
    EXPECT_TRUE(held.expired()) << "let go once it has run";
    // The first run gave up the dialog, so a second one has nothing to act on and reports S_FALSE
    // without failing.
    EXPECT_EQ(task->Invoke(0, nullptr), S_FALSE);

    // A dialog nothing shares cannot be held by a task.
    ModelUploadDialog alone;
    ASSERT_EQ(initModelUploadDialog(&alone, model, uploader), S_OK);
    // This poster would record and accept a task, so the empty list at the end shows that both
    // refusals came before anything was posted.
    alone.setTaskPoster([this](bool mainQueue, ITask* t) {
        tasks.emplace_back(mainQueue, Holder<ITask>(t));
        return S_OK;
    });
    EXPECT_EQ(alone.postUploadTask(), E_UNEXPECTED);
    EXPECT_EQ(postUploadEvent(nullptr, event), E_UNEXPECTED);
    EXPECT_TRUE(tasks.empty());
}

} // namespace
} // namespace vm
