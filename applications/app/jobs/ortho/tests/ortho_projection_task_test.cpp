// The ortho projection task's set-up (the model it finds, the parameters
// it writes back, the model selection it keeps), the rename command, the
// removal group and the recalculation that removes old projections only
// after a successful job.
#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/app/jobs/ortho/ortho_projection_task.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/document/component/component.h"
#include "applications/document/model/model_document.h"
#include "applications/document/ortho/testing/test_ortho_projection.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

// Checks the ortho projection task and its commands against an application context that holds one
// component and one model named "relief". SetUp builds these with a region and a parameter record;
// tests alter the record and pass it to the task creator, while tests of existing projections
// first call addOrthos. Commands whose history matters go through execute(), which queues them on
// the context's executor and drains the queue, so their effect is visible on return and Undo can
// follow. The current model selection is not a member of the fixture, so TearDown resets it
// separately.
class OrthoProjectionTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        // holder_ owns the context; context_ is a borrowed pointer to the same object under its
        // concrete type. It stays null if creation fails, and TearDown relies on that.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        Holder<IComponent> component;
        ASSERT_EQ(S_OK, createEmptyComponent(component.put()));
        GUID componentId{};
        ASSERT_EQ(S_OK, component->getId(&componentId));
        ASSERT_EQ(S_OK, createComponentEntry(entry_.put()));
        ASSERT_EQ(S_OK, entry_->initComponentEntry(component.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry_.get(), -1));
        ASSERT_EQ(S_OK, context_->setCurrentComponent(entry_.get()));
        // The reconstruction is made for the component's own id, so the model inserted below
        // belongs to the component it goes into.
        testing::TestContainer stand = testing::testContent(componentId, 0, 0);
        Holder<IReconstruction> reconstruction;
        ASSERT_EQ(S_OK, testing::createTestReconstruction(stand, nullptr, reconstruction.put()));
        ASSERT_EQ(S_OK, createModelDocument(context_->modelDocumentHost(), model_.put(), reconstruction.get()));
        // Tests find the model by this exact name, and addOrthos writes it into the stored
        // settings of each projection.
        ASSERT_EQ(S_OK, model_->setName(u"relief"));
        ASSERT_EQ(S_OK, entry_->insertModel(model_.get(), -1));

        RegionBlock block{};
        block.widthHeightDepth[0] = block.widthHeightDepth[1] = block.widthHeightDepth[2] = 4;
        const double centre[3] = {0, 0, 0};
        ASSERT_EQ(S_OK, createRegionRecord(region_.put(), block, centre, SimilarityTransform::identity()));
        ASSERT_EQ(S_OK, createDefaultOrthoParameters(parameters_.put()));
        // The raster needs a non-zero size before a task can be created; one test sets the width
        // to 0 to see the refusal.
        parameters_->getRecord()->width = 64;
        parameters_->getRecord()->height = 48;
    }
    void TearDown() override
    {
        // The reset takes no context, so the selection is not tied to this fixture's context. A
        // selection left by one test could otherwise reach the next one in the same process.
        testing::resetCurrentModelSelection();
        // The test's references to the documents go first, so that it holds none of them while the
        // context shuts down.
        orthos_.clear();
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the context may not
        // exist here.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        // Only tests that called addOrthos have a cache. It is closed before its folder is
        // deleted, and the error_code overload keeps a failed deletion from throwing out of
        // TearDown.
        if (cache_) {
            cache_->close();
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    // `count` ortho projections of the model named "A", "B", ... in the
    // entry, their ids in `ids_`.
    void addOrthos(int count)
    {
        // The process id in the folder name keeps test processes that run at the same time from
        // sharing a cache folder.
        folder_ = std::filesystem::temp_directory_path() / ("vm-ortho-commands-" + std::to_string(::getpid()));
        ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16(folder_.string()).c_str(), cache_.put()));
        GUID modelId{};
        model_->getId(&modelId);
        for (int i = 0; i < count; ++i) {
            GUID id{};
            // Projection ids run 0x7000, 0x7001 and so on. They identify the projection data and
            // are not the document ids that the commands take.
            id.Data1 = 0x7000u + static_cast<std::uint32_t>(i);
            Holder<IOrthoProjection> projection;
            ASSERT_EQ(S_OK, testing::makeTestOrthoProjection(id, modelId, 1, cache_.get(), projection.put()));
            Holder<IOrthoParameters> settings;
            ASSERT_EQ(S_OK, createDefaultOrthoParameters(settings.put()));
            ASSERT_EQ(S_OK, setString(settings->getRecord()->modelName, u"relief"));
            settings->getRecord()->width = 64;
            settings->getRecord()->height = 48;
            // Set on purpose: the recalculation test reads this flag back afterwards to see that
            // the stored settings were left alone.
            settings->getRecord()->bEmpty = true;
            Holder<IReconstructionRegion> region;
            ASSERT_EQ(S_OK, createRegionFromProjection(projection.get(), region.put()));
            Holder<IOrthoDocument> ortho;
            ASSERT_EQ(S_OK, createOrthoDocument(context_->orthoDocumentHost(), ortho.put(), settings.get(),
                                                region.get(), projection.get()));
            // A one-letter name with its terminator: i = 0 gives "A", i = 2 gives "C".
            const char16_t name[2] = {static_cast<char16_t>(u'A' + i), 0};
            ASSERT_EQ(S_OK, ortho->setName(name));
            ASSERT_EQ(S_OK, entry_->insertOrtho(ortho.get(), -1));
            GUID documentId{};
            ortho->getId(&documentId);
            // The set-based commands look documents up by this id. ids_, orthos_ and the letters
            // share one index, so ids_[1] is "B".
            ids_.push_back(documentId);
            orthos_.push_back(ortho);
        }
    }
    // Uses EXPECT rather than ASSERT because a fatal GoogleTest assertion can only be used in a
    // function that returns void.
    Holder<IDocumentSet> setOf(const std::vector<GUID>& ids)
    {
        Holder<IDocumentSet> set;
        EXPECT_EQ(S_OK, createDocumentSet(set.put()));
        EXPECT_EQ(S_OK, fillDocumentSet(set.get(), static_cast<std::uint32_t>(ids.size()), ids.data()));
        return set;
    }
    // The names in the entry's order.
    std::vector<std::u16string> names()
    {
        std::vector<std::u16string> out;
        for (std::uint32_t i = 0; i < entry_->getOrthoProjectionCount(); ++i) {
            Holder<IOrthoDocument> ortho;
            EXPECT_EQ(S_OK, entry_->getOrthoDocument(i, ortho.put()));
            // A null name becomes an empty string, since constructing a u16string from a null
            // pointer is undefined.
            out.emplace_back(ortho->getName() ? ortho->getName() : u"");
        }
        return out;
    }
    // The names the set's walk meets, in that order.
    std::vector<std::u16string> namesInSetOrder(IDocumentSet* set)
    {
        std::vector<std::u16string> out;
        DocumentSetIterator it;
        // The iterator carries its own table: begin() places it on the first node, next() advances
        // it, and a null node ends the walk. The node's key is the document id.
        for (set->begin(it); it.node; it.table->next(it)) {
            Holder<IComponentEntry> entry;
            Holder<IOrthoDocument> ortho;
            EXPECT_EQ(S_OK, findOrthoDocumentById(context_, it.node->key, entry.put(), ortho.put()));
            // An id that no longer leads to a document shows as "?", so a mismatch is visible in
            // the comparison instead of dereferencing null.
            out.emplace_back(ortho ? ortho->getName() : u"?");
        }
        return out;
    }
    // Fetches the executor on first use and keeps it, so that Enqueue, RunPending, Undo and Redo
    // in a test all act on the same one.
    Holder<ITaskExecutor>& main()
    {
        if (!main_) {
            EXPECT_EQ(S_OK, context_->getTaskExecutor(main_.put()));
        }
        return main_;
    }
    void execute(IUndoableCommand* command)
    {
        // Enqueue only queues the command; RunPending carries it out before this helper returns.
        // Without the second call the checks that follow would see the old state.
        EXPECT_EQ(S_OK, main()->Enqueue(command));
        EXPECT_EQ(S_OK, main()->RunPending());
    }
    // The view does not own its characters: use it only while the holder keeps the same string. A
    // null string gives an empty view.
    static std::u16string_view text(const StringHolder& s)
    {
        return stringText(s) ? std::u16string_view(stringText(s)) : std::u16string_view();
    }

    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ComponentEntry> entry_;
    Holder<IModelDocument> model_;
    Holder<IReconstructionRegion> region_;
    Holder<IOrthoParameters> parameters_;
    std::filesystem::path folder_;
    Holder<IFileDiskCache> cache_;
    Holder<ITaskExecutor> main_;
    std::vector<GUID> ids_;
    std::vector<Holder<IOrthoDocument>> orthos_;
};

