// The add-images task, the GPS decision and its undo, calibration groups,
// the alignment request, scene selection and the quit command, over a
// context whose front end and sensor database are fakes.
#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/add_images_task.h"
#include "applications/app/jobs/align_task.h"
#include "applications/app/jobs/calibration_groups.h"
#include "applications/app/jobs/control_point_commands.h"
#include "applications/app/jobs/distance_from_3d_command.h"
#include "applications/app/jobs/flight_log_import.h"
#include "applications/app/jobs/ground_control_import.h"
#include "applications/app/jobs/measurement_file_reader.h"
#include "applications/app/jobs/gps_ignore_task.h"
#include "applications/app/jobs/input_edit_command.h"
#include "applications/app/jobs/lock_group_commands.h"
#include "applications/app/jobs/model_check_tasks.h"
#include "applications/app/jobs/model_tool_job.h"
#include "applications/app/jobs/quit_command.h"
#include "applications/app/jobs/select_scene_command.h"
#include "applications/app/jobs/tests/job_image_input.h"
#include "applications/app/members/notification_center.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/coalescing_task.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "applications/alignment/constraints/testing/fake_control_point_store.h"
#include "applications/imaging/sensors/sensor_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing::JobImageInput;
using testing_support::FakeComponent;
using testing_support::makeEntry;

// The literal has its top bit set, so it is unsigned as written and needs the cast to fit the
// signed HRESULT. The same bit makes FAILED() true for it.
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);

// A list of paths written as one literal with its zeros.
template <std::size_t N>
std::u16string block(const char16_t (&text)[N])
{
    // N counts the zero the compiler appends, so N - 1 drops that one and keeps every zero written
    // in the literal. block(u"a.jpg\0\0") yields seven units: five letters and two zeros. Building
    // the string from the pointer alone would stop at the first zero and lose the rest of the
    // list.
    return std::u16string(text, N - 1);
}

// Plays the image pipeline for the tasks under test. A test fills the public fields first
// (cameras, flags, alignment result, components), runs a task, and then reads back what the task
// asked for from the recording fields. Calls it does not override fall to the stub base.
class FakeFrontEnd final : public testing::SfmPipelineStub<FakeFrontEnd> {
public:
    // Has three outcomes the add task must tell apart: S_OK for a new input, S_FALSE with the
    // existing object for a path already held, and kFileNotFound for a path containing "missing".
    // S_FALSE also passes SUCCEEDED(), so a count of new images has to compare with S_OK.
    HRESULT addInput(const char16_t* path, IWICMetadataQueryReader*, std::uint32_t, ISfmInput** out) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded before any check, so `added` lists attempts, not successes. Adding a, b and a
        // again leaves three entries here but two in `inputs`, and a refused path is listed as
        // well.
        added.emplace_back(path);
        const std::u16string text(path);
        if (text.find(u"missing") != std::u16string::npos)
            return kFileNotFound;
        // Compares the full path exactly, after the task has put the base folder in front, so the
        // same file name under two folders makes two inputs.
        for (const auto& input : inputs)
            if (input->path == text) {
                *out = Holder<ISfmInput>(input.get()).detach();
                return S_FALSE;
            }
        Holder<JobImageInput> input;
        // The last argument is the size before the push below, so it equals the position the input
        // is about to take in `inputs`. The lock held since the top of the method keeps the two in
        // step.
        VM_RETURN_IF_FAILED((createObject<JobImageInput, JobImageInput>(input.put(), path, 640u, 480u,
                                                                        static_cast<std::int32_t>(inputs.size()))));
        // Keeps only the file name. For a path without a slash find_last_of gives npos, and npos +
        // 1 wraps to 0, so substr returns the whole text.
        const std::u16string name = text.substr(text.find_last_of(u"/") + 1);
        if (auto found = cameraOf.find(name); found != cameraOf.end())
            input->camera = found->second;
        // Copied when the input is made, so changing priorFlags later affects only inputs added
        // after that. The sensor class test relies on this: its first 1000 images are added with 0
        // and the next 40 with 3.
        input->posePriorFlags = priorFlags;
        input->focal = 24.0f;
        // The vector keeps one reference and the out pointer carries another, so the caller may
        // release its own while the test goes on reading `inputs`.
        inputs.push_back(input);
        *out = Holder<ISfmInput>(input.get()).detach();
        return S_OK;
    }
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        // An index past the end gives E_INVALIDARG. The edit and lock tests use this to stop a
        // command halfway: input 7 or 5 is asked for while only two exist, and the same code is
        // expected back from the command.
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
    // Returns the preset result without touching `results`, so a failing run still has components
    // on offer. That is how the alignment test can tell that a failed run publishes none of them.
    HRESULT alignImages(IProgressReportCallback*) override { return alignResult; }
    HRESULT setControlPointStore(IControlPointStore*) override { return S_OK; }
    // Only counts the call; the detection test expects exactly one for one Invoke.
    HRESULT detectFeaturesInBackground(IProgressReportCallback*) override
    {
        ++detections;
        return S_OK;
    }
    int detections = 0;
    // Keeps a reference to the settings the task passed in, so a test can read the preset values
    // after the task has finished.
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
    // Logs each requested slot count in order. An alignment run leaves two entries: the number of
    // components it continues from, then 0 when it resets the count afterwards.
    HRESULT resetRunComponents(std::uint64_t n) override
    {
        slotCounts.push_back(n);
        return S_OK;
    }
    // Ignores the slot index and keeps the components in call order, across runs; the alignment
    // test reads only how many there are.
    HRESULT setRunComponent(std::uint64_t, IComponent* component) override
    {
        continued.push_back(Holder<IComponent>(component));
        return S_OK;
    }

    // Guards `inputs` and `added` inside the three input methods. The tests read and change the
    // fields without it, so they may do so only while no task is running on another thread.
    std::mutex mutex;
    std::vector<Holder<JobImageInput>> inputs;
    std::vector<std::u16string> added;
    // Maps a file name without its folder to a camera name. It is looked up while the input is
    // being made, so an entry has to be there before the image is added.
    std::map<std::u16string, std::u16string> cameraOf;
    std::uint32_t priorFlags = 0;
    HRESULT alignResult = S_OK;
    Holder<IPropertySet> alignSettings;
    std::vector<Holder<IComponent>> results;
    std::vector<std::uint64_t> slotCounts;
    std::vector<Holder<IComponent>> continued;
};

// GPS classes by camera name.
class FakeSensors final : public ComObject<FakeSensors, ISensorDatabase> {
public:
    HRESULT getSensorWidth(const char16_t*, float*) override { return E_FAIL; }
    // A null camera name is looked up as the empty one. For a name without a class the call fails
    // and leaves *mode unwritten, so the caller must check the result before using the mode.
    HRESULT getGpsMode(const char16_t* camera, std::uint32_t* mode) override
    {
        auto found = classes.find(camera ? camera : u"");
        if (found == classes.end())
            return E_FAIL;
        *mode = found->second;
        return S_OK;
    }
    HRESULT getLens(const char16_t*, const double*, double*, std::uint32_t*, std::uint32_t*) override
    {
        return E_FAIL;
    }
    std::uint64_t getStamp() override { return 0; }
    std::map<std::u16string, std::uint32_t> classes;
};

// Serves as four of the context's services at once and hands out the same front end and sensor
// database on every request. The tests can therefore set up those objects and inspect them from
// outside while the context uses them.
class JobServices final : public ProgressService, public ShellService, public AlignmentService, public DataStoreService {
public:
    // The vm:: prefix is needed: the bare name would find this member, not the free function. The
    // downcast relies on that function building a ProgressTracker. The tracker is also kept here,
    // because detaching needs the concrete type to clear its host.
    HRESULT createProgressTracker(ProgressHost* host, IProcessingStatus** out) override
    {
        Holder<IProgressReportCallback> sink;
        VM_RETURN_IF_FAILED(vm::createProgressTracker(sink.put()));
        tracker = Holder<ProgressTracker>(static_cast<ProgressTracker*>(sink.get()));
        tracker->setHost(host);
        *out = Holder<IProcessingStatus>(static_cast<IProcessingStatus*>(tracker.get())).detach();
        return S_OK;
    }
    // Ignores its argument and clears the host of the last tracker made. This object still holds
    // the tracker after the context lets go, so the tracker must not keep a pointer to a host that
    // is going away.
    void detachProgressTracker(IProcessingStatus*) override
    {
        if (tracker)
            tracker->setHost(nullptr);
    }
    HRESULT createNotificationCenter(INotificationCenter** out) override { return vm::createNotificationCenter(out); }
    // The settings, tables and stores are ignored, so the context always gets this fixture's front
    // end. SetUp compares the pointers to make sure it did.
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

    // The flag is read when the context asks for its systems, so it has to be set before the
    // context is created; WorkFrameTest does that ahead of the base SetUp.
    HRESULT createCoordinateSystems(IPropertySet* settings, ICoordinateSystemTable** table,
                                    ICoordinateSystem** work) override
    {
        if (realCoordinateSystems)
            return initWorkCoordinateSystem(settings, table, work);
        // The qualified call picks the base class's default. Without the qualifier this virtual
        // function would call itself without end.
        return DataStoreService::createCoordinateSystems(settings, table, work);
    }

