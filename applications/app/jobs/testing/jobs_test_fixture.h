// The context the job tests share: a fake front end and sensor database,
// the services over them, a shell that records its closing, and the
// fixture with its helpers.
#pragma once

#include "applications/alignment/constraints/testing/fake_control_point_store.h"
#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/alignment/align_task.h"
#include "applications/app/jobs/alignment/input_edit_command.h"
#include "applications/app/jobs/alignment/lock_group_commands.h"
#include "applications/app/jobs/common/quit_command.h"
#include "applications/app/jobs/common/select_scene_command.h"
#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/app/jobs/controlpoints/distance_from_3d_command.h"
#include "applications/app/jobs/imports/add_images_task.h"
#include "applications/app/jobs/imports/calibration_groups.h"
#include "applications/app/jobs/imports/flight_log_import.h"
#include "applications/app/jobs/imports/gps_ignore_task.h"
#include "applications/app/jobs/imports/ground_control_import.h"
#include "applications/app/jobs/imports/measurement_file_reader.h"
#include "applications/app/jobs/model/model_check_tasks.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/jobs/testing/job_image_input.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/members/testing/tracker_progress_service.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/coalescing_task.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "applications/imaging/sensors/sensor_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vm {
// Named, not anonymous: the fixture is one class in every file that uses it.
namespace jobs_testing {

using testing::JobImageInput;
using testing_support::FakeComponent;
using testing_support::makeEntry;

// Builds an application context over fakes, so that a job can run for real while the test controls
// the pipeline, sensors and shell around it. JobServices hands the context the same front end and
// sensor objects that the test holds: answers are set on them before a job runs and recorded calls
// are read afterwards. JobsTest::SetUp has to finish before the helpers are used, because they go
// through its context. ControlPointStoreTest adds a document to that context, and CameraEntry
// supplies a component whose cameras refer to chosen inputs.
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);

// A list of paths written as one literal with its zeros.
template <std::size_t N>
std::u16string block(const char16_t (&text)[N])
{
    // N counts the literal's closing zero, so N - 1 drops that one and keeps the zeros inside. For
    // example u"a\0b\0" has N = 5 and gives four characters: a, zero, b, zero.
    return std::u16string(text, N - 1);
}

