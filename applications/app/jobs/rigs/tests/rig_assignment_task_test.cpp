// The rig assignment task over a context whose front end and inputs are
// fakes, with rig files written into a temporary folder.
#include "applications/app/jobs/rigs/rig_assignment_task.h"

#include "applications/app/context/application_context.h"
#include "applications/app/project/rig_setup_file.h"
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "platform/tick.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

// The fake store holds kRigA and kRigB. kPlacement is the instance id that RuleMatcher gives with
// every match, including one of kRigB.
constexpr GUID kRigA = makeGuid("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
constexpr GUID kRigB = makeGuid("11111111-2222-4333-8444-555555555555");
constexpr GUID kPlacement = makeGuid("99999999-8888-4777-8666-555555555555");

// Records the assignment in the base's fields, where the tests read it back; hasRig tells whether
// setRig was called at all.
class RigInput final : public testing::FakeImageInputBase<RigInput> {
public:
    HRESULT setRig(const GUID& rig, const GUID& instance, std::int32_t index) override
    {
        hasRig = true;
        rigId = rig;
        rigInstanceId = instance;
        rigPoseIndex = index;
        return S_OK;
    }
};

// Serves the inputs a test puts in and collects the rigs and instances the task adds, so that a
// test can count them afterwards.
class RigFrontEnd final : public testing::SfmPipelineStub<RigFrontEnd> {
public:
    // The caller gets a reference of its own: the temporary Holder takes one and detach() gives it
    // up without releasing it, while the list keeps its own.
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    HRESULT addRigDefinition(IRigDefinition* rig) override
    {
        rigs.emplace_back(rig);
        return S_OK;
    }
    HRESULT addRigInstance(IRigInstance* instance) override
    {
        instances.emplace_back(instance);
        return S_OK;
    }
    std::vector<Holder<RigInput>> inputs;
    std::vector<Holder<IRigDefinition>> rigs;
    std::vector<Holder<IRigInstance>> instances;
};

// Answers the same front end for each pipeline asked for, so a test can reach the context's inputs
// through services_.frontEnd.
class Services final : public AlignmentService {
public:
    HRESULT createSfmPipeline(IPropertySet*, ICoordinateSystemTable*, IControlPointStore*, IDiskCache*,
                              ISensorDatabase*, IMetadataCache*, ISfmPipeline** out) override
    {
        *out = Holder<ISfmPipeline>(frontEnd.get()).detach();
        return S_OK;
    }
    Holder<RigFrontEnd> frontEnd{new RigFrontEnd};
};

// The first rule whose text the path contains gives its rig, placement
// and index.
class RuleMatcher final : public ComObject<RuleMatcher, IRigMatcher> {
public:
    struct Rule {
        std::u16string text;
        GUID rig;
        std::int32_t index;
    };
    HRESULT matchRig(const char16_t* path, GUID* rig, GUID* instance, std::int32_t* value) override
    {
        // The text is searched in the whole path, folders included, and the temporary folder
        // carries the test's name. A rule text must therefore not occur in that name, or it would
        // match every input.
        for (const Rule& rule : rules)
            if (std::u16string_view(path).find(rule.text) != std::u16string_view::npos) {
                *rig = rule.rig;
                *instance = kPlacement;
                *value = rule.index;
                return S_OK;
            }
        // No match is a success code and leaves the outputs unwritten, so the task has to tell
        // S_FALSE from S_OK to leave such an input without a rig.
        return S_FALSE;
    }
    std::vector<Rule> rules;
};

class ListStore final : public ComObject<ListStore, IRigStore> {
public:
    HRESULT findRig(const GUID& id, IRigDefinition** out) override
    {
        for (const auto& rig : rigs) {
            GUID own{};
            (void)rig->getRigId(&own);
            if (own == id) {
                *out = Holder<IRigDefinition>(rig.get()).detach();
                return S_OK;
            }
        }
        // The test with an unknown rig expects exactly this code back from the run.
        return E_FAIL;
    }
    std::uint32_t getRigCount() override { return static_cast<std::uint32_t>(rigs.size()); }
    HRESULT getRig(std::uint32_t index, IRigDefinition** out) override
    {
        *out = Holder<IRigDefinition>(rigs.at(index).get()).detach();
        return S_OK;
    }
    std::uint32_t getRigInstanceCount() override { return static_cast<std::uint32_t>(instances.size()); }
    HRESULT getRigInstance(std::uint32_t index, IRigInstance** out) override
    {
        *out = Holder<IRigInstance>(instances.at(index).get()).detach();
        return S_OK;
    }
    std::vector<Holder<IRigDefinition>> rigs;
    std::vector<Holder<IRigInstance>> instances;
};

class EventCounter final : public ComObject<EventCounter, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void*) override
    {
        // Other codes are let through uncounted, so events the context sends for its own reasons
        // do not disturb the tests.
        if (code == kAppEventRigsAssigned)
            ++assigned;
        return S_OK;
    }
    int assigned = 0;
};

