// The three regrouping commands: which inputs they take, what Undo and Redo
// put back, the announcement and the project's modified flag.
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/jobs/imports/calibration_group_commands.h"
#include "applications/app/jobs/testing/jobs_test_fixture.h"
#include "applications/core/selection/selection_holder.h"

#include <utility>

namespace vm {
namespace jobs_testing {
namespace {

using Groups = std::pair<std::int32_t, std::int32_t>;

// An image whose groups cannot be written.
class LockedImageInput final : public testing::FakeImageInputBase<LockedImageInput, IImageInputEdit> {
public:
    // Only the write is refused. Reading the groups below succeeds, so a command fails on this
    // image at the point where it changes the groups and not before.
    HRESULT setCalibrationGroups(const std::uint64_t*) override { return E_ACCESSDENIED; }
    // Both 32-bit halves hold 4, packed the way setGroups packs a pair, so the image reports group
    // 4 in either slot.
    HRESULT getCalibrationGroups(std::uint64_t* g) override
    {
        *g = 0x0000000400000004ull;
        return S_OK;
    }
    HRESULT setCalibrationPrior(const double*, std::uint32_t, std::int32_t) override { return E_NOTIMPL; }
};

// A front end over inputs of any kind (a laser scan is a plain input).
class MixedFrontEnd final : public testing::SfmPipelineStub<MixedFrontEnd> {
public:
    // The caller gets its own reference. The vector is public, so a test can insert or remove
    // inputs between two calls, and an index that was valid earlier may then give E_INVALIDARG.
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (index >= inputs.size())
            return E_INVALIDARG;
        return inputs[index].copyTo(out);
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    std::vector<Holder<ISfmInput>> inputs;
};

// Stores whose pipeline a test can swap or clear while commands hold on to the stores. The pointer
// is not owned: the fixture's mixed_ keeps the front end alive.
class FrontEndStores final : public testing::ProjectStoresStub<FrontEndStores> {
public:
    ISfmPipeline* sfmPipeline() override { return frontEnd; }
    ISfmPipeline* frontEnd = nullptr;
};

class InputEvents final : public ComObject<InputEvents, IAppEventListener> {
public:
    // Counts the announcements of changed inputs and ignores other events. withData counts those
    // that carried a payload, which the grouping commands are expected not to send.
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kAppEventInputsChanged) {
            ++count;
            withData += data ? 1 : 0;
        }
        return S_OK;
    }
    int count = 0;
    int withData = 0;
};

class CalibrationGroupCommandsTest : public JobsTest {
protected:
    // The front end goes into the stores before any command is made. The modified flag is cleared
    // last, after the inputs are in place, so that a flag found set later comes from the command
    // under test.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(JobsTest::SetUp());
        stores_->frontEnd = mixed_.get();
        services_ = AppServices(context_);
        services_.stores = Holder<IProjectStores>(stores_.get());
        ASSERT_EQ(S_OK, context_->addAppEventListener(events_.get()));
        ASSERT_EQ(S_OK, context_->getTaskExecutor(main_.put()));
        // Inputs 0, 1 and 4 share camera K1, input 2 has K2, input 3 is a
        // laser scan.
        addImage(u"K1", 5);
        addImage(u"K1", 6);
        addImage(u"K2", 7);
        // The scan takes input index 3 but is not added to images_. From here on the two lists
        // differ: images_[3] is input 4.
        Holder<testing::FakeImageInput> scan;
        ASSERT_EQ(S_OK, (createObject<testing::FakeImageInput, testing::FakeImageInput>(scan.put(), u"s.ptx")));
        mixed_->inputs.emplace_back(scan.get());
        addImage(u"K1", 8);
        (void)context_->markProjectModified(false);
    }
    void TearDown() override
    {
        (void)context_->removeAppEventListener(events_.get());
        JobsTest::TearDown();
    }
    // The input's number is the list size before it is added, so it equals its index. Every image
    // gets the same focal length, which leaves the camera name as the only difference set here for
    // a grouping by metadata. Both lists hold the same object, so what a command writes through
    // the front end shows up in images_.
    void addImage(const char16_t* camera, std::int32_t group)
    {
        Holder<JobImageInput> input;
        ASSERT_EQ(S_OK, (createObject<JobImageInput, JobImageInput>(input.put(), u"x.jpg", 640u, 480u,
                                                                    static_cast<std::int32_t>(mixed_->inputs.size()))));
        input->camera = camera;
        input->focal = 24.0f;
        setGroups(input.get(), {group, group});
        images_.push_back(input);
        mixed_->inputs.emplace_back(input.get());
    }
    static void setGroups(JobImageInput* input, Groups groups)
    {
        // The first group fills the low 32 bits and the second the high 32, so {5, 5} becomes
        // 0x0000000500000005. Going through uint32_t matters for negative groups: a -1 widened
        // directly to 64 bits would overwrite the other half with ones.
        input->groups = static_cast<std::uint32_t>(groups.first) |
                        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(groups.second)) << 32);
    }
    // The groups of the images 0, 1, 2 and 4, in that order.
    std::vector<Groups> imageGroups()
    {
        // Reads through images_ and not through the front end, so an image that a test has removed
        // from the front end is still reported.
        std::vector<Groups> out;
        for (const auto& image : images_) {
            ImageGroupRecord record;
            EXPECT_EQ(S_OK, getImageGroupRecord(image.get(), &record));
            out.emplace_back(record.calibrationGroup, record.lensGroup);
        }
        return out;
    }
    // Replaces the whole selection. The ids are input indices, so 3 is the laser scan and 4 the
    // last image.
    void select(std::vector<std::uint32_t> ids)
    {
        Holder<ISelectionHolder> holder;
        ASSERT_EQ(S_OK, context_->GetSelectionHolder(holder.put()));
        Holder<ICameraSet> set;
        ASSERT_EQ(S_OK, createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()));
        ASSERT_EQ(S_OK, holder->Set(set.get()));
    }
    // Makes the command without running it or putting it on a queue, so a test can call Execute,
    // Undo and Redo directly and see their results.
    Holder<IUndoableCommand> command(CalibrationGrouping grouping)
    {
        Holder<IUndoableCommand> made;
        EXPECT_EQ(S_OK, createSetCalibrationGroupsCommand(made.put(), services_, grouping));
        return made;
    }

    Holder<MixedFrontEnd> mixed_{new MixedFrontEnd};
    Holder<FrontEndStores> stores_{new FrontEndStores};
    Holder<InputEvents> events_{new InputEvents};
    Holder<ITaskExecutor> main_;
    AppServices services_;
    std::vector<Holder<JobImageInput>> images_;
};