// A scripted pipeline whose public fields hold both the answers to give and the calls received.
// Only addInput, getInput and getInputCount take the mutex; the alignment and run-component
// methods use their fields without it.
class FakeFrontEnd final : public testing::SfmPipelineStub<FakeFrontEnd> {
public:
    HRESULT addInput(const char16_t* path, IWICMetadataQueryReader*, std::uint32_t, ISfmInput** out) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded before the outcome is decided, so missing and duplicate paths show up here too.
        added.emplace_back(path);
        const std::u16string text(path);
        // A path containing "missing" fails as an absent file would, and neither `inputs` nor
        // `out` is touched.
        if (text.find(u"missing") != std::u16string::npos)
            return kFileNotFound;
        // A path already present gives back the existing input with S_FALSE, which still passes
        // SUCCEEDED. Adding "d/1.jpg" twice leaves one entry in `inputs` and two in `added`. Paths
        // are compared exactly, including case.
        for (const auto& input : inputs)
            if (input->path == text) {
                *out = Holder<ISfmInput>(input.get()).detach();
                return S_FALSE;
            }
        Holder<JobImageInput> input;
        // The size before the push is the new input's position: 0 for the first, 1 for the second.
        // The lock is held from here to the push, so two threads cannot take the same number.
        VM_RETURN_IF_FAILED((createObject<JobImageInput, JobImageInput>(input.put(), path, 640u, 480u,
                                                                        static_cast<std::int32_t>(inputs.size()))));
        // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is
        // the name. "d/1.jpg" gives "1.jpg", which is the form the keys of `cameraOf` must have.
        const std::u16string name = text.substr(text.find_last_of(u"/") + 1);
        if (auto found = cameraOf.find(name); found != cameraOf.end())
            input->camera = found->second;
        // Copied at the time of adding: changing `priorFlags` later affects only inputs added
        // after that.
        input->posePriorFlags = priorFlags;
        input->focal = 24.0f;
        inputs.push_back(input);
        *out = Holder<ISfmInput>(input.get()).detach();
        return S_OK;
    }
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<std::uint32_t>(inputs.size());
    }
    HRESULT alignImages(IProgressReportCallback*) override { return alignResult; }
    HRESULT findRigDefinition(const GUID* id, IRigDefinition** out) override
    {
        // No rigs at all answers E_NOTIMPL, while a search that finds no match answers E_FAIL, so
        // tests can exercise both. A null id matches nothing.
        if (rigs.empty())
            return E_NOTIMPL;
        for (const auto& rig : rigs) {
            GUID rigId{};
            if (id && SUCCEEDED(rig->getRigId(&rigId)) && rigId == *id)
                return rig.copyTo(out);
        }
        return E_FAIL;
    }
    HRESULT setControlPointStore(IControlPointStore*) override { return S_OK; }
    HRESULT detectFeaturesInBackground(IProgressReportCallback*) override
    {
        // Only counts the request; no features are detected.
        ++detections;
        return S_OK;
    }
    int detections = 0;
    HRESULT setSfmSettingsStore(IPropertySet* settings) override
    {
        alignSettings = Holder<IPropertySet>(settings);
        return S_OK;
    }
    std::uint64_t getRunComponentCount() override { return results.size(); }
    HRESULT getRunComponent(std::uint64_t index, IComponent** out) override
    {
        if (index >= results.size())
            return E_INVALIDARG;
        *out = Holder<IComponent>(results[index].get()).detach();
        return S_OK;
    }
    HRESULT resetRunComponents(std::uint64_t n) override
    {
        // The count is recorded first, then the callback runs, and the result is read last, so
        // `onReset` can still change `resetResult` for the current call. Sizing to 0 succeeds
        // whatever `resetResult` holds.
        slotCounts.push_back(n);
        if (onReset)
            onReset(n);
        return n != 0 ? resetResult : S_OK;
    }
    HRESULT setRunComponent(std::uint64_t, IComponent* component) override
    {
        // Components are kept in call order and the slot index is ignored. resetRunComponents does
        // not empty this list; a test that wants one list per run can clear it in `onReset`.
        continued.push_back(Holder<IComponent>(component));
        return S_OK;
    }
    HRESULT realignToGroundControl(IProgressReportCallback*) override
    {
        // Stores a copy, so later changes to `continued` leave the record of this run as it was.
        realigned.push_back(continued);
        return realignResult;
    }

    // Guards `inputs` and `added`. A test that reads them while a task is still running must take
    // it as well.
    std::mutex mutex;
    std::vector<Holder<JobImageInput>> inputs;
    // The rigs findRigDefinition answers.
    std::vector<Holder<IRigDefinition>> rigs;
    std::vector<std::u16string> added;
    std::map<std::u16string, std::u16string> cameraOf;
    std::uint32_t priorFlags = 0;
    HRESULT alignResult = S_OK;
    Holder<IPropertySet> alignSettings;
    std::vector<Holder<IComponent>> results;
    std::vector<std::uint64_t> slotCounts;
    std::vector<Holder<IComponent>> continued;
    // What sizing a non-empty list answers, and what runs after each sizing.
    HRESULT resetResult = S_OK;
    std::function<void(std::uint64_t)> onReset;
    // The ground-control re-run's answer, and the list each run saw.
    HRESULT realignResult = S_OK;
    std::vector<std::vector<Holder<IComponent>>> realigned;
};