// Records the sections a task opens and closes.
class SectionSink final : public ComObject<SectionSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float weight) override
    {
        std::ostringstream line;
        // The journals in the tests compare this text exactly: code 0x4999 with weight 0.25
        // becomes "begin 0x4999 0.25". std::hex changes integers only, so the weight stays
        // decimal.
        line << "begin 0x" << std::hex << code << " " << weight;
        journal.push_back(line.str());
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    // An end carries no code, so which section it closes follows from the order of the lines.
    void EndStage(HRESULT, std::int32_t*) override { journal.push_back("end"); }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    std::vector<std::string> journal;
};

// The tick source is a free function, so its state is global. Each read returns gNow and then
// moves it on by gStep: starting at 1000 with a step of 2000, the reads give 1000, 3000, 5000 and
// 7000.
std::uint32_t gNow = 0;
std::uint32_t gStep = 0;
std::uint32_t steppingTick()
{
    const std::uint32_t now = gNow;
    gNow += gStep;
    return now;
}

class RigAssignmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Named after the running test, so that tests do not share a folder; what an aborted run
        // left behind is removed before the folders are made.
        folder_ = fs::temp_directory_path() /
                  ("vm_rig_assignment_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "f1");
        fs::create_directories(folder_ / "f2");
        ApplicationContext::Options options;
        options.ui = &ui_;
        options.log = &log_;
        options.services = ContextServices::of(services_);
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        // A plain pointer for calls on the concrete class; holder_ is what keeps the context
        // alive.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        // The inputs added later reach the task only if the context works on this very front end,
        // so the fixture stops here if it does not.
        ASSERT_EQ(services_.frontEnd.get(), context_->sfmPipeline());
        ASSERT_EQ(S_OK, context_->addAppEventListener(events_.get()));
        // Work posted by the new project is run first, then the modified mark is cleared and the
        // queue run again. Each test so starts from an unmodified project and can take a later
        // mark as the task's doing.
        pump();
        context_->markProjectModified(false);
        pump();
        for (const GUID& id : {kRigA, kRigB}) {
            Holder<IRigDefinition> rig;
            ASSERT_EQ(S_OK, createRigDefinition(rig.put(), id, 3));
            for (std::uint32_t k = 0; k < 3; ++k) {
                RigCamera camera{};
                // Read before it is changed, so the fields not set below keep the values the rig
                // was created with.
                ASSERT_EQ(S_OK, rig->getRigCamera(k, &camera));
                // Camera k sits at x = k, and each camera gets different prior flags, so the
                // written file shows more than one type of pose.
                camera.translation[0] = k;
                camera.priorFlags = k == 0 ? 0x100 : k == 1 ? 0x600 : 0;
                ASSERT_EQ(S_OK, rig->setRigCamera(k, &camera));
            }
            store_->rigs.push_back(rig);
        }
        // One placement against two rigs, which is why the tests expect 1 instance and 2 rigs in
        // the front end.
        Holder<IRigInstance> placement;
        ASSERT_EQ(S_OK, createRigInstance(kRigA, kPlacement, placement.put()));
        store_->instances.push_back(placement);
    }
    // The tick function is shared by the whole process, so it is reset here for the tests that
    // follow.
    void TearDown() override
    {
        (void)setTickFunction(nullptr);
        // TearDown runs even after SetUp has failed, when there may be no context yet.
        if (context_) {
            (void)context_->removeAppEventListener(events_.get());
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        fs::remove_all(folder_);
    }
    void pump()
    {
        // Several rounds, since a call that runs in one round may post another.
        for (int i = 0; i < 4; ++i)
            (void)context_->pumpApplication();
    }
    void addInputs(std::initializer_list<const char*> names)
    {
        // No image file is written here: the names only give the inputs paths inside f1 and f2,
        // the folders where the rig files are expected.
        for (const char* name : names) {
            Holder<RigInput> input;
            const std::u16string path = utf8ToUtf16((folder_ / name).string());
            // The extra parentheses keep the macro from taking the comma between the template
            // arguments as its own.
            ASSERT_EQ(S_OK, (createObject<RigInput, RigInput>(input.put(), path.c_str())));
            services_.frontEnd->inputs.push_back(input);
        }
    }
    // Invokes the task directly on the test's thread and not through a queue, so what the task
    // posts stays waiting until pump().
    HRESULT run(IProgressReportCallback* sink = nullptr)
    {
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(createRigAssignmentTask(task.put(), context_, matcher_.get(), store_.get()));
        return task->Invoke(0, sink);
    }
    std::vector<std::string> rigFiles()
    {
        std::vector<std::string> found;
        // Matching on the extension leaves out victim.txt and temporary ".new" files. Directory
        // order is unspecified, hence the sort below.
        for (const auto& entry : fs::recursive_directory_iterator(folder_))
            if (entry.path().extension() == ".vmrx")
                found.push_back(fs::relative(entry.path(), folder_).string());
        std::sort(found.begin(), found.end());
        return found;
    }
    static std::string fileName(const GUID& rig)
    {
        std::u16string name;
        EXPECT_EQ(S_OK, rigFileName(rig, name));
        return utf16ToUtf8(name);
    }

    // The context gets pointers to these first members. Members are destroyed in reverse order, so
    // they must stay declared ahead of holder_ to outlive it.
    HeadlessUiServices ui_;
    MemoryContextLog log_;
    Services services_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<RuleMatcher> matcher_{new RuleMatcher};
    Holder<ListStore> store_{new ListStore};
    Holder<EventCounter> events_{new EventCounter};
    fs::path folder_;
};