    bool realCoordinateSystems = false;
    Holder<ProgressTracker> tracker;
    Holder<FakeFrontEnd> frontEnd{new FakeFrontEnd};
    Holder<FakeSensors> sensors{new FakeSensors};
};

// A headless shell that records the close of its main window.
class ClosingUi final : public UiServices {
public:
    // Makes the application headless. Because of this, making a component current reports S_FALSE
    // in these tests even though the switch takes place.
    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    // Counts the question and gives the preset answer at once, so a test can both steer the reply
    // and prove that nothing was asked.
    std::int32_t showMessage(const char16_t*, const char16_t*, std::uint32_t) override
    {
        ++questions;
        return answer;
    }
    void setWaitCursor(bool) override {}
    void closeMainWindow() override { ++closes; }
    int closes = 0;
    int questions = 0;
    std::int32_t answer = 7;
};

// Builds a whole application context over the fakes for each test. Work runs in two stages: a task
// or command runs directly, and whatever it queues for the main thread takes effect only when the
// test calls pump(). Many tests check the state before and after that call.
class JobsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The quit state belongs to the process, not to the context: its functions take no
        // context. Without this reset, a test that quits would leave the closing state behind for
        // the next one.
        resetQuitForTesting();
        ApplicationContext::Options options;
        options.ui = &ui_;
        options.log = &log_;
        options.services = ContextServices::of(services_);
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        // A borrowed pointer to the concrete class, valid as long as holder_ keeps the context.
        // The cast holds because createApplicationContext was just called and checked.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        frontEnd_ = services_.frontEnd.get();
        // A new project makes the front end.
        ASSERT_EQ(S_OK, context_->startNewProject());
        // Guards the whole fixture: if the context had made another pipeline, the fake's
        // recordings would stay empty and checks for emptiness would pass for no reason.
        ASSERT_EQ(frontEnd_, context_->sfmPipeline());
    }
    void TearDown() override
    {
        // The test framework calls TearDown even after a fatal failure in SetUp, so the context
        // may never have been made.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        resetQuitForTesting();
    }
    // Runs a fixed four rounds, so that work queued during one round can be handled by a later
    // one. The result is dropped on purpose; tests judge by the state they see afterwards.
    void pump()
    {
        for (int i = 0; i < 4; ++i)
            (void)context_->pumpApplication();
    }
    // Runs the add task directly on the calling thread. Its result is taken before pumping, so the
    // return value is that of the task itself, while log lines, notices and events have arrived by
    // the time it returns. A null base is allowed for lists with full paths.
    HRESULT addList(const std::u16string& lines, const char16_t* base)
    {
        Holder<ITask> task;
        // The length is passed with the pointer because the list holds zeros; it counts every one
        // of them, including the pair at the end.
        VM_RETURN_IF_FAILED(createAddImagesTask(task.put(), context_, lines.data(), lines.size(), base));
        const HRESULT r = task->Invoke(0, nullptr);
        pump();
        return r;
    }
    // Searches every line since the fixture began, for a part of a line. It cannot tell a new
    // report from an older one with the same text, so tests that expect the text more than once
    // count lines or start from a remembered position.
    bool logHas(const std::u16string& text)
    {
        for (const auto& line : log_.lines())
            if (line.find(text) != std::u16string::npos)
                return true;
        return false;
    }
    // The cast holds because JobServices makes the centre with the library's own function. No
    // reference is taken, so the pointer is for use at once.
    NotificationCenter* centre() { return static_cast<NotificationCenter*>(context_->notificationCenter()); }

    // The context is given pointers to the user interface, the log and the services, so these are
    // declared before holder_. Members are destroyed in reverse order, which releases the context
    // first.
    ClosingUi ui_;
    MemoryContextLog log_;
    JobServices services_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    FakeFrontEnd* frontEnd_ = nullptr;
};

TEST_F(JobsTest, AddsEachPathOnceAndCountsOnlyNewInputs)
{
    // Checked first so that the flag found set at the end must come from the add and not from
    // starting the project.
    ASSERT_FALSE(context_->isProjectModified());
    // Covers three rules in one list: blanks around a path are trimmed, the base folder is put in
    // front, and a repeated path is still tried but not counted. The third attempt returns
    // S_FALSE, which gives three attempts, two inputs and a report of 2 images.
    EXPECT_EQ(S_OK, addList(block(u"a.jpg\0 b.jpg \0a.jpg\0\0"), u"/base/"));
    EXPECT_EQ((std::vector<std::u16string>{u"/base/a.jpg", u"/base/b.jpg", u"/base/a.jpg"}), frontEnd_->added);
    EXPECT_EQ(2u, frontEnd_->getInputCount());
    EXPECT_TRUE(logHas(u"Added 2 images."));
    EXPECT_TRUE(context_->isProjectModified());
}

TEST_F(JobsTest, AMissingImageStopsTheAddAndIsReported)
{
    EXPECT_EQ(kFileNotFound, addList(block(u"a.jpg\0missing.jpg\0c.jpg\0\0"), u"/base/"));
    // c.jpg is absent from the attempts: the task stops at the first failure and does not go on to
    // the rest of the list.
    EXPECT_EQ((std::vector<std::u16string>{u"/base/a.jpg", u"/base/missing.jpg"}), frontEnd_->added);
    EXPECT_TRUE(logHas(u"Failed to add image /base/missing.jpg"));
    // Whatever was added stays, and the project is marked.
    EXPECT_EQ(1u, frontEnd_->getInputCount());
    EXPECT_TRUE(context_->isProjectModified());
}

TEST_F(JobsTest, AFailedCollectionAddsAndMarksNothing)
{
    // The list file lies in a folder that does not exist, so the failure comes while paths are
    // still being collected. The front end must not have been asked for even one image, unlike a
    // failure in the middle of the adding.
    EXPECT_TRUE(FAILED(addList(block(u"/nowhere/list.imagelist\0\0"), nullptr)));
    EXPECT_TRUE(frontEnd_->added.empty());
    EXPECT_FALSE(context_->isProjectModified());
    Holder<ITask> task;
    EXPECT_EQ(E_INVALIDARG, createAddImagesTask(task.put(), context_, nullptr, 0, nullptr));
    EXPECT_EQ(E_INVALIDARG, createAddFolderTask(task.put(), context_, u"/x/", nullptr, false));
}

// The GPS task pairs the i-th flags with the i-th index its set yields;
// the add collects inputs in index order, which a set does not keep.
TEST_F(JobsTest, EachInputGetsTheGpsFlagsOfItsOwnSensorClass)
{
    // Three classes with three different outcomes: a pairing of flags and inputs that slips by one
    // gives a wrong value somewhere.
    services_.sensors->classes = {{u"Position", 2}, {u"Precise", 3}, {u"Plain", 1}};
    // Earlier inputs push the new ones to indices whose set order differs
    // from their index order.
    constexpr std::uint32_t kEarlier = 1000;
    constexpr std::uint32_t kNew = 40;
    std::u16string earlier;
    // Each name must be unique, or the fake would answer S_FALSE and the count would fall short of
    // 1000. The character 0x100 + i does that: it runs from 0x100 to 0x4E7 without a repeat and
    // never equals a slash or a zero.
    for (std::uint32_t i = 0; i < kEarlier; ++i)
        earlier += u"e" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u"_" +
                   std::u16string(1, static_cast<char16_t>(0x100 + i)) + u".jpg" + std::u16string(1, 0);
    // Each name already ends in a zero; this extra one makes the pair that ends the list.
    earlier.push_back(0);
    ASSERT_EQ(S_OK, addList(earlier, u"/old/"));
    // Fixes where the new inputs begin: with exactly 1000 held, image i of the second list gets
    // index 1000 + i, which the probe set and the final check both depend on.
    ASSERT_EQ(kEarlier, frontEnd_->getInputCount());

    const char16_t* cameras[] = {u"Position", u"Precise", u"Plain"};
    std::u16string lines;
    for (std::uint32_t i = 0; i < kNew; ++i) {
        const std::u16string name = u"n" + std::u16string(1, static_cast<char16_t>(0x100 + i)) + u".jpg";
        frontEnd_->cameraOf[name] = cameras[i % 3];
        lines += name + std::u16string(1, 0);
    }
    lines.push_back(0);
    // The set of the new indices does not walk in index order.
    Holder<ICameraSet> probe;
    // Checks the test's own premise. A set with the same indices is walked, and the test fails if
    // they come out ascending, because then wrongly paired flags would go unnoticed.
    ASSERT_EQ(S_OK, createCameraSet(probe.put()));
    for (std::uint32_t i = 0; i < kNew; ++i)
        ASSERT_EQ(S_OK, probe->add(kEarlier + i));
    std::vector<std::uint32_t> walk;
    IdSetIterator it;
    // The iterator ends when its node is null, and stepping goes through the table it belongs to.
    for (probe->begin(it); it.node; it.table->next(it))
        walk.push_back(it.node->key);
    std::vector<std::uint32_t> ascending(walk);
    std::sort(ascending.begin(), ascending.end());
    ASSERT_NE(ascending, walk);

    // Set only now, so the 40 new inputs start with flags to lose or change while the earlier ones
    // keep 0.
    frontEnd_->priorFlags = 3;
    ASSERT_EQ(S_OK, addList(lines, u"/new/"));
    ASSERT_EQ(kEarlier + kNew, frontEnd_->getInputCount());
    // Follows the camera order above: mode 2 becomes 512, mode 3 becomes 1024 and mode 1 becomes
    // 0. For i = 4, 4 % 3 is 1, so input 1004 has the camera Precise and must show 1024.
    const std::uint32_t wanted[] = {512, 1024, 0};
    for (std::uint32_t i = 0; i < kNew; ++i)
        EXPECT_EQ(wanted[i % 3], frontEnd_->inputs[kEarlier + i]->posePriorFlags) << "input " << i;
    // Some lost their GPS: one notice offers to undo it.
    ASSERT_EQ(1u, centre()->entryCount());
}

