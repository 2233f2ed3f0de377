/*
 * Drives the command that loads an image selection from a list file, with a scripted shell in
 * place of real dialogs. Each step scripts the file to choose, runs the command and reads back the
 * dialogs and messages the shell recorded. An accepted list changes the selection only once the
 * main queue is pumped, so the test compares the selection before and after. A second test checks
 * the scripted shell itself, on whose answers the first one depends.
 */
#include "applications/app/context/image_selection_command.h"

#include "applications/app/context/application_context.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vm {
namespace {

namespace fs = std::filesystem;

// Joins a temporary folder for the list files with a context over a recording shell and log.
class ImageSelectionCommandTest : public testing::TempFolderTest {
protected:
    ImageSelectionCommandTest() : TempFolderTest("vm-image-selection-command") {}
    void SetUp() override
    {
        // The base class goes first because file() writes into the folder it prepares.
        TempFolderTest::SetUp();
        ApplicationContext::Options options;
        options.ui = &ui;
        options.log = &log;
        ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
        context = static_cast<ApplicationContext*>(holder.get());
    }
    void TearDown() override
    {
        // The context is shut down before the base class cleans up the folder. The check covers a
        // SetUp that failed before the context existed.
        if (context)
            context->shutdownApplicationContext();
        TempFolderTest::TearDown();
    }
    std::u16string file(const char* name)
    {
        const fs::path p = dir_ / name;
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before its path is returned. The content is the same for every name, so only the
        // extension can make the command act differently.
        std::ofstream(p) << "a.jpg\n";
        const std::string s = p.string();
        // Widens byte by byte, which is right only for a path of plain ASCII characters.
        return std::u16string(s.begin(), s.end());
    }

    // Declared before `holder`, and so destroyed after it: the context has pointers to the shell
    // and the log.
    HeadlessUiServices ui;
    MemoryContextLog log;
    Holder<IApplicationContext> holder;
    ApplicationContext* context = nullptr;
};

TEST_F(ImageSelectionCommandTest, PostsTheSelectionOfAChosenList)
{
    // Cancelled: nothing happens.
    EXPECT_EQ(loadImageSelectionCommand(*context), E_FAIL);
    ASSERT_EQ(ui.openDialogs().size(), 1u);
    EXPECT_EQ(ui.openDialogs()[0].title, u"Load Image Selection");
    EXPECT_EQ(ui.openDialogs()[0].filterPattern, u"*.imagelist");
    EXPECT_EQ(ui.openDialogs()[0].folderValue, u"importImageSelectionPath");

    // Another extension: the error box, nothing posted.
    ui.scriptOpenFile(file("list.txt"));
    // The user has already been told in the box, so the command itself still reports S_OK. A
    // caller cannot tell this case from a posted selection by the result.
    EXPECT_EQ(loadImageSelectionCommand(*context), S_OK);
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].title, u"Load image selection failed");
    EXPECT_EQ(ui.messages()[0].text, u"Unsupported format.");

    // Any case of the extension is a list: the task runs on the main queue.
    ui.scriptOpenFile(file("list.IMAGELIST"));
    EXPECT_EQ(loadImageSelectionCommand(*context), S_OK);
    Holder<ISelectionHolder> selectionHolder;
    ASSERT_EQ(context->GetSelectionHolder(selectionHolder.put()), S_OK);
    // Holding the old selection keeps its address in use, so a different pointer later really
    // means a new object.
    Holder<IUnknown> before;
    ASSERT_EQ(selectionHolder->Get(before.put()), S_OK);
    for (int i = 0; i < 4; ++i)
        context->pumpApplication();
    // The list names no input of the project: the new selection is one
    // empty camera set.
    Holder<IUnknown> value;
    ASSERT_EQ(selectionHolder->Get(value.put()), S_OK);
    EXPECT_NE(value.get(), before.get());
    // Borrowed without a reference of its own; `value` keeps the object alive while it is used.
    IObjectSelection* selection = borrowInterface<IObjectSelection>(value.get());
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->Count(), 1u);
    Holder<ICameraSet> set;
    ASSERT_EQ(queryHeldObject(value.get(), ICameraSet::IID_, reinterpret_cast<void**>(set.put())), S_OK);
    EXPECT_EQ(set->count(), 0u);
}

TEST(HeadlessQuestions, AreRecordedAndAnsweredFromTheScript)
{
    HeadlessUiServices ui;
    UserPrompts& prompts = ui;
    // Without a scripted answer a question counts as declined.
    EXPECT_FALSE(prompts.askQuestion(u"T", u"first"));
    ui.scriptAnswer(kQuestionAnswerYes);
    EXPECT_TRUE(prompts.askQuestion(u"T", u"second"));
    // Both questions are recorded, the one without a scripted answer too.
    ASSERT_EQ(ui.messages().size(), 2u);
    EXPECT_EQ(ui.messages()[1].flags, kQuestionBoxFlags);

    StringHolder chosen;
    ui.scriptOpenFile(u"/x/a.jpg");
    EXPECT_EQ(prompts.chooseOpenFile(u"Locate", u"All Files", u"*.*", u"a.jpg", nullptr, chosen), S_OK);
    EXPECT_EQ(std::u16string(stringText(chosen)), u"/x/a.jpg");
    // The scripted file was used up by the first call, so this one counts as cancelled. It gives
    // S_FALSE and also empties `chosen`, which still held the first path.
    EXPECT_EQ(prompts.chooseOpenFile(u"Locate", u"All Files", u"*.*", u"a.jpg", nullptr, chosen), S_FALSE);
    EXPECT_FALSE(chosen);
    // A cancelled dialog is recorded like an answered one.
    EXPECT_EQ(ui.openDialogs().size(), 2u);
}

} // namespace
} // namespace vm
