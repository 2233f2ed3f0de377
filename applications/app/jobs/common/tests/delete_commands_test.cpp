// The delete and disable commands run, undone and redone through the main
// queue's history, so that the selection a component deletion makes is its
// child, over real component entries and a stand-in front end.
#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_services.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/common/select_scene_command.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/testing/test_ortho_projection.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

class Input final : public testing::FakeImageInputBase<Input> {};

// Serves the inputs a test puts in the vector and leaves the rest of the pipeline to the stub.
// Tests change the vector directly, so the count and the valid indices follow at once.
class InputsFrontEnd final : public testing::SfmPipelineStub<InputsFrontEnd> {
public:
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        // Leaves the output untouched when the index is past the end, so callers must look at the
        // result first.
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    std::vector<Holder<Input>> inputs;
};

// Hands out the same front end on every call. A test can therefore reach the inputs that the
// context works on through this object, even after the project has been started.
class FrontEndServices final : public AlignmentService {
public:
    HRESULT createSfmPipeline(IPropertySet*, ICoordinateSystemTable*, IControlPointStore*, IDiskCache*,
                              ISensorDatabase*, IMetadataCache*, ISfmPipeline** out) override
    {
        *out = Holder<ISfmPipeline>(frontEnd.get()).detach();
        return S_OK;
    }
    Holder<InputsFrontEnd> frontEnd{new InputsFrontEnd};
};

// Records application events in order. The two vectors are filled together, so index i of one
// belongs to index i of the other, and a test that clears only the codes breaks that pairing for
// later events.
class EventLog final : public ComObject<EventLog, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // Both ends of the range are included: 0x5013 is recorded, 0x5012 and 0x5030 are not. The
        // exact sequences the tests compare depend on this filter.
        if (code >= 0x5013 && code <= 0x5100 && code != 0x5030) {
            codes.push_back(code);
            // The pointer is kept as it came and may outlive what it points to. The tests compare
            // it with null and do not follow it.
            payloads.push_back(data);
        }
        return S_OK;
    }
    std::vector<std::uint32_t> codes;
    std::vector<void*> payloads;
};

class DeleteCommandsTest : public ::testing::Test {
protected:
    // The options must carry the interface and the services before the context is created from
    // them. The listener is added last, so starting the project leaves nothing in the log.
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.ui = &ui_;
        options.services = ContextServices::of(services_);
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        ASSERT_EQ(S_OK, context_->getTaskExecutor(main_.put()));
        ASSERT_EQ(S_OK, context_->addAppEventListener(events_.get()));
    }
    void TearDown() override
    {
        // The context is null when its creation failed in SetUp, since a failed ASSERT there still
        // leads here. The listener goes first so that the shutdown is not logged.
        if (context_) {
            (void)context_->removeAppEventListener(events_.get());
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }
    // Makes an entry over a fake component and appends it to the project. The entry is given its
    // component before it is added. The small number serves both as the entry's number and,
    // through idOf, as the component's id, which is how a model made for the same number finds
    // this entry.
    Holder<ComponentEntry> addEntry(std::uint32_t id, std::uint32_t cameras)
    {
        Holder<ComponentEntry> entry;
        EXPECT_EQ(S_OK, createComponentEntry(entry.put()));
        Holder<testing_support::FakeComponent> component(
            new testing_support::FakeComponent(testing_support::idOf(id), cameras));
        EXPECT_EQ(S_OK, entry->initComponentEntry(component.get(), id, {}));
        EXPECT_EQ(S_OK, context_->addComponent(entry.get(), -1));
        return entry;
    }
    // Builds a one-part model that names its component but does not insert it into an entry; the
    // tests do that. The counter gives each model its own id, the first from 0x1001 and the second
    // from 0x1002, so two models of one component stay distinguishable.
    Holder<IModelDocument> makeModel(std::uint32_t componentId)
    {
        testing::TestContainer stand;
        stand.id = testing_support::idOf(0x1000 + ++models_);
        stand.componentId = testing_support::idOf(componentId);
        stand.models.push_back(testing::TestPart{});
        Holder<IReconstruction> reconstruction;
        EXPECT_EQ(S_OK, testing::createTestReconstruction(stand, nullptr, reconstruction.put()));
        Holder<IModelDocument> model;
        EXPECT_EQ(S_OK, createModelDocument(context_->modelDocumentHost(), model.put(), reconstruction.get()));
        return model;
    }
    // Runs a command as the main queue does: executed into the history.
    void execute(IUndoableCommand* command)
    {
        // Cleared before the run, so the log afterwards holds what this command announced and
        // nothing from the test's preparation.
        events_->codes.clear();
        events_->payloads.clear();
        EXPECT_EQ(S_OK, main_->Enqueue(command));
        EXPECT_EQ(S_OK, main_->RunPending());
    }
    // Gives anything that was posted by mistake several chances to run before a test checks that
    // nothing changed. The results do not matter for that.
    void pump()
    {
        for (int i = 0; i < 4; ++i)
            (void)context_->pumpApplication();
    }
    // Index -1 asks for the current component, and null stands for none. The returned pointer
    // carries no reference, so it serves for comparison with entries the test itself holds.
    IComponentEntry* current()
    {
        Holder<IComponentEntry> entry;
        if (FAILED(context_->getComponent(-1, entry.put())))
            return nullptr;
        return entry.get();
    }

    // Members are destroyed in reverse order, so the interface and the services, which the context
    // was given by address, must stay declared before the holder of the context.
    HeadlessUiServices ui_;
    FrontEndServices services_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ITaskExecutor> main_;
    Holder<EventLog> events_{new EventLog};
    std::uint32_t models_ = 0;
};

