// The pixel-format report box of interactive exports: shown only when some
// image changed its bit depth, with one line per pair, and readied for the
// camera export task's report phase.
#include "applications/app/jobs/exports/camera_export_report.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/document/component/input_record_table.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

class Input final : public testing::FakeImageInputBase<Input> {};

class Inputs final : public testing::SfmPipelineStub<Inputs> {
public:
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    std::vector<Holder<Input>> inputs;
};

// Over temporary registry hives: the box offers "Don't show again", whose
// remembered answers live there.
class CameraExportReportTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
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
    const std::vector<PixelFormatConversion> kept = {
        {GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat32bppBGRA, 3},
        {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppBGRA, 1},
    };
    EXPECT_EQ(S_FALSE, showPixelFormatReportBox(context, kept));
    EXPECT_TRUE(ui.messages().empty());

    const std::vector<PixelFormatConversion> changed = {
        {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppBGRA, 2},
        {GUID_WICPixelFormat64bppRGBA, GUID_WICPixelFormat32bppBGRA, 1},
    };
    ASSERT_EQ(S_OK, showPixelFormatReportBox(context, changed));
    const std::vector<HeadlessUiServices::Message> shown = ui.messages();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(u"Pixel bit-depth has changed", shown[0].title);
    const std::u16string& text = shown[0].text;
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
    ASSERT_EQ(S_OK, setCameraExportReport(context, naming, settings, report));
    EXPECT_EQ(1, settings.report);
    ASSERT_TRUE(static_cast<bool>(report));

    // An image that cannot be read suppresses the box and fails the phase.
    Holder<Inputs> inputs;
    ASSERT_EQ(S_OK, (createObject<Inputs, Inputs>(inputs.put())));
    Holder<Input> input;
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
    EXPECT_TRUE(FAILED(report(component.get(), inputs.get(), settings, 1, cameras)));
    EXPECT_TRUE(ui.messages().empty());

    naming.writeFiles = false;
    ASSERT_EQ(S_OK, setCameraExportReport(context, naming, settings, report));
    EXPECT_EQ(0, settings.report);
}

} // namespace
} // namespace vm
