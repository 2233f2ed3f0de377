// The export tasks: the camera order of exports, the camera export task
// with a recording exporter, the component export of the latest run and
// the thumbnail sizes.
#include "applications/app/jobs/exports/export_tasks.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/imaging/input/testing/listed_inputs.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

using Input = testing::ListedImageInput;
using Inputs = testing::ListedInputs;

// A component whose cameras come from the given input indices.
Holder<testing_support::FakeComponent> componentOf(const std::vector<std::uint32_t>& inputs, std::uint32_t id = 1)
{
    Holder<testing_support::FakeComponent> c(
        new testing_support::FakeComponent(testing_support::idOf(id), static_cast<std::uint32_t>(inputs.size())));
    // The position in `inputs` is the camera index and the value there is the input it came from.
    // The tests below rely on this mapping to work out the expected orders.
    for (std::uint32_t input : inputs) {
        CameraRecord r{};
        r.inputIndex = input;
        c->records.push_back(r);
    }
    return c;
}

Holder<Inputs> inputsOf(std::uint32_t count)
{
    // The inputs are default-made, with no flags set by this helper; a test marks the ones it
    // wants excluded afterwards.
    Holder<Inputs> front(new Inputs);
    for (std::uint32_t i = 0; i < count; ++i)
        front->inputs.emplace_back(new Input);
    return front;
}

std::vector<std::uint32_t> inputOrder(testing_support::FakeComponent* c, const GrowableArray<std::uint32_t>& order)
{
    // Translates camera indices back into input indices, which makes the expected lists readable.
    // Two cameras of the same input look alike in the result, so a test that must tell them apart
    // has to compare the raw order.
    std::vector<std::uint32_t> out;
    for (std::uint64_t i = 0; i < order.size(); ++i)
        out.push_back(c->records[order[i]].inputIndex);
    return out;
}

class OddInputs final : public ComObject<OddInputs, IExportCameraFilter> {
public:
    // Accepts inputs 1, 3, 5 and so on, a rule independent of the flags, so its effect can be told
    // from theirs.
    bool acceptsInput(std::uint32_t inputIndex) override { return inputIndex % 2 == 1; }
};

TEST(ExportCameraOrderTest, CamerasComeInInputOrderWithoutDisabledOnes)
{
    const Holder<Inputs> front = inputsOf(10);
    // Cameras 0 to 6 come from inputs 7, 3, 9, 3, 1, 4 and 6: unsorted and with input 3 twice, so
    // both the sorting and the handling of duplicates show in the result.
    const Holder<testing_support::FakeComponent> c = componentOf({7, 3, 9, 3, 1, 4, 6});
    front->inputs[4]->flags = 0x1; // excluded from alignment
    c->records[6].cameraFlags = 0x4; // input 6: left out of exports
    front->inputs[9]->flags = 0x2; // another bit does not matter
    GrowableArray<std::uint32_t> order;
    ASSERT_EQ(S_OK, orderExportCameras(nullptr, front.get(), c.get(), false, order));
    // Input 4 drops out by the flag on the input and input 6 by the flag on its camera. Input 9
    // stays, because bit 0x2 is not one that excludes.
    EXPECT_EQ((std::vector<std::uint32_t>{1, 3, 3, 7, 9}), inputOrder(c.get(), order));
    // Both cameras of input 3 are there.
    std::set<std::uint32_t> threes;
    // Positions 1 and 2 hold the two cameras of input 3. They are compared as a set, so the test
    // leaves their order among themselves open.
    for (std::uint64_t i = 1; i < 3; ++i)
        threes.insert(order[i]);
    EXPECT_EQ((std::set<std::uint32_t>{1, 3}), threes);

    // With the fourth argument true both exclusions are ignored, and inputs 4 and 6 come back in
    // their sorted places.
    ASSERT_EQ(S_OK, orderExportCameras(nullptr, front.get(), c.get(), true, order));
    EXPECT_EQ((std::vector<std::uint32_t>{1, 3, 3, 4, 6, 7, 9}), inputOrder(c.get(), order));
    Holder<OddInputs> odd(new OddInputs);
    // The filter still applies when the flags are ignored: 4 and 6 are even and are left out
    // again.
    ASSERT_EQ(S_OK, orderExportCameras(odd.get(), front.get(), c.get(), true, order));
    EXPECT_EQ((std::vector<std::uint32_t>{1, 3, 3, 7, 9}), inputOrder(c.get(), order));

    // A camera whose input is missing stays out; none left keeps the list.
    const Holder<testing_support::FakeComponent> missing = componentOf({12});
    ASSERT_EQ(S_OK, orderExportCameras(nullptr, front.get(), missing.get(), false, order));
    // Input 12 lies beyond the ten inputs made above, so no camera qualifies, and the five entries
    // of the filtered call before it are still in the array.
    EXPECT_EQ(5u, order.size());
    EXPECT_EQ(E_INVALIDARG, orderExportCameras(nullptr, nullptr, c.get(), false, order));
}

class ExportTasksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        ASSERT_EQ(S_OK, context_->getTaskExecutor(main_.put()));
        folder_ = std::filesystem::temp_directory_path() / ("vm-export-tasks-" + std::to_string(::getpid()));
        // Leftovers of an earlier run with the same process id would otherwise turn up in the
        // folder listings that the tests compare exactly.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "out");
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when there may be no context to shut down.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // An entry of `cameras` cameras from run `run` (0: none) named `name`.
    Holder<testing_support::FakeComponent> add(const char16_t* name, std::uint32_t cameras, std::uint32_t run)
    {
        // Ids count up from 1 in the order of adding, and the saved text carries the same number,
        // so the content of an exported file tells which component it came from. The component is
        // returned so that a test can still change it after it was added.
        Holder<testing_support::FakeComponent> c(
            new testing_support::FakeComponent(testing_support::idOf(++components_), cameras));
        if (run)
            c->runId = testing_support::idOf(0x100 + run);
        c->saved = "component " + std::to_string(components_);
        Holder<ComponentEntry> entry;
        EXPECT_EQ(S_OK, createComponentEntry(entry.put()));
        EXPECT_EQ(S_OK, entry->initComponentEntry(c.get(), components_, {}));
        EXPECT_EQ(S_OK, entry->setName(name, UniqueNameMaker()));
        EXPECT_EQ(S_OK, context_->addComponent(entry.get(), -1));
        return c;
    }
    std::set<std::string> written(const std::filesystem::path& folder)
    {
        // Collects the names of folders as well as files, so a stray temporary file or an
        // unexpected entry makes a comparison fail.
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            out.insert(e.path().filename().string());
        return out;
    }
    std::string contents(const std::filesystem::path& path)
    {
        // Binary mode keeps line ends as they were written.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    HRESULT exportComponents(std::int32_t minCameras)
    {
        Holder<ITask> task;
        const std::u16string folder = utf8ToUtf16((folder_ / "out").string() + "/");
        VM_RETURN_IF_FAILED(createComponentExportTask(task.put(), context_, minCameras, folder.c_str()));
        return task->Invoke(0, nullptr);
    }

    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ITaskExecutor> main_;
    std::filesystem::path folder_;
    std::uint32_t components_ = 0;
};

TEST_F(ExportTasksTest, TheComponentExportWritesTheLatestRunNewestFirst)
{
    // Oldest first: run B, run A, run A with two cameras, an unaligned one,
    // run A.
    add(u"b", 5, 2);
    add(u"a1", 4, 1);
    add(u"small", 2, 1);
    add(u"none", 6, 0);
    add(u"a2", 3, 1);
    // The newest entry, "a2", belongs to run 1, which makes that the run to export. "b" is of run
    // 2, "none" has no run, and "small" has 2 cameras where 3 are asked for. "a2" has exactly 3
    // and is written, so the minimum is inclusive.
    ASSERT_EQ(S_OK, exportComponents(3));
    EXPECT_EQ((std::set<std::string>{"a1.vmalign", "a2.vmalign"}), written(folder_ / "out"));
    // "a1" was the second component added, so its file must hold that component's saved text.
    EXPECT_EQ("component 2", contents(folder_ / "out" / "a1.vmalign"));
}

