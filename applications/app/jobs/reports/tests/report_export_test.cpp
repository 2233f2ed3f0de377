// The report export: hints of the template list, the selected items, and
// whole runs of the task over a project with one component.
#include "applications/app/jobs/reports/report_export.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_services.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/project/component_entry.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/imaging/input/testing/listed_inputs.h"
#include "platform/desktop_open.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace vm {
namespace {

using Input = testing::ListedImageInput;
using Inputs = testing::ListedInputs;

// Stands in for the alignment service so that the context works on a list of inputs the test can
// reach. Repeated calls return the same pipeline, so a later change to `frontEnd`, such as an
// input flag, is seen by the reports.
class FrontEndServices final : public AlignmentService {
public:
    HRESULT createSfmPipeline(IPropertySet*, ICoordinateSystemTable*, IControlPointStore*, IDiskCache*,
                              ISensorDatabase*, IMetadataCache*, ISfmPipeline** out) override
    {
        *out = Holder<ISfmPipeline>(frontEnd.get()).detach();
        return S_OK;
    }
    Holder<Inputs> frontEnd{new Inputs};
};

Holder<IExportFormatList> listOf(const std::string& text)
{
    Holder<IStream> stream;
    EXPECT_EQ(createMemoryStream(stream.put(), static_cast<std::uint32_t>(text.size())), S_OK);
    std::uint32_t written = 0;
    EXPECT_EQ(stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written), S_OK);
    // Writing leaves the stream at its end; without the rewind the parser would find nothing to
    // read.
    EXPECT_EQ(stream->Seek(0, 0, nullptr), S_OK);
    Holder<IExportFormatList> list;
    EXPECT_EQ(createExportFormatList(stream.get(), kReportDescriptorRoot, list.put()), S_OK);
    return list;
}

// Wraps `inner` as one template entry. Nothing is escaped, so `desc` and `inner` must already be
// valid XML.
std::string format(const char* desc, const std::string& inner)
{
    return std::string("<format desc=\"") + desc + "\" writer=\"t\" mask=\"*.html\">" + inner + "</format>";
}

TEST(ReportTemplateHintTest, EachFormatGetsItsOwnHintOrNone)
{
    Holder<IExportFormatList> list = listOf("<Report>" + format("A", "<hint>First hint</hint><body>a</body>") +
                                            format("B", "<body>b</body>") +
                                            format("C", "<hint strId=\"7953\">x</hint><body>c</body>") + "</Report>");
    ASSERT_EQ(list->GetCount(), 3u);
    // One entry serves all three formats on purpose: a reader that does not reset it would show
    // A's hint again for B.
    ReportTemplateEntry entry;
    const char16_t* expected[] = {u"First hint", nullptr, nullptr};
    for (std::uint32_t i = 0; i < 3; ++i) {
        ExportFormat f;
        ASSERT_EQ(list->GetFormat(i, &f), S_OK);
        ASSERT_EQ(readReportTemplateHint(f.body, &entry), S_OK);
        // C is in neither branch: its hint refers to a string id, and just that id is checked,
        // after the loop, when the entry still holds the last format read.
        if (expected[i]) {
            EXPECT_EQ(std::u16string(stringText(entry.hint)), expected[i]);
        } else if (i == 1) {
            EXPECT_FALSE(entry.hint && stringText(entry.hint) && *stringText(entry.hint)) << "hint carried over";
        }
    }
    EXPECT_EQ(entry.strId, 7953u);
}

TEST(CollectSelectedItemsTest, SlotsFollowTheIdsAndUnknownIdsStayEmpty)
{
    const GUID a = makeGuid("00000000-0000-0000-0000-00000000000A");
    const GUID b = makeGuid("00000000-0000-0000-0000-00000000000B");
    Holder<IExportFormatList> item = listOf("<Report>" + format("A", "<body>a</body>") + "</Report>");
    // Knows `a` alone. Its failure for `b` must cost one slot, not the whole call.
    auto find = [&](const GUID& id, IUnknown** out) -> HRESULT {
        if (!(id == a))
            return E_FAIL;
        *out = Holder<IUnknown>(item.get()).detach();
        return S_OK;
    };
    // The vector starts with five slots to show that old content is replaced: three ids leave
    // exactly three slots, in the order of the ids and with the repeated `b` kept twice.
    std::vector<Holder<IUnknown>> items(5);
    const std::vector<GUID> ids = {b, a, b};
    ASSERT_EQ(collectSelectedItems(&ids, find, &items), S_OK);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[0]);
    EXPECT_EQ(items[1].get(), static_cast<IUnknown*>(item.get()));
    EXPECT_FALSE(items[2]);
    // A null id list counts as nothing selected; it succeeds and clears what the previous call
    // left.
    ASSERT_EQ(collectSelectedItems(nullptr, find, &items), S_OK);
    EXPECT_TRUE(items.empty());
}