// Records ortho change events and lets other codes pass, so unrelated notifications do not disturb
// the counts. Both vectors grow together, one element per event. The data pointers are kept raw
// and are meant for comparing, not for dereferencing.
class EventCodes final : public ComObject<EventCodes, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kAppEventOrthoChanged) {
            codes.push_back(code);
            data_.push_back(data);
        }
        return S_OK;
    }
    std::vector<std::uint32_t> codes;
    std::vector<void*> data_;
};

// A job whose result is given, and a command that counts its runs.
class FixedTask final : public ComObject<FixedTask, ITask> {
public:
    HRESULT init(HRESULT result)
    {
        result_ = result;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ++runs;
        return result_;
    }
    int runs = 0;

private:
    HRESULT result_ = S_OK;
};

// Only Invoke counts; Undo and Redo succeed without a trace. runs therefore tells how often the
// command was carried out for the first time, not how often it was replayed.
class CountingCommand final : public UndoableCommandObject<CountingCommand> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ++runs;
        return S_OK;
    }
    HRESULT Undo() override { return S_OK; }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"counting"); }
    int runs = 0;
};

TEST_F(OrthoProjectionTaskTest, MissingInputsAndModelsAreRefused)
{
    Holder<ITask> task;
    // Absent arguments give E_UNEXPECTED, while a model that cannot be found gives E_FAIL, so a
    // caller can tell the two apart.
    EXPECT_EQ(E_UNEXPECTED, createOrthoProjectionTask(task.put(), context_, nullptr, region_.get()));
    EXPECT_EQ(E_UNEXPECTED, createOrthoProjectionTask(task.put(), context_, parameters_.get(), nullptr));
    ASSERT_EQ(S_OK, setString(parameters_->getRecord()->modelName, u"missing"));
    EXPECT_EQ(E_FAIL, createOrthoProjectionTask(task.put(), context_, parameters_.get(), region_.get()));
    // "selected" without an active item.
    ASSERT_EQ(S_OK, setString(parameters_->getRecord()->modelName, u"selected"));
    EXPECT_EQ(E_FAIL, createOrthoProjectionTask(task.put(), context_, parameters_.get(), region_.get()));
    // The same holder went through all four calls, so this shows that no refusal leaves a task
    // behind.
    EXPECT_FALSE(task);
}