// Runs delete, Undo, Redo and Undo for each relation between the current and the deleted
// component. The entry object is compared as well as its index, since an index alone could stay
// the same while naming another component.
TEST_F(DeleteCommandsTest, TheCurrentComponentFollowsTheDeletionAndUndoRestoresIt)
{
    struct Case {
        const char* name;
        std::int32_t current;
        std::int32_t deleted;
        std::int32_t currentAfter; // index into the entries made
    };
    // In the second case entry 1 is current and deleted, so the one before it takes over. In the
    // last, entry 0 has none before it, so entry 1 becomes current and moves to index 0.
    const Case cases[] = {
        {"an earlier one goes", 1, 0, 1},
        {"the current one goes", 1, 1, 0},
        {"a later one goes", 0, 1, 0},
        {"the current first one goes", 0, 0, 1},
    };
    for (const Case& c : cases) {
        // The last Undo of the previous case leaves two entries behind. Without clearing them the
        // indices in the table would not match the new entries.
        ASSERT_EQ(S_OK, context_->clearComponents());
        Holder<ComponentEntry> entries[2] = {addEntry(1, 5), addEntry(2, 7)};
        ASSERT_EQ(S_OK, context_->setCurrentComponent(entries[c.current].get()));
        Holder<IUndoableCommand> command;
        ASSERT_EQ(S_OK, createDeleteComponentCommand(command.put(), context_, c.deleted)) << c.name;
        execute(command.get());
        EXPECT_EQ(1, context_->getComponentCount()) << c.name;
        EXPECT_EQ(entries[c.currentAfter].get(), current()) << c.name;
        EXPECT_EQ(0, context_->indexOfComponent(entries[c.currentAfter].get())) << c.name;
        ASSERT_FALSE(events_->codes.empty()) << c.name;
        // Only the first event is compared, which leaves room for those that follow from the
        // change of current component.
        EXPECT_EQ(kAppEventComponentRemoved, events_->codes[0]) << c.name;

        events_->codes.clear();
        ASSERT_EQ(S_OK, main_->Undo()) << c.name;
        EXPECT_EQ(2, context_->getComponentCount()) << c.name;
        // The entry must return to its old place: a deleted entry 0 comes back at 0, ahead of the
        // one that stayed, not at the end.
        EXPECT_EQ(c.deleted, context_->indexOfComponent(entries[c.deleted].get())) << c.name;
        EXPECT_EQ(entries[c.current].get(), current()) << c.name;
        ASSERT_FALSE(events_->codes.empty()) << c.name;
        // The re-insertion has to be announced before any event about the current component.
        EXPECT_EQ(0x5013u, events_->codes[0]) << c.name;

        // Redo removes it again and makes the same choice.
        ASSERT_EQ(S_OK, main_->Redo()) << c.name;
        EXPECT_EQ(entries[c.currentAfter].get(), current()) << c.name;
        ASSERT_EQ(S_OK, main_->Undo()) << c.name;
    }
}