TEST_F(ExportTasksTest, AComponentNameCannotLeaveTheFolder)
{
    add(u"../evil", 3, 1);
    // The literal is split in two because a hexadecimal escape takes every hex digit that follows:
    // in one piece the "d" would become part of the escape.
    add(u"a/b\\c\x01"
        u"d",
        3, 1);
    ASSERT_EQ(S_OK, exportComponents(1));
    EXPECT_EQ((std::set<std::string>{".._evil.vmalign", "a_b_c_d.vmalign"}), written(folder_ / "out"));
    // A name used unchanged would have put "evil.vmalign" here, beside "out". With the slash
    // replaced, the two dots are just the beginning of a file name.
    EXPECT_EQ((std::set<std::string>{"out"}), written(folder_));

    struct Case {
        const char16_t* name;
        const char16_t* file;
    };
    // Dots are kept, so ".." and the extension give three dots in a row, and an empty name leaves
    // the extension alone. The tab and the 0x7F character each become an underscore, while a
    // letter outside ASCII stays as it is.
    const Case cases[] = {{u"plain", u"plain.vmalign"},
                          {u"..", u"...vmalign"},
                          {u"", u".vmalign"},
                          {u"t\tab\x7f", u"t_ab_.vmalign"},
                          {u"Köln", u"Köln.vmalign"}};
    for (const Case& c : cases) {
        StringHolder out;
        ASSERT_EQ(S_OK, componentExportFileName(c.name, out));
        EXPECT_EQ(std::u16string(stringText(out)), std::u16string(c.file));
    }
}

TEST_F(ExportTasksTest, AFailedComponentWriteStopsTheExport)
{
    add(u"first", 3, 1)->saved.clear(); // saveToStream fails
    add(u"second", 3, 1);
    EXPECT_EQ(E_NOTIMPL, exportComponents(1));
    // The newest was written before the failing one; no temporary is left.
    EXPECT_EQ((std::set<std::string>{"second.vmalign"}), written(folder_ / "out"));
}

// Records what it is handed.
class RecordingExporter final : public ComObject<RecordingExporter, ICameraExporter, IExportComponentReceiver> {
public:
    HRESULT exportCameras(const char16_t* firstText, const char16_t* secondText, const CameraExportSettings&, IUnknown*,
                          ISfmPipeline*, IComponent*, std::uint32_t count, const std::uint32_t* cameras,
                          IProgressReportCallback*) override
    {
        // A null text is recorded as "(none)", which keeps it apart from an empty one.
        first = firstText ? firstText : u"(none)";
        second = secondText ? secondText : u"(none)";
        // Copied, so that the test can look at the order after the call has returned.
        order.assign(cameras, cameras + count);
        return result;
    }
    HRESULT addComponent(IComponent* component) override
    {
        GUID id{};
        component->getId(&id);
        // The first field of the id is enough to tell the components of these tests apart: it is
        // compared with the number each was created with.
        received.push_back(id.Data1);
        return S_OK;
    }
    HRESULT result = S_OK;
    std::u16string first, second;
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> received;
};

// Outside the test because countReport is a plain function and cannot capture a local; each case
// sets it back to 0 before it runs.
int reports = 0;
HRESULT countReport(IComponent*, ISfmPipeline*, const CameraExportSettings&, std::uint32_t, const std::uint32_t*)
{
    ++reports;
    return S_OK;
}

TEST_F(ExportTasksTest, TheCameraExportHandsTheOrderAndReportsOnlyWhenAsked)
{
    add(u"one", 1, 1);
    add(u"two", 1, 1);
    const Holder<Inputs> front = inputsOf(10);
    // Cameras 0 to 3 come from inputs 7, 3, 9 and 1.
    const Holder<testing_support::FakeComponent> c = componentOf({7, 3, 9, 1});
    struct Case {
        bool wantsReport;
        std::uint8_t reportByte;
        HRESULT exported;
        int reports;
    };
    // A report needs three things at once: the flag given to the task, the byte in the settings
    // and a successful export. The first case has them all, and each of the others takes one away.
    const Case cases[] = {{true, 1, S_OK, 1}, {false, 1, S_OK, 0}, {true, 0, S_OK, 0}, {true, 1, E_FAIL, 0}};
    for (const Case& k : cases) {
        reports = 0;
        Holder<RecordingExporter> exporter(new RecordingExporter);
        exporter->result = k.exported;
        CameraExportSettings settings;
        settings.report = k.reportByte;
        Holder<ITask> task;
        ASSERT_EQ(S_OK, createCameraExportTask(task.put(), context_, 0x5070, k.wantsReport, exporter.get(), u"out", u"",
                                               settings, nullptr, c.get(), front.get(), nullptr, countReport));
        EXPECT_EQ(k.exported, task->Invoke(0, nullptr));
        // Work waiting on the main executor is run before the count is checked. Otherwise a queued
        // report would be missed, both where one is expected and where none may come.
        EXPECT_EQ(S_OK, main_->RunPending());
        EXPECT_EQ(k.reports, reports);
        // Sorted by input, 1, 3, 7 and 9 belong to cameras 3, 1, 0 and 2. The exporter gets this
        // order in the failing case as well, since the failure is its own result.
        EXPECT_EQ((std::vector<std::uint32_t>{3, 1, 0, 2}), exporter->order);
        EXPECT_EQ(u"out", exporter->first);
        // The empty text given to the task arrives at the exporter as null.
        EXPECT_EQ(u"(none)", exporter->second);
        // Every component, from the last entry to the first.
        EXPECT_EQ((std::vector<std::uint32_t>{2, 1}), exporter->received);
    }
}

