// Input edits, lock groups, the work coordinate system and the distance
// from a 3-D point.
#include "applications/app/jobs/controlpoints/tree_walk_requests.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"
#include "applications/app/jobs/testing/jobs_test_fixture.h"
#include "applications/core/tasks/app_event_listener.h"

namespace vm {
namespace jobs_testing {

// Runs undoable commands on inputs, camera locks, the work coordinate system and distance
// constraints against a test context, then checks what Execute, Undo and Redo leave behind. The
// tests build their inputs with addList, add a component or a control point store where needed,
// and read results back from the inputs, the camera flags, the user settings or the store. Posted
// work takes effect in pump(), so those tests pump before they look, while a command executed
// directly is checked at once. Where the modified mark matters, it is cleared just before the run,
// so that it speaks for that run alone.
TEST_F(JobsTest, InputEditsMarkTheProjectButARefusedChangeReportsTheRefusalAndMarksNothing)
{
    // The names are separated by NULs and the list ends with an empty one; the two files become
    // the inputs that indices 0 and 1 address.
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0\0"), u"/g/"));
    const std::uint32_t both[] = {0, 1};
    Holder<ICameraSet> inputs;
    ASSERT_EQ(S_OK, createIdSetFrom(inputs.put(), 2, both));
    Holder<testing::OffsetCoordinateSystem> system(new testing::OffsetCoordinateSystem);
    PropertyValue none;
    Holder<IUndoableCommand> command;
    (void)context_->markProjectModified(false);
    // Creation accepts this property; the refusal comes from Execute, so a caller has to check
    // both results.
    ASSERT_EQ(S_OK, createEditSfmInputCommand(command.put(), context_, inputs.get(), input_property::kRelativeSystem,
                                              none, system.get()));
    EXPECT_EQ(E_NOTIMPL, command->Execute());
    EXPECT_FALSE(context_->isProjectModified());

    PropertyValue off;
    off.setBool(0);
    ASSERT_EQ(S_OK,
              createEditSfmInputCommand(command.put(), context_, inputs.get(), input_property::kEnabled, off, nullptr));
    ASSERT_EQ(S_OK, command->Execute());
    EXPECT_TRUE(context_->isProjectModified());
    for (const auto& input : frontEnd_->inputs)
        EXPECT_EQ(0x601u, input->flags);
    // Switching the inputs off set 0x400, 0x200 and 0x1 together (0x601). Undo has to clear all
    // three bits, not just one of them.
    ASSERT_EQ(S_OK, command->Undo());
    for (const auto& input : frontEnd_->inputs)
        EXPECT_EQ(0u, input->flags);

    // Read-only rows are refused; an index past the inputs stops the step.
    EXPECT_EQ(E_INVALIDARG, createEditSfmInputCommand(command.put(), context_, inputs.get(), 130, off, nullptr));
    // With two inputs the valid indices are 0 and 1. Neither the set nor the command checks 7
    // against them when created, so the error appears in Execute, and a failed run must not mark
    // the project.
    const std::uint32_t past[] = {7};
    ASSERT_EQ(S_OK, createIdSetFrom(inputs.put(), 1, past));
    ASSERT_EQ(S_OK,
              createEditSfmInputCommand(command.put(), context_, inputs.get(), input_property::kEnabled, off, nullptr));
    (void)context_->markProjectModified(false);
    EXPECT_EQ(E_INVALIDARG, command->Execute());
    EXPECT_FALSE(context_->isProjectModified());
}

// Locking adds 0x40 to a camera's flags and writes the group text to the label of its input.
// Camera 1 is left out of the selection to show that neither its flags nor its label change.
TEST_F(JobsTest, LockGroupsLockAndUnlockAndUndoRestoresOnlyWhatARunSaved)
{
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0c.jpg\0\0"), u"/g/"));
    for (const auto& input : frontEnd_->inputs)
        input->label = u"{P}";
    // Each camera here stands for the input of the same number, so one index serves the component,
    // the flags and the inputs.
    Holder<CameraEntry> entry(new CameraEntry({0, 1, 2}));
    for (std::uint32_t i = 0; i < 3; ++i) {
        CameraRecord camera{};
        ASSERT_EQ(S_OK, entry->component->getCamera(i, &camera));
        // Start from 0x1 without the lock bit, so that locking shows as 0x1 | 0x40 = 0x41 and Undo
        // as a return to 0x1.
        camera.cameraFlags = 0x1;
        ASSERT_EQ(S_OK, entry->component->setCamera(i, camera));
    }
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
    // The old label {P} must come back, not an empty one: Undo restores saved values and does not
    // simply unlock.
    ASSERT_EQ(S_OK, lock->Undo());
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(0x1u, entry->flagsOf(i));
        EXPECT_EQ(u"{P}", frontEnd_->inputs[i]->label);
    }
}

// Unlocks cameras that are still locked, with a run that fails on the last one. Undo must still
// succeed, and every camera and label has to end as it began, whether the run reached it or not.
TEST_F(JobsTest, AnUndoAfterARedoThatStoppedLeavesTheUnreachedCamerasAlone)
{
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0\0"), u"/g/"));
    for (const auto& input : frontEnd_->inputs)
        input->label = u"{P}";
    // The camera of input 5 exists but its input does not: the run stops there.
    Holder<CameraEntry> entry(new CameraEntry({0, 1, 5}));
    // These are input numbers, not camera positions: the component has three cameras, and its
    // third belongs to input 5.
    const std::uint32_t all[] = {0, 1, 5};
    Holder<ICameraSet> ids;
    ASSERT_EQ(S_OK, createIdSetFrom(ids.put(), 3, all));
    Holder<IUndoableCommand> unlock;
    ASSERT_EQ(S_OK, createLockGroupCommand(unlock.put(), context_, ids.get(), entry.get(), false, nullptr));
    (void)context_->markProjectModified(false);
    EXPECT_EQ(E_INVALIDARG, unlock->Execute());
    EXPECT_FALSE(context_->isProjectModified());
    ASSERT_EQ(S_OK, unlock->Undo());
    for (std::uint32_t id : all)
        EXPECT_EQ(0x41u, entry->flagsOf(id)) << id;
    for (const auto& input : frontEnd_->inputs)
        EXPECT_EQ(u"{P}", input->label);
}

// One function both locks and unlocks: it locks the unlocked selection, and called again on the
// same, now locked, cameras it unlocks them. A selection that is only partly in the component is
// refused as a whole, with S_FALSE and not an error code.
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
    // Input 0 does have a camera, yet it stays unlocked and unlabelled, because one outside camera
    // stops the whole request.
    EXPECT_EQ(0x1u, entry->flagsOf(0));
    EXPECT_TRUE(frontEnd_->inputs[0]->label.empty());