// The context's queues with the background queue held: what the finished
// report posts there is run by the test, or not at all.
class HeldBackgroundQueues final : public testing::AppQueuesForwarder<HeldBackgroundQueues> {
public:
    using AppQueuesForwarder::AppQueuesForwarder;
    // Keeps a reference to the task instead of running it, so the task is still there for the test
    // to invoke after the export has returned.
    HRESULT postBackgroundTask(ITask* task) override
    {
        held.emplace_back(task);
        return S_OK;
    }

    std::vector<Holder<ITask>> held;
};

// Global because the launcher hook is a plain function pointer and cannot carry state. It collects
// across launches, so a test clears it before installing the hook.
std::vector<std::string> launched;
// `argv` ends with a null pointer, as for exec. Reporting S_OK makes the opening look successful
// without starting a process.
HRESULT recordLaunch(const char* const* argv, const char*)
{
    for (const char* const* p = argv; *p; ++p)
        launched.emplace_back(*p);
    return S_OK;
}

// Builds a whole headless application context around one component of two cameras and one point,
// then runs export tasks on it. The services and the UI object are members because the context is
// given access to them and uses them after SetUp.
class ReportExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side out of each other's folder.
        folder_ = std::filesystem::temp_directory_path() / ("vm-report-export-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        for (int i = 0; i < 2; ++i) {
            Holder<Input> input(new Input);
            // The index must match the `inputIndex` of the cameras below: camera 0 is a.jpg and
            // camera 1 is b.jpg.
            input->init(i == 0 ? u"/img/a.jpg" : u"/img/b.jpg", 640, 480, i);
            services_.frontEnd->inputs.push_back(input);
        }
        ApplicationContext::Options options;
        options.ui = &ui_;
        options.services = ContextServices::of(services_);
        ASSERT_EQ(createApplicationContext(holder_.put(), options), S_OK);
        // `holder_` owns the context; this is a borrowed pointer to the concrete class, valid as
        // long as the holder is.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(context_->startNewProject(), S_OK);
        Holder<IInputRecordTable> table;
        ASSERT_EQ(createInputRecordTable(table.put()), S_OK);
        Holder<IComponent> component;
        ASSERT_EQ(createComponent(GUID_NULL, 0x100, 2, 1, 0, 2, table.get(), component.put()), S_OK);
        CameraRecord* cameras = nullptr;
        TrackPoint* points = nullptr;
        PointObservation* obs = nullptr;
        std::int32_t n = 0;
        ASSERT_EQ(component->getCameras(&cameras, &n), S_OK);
        ASSERT_EQ(component->getPoints(&points, &n), S_OK);
        ASSERT_EQ(component->getObservations(&obs, &n), S_OK);
        // With an identity rotation the translation is the negated camera position, so the -1 set
        // below puts camera 1 at x = 1, the 1.0 that `$ExportCameras` prints for image b.
        for (std::uint32_t i = 0; i < 2; ++i) {
            cameras[i] = CameraRecord{};
            cameras[i].rotation = Matrix3::identity();
            cameras[i].intrinsics.focal = 1;
            cameras[i].intrinsics.aspect = 1;
            cameras[i].inputIndex = i;
        }
        // Camera 1 sits at (1, 0, 0).
        cameras[1].translation.x = -1;
        points[0] = TrackPoint{};
        points[0].position[2] = 5;
        points[0].position[3] = 1;
        points[0].observationCount = 2;
        points[0].observations = obs;
        // One observation per camera, both of the single point. This is why `$CameraErrors(1,
        // ...)` reports one point.
        obs[0] = PointObservation{0, 0, 0, 0};
        obs[1] = PointObservation{1, 0, 0, 0};
        // The entry wraps the component for the project. It has to be initialised before it is
        // added, and added before it is made current.
        ASSERT_EQ(createComponentEntry(entry_.put()), S_OK);
        ASSERT_EQ(entry_->initComponentEntry(component.get(), 0, {}), S_OK);
        ASSERT_EQ(context_->addComponent(entry_.get(), -1), S_OK);
        ASSERT_EQ(context_->setCurrentComponent(entry_.get()), S_OK);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp failed, possibly before the context
        // existed.
        if (context_)
            context_->shutdownApplicationContext();
        std::filesystem::remove_all(folder_);
    }
    // Exports `body` as the second of two templates, so that a run which ignores the selection
    // writes "never" and is noticed. Returns the task's own result, as some tests expect a
    // failure.
    HRESULT run(const std::string& body, const std::filesystem::path& out, IAppQueues* queues = nullptr)
    {
        Holder<IExportFormatList> list = listOf("<Report>" + format("first", "<body>never</body>") +
                                                format("second", body) + "</Report>");
        Holder<IReportExportTask> task;
        const std::u16string path = out.u16string();
        // A bundle of the context's services made for this run; replacing its queues below leaves
        // the context itself untouched.
        AppServices services(context_);
        if (queues)
            services.queues.retain(queues);
        EXPECT_EQ(createReportExportTask(task.put(), path.c_str(), list.get(), services), S_OK);
        // Only a test that holds the background queue lets it open.
        if (!queues)
            task->setOpenAfter(false);
        task->setSelectedIndex(1);
        // Invoked directly, so the report is complete, or the run has failed, when this returns.
        return task->Invoke(0, nullptr);
    }
    // A file that cannot be opened reads as an empty string, so tests for a missing report ask the
    // file system instead.
    static std::string read(const std::filesystem::path& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path folder_;
    HeadlessUiServices ui_;
    FrontEndServices services_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ComponentEntry> entry_;
};

