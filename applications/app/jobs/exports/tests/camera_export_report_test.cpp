// The pixel-format report box of interactive exports: shown only when some
// image changed its bit depth, with one line per pair, and readied for the
// camera export task's report phase.
#include "applications/app/jobs/exports/camera_export_report.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/document/component/input_record_table.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/input/testing/listed_inputs.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

using Input = testing::ListedImageInput;
using Inputs = testing::ListedInputs;

// Succeeds without writing anything, so a task that uses it goes straight on to its report phase
// and the report is the one effect left to observe.
class NoOpExporter final : public ComObject<NoOpExporter, ICameraExporter> {
public:
    HRESULT exportCameras(const char16_t*, const char16_t*, const CameraExportSettings&, IUnknown*, ISfmPipeline*,
                          IComponent*, std::uint32_t, const std::uint32_t*, IProgressReportCallback*) override
    {
        return S_OK;
    }
};

// A component of one camera per input.
Holder<IComponent> componentOf(std::uint32_t count)
{
    Holder<IInputRecordTable> table;
    Holder<IComponent> component;
    EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
    EXPECT_EQ(S_OK, createComponent(GUID{}, 0x102, count, 0, 0, 0, table.get(), component.put()));
    // Camera c refers to input c, so one index serves both lists. The focal length and aspect of 1
    // replace the zeros of the value-initialised record.
    for (std::uint32_t c = 0; c < count; ++c) {
        CameraRecord camera{};
        camera.intrinsics.focal = 1;
        camera.intrinsics.aspect = 1;
        camera.inputIndex = c;
        EXPECT_EQ(S_OK, component->setCamera(c, camera));
    }
    return component;
}

// Over temporary registry hives: the box offers "Don't show again", whose
// remembered answers live there.
class CameraExportReportTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the context started next is to find the temporary
        // registry already in place. Passing `ui` to the context is what makes its message boxes
        // show up in ui.messages().
        testing::TemporaryRegistryContext::SetUp();
        context = startContext(ContextServices{}, &ui);
        ASSERT_NE(nullptr, context);
        ASSERT_EQ(S_OK, context->startNewProject());
    }

    HeadlessUiServices ui;
    ApplicationContext* context = nullptr;
};

TEST_F(CameraExportReportTest, TheBoxListsEveryPairOnlyWhenABitDepthChanged)
{
    // Going from 24 to 32 bits per pixel only adds an alpha channel: each channel keeps its 8
    // bits. The pair is therefore no change of bit depth, although the formats differ, and the
    // answer is S_FALSE with no box.
    const std::vector<PixelFormatConversion> kept = {
        {GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat32bppBGRA, 3},
        {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppBGRA, 1},
    };
    EXPECT_EQ(S_FALSE, showPixelFormatReportBox(context, kept));
    EXPECT_TRUE(ui.messages().empty());

    // 64-bit RGBA has 16 bits per channel and drops to 8, and this one pair is enough to bring up
    // the box. The unchanged pair has to be listed as well, each with its own count, 2 and 1.
    const std::vector<PixelFormatConversion> changed = {
        {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppBGRA, 2},
        {GUID_WICPixelFormat64bppRGBA, GUID_WICPixelFormat32bppBGRA, 1},
    };
    ASSERT_EQ(S_OK, showPixelFormatReportBox(context, changed));
    const std::vector<HeadlessUiServices::Message> shown = ui.messages();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(u"Pixel bit-depth has changed", shown[0].title);
    // The box can be told not to come back.
    EXPECT_FALSE(shown[0].checkLabel.empty());
    const std::u16string& text = shown[0].text;
    // Only fragments of the text are looked for, so the wording between them is free to change
    // without breaking the test.
    EXPECT_NE(std::u16string::npos, text.find(u"Following is a report on the pixel format conversions"));
    EXPECT_NE(std::u16string::npos, text.find(u"<li> 2 x format"));
    EXPECT_NE(std::u16string::npos, text.find(u"unchanged"));
    EXPECT_NE(std::u16string::npos, text.find(u"<li> 1 x format"));
    EXPECT_NE(std::u16string::npos, text.find(u"converted to"));
    // The list sits inside the text, not after it.
    EXPECT_LT(text.find(u"converted to"), text.rfind(u"</ul>"));
}

