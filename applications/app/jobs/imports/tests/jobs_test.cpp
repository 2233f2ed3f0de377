// The add-images task, the GPS decision and its undo, calibration groups,
// the alignment request, scene selection and the quit command.
#include "applications/app/jobs/testing/jobs_test_fixture.h"

namespace vm {
namespace jobs_testing {

TEST_F(JobsTest, AddsEachPathOnceAndCountsOnlyNewInputs)
{
    // Checked first, so that the modified mark found at the end can only come from the add.
    ASSERT_FALSE(context_->isProjectModified());
    // Three names go in, one of them with blanks around it and one repeated. The blanks are cut
    // off, the base folder is put in front, and all three paths reach the front end. The repeated
    // one makes no second input, so the count and the log line say 2, not 3.
    EXPECT_EQ(S_OK, addList(block(u"a.jpg\0 b.jpg \0a.jpg\0\0"), u"/base/"));
    EXPECT_EQ((std::vector<std::u16string>{u"/base/a.jpg", u"/base/b.jpg", u"/base/a.jpg"}), frontEnd_->added);
    EXPECT_EQ(2u, frontEnd_->getInputCount());
    EXPECT_TRUE(logHas(u"Added 2 images."));
    EXPECT_TRUE(context_->isProjectModified());
}

TEST_F(JobsTest, AMissingImageStopsTheAddAndIsReported)
{
    EXPECT_EQ(kFileNotFound, addList(block(u"a.jpg\0missing.jpg\0c.jpg\0\0"), u"/base/"));
    // The add stops at the name that fails: c.jpg is never offered to the front end, while a.jpg
    // before it has already become an input and is not taken back.
    EXPECT_EQ((std::vector<std::u16string>{u"/base/a.jpg", u"/base/missing.jpg"}), frontEnd_->added);
    EXPECT_TRUE(logHas(u"Failed to add image /base/missing.jpg"));
    // Whatever was added stays, and the project is marked.
    EXPECT_EQ(1u, frontEnd_->getInputCount());
    EXPECT_TRUE(context_->isProjectModified());
}

TEST_F(JobsTest, AFailedCollectionAddsAndMarksNothing)
{
    // The image list cannot be read, so collecting the paths fails before the front end is asked
    // for anything. That is why the project stays unmarked here, unlike after an add that fails
    // halfway.
    EXPECT_TRUE(FAILED(addList(block(u"/nowhere/list.imagelist\0\0"), nullptr)));
    EXPECT_TRUE(frontEnd_->added.empty());
    EXPECT_FALSE(context_->isProjectModified());
    Holder<ITask> task;
    // Both factories refuse null arguments when the task is created, so the caller sees
    // E_INVALIDARG at once and has nothing to invoke.
    EXPECT_EQ(E_INVALIDARG, createAddImagesTask(task.put(), context_, nullptr, 0, nullptr));
    EXPECT_EQ(E_INVALIDARG, createAddFolderTask(task.put(), context_, u"/x/", nullptr, false));
}

// The GPS task pairs the i-th flags with the i-th index its set yields;
// the add collects inputs in index order, which a set does not keep.
TEST_F(JobsTest, EachInputGetsTheGpsFlagsOfItsOwnSensorClass)
{
    // The three classes lead to three different results for the same starting flags: class 2 gives
    // 512, class 3 gives 1024 and class 1 gives 0. A flag that lands on a neighbouring input
    // therefore shows.
    services_.sensors->classes = {{u"Position", 2}, {u"Precise", 3}, {u"Plain", 1}};
    // Earlier inputs push the new ones to indices whose set order differs
    // from their index order.
    constexpr std::uint32_t kEarlier = 1000;
    constexpr std::uint32_t kNew = 40;
    std::u16string earlier;
    // The names must differ, because a repeated path adds no input. The character 0x100 + i alone
    // makes each one unique, and the trailing 0 ends the name inside the list.
    for (std::uint32_t i = 0; i < kEarlier; ++i)
        earlier += u"e" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u"_" +
                   std::u16string(1, static_cast<char16_t>(0x100 + i)) + u".jpg" + std::u16string(1, 0);
    // Each name already brought its own 0; this extra one is the empty name that ends the list.
    earlier.push_back(0);
    ASSERT_EQ(S_OK, addList(earlier, u"/old/"));
    ASSERT_EQ(kEarlier, frontEnd_->getInputCount());

    const char16_t* cameras[] = {u"Position", u"Precise", u"Plain"};
    std::u16string lines;
    for (std::uint32_t i = 0; i < kNew; ++i) {
        const std::u16string name = u"n" + std::u16string(1, static_cast<char16_t>(0x100 + i)) + u".jpg";
        // The camera is looked up by the bare file name, without the folder. Cameras repeat in
        // steps of three, so input 4 has cameras[1], "Precise", and must end with 1024.
        frontEnd_->cameraOf[name] = cameras[i % 3];
        lines += name + std::u16string(1, 0);
    }
    lines.push_back(0);
    // The set of the new indices does not walk in index order.
    Holder<ICameraSet> probe;
    ASSERT_EQ(S_OK, createCameraSet(probe.put()));
    for (std::uint32_t i = 0; i < kNew; ++i)
        ASSERT_EQ(S_OK, probe->add(kEarlier + i));
    // The probe holds the same keys, 1000 to 1039, added in the same order. If its walk came out
    // ascending, pairing by set order and pairing by index order would agree and the test could
    // not tell them apart, so that case stops it.
    std::vector<std::uint32_t> walk;
    IdSetIterator it;
    for (probe->begin(it); it.node; it.table->next(it))
        walk.push_back(it.node->key);
    std::vector<std::uint32_t> ascending(walk);
    std::sort(ascending.begin(), ascending.end());
    ASSERT_NE(ascending, walk);

    // Set between the two adds, so that the flags 3 are the starting point of the 40 new inputs
    // and not of the 1000 earlier ones.
    frontEnd_->priorFlags = 3;
    ASSERT_EQ(S_OK, addList(lines, u"/new/"));
    ASSERT_EQ(kEarlier + kNew, frontEnd_->getInputCount());
    // Indexed with the same i % 3 as the cameras above, so the two arrays must keep the same
    // order.
    const std::uint32_t wanted[] = {512, 1024, 0};
    for (std::uint32_t i = 0; i < kNew; ++i)
        EXPECT_EQ(wanted[i % 3], frontEnd_->inputs[kEarlier + i]->posePriorFlags) << "input " << i;
    // Some lost their GPS: one notice offers to undo it.
    ASSERT_EQ(1u, centre()->entryCount());
}

TEST_F(JobsTest, IgnoredGpsIsNoticedAndItsUndoRestoresTheFlags)
{
    // With this setting on, the flags 3 of both inputs end at 0 without regard to a sensor class.
    // Two inputs lose their GPS, yet there is a single notice for the whole add.
    ASSERT_EQ(S_OK, context_->userSettings()->SetBool(u"AppIgnoreExifGPS", 1));
    frontEnd_->priorFlags = 3;
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0\0"), u"/g/"));
    for (const auto& input : frontEnd_->inputs)
        EXPECT_EQ(0u, input->posePriorFlags);
    ASSERT_EQ(1u, centre()->entryCount());
    // The id read here is the handle by which the notice's action is run below.
    GUID id{};
    std::uint32_t kind = 0;
    ASSERT_EQ(S_OK, centre()->entryAt(0, &id, &kind, nullptr));
    EXPECT_EQ(1u, kind);

    // "Undo Ignore": the earlier flags come back and the notice goes.
    ASSERT_EQ(S_OK, centre()->runNotificationAction(id));
    // The flags and the notice are checked only after pumping, so work the action leaves queued
    // has been done by then.
    pump();
    for (const auto& input : frontEnd_->inputs)
        EXPECT_EQ(3u, input->posePriorFlags);
    EXPECT_EQ(0u, centre()->entryCount());
    // Undoing that command ignores the GPS again.
    Holder<ITaskExecutor> main;
    // The action went through the main executor as an undoable command. Undo there reverses the
    // restoring, so the flags go from 3 back to 0.
    ASSERT_EQ(S_OK, context_->getTaskExecutor(main.put()));
    ASSERT_EQ(S_OK, main->Undo());
    for (const auto& input : frontEnd_->inputs)
        EXPECT_EQ(0u, input->posePriorFlags);
}

TEST_F(JobsTest, NoNoticeWhenNoInputLosesItsGps)
{
    // The class turns the flags 3 into 512. They change but do not become 0, and only inputs that
    // end without GPS flags call for a notice.
    services_.sensors->classes = {{u"Position", 2}};
    frontEnd_->cameraOf[u"a.jpg"] = u"Position";
    frontEnd_->priorFlags = 3;
    ASSERT_EQ(S_OK, addList(block(u"a.jpg\0\0"), u"/g/"));
    EXPECT_EQ(512u, frontEnd_->inputs[0]->posePriorFlags);
    EXPECT_EQ(0u, centre()->entryCount());
}

TEST_F(JobsTest, MetadataGroupsJoinTheGroupsOfEarlierImages)
{
    // Puts an input straight into the front end, past the add task, with the index it will have in
    // the list. All share the size 640 by 480, so the camera name and the focal length decide
    // which images belong together.
    auto input = [&](const char16_t* camera, float focal, std::int32_t calibration, std::int32_t lens) {
        Holder<JobImageInput> made;
        EXPECT_EQ(S_OK, (createObject<JobImageInput, JobImageInput>(
                            made.put(), u"x.jpg", 640u, 480u, static_cast<std::int32_t>(frontEnd_->inputs.size()))));
        made->camera = camera;
        made->focal = focal;
        // The calibration group lies in the low 32 bits and the lens group in the high ones. Both
        // pass through a 32-bit unsigned type first; otherwise a calibration group of -1 would be
        // sign-extended and fill the lens half with ones too.
        made->groups = static_cast<std::uint32_t>(calibration) |
                       (static_cast<std::uint64_t>(static_cast<std::uint32_t>(lens)) << 32);
        frontEnd_->inputs.push_back(made);
    };
    auto groupsOf = [&](std::size_t i) {
        ImageGroupRecord record;
        EXPECT_EQ(S_OK, getImageGroupRecord(frontEnd_->inputs[i].get(), &record));
        return std::make_pair(record.calibrationGroup, record.lensGroup);
    };
    // Earlier images: K1 agrees on {0, 0}, K2 disagrees.
    input(u"K1", 24, 0, 0);
    // The two K2 images have different groups, 1 and 2, so a new K2 image has no single group to
    // join. The 2 is also the highest group in use before the new images.
    input(u"K2", 24, 1, 1);
    input(u"K2", 24, 2, 2);
    input(u"K1", 24, 0, 0);
    // New images.
    input(u"K1", 24, -1, -1);
    input(u"K2", 24, -1, -1);
    input(u"K3", 24, -1, -1);
    input(u"K3", 24, -1, -1);
    input(u"K4", 0, 7, 7); // no focal length: unchanged
    // Images 0 to 3 are only read; from index 4 on groups are given. K1 joins 0, K2 stays at -1
    // because its earlier images disagree, and K3, not seen before, gets 3, one past the highest
    // earlier group 2. The 7 of K4 has no part in that number, since K4 is itself a new image.
    ASSERT_EQ(S_OK, applyMetadataCalibrationGroups(frontEnd_, 4, nullptr));
    EXPECT_EQ(std::make_pair(0, 0), groupsOf(4));
    EXPECT_EQ(std::make_pair(-1, -1), groupsOf(5));
    EXPECT_EQ(std::make_pair(3, 3), groupsOf(6));
    EXPECT_EQ(std::make_pair(3, 3), groupsOf(7));
    EXPECT_EQ(std::make_pair(7, 7), groupsOf(8));
    EXPECT_EQ(std::make_pair(1, 1), groupsOf(1));

    // From the start: the first distinct key 0, the next 1.
    ASSERT_EQ(S_OK, applyMetadataCalibrationGroups(frontEnd_, 0, nullptr));
    // Starting at 0 leaves no earlier images to agree with, so the old numbers do not count: K1,
    // K2 and K3 get 0, 1 and 2 in order of first appearance, and the two K2 images now share a
    // group.
    EXPECT_EQ(std::make_pair(0, 0), groupsOf(0));
    EXPECT_EQ(std::make_pair(1, 1), groupsOf(1));
    EXPECT_EQ(std::make_pair(1, 1), groupsOf(2));
    EXPECT_EQ(std::make_pair(0, 0), groupsOf(4));
    EXPECT_EQ(std::make_pair(2, 2), groupsOf(6));

    // Constant groups from an index on.
    ASSERT_EQ(S_OK, applyConstantCalibrationGroups(frontEnd_, 7, nullptr));
    // Image 6 lies before the start index and keeps its group. Image 8 is changed this time
    // although it has no focal length, because a constant group needs no key.
    EXPECT_EQ(std::make_pair(2, 2), groupsOf(6));
    EXPECT_EQ(std::make_pair(0, 0), groupsOf(8));
    EXPECT_EQ(E_FAIL, applyConstantCalibrationGroups(nullptr, 0, nullptr));

    // The key joins camera, serial, lens, focal length and aspect ratio, the numbers with seven
    // decimals. 640 / 480 reads 1.3333334 because the ratio is a float.
    std::u16string key;
    frontEnd_->inputs[0]->serial = u"S1";
    frontEnd_->inputs[0]->lens = u"L";
    ASSERT_EQ(S_OK, makeGroupingKey(frontEnd_->inputs[0].get(), key));
    EXPECT_EQ(std::u16string(u"K1{S1}-L{*}-24.0000000-1.3333334"), key);
    // Without a camera name the serial is left out as well, although S1 is still set: both places
    // hold a star. Input 8 has no focal length and gets no key at all, which is why metadata
    // grouping passed it over.
    frontEnd_->inputs[0]->camera.clear();
    ASSERT_EQ(S_OK, makeGroupingKey(frontEnd_->inputs[0].get(), key));
    EXPECT_EQ(std::u16string(u"*{*}-L{*}-24.0000000-1.3333334"), key);
    EXPECT_EQ(E_FAIL, makeGroupingKey(frontEnd_->inputs[8].get(), key));
}

TEST_F(JobsTest, BackgroundDetectionRunsWithTheNormalPresetAndGivesWayToAnyLaterTask)
{
    // The value is stored under the prefix of preset 0, but the front end reads it back as plain
    // f003: the prefix is taken off before the settings are handed over.
    ASSERT_EQ(S_OK, context_->userSettings()->SetInt32(u"sfm\\0\\f003", 2));
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createBackgroundDetectionTask(task.put(), context_));
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    EXPECT_EQ(1, frontEnd_->detections);
    ASSERT_TRUE(frontEnd_->alignSettings);
    EXPECT_EQ(2, frontEnd_->alignSettings->GetInt32(u"f003", 0));
    Holder<ICoalescingTask> coalescing;
    // The answer is true even for a null task, so it does not depend on what the later task is.
    ASSERT_EQ(S_OK, task->QueryInterface(ICoalescingTask::IID_, reinterpret_cast<void**>(coalescing.put())));
    EXPECT_TRUE(coalescing->IsSupersededBy(nullptr));
    EXPECT_EQ(S_OK, coalescing->OnDropped());
    EXPECT_EQ(E_INVALIDARG, createBackgroundDetectionTask(task.put(), nullptr));
}

TEST(PresetSettings, TheKeyUnderThePresetWins)
{
    // Whatever order the store walks its keys in, the preset's value of a
    // key present both under the prefix and without it is taken.
    for (int n = 0; n < 64; ++n) {
        // Gives 64 distinct names, from kAa for n = 0 over kAb for n = 26 to kLc for n = 63, so
        // that the plain key and the prefixed one meet in varying orders.
        const std::u16string key = u"k" + std::u16string(1, static_cast<char16_t>(u'A' + n % 26)) +
                                   std::u16string(1, static_cast<char16_t>(u'a' + n / 26));
        Holder<IPropertySet> store(new PropertySet);
        ASSERT_EQ(S_OK, store->SetInt32(key.c_str(), 1));
        ASSERT_EQ(S_OK, store->SetInt32((u"sfm\\1\\" + key).c_str(), 2));
        ASSERT_EQ(S_OK, store->SetInt32(u"other", 3));
        ASSERT_EQ(S_OK, store->SetInt32(u"sfm\\0\\only", 4));
        Holder<IPropertySet> subset;
        // Three rules meet in the result: a key under the prefix loses it and beats the plain key,
        // so 2 replaces 1; a plain key without a rival is copied; a key of another preset keeps
        // its full name.
        ASSERT_EQ(S_OK, makePresetSettings(store.get(), u"sfm\\1\\", subset.put()));
        EXPECT_EQ(2, subset->GetInt32(key.c_str(), 0));
        EXPECT_EQ(3, subset->GetInt32(u"other", 0));
        EXPECT_EQ(4, subset->GetInt32(u"sfm\\0\\only", 0));
    }
}

TEST_F(JobsTest, AlignmentPublishesItsComponentsAndTheFirstLargestBecomesCurrent)
{
    // All three components carry one run id, which lets the second invocation find them as the
    // results of the latest run.
    GUID run{};
    run.Data1 = 7;
    auto component = [&](std::uint32_t id, std::uint32_t cameras) {
        Holder<FakeComponent> made(new FakeComponent(testing_support::idOf(id), cameras));
        made->runId = run;
        return made;
    };
    // The camera counts are 2, 5 and 5. The tie is deliberate: index 1 has to win over index 2,
    // because a later component must be larger, not just equal, to take its place.
    frontEnd_->results = {Holder<IComponent>(component(1, 2).get()), Holder<IComponent>(component(2, 5).get()),
                          Holder<IComponent>(component(3, 5).get())};
    ASSERT_EQ(S_OK, context_->userSettings()->SetInt32(u"sfm\\1\\s220", 30));
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createAlignTask(task.put(), 1, context_));
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    pump();
    EXPECT_EQ(1u, context_->userSettings()->GetUInt32(u"activeSfmPresset", 0));
    ASSERT_TRUE(frontEnd_->alignSettings);
    EXPECT_EQ(30, frontEnd_->alignSettings->GetInt32(u"s220", 0));
    // Each run records two values: the number of components it continues from, and the 0 it sets
    // afterwards. The first run has nothing to continue, so both are 0.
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
    EXPECT_EQ((std::vector<std::uint64_t>{0, 0, 3, 0}), frontEnd_->slotCounts);
    // The failed run did receive the three earlier components, so the unchanged count below is not
    // due to a run that never started.
    EXPECT_EQ(3u, frontEnd_->continued.size());
    EXPECT_EQ(3, context_->getComponentCount());
}