// One rig file per folder and rig; the inputs get what their rule says, and
// the event and the modified mark follow on the main queue.
TEST_F(RigAssignmentTest, AssignsByRuleAndWritesOneRigFilePerFolderAndRig)
{
    addInputs({"f1/left.jpg", "f1/right.jpg", "f2/left.jpg", "f2/top.jpg", "f2/other.jpg"});
    // By these rules left and right get rig A with index 0 and 1 in either folder, top gets rig B
    // with index 2, and other.jpg matches nothing, which is the false row in the table below.
    matcher_->rules = {{u"left", kRigA, 0}, {u"right", kRigA, 1}, {u"top", kRigB, 2}};
    ASSERT_EQ(S_OK, run());
    struct Expected {
        bool assigned;
        GUID rig;
        std::int32_t index;
    };
    const Expected expected[] = {
        {true, kRigA, 0}, {true, kRigA, 1}, {true, kRigA, 0}, {true, kRigB, 2}, {false, {}, 0}};
    for (std::size_t i = 0; i < 5; ++i) {
        const RigInput& input = *services_.frontEnd->inputs[i].get();
        EXPECT_EQ(input.hasRig, expected[i].assigned) << i;
        if (!expected[i].assigned)
            continue;
        EXPECT_EQ(input.rigId, expected[i].rig) << i;
        EXPECT_EQ(input.rigInstanceId, kPlacement) << i;
        EXPECT_EQ(input.rigPoseIndex, expected[i].index) << i;
    }
    // Five inputs give three files: the two inputs in f1 share rig A and so one file, while f2
    // uses both rigs.
    std::vector<std::string> wanted = {"f1/" + fileName(kRigA), "f2/" + fileName(kRigA), "f2/" + fileName(kRigB)};
    // The names depend on the rig ids, so this list is sorted the same way as the one from
    // rigFiles().
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(rigFiles(), wanted);
    std::ifstream file(folder_ / "f2" / fileName(kRigB));
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Camera 0 is the one SetUp left at x = 0, so this line is its pose.
    EXPECT_NE(text.find("<pose type=\"exact\" rotation=\"1 0 0 0 1 0 0 0 1\" position=\"0 0 0\"/>"), std::string::npos);
    EXPECT_NE(text.find("<pose type=\"unknown\"/>"), std::string::npos);
    EXPECT_EQ(services_.frontEnd->rigs.size(), 2u);
    EXPECT_EQ(services_.frontEnd->instances.size(), 1u);

    // Posted, not done on the processing side.
    EXPECT_EQ(events_->assigned, 0);
    EXPECT_FALSE(context_->isProjectModified());
    pump();
    // One event for the run, not one for each of the four assigned inputs.
    EXPECT_EQ(events_->assigned, 1);
    EXPECT_TRUE(context_->isProjectModified());
}

