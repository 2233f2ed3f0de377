// The upload dialog's operations on their own: the page heights, the
// address kept until the browser window exists, the close after an upload
// step and the refusals of the initialisation.
#include "applications/ui/panels/model_upload_dialog.h"

#include "applications/app/online/tests/upload_test_support.h"
#include "applications/ui/panels/tests/upload_dialog_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using upload_dialog_testing::ScriptedWindow;

// Four tests drive a ModelUploadDialog directly, with a scripted window in place of a browser and
// an uploader whose client factory always fails. Each test reads the result back from two sides:
// the dialog's own page, address and mark, and the visits and endings the window recorded. Order
// matters where a dialog is initialised, because initialisation resets the page and the previous
// page. The closing test therefore initialises first, then attaches the window and sets the
// poster, and only then shows a page.
std::shared_ptr<ModelUploader> stubUploader()
{
    HostingClients clients;
    clients.make = [](IHttpClient** out, const char*) -> HRESULT {
        *out = nullptr;
        return E_FAIL;
    };
    return std::make_shared<ModelUploader>(std::move(clients), "https://models.example", nullptr);
}

TEST(ModelUploadDialogTest, PageHeightsFollowThePageAndTheAccountsForm)
{
    // Indexed by page + 1, because the loop starts at -1: page -1 reads entry 0 (240) and page 8
    // reads entry 9 (240). A new page needs both a new entry here and a wider loop.
    const std::uint32_t plain[] = {240, 600, 320, 180, 420, 300, 150, 180, 240, 240};
    for (std::int32_t page = -1; page <= 8; ++page) {
        EXPECT_EQ(uploadPageHeight(page, false), plain[page + 1]) << page;
        // The flag changes the form page only, from 420 to 470; every other page keeps its plain
        // height.
        EXPECT_EQ(uploadPageHeight(page, true), page == kUploadPageForm ? 470u : plain[page + 1]) << page;
    }
    ModelUploadDialog dialog;
    dialog.showPage(kUploadPageForm);
    EXPECT_EQ(dialog.pageHeight(), 420u);
    // Any account but a free one has the password box: the taller form.
    dialog.account.accountType = 1;
    EXPECT_EQ(dialog.pageHeight(), 470u);
    // The account type is still 1 here, so 300 shows that the account does not affect this page.
    dialog.showPage(kUploadPageApiToken);
    EXPECT_EQ(dialog.pageHeight(), 300u);
}

TEST(ModelUploadDialogTest, AnAddressBeforeTheWindowIsTheWindowsFirstPage)
{
    ModelUploadDialog dialog;
    EXPECT_EQ(dialog.navigateHtmlDialog(u"https://relay.example/first"), S_OK);
    // The second address replaces the first. Only one is kept, so the window below visits
    // login.php and never sees /first.
    EXPECT_EQ(dialog.navigateHtmlDialog(u"https://relay.example/login.php?v=2&token="), S_OK);
    EXPECT_TRUE(dialog.hasPendingAddress());
    EXPECT_FALSE(dialog.isCurrentPageAddress(u"https://relay.example/login.php?v=2&token="))
        << "a stored address is not a page yet";

    ScriptedWindow window;
    // Attaching hands the kept address to the window once and clears it, which is also when it
    // starts to count as the current page.
    ASSERT_EQ(dialog.attachWindow(&window), S_OK);
    EXPECT_EQ(window.visited, std::vector<std::u16string>{u"https://relay.example/login.php?v=2&token="});
    EXPECT_FALSE(dialog.hasPendingAddress());
    EXPECT_TRUE(dialog.isCurrentPageAddress(u"https://relay.example/login.php?v=2&token="));
    EXPECT_FALSE(dialog.isCurrentPageAddress(u"https://relay.example/oauth.php"));
    EXPECT_FALSE(dialog.isCurrentPageAddress(nullptr));

    // With the window there, a navigation goes straight to it.
    EXPECT_EQ(dialog.navigateHtmlDialog(u"about:blank"), S_OK);
    // One visit from attaching plus this one; nothing was stored on the way.
    EXPECT_EQ(window.visited.size(), 2u);
    EXPECT_FALSE(dialog.hasPendingAddress());

    // A null address clears a stored one, so a later window starts blank.
    ModelUploadDialog other;
    EXPECT_EQ(other.navigateHtmlDialog(u"https://relay.example/"), S_OK);
    EXPECT_EQ(other.navigateHtmlDialog(nullptr), S_OK);
    ScriptedWindow empty;
    ASSERT_EQ(other.attachWindow(&empty), S_OK);
    EXPECT_TRUE(empty.visited.empty());
    EXPECT_FALSE(other.isCurrentPageAddress(u""));
}