TEST_F(OrthoProjectionTaskTest, TheModelIsFoundByNameOrAsTheActiveItem)
{
    Holder<ITask> task;
    ASSERT_EQ(S_OK, setString(parameters_->getRecord()->modelName, u"relief"));
    EXPECT_EQ(S_OK, createOrthoProjectionTask(task.put(), context_, parameters_.get(), region_.get()));

    Holder<IComponentItem> item;
    ASSERT_EQ(S_OK, entry_->getModel(0, item.put()));
    // "selected" resolves through the context's active item, so the entry's item for the model has
    // to be made active before the task is created.
    ASSERT_EQ(S_OK, context_->setActiveItem(item.get()));
    ASSERT_EQ(S_OK, setString(parameters_->getRecord()->modelName, u"selected"));
    task.reset();
    EXPECT_EQ(S_OK, createOrthoProjectionTask(task.put(), context_, parameters_.get(), region_.get()));
    // Creating the task writes the resolved model back into the caller's record: the placeholder
    // "selected" is replaced by the model's name, and modelGuid by its id.
    EXPECT_EQ(text(parameters_->getRecord()->modelName), u"relief");
    GUID id{};
    // The model's getId reports success as a true value, unlike the component's getId, which
    // returns S_OK. Comparing this one with S_OK would invert the check.
    ASSERT_TRUE(model_->getId(&id));
    EXPECT_EQ(0, std::memcmp(&id, &parameters_->getRecord()->modelGuid, sizeof id));

    // The id found first, whatever the name says.
    ASSERT_EQ(S_OK, setString(parameters_->getRecord()->modelName, u"another"));
    // This depends on the step before it, which left the model's id in modelGuid. No model is
    // called "another", so creation can succeed only through that id.
    task.reset();
    EXPECT_EQ(S_OK, createOrthoProjectionTask(task.put(), context_, parameters_.get(), region_.get()));
    // A raster of no pixels cannot make a frame.
    parameters_->getRecord()->width = 0;
    task.reset();
    EXPECT_EQ(E_INVALIDARG, createOrthoProjectionTask(task.put(), context_, parameters_.get(), region_.get()));
}