TEST_F(RigAssignmentTest, NoMatchWritesNoFileButStillAddsTheRigsAndAnnounces)
{
    addInputs({"f1/a.jpg", "f2/b.jpg"});
    matcher_->rules = {{u"nowhere", kRigA, 0}};
    ASSERT_EQ(S_OK, run());
    EXPECT_TRUE(rigFiles().empty());
    for (const auto& input : services_.frontEnd->inputs)
        EXPECT_FALSE(input->hasRig);
    // The store's rigs and its placement are added whole, whether or not an input matched them.
    EXPECT_EQ(services_.frontEnd->rigs.size(), 2u);
    EXPECT_EQ(services_.frontEnd->instances.size(), 1u);
    pump();
    EXPECT_EQ(events_->assigned, 1);
    EXPECT_TRUE(context_->isProjectModified());
}

// A rig missing from the store fails the run: nothing is added to the front
// end and nothing is announced.
TEST_F(RigAssignmentTest, ARigTheStoreLacksFailsWithoutAnnouncing)
{
    addInputs({"f1/a.jpg"});
    // SetUp puts no rig with this id in the store, so the match succeeds and the lookup that
    // follows fails.
    constexpr GUID kUnknownRig = makeGuid("12345678-0000-4000-8000-000000000000");
    matcher_->rules = {{u"a.jpg", kUnknownRig, 0}};
    EXPECT_EQ(E_FAIL, run());
    EXPECT_TRUE(rigFiles().empty());
    EXPECT_TRUE(services_.frontEnd->rigs.empty());
    // An announcement would be heard only once the queue runs, so without this call the zero below
    // would prove nothing.
    pump();
    EXPECT_EQ(events_->assigned, 0);
    EXPECT_FALSE(context_->isProjectModified());
}