// With nothing left to take over, the current index becomes -1 and the lookup yields null. Undo
// has to restore the choice of current component as well as the entry.
TEST_F(DeleteCommandsTest, DeletingTheOnlyComponentLeavesNoneCurrentAndUndoesWhole)
{
    Holder<ComponentEntry> only = addEntry(1, 5);
    ASSERT_EQ(S_OK, context_->setCurrentComponent(only.get()));
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createDeleteComponentCommand(command.put(), context_, 0));
    ASSERT_EQ(S_OK, main_->Enqueue(command.get()));
    ASSERT_EQ(S_OK, main_->RunPending());
    EXPECT_EQ(0, context_->getComponentCount());
    EXPECT_EQ(-1, context_->currentComponentIndex());
    EXPECT_EQ(nullptr, current());
    // The deletion is in the history and can be undone: the component is
    // back and current again.
    ASSERT_TRUE(main_->CanUndo());
    ASSERT_EQ(S_OK, main_->Undo());
    EXPECT_EQ(1, context_->getComponentCount());
    EXPECT_EQ(only.get(), current());
    // An index that names no component makes no command.
    EXPECT_EQ(E_INVALIDARG, createDeleteComponentCommand(command.put(), context_, 1));
}

TEST_F(DeleteCommandsTest, DeletingTheActiveModelAnnouncesInOrderAndUndoPutsEverythingBack)
{
    Holder<ComponentEntry> entry = addEntry(3, 5);
    Holder<IModelDocument> first = makeModel(3);
    Holder<IModelDocument> second = makeModel(3);
    ASSERT_EQ(S_OK, entry->insertModel(first.get(), -1));
    ASSERT_EQ(S_OK, entry->insertModel(second.get(), -1));
    // The model is both the entry's selected one and the application's active item. These are
    // separate states, and the deletion must reset both and Undo restore both.
    entry->setSelectedModel(1);
    Holder<IComponentItem> item;
    ASSERT_EQ(S_OK, entry->getModel(1, item.put()));
    ASSERT_EQ(S_OK, context_->setActiveItem(item.get()));

    Holder<IUndoableCommand> command;
    // Without an entry, the one whose component carries the model's id.
    ASSERT_EQ(S_OK, createDeleteModelCommand(command.put(), context_, second.get(), nullptr));
    execute(command.get());
    EXPECT_EQ(1u, entry->getModelCount());
    EXPECT_EQ(-1, entry->getSelectedModel());
    // Starts as the null id and the result of the call is ignored, so a call that fails without
    // writing also counts as no active item.
    GUID active{};
    (void)context_->getActiveItemId(&active);
    EXPECT_EQ(GUID{}, active);
    // The active item is given up while the model is still in its entry, and the removal is
    // announced after that. The null payload of the first event says that nothing is active now.
    EXPECT_EQ((std::vector<std::uint32_t>{kAppEventActiveItemChanged, kAppEventModelRemoved}), events_->codes);
    EXPECT_EQ(nullptr, events_->payloads[0]);

    events_->codes.clear();
    ASSERT_EQ(S_OK, main_->Undo());
    EXPECT_EQ(2u, entry->getModelCount());
    EXPECT_EQ(1, entry->indexOfModel(second.get()));
    // Insertion alone would not bring this back, because the deletion had set it to -1.
    EXPECT_EQ(1, entry->getSelectedModel());
    GUID id{};
    second->getId(&id);
    (void)context_->getActiveItemId(&active);
    EXPECT_EQ(id, active);
    // The reverse order of the deletion: the model has to be in its entry again before it can be
    // announced as active.
    EXPECT_EQ((std::vector<std::uint32_t>{kAppEventModelAdded, kAppEventActiveItemChanged}), events_->codes);

    // A model no longer in its entry: Redo fails and changes nothing, and
    // its Undo inserts nothing.
    ASSERT_EQ(S_OK, main_->Redo());
    Holder<IUndoableCommand> again;
    // Creation succeeds although the model has already been removed, because its presence is
    // checked when the command runs. The command is called directly here, so it does not enter the
    // queue's history.
    ASSERT_EQ(S_OK, createDeleteModelCommand(again.put(), context_, second.get(), entry.get()));
    EXPECT_EQ(E_FAIL, again->Redo());
    // Undo after a failed Redo succeeds without doing anything. If it inserted the model, the
    // entry would gain one that this command never took out.
    EXPECT_EQ(S_OK, again->Undo());
    EXPECT_EQ(1u, entry->getModelCount());
    EXPECT_EQ(-1, entry->indexOfModel(second.get()));
}

