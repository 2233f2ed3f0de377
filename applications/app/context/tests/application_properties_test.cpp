// The properties the program's pages read through a context: the version,
// the value slots, the page history, the last job's error, the counts of
// inputs, control points and components, the main window's answers, and
// calling by name.
#include "applications/alignment/constraints/testing/fake_control_point_store.h"
#include "applications/app/context/application_context.h"
#include "applications/app/context/application_properties.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

using testing_support::makeEntry;
using testing_support::makeItem;

// A variant that frees its text when the test is done with it.
struct Value {
    VARIANT v;
    // Starts as VT_EMPTY, so the destructor has nothing to free when a test never fills the value,
    // and a getter that writes nothing reads back as empty.
    Value() { VariantInit(&v); }
    ~Value() { VariantClear(&v); }
    // A copy would hold the same BSTR pointer, and both destructors would free it.
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    static Value text(const char16_t* t)
    {
        Value value;
        value.v.vt = VT_BSTR;
        value.v.bstrVal = SysAllocString(t);
        return value;
    }
    static Value integer(std::int32_t i)
    {
        Value value;
        value.v.vt = VT_I4;
        value.v.lVal = i;
        return value;
    }
    // Takes over the bits and resets the source to VT_EMPTY, so just one destructor frees the
    // text. The factories above return a named local, which needs this constructor even when the
    // move itself is elided.
    Value(Value&& other) noexcept : v(other.v) { VariantInit(&other.v); }
    // A variant of another type, or a null BSTR, gives the placeholder instead of an empty string.
    // Comparing with u"" therefore passes for a real empty text and fails for VT_EMPTY.
    std::u16string textOf() const { return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal) : u"<not text>"; }
};

// Pipeline front end whose inputs the test fills itself. The input counts, the scan count and the
// flag property are worked out from what getInput and getInputCount answer here.
class Inputs final : public testing::SfmPipelineStub<Inputs> {
public:
    void add(GUID kind, std::uint32_t flags)
    {
        Holder<testing::FakeImageInput> input;
        // The inner parentheses keep the comma of the template arguments from splitting the
        // macro's arguments. A failed ASSERT here leaves only add(); the calling test goes on with
        // one input fewer.
        ASSERT_EQ((createObject<testing::FakeImageInput, testing::FakeImageInput>(input.put(), u"in.jpg")), S_OK);
        input->kind = kind;
        input->flags = flags;
        inputs.push_back(input);
    }
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        // Valid indices are 0 to count - 1; past that, the output stays untouched.
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    HRESULT setControlPointStore(IControlPointStore*) override { return S_OK; }
    HRESULT setSfmSettingsStore(IPropertySet*) override { return S_OK; }
    std::vector<Holder<testing::FakeImageInput>> inputs;
};

// Tracker whose code, text and detail the test sets directly, standing for the outcome of the last
// job.
class LastError final : public ComObject<LastError, IProcessingStatus> {
public:
    HRESULT GetErrorText(IString** out) override { return copy(text, out); }
    HRESULT GetErrorDetail(IString** out) override { return copy(detail, out); }
    // The stored code is the return value itself, so a failing HRESULT here is the answer and not
    // a failure of the call.
    HRESULT GetErrorCode() override { return code; }
    double GetElapsedSeconds() override { return 0; }
    HRESULT code = S_OK;
    std::u16string text;
    std::u16string detail;

private:
    // Makes a new string object for each call, which the caller then owns. The output is written
    // only once setString has succeeded.
    static HRESULT copy(const std::u16string& from, IString** out)
    {
        StringHolder s;
        VM_RETURN_IF_FAILED(setString(s, from.c_str()));
        *out = s.detach();
        return S_OK;
    }
};