TEST_F(JobsTest, IgnoredGpsIsNoticedAndItsUndoRestoresTheFlags)
{
    // With this setting on, GPS is dropped for both images though no sensor class is known here.
    // The earlier flags, 3, must be remembered somewhere for the undo to bring back.
    ASSERT_EQ(S_OK, context_->userSettings()->SetBool(u"AppIgnoreExifGPS", 1));
    frontEnd_->priorFlags = 3;
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0\0"), u"/g/"));
    for (const auto& input : frontEnd_->inputs)
        EXPECT_EQ(0u, input->posePriorFlags);
    ASSERT_EQ(1u, centre()->entryCount());
    GUID id{};
    std::uint32_t kind = 0;
    // The id is needed to run the action of this very notice; the last out argument may be null
    // when its value is not wanted.
    ASSERT_EQ(S_OK, centre()->entryAt(0, &id, &kind, nullptr));
    EXPECT_EQ(1u, kind);

    // "Undo Ignore": the earlier flags come back and the notice goes.
    ASSERT_EQ(S_OK, centre()->runNotificationAction(id));
    // The notice's action only queues its command, so the flags are compared after the main queue
    // has run.
    pump();
    for (const auto& input : frontEnd_->inputs)
        EXPECT_EQ(3u, input->posePriorFlags);
    EXPECT_EQ(0u, centre()->entryCount());
    // Undoing that command ignores the GPS again.
    Holder<ITaskExecutor> main;
    ASSERT_EQ(S_OK, context_->getTaskExecutor(main.put()));
    // Proves that the action went through the undoable history of the main executor: one step back
    // gives the state from before it, with the flags at 0.
    ASSERT_EQ(S_OK, main->Undo());
    for (const auto& input : frontEnd_->inputs)
        EXPECT_EQ(0u, input->posePriorFlags);
}

TEST_F(JobsTest, NoNoticeWhenNoInputLosesItsGps)
{
    services_.sensors->classes = {{u"Position", 2}};
    frontEnd_->cameraOf[u"a.jpg"] = u"Position";
    frontEnd_->priorFlags = 3;
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0\0"), u"/g/"));
    // The flags change from 3 to 512 but stay nonzero. A notice is due when an input ends up
    // without GPS, not whenever its flags change.
    EXPECT_EQ(512u, frontEnd_->inputs[0]->posePriorFlags);
    EXPECT_EQ(0u, centre()->entryCount());
}

TEST_F(JobsTest, MetadataGroupsJoinTheGroupsOfEarlierImages)
{
    // Puts an input straight into the fake's list, past addInput, because the test needs chosen
    // focal lengths and group numbers. The position still matches the number given to the
    // constructor.
    auto input = [&](const char16_t* camera, float focal, std::int32_t calibration, std::int32_t lens) {
        Holder<JobImageInput> made;
        EXPECT_EQ(S_OK, (createObject<JobImageInput, JobImageInput>(made.put(), u"x.jpg", 640u, 480u,
                                                                    static_cast<std::int32_t>(
                                                                        frontEnd_->inputs.size()))));
        made->camera = camera;
        made->focal = focal;
        // Packs the calibration group into the low 32 bits and the lens group into the high 32.
        // The casts to unsigned come first so that -1 fills only its own half; sign extension
        // would overwrite the lens group. Groups 1 and 2 give 0x0000000200000001.
        made->groups = static_cast<std::uint32_t>(calibration) |
                       (static_cast<std::uint64_t>(static_cast<std::uint32_t>(lens)) << 32);
        frontEnd_->inputs.push_back(made);
    };
    // Reads the groups back through the library's own record function, so the packing above is
    // checked along with the grouping.
    auto groupsOf = [&](std::size_t i) {
        ImageGroupRecord record;
        EXPECT_EQ(S_OK, getImageGroupRecord(frontEnd_->inputs[i].get(), &record));
        return std::make_pair(record.calibrationGroup, record.lensGroup);
    };
    // Earlier images: K1 agrees on {0, 0}, K2 disagrees.
    input(u"K1", 24, 0, 0);
    input(u"K2", 24, 1, 1);
    input(u"K2", 24, 2, 2);
    input(u"K1", 24, 0, 0);
    // New images.
    input(u"K1", 24, -1, -1);
    input(u"K2", 24, -1, -1);
    input(u"K3", 24, -1, -1);
    input(u"K3", 24, -1, -1);
    input(u"K4", 0, 7, 7); // no focal length: unchanged
    // Inputs 0 to 3 count as earlier and are only read. K1 joins group 0. The two K2 images
    // disagree, 1 against 2, so the new one stays at -1. K3 has no predecessor and gets 3, one
    // above the highest earlier group, and both its images share it.
    ASSERT_EQ(S_OK, applyMetadataCalibrationGroups(frontEnd_, 4, nullptr));
    EXPECT_EQ(std::make_pair(0, 0), groupsOf(4));
    EXPECT_EQ(std::make_pair(-1, -1), groupsOf(5));
    EXPECT_EQ(std::make_pair(3, 3), groupsOf(6));
    EXPECT_EQ(std::make_pair(3, 3), groupsOf(7));
    EXPECT_EQ(std::make_pair(7, 7), groupsOf(8));
    EXPECT_EQ(std::make_pair(1, 1), groupsOf(1));

    // From the start: the first distinct key 0, the next 1.
    ASSERT_EQ(S_OK, applyMetadataCalibrationGroups(frontEnd_, 0, nullptr));
    EXPECT_EQ(std::make_pair(0, 0), groupsOf(0));
    EXPECT_EQ(std::make_pair(1, 1), groupsOf(1));
    EXPECT_EQ(std::make_pair(1, 1), groupsOf(2));
    EXPECT_EQ(std::make_pair(0, 0), groupsOf(4));
    EXPECT_EQ(std::make_pair(2, 2), groupsOf(6));

    // Constant groups from an index on.
    ASSERT_EQ(S_OK, applyConstantCalibrationGroups(frontEnd_, 7, nullptr));
    EXPECT_EQ(std::make_pair(2, 2), groupsOf(6));
    EXPECT_EQ(std::make_pair(0, 0), groupsOf(8));
    EXPECT_EQ(E_FAIL, applyConstantCalibrationGroups(nullptr, 0, nullptr));

    std::u16string key;
    frontEnd_->inputs[0]->serial = u"S1";
    frontEnd_->inputs[0]->lens = u"L";
    ASSERT_EQ(S_OK, makeGroupingKey(frontEnd_->inputs[0].get(), key));
    // Parts that are empty are written as a star. The last number is 640 / 480 in single
    // precision, 1.33333337, which rounds to 1.3333334 at seven decimals; double precision would
    // end in 3. Changing the precision would therefore change the keys.
    EXPECT_EQ(std::u16string(u"K1{S1}-L{*}-24.0000000-1.3333334"), key);
    frontEnd_->inputs[0]->camera.clear();
    ASSERT_EQ(S_OK, makeGroupingKey(frontEnd_->inputs[0].get(), key));
    EXPECT_EQ(std::u16string(u"*{*}-L{*}-24.0000000-1.3333334"), key);
    // Input 8 has focal length 0 and so has no key at all. This is why the grouping by metadata
    // passed it over above.
    EXPECT_EQ(E_FAIL, makeGroupingKey(frontEnd_->inputs[8].get(), key));
}

TEST_F(JobsTest, BackgroundDetectionRunsWithTheNormalPresetAndGivesWayToAnyLaterTask)
{
    // Written under the prefix of preset 0 and read back below without it: the task hands the
    // front end a set in which the prefix has been removed.
    ASSERT_EQ(S_OK, context_->userSettings()->SetInt32(u"sfm\\0\\f003", 2));
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createBackgroundDetectionTask(task.put(), context_));
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    EXPECT_EQ(1, frontEnd_->detections);
    ASSERT_TRUE(frontEnd_->alignSettings);
    EXPECT_EQ(2, frontEnd_->alignSettings->GetInt32(u"f003", 0));
    Holder<ICoalescingTask> coalescing;
    ASSERT_EQ(S_OK, task->QueryInterface(ICoalescingTask::IID_, reinterpret_cast<void**>(coalescing.put())));
    // Even a null later task supersedes it, so the answer does not depend on what comes next.
    EXPECT_TRUE(coalescing->IsSupersededBy(nullptr));
    EXPECT_EQ(S_OK, coalescing->OnDropped());
    EXPECT_EQ(E_INVALIDARG, createBackgroundDetectionTask(task.put(), nullptr));
}