// GPS classes by camera name.
class FakeSensors final : public ComObject<FakeSensors, ISensorDatabase> {
public:
    HRESULT getSensorWidth(const char16_t*, float*) override { return E_FAIL; }
    HRESULT getGpsMode(const char16_t* camera, std::uint32_t* mode) override
    {
        // JobImageInput reports an unset camera as null, and a std::u16string cannot be built from
        // a null pointer, hence the substitution. A name not in the map answers E_FAIL and leaves
        // `mode` unwritten.
        auto found = classes.find(camera ? camera : u"");
        if (found == classes.end())
            return E_FAIL;
        *mode = found->second;
        return S_OK;
    }
    HRESULT getLens(const char16_t*, const double*, double*, std::uint32_t*, std::uint32_t*) override { return E_FAIL; }
    std::uint64_t getStamp() override { return 0; }
    std::map<std::u16string, std::uint32_t> classes;
};

// One object fills four service roles. Its pipeline and sensor factories ignore their settings and
// hand out a further reference to the same fakes on each call, which is what lets a test observe
// the objects the context uses.
class JobServices final : public testing::TrackerProgressService,
                          public ShellService,
                          public AlignmentService,
                          public DataStoreService {
public:
    HRESULT createNotificationCenter(INotificationCenter** out) override { return vm::createNotificationCenter(out); }
    HRESULT createSfmPipeline(IPropertySet*, ICoordinateSystemTable*, IControlPointStore*, IDiskCache*,
                              ISensorDatabase*, IMetadataCache*, ISfmPipeline** out) override
    {
        *out = Holder<ISfmPipeline>(frontEnd.get()).detach();
        return S_OK;
    }
    HRESULT openSensorDatabase(ISensorDatabase** out) override
    {
        *out = Holder<ISensorDatabase>(sensors.get()).detach();
        return S_OK;
    }

    HRESULT createCoordinateSystems(IPropertySet* settings, ICoordinateSystemTable** table,
                                    ICoordinateSystem** work) override
    {
        // Read at each call, so the flag must be set before the project that needs real coordinate
        // systems is started.
        if (realCoordinateSystems)
            return initWorkCoordinateSystem(settings, table, work);
        return DataStoreService::createCoordinateSystems(settings, table, work);
    }

    bool realCoordinateSystems = false;
    Holder<FakeFrontEnd> frontEnd{new FakeFrontEnd};
    Holder<FakeSensors> sensors{new FakeSensors};
};

// A headless shell that records the close of its main window.
class ClosingUi final : public UiServices {
public:
    bool hasMainWindow() override { return mainWindow; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t*, const char16_t*, std::uint32_t) override
    {
        // The texts are not kept; a test can check only how many messages were shown, and sets
        // `answer` beforehand to steer the reply.
        ++questions;
        return answer;
    }
    // The choice boxes answer `choice` (closed unless a test says).
    std::int32_t showChoiceBox(const ChoiceBox&) override
    {
        ++choices;
        return choice;
    }
    void setWaitCursor(bool) override {}
    void closeMainWindow() override { ++closes; }
    HRESULT sendMainWindowCommand(std::uint32_t id) override
    {
        // Ids are kept in the order they were sent, and the command itself is not carried out.
        commands.push_back(id);
        return S_OK;
    }
    // The save questions before a quit wait here for the test's answer.
    void askSaveBeforeQuit(std::function<void(bool)> decided) override { saveQuestions.push_back(std::move(decided)); }
    bool mainWindow = false;
    std::vector<std::uint32_t> commands;
    std::vector<std::function<void(bool)>> saveQuestions;
    int closes = 0;
    int questions = 0;
    std::int32_t answer = 7;
    int choices = 0;
    std::int32_t choice = kChoiceBoxClosed;
};

