// The component row over a context with stand-in entries: its interface
// table, its children kept in step with the entry, what it draws, and its
// delete icon with the undo countdown.
#include "applications/frame/tree/tests/tree_test_support.h"

#include "applications/frame/tree/component_tree_item.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vm {
namespace {

using namespace tree_testing;

class ComponentRowTest : public TreeFixture {
protected:
    void clickDelete(ITreeItem* row)
    {
        // The first cell of the name column is the delete icon. Line -1 means the row itself, as
        // in the other calls of these tests.
        TreeHitInfo hit;
        hit.part = nameCellPart(0);
        hit.line = -1;
        EXPECT_TRUE(row->onMouseAction(kTreeMouseLeftClick, 0, {}, &hit));
    }
    // The calls of drawing the row's two columns, the pointer over the row
    // (hot part) or not (kPartNone).
    RecordingPaintContext draw(ITreeItem* row, std::int32_t hotPart)
    {
        // The name column starts at x = 20 and ends at the divider, the value column starts there,
        // and both are drawn at y = 30. The rectangles expected by the helpers below follow from
        // these numbers.
        RecordingPaintContext paint;
        TreePaintContext context;
        context.paint = &paint;
        context.divider = kDivider;
        context.right = kRight;
        context.hotPart = hotPart;
        row->drawName(20, 30, &context, 1, -1);
        row->drawValue(kDivider, 30, &context, 1, -1);
        return paint;
    }
    // The mark is a bar 2 pixels wide that ends at the divider, from y = 32 to 42. With draw() at
    // y = 30 it starts 2 pixels below the row's top.
    static bool hasMark(const RecordingPaintContext& paint)
    {
        const auto fills = paint.callsOf(RecordingPaintContext::CallKind::Fill);
        return std::any_of(fills.begin(), fills.end(), [](const RecordingPaintContext::Call& call) {
            return call.rgb == deviceColourToRgb(kCurrentComponentMarkColour) &&
                   call.rect == PaintRect{kDivider - 2, 32, kDivider, 42};
        });
    }
    // Both columns are drawn into one recording, so an icon belongs to the name column when its
    // left edge lies before the divider at 150.
    static std::vector<RecordingPaintContext::Call> nameIcons(const RecordingPaintContext& paint)
    {
        std::vector<RecordingPaintContext::Call> out;
        for (const auto& call : paint.callsOf(RecordingPaintContext::CallKind::Icon)) {
            if (call.rect.left < kDivider)
                out.push_back(call);
        }
        return out;
    }
    // The texts keep their drawing order, and draw() does the name column first: the name comes
    // before the camera and model counts.
    static std::vector<std::u16string> texts(const RecordingPaintContext& paint)
    {
        std::vector<std::u16string> out;
        for (const auto& call : paint.callsOf(RecordingPaintContext::CallKind::Text))
            out.push_back(call.text);
        return out;
    }

