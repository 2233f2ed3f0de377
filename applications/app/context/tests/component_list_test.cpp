/*
 * Exercises the context's component list: where entries are inserted, which one is current, how
 * entries and items are looked up, and what is announced to listeners. Each test calls start()
 * first, fills the list with fake entries, and then reads the outcome from the return codes, the
 * listener's events, the scenes selected through the services or the calls an entry recorded. The
 * current component is kept as an index, so insertions may shift it and it can point past the end.
 * Two tests let another thread use the list at the same time, which works only if the list is
 * locked while it changes and unlocked while it announces.
 */
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/entity_kinds.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/core/entities/id_set_entity.h"
#include "applications/document/model/tests/model_test_support.h"

#include <thread>

namespace vm {
namespace {

using namespace testing_support;

using ContextComponentListTest = ProjectContextFixture;

std::int32_t indexOf(ApplicationContext* context, IComponentEntry* entry) { return context->indexOfComponent(entry); }

TEST_F(ContextComponentListTest, InsertionIndicesAreClampedAndTheFirstEntryBecomesCurrent)
{
    start();
    Holder<IComponentEntry> out;
    // For reading, a negative index is an error; for adding, further down, it means the end.
    EXPECT_EQ(context->getComponent(-1, out.put()), E_INVALIDARG);
    auto a = makeEntry(u"a");
    auto b = makeEntry(u"b");
    auto c = makeEntry(u"c");
    auto d = makeEntry(u"d");
    auto e = makeEntry(u"e");
    struct Step {
        FakeEntry* entry;
        std::int32_t index;
        std::int32_t expectedIndex;
    };
    // A negative index or one past the end appends: -1 into the empty list gives 0, 99 with two
    // entries gives 2, and -7 with three gives 3. With four entries, 4 is exactly the end and
    // needs no clamping.
    const Step steps[] = {{a.get(), -1, 0}, {b.get(), -1, 1}, {c.get(), 99, 2}, {d.get(), -7, 3}, {e.get(), 4, 4}};
    std::vector<std::uint32_t> announced;
    listener->onEvent = [&](std::uint32_t code, void* data) {
        // The event's data points to the index at which the entry really landed, not to the one
        // asked for.
        if (code == kAppEventComponentAdded)
            announced.push_back(*static_cast<std::uint32_t*>(data));
    };
    for (const Step& step : steps) {
        ASSERT_EQ(context->addComponent(step.entry, step.index), S_OK);
        EXPECT_EQ(indexOf(context, step.entry), step.expectedIndex);
    }
    EXPECT_EQ(announced, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(context->getComponentCount(), 5);
    // Only the first entry landed on the current index.
    EXPECT_EQ(services.selectedScenes, (std::vector<IComponentEntry*>{a.get()}));
    ASSERT_EQ(context->getCurrentComponent(out.put()), S_OK);
    EXPECT_EQ(out.get(), a.get());
    EXPECT_EQ(context->getComponent(5, out.put()), E_INVALIDARG);
    EXPECT_EQ(context->getComponent(0, nullptr), E_POINTER);
    EXPECT_EQ(context->addComponent(nullptr, -1), E_INVALIDARG);
    // An entry that was never added is reported by index -1, not by an error code.
    EXPECT_EQ(context->indexOfComponent(makeEntry(u"x").get()), -1);

    ASSERT_EQ(context->clearComponents(), S_OK);
    EXPECT_EQ(context->getComponentCount(), 0);
    // Clearing drops the list's reference and leaves only the one the test holds.
    EXPECT_EQ(a->references(), 1);
}

TEST_F(ContextComponentListTest, CurrentComponentStaysTheSameWhenAnEntryIsInsertedBeforeIt)
{
    start();
    auto a = makeEntry(u"a");
    auto b = makeEntry(u"b");
    auto c = makeEntry(u"c");
    for (FakeEntry* entry : {a.get(), b.get(), c.get()})
        ASSERT_EQ(context->addComponent(entry, -1), S_OK);
    ASSERT_EQ(context->setCurrentComponent(b.get()), S_OK);
    // Only an entry of the list can become current; the failed call leaves b in place, as the next
    // steps rely on.
    EXPECT_EQ(context->setCurrentComponent(makeEntry(u"stranger").get()), E_INVALIDARG);

    auto before = makeEntry(u"before");
    // The list becomes before, a, b, c. An insertion in front of the current entry moves the index
    // from 1 to 2, so it still means b.
    ASSERT_EQ(context->addComponent(before.get(), 0), S_OK);
    Holder<IComponentEntry> current;
    ASSERT_EQ(context->getCurrentComponent(current.put()), S_OK);
    EXPECT_EQ(current.get(), b.get());
    EXPECT_EQ(context->currentComponentIndex(), 2);

    // Inserting at the current index makes the new entry current.
    auto at = makeEntry(u"at");
    services.selectedScenes.clear();
    // The list becomes before, a, at, b, c. The index stays at 2 because only insertions strictly
    // in front of it shift it, so the new entry takes over and its scene is selected.
    ASSERT_EQ(context->addComponent(at.get(), 2), S_OK);
    ASSERT_EQ(context->getCurrentComponent(current.put()), S_OK);
    EXPECT_EQ(current.get(), at.get());
    EXPECT_EQ(services.selectedScenes, (std::vector<IComponentEntry*>{at.get()}));

    // Without a current component (index past the end) nothing shifts.
    ASSERT_EQ(context->clearComponents(), S_OK);
    ASSERT_EQ(context->addComponent(a.get(), -1), S_OK);
    // Clearing left the index at 2. With a current component this insertion at 0 would have made
    // it 3; with one entry in the list, index 2 means none and stays.
    ASSERT_EQ(context->addComponent(b.get(), 0), S_OK);
    EXPECT_EQ(context->currentComponentIndex(), 2);
    // The list holds only indices 0 and 1, so index 2 has no entry to give.
    ASSERT_EQ(context->getCurrentComponent(current.put()), E_INVALIDARG);
}

TEST_F(ContextComponentListTest, ListenersOfTheAdditionMayCallBackIntoTheList)
{
    start();
    auto a = makeEntry(u"a");
    // Starts at a value no count can have, so a listener that is never called fails the test.
    std::int32_t seenCount = -1;
    Holder<IComponentEntry> seen;
    listener->onEvent = [&](std::uint32_t code, void* data) {
        if (code != kAppEventComponentAdded)
            return;
        // The entry is already in the list when the event arrives, hence a count of 1 and a lookup
        // that succeeds.
        seenCount = context->getComponentCount();
        context->getComponent(static_cast<std::int32_t>(*static_cast<std::uint32_t*>(data)), seen.put());
    };
    ASSERT_EQ(context->addComponent(a.get(), -1), S_OK);
    EXPECT_EQ(seenCount, 1);
    EXPECT_EQ(seen.get(), a.get());
}

// A listener of the addition that waits for a worker thread which adds a
// component of its own: the addition must be announced with the component
// lock released, or the worker never gets it and the two wait for each
// other.
TEST_F(ContextComponentListTest, AListenerMayWaitForAWorkerThatAddsAComponent)
{
    start();
    auto first = makeEntry(u"first");
    auto fromWorker = makeEntry(u"from worker");
    // Set by the worker after workerResult, so whoever sees it true may also read the result,
    // which is not atomic itself.
    std::atomic<bool> added{false};
    HRESULT workerResult = E_UNEXPECTED;
    bool workerFinished = false;
    bool reacted = false;
    // Works on the test's locals by reference, so the test has to see the worker's addition
    // through before it ends.
    auto body = [&] {
        workerResult = context->addComponent(fromWorker.get(), -1);
        added.store(true);
        return S_OK;
    };
    Holder<ITask> task(static_cast<ITask*>(new CallTask<decltype(body)>(body)));
    listener->onEvent = [&](std::uint32_t code, void*) {
        // The worker's own addition is announced on the worker thread.
        if (code != kAppEventComponentAdded || reacted)
            return;
        // Set before the task is posted. The worker's own addition calls this listener again, and
        // that call has to return at once instead of posting the task a second time and waiting
        // for itself.
        reacted = true;
        ASSERT_EQ(context->postProcessingTask(task.get()), S_OK);
        // Waits inside the announcement of the first addition, which is the very moment at which a
        // lock still held would block the worker.
        workerFinished = waitUntil([&] { return added.load(); });
    };
    ASSERT_EQ(context->addComponent(first.get(), -1), S_OK);
    // If the wait in the listener ran out, the worker can still finish now. The check below then
    // reports the blocked announcement instead of the test hanging.
    ASSERT_TRUE(waitUntil([&] { return added.load(); }));
    EXPECT_TRUE(workerFinished) << "the worker could not add while the announcement ran";
    EXPECT_EQ(workerResult, S_OK);
    EXPECT_EQ(context->getComponentCount(), 2);
    // The first entry was in the list before its event was sent, so the worker's entry comes
    // second.
    EXPECT_EQ(context->indexOfComponent(fromWorker.get()), 1);
}

TEST_F(ContextComponentListTest, ItemSearchesFromWorkerThreadsRunWhileComponentsAreAdded)
{
    start();
    auto first = makeEntry(u"first");
    first->models.push_back(makeItem(7, u"Model 1"));
    first->orthos.push_back(makeItem(8, u"Ortho 1"));
    ASSERT_EQ(context->addComponent(first.get(), -1), S_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::thread searcher([&] {
        while (!stop.load()) {
            Holder<IComponentItem> item;
            // Only this search is counted. The other two are run for their concurrent reading of
            // the list, and their results do not matter.
            if (SUCCEEDED(context->findModelByName(u"Model 1", item.put())))
                ++found;
            Holder<IComponentItem> ortho;
            (void)context->findOrthoProjectionByName(u"Ortho 1", ortho.put());
            Holder<IComponentItem> byId;
            (void)context->findComponentItemById(idOf(7), byId.put());
        }
    });
    // Growing the array reallocates it under the searcher.
    std::vector<Holder<FakeEntry>> added;
    for (int i = 0; i < 200; ++i) {
        added.push_back(makeEntry(u"more"));
        // Inserting at 0 also pushes the searched entry one place further each time, up to index
        // 200, so the searcher meets a list whose entries are moving.
        ASSERT_EQ(context->addComponent(added.back().get(), 0), S_OK);
    }
    // All 200 additions may be done before the thread has finished its first round, so stopping
    // waits for at least one hit.
    EXPECT_TRUE(waitUntil([&] { return found.load() != 0; }));
    stop.store(true);
    // The thread uses stop, found and the context by reference and has to end before they go out
    // of scope.
    searcher.join();
}

TEST_F(ContextComponentListTest, LookupsOverComponentsAndItems)
{
    start();
    // The numbers are the camera count and the id: a and b tie at 10 cameras, while c has none.
    auto a = makeEntry(u"a", 10, 1);
    auto b = makeEntry(u"b", 10, 2);
    auto c = makeEntry(u"c", 0, 3);
    a->models.push_back(makeItem(11, u"Model 1"));
    // The same name as in a, but id 21 instead of 11, so the search by name shows which entry was
    // met first.
    b->models.push_back(makeItem(21, u"Model 1"));
    b->models.push_back(makeItem(22, u"Model 2"));
    b->orthos.push_back(makeItem(23, u"Ortho projection 1"));
    auto marker = makeEntry(u"marker");
    b->contained = marker.get();
    // The order matters: c takes index 0 and becomes current, and a stands before b for the tie
    // and for the shared model name.
    for (FakeEntry* entry : {c.get(), a.get(), b.get()})
        ASSERT_EQ(context->addComponent(entry, -1), S_OK);

    Holder<IComponentEntry> entry;
    ASSERT_EQ(context->getLargestComponent(entry.put()), S_OK);
    EXPECT_EQ(entry.get(), a.get()); // the earlier of a tie

    Holder<IComponentItem> item;
    ASSERT_EQ(context->findModelByName(u"Model 1", item.put()), S_OK);
    GUID id{};
    item->getItemId(&id);
    // The search goes through the components in list order and stops at the first match, a's item
    // and not b's.
    EXPECT_EQ(id, idOf(11));
    // Names compare exactly, including case.
    EXPECT_EQ(context->findModelByName(u"model 1", item.put()), E_FAIL);
    ASSERT_EQ(context->findComponentItemById(idOf(22), item.put()), S_OK);
    EXPECT_EQ(context->findComponentItemById(idOf(23), item.put()), E_FAIL); // an ortho projection, not a model
    ASSERT_EQ(context->findOrthoProjectionByName(u"Ortho projection 1", item.put()), S_OK);

    Holder<IUnknown> owner;
    Holder<IUnknown> ortho;
    ASSERT_EQ(context->findComponentAndItemById(idOf(23), owner.put(), ortho.put()), S_OK);
    // Pointers to IUnknown are equal only if both were reached through the same base, hence the
    // cast by way of IComponentEntry.
    EXPECT_EQ(owner.get(), static_cast<IUnknown*>(static_cast<IComponentEntry*>(b.get())));
    EXPECT_EQ(context->findComponentAndItemById(idOf(23), nullptr, ortho.put()), E_POINTER);
    EXPECT_EQ(context->findComponentAndItemById(idOf(99), owner.put(), ortho.put()), E_FAIL);

    Holder<IComponent> component;
    ASSERT_EQ(context->findComponentById(idOf(2), component.put()), S_OK);
    EXPECT_EQ(component->getCameraCount(), 10u);
    EXPECT_EQ(context->findComponentById(idOf(9), component.put()), E_FAIL);
    ASSERT_EQ(context->findComponentContaining(marker.get(), entry.put()), S_OK);
    EXPECT_EQ(entry.get(), b.get());

    // The current component is c (index 0).
    ASSERT_EQ(context->getCurrentComponentId(&id), S_OK);
    EXPECT_EQ(id, idOf(3));

    // Active item: found over all components, zero id means none.
    GUID active = idOf(1);
    ASSERT_EQ(context->getActiveItemId(&active), S_OK);
    EXPECT_EQ(active, GUID{});
    EXPECT_EQ(context->getActiveItem(item.put()), E_FAIL);
    // The item passed in is a new object that merely has the id 22. Getting b's own model back
    // shows that the id is what counts, and that the item is searched for in the list.
    ASSERT_EQ(context->setActiveItem(makeItem(22, u"Model 2").get()), S_OK);
    ASSERT_EQ(context->getActiveItem(item.put()), S_OK);
    EXPECT_EQ(item.get(), b->models[1].get());
    EXPECT_EQ(context->getActiveItem(nullptr), E_POINTER);
    ASSERT_EQ(context->setActiveItem(nullptr), S_OK);
    EXPECT_EQ(context->getActiveItem(item.put()), E_FAIL);

    // Only components without cameras: no largest one.
    ASSERT_EQ(context->clearComponents(), S_OK);
    ASSERT_EQ(context->addComponent(c.get(), -1), S_OK);
    ASSERT_EQ(context->getLargestComponent(entry.put()), S_OK);
    // Success with a null entry: finding no component with cameras is not a failure. The holder
    // still had b from above, so the call has to overwrite it.
    EXPECT_EQ(entry.get(), nullptr);
    // A failing entry ends the search with its failure.
    auto broken = makeEntry(u"broken", 5);
    // It has five cameras, but reading its component fails; the search must not skip it and answer
    // as if it had not been there.
    broken->componentFails = true;
    ASSERT_EQ(context->addComponent(broken.get(), -1), S_OK);
    EXPECT_EQ(context->getLargestComponent(entry.put()), E_FAIL);
    EXPECT_EQ(entry.get(), nullptr);
}

TEST_F(ContextComponentListTest, CachedCurrentComponentIsForgottenOnRequest)
{
    start();
    auto a = makeEntry(u"a", 1, 1);
    auto b = makeEntry(u"b", 1, 2);
    ASSERT_EQ(context->addComponent(a.get(), -1), S_OK);
    ASSERT_EQ(context->addComponent(b.get(), -1), S_OK);
    Holder<IComponent> component;
    // The first request keeps the component object, here that of a.
    ASSERT_EQ(context->getCurrentComponentObject(component.put()), S_OK);
    GUID id{};
    component->getId(&id);
    EXPECT_EQ(id, idOf(1));
    // Changing the current entry does not drop the kept object, so after this call the entry and
    // the object can belong to different components.
    ASSERT_EQ(context->setCurrentComponent(b.get()), S_OK);
    ASSERT_EQ(context->getCurrentComponentObject(component.put()), S_OK);
    component->getId(&id);
    EXPECT_EQ(id, idOf(1)); // still the cached one
    // This event is what makes the context forget the object; the next request then fetches the
    // one of b.
    context->dispatchAppEvent(kAppEventComponentCacheInvalid, nullptr);
    ASSERT_EQ(context->getCurrentComponentObject(component.put()), S_OK);
    component->getId(&id);
    EXPECT_EQ(id, idOf(2));
}

TEST_F(ContextComponentListTest, UniqueNamesNumberTakenNames)
{
    start();
    for (const char16_t* name : {u"Component", u"Component (1)", u"Other"})
        ASSERT_EQ(context->addComponent(makeEntry(name).get(), -1), S_OK);
    struct Case {
        const char16_t* name;
        const char16_t* expected;
    };
    // "Component" and "Component (1)" are both taken, so the number goes on to 2. "Other" is taken
    // once and gets 1, and a free name comes back unchanged.
    const Case cases[] = {{u"Component", u"Component (2)"}, {u"Other", u"Other (1)"}, {u"Fresh", u"Fresh"}};
    for (const Case& c : cases) {
        StringHolder unique;
        ASSERT_EQ(context->makeUniqueComponentName(c.name, unique.put()), S_OK);
        const char16_t* chars = nullptr;
        std::uint64_t n = 0;
        unique->GetBuffer(&chars, &n);
        EXPECT_EQ(std::u16string(chars, unique->GetLength()), std::u16string(c.expected));
    }
    StringHolder unique;
    // Unlike the lookups, which answer E_POINTER for a null output, this call gives E_INVALIDARG
    // for either null.
    EXPECT_EQ(context->makeUniqueComponentName(nullptr, unique.put()), E_INVALIDARG);
    EXPECT_EQ(context->makeUniqueComponentName(u"x", nullptr), E_INVALIDARG);
}

TEST_F(ContextComponentListTest, EditorToolChangesAreAnnouncedOnce)
{
    start();
    // Start-up may have sent events already; from here on only those of the tool matter.
    listener->codes.clear();
    std::vector<std::uint32_t> slots;
    listener->onEvent = [&](std::uint32_t code, void* data) {
        if (code == kAppEventEditorToolChanged)
            slots.push_back(*static_cast<std::uint32_t*>(data));
    };
    auto tool = makeEntry(u"tool");
    EXPECT_EQ(context->setEditorTool(nullptr, 3), S_OK); // empty stays empty: silent
    EXPECT_EQ(context->setEditorTool(tool.get(), 3), S_OK);
    EXPECT_EQ(context->setEditorTool(tool.get(), 3), S_OK); // same tool: silent
    // Slot 3 is accepted and slot 4 is not, so the slots end at 3.
    EXPECT_EQ(context->setEditorTool(tool.get(), 4), E_INVALIDARG);
    // Four calls, one event: only a real change of a slot is announced, and the data is the slot
    // number.
    EXPECT_EQ(slots, (std::vector<std::uint32_t>{3}));
    Holder<IUnknown> out;
    ASSERT_EQ(context->getEditorTool(3, out.put()), S_OK);
    EXPECT_EQ(out.get(), static_cast<IUnknown*>(static_cast<IComponentEntry*>(tool.get())));
    // An empty slot within the range fails with E_FAIL, unlike a slot number out of range.
    EXPECT_EQ(context->getEditorTool(2, out.put()), E_FAIL);
    EXPECT_EQ(context->getEditorTool(3, nullptr), E_POINTER);
    // A tool that is not a selection has no object.
    EXPECT_EQ(context->getEditorToolObject(3, out.put()), E_FAIL);
}

TEST_F(ContextComponentListTest, SceneRefreshFollowsTheSwitches)
{
    start();
    EXPECT_EQ(context->refreshComponentScene(), E_INVALIDARG); // no current component
    auto a = makeEntry(u"a");
    ASSERT_EQ(context->addComponent(a.get(), -1), S_OK);
    // After start-up switch B is off and D on.
    EXPECT_EQ(context->refreshComponentScene(), S_OK);
    EXPECT_EQ(context->refreshResidualScene(), S_OK);
    EXPECT_EQ(a->calls, (std::vector<std::string>{"residuals"}));
    context->setSceneSwitch(SceneSwitch::ControlPoints, true);
    // Cleared after the switch was turned, so anything the switching itself caused is not counted.
    a->calls.clear();
    EXPECT_EQ(context->refreshComponentScene(), S_OK);
    EXPECT_EQ(context->refreshConstraintScene(), S_OK);
    EXPECT_EQ(context->attachComponentWidgets(), S_OK);
    // Three calls leave four steps in exactly this order; with the switch off,
    // refreshComponentScene left none.
    EXPECT_EQ(a->calls, (std::vector<std::string>{"controlpoints", "constraints", "constraints", "widgets"}));
}

TEST_F(ContextComponentListTest, ModelDocumentsFindTheirEntryAndTheirKindsAreRegistered)
{
    start();
    auto a = makeEntry(u"a", 1, 7);
    auto b = makeEntry(u"b", 1, 8);
    ASSERT_EQ(context->addComponent(a.get(), -1), S_OK);
    ASSERT_EQ(context->addComponent(b.get(), -1), S_OK);
    Holder<IComponentEntry> entry;
    // The third argument of makeEntry is the id, so 8 belongs to the second entry and the search
    // has to go past the first.
    ASSERT_EQ(context->findComponentEntryById(idOf(8), entry.put()), S_OK);
    EXPECT_EQ(entry.get(), b.get());
    EXPECT_EQ(context->findComponentEntryById(idOf(9), entry.put()), E_FAIL);
    EXPECT_EQ(context->findComponentEntryById(idOf(8), nullptr), E_POINTER);

    Holder<IEntityTypeRegistry> registry;
    ASSERT_EQ(context->getEntityTypeRegistry(registry.put()), S_OK);
    Holder<IEntity> model, map;
    ASSERT_EQ(registry->CreateEntity(kModelKind, model.put()), S_OK);
    EXPECT_STREQ(model->GetTypeName(), "model");
    ASSERT_EQ(registry->CreateEntity(kMapKind, map.put()), S_OK);
    EXPECT_STREQ(map->GetTypeName(), "map");
    Holder<IEntity> ortho;
    ASSERT_EQ(registry->CreateEntity(kOrthoProjectionKind, ortho.put()), S_OK);
    EXPECT_STREQ(ortho->GetTypeName(), "orthoprojection");

    // A new model of the second component: named from the counter a new
    // project starts again, its sample built for the component's entry.
    modelNameCounter().store(0);
    testing::TestContainer content{};
    // The id is the only link between the reconstruction and an entry, and it leads the document
    // to b.
    content.componentId = idOf(8);
    Holder<IReconstruction> reconstruction;
    ASSERT_EQ(testing::createTestReconstruction(content, nullptr, reconstruction.put()), S_OK);
    Holder<IModelDocument> document;
    ASSERT_EQ(createModelDocument(context->modelDocumentHost(), document.put(), reconstruction.get()), S_OK);
    EXPECT_EQ(std::u16string(document->getName()), u"Model 1");
    Holder<IComponent> component;
    ASSERT_EQ(document->getComponentObject(component.put()), S_OK);
    GUID id{};
    ASSERT_EQ(component->getId(&id), S_OK);
    EXPECT_EQ(id, idOf(8));
    // Shown in the context's scene under its group node.
    ASSERT_NE(context->renderScene(), nullptr);
    ASSERT_EQ(document->setInScene(true), S_OK);
    EXPECT_TRUE(document->isInScene());
    ASSERT_EQ(document->setInScene(false), S_OK);
    EXPECT_FALSE(document->isInScene());

    // "Don't show again": remembered per title and text once ticked.
    ModelDocumentHost* host = context->modelDocumentHost();
    ui.messages.clear();
    // Yes without the tick: the question is shown and nothing is remembered.
    ui.messageAnswer = kQuestionAnswerYes;
    EXPECT_TRUE(host->askQuestion(u"t", u"q", 240, kQuestionOffersDontShowAgain));
    // Yes with the tick: shown once more, and from now on the answer is kept for this title and
    // text.
    ui.messageAnswer = kQuestionAnswerYes | kDontShowAgainTicked;
    EXPECT_TRUE(host->askQuestion(u"t", u"q", 240, kQuestionOffersDontShowAgain));
    // An answer without the yes bit counts as no. The next question still returns true, since the
    // remembered yes is used and nothing is shown; the one with another text is shown and returns
    // false.
    ui.messageAnswer = 7;
    EXPECT_TRUE(host->askQuestion(u"t", u"q", 240, kQuestionOffersDontShowAgain));
    EXPECT_FALSE(host->askQuestion(u"t", u"other", 240, kQuestionOffersDontShowAgain));
    // Without the offer flag the remembered answer is not used, so the same question is shown
    // again and gets the no.
    EXPECT_FALSE(host->askQuestion(u"t", u"q", 240, 0));
    // Five questions were asked and four shown; the third was answered from memory.
    EXPECT_EQ(ui.messages.size(), 4u);

    ASSERT_EQ(context->clearComponents(), S_OK);
    // The document outlives its entry. Once the list is empty its component can no longer be
    // found, and the call says so with E_FAIL.
    EXPECT_EQ(document->getComponentObject(component.put()), E_FAIL);
}

} // namespace
} // namespace vm