// Owns the whole environment of one test. GoogleTest makes a new fixture object for each test, so
// counters and recorded calls start fresh.
class JobsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frontEnd_ = services_.frontEnd.get();
        // A new project makes the front end.
        ASSERT_NO_FATAL_FAILURE(testing_support::startProjectContext(&ui_, &log_, services_, holder_, context_));
        // Confirms that the context uses the very fake the test will inspect; otherwise checks on
        // `frontEnd_` would say nothing about the job.
        ASSERT_EQ(frontEnd_, context_->sfmPipeline());
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp failed, and then the context may not exist. Shutting down
        // here happens while the shell, log and services are still alive.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }
    void pump()
    {
        // Several rounds give work queued during one round a chance to run in the next. The fixed
        // count ends the loop even if work keeps arriving.
        for (int i = 0; i < 4; ++i)
            (void)context_->pumpApplication();
    }
    HRESULT addList(const std::u16string& lines, const char16_t* base)
    {
        Holder<ITask> task;
        // Pointer and length are passed separately, so a list from block() keeps its embedded
        // zeros.
        VM_RETURN_IF_FAILED(createAddImagesTask(task.put(), context_, lines.data(), lines.size(), base));
        // The task runs on the calling thread. Its result is saved before pumping, so the caller
        // gets the import's own code.
        const HRESULT r = task->Invoke(0, nullptr);
        pump();
        return r;
    }
    bool logHas(const std::u16string& text)
    {
        // Matches any part of a line, so a short text may also be found in an unrelated message.
        for (const auto& line : log_.lines())
            if (line.find(text) != std::u16string::npos)
                return true;
        return false;
    }
    // The cast is unchecked: it relies on the context's centre being the one that JobServices
    // creates through vm::createNotificationCenter.
    NotificationCenter* centre() { return static_cast<NotificationCenter*>(context_->notificationCenter()); }

    ClosingUi ui_;
    MemoryContextLog log_;
    JobServices services_;
    // Declared after the shell, log and services because members are destroyed in reverse order:
    // the context reference is released before the objects it was started with.
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    // Borrowed from `services_`, which keeps it alive.
    FakeFrontEnd* frontEnd_ = nullptr;
};

// A job test whose project's document is a new, real control-point store.
class ControlPointStoreTest : public JobsTest {
protected:
    void SetUp() override
    {
        // The base goes first because opening the store needs `context_`.
        JobsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openControlPointStore());
    }
    // Makes a new store the document; for fixtures that set up more first.
    void openControlPointStore()
    {
        ASSERT_EQ(S_OK, createControlPointStore(data_.put()));
        // Both holders refer to one store through two interfaces. Calling this again replaces
        // both, so point ids from the earlier store no longer apply.
        store_ = Holder<IControlPointStore>(static_cast<IControlPointStore*>(data_.get()));
        ASSERT_EQ(S_OK, context_->setDocument(context_->documentRoot(), store_.get()));
    }
    // A new point with one measurement at (x, y) in `input`, defined or
    // suggested; its id.
    std::int32_t addMeasuredPoint(std::uint32_t input, float x, float y, bool suggested = false)
    {
        // EXPECT does not stop the function, so a failed creation is reported and the caller may
        // get this -1 back.
        std::int32_t id = -1;
        std::uint32_t index = 0;
        EXPECT_EQ(S_OK, addNewControlPoint(store_.get(), &id, &index, -1, 0xFFFFFFFFu));
        // The measurement names its point by index, while the caller receives the id; the two
        // numbers need not be equal.
        ImageMeasurement m{x, y, {1, 1}, 0, static_cast<std::int32_t>(index), 0};
        EXPECT_EQ(S_OK, store_->addMeasurement(input, &m, nullptr, suggested, -1));
        return id;
    }

    Holder<IControlPointStoreData> data_;
    Holder<IControlPointStore> store_;
};