    static constexpr std::int32_t kDivider = 150;
    static constexpr std::int32_t kRight = 300;
};

TEST_F(ComponentRowTest, AnswersItsInterfacesAsOneObject)
{
    Holder<FakeEntry> entry = add(u"first");
    Holder<ITreeItem> row = rowFor(0);
    auto* identity = query<IComponentTreeItem>(row.get()).get();
    ASSERT_NE(nullptr, identity);
    // COM asks that an object give the same IUnknown pointer whichever interface is asked, as that
    // pointer is its identity.
    EXPECT_EQ(static_cast<IUnknown*>(identity), query<IUnknown>(row.get()).get());
    for (IUnknown* face :
         {static_cast<IUnknown*>(identity), static_cast<IUnknown*>(query<ITreeItemActivity>(row.get()).get()),
          static_cast<IUnknown*>(query<ICellRowSource>(row.get()).get()),
          static_cast<IUnknown*>(query<ITreeItemLineSelection>(row.get()).get()),
          static_cast<IUnknown*>(query<IAppEventListener>(row.get()).get())}) {
        ASSERT_NE(nullptr, face);
        EXPECT_EQ(row.get(), query<ITreeItem>(face).get());
    }
    // A null out answers without a reference; an unknown id leaves out.
    const std::uint32_t before = row->AddRef() - 1;
    EXPECT_EQ(S_OK, row->QueryInterface(iidOf<IAppEventListener>(), nullptr));
    EXPECT_EQ(before, row->Release());
    int marker = 0;
    void* untouched = &marker;
    EXPECT_EQ(E_NOINTERFACE, row->QueryInterface(iidOf<IModelTreeItem>(), &untouched));
    EXPECT_EQ(&marker, untouched);

    // The row's own component only; no panel of its own.
    EXPECT_TRUE(identity->isForComponent(entry.get()));
    EXPECT_FALSE(identity->isForComponent(nullptr));
    EXPECT_FALSE(identity->isForComponent(makeEntry(u"other").get()));
    Holder<IComponentEntry> got;
    EXPECT_EQ(S_OK, identity->getItemComponent(got.put()));
    EXPECT_EQ(entry.get(), got.get());
    EXPECT_EQ(E_POINTER, identity->getItemComponent(nullptr));
    // Starts out non-null, so the null found afterwards must have been written by the call.
    IUnknown* panel = row.get();
    EXPECT_EQ(S_FALSE, query<ITreeItemLineSelection>(row.get())->getLineSelection(-1, 0, &panel));
    EXPECT_EQ(nullptr, panel);
    // A row for an index that names no component is not made.
    Holder<ITreeItem> none;
    EXPECT_EQ(E_INVALIDARG, createComponentTreeItem(none.put(), 0, nullptr));
    // Only index 0 exists. The test asks for a failure but does not fix its code.
    EXPECT_TRUE(FAILED(createComponentTreeItem(none.put(), 5, &setup)));
}

TEST_F(ComponentRowTest, ChildrenArePosesThenModelsThenOrthosAndPendingOnesStay)
{
    Holder<FakeEntry> entry = add(u"first");
    entry->orthos = {makeItem(1, u"ortho A"), makeItem(2, u"ortho B")};
    Holder<ITreeItem> row = rowFor(0);
    EXPECT_EQ(S_OK, row->refresh());
    // One row for the poses and one for each of the two orthos; there are no models yet.
    ASSERT_EQ(3, row->getChildCount());
    EXPECT_FALSE(query<IOrthoTreeRow>(childAt(row.get(), 0).get()));
    EXPECT_TRUE(query<IOrthoTreeRow>(childAt(row.get(), 1).get()));
    EXPECT_EQ(S_FALSE, row->refresh()) << "nothing changed";
    EXPECT_EQ((std::vector<std::u16string>{u"first", u"3/0 cams, 0 models"}), texts(draw(row.get(), kPartNone)));

    // Two models come: the ortho rows are kept, the models go before them.
    entry->models = {makeItem(3, u"model A"), makeItem(4, u"model B")};
    // Holding the row keeps its address from being reused, so an equal pointer later proves that
    // the row was kept and not made anew.
    Holder<ITreeItem> orthoA = childAt(row.get(), 1);
    EXPECT_EQ(S_OK, row->refresh());
    ASSERT_EQ(5, row->getChildCount());
    EXPECT_TRUE(query<IModelTreeItem>(childAt(row.get(), 1).get()));
    EXPECT_TRUE(query<IModelTreeItem>(childAt(row.get(), 2).get()));
    EXPECT_EQ(orthoA.get(), childAt(row.get(), 3).get());

    // Model A's deletion is pending (the row disabled) when both models
    // leave for a new one: A stays behind the new model's row, B goes.
    Holder<ITreeItem> modelA = childAt(row.get(), 1);
    // setHot(true) puts the row in the state of a pending deletion, which is what keeps it in the
    // list when its model is gone.
    modelA->setHot(true);
    entry->models = {makeItem(5, u"model C")};
    EXPECT_EQ(S_OK, row->refresh());
    // The rows are now the poses, model C, the held model A and the two orthos: 1 + 1 + 1 + 2.
    ASSERT_EQ(5, row->getChildCount());
    EXPECT_NE(modelA.get(), childAt(row.get(), 1).get());
    EXPECT_EQ(modelA.get(), childAt(row.get(), 2).get());
    EXPECT_EQ(orthoA.get(), childAt(row.get(), 3).get());
    // The text counts the entry's models, not the rows: the held row of model A is left out, which
    // gives "1 model" in the singular.
    EXPECT_EQ((std::vector<std::u16string>{u"first", u"3/0 cams, 1 model"}), texts(draw(row.get(), kPartNone)));
}

TEST_F(ComponentRowTest, AChildThatCannotBeMadeLeavesANamedRowAndTheComponentRowStays)
{
    Holder<FakeEntry> entry = add(u"first");
    entry->models = {makeItem(3, u"model A")};
    entry->orthos = {makeItem(1, u"ortho A")};
    setup.makePoses = [](IComponentEntry*, ITreeItem**) { return E_OUTOFMEMORY; };
    setup.makeModel = [](IComponentEntry*, IUnknown*, ITreeItem**) { return E_INVALIDARG; };
    setup.makeOrtho = [](IComponentEntry*, IUnknown*, ITreeItem**) { return E_FAIL; };
    Holder<ITreeItem> row = rowFor(0);
    ASSERT_EQ(S_OK, row->refresh());
    ASSERT_EQ(3, row->getChildCount());
    EXPECT_EQ((std::vector<std::u16string>{u"first", u"3/0 cams, 1 model"}), texts(draw(row.get(), kPartNone)));

    RecordingPaintContext paint;
    TreePaintContext context;
    context.paint = &paint;
    context.divider = kDivider;
    context.right = kRight;
    childAt(row.get(), 0)->drawName(20, 30, &context, 1, -1);
    EXPECT_EQ((std::vector<std::u16string>{u"Camera poses"}), texts(paint));
    Holder<IModelTreeItem> model = query<IModelTreeItem>(childAt(row.get(), 1).get());
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->isForModel(entry->models[0].get()));
    EXPECT_TRUE(query<IOrthoTreeRow>(childAt(row.get(), 2).get()));