TEST_F(DeleteCommandsTest, AnOrthoProjectionReturnsToItsIndexAndANotFoundOneIsNeverInsertedTwice)
{
    Holder<ComponentEntry> entry = addEntry(4, 5);
    // The process id in the name keeps test processes running at the same time out of each other's
    // folders.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("vm-delete-orthos-" + std::to_string(::getpid()));
    Holder<IFileDiskCache> store;
    ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16(folder.string()).c_str(), store.put()));
    // Closes the store before its folder is removed, and does so on every way out of the test,
    // including a failed ASSERT. It is declared after the store's holder, so the raw pointer is
    // still good when the destructor runs.
    struct Cleanup {
        IFileDiskCache* store;
        std::filesystem::path folder;
        ~Cleanup()
        {
            store->close();
            std::error_code ignored;
            // The overload with an error code reports a failed removal there instead of throwing,
            // which matters inside a destructor.
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup{store.get(), folder};
    IFileDiskCache* cache = store.get();
    Holder<IOrthoDocument> orthos[2];
    for (int i = 0; i < 2; ++i) {
        Holder<IOrthoProjection> projection;
        ASSERT_EQ(S_OK, testing::makeTestOrthoProjection(testing_support::idOf(0x2000 + i), testing_support::idOf(9), 1,
                                                         cache, projection.put()));
        Holder<IOrthoParameters> settings;
        ASSERT_EQ(S_OK, createDefaultOrthoParameters(settings.put()));
        Holder<IReconstructionRegion> region;
        // The region is derived from the projection, so the projection has to be made first; the
        // document then takes both.
        ASSERT_EQ(S_OK, createRegionFromProjection(projection.get(), region.put()));
        ASSERT_EQ(S_OK, createOrthoDocument(context_->orthoDocumentHost(), orthos[i].put(), settings.get(),
                                            region.get(), projection.get()));
        // Index -1 appends, so the array index and the position in the entry agree.
        ASSERT_EQ(S_OK, entry->insertOrtho(orthos[i].get(), -1));
    }
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createDeleteOrthoProjectionCommand(command.put(), context_, entry.get(), orthos[0].get()));
    execute(command.get());
    EXPECT_EQ(1u, entry->getOrthoProjectionCount());
    EXPECT_EQ(std::vector<std::uint32_t>{kAppEventOrthoRemoved}, events_->codes);
    events_->codes.clear();
    ASSERT_EQ(S_OK, main_->Undo());
    // Position 0 again, in front of the projection that stayed. Appending would have put it at 1.
    EXPECT_EQ(0, entry->indexOfOrtho(orthos[0].get()));
    EXPECT_EQ(std::vector<std::uint32_t>{kAppEventOrthoAdded}, events_->codes);

    Holder<IUndoableCommand> stale;
    ASSERT_EQ(S_OK, createDeleteOrthoProjectionCommand(stale.put(), context_, entry.get(), orthos[1].get()));
    // Takes the projection out behind the command's back, after the command was made for it. Redo
    // then finds nothing to remove and fails, and the Undo after it must leave the count at 1.
    ASSERT_TRUE(entry->removeOrtho(1));
    EXPECT_EQ(E_FAIL, stale->Redo());
    EXPECT_EQ(S_OK, stale->Undo());
    EXPECT_EQ(1u, entry->getOrthoProjectionCount());
}

// Despite its name the image command removes nothing: it sets or clears bit 0 of the input's
// flags. The other bits must survive, so whole words are compared.
TEST_F(DeleteCommandsTest, DisablingAnInputSetsOnlyTheDisabledBitAndUndoRestoresTheWord)
{
    Holder<Input> input;
    ASSERT_EQ(S_OK, (createObject<Input, Input>(input.put(), u"a.jpg")));
    input->flags = 0x246; // ignored, locked, bit 1 and 0x200
    services_.frontEnd->inputs.push_back(input);
    struct Case {
        const char* name;
        std::uint32_t before;
        bool enable;
        std::uint32_t after;
    };
    // 0x246 has bit 0 clear, so disabling gives 0x247 and enabling leads back to 0x246. The third
    // case asks for the state the input is already in.
    const Case cases[] = {
        {"disable", 0x246, false, 0x247},
        {"enable", 0x247, true, 0x246},
        {"disable a disabled input", 0x247, false, 0x247},
    };
    for (const Case& c : cases) {
        input->flags = c.before;
        Holder<IUndoableCommand> command;
        ASSERT_EQ(S_OK, createDeleteImageCommand(command.put(), context_, 0, c.enable));
        execute(command.get());
        EXPECT_EQ(c.after, input->flags) << c.name;
        EXPECT_EQ(std::vector<std::uint32_t>{kAppEventInputsChanged}, events_->codes) << c.name;
        // In the third case the word was 0x247 before and after the command, yet Undo gives 0x246,
        // because it clears the bit without remembering the earlier word.
        ASSERT_EQ(S_OK, main_->Undo()) << c.name;
        // Undo applies the opposite, which for an input already in the
        // asked state is the other state.
        EXPECT_EQ(c.enable ? (c.before | 1u) : (c.before & ~1u), input->flags) << c.name;
    }
    // Past the inputs: nothing changes either way.
    Holder<IUndoableCommand> far;
    // There is one input, so index 1 is past the end. The command is still created, and Redo and
    // Undo each report the bad index.
    ASSERT_EQ(S_OK, createDeleteImageCommand(far.put(), context_, 1, false));
    EXPECT_EQ(E_INVALIDARG, far->Redo());
    EXPECT_EQ(E_INVALIDARG, far->Undo());
}