TEST_F(JobsTest, SelectingTheLargestComponentWithoutAWindowIsNoFailure)
{
    ASSERT_EQ(S_OK, context_->addComponent(makeEntry(u"a", 2).get(), -1));
    ASSERT_EQ(S_OK, context_->addComponent(makeEntry(u"b", 9).get(), -1));
    pump();
    // Adding does not move the selection: the first entry stays current although the second one is
    // larger. The change to index 1 below is therefore the work of the selection.
    ASSERT_EQ(0, context_->currentComponentIndex());
    ASSERT_EQ(S_OK, selectLargestComponent(context_));
    pump();
    EXPECT_EQ(1, context_->currentComponentIndex());
    // Headless the change happened: S_FALSE, not a failure.
    Holder<IComponentEntry> first;
    ASSERT_EQ(S_OK, context_->getComponent(0, first.put()));
    // S_FALSE counts as success, so a caller has to test with FAILED and not compare with S_OK.
    EXPECT_EQ(S_FALSE, makeComponentCurrent(context_, first.get(), nullptr, false));
    EXPECT_EQ(0, context_->currentComponentIndex());
    // The command undoes to the component that was current.
    Holder<IComponentEntry> second;
    ASSERT_EQ(S_OK, context_->getComponent(1, second.put()));
    Holder<IUndoableCommand> command;
    // The two numbers are the index to go to and the index to return to: Execute moves to 1 and
    // Undo goes back to 0.
    ASSERT_EQ(S_OK, createSelectSceneCommand(command.put(), second.get(), context_, 1, 0, nullptr, nullptr));
    EXPECT_EQ(S_FALSE, command->Execute());
    EXPECT_EQ(1, context_->currentComponentIndex());
    EXPECT_EQ(S_FALSE, command->Undo());
    EXPECT_EQ(0, context_->currentComponentIndex());
    EXPECT_EQ(E_INVALIDARG, createSelectSceneCommand(command.put(), second.get(), nullptr, 1, 0, nullptr, nullptr));
}