    // The stand-ins are matched like made rows: nothing is rebuilt.
    Holder<ITreeItem> before = childAt(row.get(), 2);
    (void)row->invalidate();
    // S_OK and not S_FALSE, because the row was invalidated just before. The check that follows
    // shows that the children are kept all the same.
    EXPECT_EQ(S_OK, row->refresh());
    ASSERT_EQ(3, row->getChildCount());
    EXPECT_EQ(before.get(), childAt(row.get(), 2).get());
}

TEST_F(ComponentRowTest, ReleasingTheRowDetachesItsChildrenBeforeTheyGo)
{
    Holder<FakeEntry> entry = add(u"first");
    entry->orthos = {makeItem(1, u"a"), makeItem(2, u"b")};
    Holder<ITreeItem> row = rowFor(0);
    ASSERT_EQ(S_OK, row->refresh());
    std::vector<Holder<ITreeItem>> children;
    for (std::int32_t i = 0; i < 3; ++i)
        children.push_back(childAt(row.get(), i));
    // The test still holds the children, so they outlive their parent here and their counts can be
    // read.
    row.reset();
    for (const auto& child : children) {
        // Only the vector's own reference may be left. A count of 2 would mean that the parent had
        // not let the child go.
        EXPECT_EQ(1u, child->AddRef() - 1) << "each child released exactly once";
        child->Release();
    }
}