// One object plays three services, so the context under test receives the fakes below, while the
// fixture can still reach and change them after the context has been created.
class PropertyServices final : public ProjectService, public AlignmentService, public ProgressService {
public:
    HRESULT createDocumentRoot(IDocumentRoot** root, IControlPointStore** controlPoints) override
    {
        // The base fills both outputs first, and only the store is exchanged. The store it made
        // carries a reference that has to be released before its pointer is overwritten, or it
        // would leak.
        VM_RETURN_IF_FAILED(ProjectService::createDocumentRoot(root, controlPoints));
        if (*controlPoints)
            (*controlPoints)->Release();
        *controlPoints = Holder<IControlPointStore>(points.get()).detach();
        return S_OK;
    }
    // Ignores the stores and caches passed in and hands out the same front end each time, so
    // inputs added through services.front are the ones the context counts.
    HRESULT createSfmPipeline(IPropertySet*, ICoordinateSystemTable*, IControlPointStore*, IDiskCache*,
                              ISensorDatabase*, IMetadataCache*, ISfmPipeline** out) override
    {
        *out = Holder<ISfmPipeline>(front.get()).detach();
        return S_OK;
    }
    // Hands out the shared LastError, so values set on it later show up in what the context reads.
    HRESULT createProgressTracker(ProgressHost*, IProcessingStatus** out) override
    {
        *out = Holder<IProcessingStatus>(error.get()).detach();
        return S_OK;
    }
    Holder<testing::MemoryControlPointStore> points{new testing::MemoryControlPointStore};
    Holder<Inputs> front{new Inputs};
    Holder<LastError> error{new LastError};
};

// A main window that records what the pages asked of it.
class RecordingWindow final : public IMainWindowQueries {
public:
    bool hasMainWindow() override { return shown; }
    std::int32_t currentViewType() override { return viewType; }
    std::int16_t modeFlag() override { return mode; }
    // The three requests leave a line of text and answer S_OK. A test can thus tell a request that
    // reached the window from one the context dropped while also answering S_OK.
    HRESULT applyLayout(std::int32_t layout) override
    {
        calls.push_back("layout " + std::to_string(layout));
        return S_OK;
    }
    HRESULT setContextViewType(std::int32_t pane, std::int32_t type) override
    {
        calls.push_back("view " + std::to_string(pane) + " " + std::to_string(type));
        return S_OK;
    }
    HRESULT postCommand(std::uint32_t command) override
    {
        calls.push_back("command " + std::to_string(command));
        return S_OK;
    }
    // Only index 1 has a box, so asking for 0 and 1 shows that the component index is passed
    // through.
    bool hasRegionBox(std::int32_t component) override { return component == 1; }

    bool shown = true;
    std::int32_t viewType = 0;
    std::int16_t mode = 0;
    std::vector<std::string> calls;
};

// Gives each test a context of its own, built on PropertyServices, with helpers that read and
// write properties the way a page would.
class ApplicationPropertiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.services = ContextServices::of(services);
        // If this fails, context stays null and the test body is skipped, but TearDown still runs;
        // hence its null check.
        ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
        // A borrowed pointer: holder owns the reference. The cast gives access to members that the
        // interface does not offer.
        context = static_cast<ApplicationContext*>(holder.get());
    }
    void TearDown() override
    {
        if (context) {
            // A RecordingWindow is a local of the test body and is already destroyed here, so the
            // context has to drop its pointer before the shutdown could call it.
            context->setMainWindowQueries(nullptr);
            context->shutdownApplicationContext();
        }
    }
    ApplicationProperties& properties() { return context->applicationProperties(); }
    // Expects S_OK for whatever id is asked. An unknown id or an unavailable value shows in the
    // variant's type, VT_EMPTY, and not in the return code.
    Value get(std::int32_t id, std::int32_t a = 0, std::int32_t b = 0)
    {
        Value value;
        EXPECT_EQ(properties().GetValue(id, a, b, &value.v), S_OK) << "id " << id;
        return value;
    }
    void visit(const char16_t* page)
    {
        Value value = Value::text(page);
        // The same id works both ways: writing it puts a page on the history, reading it goes
        // back.
        ASSERT_EQ(properties().SetValue(kPropertyHistoryBack, value.v), S_OK);
    }
    std::vector<std::u16string> history() { return properties().pageHistory(); }

    // Declared before holder and so destroyed after it: the services are still there when the last
    // reference to the context goes.
    PropertyServices services;
    Holder<IApplicationContext> holder;
    ApplicationContext* context = nullptr;
};

TEST_F(ApplicationPropertiesTest, VersionAndEmptyTextAndUnknownIds)
{
    EXPECT_EQ(get(kPropertyVersion).textOf(), u"Version 1.0.3.4658 VM.");
    EXPECT_EQ(get(kPropertyEmptyText).textOf(), u"");
    // The list takes in 1 and 80, the direct neighbours of the value slots 2 to 79. get() also
    // checks that each of these reads succeeds.
    for (std::int32_t id : {1, 80, 84, 99, 130, 258, 273, 515, 561, -1})
        EXPECT_EQ(get(id).v.vt, VT_EMPTY) << id;
    VARIANT* none = nullptr;
    EXPECT_EQ(properties().GetValue(0, 0, 0, none), E_POINTER);
}

