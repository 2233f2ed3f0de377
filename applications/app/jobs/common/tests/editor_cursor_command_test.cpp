// The editor cursors through a real context: SetEditorCursor run, undone
// and redone through the main queue's history, and the three toggles over
// their set kinds.
#include "applications/app/jobs/common/editor_cursor_command.h"

#include "applications/app/context/tests/context_test_support.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/task_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace vm {
namespace {

using testing_support::ProjectContextFixture;

constexpr std::uint32_t kSlot = 2;

GUID itemId(std::uint32_t low, std::uint32_t high)
{
    GUID id{};
    id.Data1 = low;
    id.Data4[7] = static_cast<std::uint8_t>(high);
    return id;
}

// One toggle kind: the toggle for element n, and whether an object is a
// set of the kind holding exactly element n.
struct ToggleKind {
    const char* name;
    std::function<HRESULT(const AppServices&, std::uint32_t n, bool toggle)> toggle;
    std::function<bool(IUnknown*, std::uint32_t n)> holdsOnly;
    // An element that differs from n in one value only.
    std::function<HRESULT(const AppServices&, std::uint32_t n, bool toggle)> toggleNear;
};

const ToggleKind kKinds[] = {
    {"image", [](const AppServices& s, std::uint32_t n, bool t) { return toggleEditorTool(s, n, kSlot, t); },
     [](IUnknown* object, std::uint32_t n) {
         ICameraSet* set = borrowInterface<ICameraSet>(object);
         return set && set->count() == 1 && set->containsId(n);
     },
     [](const AppServices& s, std::uint32_t n, bool t) { return toggleEditorTool(s, n + 0x10000, kSlot, t); }},
    {"measurement",
     [](const AppServices& s, std::uint32_t n, bool t) {
         return toggleEditorToolTriple(s, n, n + 100, n + 200, kSlot, t);
     },
     [](IUnknown* object, std::uint32_t n) {
         IMeasurementSet* set = borrowInterface<IMeasurementSet>(object);
         const MeasurementValues* values = set && set->count() == 1 ? set->findValues(n + 200) : nullptr;
         return values && values->first == n && values->second == n + 100;
     },
     // The same measurement id with another point.
     [](const AppServices& s, std::uint32_t n, bool t) {
         return toggleEditorToolTriple(s, n, n + 101, n + 200, kSlot, t);
     }},
    {"item",
     [](const AppServices& s, std::uint32_t n, bool t) { return toggleEditorToolById(s, itemId(n, 1), kSlot, t); },
     [](IUnknown* object, std::uint32_t n) {
         IDocumentSet* set = borrowInterface<IDocumentSet>(object);
         return set && set->count() == 1 && set->containsGuid(itemId(n, 1));
     },
     // The same first half, another second half.
     [](const AppServices& s, std::uint32_t n, bool t) { return toggleEditorToolById(s, itemId(n, 2), kSlot, t); }},
};

struct EditorCursorTest : ProjectContextFixture {
    void SetUp() override
    {
        start();
        ASSERT_EQ(context->getTaskExecutor(main.put()), S_OK);
        services = AppServices(context);
    }
    void TearDown() override
    {
        services = AppServices();
        main.reset();
        ProjectContextFixture::TearDown();
    }
    Holder<IUnknown> slotObject(std::uint32_t slot = kSlot)
    {
        Holder<IUnknown> tool;
        (void)context->getEditorTool(slot, tool.put());
        return tool;
    }
    // Runs what the toggles posted, as the main queue does.
    void run() { ASSERT_EQ(main->RunPending(), S_OK); }
    std::size_t cursorEvents()
    {
        return static_cast<std::size_t>(
            std::count(listener->codes.begin(), listener->codes.end(), kAppEventEditorToolChanged));
    }