TEST(PresetSettings, TheKeyUnderThePresetWins)
{
    // Whatever order the store walks its keys in, the preset's value of a
    // key present both under the prefix and without it is taken.
    for (int n = 0; n < 64; ++n) {
        // Makes 64 different keys so that the store's walk meets the two forms in varying order. n
        // = 0 gives kAa, n = 27 gives kBb and n = 63 gives kLc. A single key could come out right
        // by luck of the order.
        const std::u16string key = u"k" + std::u16string(1, static_cast<char16_t>(u'A' + n % 26)) +
                                   std::u16string(1, static_cast<char16_t>(u'a' + n / 26));
        Holder<IPropertySet> store(new PropertySet);
        ASSERT_EQ(S_OK, store->SetInt32(key.c_str(), 1));
        ASSERT_EQ(S_OK, store->SetInt32((u"sfm\\1\\" + key).c_str(), 2));
        ASSERT_EQ(S_OK, store->SetInt32(u"other", 3));
        ASSERT_EQ(S_OK, store->SetInt32(u"sfm\\0\\only", 4));
        Holder<IPropertySet> subset;
        ASSERT_EQ(S_OK, makePresetSettings(store.get(), u"sfm\\1\\", subset.put()));
        EXPECT_EQ(2, subset->GetInt32(key.c_str(), 0));
        EXPECT_EQ(3, subset->GetInt32(u"other", 0));
        // A key of another preset does not match the prefix, so it is carried over under its full
        // name and not mistaken for a value of this preset.
        EXPECT_EQ(4, subset->GetInt32(u"sfm\\0\\only", 0));
    }
}

TEST_F(JobsTest, AlignmentPublishesItsComponentsAndTheFirstLargestBecomesCurrent)
{
    // All three components carry the same run id. The second run below picks what to continue from
    // by the latest run, so it finds all of them.
    GUID run{};
    run.Data1 = 7;
    auto component = [&](std::uint32_t id, std::uint32_t cameras) {
        Holder<FakeComponent> made(new FakeComponent(testing_support::idOf(id), cameras));
        made->runId = run;
        return made;
    };
    // Camera counts 2, 5 and 5: the largest size occurs twice, and index 1 must win over index 2.
    // Picking the last one, or comparing with "greater or equal", would show up as index 2.
    frontEnd_->results = {Holder<IComponent>(component(1, 2).get()), Holder<IComponent>(component(2, 5).get()),
                          Holder<IComponent>(component(3, 5).get())};
    ASSERT_EQ(S_OK, context_->userSettings()->SetInt32(u"sfm\\1\\s220", 30));
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createAlignTask(task.put(), 1, context_));
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    pump();
    // The chosen preset is written back to the user's settings.
    EXPECT_EQ(1u, context_->userSettings()->GetUInt32(u"activeSfmPresset", 0));
    ASSERT_TRUE(frontEnd_->alignSettings);
    EXPECT_EQ(30, frontEnd_->alignSettings->GetInt32(u"s220", 0));
    // No component exists before the first run, so it continues from none: 0 slots before the run
    // and 0 again after it.
    EXPECT_EQ((std::vector<std::uint64_t>{0, 0}), frontEnd_->slotCounts);
    ASSERT_EQ(3, context_->getComponentCount());
    EXPECT_EQ(1, context_->currentComponentIndex());
    Holder<IComponentEntry> entry;
    ASSERT_EQ(S_OK, context_->getComponent(0, entry.put()));
    StringHolder name;
    ASSERT_EQ(S_OK, entry->getName(name.put()));
    EXPECT_EQ(std::u16string(u"Component 0"), stringText(name));
    EXPECT_TRUE(context_->isProjectModified());

    // The next run continues from the latest run's components; a failing
    // one publishes nothing and still resets the count.
    frontEnd_->alignResult = E_ABORT;
    EXPECT_EQ(E_ABORT, task->Invoke(0, nullptr));
    pump();
    // The second run adds 3 and 0: three slots for the published components, then the reset, which
    // happens although the alignment failed. `continued` shows each slot was filled, and the
    // component count shows nothing new was published.
    EXPECT_EQ((std::vector<std::uint64_t>{0, 0, 3, 0}), frontEnd_->slotCounts);
    EXPECT_EQ(3u, frontEnd_->continued.size());
    EXPECT_EQ(3, context_->getComponentCount());
}

TEST_F(JobsTest, SelectingTheLargestComponentWithoutAWindowIsNoFailure)
{
    ASSERT_EQ(S_OK, context_->addComponent(makeEntry(u"a", 2).get(), -1));
    ASSERT_EQ(S_OK, context_->addComponent(makeEntry(u"b", 9).get(), -1));
    pump();
    // The first entry added became current and the larger second one did not replace it, so the
    // change checked next comes from the selection itself.
    ASSERT_EQ(0, context_->currentComponentIndex());
    ASSERT_EQ(S_OK, selectLargestComponent(context_));
    pump();
    EXPECT_EQ(1, context_->currentComponentIndex());
    // Headless the change happened: S_FALSE, not a failure.
    Holder<IComponentEntry> first;
    ASSERT_EQ(S_OK, context_->getComponent(0, first.put()));
    EXPECT_EQ(S_FALSE, makeComponentCurrent(context_, first.get(), nullptr, false));
    EXPECT_EQ(0, context_->currentComponentIndex());
    // The command undoes to the component that was current.
    Holder<IComponentEntry> second;
    ASSERT_EQ(S_OK, context_->getComponent(1, second.put()));
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createSelectSceneCommand(command.put(), second.get(), context_, 1, 0, nullptr, nullptr));
    // S_FALSE here means done without a window. Anyone calling this command has to test with
    // SUCCEEDED(), as a comparison with S_OK would read it as a failure.
    EXPECT_EQ(S_FALSE, command->Execute());
    EXPECT_EQ(1, context_->currentComponentIndex());
    EXPECT_EQ(S_FALSE, command->Undo());
    EXPECT_EQ(0, context_->currentComponentIndex());
    EXPECT_EQ(E_INVALIDARG, createSelectSceneCommand(command.put(), second.get(), nullptr, 1, 0, nullptr, nullptr));
}

TEST_F(JobsTest, QuitClosesOnceAndAnInteractiveQuitAsksAboutRunningWork)
{
    // Non-interactive: the first step closes.
    ASSERT_EQ(S_OK, requestQuit(context_, 0));
    pump();
    EXPECT_EQ(1, ui_.closes);
    EXPECT_TRUE(quitClosing());
    Holder<ITask> again;
    ASSERT_EQ(S_OK, createQuitCommand(again.put(), context_, 0));
    // Once closing has begun, a further command does nothing and says so with S_FALSE; the counter
    // proves the window was not closed twice.
    EXPECT_EQ(S_FALSE, again->Invoke(0, nullptr));
    EXPECT_EQ(1, ui_.closes);

    // Interactive with idle processing: no question, closes; a second
    // request while one is under way is refused.
    resetQuitForTesting();
    // Puts the state machine in the middle of an interactive quit. The request is then refused,
    // while a command made directly still carries the quit through.
    setQuitMode(1);
    EXPECT_EQ(4, quitState());
    EXPECT_EQ(S_FALSE, requestQuit(context_, 1));
    Holder<ITask> quit;
    ASSERT_EQ(S_OK, createQuitCommand(quit.put(), context_, 1));
    EXPECT_EQ(S_OK, quit->Invoke(0, nullptr));
    EXPECT_EQ(0, ui_.questions);
    // The counter lives in the fake window and is not cleared by the quit reset, so 2 means one
    // close from each half of the test.
    EXPECT_EQ(2, ui_.closes);
    EXPECT_EQ(0, quitState());
}

TEST_F(JobsTest, CloseHolesWithoutAModelReportsItThroughTheSink)
{
    Holder<ITask> job;
    // An unknown tool number and a null context are both refused when the job is made, before
    // anything could run.
    EXPECT_EQ(E_INVALIDARG, createModelToolJob(job.put(), 25, context_, nullptr, 12));
    EXPECT_EQ(E_INVALIDARG, createModelToolJob(job.put(), kModelToolCloseHoles, nullptr, nullptr, 12));
    ASSERT_EQ(S_OK, createModelToolJob(job.put(), kModelToolCloseHoles, context_, nullptr, 12));
    // With no model chosen the job can be made and fails only when run. Its message reaches the
    // log by way of the main queue, so pump() has to come before the log is searched.
    const HRESULT hr = runModelToolJob(job.get());
    EXPECT_TRUE(FAILED(hr));
    pump();
    EXPECT_TRUE(logHas(u"Model not selected.")) << "no report";
    EXPECT_EQ(E_INVALIDARG, runModelToolJob(nullptr));
}