TEST_F(ApplicationPropertiesTest, SlotsKeepCopiesOfTheirValues)
{
    {
        Value first = Value::text(u"kept");
        // 2 and 79 are the first and last slot; the loop below shows 1 and 80 refused.
        ASSERT_EQ(properties().SetValue(2, first.v), S_OK);
        Value last = Value::integer(-7);
        ASSERT_EQ(properties().SetValue(79, last.v), S_OK);
    } // the page's own values are gone: the slots hold copies
    EXPECT_EQ(get(2).textOf(), u"kept");
    EXPECT_EQ(get(2).textOf(), u"kept"); // reading does not use the copy up
    Value last = get(79);
    EXPECT_EQ(last.v.vt, VT_I4);
    EXPECT_EQ(last.v.lVal, -7);
    // A slot never written reads as empty, with success.
    EXPECT_EQ(get(3).v.vt, VT_EMPTY);

    // Outside the slots, and a history entry that is not a text, fail.
    Value number = Value::integer(1);
    for (std::int32_t id : {0, 1, 80, 81, 82, 83, 96})
        EXPECT_EQ(properties().SetValue(id, number.v), E_FAIL) << id;
    // The refused integer must not have left an entry behind.
    EXPECT_TRUE(history().empty());
}

TEST_F(ApplicationPropertiesTest, BackNavigationTakesTheShownPageAndTheOneBefore)
{
    // Empty: the start page, for both back and top.
    EXPECT_EQ(get(kPropertyHistoryBack).textOf(), kHelpStartPage);
    EXPECT_EQ(get(kPropertyHistoryTop).textOf(), kHelpStartPage);

    // One page: back gives the start page and empties the history.
    visit(u"a.htm");
    EXPECT_EQ(get(kPropertyHistoryTop).textOf(), u"a.htm");
    EXPECT_EQ(history().size(), 1u); // top does not take it
    // The shown page, a.htm, is dropped and nothing lies beneath it, so the start page is the
    // answer.
    EXPECT_EQ(get(kPropertyHistoryBack).textOf(), kHelpStartPage);
    EXPECT_TRUE(history().empty());

    // Two pages: back gives the first and empties the history.
    visit(u"a.htm");
    visit(u"b.htm");
    // From [a, b], back drops the shown b.htm and also takes out a.htm, the page it returns. A
    // page that was gone back to is no longer in the history.
    EXPECT_EQ(get(kPropertyHistoryBack).textOf(), u"a.htm");
    EXPECT_TRUE(history().empty());

    // Three: back leaves the oldest for the next back.
    visit(u"a.htm");
    visit(u"b.htm");
    visit(u"c.htm");
    // From [a, b, c], c.htm is dropped, b.htm is taken out and returned, and a.htm remains.
    EXPECT_EQ(get(kPropertyHistoryBack).textOf(), u"b.htm");
    EXPECT_EQ(history(), (std::vector<std::u16string>{u"a.htm"}));

    // Invoke 82 clears it.
    Value none;
    // Makes the history [a.htm, d.htm], so clearing has more than one entry to remove.
    visit(u"d.htm");
    EXPECT_EQ(properties().Invoke(kActionClearHistory, none.v, none.v), S_OK);
    EXPECT_TRUE(history().empty());
}

TEST_F(ApplicationPropertiesTest, AVisitedPageMovesToTheTopWithoutDuplicates)
{
    // The list grows as a; a b; b a; b a c; b a c A; a c A b. The second a.htm and the second
    // b.htm leave their old places and go to the end.
    for (const char16_t* page : {u"a.htm", u"b.htm", u"a.htm", u"c.htm", u"A.htm", u"b.htm"})
        visit(page);
    // Pages compare exactly: "A.htm" is another page.
    EXPECT_EQ(history(), (std::vector<std::u16string>{u"a.htm", u"c.htm", u"A.htm", u"b.htm"}));
    // Revisiting the oldest entry moves it from the front to the end, and the length stays at
    // four.
    visit(u"a.htm");
    EXPECT_EQ(history(), (std::vector<std::u16string>{u"c.htm", u"A.htm", u"b.htm", u"a.htm"}));
    EXPECT_EQ(get(kPropertyHistoryTop).textOf(), u"a.htm");
}