TEST_F(ReportExportTest, TheSelectedTemplateIsWrittenOverEveryProvider)
{
    const std::filesystem::path out = folder_ / "r.html";
    ASSERT_EQ(run("<body>[$IterateImages($(inputImageName) )]"
                  "$IterateComponents($(componentCamerasCount)$CameraErrors(1, n=$(numPoints)))"
                  "$ExportProjectInfo( i=$(imageCount))$Set(x,1)</body>",
                  out),
              S_OK);
    // The parts in order: both image names without extension, each with its blank; 2 cameras; one
    // point for camera 1; 2 images. `$Set` adds no text.
    EXPECT_EQ(read(out), "[a b ]2 n=1 i=2");
    // The report is written under this name first; a successful run must not leave it behind.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "r.html.new"));
}

TEST_F(ReportExportTest, AFailingTemplateLeavesNoReportAndKeepsAnOldOne)
{
    const std::filesystem::path out = folder_ / "r.html";
    // The first body produces text before its failing call, so it shows that partial output is not
    // left on disk. The others fail in a call for a mesh with a null id and in an unknown
    // function.
    for (const char* body : {"<body>start $CamerasConnectivityStats(x) end</body>",
                             "<body>$RenderMesh(\"{00000000-0000-0000-0000-000000000000}\",\"a.png\",1,1,0,)</body>",
                             "<body>$NoSuchFunction(1)</body>"}) {
        EXPECT_LT(run(body, out), 0) << body;
        EXPECT_FALSE(std::filesystem::exists(out)) << body;
        EXPECT_FALSE(std::filesystem::exists(folder_ / "r.html.new")) << body;
    }
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the next run starts.
    std::ofstream(out) << "old";
    EXPECT_LT(run("<body>$CamerasConnectivityStats(x)</body>", out), 0);
    EXPECT_EQ(read(out), "old");
}

// The page's calls reach the task as application events: only the call
// 0x2001 in the page-call event chooses, and its argument is the template.
TEST_F(ReportExportTest, OnlyThePagesSelectionCallChoosesTheTemplate)
{
    // The task is built by hand since `run` would set the selected index itself and hide what the
    // events do.
    Holder<IExportFormatList> list = listOf("<Report>" + format("first", "<body>one</body>") +
                                            format("second", "<body>two</body>") + "</Report>");
    const std::filesystem::path out = folder_ / "chosen.html";
    const std::u16string path = out.u16string();
    Holder<IReportExportTask> task;
    ASSERT_EQ(createReportExportTask(task.put(), path.c_str(), list.get(), context_), S_OK);
    task->setOpenAfter(false);
    Holder<IAppEventListener> listener;
    ASSERT_EQ(task.queryTo(listener), S_OK);
    // The first row meets all conditions and selects index 1. The rest each break one of them,
    // code, event or data, and carry argument 0 where they carry data: if one were obeyed, the
    // report would read "one".
    const struct {
        std::uint32_t event;
        std::int32_t code;
        std::uint32_t argument;
        bool withData;
    } events[] = {
        {kReportPageCallEvent, kReportSelectCall, 1, true}, // chooses "second"
        {kReportPageCallEvent, 0x1000, 0, true},
        {kReportPageCallEvent - 1, kReportSelectCall, 0, true},
        {kReportPageCallEvent, kReportSelectCall, 0, false},
    };
    for (const auto& e : events) {
        ReportPageCall call;
        call.code = e.code;
        call.argument = e.argument;
        // Events the task ignores still answer S_OK, so the return value says nothing about a
        // selection; the report's text decides.
        EXPECT_EQ(listener->onAppEvent(e.event, e.withData ? &call : nullptr), S_OK);
    }
    ASSERT_EQ(task->Invoke(0, nullptr), S_OK);
    EXPECT_EQ(read(out), "two");
}