TEST_F(JobsTest, MakingAComponentCurrentMovesTheSceneContentToIt)
{
    const Holder<testing_support::FakeEntry> first = makeEntry(u"a", 2);
    const Holder<testing_support::FakeEntry> second = makeEntry(u"b", 9);
    ASSERT_EQ(S_OK, context_->addComponent(first.get(), -1));
    ASSERT_EQ(S_OK, context_->addComponent(second.get(), -1));
    pump();
    // Without a render scene there would be no content to move, and the call records below would
    // prove nothing.
    ASSERT_NE(nullptr, context_->renderScene());
    // Adding and pumping may already have built or cleared content, so the records are emptied to
    // hold only what the next calls do.
    first->calls.clear();
    second->calls.clear();
    EXPECT_EQ(S_FALSE, makeComponentCurrent(context_, second.get(), nullptr, false));
    EXPECT_EQ((std::vector<std::string>{"clear"}), first->calls);
    EXPECT_EQ((std::vector<std::string>{"build"}), second->calls);
    // Forced onto the current one: built again, nothing cleared.
    EXPECT_EQ(S_FALSE, makeComponentCurrent(context_, second.get(), first.get(), true));
    EXPECT_EQ((std::vector<std::string>{"clear"}), first->calls);
    EXPECT_EQ((std::vector<std::string>{"build", "build"}), second->calls);
    // An entry outside the list takes the other's content away.
    const Holder<testing_support::FakeEntry> stranger = makeEntry(u"c", 1);
    // The stranger is not in the context's list and gets no build, but the entry passed as the
    // previous one is still cleared, here for the second time.
    EXPECT_EQ(S_FALSE, makeComponentCurrent(context_, stranger.get(), first.get(), false));
    EXPECT_EQ((std::vector<std::string>{"clear", "clear"}), first->calls);
    EXPECT_TRUE(stranger->calls.empty());
}