TEST_F(JobsTest, ModelChecksWithoutAModelReportItThroughTheSink)
{
    Holder<ITask> task;
    EXPECT_EQ(E_INVALIDARG, createTopologyCheckTask(task.put(), nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, createIntegrityCheckTask(task.put(), nullptr, nullptr));
    for (int integrity = 0; integrity < 2; ++integrity) {
        // Both tasks report the same sentence. Remembering the length of the log limits the search
        // to lines from this round; otherwise the report of the first task would hide a silent
        // second one.
        const std::size_t before = log_.lines().size();
        ASSERT_EQ(S_OK, integrity ? createIntegrityCheckTask(task.put(), context_, nullptr)
                                  : createTopologyCheckTask(task.put(), context_, nullptr));
        EXPECT_TRUE(FAILED(task->Invoke(0, nullptr)));
        pump();
        bool reported = false;
        for (std::size_t k = before; k < log_.lines().size(); ++k)
            reported = reported || log_.lines()[k].find(u"Model not selected.") != std::u16string::npos;
        EXPECT_TRUE(reported) << "integrity " << integrity;
        // Nothing was handed on: a second run starts over and fails alike.
        EXPECT_TRUE(FAILED(task->Invoke(0, nullptr)));
    }
}

TEST(ModelCheckReports, TextsFollowTheFindings)
{
    struct Case {
        const char* name;
        TopologyCheckResult result;
        TopologyReportChoice choice;
    };
    // Values are given by position. While the fifth value is 1, nonzero values elsewhere turn
    // report 6242 into 6243 with ten arguments. With the fifth at 0 the answer is 6244, although
    // every other value is 0 as in the first row, so that value is decisive.
    const Case cases[] = {
        {"all clear", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {6242, 240, 0}},
        {"a hole", {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 3}, {6243, 300, 10}},
        {"a joined defect only", {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0}, {6243, 300, 10}},
        {"a part count only", {0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0}, {6243, 300, 10}},
        {"too large to join", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {6244, 300, 6}},
    };
    for (const Case& c : cases) {
        const TopologyReportChoice got = chooseTopologyReport(c.result);
        EXPECT_EQ(c.choice.textId, got.textId) << c.name;
        EXPECT_EQ(c.choice.height, got.height) << c.name;
        EXPECT_EQ(c.choice.argumentCount, got.argumentCount) << c.name;
    }
    struct Items {
        std::uint32_t geometry, colouring, texturing;
        IntegrityReportItems items;
    };
    // A zero count gives a zero item, which stands for no line. The number 1 has a text of its
    // own: geometry 1 gives 6235 and 2 gives 6236, colouring 1 gives 6237 and 3 gives 6238.
    const Items items[] = {
        {2, 0, 8, {6236, 0, 6234}},
        {0, 1, 0, {0, 6237, 0}},
        {1, 3, 0, {6235, 6238, 0}},
    };
    for (const Items& i : items) {
        const IntegrityReportItems got = chooseIntegrityItems(i.geometry, i.colouring, i.texturing);
        EXPECT_EQ(i.items.geometry, got.geometry);
        EXPECT_EQ(i.items.colouring, got.colouring);
        EXPECT_EQ(i.items.texturing, got.texturing);
    }
}

TEST_F(JobsTest, UndercutAndSimplifyWithoutAModelReportItThroughTheSink)
{
    const ModelSimplifyParams params{0.0, 3000, 0.0, 1};
    Holder<ITask> job;
    EXPECT_EQ(E_INVALIDARG, createModelToolJob(job.put(), kModelToolUndercut, nullptr, nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, createSimplifyJob(job.put(), nullptr, nullptr, params));
    // Each job adds its own report.
    auto reports = [this] {
        // Counts matching lines instead of asking whether one exists, since the two jobs produce
        // the same text. Each comparison yields 0 or 1, which is added to the sum.
        int n = 0;
        for (const auto& line : log_.lines())
            n += line.find(u"Model not selected.") != std::u16string::npos;
        return n;
    };
    for (int simplify = 0; simplify < 2; ++simplify) {
        const int before = reports();
        ASSERT_EQ(S_OK, simplify ? createSimplifyJob(job.put(), context_, nullptr, params)
                                 : createModelToolJob(job.put(), kModelToolUndercut, context_, nullptr, 0));
        EXPECT_TRUE(FAILED(runModelToolJob(job.get())));
        pump();
        // Exactly one more: this catches a job that stays silent as well as one that reports
        // twice.
        EXPECT_EQ(reports(), before + 1) << "no report, simplify " << simplify;
    }
}

TEST_F(JobsTest, TheCleanJobTakesOnlyTheNewModelModeAndReportsAMissingModel)
{
    Holder<ITask> job;
    // For this tool the last argument is a mode, and only 1 is accepted. The values on both sides
    // of it and a negative one are refused when the job is made.
    for (std::int32_t mode : {-1, 0, 2})
        EXPECT_EQ(E_INVALIDARG, createModelToolJob(job.put(), kModelToolClean, context_, nullptr, mode)) << mode;
    EXPECT_EQ(E_INVALIDARG, createModelToolJob(job.put(), kModelToolClean, nullptr, nullptr, 1));
    EXPECT_EQ(E_INVALIDARG, createModelToolJob(job.put(), 24, context_, nullptr, 1));
    ASSERT_EQ(S_OK, createModelToolJob(job.put(), kModelToolClean, context_, nullptr, 1));
    EXPECT_TRUE(FAILED(runModelToolJob(job.get())));
    pump();
    EXPECT_TRUE(logHas(u"Model not selected."));
}

TEST_F(JobsTest, InputEditsMarkTheProjectButARefusedChangeReportsTheRefusalAndMarksNothing)
{
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0\0"), u"/g/"));
    // The edit command takes its targets as a set of input indices; 0 and 1 are the two images
    // just added.
    const std::uint32_t both[] = {0, 1};
    Holder<ICameraSet> inputs;
    ASSERT_EQ(S_OK, createIdSetFrom(inputs.put(), 2, both));
    Holder<testing::OffsetCoordinateSystem> system(new testing::OffsetCoordinateSystem);
    PropertyValue none;
    Holder<IUndoableCommand> command;
    (void)context_->markProjectModified(false);
    ASSERT_EQ(S_OK, createEditSfmInputCommand(command.put(), context_, inputs.get(),
                                              input_property::kRelativeSystem, none, system.get()));
    // The input refuses this property. The command must pass on that very code and leave the
    // modified mark alone, which was cleared just before because adding the images had set it.
    EXPECT_EQ(E_NOTIMPL, command->Execute());
    EXPECT_FALSE(context_->isProjectModified());

    PropertyValue off;
    off.setBool(0);
    ASSERT_EQ(S_OK, createEditSfmInputCommand(command.put(), context_, inputs.get(), input_property::kEnabled,
                                              off, nullptr));
    // Switching the property off takes both inputs from flags 0 to 0x601, and Undo must bring back
    // exactly 0, not just clear one bit.
    ASSERT_EQ(S_OK, command->Execute());
    EXPECT_TRUE(context_->isProjectModified());
    for (const auto& input : frontEnd_->inputs)
        EXPECT_EQ(0x601u, input->flags);
    ASSERT_EQ(S_OK, command->Undo());
    for (const auto& input : frontEnd_->inputs)
        EXPECT_EQ(0u, input->flags);

    // Read-only rows are refused; an index past the inputs stops the step.
    EXPECT_EQ(E_INVALIDARG, createEditSfmInputCommand(command.put(), context_, inputs.get(), 130, off, nullptr));
    // Two inputs exist, so 7 is out of range. The command can still be made; the index is found
    // wrong only on execution, and the project stays unmarked.
    const std::uint32_t past[] = {7};
    ASSERT_EQ(S_OK, createIdSetFrom(inputs.put(), 1, past));
    ASSERT_EQ(S_OK, createEditSfmInputCommand(command.put(), context_, inputs.get(), input_property::kEnabled,
                                              off, nullptr));
    (void)context_->markProjectModified(false);
    EXPECT_EQ(E_INVALIDARG, command->Execute());
    EXPECT_FALSE(context_->isProjectModified());
}

// A component entry over a real component, whose cameras come from the
// given inputs.
class CameraEntry final : public ComObject<CameraEntry, IComponentEntry> {
public:
    // With `tiePoint` every camera looks down +z from the origin (focal 1)
    // and sees one tie point at `tiePointAt`.
    explicit CameraEntry(const std::vector<std::uint32_t>& inputIds, bool tiePoint = false)
    {
        Holder<IInputRecordTable> table;
        EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
        const std::uint64_t points = tiePoint ? 1 : 0;
        // Storage is sized here once: one observation per camera for the single point. With two
        // inputs that makes 1 point and 2 observations; without a tie point both counts are 0.
        EXPECT_EQ(S_OK, createComponent(GUID_NULL, 0x100, inputIds.size(), points, 0, points * inputIds.size(),
                                        table.get(), component.put()));
        for (std::uint32_t i = 0; i < inputIds.size(); ++i) {
            CameraRecord camera{};
            camera.inputIndex = inputIds[i];
            // The cameras start out locked: the lock tests show 0x1 becoming 0x41 on locking and
            // going back on unlocking. Tests that need unlocked cameras therefore write 0x1 first.
            camera.cameraFlags = 0x41;
            if (tiePoint) {
                // With no rotation and focal length 1, a point projects to x / z and y / z, which
                // keeps the expected image positions easy to work out by hand.
                camera.rotation = Matrix3::identity();
                camera.intrinsics.focal = 1.0;
                camera.intrinsics.aspect = 1.0;
            }
            EXPECT_EQ(S_OK, component->setCamera(i, camera));
        }
        if (!tiePoint)
            return;
        // Both pointers lead into arrays owned by the component, so the writes below change the
        // component itself. They are not to be used after it is gone.
        TrackPoint* track = nullptr;
        PointObservation* observations = nullptr;
        std::int32_t n = 0;
        EXPECT_EQ(S_OK, component->getPoints(&track, &n));
        EXPECT_EQ(S_OK, component->getObservations(&observations, &n));
        track[0] = TrackPoint{};
        for (int k = 0; k < 4; ++k)
            track[0].position[k] = tiePointAt[k];
        // The point refers to a run of observations, so count and start have to match the array
        // filled below. Each observation names the camera by its place in the component, not by
        // its input id; the two can differ.
        track[0].observationCount = static_cast<std::uint32_t>(inputIds.size());
        track[0].observations = observations;
        for (std::uint32_t i = 0; i < inputIds.size(); ++i)
            observations[i] = PointObservation{i, 0, 0.0f, 0.0f};
    }
    // Homogeneous, with a last value of 1. At depth 1 the point projects to (0.1, 0.05), the
    // figures the distance test expects for the suggestions.
    static constexpr double tiePointAt[4] = {0.1, 0.05, 1.0, 1.0};
    // Looks the camera up by input id, not by place: in a component over inputs 0, 1 and 5, id 5
    // sits in place 2. An id without a camera fails the test and yields flags 0.
    std::uint32_t flagsOf(std::uint32_t inputId)
    {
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
    // Public so that a test can swap the component beneath the entry, as the flight log test does
    // to see whether the context still holds the old one.
    Holder<IComponent> component;
};

TEST_F(JobsTest, LockGroupsLockAndUnlockAndUndoRestoresOnlyWhatARunSaved)
{
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0c.jpg\0\0"), u"/g/"));
    // A label from before gives the undo something to restore; with empty labels, clearing them
    // would look the same as restoring them.
    for (const auto& input : frontEnd_->inputs)
        input->label = u"{P}";
    Holder<CameraEntry> entry(new CameraEntry({0, 1, 2}));
    // Clears the lock bit set by CameraEntry's constructor. getCamera fills a local record, so the
    // change has to be written back with setCamera.
    for (std::uint32_t i = 0; i < 3; ++i) {
        CameraRecord camera{};
        ASSERT_EQ(S_OK, entry->component->getCamera(i, &camera));
        camera.cameraFlags = 0x1;
        ASSERT_EQ(S_OK, entry->component->setCamera(i, camera));
    }
    // Leaves out input 1 on purpose. Its flags and label must stay untouched in both directions.
    const std::uint32_t two[] = {0, 2};
    Holder<ICameraSet> ids;
    ASSERT_EQ(S_OK, createIdSetFrom(ids.put(), 2, two));
    Holder<IUndoableCommand> lock;
    ASSERT_EQ(S_OK, createLockGroupCommand(lock.put(), context_, ids.get(), entry.get(), true, u"{G}"));
    ASSERT_EQ(S_OK, lock->Execute());
    EXPECT_EQ(0x41u, entry->flagsOf(0));
    EXPECT_EQ(0x1u, entry->flagsOf(1));
    EXPECT_EQ(0x41u, entry->flagsOf(2));
    EXPECT_EQ(u"{G}", frontEnd_->inputs[0]->label);
    EXPECT_EQ(u"{P}", frontEnd_->inputs[1]->label);
    ASSERT_EQ(S_OK, lock->Undo());
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(0x1u, entry->flagsOf(i));
        EXPECT_EQ(u"{P}", frontEnd_->inputs[i]->label);
    }
}

TEST_F(JobsTest, AnUndoAfterARedoThatStoppedLeavesTheUnreachedCamerasAlone)
{
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0\0"), u"/g/"));
    for (const auto& input : frontEnd_->inputs)
        input->label = u"{P}";
    // The camera of input 5 exists but its input does not: the run stops there.
    Holder<CameraEntry> entry(new CameraEntry({0, 1, 5}));
    const std::uint32_t all[] = {0, 1, 5};
    Holder<ICameraSet> ids;
    ASSERT_EQ(S_OK, createIdSetFrom(ids.put(), 3, all));
    Holder<IUndoableCommand> unlock;
    // A false flag and a null group make this an unlock; the cameras start at 0x41, so each one
    // reached would change to 0x1.
    ASSERT_EQ(S_OK, createLockGroupCommand(unlock.put(), context_, ids.get(), entry.get(), false, nullptr));
    (void)context_->markProjectModified(false);
    // The error of the missing input comes through unchanged, and a run that stopped does not mark
    // the project.
    EXPECT_EQ(E_INVALIDARG, unlock->Execute());
    EXPECT_FALSE(context_->isProjectModified());
    ASSERT_EQ(S_OK, unlock->Undo());
    // Holds in whatever order the set hands out its ids: cameras reached before the stop were put
    // back, and those never reached were not overwritten with values that had not been saved.
    for (std::uint32_t id : all)
        EXPECT_EQ(0x41u, entry->flagsOf(id)) << id;
    for (const auto& input : frontEnd_->inputs)
        EXPECT_EQ(u"{P}", input->label);
}

TEST_F(JobsTest, TheLockFunctionLocksUnlocksAndRefusesCamerasOutsideTheComponent)
{
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0c.jpg\0\0"), u"/g/"));
    Holder<CameraEntry> entry(new CameraEntry({0, 1}));
    for (std::uint32_t i = 0; i < 2; ++i) {
        CameraRecord camera{};
        ASSERT_EQ(S_OK, entry->component->getCamera(i, &camera));
        camera.cameraFlags = 0x1;
        ASSERT_EQ(S_OK, entry->component->setCamera(i, camera));
    }
    // lockCameraSelection takes no component, so it works on the current one. The entry must be
    // added and made current, and the queue run, before it is called.
    ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
    (void)makeComponentCurrent(context_, entry.get(), nullptr, true);
    pump();

    // Input 2 has no camera in the component: message 7505, nothing posted.
    const std::uint32_t outside[] = {0, 2};
    Holder<ICameraSet> ids;
    ASSERT_EQ(S_OK, createIdSetFrom(ids.put(), 2, outside));
    EXPECT_EQ(S_FALSE, lockCameraSelection(context_, ids.get()));
    pump();
    EXPECT_TRUE(logHas(u"Camera selection contains cameras not in current component."));
    // Input 0 does belong to the component, yet it stays unlocked: one camera from outside is
    // enough to refuse the whole selection.
    EXPECT_EQ(0x1u, entry->flagsOf(0));
    EXPECT_TRUE(frontEnd_->inputs[0]->label.empty());

    const std::uint32_t both[] = {0, 1};
    ASSERT_EQ(S_OK, createIdSetFrom(ids.put(), 2, both));
    ASSERT_EQ(S_OK, lockCameraSelection(context_, ids.get()));
    pump();
    EXPECT_EQ(0x41u, entry->flagsOf(0));
    EXPECT_EQ(0x41u, entry->flagsOf(1));
    // The function makes up the group name itself, so the test checks its form, a GUID in braces
    // with capital hex digits, and that both inputs share it. Narrowing unit by unit is enough
    // because such a name is plain ASCII.
    const std::u16string group = frontEnd_->inputs[0]->label;
    const std::string narrow(group.begin(), group.end());
    const std::regex braced("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    EXPECT_TRUE(std::regex_match(narrow, braced)) << narrow;
    EXPECT_EQ(group, frontEnd_->inputs[1]->label);
    EXPECT_TRUE(frontEnd_->inputs[2]->label.empty());

    // All locked: the same function unlocks them.
    ASSERT_EQ(S_OK, lockCameraSelection(context_, ids.get()));
    pump();
    EXPECT_EQ(0x1u, entry->flagsOf(0));
    EXPECT_EQ(0x1u, entry->flagsOf(1));
    EXPECT_TRUE(frontEnd_->inputs[0]->label.empty());
    EXPECT_TRUE(frontEnd_->inputs[1]->label.empty());
}

class WorkFrameTest : public JobsTest {
protected:
    void SetUp() override
    {
        // Must precede the base SetUp, which creates the context and its coordinate systems. Set
        // afterwards, the flag would come too late.
        services_.realCoordinateSystems = true;
        JobsTest::SetUp();
    }
    std::u16string workText()
    {
        // An unset value comes back as null, which must not be used to build a string.
        const char16_t* text = context_->userSettings()->GetString(u"CoordinateSystemWork", nullptr);
        return text ? text : u"";
    }
};

TEST_F(WorkFrameTest, TheWorkSystemCommandSwitchesSystemsAndUndoBringsTheSameSystemBack)
{
    static constexpr char16_t kUtm[] = u"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs";
    static constexpr char16_t kLongLat[] = u"+proj=longlat +datum=WGS84 +no_defs";
    Holder<IUndoableCommand> first;
    ASSERT_EQ(S_OK, createSetWorkCoordinateSystemCommand(first.put(), context_, u"UTM 32N", kUtm));
    ASSERT_EQ(S_OK, first->Execute());
    // Kept only to compare addresses later on: the undo has to restore this very object, and equal
    // text alone would not show that.
    ICoordinateSystem* utm = context_->workCoordinateSystem();
    ASSERT_NE(nullptr, utm);
    EXPECT_EQ(kUtm, workText());

    (void)context_->markProjectModified(false);
    Holder<IUndoableCommand> second;
    ASSERT_EQ(S_OK, createSetWorkCoordinateSystemCommand(second.put(), context_, u"epsg:4326 (WGS 84)", kLongLat));
    ASSERT_EQ(S_OK, second->Execute());
    EXPECT_EQ(kLongLat, workText());
    EXPECT_NE(utm, context_->workCoordinateSystem());
    ASSERT_EQ(S_OK, second->Undo());
    EXPECT_EQ(kUtm, workText());
    // The table's own system object comes back, not an equal copy.
    EXPECT_EQ(utm, context_->workCoordinateSystem());
    ASSERT_EQ(S_OK, second->Redo());
    EXPECT_EQ(kLongLat, workText());
    // The project's modified bit is left alone throughout.
    EXPECT_FALSE(context_->isProjectModified());
}

TEST_F(JobsTest, DistanceFrom3DCreatesOnlyTheMissingEndAndRedoLeavesAnExistingEndAlone)
{
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0\0"), u"/g/"));
    Holder<IControlPointStoreData> data;
    ASSERT_EQ(S_OK, createControlPointStore(data.put()));
    Holder<IControlPointStore> store(static_cast<IControlPointStore*>(data.get()));
    // Puts the new store into the context while keeping the current document root, because the
    // command finds its store through the context.
    ASSERT_EQ(S_OK, context_->setDocument(context_->documentRoot(), store.get()));
    ASSERT_EQ(store.get(), context_->controlPointStore());
    // The tie point gives the component 3D content: both cameras see it at the same place as
    // positionB, so the new end can be suggested in both images.
    Holder<CameraEntry> entry(new CameraEntry({0, 1}, true));
    ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
    (void)makeComponentCurrent(context_, entry.get(), nullptr, true);
    pump();
    GUID componentId{};
    ASSERT_EQ(S_OK, context_->getCurrentComponentId(&componentId));

    std::int32_t idA = -1;
    ASSERT_EQ(S_OK, addNewControlPoint(store.get(), &idA, nullptr, -1, 0xFFFFFFFFu));
    const float positionA[4] = {-0.1f, 0.0f, 1.0f, 1.0f};
    const float positionB[4] = {0.1f, 0.05f, 1.0f, 1.0f};
    // Looks the point up by id each time, since undo and redo change what the store holds. An
    // unknown id and a point without suggestions both count as 0.
    auto suggestedOf = [&](std::int32_t id) {
        const std::int32_t index = store->findControlPointById(id);
        const ControlPoint* p = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
        return p && p->suggested ? p->suggested->count : 0u;
    };

    // An id of -1 asks for a new point at the given position, while 999 claims an existing point
    // that is not there; that is an error, not a reason to create one.
    Holder<IUndoableCommand> missing;
    EXPECT_EQ(E_FAIL,
              createDistanceConstraintFrom3DCommand(missing.put(), context_, 999, -1, positionA, positionB, nullptr));
    // The last value is 0, which makes this a direction and not a position. The request is turned
    // down with S_FALSE and nothing is queued.
    const float direction[4] = {0.1f, 0.05f, 1.0f, 0.0f};
    EXPECT_EQ(S_FALSE, postDistanceConstraintFrom3D(context_, idA, -1, positionA, direction));

    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createDistanceConstraintFrom3DCommand(command.put(), context_, idA, -1, positionA, positionB,
                                                          &componentId));
    // The first run, off the UI thread, only computes and queues the command.
    HRESULT background = E_FAIL;
    // The join comes before `background` is read, so the two threads never use it at the same
    // time.
    std::thread worker([&] { background = command->Invoke(0, nullptr); });
    worker.join();
    ASSERT_EQ(S_OK, background);
    EXPECT_EQ(1u, store->getControlPointCount());
    pump();
    ASSERT_EQ(2u, store->getControlPointCount());
    EXPECT_EQ(1u, store->getDistanceConstraintCount());
    const std::int32_t idB = store->controlPointAt(1)->id;
    EXPECT_NE(idA, idB);
    // The new end is suggested in both images at its projection.
    ASSERT_EQ(2u, suggestedOf(idB));
    // The new end lies at depth 1 before cameras of focal length 1, so 0.1 / 1 and 0.05 / 1 are
    // its image coordinates. The end that already existed gains no suggestions.
    EXPECT_NEAR(0.1, store->controlPointAt(1)->suggested->entries()[0].x, 1e-6);
    EXPECT_NEAR(0.05, store->controlPointAt(1)->suggested->entries()[0].y, 1e-6);
    EXPECT_EQ(0u, suggestedOf(idA));

    // Two rounds, because a redo that remembers the id of its first run could survive once and
    // then undo the wrong point. The point that existed beforehand must outlast every undo.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(S_OK, command->Undo());
        EXPECT_EQ(1u, store->getControlPointCount());
        EXPECT_EQ(0u, store->getDistanceConstraintCount());
        EXPECT_EQ(idA, store->controlPointAt(0)->id);
        ASSERT_EQ(S_OK, command->Redo());
        ASSERT_EQ(2u, store->getControlPointCount());
        EXPECT_EQ(1u, store->getDistanceConstraintCount());
        // A re-created point gets a new id; the existing end gains nothing.
        EXPECT_NE(idB, store->controlPointAt(1)->id);
        EXPECT_EQ(2u, suggestedOf(store->controlPointAt(1)->id));
        EXPECT_EQ(0u, suggestedOf(idA));
    }
}

// A text file in the test's temporary folder.
std::u16string writeTemporary(const char* name, const std::string& text)
{
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / name;
    // Binary mode keeps "\n" as one byte on every platform. The stream is a temporary, so it is
    // flushed and closed at the end of this statement, before a reader can open the path.
    std::ofstream(path, std::ios::binary) << text;
    const std::string narrow = path.string();
    // Widens byte by byte, which gives the same path as long as it consists of ASCII characters.
    return std::u16string(narrow.begin(), narrow.end());
}

// The application events a listener heard in a range, in order.
std::vector<std::uint32_t> eventsIn(const std::vector<std::uint32_t>& codes, std::uint32_t low, std::uint32_t high)
{
    // Both bounds belong to the range, so passing the same code twice picks out a single event.
    // The order of arrival is kept.
    std::vector<std::uint32_t> out;
    for (std::uint32_t code : codes)
        if (code >= low && code <= high)
            out.push_back(code);
    return out;
}

TEST_F(JobsTest, AGroundControlImportAnnouncesItsPointsFromTheMainQueueAndMarksTheProject)
{
    Holder<IControlPointStoreData> data;
    ASSERT_EQ(S_OK, createControlPointStore(data.put()));
    Holder<IControlPointStore> store(static_cast<IControlPointStore*>(data.get()));
    Holder<testing_support::ListenerProbe> listener(new testing_support::ListenerProbe);
    std::vector<std::int32_t> announced;
    // Copies the list while the event is being delivered instead of keeping the pointer, which
    // belongs to the sender.
    listener->onEvent = [&](std::uint32_t code, void* data) {
        if (code == kAppEventGroundControlImported && data)
            announced = *static_cast<const std::vector<std::int32_t>*>(data);
    };
    ASSERT_EQ(S_OK, context_->addAppEventListener(listener.get()));
    // The columns are name, X, Y and altitude, counted from 0, so a line needs four fields. The
    // first case below has three and imports nothing.
    static constexpr char kFormat[] = "<parser separator=\",\" comment=\"#\"><Name index=\"0\"/><X index=\"1\"/>"
                                      "<Y index=\"2\"/><Altitude index=\"3\"/></parser>";
    const ImportFormatEntry entry{"points", "cvs", kFormat, nullptr};
    Holder<ICoordinateSystem> system;
    ASSERT_EQ(S_OK, CreateCoordinateSystem(u"+proj=geocent +datum=WGS84 +units=m +no_defs", system.put()));
    struct Case {
        const char* text;
        bool imported;
    } cases[] = {
        {"bad,1,2\n", false},
        {"a,4000000,100,4900000\nb,4000010,100,4900000\nA,4000020,100,4900000\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::u16string path = writeTemporary("gcp.txt", c.text);
        // Empties the queue before the recordings are cleared, so that events left over from the
        // previous case are not taken for those of this one.
        pump();
        listener->codes.clear();
        announced.clear();
        (void)context_->markProjectModified(false);
        Holder<IUndoableCommand> command;
        ASSERT_EQ(S_OK, createGroundControlImportCommand(store.get(), entry, system.get(), path.c_str(), nullptr,
                                                         command.put(), context_));
        // Execute succeeds even when no line could be read. Whether points were imported shows in
        // the project's mark and in the events, not in this result.
        ASSERT_EQ(S_OK, command->Execute());
        EXPECT_EQ(c.imported, context_->isProjectModified());
        // Nothing is announced from the processing thread itself.
        EXPECT_TRUE(eventsIn(listener->codes, 0x5200, 0x58FF).empty());
        pump();
        if (!c.imported) {
            EXPECT_TRUE(eventsIn(listener->codes, 0x5200, 0x58FF).empty());
            continue;
        }
        EXPECT_EQ((std::vector<std::uint32_t>{0x5211, 0x5801, 0x5803}), eventsIn(listener->codes, 0x5200, 0x58FF));
        ASSERT_EQ(2u, store->getControlPointCount());
        const std::int32_t a = store->controlPointAt(0)->id, b = store->controlPointAt(1)->id;
        // Names are matched without regard to case: "A" on the third line is the point "a" again.
        // Two points are stored, but the announcement has one entry per line and so names the
        // first point twice.
        EXPECT_EQ((std::vector<std::int32_t>{a, b, a}), announced);
        (void)context_->markProjectModified(false);
        ASSERT_EQ(S_OK, command->Undo());
        EXPECT_EQ(0u, store->getControlPointCount());
        // The mark was cleared just before the undo, so taking the points away counts as a change
        // of its own.
        EXPECT_TRUE(context_->isProjectModified());
    }
}

TEST_F(JobsTest, AFlightLogImportDropsTheCachedComponentAndPostsTheInputsEvent)
{
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0\0"), u"/g/"));
    Holder<CameraEntry> entry(new CameraEntry({0, 1}));
    ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
    (void)makeComponentCurrent(context_, entry.get(), nullptr, true);
    pump();
    Holder<IComponent> cached;
    ASSERT_EQ(S_OK, context_->getCurrentComponentObject(cached.put()));
    ASSERT_EQ(entry->component.get(), cached.get());
    Holder<testing_support::ListenerProbe> listener(new testing_support::ListenerProbe);
    ASSERT_EQ(S_OK, context_->addAppEventListener(listener.get()));

    static constexpr char kFormat[] = "<parser separator=\",\" comment=\"#\"><Image index=\"0\" format=\"name\"/>"
                                      "<X index=\"1\"/><Y index=\"2\"/><Altitude index=\"3\"/></parser>";
    const ImportFormatEntry format{"log", "cvs", kFormat, nullptr};
    // Plain pointers without references; the front end's list keeps the inputs alive for the whole
    // test.
    std::vector<IImageInput*> inputs;
    for (const auto& input : frontEnd_->inputs)
        inputs.push_back(input.get());
    struct Case {
        const char* text;
        bool imported;
    } cases[] = {{nullptr, false}, {"a,1,2,3\nmissing,4,5,6\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no file");
        const std::u16string path = c.text ? writeTemporary("log.txt", c.text) : u"/nonexistent/folder/log.txt";
        // The entry's component changes under the cache.
        Holder<CameraEntry> replacement(new CameraEntry({0, 1}));
        // From here on the entry and the context's cached component differ. Asking for the current
        // component then tells whether the cache was dropped: the new object means yes, the old
        // one means no.
        entry->component = replacement->component;
        pump();
        listener->codes.clear();
        (void)context_->markProjectModified(false);
        Holder<IUndoableCommand> command;
        ASSERT_EQ(S_OK, createFlightLogImportCommand(inputs, format, nullptr, path.c_str(), nullptr, command.put(),
                                                     context_));
        ASSERT_EQ(S_OK, command->Execute());
        HRESULT result = S_OK;
        // The outcome of the import is fetched separately because Execute returns S_OK even when
        // the file cannot be opened.
        ASSERT_EQ(S_OK, flightLogImportResult(command.get(), &result));
        // The second file names an image that does not exist. That gives its own result code, but
        // the line for a.jpg is still applied, so the case counts as imported.
        EXPECT_EQ(c.imported, result == kImportMissingImages) << std::hex << result;
        Holder<IComponent> now;
        ASSERT_EQ(S_OK, context_->getCurrentComponentObject(now.put()));
        EXPECT_EQ(c.imported, now.get() == entry->component.get());
        EXPECT_EQ(c.imported, context_->isProjectModified());
        // The event is queued, not sent from within Execute; it shows up once the main queue has
        // run.
        EXPECT_TRUE(eventsIn(listener->codes, 0x5100, 0x5100).empty());
        pump();
        EXPECT_EQ(c.imported ? 1u : 0u, eventsIn(listener->codes, 0x5100, 0x5100).size());
        if (!c.imported)
            continue;
        EXPECT_EQ(kFlightLogPriorFlags, frontEnd_->inputs[0]->posePriorFlags);
        // Undo brings the earlier bit back; Redo marks the project again.
        ASSERT_EQ(S_OK, command->Undo());
        EXPECT_FALSE(context_->isProjectModified());
        ASSERT_EQ(S_OK, command->Redo());
        EXPECT_TRUE(context_->isProjectModified());
    }
}

TEST_F(JobsTest, TheInstalledMeasurementReaderReadsTheInputsWhenItRunsAndThePointsArriveFromTheMainQueue)
{
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0\0"), u"/g/"));
    Holder<IControlPointStoreData> data;
    ASSERT_EQ(S_OK, createControlPointStore(data.put()));
    Holder<IControlPointStore> store(static_cast<IControlPointStore*>(data.get()));
    ASSERT_EQ(S_OK, context_->setDocument(context_->documentRoot(), store.get()));
    static constexpr char kByName[] = "<parser separator=\",\" comment=\"#\"><Image index=\"0\" format=\"name\"/>"
                                      "<PointName index=\"1\"/><X index=\"2\"/><Y index=\"3\"/></parser>";
    Holder<IMeasurementFormatObject> format;
    // Only the "cvs" kind can be built into a format object; another kind is refused here, before
    // any task is made.
    EXPECT_EQ(E_NOTIMPL, createMeasurementFormatObject({"m", "gpx", kByName, nullptr}, format.put()));
    ASSERT_EQ(S_OK, createMeasurementFormatObject({"m", "cvs", kByName, nullptr}, format.put()));

    // The factory is shared by the whole process. Clearing it shows what happens without a reader,
    // and the earlier one is kept to be put back at the end of the test.
    const MeasurementReaderFactory previous = setMeasurementReaderFactory(nullptr);
    const std::uint8_t cvs[4] = {'c', 'v', 's', 0};
    Holder<IPointImporter> task;
    EXPECT_EQ(E_NOTIMPL, createMeasurementImportTask(task.put(), context_, cvs, format.get(), frontEnd_));
    installMeasurementFileReader();
    // The reader takes its format and its inputs as objects.
    EXPECT_EQ(E_NOINTERFACE, createMeasurementImportTask(task.put(), context_, cvs, frontEnd_, frontEnd_));
    ASSERT_EQ(S_OK, createMeasurementImportTask(task.put(), context_, cvs, format.get(), frontEnd_));
    // An input added after the task was made is among the images.
    ASSERT_EQ(S_OK, addList(block(u"c.jpg\0\0"), u"/g/"));

    // The same point in two images. Line one is the centre of a 640 by 480 image, line two its
    // corner, which makes the conversion to normalised coordinates easy to follow.
    const std::string text = "a,P1,320,240\nc,P1,0,0\n";
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createMemoryStream64(stream.put(), text.size()));
    std::uint32_t written = 0;
    ASSERT_EQ(S_OK, stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written));
    // Writing leaves the position at the end; without going back to the start the importer would
    // read nothing.
    ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
    EXPECT_EQ(S_OK, task->Import(stream.get(), nullptr, nullptr, nullptr));
    // The importer has finished reading, but the store is changed only from the main queue.
    EXPECT_EQ(0u, store->getControlPointCount());
    pump();
    ASSERT_EQ(1u, store->getControlPointCount());
    const PointMeasurementList* list = store->controlPointAt(0)->measurements;
    ASSERT_NE(nullptr, list);
    // Both lines name P1, so they become one point with two measurements.
    ASSERT_EQ(2u, list->count);
    EXPECT_EQ(0u, list->entries()[0].inputId);
    EXPECT_FLOAT_EQ(0.0f, list->entries()[0].x);
    EXPECT_EQ(2u, list->entries()[1].inputId);
    // Pixels are taken from the image centre and both axes are divided by the width: (0 - 320) /
    // 640 = -0.5 and (0 - 240) / 640 = -0.375. The centre pixel of the first line gives 0. Input
    // id 2 is c.jpg, added after the task was made.
    EXPECT_FLOAT_EQ(-0.5f, list->entries()[1].x);
    EXPECT_FLOAT_EQ(-0.375f, list->entries()[1].y);
    (void)setMeasurementReaderFactory(previous);
}

} // namespace
} // namespace vm