// The finished report opens in the desktop's browser by a percent-encoded
// file address, so that "#", "%", "?" and blanks stay part of its name; a
// failed run opens nothing.
TEST_F(ReportExportTest, TheFinishedReportOpensByItsEncodedAddress)
{
    // The remaining queues are forwarded to the context. Passing this object to `run` also leaves
    // the task's open-after setting at its default, which the other tests switch off.
    Holder<HeldBackgroundQueues> queues(new HeldBackgroundQueues(static_cast<IAppQueues*>(context_)));
    const std::filesystem::path out = folder_ / "r#1 50%?.html";
    ASSERT_EQ(run("<body>ok</body>", out, queues.get()), S_OK);
    ASSERT_EQ(queues->held.size(), 1u) << "one opening, on the background queue";
    launched.clear();
    // The hook is process-wide. It is set just around the opening and reset before any check, so a
    // failed check cannot leave it installed for later tests.
    vm::testing::setProcessLauncher(recordLaunch);
    const HRESULT opened = queues->held.front()->Invoke(0, nullptr);
    vm::testing::setProcessLauncher(nullptr);
    EXPECT_EQ(opened, S_OK);
    const std::string folder = localFileUrl(folder_.string());
    // The blank becomes %20, # becomes %23, % becomes %25 and ? becomes %3F, while the dot and the
    // slashes stay. Left bare, # or ? would end the path in the browser's eyes.
    EXPECT_EQ(launched, (std::vector<std::string>{"xdg-open", folder + "/r%231%2050%25%3F.html"}));
    // The expected address above is built with `localFileUrl` itself, so its beginning is checked
    // here separately: the scheme, an empty host and an absolute path.
    EXPECT_EQ(folder.rfind("file:///", 0), 0u);
    // Drops the opening of the first run, so that the emptiness checked below speaks for the
    // failing run alone.
    queues->held.clear();
    EXPECT_LT(run("<body>$NoSuchFunction(1)</body>", out, queues.get()), 0);
    EXPECT_TRUE(queues->held.empty()) << "a failed run is not opened";
}

TEST_F(ReportExportTest, TheExportProvidersReachTheProjectsData)
{
    // The report frame is the project's own, whatever the export settings
    // say, and a disabled camera is still reported.
    IPropertySet* settings = context_->userSettings();
    ASSERT_NE(settings, nullptr);
    // If these settings were applied, camera x would not come out as 0.0 and 1.0 in the first case
    // below.
    ASSERT_EQ(settings->SetString(u"MvsExportMoveX", u"100"), S_OK);
    ASSERT_EQ(settings->SetString(u"MvsExportScaleX", u"2"), S_OK);
    // Camera 1's input carries the flag during all the cases, and b is still expected in the list.
    ASSERT_EQ(services_.frontEnd->inputs[1]->setInputFlags(1), S_OK);
    Holder<IControlPointStoreData> data;
    ASSERT_EQ(createControlPointStore(data.put()), S_OK);
    Holder<IControlPointStore> store(static_cast<IControlPointStore*>(data.get()));
    // The document root stays the same; just the control point store is replaced, so that the
    // point inserted next is what the report finds.
    ASSERT_EQ(context_->setDocument(context_->documentRoot(), store.get()), S_OK);
    ControlPoint record{};
    ControlPoint* point = nullptr;
    ASSERT_EQ(store->insertControlPoint(&record, 99, nullptr, &point), S_OK);
    StringHolder name;
    ASSERT_EQ(setString(name, u"Base"), S_OK);
    // Detaching moves the reference into the point, which holds a raw pointer. Without it the
    // StringHolder would release the name while the point still refers to it. The coordinate
    // system below is handed over in the same way.
    point->name = name.detach();
    Holder<ICoordinateSystem> system;
    ASSERT_EQ(CreateCoordinateSystem(u"+proj=geocent +ellps=WGS84 +no_defs", system.put()), S_OK);
    point->coordinateSystem = system.detach();

    // The edge cases: the degrees of -12.5 print without a sign, a project without
    // orthoprojections gives an empty list, and an image file that is missing has width 0 instead
    // of failing the export.
    const struct {
        const char* body;
        const char* expected;
    } cases[] = {
        {"$ExportCameras($(index:d) $(imageName) $(x:.1f);)", "0 a 0.0;1 b 1.0;"},
        {"$ExportControlPoints([$(name)])", "[Base]"},
        {"$ToDMS(-12.5,$(degrees:d))", "12"},
        {"[$IterateOrthoProjections($(orthoName))]", "[]"},
        {"$GetImageInfo(\"missing.png\",$(width:d))", "0"},
    };
    const std::filesystem::path out = folder_ / "r.html";
    // All cases write to the same path, so each later run also has to replace the finished report
    // of the one before.
    for (const auto& c : cases) {
        EXPECT_EQ(run(std::string("<body>") + c.body + "</body>", out), S_OK) << c.body;
        EXPECT_EQ(read(out), c.expected) << c.body;
    }
}