TEST_F(JobsTest, QuitClosesOnceAndAnInteractiveQuitAsksAboutRunningWork)
{
    // Non-interactive: the first step closes.
    ASSERT_EQ(S_OK, requestQuit(context_, 0));
    pump();
    EXPECT_EQ(1, ui_.closes);
    // The closing mark stays after the window was closed, and it makes the second command answer
    // S_FALSE without closing again.
    EXPECT_TRUE(quitClosing(context_));
    Holder<ITask> again;
    ASSERT_EQ(S_OK, createQuitCommand(again.put(), context_, 0));
    EXPECT_EQ(S_FALSE, again->Invoke(0, nullptr));
    EXPECT_EQ(1, ui_.closes);

    // Interactive with idle processing: no question, closes; a second
    // request while one is under way is refused.
    resetQuit(context_);
    // Setting the mode puts the context into state 4, a quit under way. A new request is then
    // refused, while a quit command invoked directly carries on from that state, closes and
    // returns it to 0.
    setQuitMode(context_, 1);
    EXPECT_EQ(4, quitState(context_));
    EXPECT_EQ(S_FALSE, requestQuit(context_, 1));
    Holder<ITask> quit;
    ASSERT_EQ(S_OK, createQuitCommand(quit.put(), context_, 1));
    EXPECT_EQ(S_OK, quit->Invoke(0, nullptr));
    EXPECT_EQ(0, ui_.questions);
    EXPECT_EQ(2, ui_.closes);
    EXPECT_EQ(0, quitState(context_));
}

