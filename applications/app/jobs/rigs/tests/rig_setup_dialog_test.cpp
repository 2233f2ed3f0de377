// The rig setup import of a file the user picks: the Open dialog's
// request, a cancelled dialog, files that are no rig setup told by name
// with the rig's poses kept, and a good file's command posted.
#include "applications/app/context/application_context.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/rigs/rig_setup_import.h"
#include "applications/core/base/string_object.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

// Answers the Open dialog with `chosen` (cancelled when empty) and keeps
// the requests and the boxes shown.
class DialogUi final : public UiServices {
public:
    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t*, const char16_t* text, std::uint32_t) override
    {
        // A null text is kept as an empty string, because building a std::u16string from a null
        // pointer is undefined. The box still counts.
        boxes.emplace_back(text ? text : u"");
        return 1;
    }
    std::int32_t showChoiceBox(const ChoiceBox& box) override
    {
        // Choice boxes go into the same list as plain messages, so a test that expects one box, or
        // none, counts both kinds together. Captions are kept for choice boxes alone.
        boxes.emplace_back(box.text ? box.text : u"");
        captions.emplace_back(box.title ? box.title : u"");
        return 6;
    }
    void setWaitCursor(bool) override {}
    HRESULT chooseOpenFile(const char16_t* title, const char16_t* filterName, const char16_t* filterPattern,
                           const char16_t*, const char16_t* folderValue, StringHolder& result) override
    {
        // The four values are joined with bars so that one comparison checks title, filter name,
        // pattern and folder value. The unnamed parameter is not recorded.
        requests.push_back(std::u16string(title) + u"|" + filterName + u"|" + filterPattern + u"|" + folderValue);
        // The result is emptied before the cancel check, so a cancelled dialog leaves no earlier
        // path behind with its S_FALSE.
        result.reset();
        if (chosen.empty())
            return S_FALSE;
        return setString(result, chosen.c_str());
    }
    std::u16string chosen;
    std::vector<std::u16string> requests;
    std::vector<std::u16string> boxes;
    std::vector<std::u16string> captions;
};

// Runs each main task at once, as the main queue would.
class RunningQueues final : public testing::AppQueuesStub<RunningQueues> {
public:
    // The task runs on the caller's stack before this returns, so a test can look at the rig right
    // after importRigSetup. The task's own result becomes the result of the post.
    HRESULT postMainTask(ITask* task) override
    {
        ++posted;
        return task->Invoke(0, nullptr);
    }
    int posted = 0;
};

// The rig starts with x = 10 in camera 0 and x = 11 in camera 1, so a test can tell an untouched
// camera from an imported one by that number alone.
class RigSetupDialogTest : public testing::TempFolderTest {
protected:
    RigSetupDialogTest() : TempFolderTest("vm-rig-dialog") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ApplicationContext::Options options;
        // The context gets a plain pointer to a member of the fixture, so ui_ has to outlive it.
        // TearDown shuts the context down while the members still exist.
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        services_ = AppServices(context_);
        // This has to follow the assignment from the context, which would otherwise overwrite the
        // test's queues.
        services_.queues = Holder<IAppQueues>(queues_.get());
        ASSERT_EQ(S_OK, createRigDefinition(rig_.put(), makeGuid("01234567-89AB-CDEF-0123-456789ABCDEF"), 2));
        for (std::uint32_t i = 0; i < 2; ++i) {
            RigCamera camera{};
            camera.translation[0] = 10.0 + i;
            camera.priorFlags = 0x100;
            ASSERT_EQ(S_OK, rig_->setRigCamera(i, &camera));
        }
    }
    void TearDown() override
    {
        // The services are let go before the context that supplied them is shut down.
        services_ = AppServices();
        // gtest runs TearDown even after a failed ASSERT in SetUp, so the context may never have
        // been made.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        TempFolderTest::TearDown();
    }
    // Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of
    // its statement, so the file is complete before its path is returned.
    std::u16string write(const std::string& name, const std::string& text)
    {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return utf8ToUtf16((dir_ / name).string());
    }
    // A failed read returns 0.0 from the zeroed camera, which matches neither the starting 10 nor
    // the imported 7.
    double firstX()
    {
        RigCamera camera{};
        EXPECT_EQ(S_OK, rig_->getRigCamera(0, &camera));
        return camera.translation[0];
    }

    DialogUi ui_;
    Holder<RunningQueues> queues_{new RunningQueues};
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    AppServices services_;
    Holder<IRigDefinition> rig_;
};

TEST_F(RigSetupDialogTest, ACancelledDialogDoesNothing)
{
    // `chosen` is still empty here, so the dialog answers S_FALSE and the import passes that on.
    EXPECT_EQ(S_FALSE, importRigSetup(services_, rig_.get()));
    ASSERT_EQ(1u, ui_.requests.size());
    EXPECT_EQ(u"Import a Rig Definition|Rig Definition XML Files|*.rigsetup|filePath", ui_.requests[0]);
    EXPECT_EQ(0, queues_->posted);
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(E_INVALIDARG, importRigSetup(services_, nullptr));
}

TEST_F(RigSetupDialogTest, AFileThatIsNoRigSetupIsToldByNameAndChangesNothing)
{
    struct Case {
        const char* name;
        const char* text; // null: no such file
    };
    // In order: a good pose under the wrong root, three rotation numbers where nine are needed, a
    // file without content, and a path where nothing is written.
    const Case cases[] = {
        {"other.rigsetup", "<other><pose type=\"exact\" rotation=\"1 0 0 0 1 0 0 0 1\" position=\"1 2 3\"/></other>"},
        {"short.rigsetup", "<rigsetup><pose type=\"exact\" rotation=\"1 0 0\" position=\"1 2 3\"/></rigsetup>"},
        {"empty.rigsetup", ""},
        {"absent.rigsetup", nullptr},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the count below covers the boxes of this case alone.
        ui_.boxes.clear();
        ui_.chosen = c.text ? write(c.name, c.text) : utf8ToUtf16((dir_ / c.name).string());
        // The result is S_FALSE and not a failure code, as with a cancelled dialog; the box is
        // what sets the two apart.
        EXPECT_EQ(S_FALSE, importRigSetup(services_, rig_.get())) << c.name;
        ASSERT_EQ(1u, ui_.boxes.size()) << c.name;
        EXPECT_NE(std::u16string::npos, ui_.boxes[0].find(ui_.chosen)) << c.name;
        EXPECT_EQ(u"Import a Rig Definition", ui_.captions.back());
        // The first file holds position 1 2 3, so x would be 1 here if its pose had been taken.
        EXPECT_EQ(10.0, firstX()) << c.name;
    }
    EXPECT_EQ(0, queues_->posted);
}

TEST_F(RigSetupDialogTest, AGoodFileIsImportedThroughTheMainQueue)
{
    ui_.chosen = write("a.rigsetup",
                       "<rigsetup><pose type=\"draft\" rotation=\"1 0 0 0 1 0 0 0 1\" position=\"7 0 0\"/></rigsetup>");
    EXPECT_EQ(S_OK, importRigSetup(services_, rig_.get()));
    EXPECT_EQ(1, queues_->posted);
    EXPECT_TRUE(ui_.boxes.empty());
    // The new value can be read at once because RunningQueues has already run the command.
    EXPECT_EQ(7.0, firstX());
    RigCamera second{};
    ASSERT_EQ(S_OK, rig_->getRigCamera(1, &second));
    EXPECT_EQ(11.0, second.translation[0]) << "beyond the file's poses";
}

} // namespace
} // namespace vm