TEST_F(CameraExportReportTest, TheReportPhaseIsReadiedByWhetherImagesAreWritten)
{
    CameraImageNaming naming;
    CameraExportSettings settings;
    CameraExportReport report;
    // One call fills two things that belong together: the report byte in the settings and the
    // function that shows the report. With the default naming the byte becomes 1.
    ASSERT_EQ(S_OK, setCameraExportReport(context, naming, settings, report));
    EXPECT_EQ(1, settings.report);
    ASSERT_TRUE(static_cast<bool>(report));

    // An image that cannot be read suppresses the box and fails the phase.
    Holder<Inputs> inputs;
    ASSERT_EQ(S_OK, (createObject<Inputs, Inputs>(inputs.put())));
    Holder<Input> input;
    // The input states a size of 64 x 48, but its path does not exist, so the failure has to come
    // from opening the file for its pixel format.
    ASSERT_EQ(S_OK, (createObject<Input, Input>(input.put(), u"/no/such/image.png", 64, 48, 0)));
    inputs->inputs.push_back(input);
    Holder<IInputRecordTable> table;
    ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, createComponent(GUID{}, 0x102, 1, 0, 0, 0, table.get(), component.put()));
    CameraRecord camera{};
    camera.intrinsics.focal = 1;
    camera.intrinsics.aspect = 1;
    ASSERT_EQ(S_OK, component->setCamera(0, camera));
    const std::uint32_t cameras[] = {0};
    // The report function is called directly here, without a task or an executor, so its own
    // failure code is what is checked.
    EXPECT_TRUE(FAILED(report(component.get(), inputs.get(), settings, 1, cameras)));
    EXPECT_TRUE(ui.messages().empty());

    // The same settings are used again: the 0 shows that the call overwrites the earlier 1 and
    // does not merely leave the byte alone.
    naming.writeFiles = false;
    ASSERT_EQ(S_OK, setCameraExportReport(context, naming, settings, report));
    EXPECT_EQ(0, settings.report);
}

TEST_F(CameraExportReportTest, AnInteractiveCameraExportShowsTheBoxInItsReportPhase)
{
    // The process id keeps the folders of test runs going on at the same time apart.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("vm-camera-report-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Sized for the larger image: 32 x 24 pixels of 8 bytes are 6144 bytes. The 32-bit image uses
    // the first 3072 of them, with rows of 128 bytes.
    std::vector<std::uint8_t> pixels(32 * 24 * 8, 0x40);
    ImagingHelper helper;
    const std::u16string flat = utf8ToUtf16((folder / "flat.png").string());
    const std::u16string deep = utf8ToUtf16((folder / "deep.png").string());
    ASSERT_EQ(S_OK, helper.writeImageFile(flat.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, 32, 24,
                                          32 * 4, pixels.data()));
    ASSERT_EQ(S_OK, helper.writeImageFile(deep.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat64bppRGBA, 32, 24,
                                          32 * 8, pixels.data()));
    Holder<Inputs> inputs;
    ASSERT_EQ(S_OK, (createObject<Inputs, Inputs>(inputs.put())));
    // The last argument is the list's size before the push, so "flat" gets index 0 and "deep"
    // index 1, matching the input indices that componentOf gives its cameras.
    for (const std::u16string& path : {flat, deep}) {
        Holder<Input> input;
        ASSERT_EQ(S_OK, (createObject<Input, Input>(input.put(), path.c_str(), 32, 24,
                                                    static_cast<std::int32_t>(inputs->inputs.size()))));
        inputs->inputs.push_back(input);
    }
    const Holder<IComponent> component = componentOf(2);

    CameraImageNaming naming;
    CameraExportSettings settings;
    CameraExportReport report;
    // Has to run before the task is created, because both the settings and the report it fills are
    // passed to the task below.
    ASSERT_EQ(S_OK, setCameraExportReport(context, naming, settings, report));
    Holder<NoOpExporter> exporter(new NoOpExporter);
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createCameraExportTask(task.put(), context, 0x5070, true, exporter.get(), u"out", u"", settings,
                                           nullptr, component.get(), inputs.get(), nullptr, report));
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    // The box waits for the main queue.
    EXPECT_TRUE(ui.messages().empty());
    Holder<ITaskExecutor> main;
    ASSERT_EQ(S_OK, context->getTaskExecutor(main.put()));
    // Runs the queued work by hand in place of a main loop. The box appears during this call, not
    // during Invoke.
    EXPECT_EQ(S_OK, main->RunPending());
    const std::vector<HeadlessUiServices::Message> shown = ui.messages();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(u"Pixel bit-depth has changed", shown[0].title);
    // The two files have different source formats, so they form two pairs with a count of 1 each.
    // Only the 64-bit one changes; the other is listed as unchanged.
    EXPECT_NE(std::u16string::npos, shown[0].text.find(u"<li> 1 x format \"64-bit RGBA\" converted to"));
    EXPECT_NE(std::u16string::npos, shown[0].text.find(u"<li> 1 x format \"32-bit BGRA\" unchanged"));

    // The same images written as a record that undistorts nothing: no box.
    CalibrationExportRecord record = defaultCalibrationExportRecord();
    const std::uint32_t cameras[] = {0, 1};
    EXPECT_EQ(S_FALSE, showPixelFormatReport(context, inputs.get(), component.get(), record, 2, cameras));
    // With both of these set the record does write undistorted images, so the same two files are
    // reported again. This call shows its box at once, without the executor, which makes it the
    // second message in the list.
    record.undistort = 1;
    record.exportUndistorted = 1;
    EXPECT_EQ(S_OK, showPixelFormatReport(context, inputs.get(), component.get(), record, 2, cameras));
    EXPECT_EQ(2u, ui.messages().size());
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace
} // namespace vm