    const std::uint32_t both[] = {0, 1};
    ASSERT_EQ(S_OK, createIdSetFrom(ids.put(), 2, both));
    ASSERT_EQ(S_OK, lockCameraSelection(context_, ids.get()));
    pump();
    EXPECT_EQ(0x41u, entry->flagsOf(0));
    EXPECT_EQ(0x41u, entry->flagsOf(1));
    const std::u16string group = frontEnd_->inputs[0]->label;
    // std::regex matches char, so the char16_t label is narrowed first. The expected text is a
    // braced GUID with uppercase hex digits, which narrows without loss.
    const std::string narrow(group.begin(), group.end());
    const std::regex braced("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    EXPECT_TRUE(std::regex_match(narrow, braced)) << narrow;
    // Both inputs must carry the same text, since the shared label is what makes them one group.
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
        // Set before the base SetUp runs, so that whatever it builds from services_ already sees
        // the flag.
        services_.realCoordinateSystems = true;
        JobsTest::SetUp();
    }
    // Returns a copy, so a text read earlier does not depend on the setting's storage. A missing
    // setting gives an empty string, as a std::u16string must not be built from null.
    std::u16string workText()
    {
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
    // A plain pointer kept for comparing identity later; it is never dereferenced.
    ICoordinateSystem* utm = context_->workCoordinateSystem();
    ASSERT_NE(nullptr, utm);
    // The setting stores the definition text, not the display name passed beside it.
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

// End A exists and end B is given as -1, so the command has to create B. Undo must remove just B
// and the constraint, and Redo must build them again without adding suggestions to A.
TEST_F(JobsTest, DistanceFrom3DCreatesOnlyTheMissingEndAndRedoLeavesAnExistingEndAlone)
{
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0\0"), u"/g/"));
    Holder<IControlPointStoreData> data;
    ASSERT_EQ(S_OK, createControlPointStore(data.put()));
    Holder<IControlPointStore> store(static_cast<IControlPointStore*>(data.get()));
    ASSERT_EQ(S_OK, context_->setDocument(context_->documentRoot(), store.get()));
    ASSERT_EQ(store.get(), context_->controlPointStore());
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
    // Looks the point up by id each time, because its index and id can change across Undo and
    // Redo. An unknown id and a point without a suggestion list both count as 0.
    auto suggestedOf = [&](std::int32_t id) {
        const std::int32_t index = store->findControlPointById(id);
        const ControlPoint* p = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
        return p && p->suggested ? p->suggested->count : 0u;
    };

    Holder<IUndoableCommand> missing;
    EXPECT_EQ(E_FAIL,
              createDistanceConstraintFrom3DCommand(missing.put(), context_, 999, -1, positionA, positionB, nullptr));
    // Same numbers as positionB but with w = 0, which in homogeneous coordinates is a direction,
    // not a finite point. No distance can be measured to it, so the post answers S_FALSE.
    const float direction[4] = {0.1f, 0.05f, 1.0f, 0.0f};
    EXPECT_EQ(S_FALSE, postDistanceConstraintFrom3D(context_, idA, -1, positionA, direction));

    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createDistanceConstraintFrom3DCommand(command.put(), context_, idA, -1, positionA, positionB,
                                                          &componentId));
    // The walk that opens the constraints row follows the main-thread run.
    struct WalkProbe final : ComObject<WalkProbe, IAppEventListener> {
        HRESULT onAppEvent(std::uint32_t code, void* data) override
        {
            Holder<ITreeWalkRequest> selector;
            if (code == kAppEventTreeSelect && data &&
                SUCCEEDED(static_cast<TreeSelectRecord*>(data)->selector->QueryInterface(
                    iidOf<ITreeWalkRequest>(), reinterpret_cast<void**>(selector.put()))))
                kinds.push_back(selector->walkKind());
            return S_OK;
        }
        std::vector<std::uint32_t> kinds;
    };
    Holder<WalkProbe> walks(new WalkProbe);
    ASSERT_EQ(S_OK, context_->addAppEventListener(walks.get()));
    // The first run, off the UI thread, only computes and queues the command.
    HRESULT background = E_FAIL;
    std::thread worker([&] { background = command->Invoke(0, nullptr); });
    // Joining first makes it safe to read the result the worker wrote. The store still has one
    // point afterwards, so the change itself waits for pump().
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
    // Projection divides by depth: 0.1 / 1.0 = 0.1 and 0.05 / 1.0 = 0.05. The tolerance covers
    // float rounding.
    EXPECT_NEAR(0.1, store->controlPointAt(1)->suggested->entries()[0].x, 1e-6);
    EXPECT_NEAR(0.05, store->controlPointAt(1)->suggested->entries()[0].y, 1e-6);
    EXPECT_EQ(0u, suggestedOf(idA));
    pump();
    EXPECT_EQ(walks->kinds, std::vector<std::uint32_t>{kTreeWalkConstraintsRow});

    // The second round undoes what a Redo created, so the command must follow the new point's id
    // and not hold on to the first one.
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

} // namespace jobs_testing
} // namespace vm