TEST_F(OrthoProjectionTaskTest, TheSetUpKeepsTheSelectionOfItsOwnModelOnly)
{
    // A selection scoped to the model, made current before the set-up and
    // dropped right after it: the run must not depend on the later state.
    GUID modelId{};
    model_->getId(&modelId);
    const std::uint32_t picked[] = {1, 2};
    Holder<ICameraSet> mine;
    // The third id argument is the scope: the set says not just which vertices are picked but in
    // which model.
    ASSERT_EQ(S_OK, createIdSet(mine.put(), 2, picked, modelId));
    Holder<IUndoableCommand> select;
    ASSERT_EQ(S_OK, createSetVertexSelectionCommand(select.put(), mine.get()));
    execute(select.get());
    ASSERT_EQ(S_OK, setString(parameters_->getRecord()->modelName, u"relief"));

    struct Case {
        // Goes into the record's bEmpty before the task is created.
        bool wholeRegion;
        GUID scope;
        bool kept;
    };
    GUID other = modelId;
    // Flipping the low 16 bits of Data1 gives an id that is certain to differ from the model's.
    other.Data1 ^= 0xFFFF;
    // The selection is kept only in the first case, a partial region with the model's own scope.
    // The second fails on the region although the scope matches, and the third on the scope
    // although the region is partial.
    const Case cases[] = {{false, modelId, true}, {true, modelId, false}, {false, other, false}};
    for (const Case& c : cases) {
        Holder<ICameraSet> selection;
        ASSERT_EQ(S_OK, createIdSet(selection.put(), 2, picked, c.scope));
        Holder<IUndoableCommand> command;
        ASSERT_EQ(S_OK, createSetVertexSelectionCommand(command.put(), selection.get()));
        execute(command.get());
        parameters_->getRecord()->bEmpty = c.wholeRegion;
        Holder<ITask> task;
        ASSERT_EQ(S_OK, createOrthoProjectionTask(task.put(), context_, parameters_.get(), region_.get()));
        // Has to come after creation and before the check: what orthoTaskSelection returns now is
        // what the task itself took hold of, not the current selection.
        testing::resetCurrentModelSelection();
        ISelectionSet* kept = testing::orthoTaskSelection(task.get());
        EXPECT_EQ(kept != nullptr, c.kept);
        // A projection added unprocessed draws no layers until it is rendered.
        EXPECT_EQ(testing::orthoTaskDrawsLayers(task.get()), !c.wholeRegion);
        if (c.kept) {
            // The pointers are compared, so the task has to hold the very set that was made
            // current, not an equal copy.
            EXPECT_EQ(kept, static_cast<ISelectionSet*>(selection.get()));
        }
    }
}