// The groups given in SetUp. They are all different, so a value restored to the wrong image would
// show. The last pair belongs to input 4.
const std::vector<Groups> kBefore = {{5, 5}, {6, 6}, {7, 7}, {8, 8}};

// An empty selection means that the test sets none, so the command meets the state left by SetUp.
struct GroupingCase {
    const char* name;
    CalibrationGrouping grouping;
    std::vector<std::uint32_t> selection;
    // Images 0, 1, 2 and 4 after the command.
    std::vector<Groups> after;
};

class GroupingCases : public CalibrationGroupCommandsTest, public ::testing::WithParamInterface<GroupingCase> {};

// Run through the main queue: the command changes what it targets, Undo
// puts back every saved value and clears the modified flag again, Redo
// repeats the change on the same inputs though the selection moved on.
TEST_P(GroupingCases, ChangeUndoAndRedoTheTargetedImages)
{
    const GroupingCase& c = GetParam();
    if (!c.selection.empty())
        select(c.selection);
    // The call only hands the command to the main queue. Its effect can be checked after pump()
    // has run it.
    ASSERT_EQ(S_OK, runSetCalibrationGroups(services_, c.grouping));
    pump();
    EXPECT_EQ(c.after, imageGroups());
    EXPECT_TRUE(context_->isProjectModified());
    EXPECT_EQ(1, events_->count);
    EXPECT_EQ(0, events_->withData);

    // This selection differs from that of every case. If Redo looked at it, ConstantTwoSelected
    // would change images 0 and 4 instead of 1 and 2.
    select({0, 4});
    ASSERT_EQ(S_OK, main_->Undo());
    EXPECT_EQ(kBefore, imageGroups());
    EXPECT_FALSE(context_->isProjectModified());
    ASSERT_EQ(S_OK, main_->Redo());
    EXPECT_EQ(c.after, imageGroups());
    EXPECT_TRUE(context_->isProjectModified());
    // One announcement each for the run, the Undo and the Redo.
    EXPECT_EQ(3, events_->count);
}