TEST_F(ReportExportTest, ExportCamerasFollowsTheImageSelection)
{
    const std::filesystem::path out = folder_ / "r.html";
    const std::string body = "<body>$ExportCameras($(imageName);)</body>";
    Holder<ISelectionHolder> selection;
    ASSERT_EQ(context_->GetSelectionHolder(selection.put()), S_OK);
    Holder<ICameraSet> chosen;
    ASSERT_EQ(createCameraSet(chosen.put()), S_OK);
    // The set holds camera indices: 1 is the second camera, whose image is b.
    ASSERT_EQ(chosen->add(1), S_OK);
    // The selection belongs to the context, and the export reads it when it runs, with nothing
    // passed to the task.
    ASSERT_EQ(selection->Set(chosen.get()), S_OK);
    ASSERT_EQ(run(body, out), S_OK);
    EXPECT_EQ(read(out), "b;");
    // An empty selection is no selection: every camera.
    Holder<ICameraSet> none;
    ASSERT_EQ(createCameraSet(none.put()), S_OK);
    ASSERT_EQ(selection->Set(none.get()), S_OK);
    ASSERT_EQ(run(body, out), S_OK);
    EXPECT_EQ(read(out), "a;b;");
}

TEST(ReportExportTransformTest, KindByGeoreferenceWithoutMoveOrScale)
{
    Holder<IPropertySet> settings;
    ASSERT_EQ(createPropertySet(settings.put()), S_OK);
    ASSERT_EQ(settings->SetString(u"MvsExportMoveX", u"100"), S_OK);
    ASSERT_EQ(settings->SetString(u"MvsExportScaleY", u"3"), S_OK);
    ASSERT_EQ(settings->SetInt32(u"MvsExportcoordinatesystemtype", 2), S_OK);
    // The settings stay the same for both rows, so the component's georeferenced flag alone
    // decides the kind.
    const struct {
        std::uint32_t flags;
        std::int32_t kind;
    } cases[] = {{0, kExportProjectFrame}, {kExportGeoreferencedFlag, kExportOutputSystem}};
    for (const auto& c : cases) {
        Holder<IInputRecordTable> table;
        ASSERT_EQ(createInputRecordTable(table.put()), S_OK);
        Holder<IComponent> component;
        ASSERT_EQ(createComponent(GUID_NULL, 0x100, 1, 0, 0, 0, table.get(), component.put()), S_OK);
        component->setFlags(c.flags);
        Holder<IExportTransform> transform;
        ASSERT_EQ(createReportExportTransform(component.get(), settings.get(), transform.put()), S_OK) << c.flags;
        EXPECT_EQ(transform->GetKind(), c.kind) << c.flags;
        // Just the project frame can be checked with plain numbers: the point must come back
        // unchanged. The settings' move would make x 101 and their scale would make y 6.
        if (c.kind == kExportProjectFrame) {
            double p[3] = {1, 2, 3};
            ASSERT_EQ(transform->TransformPoint(p), S_OK);
            EXPECT_DOUBLE_EQ(p[0], 1);
            EXPECT_DOUBLE_EQ(p[1], 2);
            EXPECT_DOUBLE_EQ(p[2], 3);
        }
    }
    Holder<IExportTransform> none;
    EXPECT_EQ(createReportExportTransform(nullptr, settings.get(), none.put()), E_INVALIDARG);
    // Both the component and the output are null here, and E_POINTER wins: the output pointer is
    // checked before the component.
    EXPECT_EQ(createReportExportTransform(nullptr, settings.get(), nullptr), E_POINTER);
}

} // namespace
} // namespace vm