TEST_F(OrthoProjectionTaskTest, RenamingNumbersASetAndUndoRestoresTheNames)
{
    addOrthos(3);
    Holder<EventCodes> events(new EventCodes);
    ASSERT_EQ(S_OK, context_->addAppEventListener(events.get()));
    const Holder<IDocumentSet> all = setOf(ids_);
    struct Case {
        const char16_t* text; // null: a number value
        std::vector<GUID> ids;
        std::vector<std::u16string> expected; // in the set's order
    };
    // Three targets get "Ridge 1" to "Ridge 3", but a single target gets the plain "Ridge". The
    // default name is numbered even for one target: the number value 7 is not used as text and
    // gives "Ortho projection 1".
    const std::vector<Case> cases = {
        {u"Ridge", ids_, {u"Ridge 1", u"Ridge 2", u"Ridge 3"}},
        {u"Ridge", {ids_[1]}, {u"Ridge"}},
        {u"", ids_, {u"Ortho projection 1", u"Ortho projection 2", u"Ortho projection 3"}},
        {nullptr, {ids_[2]}, {u"Ortho projection 1"}},
    };
    for (const Case& c : cases) {
        const Holder<IDocumentSet> set = setOf(c.ids);
        PropertyValue value;
        if (c.text)
            ASSERT_EQ(S_OK, value.setText(c.text));
        else
            ASSERT_EQ(S_OK, value.setInt32(7));
        Holder<IUndoableCommand> command;
        ASSERT_EQ(S_OK,
                  createEditOrthoProjectionCommand(command.put(), context_, set.get(), kOrthoNameProperty, &value));
        // Each case counts its own events, so those of the case before are dropped first.
        events->codes.clear();
        execute(command.get());
        // Numbers are handed out along the set's walk, which need not match the entry's order, so
        // the new names are read through the set. The restored names below are read in the entry's
        // order.
        EXPECT_EQ(namesInSetOrder(set.get()), c.expected);
        ASSERT_EQ(S_OK, main()->Undo());
        EXPECT_EQ(names(), (std::vector<std::u16string>{u"A", u"B", u"C"}));
        ASSERT_EQ(S_OK, main()->Redo());
        EXPECT_EQ(namesInSetOrder(set.get()), c.expected);
        // Undoing once more puts "A", "B", "C" back, so the next case starts from the same names.
        ASSERT_EQ(S_OK, main()->Undo());
        // Four events for execute, undo, redo and undo: each step announces itself once, whether
        // it renames one projection or three.
        EXPECT_EQ((std::vector<std::uint32_t>(4, kAppEventOrthoChanged)), events->codes);
    }

    // Another property changes nothing but is still announced with the set.
    PropertyValue value;
    ASSERT_EQ(S_OK, value.setText(u"Ridge"));
    Holder<IUndoableCommand> width;
    ASSERT_EQ(S_OK, createEditOrthoProjectionCommand(width.put(), context_, all.get(), 2, &value));
    events->codes.clear();
    events->data_.clear();
    // Called on the command directly, without the executor, so the effect of this one step can be
    // seen by itself.
    EXPECT_EQ(S_OK, width->Redo());
    EXPECT_EQ(names(), (std::vector<std::u16string>{u"A", u"B", u"C"}));
    // The event's data is the set pointer as IDocumentSet. The cast matters because pointers to
    // different bases of one object can differ once they are turned into void pointers.
    EXPECT_EQ(std::vector<void*>{static_cast<IDocumentSet*>(all.get())}, events->data_);

    // A projection gone since: the first missing one fails the step.
    Holder<IUndoableCommand> stale;
    // Creation succeeds while all three projections exist. The one at index 0 is removed
    // afterwards, so the failure shows that ids are looked up when the step runs.
    ASSERT_EQ(S_OK, createEditOrthoProjectionCommand(stale.put(), context_, all.get(), kOrthoNameProperty, &value));
    ASSERT_TRUE(entry_->removeOrtho(0));
    EXPECT_EQ(E_FAIL, stale->Redo());
    Holder<IUndoableCommand> none;
    EXPECT_EQ(E_INVALIDARG, createEditOrthoProjectionCommand(none.put(), context_, nullptr, 1, &value));
    EXPECT_EQ(E_INVALIDARG, createEditOrthoProjectionCommand(none.put(), context_, all.get(), 1, nullptr));
    (void)context_->removeAppEventListener(events.get());
}