// Metadata groups are numbered in the order in which cameras are first met. Over all inputs K1
// comes first, giving 0, 0, 1, 0 for K1, K1, K2, K1. With only inputs 2 and 4 targeted, K2 comes
// first and gets 0, and K1 gets 1. None writes -1 to both groups, and Constant writes 0.
INSTANTIATE_TEST_SUITE_P(
    CalibrationGroupCommands, GroupingCases,
    ::testing::Values(
        GroupingCase{"ConstantOnEveryImage", CalibrationGrouping::Constant, {}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        // One selected input is not enough to narrow the command.
        GroupingCase{"ConstantOneSelected", CalibrationGrouping::Constant, {2}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        GroupingCase{"ConstantTwoSelected", CalibrationGrouping::Constant, {1, 2}, {{5, 5}, {0, 0}, {0, 0}, {8, 8}}},
        GroupingCase{"MetadataOnEveryImage", CalibrationGrouping::Metadata, {}, {{0, 0}, {0, 0}, {1, 1}, {0, 0}}},
        // The selected images are grouped among themselves from 0.
        GroupingCase{"MetadataSelected", CalibrationGrouping::Metadata, {2, 4}, {{5, 5}, {6, 6}, {0, 0}, {1, 1}}},
        GroupingCase{"NoneOnEveryImage", CalibrationGrouping::None, {3}, {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}},
        // The laser scan in the selection counts but has nothing to change.
        GroupingCase{"NoneSelected", CalibrationGrouping::None, {0, 3}, {{-1, -1}, {6, 6}, {7, 7}, {8, 8}}}),
    [](const ::testing::TestParamInfo<GroupingCase>& info) { return std::string(info.param.name); });

TEST_F(CalibrationGroupCommandsTest, EachCommandNamesItself)
{
    // The name does not always repeat the enumerator: the Metadata grouping is called Exif.
    const std::pair<CalibrationGrouping, std::u16string> names[] = {
        {CalibrationGrouping::Constant, u"SetCalibrationGroupsConstant"},
        {CalibrationGrouping::Metadata, u"SetCalibrationGroupsExif"},
        {CalibrationGrouping::None, u"SetCalibrationGroupsNone"},
    };
    for (const auto& [grouping, name] : names) {
        Holder<IString> text;
        ASSERT_EQ(S_OK, command(grouping)->GetName(text.put()));
        EXPECT_EQ(name, std::u16string(stringText(text.get())));
    }
}

// The values Undo writes are those before the first run: a Redo does not
// save again what it overwrites.
TEST_F(CalibrationGroupCommandsTest, UndoRestoresWhatTheFirstRunFound)
{
    // Image 0 goes from 5 to 0, back to 5, is set to 9 by hand, and Redo makes it 0 again. The
    // last Undo must give 5. A Redo that saved afresh would give 9.
    Holder<IUndoableCommand> constant = command(CalibrationGrouping::Constant);
    ASSERT_EQ(S_OK, constant->Execute());
    ASSERT_EQ(S_OK, constant->Undo());
    setGroups(images_[0].get(), {9, 9});
    ASSERT_EQ(S_OK, constant->Redo());
    ASSERT_EQ(S_OK, constant->Undo());
    EXPECT_EQ(kBefore, imageGroups());
}

TEST_F(CalibrationGroupCommandsTest, UndoRefusesOnceInputsWereRemoved)
{
    Holder<IUndoableCommand> none = command(CalibrationGrouping::None);
    ASSERT_EQ(S_OK, none->Execute());
    // Removes input 4 from the front end while images_ still holds it. The saved values no longer
    // fit the input list, so Undo has to refuse before its first write: all four images keep -1,
    // nothing is announced and the project stays modified.
    mixed_->inputs.pop_back();
    const int announced = events_->count;
    EXPECT_EQ(E_FAIL, none->Undo());
    EXPECT_EQ(announced, events_->count);
    EXPECT_EQ((std::vector<Groups>{{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}), imageGroups());
    EXPECT_TRUE(context_->isProjectModified());
}

// A regroup that stops at an image refusing the change still announces
// the inputs and marks the project.
TEST_F(CalibrationGroupCommandsTest, AFailedRegroupIsStillAnnounced)
{
    Holder<LockedImageInput> locked;
    ASSERT_EQ(S_OK, (createObject<LockedImageInput, LockedImageInput>(locked.put(), u"l.jpg")));
    // At index 1 the refusing image has an ordinary one before it and others after it, so a run in
    // index order stops partway through the list.
    mixed_->inputs.insert(mixed_->inputs.begin() + 1, Holder<ISfmInput>(locked.get()));
    for (CalibrationGrouping grouping : {CalibrationGrouping::Constant, CalibrationGrouping::None}) {
        // Count and flag start afresh for each grouping, so the 1 after Execute and the 2 after
        // Redo belong to this command alone.
        events_->count = 0;
        (void)context_->markProjectModified(false);
        Holder<IUndoableCommand> failing = command(grouping);
        EXPECT_EQ(E_ACCESSDENIED, failing->Execute());
        EXPECT_EQ(1, events_->count);
        EXPECT_TRUE(context_->isProjectModified());
        EXPECT_EQ(E_ACCESSDENIED, failing->Redo());
        EXPECT_EQ(2, events_->count);
    }
}

TEST_F(CalibrationGroupCommandsTest, WithoutAFrontEndNothingRunsOrIsAnnounced)
{
    Holder<IUndoableCommand> constant = command(CalibrationGrouping::Constant);
    ASSERT_EQ(S_OK, constant->Execute());
    // The front end is taken away after a successful run. Undo and Redo fail, so the command asks
    // the stores for it at each call and does not rely on the one it met in Execute.
    stores_->frontEnd = nullptr;
    EXPECT_EQ(E_FAIL, constant->Undo());
    EXPECT_EQ(E_FAIL, constant->Redo());
    Holder<IUndoableCommand> later = command(CalibrationGrouping::None);
    EXPECT_EQ(E_FAIL, later->Execute());
    // The single announcement comes from the first Execute. The three failing calls add none.
    EXPECT_EQ(1, events_->count);
}

TEST_F(CalibrationGroupCommandsTest, CreationNeedsTheServicesItUses)
{
    Holder<IUndoableCommand> made;
    EXPECT_EQ(E_INVALIDARG, createSetCalibrationGroupsCommand(made.put(), AppServices{}, CalibrationGrouping::None));
    EXPECT_EQ(E_INVALIDARG,
              createSetCalibrationGroupsCommand(made.put(), services_, static_cast<CalibrationGrouping>(7)));
    // Only the run function is tried without queues, as it has to post the command.
    AppServices noQueues = services_;
    noQueues.queues = nullptr;
    EXPECT_EQ(E_INVALIDARG, runSetCalibrationGroupsConstant(noQueues));
    // Without a selection provider every input is the target.
    AppServices noSelection = services_;
    noSelection.selection = nullptr;
    // Two selected inputs would normally narrow the command to images 1 and 2. Here images 0 and 4
    // change as well, so the selection was not consulted.
    select({1, 2});
    ASSERT_EQ(S_OK, createSetCalibrationGroupsCommand(made.put(), noSelection, CalibrationGrouping::Constant));
    ASSERT_EQ(S_OK, made->Execute());
    EXPECT_EQ((std::vector<Groups>{{0, 0}, {0, 0}, {0, 0}, {0, 0}}), imageGroups());
}

} // namespace
} // namespace jobs_testing
} // namespace vm