    Holder<ITaskExecutor> main;
    AppServices services;
};

TEST_F(EditorCursorTest, TogglesFillReplaceAndEmptyTheSlotAndUndoRestoresEachStep)
{
    for (const ToggleKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_EQ(context->setEditorTool(nullptr, kSlot), S_OK);
        ASSERT_EQ(main->ClearHistory(), S_OK);
        run();

        ASSERT_EQ(kind.toggle(services, 7, true), S_OK);
        run();
        const Holder<IUnknown> first = slotObject();
        EXPECT_TRUE(kind.holdsOnly(first.get(), 7));
        EXPECT_NE(borrowInterface<ISelectionKind>(first.get()), nullptr);

        // An element that differs in one value replaces the object.
        ASSERT_EQ(kind.toggleNear(services, 7, true), S_OK);
        run();
        const Holder<IUnknown> near = slotObject();
        ASSERT_TRUE(near);
        EXPECT_NE(near.get(), first.get());
        EXPECT_FALSE(kind.holdsOnly(near.get(), 7));

        ASSERT_EQ(kind.toggle(services, 7, true), S_OK);
        run();
        EXPECT_TRUE(kind.holdsOnly(slotObject().get(), 7));
        // The same element again empties the slot.
        ASSERT_EQ(kind.toggle(services, 7, true), S_OK);
        run();
        EXPECT_FALSE(slotObject());

        // Undo walks back through every object the slot held.
        ASSERT_EQ(main->Undo(), S_OK);
        EXPECT_TRUE(kind.holdsOnly(slotObject().get(), 7));
        ASSERT_EQ(main->Undo(), S_OK);
        EXPECT_EQ(slotObject().get(), near.get());
        ASSERT_EQ(main->Undo(), S_OK);
        EXPECT_EQ(slotObject().get(), first.get());
        ASSERT_EQ(main->Undo(), S_OK);
        EXPECT_FALSE(slotObject());
        ASSERT_EQ(main->Redo(), S_OK);
        EXPECT_EQ(slotObject().get(), first.get());
    }
}

TEST_F(EditorCursorTest, WithoutTheToggleFlagTheSlotIsSetEvenToWhatItHolds)
{
    for (const ToggleKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_EQ(kind.toggle(services, 3, false), S_OK);
        run();
        const Holder<IUnknown> first = slotObject();
        ASSERT_TRUE(kind.holdsOnly(first.get(), 3));
        ASSERT_EQ(kind.toggle(services, 3, false), S_OK);
        run();
        const Holder<IUnknown> second = slotObject();
        EXPECT_TRUE(kind.holdsOnly(second.get(), 3));
        EXPECT_NE(second.get(), first.get());
    }
    // A set of another kind holding the same number is not the element:
    // toggling the image replaces it instead of emptying the slot.
    ASSERT_EQ(toggleEditorToolTriple(services, 3, 3, 3, kSlot, false), S_OK);
    run();
    ASSERT_EQ(toggleEditorTool(services, 3, kSlot, true), S_OK);
    run();
    EXPECT_TRUE(kKinds[0].holdsOnly(slotObject().get(), 3));
}

TEST_F(EditorCursorTest, CommandKeepsThePreviousObjectAndAnnouncesOnlyChanges)
{
    Holder<ICameraSet> blue;
    ASSERT_EQ(createSingleIdSet(blue.put(), 1), S_OK);
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createSetEditorCursorCommand(command.put(), services, blue.get(), 0), S_OK);
    StringHolder name;
    ASSERT_EQ(command->GetName(name.put()), S_OK);
    EXPECT_EQ(std::u16string(stringText(name)), u"SetEditorCursor");

    // From an empty slot: set, announced; Undo empties it again.
    ASSERT_EQ(main->Enqueue(command.get()), S_OK);
    run();
    EXPECT_EQ(slotObject(0).get(), static_cast<IUnknown*>(blue.get()));
    EXPECT_EQ(cursorEvents(), 1u);
    ASSERT_EQ(main->Undo(), S_OK);
    EXPECT_FALSE(slotObject(0));
    EXPECT_EQ(cursorEvents(), 2u);

    // Putting in what the slot holds changes nothing and announces nothing.
    ASSERT_EQ(context->setEditorTool(blue.get(), 0), S_OK);
    const std::size_t before = cursorEvents();
    ASSERT_EQ(postSetEditorCursorCommand(services, blue.get(), 0), S_OK);
    run();
    EXPECT_EQ(cursorEvents(), before);

    // A slot past the four fails; missing services are refused.
    Holder<IUndoableCommand> beyond;
    ASSERT_EQ(createSetEditorCursorCommand(beyond.put(), services, blue.get(), 4), S_OK);
    EXPECT_EQ(beyond->Execute(), E_INVALIDARG);
    AppServices noViews = services;
    noViews.views.reset();
    EXPECT_EQ(createSetEditorCursorCommand(beyond.put(), noViews, blue.get(), 0), E_INVALIDARG);
    AppServices noQueues = services;
    noQueues.queues.reset();
    EXPECT_EQ(postSetEditorCursorCommand(noQueues, blue.get(), 0), E_INVALIDARG);
    EXPECT_EQ(toggleEditorTool(noQueues, 1, 0, false), E_INVALIDARG);
}

} // namespace
} // namespace vm