// Each command reads a few of the services: a set without one of them is
// refused as a missing context was, with no command made, and a post
// refuses a set without the queues.
TEST_F(DeleteCommandsTest, ASetWithoutAServiceTheCommandReadsIsRefused)
{
    // The entry, the model and the input are all valid, so a missing service is the one reason
    // left for a command to be refused.
    const Holder<ComponentEntry> entry = addEntry(1, 3);
    const Holder<IModelDocument> model = makeModel(1);
    ASSERT_EQ(S_OK, entry->insertModel(model.get(), -1));
    Holder<Input> input;
    ASSERT_EQ(S_OK, (createObject<Input, Input>(input.put(), u"a.jpg")));
    services_.frontEnd->inputs.push_back(input);
    using Make = HRESULT (*)(IUndoableCommand**, const AppServices&, IComponentEntry*, IModelDocument*);
    using Drop = void (*)(AppServices&);
    // Each of these removes one service from a set. They capture nothing, which lets them convert
    // to the plain function pointer type.
    const Drop stores = [](AppServices& s) { s.stores = nullptr; };
    const Drop events = [](AppServices& s) { s.events = nullptr; };
    const Drop project = [](AppServices& s) { s.project = nullptr; };
    const Drop shell = [](AppServices& s) { s.shell = nullptr; };
    const Drop components = [](AppServices& s) { s.components = nullptr; };
    const Drop views = [](AppServices& s) { s.views = nullptr; };
    struct Case {
        const char* name;
        Make make;
        std::vector<Drop> read;
    };
    // Lists for each command the services it cannot be made without. A command that starts to read
    // another service needs it added here.
    const Case cases[] = {
        {"image",
         [](IUndoableCommand** out, const AppServices& s, IComponentEntry*, IModelDocument*) {
             return createDeleteImageCommand(out, s, 0, false);
         },
         {stores, events, project, shell}},
        {"model",
         [](IUndoableCommand** out, const AppServices& s, IComponentEntry* e, IModelDocument* m) {
             return createDeleteModelCommand(out, s, m, e);
         },
         {components, events, views}},
        {"component",
         [](IUndoableCommand** out, const AppServices& s, IComponentEntry*, IModelDocument*) {
             return createDeleteComponentCommand(out, s, 0);
         },
         {components, events, project}},
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < c.read.size(); ++i) {
            // A new full set each time, so exactly one service is missing in each attempt.
            AppServices partial(context_);
            c.read[i](partial);
            Holder<IUndoableCommand> command;
            EXPECT_EQ(E_INVALIDARG, c.make(command.put(), partial, entry.get(), model.get())) << c.name << " " << i;
            EXPECT_FALSE(command) << c.name << " " << i;
        }
        // The counterpart to the refusals: the same arguments with the full set do make a command.
        Holder<IUndoableCommand> command;
        EXPECT_EQ(S_OK, c.make(command.put(), AppServices(context_), entry.get(), model.get())) << c.name;
    }
    // Creating a command does not need the queues, but posting one does, so the post functions are
    // tried with only the queues missing.
    AppServices noQueues(context_);
    noQueues.queues = nullptr;
    EXPECT_EQ(E_INVALIDARG, postDeleteImageCommand(noQueues, 0, false));
    EXPECT_EQ(E_INVALIDARG, postDeleteModelCommand(noQueues, model.get(), entry.get()));
    EXPECT_EQ(E_INVALIDARG, postSelectSceneCommand(entry.get(), noQueues, 1, 1, nullptr, nullptr));
    // Nothing was posted: the input and the model are as they were.
    pump();
    EXPECT_EQ(0u, input->flags & kInputDisabled);
    EXPECT_EQ(1u, entry->getModelCount());
}

} // namespace
} // namespace vm