TEST_F(ApplicationPropertiesTest, TheLastJobsErrorComesFromTheTracker)
{
    // Set after the context was created, so the properties have to ask the tracker when they are
    // read. The cast is needed because the constant does not fit a positive HRESULT.
    services.error->code = static_cast<HRESULT>(0x80004005);
    services.error->text = u"It went wrong.";
    services.error->detail = u"Disk full";
    Value code = get(kPropertyErrorCode);
    // The code reaches the page unsigned: 0x80004005 reads as 2147500037 and not as -2147467259.
    EXPECT_EQ(code.v.vt, VT_UI4);
    EXPECT_EQ(code.v.ulVal, 0x80004005u);
    EXPECT_EQ(get(kPropertyErrorText).textOf(), u"It went wrong.");
    EXPECT_EQ(get(kPropertyErrorDetail).textOf(), u"Disk full");
}

TEST_F(ApplicationPropertiesTest, CountsOfInputsControlPointsAndComponents)
{
    // The front end comes with the project.
    ASSERT_EQ(context->startNewProject(), S_OK);
    // Makes sure the context uses the fakes; otherwise the counts below would be taken from other
    // objects.
    ASSERT_EQ(context->sfmPipeline(), services.front.get());
    ASSERT_EQ(context->controlPointStore(), services.points.get());
    const GUID camera{};
    services.front->add(camera, 0);
    services.front->add(kLaserScanInputType, 0);
    services.front->add(camera, 0x1); // another flag bit: not counted as flagged
    services.points->addPoint(0, 1, 2, 3, {});
    services.points->addPoint(0, 4, 5, 6, {});
    services.points->addPoint(0, 7, 8, 9, {});
    services.points->addDistance(0, 1, 2.5);

    // The number is the camera count, which the table expects back as 12 and 5.
    auto entryA = makeEntry(u"A", 12);
    auto entryB = makeEntry(u"B", 5);
    entryB->models.push_back(makeItem(1, u"Model 1"));
    entryB->models.push_back(makeItem(2, u"Model 2"));
    entryB->orthos.push_back(makeItem(3, u"Ortho 1"));
    auto broken = makeEntry(u"C", 4);
    // This entry has a camera count of 4, but its component cannot be read, so the table expects
    // neither 4 nor 0 but an empty value.
    broken->componentFails = true;
    ASSERT_GE(context->addComponent(entryA.get(), -1), 0);
    ASSERT_GE(context->addComponent(entryB.get(), -1), 0);
    ASSERT_GE(context->addComponent(broken.get(), -1), 0);
    // Moves the current index to 1, since 0 would also be the answer if the call had no effect.
    ASSERT_EQ(context->setCurrentComponent(entryB.get()), S_OK);

    struct Case {
        std::int32_t id;
        std::int32_t a;
        VARTYPE type;
        std::int32_t value;
    };
    // The count of 3 includes the entry that cannot be read, although its cameras at index 2 are
    // empty. Component 0 has no models and answers a VT_UI4 of 0, whereas index 7 does not exist
    // and answers VT_EMPTY.
    const Case cases[] = {
        {kPropertyInputCount, 0, VT_UI4, 3},
        {kPropertyLaserScanCount, 0, VT_UI4, 1},
        {kPropertyAnyFlaggedInput, 0, VT_BOOL, 0},
        {kPropertyControlPointCount, 0, VT_UI4, 3},
        {kPropertyDistanceCount, 0, VT_UI4, 1},
        {kPropertyComponentCount, 0, VT_I4, 3},
        {kPropertyComponentCameras, 0, VT_UI4, 12},
        {kPropertyComponentCameras, 1, VT_UI4, 5},
        {kPropertyCurrentComponent, 0, VT_I4, 1},
        {kPropertyComponentModels, 1, VT_UI4, 2},
        {kPropertyComponentModels, 0, VT_UI4, 0},
        {kPropertyComponentOrthos, 1, VT_UI4, 1},
        // A component that is not there, or whose data cannot be read, is
        // empty; so is a negative index, which is not "the current one".
        {kPropertyComponentCameras, 3, VT_EMPTY, 0},
        {kPropertyComponentCameras, -1, VT_EMPTY, 0},
        {kPropertyComponentCameras, 2, VT_EMPTY, 0},
        {kPropertyComponentModels, 7, VT_EMPTY, 0},
        {kPropertyComponentOrthos, -1, VT_EMPTY, 0},
        // The region box is the main window's to tell: none here.
        {kPropertyRegionBox, 1, VT_EMPTY, 0},
    };
    for (const Case& c : cases) {
        Value value = get(c.id, c.a);
        // The type is settled first, as reading a union member that does not belong to it would
        // mean nothing.
        ASSERT_EQ(value.v.vt, c.type) << c.id << " " << c.a;
        // VARIANT_TRUE is -1, so booleans are compared as zero or not zero. For the counts lVal
        // serves VT_UI4 as well: both use the same four bytes.
        if (c.type == VT_BOOL)
            EXPECT_EQ(value.v.boolVal != 0, c.value != 0) << c.id;
        else if (c.type != VT_EMPTY)
            EXPECT_EQ(value.v.lVal, c.value) << c.id << " " << c.a;
    }

    // A fourth input and a second scan. These bits raise the flag property, which 0x1 alone did
    // not, and both properties follow without a new project.
    services.front->add(kLaserScanInputType, 0x2 | 0x8);
    EXPECT_EQ(get(kPropertyAnyFlaggedInput).v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(get(kPropertyLaserScanCount).v.ulVal, 2u);
}

TEST_F(ApplicationPropertiesTest, WithoutAMainWindowItsQueriesAreEmptyAndItsRequestsNotThere)
{
    Value one = Value::integer(1);
    Value two = Value::integer(2);
    // Empty rather than false, so a page can tell that there is no window from a window that says
    // no.
    EXPECT_EQ(get(kPropertyHelpViewShown).v.vt, VT_EMPTY);
    EXPECT_EQ(get(kPropertyModeFlag).v.vt, VT_EMPTY);
    // Known actions without a window give E_NOTIMPL, while ids that are no action at all, such as
    // 4 and 0 below, give E_FAIL.
    for (std::int32_t id : {kActionApplyLayout, kActionSetViewType, kActionPostCommand})
        EXPECT_EQ(properties().Invoke(id, one.v, two.v), E_NOTIMPL) << id;
    EXPECT_EQ(properties().Invoke(4, one.v, two.v), E_FAIL);
    EXPECT_EQ(properties().Invoke(0, one.v, two.v), E_FAIL);
}

TEST_F(ApplicationPropertiesTest, TheMainWindowAnswersAndTakesRequests)
{
    RecordingWindow window;
    context->setMainWindowQueries(&window);

    struct ViewCase {
        std::int32_t view;
        std::int16_t mode;
        bool shown;
    };
    // Shown needs both a matching view, 16 or 20 here, and mode 0: view 10 fails on the first, and
    // view 16 with mode 1 on the second.
    for (const ViewCase& c :
         {ViewCase{16, 0, true}, ViewCase{20, 0, true}, ViewCase{10, 0, false}, ViewCase{16, 1, false}}) {
        window.viewType = c.view;
        window.mode = c.mode;
        Value shown = get(kPropertyHelpViewShown);
        ASSERT_EQ(shown.v.vt, VT_BOOL);
        EXPECT_EQ(shown.v.boolVal != 0, c.shown) << c.view << " " << c.mode;
    }
    // A negative value shows that the sign survives in the 16-bit variant.
    window.mode = -3;
    Value mode = get(kPropertyModeFlag);
    EXPECT_EQ(mode.v.vt, VT_I2);
    EXPECT_EQ(mode.v.iVal, -3);

    ASSERT_GE(context->addComponent(makeEntry(u"A").get(), -1), 0);
    ASSERT_GE(context->addComponent(makeEntry(u"B").get(), -1), 0);
    EXPECT_EQ(get(kPropertyRegionBox, 1).v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(get(kPropertyRegionBox, 0).v.boolVal, VARIANT_FALSE);
    // With two components index 2 is past the end, so the answer is empty and not false.
    EXPECT_EQ(get(kPropertyRegionBox, 2).v.vt, VT_EMPTY);

    // The temporary variants live until Invoke has returned, long enough for the call to read
    // them.
    auto invoke = [&](std::int32_t id, std::int32_t a, std::int32_t b) {
        return properties().Invoke(id, Value::integer(a).v, Value::integer(b).v);
    };
    EXPECT_EQ(invoke(kActionApplyLayout, 4, 0), S_OK);
    // 12 and 20 are the highest pane and view type that get through; 13 and 21 are already
    // outside.
    EXPECT_EQ(invoke(kActionSetViewType, 12, 20), S_OK);
    // Panes and view types outside their ranges are ignored, not refused.
    EXPECT_EQ(invoke(kActionSetViewType, 13, 5), S_OK);
    EXPECT_EQ(invoke(kActionSetViewType, -1, 5), S_OK);
    EXPECT_EQ(invoke(kActionSetViewType, 0, 21), S_OK);
    EXPECT_EQ(invoke(kActionPostCommand, 57664, 0), S_OK);
    // Six requests answered S_OK, yet only three may have reached the window.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"layout 4", "view 12 20", "command 57664"}));

    // The window has gone: layouts and views fail, commands are dropped.
    window.shown = false;
    window.calls.clear();
    // The context still has its pointer but hasMainWindow() says no, which gives E_FAIL and not
    // the E_NOTIMPL of a context without a window.
    EXPECT_EQ(invoke(kActionApplyLayout, 4, 0), E_FAIL);
    EXPECT_EQ(invoke(kActionSetViewType, 1, 1), E_FAIL);
    EXPECT_EQ(invoke(kActionPostCommand, 57664, 0), S_OK);
    EXPECT_TRUE(window.calls.empty());
    EXPECT_EQ(get(kPropertyHelpViewShown).v.vt, VT_EMPTY);
}

TEST_F(ApplicationPropertiesTest, PagesCallTheMethodsByName)
{
    std::int32_t setValue = 0, getValue = 0, invoke = 0, unknown = 0;
    ASSERT_EQ(ApplicationProperties::dispatchIdOf(u"SetValue", &setValue), S_OK);
    ASSERT_EQ(ApplicationProperties::dispatchIdOf(u"getvalue", &getValue), S_OK); // pages spell freely
    ASSERT_EQ(ApplicationProperties::dispatchIdOf(u"INVOKE", &invoke), S_OK);
    // The whole name has to match: neither a longer name nor a mere beginning of one is taken.
    EXPECT_EQ(ApplicationProperties::dispatchIdOf(u"GetValues", &unknown), E_FAIL);
    EXPECT_EQ(ApplicationProperties::dispatchIdOf(u"Get", &unknown), E_FAIL);
    EXPECT_EQ(ApplicationProperties::dispatchIdOf(nullptr, &unknown), E_INVALIDARG);

    Value result;
    {
        // Arguments stand in declared order, the id first. Copying the bits out of a temporary
        // works for an integer, which owns nothing; the text needs the named page, which keeps its
        // BSTR alive through both calls.
        VARIANT args[2] = {Value::integer(5).v, {}};
        Value page = Value::text(u"x");
        args[1] = page.v;
        ASSERT_EQ(properties().invokeMethod(setValue, args, 2, &result.v), S_OK);
        EXPECT_EQ(result.v.vt, VT_I4);
        EXPECT_EQ(result.v.lVal, S_OK);
        // A call that fails answers its failure as the result, not as the call's.
        args[0].lVal = 90;
        // 90 is outside the slots, so SetValue fails. The dispatch itself still succeeds and
        // passes E_FAIL on in the VT_I4 result.
        ASSERT_EQ(properties().invokeMethod(setValue, args, 2, &result.v), S_OK);
        EXPECT_EQ(result.v.lVal, E_FAIL);
    }
    {
        // Pages' numbers may come as doubles.
        VARIANT args[3] = {};
        // Slot 5 still holds the "x" written above, and a double of exactly 5.0 finds it.
        args[0].vt = VT_R8;
        args[0].dblVal = 5.0;
        args[1] = Value::integer(0).v;
        args[2] = Value::integer(0).v;
        ASSERT_EQ(properties().invokeMethod(getValue, args, 3, &result.v), S_OK);
        EXPECT_EQ(result.textOf(), u"x");
        // A fraction is refused and not rounded to a neighbouring slot; likewise 1e300 below,
        // which no 32-bit id can hold.
        args[0].dblVal = 5.5;
        EXPECT_EQ(properties().invokeMethod(getValue, args, 3, &result.v), E_INVALIDARG);
        args[0].dblVal = 1e300;
        EXPECT_EQ(properties().invokeMethod(getValue, args, 3, &result.v), E_INVALIDARG);
        args[0] = Value::integer(0).v;
        // GetValue takes three arguments; two are refused before anything is read.
        EXPECT_EQ(properties().invokeMethod(getValue, args, 2, &result.v), E_INVALIDARG);
        EXPECT_EQ(properties().invokeMethod(99, args, 3, &result.v), E_INVALIDARG);
        EXPECT_EQ(properties().invokeMethod(getValue, args, 3, nullptr), E_POINTER);
        ASSERT_EQ(properties().invokeMethod(invoke, args, 3, &result.v), S_OK);
        EXPECT_EQ(result.v.lVal, E_FAIL); // Invoke 0 is no action
    }
}

} // namespace
} // namespace vm