// Cameras of the given image sizes; the images asked for are recorded.
class SizedImages final : public ComObject<SizedImages, ICameraImageProvider> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(sizes.size()); }
    HRESULT GetImageSize(std::int32_t camera, std::uint32_t* size) override
    {
        // The width goes first and the height second; the camera index is used unchecked, so it
        // must be below GetCount.
        size[0] = sizes[static_cast<std::size_t>(camera)].first;
        size[1] = sizes[static_cast<std::size_t>(camera)].second;
        return S_OK;
    }
    // Refuses, so an export that asked for the full-size image instead of a scaled one would fail
    // the test.
    HRESULT CreateImage(std::uint32_t, std::int32_t, IImageSource**) override { return E_NOTIMPL; }
    HRESULT CreateImageScaled(std::uint32_t format, std::int32_t camera, std::uint32_t width, std::uint32_t height,
                              IImageSource** out) override
    {
        // Recorded before the image is made, so the list shows every scaled request, including one
        // that fails later.
        asked.push_back({camera, width, height});
        Holder<IRasterImage> image;
        VM_RETURN_IF_FAILED(createRasterImage(image.put()));
        VM_RETURN_IF_FAILED(allocRgba8Pixels(image.get(), width, height));
        *out = image.detach();
        return format == 0 ? S_OK : E_INVALIDARG;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    struct Asked {
        std::int32_t camera;
        std::uint32_t width, height;
    };
    std::vector<Asked> asked;
};

TEST_F(ExportTasksTest, AThumbnailWithoutRowsFailsBeforeAnythingIsWrittenForIt)
{
    Holder<SizedImages> images(new SizedImages);
    // The first two sizes are valid and the third has no width, which ends the export. The fourth
    // is valid again but must not be reached, so exactly two files are expected.
    images->sizes = {{4000, 3000}, {3000, 4000}, {0, 2048}, {1024, 683}};
    const std::u16string folder = utf8ToUtf16((folder_ / "out").string() + "/");
    EXPECT_EQ(E_INVALIDARG, exportThumbnails(images.get(), folder.c_str(), nullptr));
    EXPECT_EQ((std::set<std::string>{"normalizedImageThumbnail00000.png", "normalizedImageThumbnail00001.png"}),
              written(folder_ / "out"));
    // The bad size is noticed before its image is asked for, so only two requests are recorded. At
    // a width of 1024 the first needs 1024 x 3000 / 4000 = 768 rows and the second 1024 x 4000 /
    // 3000 = 1365.3, cut to 1365.
    ASSERT_EQ(2u, images->asked.size());
    EXPECT_EQ(768u, images->asked[0].height);
    EXPECT_EQ(1365u, images->asked[1].height);
    EXPECT_EQ(1024u, images->asked[1].width);
}

TEST(ThumbnailHeightTest, WidthsAndHeightsGiveTheRowsOrNone)
{
    struct Case {
        std::uint32_t width, height, rows;
    };
    // The rows are 1024 x height / width, rounded down: 3072 x 2048 gives 682.67 and so 682. A
    // width of 0 must give 0 instead of a division by zero, and 100000 x 10 comes to about 0.1,
    // which is no row at all. The last case would need 102400000 rows and also gives 0, so very
    // tall images are refused as well.
    const Case cases[] = {{4000, 3000, 768}, {3000, 4000, 1365}, {1024, 683, 683}, {3072, 2048, 682},
                          {0, 2048, 0},      {100000, 10, 0},    {1, 100000, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.rows, thumbnailHeight(c.width, c.height)) << c.width << " x " << c.height;
}

} // namespace
} // namespace vm
