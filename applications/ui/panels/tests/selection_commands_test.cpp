// The selection commands over the jobs' headless context, a fake front end
// and a real component: the enable rules and which commands have none,
// hiding as one undoable step with the cleared selection, the disable
// toggle, the lock toggle with its group name, and the point lasso's
// second command.
#include "applications/ui/panels/selection_commands.h"

#include "applications/app/jobs/testing/jobs_test_fixture.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/command_group.h"
#include "applications/ui/testing/posted_queues.h"

namespace vm {
namespace jobs_testing {
namespace {

// Drives the selection commands by id through a registry and checks what they leave behind. A
// handler may only post its work, so run() calls it and then pumps the context, and only after
// that are flags, labels or the current selection read. Two selections are in play: the fake
// host's owner set, filled by own(), and the context's current selection, which selectOwner() sets
// from the owner. Neither follows the other by itself, so a test that needs both calls own() first
// and selectOwner() second. Hidden and disabled states are read from the front end's inputs, the
// lock state from the component's cameras.
constexpr std::uint32_t kInputHidden = 0x10000;

class FakeSelectionHost final : public SelectionCommandHost {
public:
    // Dereferences a plain pointer, so appContext has to be set before a handler or an enable rule
    // asks for the context.
    ApplicationContext& context() override { return *appContext; }
    std::shared_ptr<HelpPageHost> helpPages() override { return nullptr; }
    // No owner answers E_FAIL, which is a different case from an owner set with no cameras in it.
    // The hide test covers both and expects S_FALSE from the command each time.
    HRESULT getSelectionOwner(ICameraSet** out) override { return owner ? owner.copyTo(out) : E_FAIL; }
    // The comma expression counts the call and then yields S_OK.
    HRESULT startPointLasso() override { return ++lassoStarts, S_OK; }

    ApplicationContext* appContext = nullptr;
    Holder<ICameraSet> owner;
    int lassoStarts = 0;
};

class SelectionCommandsTest : public JobsTest {
protected:
    // The base set-up comes first because context_ is used right after it. The list holds three
    // names, which become inputs 0 to 2, and the tests index the front end on that basis.
    void SetUp() override
    {
        JobsTest::SetUp();
        host->appContext = context_;
        ASSERT_EQ(S_OK, registerSelectionCommands(registry, host));
        ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0c.jpg\0\0"), u"/g/"));
        ASSERT_EQ(S_OK, context_->getTaskExecutor(main_.put()));
    }
    // Returns the handler's own result; a failure in work that it posted shows only in the state
    // checked afterwards. An id that isn't registered gives E_INVALIDARG.
    HRESULT run(std::uint32_t id)
    {
        const Command* command = registry.find(id);
        const HRESULT hr = command ? command->handler() : E_INVALIDARG;
        pump();
        return hr;
    }
    // An empty list still builds a set, with count 0, so own({}) does not mean the same as
    // host->owner.reset().
    void own(std::initializer_list<std::uint32_t> ids)
    {
        const std::vector<std::uint32_t> list(ids);
        host->owner.reset();
        ASSERT_EQ(S_OK, createIdSetFrom(host->owner.put(), static_cast<std::uint32_t>(list.size()), list.data()));
    }
    // The owner's set made the current selection.
    void selectOwner()
    {
        // The set is posted as one single member, not as one member for each camera, hence the
        // count of 1.
        IUnknown* member = host->owner.get();
        ASSERT_EQ(S_OK, postSetSelection(1, &member));
        pump();
    }
    // Returns an empty holder when nothing has been selected. It uses EXPECT because ASSERT can't
    // be used in a function that returns a value. Callers may pass currentSelection().get()
    // straight on, as the temporary holder lives until the end of that full expression.
    Holder<IUnknown> currentSelection()
    {
        Holder<ISelectionHolder> holder;
        Holder<IUnknown> current;
        EXPECT_EQ(S_OK, context_->getSelectionHolder(holder.put()));
        if (holder) {
            EXPECT_EQ(S_OK, holder->Get(current.put()));
        }
        return current;
    }
    // Flags of the input in the front end; entry->flagsOf() in the lock test reads the camera's
    // flags instead.
    std::uint32_t flagsOf(std::uint32_t input) { return frontEnd_->inputs[input]->getInputFlags(); }
    void makeComponent(Holder<CameraEntry>& entry)
    {
        ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
        (void)makeComponentCurrent(context_, entry.get(), nullptr, true);
        pump();
    }

