// The window's descriptor exports over a headless context with the
// registry in a temporary folder: the camera-selection questions, the
// file types offered per format, how the registration export's outcome is
// reported, and the image form of the export-selection question.
#include "applications/app/exports/descriptor_export.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/exports/export_selection.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/streams/testing/byte_stream.h"
#include "platform/registry.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

// Drives the decisions around the descriptor exports without a window. HeadlessUiServices takes
// scripted answers to the message boxes and keeps the boxes shown, so a test can tell both what
// was asked and that nothing was. The fixture starts a context for each test, and selectImages
// puts image ids into that context's selection holder, on which checkCameraSelection and
// askExportSelection base their answers. RecordingSink and CancellingDialog note the calls they
// receive, which lets the tests check the order of a report and that no dialog came up.
struct NoServices final : ShellService {};

// A component whose cameras show the inputs given.
Holder<testing_support::FakeComponent> componentOf(const std::vector<std::uint32_t>& inputs)
{
    // The size given here has to agree with the number of records pushed below, one for each
    // input.
    Holder<testing_support::FakeComponent> c(
        new testing_support::FakeComponent(testing_support::idOf(1), static_cast<std::uint32_t>(inputs.size())));
    for (std::uint32_t input : inputs) {
        CameraRecord r{};
        r.rotation = Matrix3::identity();
        r.inputIndex = input;
        c->records.push_back(r);
    }
    return c;
}

class DescriptorExportTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        // The base class goes first, so that the temporary registry is in place before the context
        // starts.
        testing::TemporaryRegistryContext::SetUp();
        context = startContext(ContextServices::of(services), &ui);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use
        // `context` without checking it.
        ASSERT_NE(context, nullptr);
    }
    // Selects the images of the input ids (none: no selection).
    void selectImages(const std::vector<std::uint32_t>& ids)
    {
        Holder<ISelectionHolder> holder;
        ASSERT_EQ(context->GetSelectionHolder(holder.put()), S_OK);
        if (ids.empty()) {
            // No selection is expressed by a null set, not by a set with no ids.
            ASSERT_EQ(holder->Set(nullptr), S_OK);
            return;
        }
        Holder<ICameraSet> set;
        ASSERT_EQ(createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()), S_OK);
        ASSERT_EQ(holder->Set(set.get()), S_OK);
    }

    NoServices services;
    HeadlessUiServices ui;
    ApplicationContext* context = nullptr;
};

TEST_F(DescriptorExportTest, TheCameraSelectionIsCheckedAgainstTheComponent)
{
    const Holder<testing_support::FakeComponent> component = componentOf({0, 1, 2});
    // Answer 6 goes on and 7 stops with S_FALSE and no set. Going on has two outcomes: {5, 6}
    // shares nothing with the component, so no set is handed out, while {1, 5} is handed out with
    // both ids, the unregistered 5 included.
    const struct Case {
        std::vector<std::uint32_t> selected;
        std::int32_t answer; // 0: nothing asked
        const char16_t* question;
        HRESULT hr;
        std::uint32_t exported; // cameras of the selection handed out, 0: none
    } cases[] = {
        {{}, 0, nullptr, S_OK, 0},
        {{0, 2}, 0, nullptr, S_OK, 2}, // all selected are cameras: no question
        {{5, 6}, 6, u"The current component does not contain selected images.", S_OK, 0}, // the whole component
        {{5, 6}, 7, u"The current component does not contain selected images.", S_FALSE, 0},
        {{1, 5}, 6, u"The camera selection contains images not registered in the current component.", S_OK, 2},
        {{1, 5}, 7, u"The camera selection contains images not registered in the current component.", S_FALSE, 0},
    };
    for (const Case& c : cases) {
        selectImages(c.selected);
        // The boxes pile up over the cases, so each case is judged by how many it adds.
        const std::size_t asked = ui.messages().size();
        if (c.answer)
            ui.scriptAnswer(c.answer);
        Holder<ICameraSet> selection;
        EXPECT_EQ(checkCameraSelection(context, true, component.get(), selection.put()), c.hr);
        EXPECT_EQ(selection ? selection->count() : 0u, c.exported);
        ASSERT_EQ(ui.messages().size(), asked + (c.question ? 1 : 0));
        if (c.question) {
            const auto box = ui.messages().back();
            // rfind from position 0 tests for a prefix only; the box may go on with further text
            // after the sentence.
            EXPECT_EQ(box.text.rfind(c.question, 0), 0u) << utf16ToUtf8(box.text);
            EXPECT_EQ(box.title, u"Veldmark");
        }
    }
    // Not interactive: the selection as it is, nothing asked.
    selectImages({5, 6});
    const std::size_t asked = ui.messages().size();
    Holder<ICameraSet> selection;
    // The same {5, 6} that raises a question above passes here with both ids, although neither is
    // a camera of the component.
    EXPECT_EQ(checkCameraSelection(context, false, component.get(), selection.put()), S_OK);
    EXPECT_EQ(selection ? selection->count() : 0u, 2u);
    EXPECT_EQ(ui.messages().size(), asked);
}

