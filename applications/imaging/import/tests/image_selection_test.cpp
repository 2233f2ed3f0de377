/*
 * Checks how list lines become paths, which inputs a list selects, and that the task makes the
 * result the current selection. The fake front end numbers its inputs by position, so each
 * expected id is an index into the path vector. Lists are real files in a temporary folder, and
 * most input paths are built from that folder so that relative lines can meet them. The task test
 * needs two steps: Invoke submits the command, and RunPending executes it.
 */
#include "applications/imaging/import/image_list.h"
#include "applications/imaging/import/image_selection.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/testing/fake_application_context.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

// A front end holding one input per path, numbered in order.
HRESULT createPathFrontEnd(const std::vector<std::u16string>& paths, ISfmPipeline** out)
{
    Holder<testing::FakeSfmPipeline> frontEnd;
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    VM_RETURN_IF_FAILED((createObject<testing::FakeSfmPipeline, testing::FakeSfmPipeline>(frontEnd.put())));
    for (std::size_t i = 0; i < paths.size(); ++i)
        VM_RETURN_IF_FAILED(frontEnd->addInput(paths[i].c_str(), 0, 0, static_cast<std::int32_t>(i)));
    *out = frontEnd.detach();
    return S_OK;
}

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::vector<std::uint32_t> idsOf(ICameraSet* set)
{
    std::vector<std::uint32_t> ids;
    IdSetIterator it;
    for (set->begin(it); it.node; it.table->next(it))
        ids.push_back(it.node->key);
    // Sorted so that the expectations do not depend on the order in which the set is walked.
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(ImageListPath, FormsAbsoluteAndRelativeLines)
{
    // Absolute lines begin with '/', with two '\', or with a drive letter, ':' and a separator.
    // "D:a.jpg" and "\a.jpg" lack that and are joined to the list's folder. That folder keeps its
    // own '\' while those of the line become '/'; a list path without a folder adds nothing.
    struct Case {
        const char16_t* list;
        const char16_t* line;
        const char16_t* path;
    } cases[] = {
        {u"C:\\lists\\x.imagelist", u"sub\\a.jpg", u"C:\\lists\\sub/a.jpg"},
        {u"/lists/x.imagelist", u"sub\\a.jpg", u"/lists/sub/a.jpg"},
        {u"/lists/x.imagelist", u"\\\\server\\share\\a.jpg", u"//server/share/a.jpg"},
        {u"/lists/x.imagelist", u"D:/a.jpg", u"D:/a.jpg"},
        {u"/lists/x.imagelist", u"D:\\a.jpg", u"D:/a.jpg"},
        {u"/lists/x.imagelist", u"/a.jpg", u"/a.jpg"},
        {u"/lists/x.imagelist", u"D:a.jpg", u"/lists/D:a.jpg"},
        {u"/lists/x.imagelist", u"\\a.jpg", u"/lists//a.jpg"},
        {u"x.imagelist", u"a.jpg", u"a.jpg"},
    };
    for (const Case& c : cases) {
        StringHolder path;
        ASSERT_EQ(formImageListPath(c.list, c.line, path), S_OK);
        EXPECT_EQ(std::u16string(stringText(path)), std::u16string(c.path)) << std::string(c.line, c.line + 1);
    }
}

class ImageSelectionTest : public testing::TempFolderTest {
protected:
    ImageSelectionTest() : TempFolderTest("vm-image-selection") {}
    std::u16string writeList(const std::string& bytes)
    {
        // Each call overwrites the same file, so a returned path stands for these bytes only until
        // the next call. Binary mode keeps the "\r\n" that the tests write.
        const fs::path list = dir_ / "x.imagelist";
        std::ofstream(list, std::ios::binary) << bytes;
        return u16(list.string());
    }
    HRESULT select(const std::vector<std::u16string>& inputs, const std::u16string& list,
                   std::vector<std::uint32_t>& ids)
    {
        Holder<ISfmPipeline> frontEnd;
        VM_RETURN_IF_FAILED(createPathFrontEnd(inputs, frontEnd.put()));
        Holder<ICameraSet> set;
        const HRESULT hr = readImageSelectionList(frontEnd.get(), list.c_str(), set.put());
        // `ids` is replaced as a whole on success and left untouched on failure.
        if (SUCCEEDED(hr))
            ids = idsOf(set.get());
        return hr;
    }
};

TEST_F(ImageSelectionTest, SelectsTheInputsTheListNames)
{
    const std::string folder = dir_.string() + "/";
    const std::vector<std::u16string> inputs = {u16(folder + "A.jpg"), u16(folder + "sub/b.jpg"), u"/abs/c.jpg",
                                                u16(folder + "\u00C9.jpg"), u16(folder + "d.jpg")};
    std::vector<std::uint32_t> ids;
    // ASCII case is ignored, other letters keep theirs; order and repeats
    // of the list do not matter; CRLF reads like LF.
    ASSERT_EQ(select(inputs, writeList("  /abs/C.JPG\r\n\r\nsub\\b.jpg\r\na.JPG\r\n\xC3\xA9.jpg\r\nA.jpg\r\n"), ids),
              S_OK);
    // "a.JPG" and "A.jpg" both name input 0, "sub\b.jpg" input 1 and "/abs/C.JPG" input 2; input
    // 4, "d.jpg", is on no line.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 1, 2}));

    // An empty or one-byte list selects the empty set.
    for (const char* bytes : {"", "x"}) {
        // A value that no input has, so that an empty result proves the ids were written.
        ids = {99};
        ASSERT_EQ(select(inputs, writeList(bytes), ids), S_OK);
        EXPECT_TRUE(ids.empty());
    }
    // A failing list leaves no selection.
    EXPECT_EQ(select(inputs, writeList(std::string(2047, 'x') + "\n"), ids), E_UNEXPECTED);
    EXPECT_TRUE(FAILED(select(inputs, u16(folder + "missing.imagelist"), ids)));
}

TEST_F(ImageSelectionTest, TaskHandsTheSelectionToTheSelectionCommand)
{
    const std::string folder = dir_.string() + "/";
    Holder<ISfmPipeline> frontEnd;
    ASSERT_EQ(createPathFrontEnd({u16(folder + "a.jpg"), u16(folder + "b.jpg")}, frontEnd.put()), S_OK);
    const std::u16string list = writeList("b.jpg\n");
    Holder<ITask> task;
    ASSERT_EQ(createImageSelectionTask(task.put(), list.c_str(), frontEnd.get()), S_OK);
    // Without a registered context the selection command has no queue.
    EXPECT_TRUE(FAILED(task->Invoke(0, nullptr)));

    Holder<IApplicationContext> context;
    ASSERT_EQ((createObject<IApplicationContext, testing::FakeApplicationContext>(context.put())), S_OK);
    auto* fake = static_cast<testing::FakeApplicationContext*>(context.get());
    Holder<ITaskExecutor> executor;
    ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(createSelectionHolder(holder.put()), S_OK);
    fake->taskExecutor = executor.get();
    fake->selectionHolder = holder.get();
    ASSERT_EQ(registerApplicationContext(context.get()), S_OK);
    // The same task is invoked again, so its earlier failure must not have used it up. The command
    // waits in the executor until RunPending, which is why the holder is read only after that.
    EXPECT_EQ(task->Invoke(0, nullptr), S_OK);
    EXPECT_EQ(executor->RunPending(), S_OK);
    // Unregistered before the local context, executor and holder go away, so that no later test
    // finds them.
    registerApplicationContext(nullptr);

    // The current selection is one camera set holding the listed input.
    Holder<IUnknown> value;
    ASSERT_EQ(holder->Get(value.put()), S_OK);
    IObjectSelection* selection = borrowInterface<IObjectSelection>(value.get());
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->Count(), 1u);
    Holder<ICameraSet> set;
    ASSERT_EQ(queryHeldObject(value.get(), ICameraSet::IID_, reinterpret_cast<void**>(set.put())), S_OK);
    // "b.jpg" is the second input, hence id 1.
    EXPECT_EQ(idsOf(set.get()), (std::vector<std::uint32_t>{1}));
}

} // namespace
} // namespace vm