TEST(ModelUploadDialogTest, AFinishedStepClosesTheDialogAndStatusSixPostsTheReducedJob)
{
    struct Case {
        std::int32_t status;
        std::int32_t pageBefore;
        HRESULT posterResult;
        HRESULT expected;
        // The page that previousPage() must give once the step has closed the dialog.
        std::int32_t previousAfter;
        bool posted;
    };
    // Row three has the poster fail: its error is returned to the caller, yet the dialog still
    // closes and the job still counts as posted.
    const Case cases[] = {
        {0, kUploadPageForm, S_OK, S_OK, kUploadPageForm, false},
        {kUploadStepRepost, kUploadPageForm, S_OK, S_OK, kUploadPageForm, true},
        {kUploadStepRepost, 2, E_OUTOFMEMORY, E_OUTOFMEMORY, 2, true},
        // Closed already: the page shown before the close stays the previous one.
        {0, kUploadPageClosed, S_OK, S_OK, 4, false},
    };
    for (const Case& c : cases) {
        ModelUploadDialog dialog;
        ASSERT_EQ(initModelUploadDialog(&dialog, std::make_shared<upload_testing::StubModel>(), stubUploader()), S_OK);
        ScriptedWindow window;
        ASSERT_EQ(dialog.attachWindow(&window), S_OK);
        std::vector<std::int32_t> modes;
        dialog.setJobPoster([&](ModelUploadDialog& d, std::int32_t mode) {
            EXPECT_EQ(&d, &dialog);
            modes.push_back(mode);
            return c.posterResult;
        });
        // Page 4 is shown first so that the closed page has a predecessor. The second close must
        // then leave 4 in place; recording Closed as its own predecessor would lose it.
        if (c.pageBefore == kUploadPageClosed)
            dialog.showPage(4);
        dialog.showPage(c.pageBefore);

        EXPECT_EQ(dialog.onUploadStepFinished(c.status), c.expected) << c.status;
        EXPECT_EQ(dialog.page(), kUploadPageClosed);
        EXPECT_EQ(dialog.previousPage(), c.previousAfter);
        // Exactly one ending with result 0 in every row, including the one whose page was closed
        // beforehand.
        EXPECT_EQ(window.ended, std::vector<std::int32_t>{0});
        EXPECT_EQ(modes, c.posted ? std::vector<std::int32_t>{kUploadJobModeReduce} : std::vector<std::int32_t>{});
        // The mark follows the attempt to post, not its success: it is set even when the poster
        // returns E_OUTOFMEMORY.
        EXPECT_EQ(dialog.uploadParametersMarked(), c.posted);
    }
}

TEST(ModelUploadDialogTest, InitialisationNeedsTheModelAndTheUploaderAndStartsWithoutAPage)
{
    ModelUploadDialog dialog;
    const auto model = std::make_shared<upload_testing::StubModel>();
    // One argument is null at a time while the other two are good, so each refusal can be put down
    // to that argument.
    EXPECT_EQ(initModelUploadDialog(nullptr, model, stubUploader()), E_INVALIDARG);
    EXPECT_EQ(initModelUploadDialog(&dialog, nullptr, stubUploader()), E_INVALIDARG);
    EXPECT_EQ(initModelUploadDialog(&dialog, model, nullptr), E_INVALIDARG);
    // The last refusal came with a good model, so a null here shows that a refused call stores
    // nothing in part.
    EXPECT_EQ(dialog.model(), nullptr);

    // Leaves a page behind on purpose; without it the two kUploadPageNone checks would pass even
    // if initialisation reset nothing.
    dialog.showPage(2);
    ASSERT_EQ(initModelUploadDialog(&dialog, model, stubUploader()), S_OK);
    EXPECT_EQ(dialog.page(), kUploadPageNone);
    EXPECT_EQ(dialog.previousPage(), kUploadPageNone);
    EXPECT_EQ(dialog.modelId(), upload_testing::kModelId);
    EXPECT_EQ(dialog.model(), model);
    EXPECT_EQ(dialog.progress(), 0u);
    // Without a poster there is no job to post.
    EXPECT_EQ(dialog.postModelJob(0), E_FAIL);
}

} // namespace
} // namespace vm