// A component entry over a real component, whose cameras come from the
// given inputs.
class CameraEntry final : public ComObject<CameraEntry, IComponentEntry> {
public:
    // With `tiePoint` every camera looks down +z from the origin (focal 1)
    // and sees one tie point at `tiePointAt`.
    explicit CameraEntry(const std::vector<std::uint32_t>& inputIds, bool tiePoint = false)
    {
        Holder<IInputRecordTable> table;
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
        // Sizes the component: each camera observes the one point, so three inputs give 1 point
        // and 3 observations, and without a tie point both counts are 0.
        const std::uint64_t points = tiePoint ? 1 : 0;
        EXPECT_EQ(S_OK, createComponent(GUID_NULL, 0x100, inputIds.size(), points, 0, points * inputIds.size(),
                                        table.get(), component.put()));
        for (std::uint32_t i = 0; i < inputIds.size(); ++i) {
            // Zeroed first, so without a tie point the rotation and intrinsics stay zero and only
            // the input id and flags carry meaning.
            CameraRecord camera{};
            camera.inputIndex = inputIds[i];
            // The starting value against which a test can compare flagsOf after a job.
            camera.cameraFlags = 0x41;
            if (tiePoint) {
                camera.rotation = Matrix3::identity();
                camera.intrinsics.focal = 1.0;
                camera.intrinsics.aspect = 1.0;
            }
            EXPECT_EQ(S_OK, component->setCamera(i, camera));
        }
        // Without a tie point the component was created with no points, so there is no track[0] to
        // fill below.
        if (!tiePoint)
            return;
        TrackPoint* track = nullptr;
        PointObservation* observations = nullptr;
        std::int32_t n = 0;
        // The calls give pointers into the component's own arrays, and the writes below fill it in
        // place. The count in `n` is not needed, as the sizes were chosen above.
        EXPECT_EQ(S_OK, component->getPoints(&track, &n));
        EXPECT_EQ(S_OK, component->getObservations(&observations, &n));
        track[0] = TrackPoint{};
        for (int k = 0; k < 4; ++k)
            track[0].position[k] = tiePointAt[k];
        // The point's observations are a run that starts at the first element, one for each
        // camera.
        track[0].observationCount = static_cast<std::uint32_t>(inputIds.size());
        track[0].observations = observations;
        // The first field is the camera's slot in the component, not its input id: inputs {7, 9}
        // give observations 0 and 1.
        for (std::uint32_t i = 0; i < inputIds.size(); ++i)
            observations[i] = PointObservation{i, 0, 0.0f, 0.0f};
    }
    // Homogeneous, with w = 1. At depth 1 and focal 1 the division by z changes nothing, so the
    // point projects to (0.1, 0.05) in each camera.
    static constexpr double tiePointAt[4] = {0.1, 0.05, 1.0, 1.0};
    std::uint32_t flagsOf(std::uint32_t inputId)
    {
        // Looks the camera up by input id and returns the flags as they are now. An id without a
        // camera fails the expectation.
        CameraRecord camera{};
        EXPECT_EQ(S_OK, findCameraByInputId(component.get(), inputId, nullptr, &camera));
        return camera.cameraFlags;
    }
    HRESULT getName(IString** out) override { return createStaticString(out, u"c"); }
    HRESULT attachWidgets(IRenderScene*) override { return S_OK; }
    HRESULT rebuildResidualContent(IRenderScene*) override { return S_OK; }
    HRESULT rebuildControlPointContent(IRenderScene*) override { return S_OK; }
    HRESULT rebuildConstraintContent(IRenderScene*) override { return S_OK; }
    HRESULT getComponent(IComponent** out) override
    {
        *out = Holder<IComponent>(component).detach();
        return S_OK;
    }
    HRESULT getModel(std::uint32_t, IComponentItem**) override { return E_INVALIDARG; }
    bool containsObject(IUnknown*) override { return false; }
    std::uint32_t getModelCount() override { return 0; }
    HRESULT getOrthoProjection(std::uint32_t, IComponentItem**) override { return E_INVALIDARG; }
    std::uint32_t getOrthoProjectionCount() override { return 0; }
    // getComponent hands out further references to this same object, so changes a job makes are
    // visible here and through flagsOf.
    Holder<IComponent> component;
};

} // namespace jobs_testing
} // namespace vm