// A quit under way and the latest alignment run belong to their context: a
// second context starts without them and quits on its own.
TEST_F(JobsTest, EachContextKeepsItsOwnQuitAndRunState)
{
    // Leaves two traces in the first context, a run id and a quit under way; the second context
    // must start with neither.
    context_->runState().lastAlignmentRunId = makeGuid("6A1E3C1B-0D55-4B43-9C51-3F0E6B2D7A10");
    setQuitMode(context_, 1);
    // Declared before the context that is given pointers to them, so they are destroyed after it.
    ClosingUi otherUi;
    MemoryContextLog otherLog;
    ApplicationContext::Options options;
    options.ui = &otherUi;
    options.log = &otherLog;
    Holder<IApplicationContext> otherHolder;
    ASSERT_EQ(S_OK, createApplicationContext(otherHolder.put(), options));
    auto* other = static_cast<ApplicationContext*>(otherHolder.get());
    EXPECT_EQ(0, quitState(other));
    EXPECT_EQ(GUID{}, other->runState().lastAlignmentRunId);
    // The same request gets opposite answers: the first context refuses it because of its own quit
    // under way, the second accepts it.
    EXPECT_EQ(S_FALSE, requestQuit(context_, 0));
    ASSERT_EQ(S_OK, requestQuit(other, 0));
    // The second context has its own queue and is pumped by hand, with several passes for a quit
    // that moves in steps.
    for (int i = 0; i < 4; ++i)
        (void)other->pumpApplication();
    EXPECT_EQ(1, otherUi.closes);
    EXPECT_TRUE(quitClosing(other));
    EXPECT_FALSE(quitClosing(context_));
    EXPECT_EQ(0, ui_.closes);
    EXPECT_EQ(4, quitState(context_));
    // This context was made in the test, so the test also shuts it down, and then clears the quit
    // state it left in the fixture's context.
    EXPECT_EQ(S_OK, other->shutdownApplicationContext());
    resetQuit(context_);
}

} // namespace jobs_testing
} // namespace vm