// The rig file is written under a temporary name and moved into place: a
// link planted under the rig file's name is replaced, never followed, and
// an older file is replaced whole.
TEST_F(RigAssignmentTest, APlantedLinkIsReplacedNotFollowed)
{
    addInputs({"f1/a.jpg", "f2/b.jpg"});
    matcher_->rules = {{u"a.jpg", kRigA, 0}, {u"b.jpg", kRigA, 1}};
    const fs::path victim = folder_ / "victim.txt";
    std::ofstream(victim) << "keep me";
    fs::create_symlink(victim, folder_ / "f1" / fileName(kRigA));
    // The old file holds no rig markup at all, so the checks below can pass only on newly written
    // text.
    std::ofstream(folder_ / "f2" / fileName(kRigA)) << std::string(100000, 'x');
    ASSERT_EQ(S_OK, run());
    std::ifstream kept(victim);
    const std::string victimText((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    // Had the write gone through the link, the rig's text would have landed in this file.
    EXPECT_EQ(victimText, "keep me");
    for (const char* sub : {"f1", "f2"}) {
        const fs::path path = folder_ / sub / fileName(kRigA);
        EXPECT_FALSE(fs::is_symlink(path)) << sub;
        std::ifstream file(path);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(text.rfind("<rigsetup>", 0), 0u) << sub;
        EXPECT_NE(text.find("</rigsetup>"), std::string::npos) << sub;
        // The temporary name must be gone after the move, or a stray file would stay beside the
        // images.
        EXPECT_FALSE(fs::exists(path.string() + ".new")) << sub;
    }
}

// Quiet runs open only the steps' own sections; once five seconds have
// passed, the running step is closed, the visible section opened and the
// step reopened, the remaining steps sharing the rest of the weight.
TEST_F(RigAssignmentTest, TheVisibleSectionOpensOnlyAfterFiveSeconds)
{
    addInputs({"f1/a.jpg", "f1/b.jpg", "f2/c.jpg"});
    matcher_->rules = {{u"a.jpg", kRigA, 0}, {u"c.jpg", kRigB, 0}};
    gNow = 1000;
    // With a step of 0 every read gives 1000, so the five seconds cannot pass in the first run.
    gStep = 0;
    (void)setTickFunction(&steppingTick);
    Holder<SectionSink> quiet(new SectionSink);
    ASSERT_EQ(S_OK, run(quiet.get()));
    // Four steps of equal weight, 0.25 each, with no section around them.
    const std::vector<std::string> quietJournal = {"begin 0x4999 0.25", "end", "begin 0x4999 0.25", "end",
                                                   "begin 0x4999 0.25", "end", "begin 0x4999 0.25", "end"};
    EXPECT_EQ(quiet->journal, quietJournal);

    // Each tick read is 2 s later: the start, then the first item at 2 s,
    // the second at 4 s, the third at 6 s, in the first step.
    for (auto& input : services_.frontEnd->inputs)
        input->hasRig = false;
    gNow = 1000;
    gStep = 2000;
    Holder<SectionSink> slow(new SectionSink);
    ASSERT_EQ(S_OK, run(slow.get()));
    // The first pair is the step that was running when the limit passed. The next four pairs are
    // that step reopened and the three after it, all inside 0x5757, which the last end closes. All
    // four still share the whole weight, so each keeps 0.25.
    const std::vector<std::string> slowJournal = {"begin 0x4999 0.25",
                                                  "end",
                                                  "begin 0x5757 1",
                                                  "begin 0x4999 0.25",
                                                  "end",
                                                  "begin 0x4999 0.25",
                                                  "end",
                                                  "begin 0x4999 0.25",
                                                  "end",
                                                  "begin 0x4999 0.25",
                                                  "end",
                                                  "end"};
    EXPECT_EQ(slow->journal, slowJournal);
}

TEST(RigAssignmentFactory, RefusesAMissingMatcherOrStore)
{
    Holder<ITask> task;
    // Everything is null here, so the answer also shows that the out pointer is tested first.
    EXPECT_EQ(E_POINTER, createRigAssignmentTask(nullptr, nullptr, nullptr, nullptr));
    // With a valid out the missing arguments decide the answer, and the holder must stay empty.
    EXPECT_EQ(E_INVALIDARG, createRigAssignmentTask(task.put(), nullptr, nullptr, nullptr));
    EXPECT_EQ(task.get(), nullptr);
}

} // namespace
} // namespace vm