TEST_F(DescriptorExportTest, TheNthFileTypeIsTheNthOfferedFormat)
{
    const char descriptor[] = "<Calibration>"
                              "<format desc=\"Geo\" writer=\"cvs\" mask=\"*.geo\" requiresGeoref=\"1\">g</format>"
                              "<format desc=\"Cams\" writer=\"cvs\" mask=\"*.txt\">c</format>"
                              "<format desc=\"Geo2\" writer=\"cvs\" mask=\"*.g2\" requiresGeoref=\"1\">h</format>"
                              "<format desc=\"Own\" writer=\"vma\" mask=\".vmalign\">v</format>"
                              "</Calibration>";
    // The terminating zero of the array is left out, as the stream should end with the closing
    // tag.
    Holder<IStream> stream = testing::pagedStreamOver(reinterpret_cast<const std::uint8_t*>(descriptor),
                                                      sizeof(descriptor) - 1);
    Holder<IExportFormatList> list;
    ASSERT_EQ(createExportFormatList(stream.get(), "Calibration", list.put()), S_OK);
    // A key is the mask followed by the format's place in the whole descriptor, not among those
    // offered. Without georeferencing "Cams" is offered first, yet its key stays "*.txt1" because
    // "Geo" holds place 0. The extension is what follows the dot of the mask, with or without a
    // star.
    const struct Case {
        bool georeferenced;
        std::vector<std::pair<std::u16string, std::u16string>> types; // extension, key
        std::vector<std::string> bodies;
    } cases[] = {
        {false, {{u"txt", u"*.txt1"}, {u"vmalign", u".vmalign3"}}, {"c", "v"}},
        {true,
         {{u"geo", u"*.geo0"}, {u"txt", u"*.txt1"}, {u"g2", u"*.g22"}, {u"vmalign", u".vmalign3"}},
         {"g", "c", "h", "v"}},
    };
    for (const Case& c : cases) {
        std::vector<OfferedExportFormat> offered;
        ASSERT_EQ(listOfferedExportFormats(list.get(), c.georeferenced, offered), S_OK);
        ASSERT_EQ(offered.size(), c.types.size());
        // Type and format are checked at the same index, since the place of the chosen type is
        // what leads back to its format.
        for (std::size_t n = 0; n < offered.size(); ++n) {
            EXPECT_EQ(offered[n].type.extension, c.types[n].first);
            EXPECT_EQ(offered[n].type.key, c.types[n].second);
            EXPECT_EQ(std::string(offered[n].format.body), c.bodies[n]);
        }
    }
    std::vector<OfferedExportFormat> offered;
    ASSERT_EQ(listOfferedExportFormats(list.get(), false, offered), S_OK);
    EXPECT_EQ(offered[0].type.description, u"Cams");
}

// A sink that records the stages and errors in order.
class RecordingSink final : public ComObject<RecordingSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float weight) override
    {
        // to_string prints a float with six decimals, hence the "1.000000" in the expected calls.
        calls.push_back("begin " + std::to_string(code) + " " + std::to_string(weight));
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT outcome, std::int32_t*) override
    {
        // The cast makes a failure code print as a positive number: E_FAIL, 0x80004005, becomes
        // 2147500037.
        calls.push_back("end " + std::to_string(static_cast<std::uint32_t>(outcome)));
    }
    HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t*) override
    {
        // The argument carries a string id, a text pointer or zero. An id is printed from its low
        // 32 bits, and zero is noted as "own", meaning the caller supplied no message.
        const std::string text = isStringIdArgument(message) ? std::to_string(message & 0xFFFFFFFFu)
                                 : message                   ? "text"
                                                             : "own";
        calls.push_back("error " + std::to_string(static_cast<std::uint32_t>(code)) + " " + text);
        return S_OK;
    }
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return out ? E_NOTIMPL : E_POINTER; }
    std::vector<std::string> calls;
};