TEST_F(ComponentRowTest, OnlyTheCurrentRowIsMarkedAndTheIconShowsWhileHovered)
{
    Holder<FakeEntry> first = add(u"first");
    Holder<FakeEntry> second = add(u"second");
    ASSERT_EQ(S_OK, context->setCurrentComponent(second.get()));
    Holder<ITreeItem> rows[2] = {rowFor(0), rowFor(1)};
    EXPECT_FALSE(hasMark(draw(rows[0].get(), kPartNone)));
    EXPECT_TRUE(hasMark(draw(rows[1].get(), kPartNone)));

    EXPECT_TRUE(nameIcons(draw(rows[0].get(), kPartNone)).empty());
    const auto icons = nameIcons(draw(rows[0].get(), kPartItemText));
    ASSERT_EQ(1u, icons.size());
    EXPECT_EQ(static_cast<std::int32_t>(kDeleteIcon), icons[0].icon);
    // The cell is wider than its icon and the icon is centred in it, so half of the spare width is
    // added to get the cell's right edge, 150 - 4 = 146.
    EXPECT_EQ(kDivider - 4, icons[0].rect.right + (kCellWidth - kCellIconWidth) / 2)
        << "right-aligned 4 pixels inside the column";

    // The hit test finds the icon there and the text elsewhere.
    RecordingPaintContext measure;
    std::int32_t part = kPartNone;
    // Hit positions count from the row's own left edge, x = 20 in draw(), so the column is 130
    // wide here and the icon is hit at x = 122. A point at y = 20 lies below the row and hits
    // nothing.
    EXPECT_TRUE(rows[0]->hitTestName({kDivider - 20 - 8, 5}, kDivider - 20, -1, &measure, &part, nullptr));
    EXPECT_EQ(nameCellPart(0), part);
    EXPECT_TRUE(rows[0]->hitTestName({10, 5}, kDivider - 20, -1, &measure, &part, nullptr));
    EXPECT_EQ(kPartItemText, part);
    EXPECT_FALSE(rows[0]->hitTestName({10, 20}, kDivider - 20, -1, &measure, &part, nullptr));
}

TEST_F(ComponentRowTest, ImportedAndGeoReferencedComponentsShowTheirIconsWhichTakeNoClicks)
{
    Holder<FakeEntry> entry = add(u"first");
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, entry->getComponent(component.put()));
    // The flag is set before the row is made, so the row has it from the start.
    component->setFlags(kGeoReferencedComponent);
    Holder<ITreeItem> row = rowFor(0);
    const std::uint32_t* values = nullptr;
    const std::uint8_t* flags = nullptr;
    auto cells = query<ICellRowSource>(row.get());
    ASSERT_EQ(2, cells->getValueCells(-1, &values, &flags)) << "the stand-in's run id is zero: imported";
    EXPECT_EQ(kImportedIcon, values[0]);
    EXPECT_EQ(kGeoReferencedIcon, values[1]);
    TreeHitInfo hit;
    hit.part = valueCellPart(1);
    // Cell 1 is the geo-reference icon. The click is not taken, and no panel is opened by it
    // either.
    EXPECT_FALSE(row->onMouseAction(kTreeMouseLeftClick, 0, {}, &hit));
    EXPECT_TRUE(opened.empty());
}

TEST_F(ComponentRowTest, ANameClickOpensThePropertiesAndMakesTheComponentCurrent)
{
    Holder<FakeEntry> entry = add(u"first");
    Holder<ITreeItem> row = rowFor(0);
    // Scenes selected while the test was being set up are dropped, so that only the clicks below
    // are counted.
    services.selectedScenes.clear();
    row->onLineClicked(-1, 1);
    EXPECT_TRUE(opened.empty()) << "a click that only focuses";
    row->onLineClicked(-1, kTreeClickPlain);
    EXPECT_EQ((std::vector<IComponentEntry*>{entry.get()}), opened);
    EXPECT_EQ((std::vector<IComponentEntry*>{entry.get()}), services.selectedScenes);
    // Not while its deletion is pending.
    row->setHot(true);
    row->onLineClicked(-1, kTreeClickPlain);
    EXPECT_EQ(1u, opened.size());
}

