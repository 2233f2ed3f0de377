// The 360-degree import command between its file dialog and the import:
// the layout question gets the first chosen panorama, a cancelled question
// imports nothing, and without a window of its own the stored layout is
// handed on within the cutter's range.
#include "applications/ui/import_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/properties/property_set.h"
#include "applications/ui/import360_dialog_state.h"
#include "applications/ui/presenters.h"
#include "applications/ui/tests/command_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace vm {
namespace {

// Answers the file dialog once with `paths`.
class OneAnswerDialogs final : public FullAnswerFilePresenter {
public:
    // An empty list plays the cancelled dialog and gives false. The answer is reset first, so
    // nothing from an earlier request remains in it.
    bool chooseAnswer(const FileDialogRequest&, FileDialogAnswer& answer) override
    {
        answer = FileDialogAnswer{};
        answer.paths = paths;
        return !paths.empty();
    }
    std::vector<std::u16string> paths;
};

// A host whose layout question is either the stored one (no window) or
// scripted.
class Host final : public ImportCommandHost {
public:
    // Keeps only a reference, so the context has to outlive the host.
    explicit Host(ApplicationContext& context) : context_(context) {}
    ApplicationContext& context() override { return context_; }
    IFileDialogPresenter& fileDialogs() override { return dialogs; }
    std::shared_ptr<HelpPageHost> helpPages() override { return nullptr; }
    HRESULT listImageDecoders(std::vector<ImageDecoderInfo>& out) override
    {
        out = {{u"PNG Decoder", u".png"}};
        return S_OK;
    }
    HRESULT choosePanoramaProjection(const std::u16string& previewPath, std::int32_t& projection) override
    {
        // The path is noted before the branch, so stored and scripted questions are both counted.
        asked.push_back(previewPath);
        // Without a script the base class answers, which puts its handling of the stored layout
        // under test.
        if (!scripted)
            return ImportCommandHost::choosePanoramaProjection(previewPath, projection);
        projection = scriptedProjection;
        return scripted.value();
    }
    OneAnswerDialogs dialogs;
    std::optional<HRESULT> scripted;
    std::int32_t scriptedProjection = 0;
    std::vector<std::u16string> asked;

private:
    ApplicationContext& context_;
};

struct Submitted {
    std::u16string folder;
    std::u16string names;
    std::int32_t projection;
};

class Import360CommandTest : public testing::TemporaryRegistry {
protected:
    void SetUp() override
    {
        // The temporary registry comes first, so that the context is created with it in place.
        // TearDown goes the other way and shuts the context down before the registry is removed.
        TemporaryRegistry::SetUp();
        ApplicationContext::Options options;
        options.ui = &ui_;
        options.services = ContextServices::of(frontEnd_);
        ASSERT_EQ(createApplicationContext(holder_.put(), options), S_OK);
        // The pointer is borrowed from holder_, which keeps the context alive for the whole test.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(context_->startNewProject(), S_OK);
        host_ = std::make_unique<Host>(*context_);
        ImportEntries entries = defaultImportEntries();
        // Only the panorama import is replaced, by one that records its arguments and succeeds.
        // The other entries keep their defaults.
        entries.panoramas = [this](const AppServices&, const ChosenFiles& files, std::int32_t projection) {
            submitted.push_back({files.folder, files.nameList(), projection});
            return S_OK;
        };
        // The commands get the host by reference. registry_ is declared after host_ and is
        // therefore destroyed before it.
        ASSERT_EQ(registerImportCommands(registry_, *host_, std::move(entries)), S_OK);
    }
    void TearDown() override
    {
        context_->shutdownApplicationContext();
        TemporaryRegistry::TearDown();
    }

    testing::FrontEndStandIn frontEnd_;
    HeadlessUiServices ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    std::unique_ptr<Host> host_;
    CommandRegistry registry_;
    std::vector<Submitted> submitted;
};

TEST_F(Import360CommandTest, TheQuestionSeesTheFirstPanoramaAndItsAnswerIsImported)
{
    using namespace std::string_literals;
    // The files are deliberately out of alphabetical order, which tells the first one chosen from
    // the first one sorted.
    host_->dialogs.paths = {u"/pano/b.png", u"/pano/a.jpg"};
    host_->scripted = S_OK;
    host_->scriptedProjection = 7;
    ASSERT_EQ(registry_.invoke(kCommandImport360Images), S_OK);
    EXPECT_EQ(host_->asked, std::vector<std::u16string>{u"/pano/b.png"});
    ASSERT_EQ(submitted.size(), 1U);
    EXPECT_EQ(submitted[0].folder, u"/pano/");
    // Each name ends in a zero and one more zero ends the list, 13 characters here. The s suffix
    // keeps the embedded zeros; a plain literal would be cut at the first one.
    EXPECT_EQ(submitted[0].names, u"b.png\0a.jpg\0\0"s);
    EXPECT_EQ(submitted[0].projection, 7);
}

TEST_F(Import360CommandTest, ACancelledOrFailedQuestionImportsNothing)
{
    host_->dialogs.paths = {u"/pano/a.png"};
    struct Case {
        HRESULT answer;
        HRESULT result;
    };
    // S_FALSE counts as success in a SUCCEEDED check, so the command has to stop on it explicitly.
    // Both codes must also come back unchanged.
    for (const Case c : {Case{S_FALSE, S_FALSE}, Case{E_OUTOFMEMORY, E_OUTOFMEMORY}}) {
        host_->scripted = c.answer;
        EXPECT_EQ(registry_.invoke(kCommandImport360Images), c.result);
    }
    EXPECT_TRUE(submitted.empty());
    // A cancelled file dialog asks nothing.
    host_->asked.clear();
    host_->dialogs.paths.clear();
    // The script still holds E_OUTOFMEMORY from the loop, so S_FALSE can only come from the
    // cancelled file dialog.
    EXPECT_EQ(registry_.invoke(kCommandImport360Images), S_FALSE);
    EXPECT_TRUE(host_->asked.empty());
}

TEST_F(Import360CommandTest, WithoutAWindowTheStoredLayoutIsImportedWithinRange)
{
    IPropertySet* settings = context_->userSettings();
    ASSERT_NE(settings, nullptr);
    host_->dialogs.paths = {u"/pano/a.png"};
    struct Case {
        std::int32_t stored;
        std::int32_t imported;
    };
    // The stored value is limited to 0 to 8: 7 and 8 pass, 12 becomes 8 and -1 becomes 0. The two
    // extreme integers check that the limiting does not overflow.
    const Case cases[] = {{0, 0}, {7, 7}, {8, 8}, {12, 8}, {INT_MAX, 8}, {-1, 0}, {INT_MIN, 0}};
    for (const Case& c : cases) {
        // Emptied for each case, so a size of 1 counts this import alone and index 0 is its
        // record.
        submitted.clear();
        ASSERT_EQ(settings->SetInt32(kImport360ProjectionKey, c.stored), S_OK);
        ASSERT_EQ(registry_.invoke(kCommandImport360Images), S_OK) << c.stored;
        ASSERT_EQ(submitted.size(), 1U);
        EXPECT_EQ(submitted[0].projection, c.imported) << c.stored;
    }
}

} // namespace
} // namespace vm