TEST_F(OrthoProjectionTaskTest, TheRemovalGroupIsOneUndoStepAndSkipsUnknownIds)
{
    addOrthos(3);
    GUID unknown{};
    unknown.Data1 = 0xDEAD;
    // The unknown id lies between two known ones, so the count of 2 shows that it is passed over
    // without ending the build.
    const Holder<IDocumentSet> set = setOf({ids_[0], unknown, ids_[2]});
    Holder<ICommandGroup> group;
    ASSERT_EQ(S_OK, buildOrthoRemovalGroup(context_, set.get(), group.put()));
    EXPECT_EQ(2u, group->GetCount());
    StringHolder name;
    ASSERT_EQ(S_OK, group->GetName(name.put()));
    EXPECT_EQ(text(name), u"opDelCmdSeq");
    execute(group.get());
    EXPECT_EQ(names(), std::vector<std::u16string>{u"B"});
    // One Undo brings back both projections, each in its old place: "A" before "B" and "C" after
    // it.
    ASSERT_EQ(S_OK, main()->Undo());
    EXPECT_EQ(names(), (std::vector<std::u16string>{u"A", u"B", u"C"}));

    // Nothing found: an empty group, not a failure.
    const Holder<IDocumentSet> nothing = setOf({unknown});
    Holder<ICommandGroup> empty;
    ASSERT_EQ(S_OK, buildOrthoRemovalGroup(context_, nothing.get(), empty.put()));
    EXPECT_EQ(0u, empty->GetCount());
}

TEST_F(OrthoProjectionTaskTest, TheRemovalIsSubmittedOnlyAfterASuccessfulJob)
{
    // Covers success, cancellation and failure; both E_ABORT and E_FAIL must hold the removal
    // back.
    for (const HRESULT jobResult : {S_OK, E_ABORT, E_FAIL}) {
        Holder<FixedTask> job;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ(S_OK, (createObject<FixedTask, FixedTask>(job.put(), jobResult)));
        Holder<CountingCommand> removal(new CountingCommand);
        Holder<ITask> task;
        ASSERT_EQ(S_OK, createJobThenCommandTask(task.put(), context_, job.get(), removal.get()));
        EXPECT_EQ(jobResult, task->Invoke(0, nullptr));
        // A successful job only submits the command to the executor, so the queue has to be
        // drained before its runs are counted. After a failed job there is nothing to run, and the
        // call still returns S_OK.
        EXPECT_EQ(S_OK, main()->RunPending());
        EXPECT_EQ(1, job->runs);
        EXPECT_EQ(SUCCEEDED(jobResult) ? 1 : 0, removal->runs) << std::hex << jobResult;
    }
}

TEST_F(OrthoProjectionTaskTest, RecalculationMakesOneStepPerProjectionAndKeepsTheOldOnesWhenItFails)
{
    addOrthos(3);
    GUID unknown{};
    unknown.Data1 = 0xBEEF;
    std::vector<GUID> selected = ids_;
    selected.push_back(unknown);
    const Holder<IDocumentSet> set = setOf(selected);
    Holder<ITaskSequence> job;
    ASSERT_EQ(S_OK, buildOrthoRecalculationJob(context_, set.get(), job.put()));
    // Four ids go in and three steps come out, as the unknown one gets no step.
    EXPECT_EQ(3u, job->stepCount());

    // The test model has nothing to project, so every calculation fails:
    // the old projections stay, and nothing reached the history.
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createOrthoRecalculationTask(task.put(), context_, set.get()));
    EXPECT_TRUE(FAILED(task->Invoke(0, nullptr)));
    // Drains the queue so that a removal submitted by mistake would take effect here and show up
    // in the names below.
    EXPECT_EQ(S_OK, main()->RunPending());
    EXPECT_EQ(names(), (std::vector<std::u16string>{u"A", u"B", u"C"}));
    EXPECT_EQ(3u, entry_->getOrthoProjectionCount());
    // Each copy projects from the model whatever the stored flag says.
    for (const Holder<IOrthoDocument>& ortho : orthos_) {
        Holder<IOrthoParameters> stored;
        ASSERT_EQ(S_OK, ortho->getExportSettings(stored.put()));
        // addOrthos set this flag, and it still reads true after the run, so the job did not write
        // its own choice back into the stored settings.
        EXPECT_TRUE(stored->getRecord()->bEmpty);
    }
}

} // namespace
} // namespace vm