TEST_F(ComponentRowTest, TheDeleteIconDeletesWithACountdownAndASecondClickTakesItBack)
{
    Holder<FakeEntry> entry = add(u"first");
    Holder<ITreeItem> row = rowFor(0);
    auto activity = query<ITreeItemActivity>(row.get());
    clickDelete(row.get());
    pump();
    // The component leaves the list as soon as the main queue runs, not at the end of the
    // countdown. The countdown is only the time in which a second click can bring it back.
    EXPECT_EQ(0, context->getComponentCount());
    EXPECT_TRUE(activity->isCommandPending());
    EXPECT_TRUE(row->getFlags() & kTreeItemHot) << "a pending row is held";
    row->setHot(false);
    EXPECT_TRUE(row->getFlags() & kTreeItemHot) << "clearing is ignored while pending";
    // The icon shows the countdown without the pointer over the row.
    const auto texts = ComponentRowTest::texts(draw(row.get(), kPartNone));
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), u"UNDO 3"));

    // Half of the 3 seconds have passed, so the second click still counts as undo. The component
    // returns to index 0, and the row is no longer held.
    timers.advance(1500);
    clickDelete(row.get());
    pump();
    EXPECT_FALSE(activity->isCommandPending());
    EXPECT_EQ(1, context->getComponentCount());
    EXPECT_EQ(0, context->indexOfComponent(entry.get()));
    EXPECT_FALSE(row->getFlags() & kTreeItemHot);
}

TEST_F(ComponentRowTest, ACountdownLeftToRunOutKeepsTheDeletionForUndo)
{
    Holder<FakeEntry> entry = add(u"first");
    Holder<ITreeItem> row = rowFor(0);
    clickDelete(row.get());
    pump();
    // 4000 ms is past the end of the countdown. The row stops being pending, but the component
    // stays deleted.
    timers.advance(4000);
    pump();
    EXPECT_FALSE(query<ITreeItemActivity>(row.get())->isCommandPending());
    EXPECT_EQ(0, context->getComponentCount());
    Holder<ITaskExecutor> main;
    ASSERT_EQ(S_OK, context->getTaskExecutor(main.put()));
    // After the countdown the icon no longer offers the undo, but the command is still on the main
    // executor's undo list and puts the component back in its old place.
    ASSERT_EQ(S_OK, main->Undo());
    EXPECT_EQ(0, context->indexOfComponent(entry.get()));
}

TEST_F(ComponentRowTest, TwoPendingDeletionsEachDeleteTheirOwnComponent)
{
    Holder<FakeEntry> entries[3] = {add(u"a"), add(u"b"), add(u"c")};
    Holder<ITreeItem> rows[2] = {rowFor(0), rowFor(1)};
    // Both clicked before the main queue runs either deletion: the second
    // must not take the index its component had when it was clicked.
    clickDelete(rows[0].get());
    clickDelete(rows[1].get());
    pump();
    // Going by the index at the click would fail here: once "a" is gone the list is b, c, and
    // index 1 would delete "c" and leave "b". The command therefore looks for its entry when it
    // runs.
    ASSERT_EQ(1, context->getComponentCount());
    EXPECT_EQ(0, context->indexOfComponent(entries[2].get()));

    // A deletion of an entry that is gone does nothing.
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createDeleteEntryCommand(command.put(), setup.services, entries[0].get()));
    EXPECT_EQ(S_FALSE, command->Execute());
    // Execute deleted nothing, so Undo has nothing to put back. It answers S_FALSE and must not
    // add "a" to the list again.
    EXPECT_EQ(S_FALSE, command->Undo());
    EXPECT_EQ(1, context->getComponentCount());
}

} // namespace
} // namespace vm