TEST(RegistrationExportReportTest, CancelsEndSilentlyAndOnlyTheDescriptorsFailureIsAParsingError)
{
    const auto code = [](HRESULT hr) { return std::to_string(static_cast<std::uint32_t>(hr)); };
    // A success, a stop with S_FALSE and E_ABORT leave the sink untouched, without even an opened
    // stage. The flag alone chooses the message: 7105 when the descriptor could not be read, none
    // for another failure such as E_ACCESSDENIED.
    const struct Case {
        DescriptorExportResult result;
        std::vector<std::string> calls;
    } cases[] = {
        {{S_OK, false}, {}},
        {{S_FALSE, false}, {}},
        {{E_ABORT, false}, {}},
        {{E_FAIL, true}, {"begin 20576 1.000000", "error " + code(E_FAIL) + " 7105", "end " + code(E_FAIL)}},
        {{E_ACCESSDENIED, false},
         {"begin 20576 1.000000", "error " + code(E_ACCESSDENIED) + " own", "end " + code(E_ACCESSDENIED)}},
    };
    for (const Case& c : cases) {
        Holder<RecordingSink> sink(new RecordingSink);
        reportRegistrationExportResult(sink.get(), c.result);
        EXPECT_EQ(sink->calls, c.calls) << code(c.result.hr);
    }
}

// A dialog that records what it was asked and cancels.
class CancellingDialog final : public ExportSaveDialog {
public:
    // False means the user cancelled. The request is stored first, so an empty list proves that
    // the dialog was never reached.
    bool show(const ExportSaveRequest& request, ExportSaveChoice&) override
    {
        requests.push_back(request);
        return false;
    }
    std::vector<ExportSaveRequest> requests;
};

TEST_F(DescriptorExportTest, AMissingDescriptorIsReportedAsSuchAndNoDialogIsShown)
{
    // Sends the search for the descriptor to a folder that does not exist, so reading it has to
    // fail.
    ASSERT_EQ(setenv("VELDMARK_PROGRAM_DIR", "/nonexistent-veldmark-program/", 1), 0);
    CancellingDialog dialog;
    const DescriptorExportResult result = runCalibrationExportCommand(context, ExportKind::Registration, nullptr,
                                                                      dialog);
    EXPECT_TRUE(FAILED(result.hr));
    EXPECT_TRUE(result.descriptorUnreadable);
    EXPECT_TRUE(dialog.requests.empty());
    // The variable belongs to the whole process, so it is removed for the tests that follow. The
    // checks above are EXPECTs, which let the test reach this line even when one fails.
    ASSERT_EQ(unsetenv("VELDMARK_PROGRAM_DIR"), 0);
}

TEST_F(DescriptorExportTest, TheImageSelectionQuestionHonoursTheRememberedAnswer)
{
    std::u16string key;
    ASSERT_EQ(exportSelectionQuestionKey(&key), S_OK);
    // Pairs the answer with the number of images the export is limited to; a null set counts as 0
    // and means that all are exported.
    const auto ask = [&] {
        Holder<ICameraSet> selection;
        const std::int32_t answer = askExportSelection(context, selection.put());
        return std::make_pair(answer, selection ? selection->count() : 0u);
    };
    // One selected image: exported as if nothing were selected, not asked.
    selectImages({3});
    EXPECT_EQ(ask(), std::make_pair(6, 0u));
    EXPECT_TRUE(ui.messages().empty());

    selectImages({3, 4, 8});
    // A remembered 7 is returned as 6 without a set: for the caller both stored answers mean going
    // on, and only the set tells whether three images or all are exported.
    const struct Case {
        std::int32_t stored;
        std::pair<std::int32_t, std::uint32_t> expected;
    } cases[] = {{6, {6, 3}}, {7, {6, 0}}};
    for (const Case& c : cases) {
        ASSERT_TRUE(writeAppRegistrySubkeyInt(key.c_str(), u"answer", c.stored));
        EXPECT_EQ(ask(), c.expected) << c.stored;
    }
    EXPECT_TRUE(ui.messages().empty()) << "a remembered answer is not asked again";
    // -1 counts as nothing remembered, so the next call has to show the box again.
    ASSERT_TRUE(writeAppRegistrySubkeyInt(key.c_str(), u"answer", -1));
    ui.scriptAnswer(2);
    EXPECT_EQ(ask().first, 2) << "a cancel stops the export";
    // One box in all: the single image and both remembered answers were settled without one.
    EXPECT_EQ(ui.messages().size(), 1u);
}

} // namespace
} // namespace vm
