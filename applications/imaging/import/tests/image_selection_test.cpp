#include "applications/imaging/import/image_list.h"
#include "applications/imaging/import/image_selection.h"

#include "applications/core/selection/command_tasks.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

// A front end that only holds inputs by path.
class PathFrontEnd final : public ComObject<PathFrontEnd, ISfmPipeline> {
public:
    HRESULT init(std::vector<std::u16string> paths)
    {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            Holder<ISfmInput> input;
            VM_RETURN_IF_FAILED((createObject<ISfmInput, testing::FakeImageInput>(
                input.put(), paths[i].c_str(), 0u, 0u, static_cast<std::int32_t>(i))));
            inputs.push_back(std::move(input));
        }
        return S_OK;
    }
    HRESULT addInput(const char16_t*, IWICMetadataQueryReader*, std::uint32_t, ISfmInput**) override
    {
        return E_NOTIMPL;
    }
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (!out)
            return E_POINTER;
        if (index >= inputs.size())
            return E_INVALIDARG;
        return inputs[index].copyTo(out);
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    HRESULT addRigDefinition(IRigDefinition*) override { return E_NOTIMPL; }
    HRESULT getRigDefinition(std::uint32_t, IRigDefinition**) override { return E_NOTIMPL; }
    HRESULT findRigDefinition(const GUID*, IRigDefinition**) override { return E_NOTIMPL; }
    std::uint32_t getRigDefinitionCount() override { return 0; }
    HRESULT addRigInstance(IRigInstance*) override { return E_NOTIMPL; }
    HRESULT getRigInstance(std::uint32_t, IRigInstance**) override { return E_NOTIMPL; }
    HRESULT findRigInstance(const GUID*, IRigInstance**) override { return E_NOTIMPL; }
    HRESULT detectFeaturesInBackground(IProgressReportCallback*) override { return E_NOTIMPL; }
    HRESULT alignImages(IProgressReportCallback*) override { return E_NOTIMPL; }
    HRESULT setSfmSettingsStore(IPropertySet*) override { return E_NOTIMPL; }
    std::uint64_t getRunComponentCount() override { return 0; }
    HRESULT getRunComponent(std::uint64_t, IComponent**) override { return E_NOTIMPL; }
    HRESULT resetRunComponents(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT setRunComponent(std::uint64_t, IComponent*) override { return E_NOTIMPL; }
    HRESULT realignToGroundControl(IProgressReportCallback*) override { return E_NOTIMPL; }
    HRESULT createStandaloneComponent(IComponent*, std::uint32_t, IComponent**, std::uint32_t, const std::uint32_t*,
                                      IProgressReportCallback*, IUnknown**) override
    {
        return E_NOTIMPL;
    }
    HRESULT setControlPointStore(IControlPointStore*) override { return E_NOTIMPL; }

    std::vector<Holder<ISfmInput>> inputs;
};

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::vector<std::uint32_t> idsOf(ICameraSet* set)
{
    std::vector<std::uint32_t> ids;
    IdSetIterator it;
    for (set->begin(it); it.node; it.table->next(it))
        ids.push_back(it.node->key);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(ImageListPath, FormsAbsoluteAndRelativeLines)
{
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
        const fs::path list = dir_ / "x.imagelist";
        std::ofstream(list, std::ios::binary) << bytes;
        return u16(list.string());
    }
    HRESULT select(const std::vector<std::u16string>& inputs, const std::u16string& list,
                   std::vector<std::uint32_t>& ids)
    {
        Holder<ISfmPipeline> frontEnd;
        VM_RETURN_IF_FAILED((createObject<ISfmPipeline, PathFrontEnd>(frontEnd.put(), inputs)));
        Holder<ICameraSet> set;
        const HRESULT hr = readImageSelectionList(frontEnd.get(), list.c_str(), set.put());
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
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 1, 2}));

    // An empty or one-byte list selects the empty set.
    for (const char* bytes : {"", "x"}) {
        ids = {99};
        ASSERT_EQ(select(inputs, writeList(bytes), ids), S_OK);
        EXPECT_TRUE(ids.empty());
    }
    // A failing list leaves no selection.
    EXPECT_EQ(select(inputs, writeList(std::string(2047, 'x') + "\n"), ids), E_UNEXPECTED);
    EXPECT_TRUE(FAILED(select(inputs, u16(folder + "missing.imagelist"), ids)));
}

HRESULT recordingFactory(ITask** out, std::uint32_t count, IUnknown* const* members);
std::vector<std::uint32_t> gCommandIds;
std::uint32_t gCommandCount = 0;

HRESULT recordingFactory(ITask** out, std::uint32_t count, IUnknown* const* members)
{
    gCommandCount = count;
    Holder<ICameraSet> set;
    VM_RETURN_IF_FAILED(members[0]->QueryInterface(ICameraSet::IID_, reinterpret_cast<void**>(set.put())));
    gCommandIds = idsOf(set.get());
    *out = nullptr;
    return E_ABORT;
}

TEST_F(ImageSelectionTest, TaskHandsTheSelectionToTheSelectionCommand)
{
    const std::string folder = dir_.string() + "/";
    Holder<ISfmPipeline> frontEnd;
    ASSERT_EQ((createObject<ISfmPipeline, PathFrontEnd>(
                  frontEnd.put(), std::vector<std::u16string>{u16(folder + "a.jpg"), u16(folder + "b.jpg")})),
              S_OK);
    const std::u16string list = writeList("b.jpg\n");
    Holder<ITask> task;
    ASSERT_EQ(createImageSelectionTask(task.put(), list.c_str(), frontEnd.get()), S_OK);
    // Until the selection layer installs its command the task cannot run.
    EXPECT_EQ(task->Invoke(0, nullptr), E_NOTIMPL);
    const SetSelectionCommandFactory before = setSetSelectionCommandFactory(&recordingFactory);
    EXPECT_EQ(task->Invoke(0, nullptr), E_ABORT);
    setSetSelectionCommandFactory(before);
    EXPECT_EQ(gCommandCount, 1u);
    EXPECT_EQ(gCommandIds, (std::vector<std::uint32_t>{1}));
}

} // namespace
} // namespace vm