    std::shared_ptr<FakeSelectionHost> host = std::make_shared<FakeSelectionHost>();
    CommandRegistry registry;
    Holder<ITaskExecutor> main_;
};

TEST_F(SelectionCommandsTest, DeselectAndInvertNeedAComponentAndASelectionAndTheShortcutsHaveNoRule)
{
    // With no rule to disable them, these handlers have to cope with having nothing to act on; the
    // tests below expect S_FALSE from Hide, Lock and the lasso in that case.
    const std::uint32_t withoutRule[] = {kCommandSelectAll,         kCommandHideCameras, kCommandShowCameras,
                                         kCommandShowAllCameras,    kCommandLockImages,  kCommandDisableImages,
                                         kCommandPointLassoShortcut};
    for (std::uint32_t id : withoutRule) {
        const Command* command = registry.find(id);
        ASSERT_NE(command, nullptr) << id;
        EXPECT_FALSE(command->update) << id;
    }
    for (std::uint32_t id : {kCommandDeselect, kCommandInvertSelection})
        EXPECT_FALSE(registry.state(id).enabled) << "no component: " << id;

    Holder<CameraEntry> entry(new CameraEntry({0, 1}));
    ASSERT_NO_FATAL_FAILURE(makeComponent(entry));
    // Making a component current may already have left a selection, so the case without one is
    // checked only when it really holds.
    if (!currentSelection()) {
        for (std::uint32_t id : {kCommandDeselect, kCommandInvertSelection}) {
            EXPECT_FALSE(registry.state(id).enabled) << "no selection: " << id;
        }
    }
    // An empty selection counts as a selection.
    ASSERT_EQ(S_OK, postClearSelection());
    // The clearing is only posted; without the pump the states below could be read before the
    // empty selection is in place.
    pump();
    for (std::uint32_t id : {kCommandDeselect, kCommandInvertSelection}) {
        EXPECT_TRUE(registry.state(id).enabled) << id;
        EXPECT_EQ(registry.state(id).checked, -1) << id;
    }
}

// Select All takes the component's cameras, Invert the rest, Deselect
// leaves an empty selection, and Unhide All shows every input.
TEST_F(SelectionCommandsTest, SelectAllInvertDeselectAndUnhideAllCoverTheWholeComponentOrFrontEnd)
{
    // The gap at 1 tells ids from positions: Select All has to give 0 and 2, where counting
    // positions would give 0 and 1.
    Holder<CameraEntry> entry(new CameraEntry({0, 2}));
    ASSERT_NO_FATAL_FAILURE(makeComponent(entry));
    ASSERT_EQ(S_OK, run(kCommandSelectAll));
    Holder<ICameraSet> cameras;
    ASSERT_EQ(S_OK,
              queryHeldObject(currentSelection().get(), ICameraSet::IID_, reinterpret_cast<void**>(cameras.put())));
    EXPECT_EQ(2u, cameras->count());
    EXPECT_TRUE(cameras->containsId(0) && cameras->containsId(2));

    own({0});
    ASSERT_NO_FATAL_FAILURE(selectOwner());
    // With {0} selected out of three inputs the answer is {1, 2}; inverting within the component
    // {0, 2} would give {2} alone.
    ASSERT_EQ(S_OK, run(kCommandInvertSelection));
    cameras.reset();
    ASSERT_EQ(S_OK,
              queryHeldObject(currentSelection().get(), ICameraSet::IID_, reinterpret_cast<void**>(cameras.put())));
    // A set not made of the component's cameras inverts over every input.
    EXPECT_EQ(2u, cameras->count());
    EXPECT_TRUE(cameras->containsId(1) && cameras->containsId(2));

    ASSERT_EQ(S_OK, run(kCommandDeselect));
    Holder<IObjectSelection> cleared;
    // Deselect leaves a selection object with a count of 0, not a null selection, so the query
    // must succeed.
    ASSERT_EQ(S_OK, currentSelection().queryTo(cleared));
    EXPECT_EQ(0u, cleared->Count());

    for (std::uint32_t input = 0; input < 3; ++input)
        frontEnd_->inputs[input]->setInputFlags(kInputHidden);
    // Unhide All has to work with no owner set at all.
    host->owner.reset();
    ASSERT_EQ(S_OK, run(kCommandShowAllCameras));
    for (std::uint32_t input = 0; input < 3; ++input)
        EXPECT_EQ(0u, flagsOf(input) & kInputHidden) << input;
}

TEST_F(SelectionCommandsTest, HidingIsOneUndoableStepThatClearsTheSelection)
{
    // Nothing selected: nothing happens.
    EXPECT_EQ(S_FALSE, run(kCommandHideCameras));
    own({});
    EXPECT_EQ(S_FALSE, run(kCommandHideCameras));
    EXPECT_FALSE(main_->CanUndo());

    // Input 1 is left out as the control that must stay visible.
    own({0, 2});
    ASSERT_NO_FATAL_FAILURE(selectOwner());
    ASSERT_EQ(S_OK, run(kCommandHideCameras));
    EXPECT_EQ(kInputHidden, flagsOf(0) & kInputHidden);
    EXPECT_EQ(0u, flagsOf(1) & kInputHidden);
    EXPECT_EQ(kInputHidden, flagsOf(2) & kInputHidden);
    Holder<IObjectSelection> cleared;
    ASSERT_EQ(S_OK, currentSelection().queryTo(cleared));
    EXPECT_EQ(0u, cleared->Count());

    // One undo brings back both the inputs and the selection.
    ASSERT_EQ(S_OK, main_->Undo());
    pump();
    for (std::uint32_t input = 0; input < 3; ++input)
        EXPECT_EQ(0u, flagsOf(input) & kInputHidden) << input;
    Holder<ICameraSet> restored;
    ASSERT_EQ(S_OK,
              queryHeldObject(currentSelection().get(), ICameraSet::IID_, reinterpret_cast<void**>(restored.put())));
    EXPECT_TRUE(restored->containsId(0) && restored->containsId(2));

    // Show undoes a hide of the same images.
    ASSERT_EQ(S_OK, run(kCommandHideCameras));
    ASSERT_EQ(S_OK, run(kCommandShowCameras));
    EXPECT_EQ(0u, flagsOf(0) & kInputHidden);
    EXPECT_EQ(0u, flagsOf(2) & kInputHidden);
}

// Showing goes through the same group as hiding: the edit, then the empty
// selection.
TEST_F(SelectionCommandsTest, ShowingIsPostedAsTheHideGroupOfTheEditAndTheEmptySelection)
{
    AppServices services(context_);
    Holder<testing::PostedQueues> queues(new testing::PostedQueues);
    // The recording queues replace the context's own, so the posted group stays in the main queue
    // to be inspected.
    services.queues = Holder<IAppQueues>(queues.get());
    own({1});
    // The last argument is false for showing and true for hiding; the group is named "Hide" either
    // way.
    ASSERT_EQ(S_OK, postHideCameras(services, host->owner.get(), false));
    ASSERT_EQ(1u, queues->main.size());
    Holder<ICommandGroup> group;
    ASSERT_EQ(S_OK, queues->main.front().queryTo(group));
    StringHolder name;
    ASSERT_EQ(S_OK, group->GetName(name.put()));
    EXPECT_EQ(std::u16string(u"Hide"), stringText(name));
    EXPECT_EQ(2u, group->GetCount());
    // A null set is refused before anything is posted, so the queue still holds just the first
    // group.
    EXPECT_EQ(E_INVALIDARG, postHideCameras(services, nullptr, true));
    EXPECT_EQ(1u, queues->main.size());
    queues->main.clear(); // the posted edit holds the services, and so these queues
}

TEST_F(SelectionCommandsTest, DisableImagesDisablesAMixedSelectionAndEnablesAnAllDisabledOne)
{
    // Input 1 starts disabled and input 0 enabled, which makes the selection mixed. The first
    // press brings both to 0x601, and the second finds both disabled and clears them to 0.
    frontEnd_->inputs[1]->setInputFlags(0x601);
    own({0, 1});
    ASSERT_EQ(S_OK, run(kCommandDisableImages));
    EXPECT_EQ(0x601u, flagsOf(0));
    EXPECT_EQ(0x601u, flagsOf(1));
    EXPECT_EQ(0u, flagsOf(2));
    ASSERT_EQ(S_OK, run(kCommandDisableImages));
    EXPECT_EQ(0u, flagsOf(0));
    EXPECT_EQ(0u, flagsOf(1));

    // Only bit 0 counts as disabled.
    frontEnd_->inputs[0]->setInputFlags(0x600);
    frontEnd_->inputs[1]->setInputFlags(0x1);
    // 0x600 lacks bit 0, so input 0 counts as enabled and the pair as mixed. Were it taken as
    // disabled, this press would clear both to 0 instead of setting 0x601.
    ASSERT_EQ(S_OK, run(kCommandDisableImages));
    EXPECT_EQ(0x601u, flagsOf(0));
    EXPECT_EQ(0x601u, flagsOf(1));
}

TEST_F(SelectionCommandsTest, LockImagesLocksUnderANewGroupUnlocksALockedSelectionAndRefusesOutsiders)
{
    Holder<CameraEntry> entry(new CameraEntry({0, 1}));
    for (std::uint32_t i = 0; i < 2; ++i) {
        CameraRecord camera{};
        ASSERT_EQ(S_OK, entry->component->getCamera(i, &camera));
        // A flag already present shows that locking touches only its own bit: 0x1 becomes 0x41
        // when locked and returns to 0x1 when unlocked.
        camera.cameraFlags = 0x1;
        ASSERT_EQ(S_OK, entry->component->setCamera(i, camera));
    }
    own({0, 1});
    EXPECT_EQ(S_FALSE, run(kCommandLockImages)) << "no component";
    ASSERT_NO_FATAL_FAILURE(makeComponent(entry));

    // Camera 0 is in the component and 2 is not. One outsider refuses the whole request, so camera
    // 0 must not be locked either.
    own({0, 2});
    EXPECT_EQ(S_FALSE, run(kCommandLockImages));
    EXPECT_TRUE(logHas(u"Camera selection contains cameras not in current component."));
    EXPECT_EQ(0x1u, entry->flagsOf(0));

    own({0, 1});
    ASSERT_EQ(S_OK, run(kCommandLockImages));
    EXPECT_EQ(0x41u, entry->flagsOf(0));
    EXPECT_EQ(0x41u, entry->flagsOf(1));
    // The lock bit sits on the camera, but the group name is the label of the front end's input,
    // so one press changes both places.
    const std::u16string group = frontEnd_->inputs[0]->label;
    // Copying character by character loses nothing for a valid name, which holds only braces,
    // hyphens and hex digits.
    const std::string narrow(group.begin(), group.end());
    EXPECT_TRUE(
        std::regex_match(narrow, std::regex("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")))
        << narrow;
    EXPECT_EQ(group, frontEnd_->inputs[1]->label);

    // All locked: the same press unlocks them, without a group name.
    ASSERT_EQ(S_OK, run(kCommandLockImages));
    EXPECT_EQ(0x1u, entry->flagsOf(0));
    EXPECT_EQ(0x1u, entry->flagsOf(1));
    EXPECT_TRUE(frontEnd_->inputs[0]->label.empty());

    // An empty set is treated as nothing to do, not as a selection whose cameras are all locked.
    own({});
    EXPECT_EQ(S_FALSE, run(kCommandLockImages));
    EXPECT_EQ(0x1u, entry->flagsOf(0));
}

TEST_F(SelectionCommandsTest, ThePointLassoShortcutNeedsAComponentAndShownTiePoints)
{
    // Tie points are shown from the start, so the missing component is the only reason for the
    // first refusal.
    context_->setSceneSwitch(SceneSwitch::TiePoints, true);
    EXPECT_EQ(S_FALSE, run(kCommandPointLassoShortcut)) << "no component";
    Holder<CameraEntry> entry(new CameraEntry({0, 1}));
    ASSERT_NO_FATAL_FAILURE(makeComponent(entry));
    context_->setSceneSwitch(SceneSwitch::TiePoints, false);
    EXPECT_EQ(S_FALSE, run(kCommandPointLassoShortcut)) << "tie points hidden";
    // Neither refusal may reach the host. No owner is set in this test, so the shortcut doesn't
    // depend on selected cameras.
    EXPECT_EQ(0, host->lassoStarts);
    context_->setSceneSwitch(SceneSwitch::TiePoints, true);
    EXPECT_EQ(S_OK, run(kCommandPointLassoShortcut));
    EXPECT_EQ(1, host->lassoStarts);
}

} // namespace
} // namespace jobs_testing
} // namespace vm
