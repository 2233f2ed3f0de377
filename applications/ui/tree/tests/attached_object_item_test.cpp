// The tree row with an attached object: what it holds and lets go, the
// interfaces it answers, its slots, and its values read back by position
// and shown as its value cells.
#include "applications/ui/tree/attached_object_item.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using CallKind = RecordingPaintContext::CallKind;

// Counts the objects alive, so that a test sees who still holds one.
class Counted final : public ComObject<Counted, IUnknown> {
public:
    // The counter is held by reference and must outlive the object, so each test declares it
    // before its Holders, which are then released first.
    explicit Counted(int& alive) : alive_(alive) { ++alive_; }

private:
    friend class ComObject<Counted, IUnknown>;
    ~Counted() override { --alive_; }
    int& alive_;
};

// The returned Holder has the one reference to the object, so a temporary counted(alive).get()
// dies at the end of its statement unless the callee took a reference of its own.
Holder<IUnknown> counted(int& alive) { return Holder<IUnknown>(new Counted(alive)); }

TEST(AttachedObjectTreeItemTest, HoldsItsObjectAndSlotsUntilTheLastRelease)
{
    int alive = 0;
    AttachedObjectTreeItem* item = nullptr;
    // Both refusals must leave nothing behind: the first may not keep the object it was given, and
    // the second must leave item null.
    EXPECT_EQ(E_POINTER, createAttachedObjectTreeItem(nullptr, counted(alive).get()));
    EXPECT_EQ(E_INVALIDARG, createAttachedObjectTreeItem(&item, nullptr));
    EXPECT_EQ(nullptr, item);
    EXPECT_EQ(0, alive);
    {
        Holder<IUnknown> object = counted(alive);
        // The item comes back with a reference already counted for the caller, so adopt takes it
        // over; one reference more would keep the last count from reaching 0.
        ASSERT_EQ(S_OK, createAttachedObjectTreeItem(&item, object.get()));
        Holder<AttachedObjectTreeItem> held = Holder<AttachedObjectTreeItem>::adopt(item);
        ASSERT_EQ(S_OK, held->setSlot(2, counted(alive).get()));
        // With the test's own reference gone, the item alone keeps the attached object and the one
        // in slot 2, hence 2 alive.
        object.reset();
        EXPECT_EQ(2, alive);

        Holder<IUnknown> attached;
        ASSERT_EQ(S_OK, held->getAttachedObject(attached.put()));
        EXPECT_NE(nullptr, attached.get());
        EXPECT_EQ(E_POINTER, held->getAttachedObject(nullptr));
        // A row of the tree, with cells.
        Holder<ITreeItem> row;
        ASSERT_EQ(S_OK, held->QueryInterface(ITreeItem::IID_, reinterpret_cast<void**>(row.put())));
        Holder<ICellRowSource> cells;
        ASSERT_EQ(S_OK, held->QueryInterface(makeGuid("EE59AD16-7B73-4AA2-86FA-4C771257FC80"),
                                             reinterpret_cast<void**>(cells.put())));
    }
    // Leaving the block released the item and each interface taken from it, so one reference too
    // many from getAttachedObject or QueryInterface would show here.
    EXPECT_EQ(0, alive);
}

TEST(AttachedObjectTreeItemTest, SlotsGrowToTheirIndexAndAnswerEmptyOnesWithAFailure)
{
    int alive = 0;
    AttachedObjectTreeItem* made = nullptr;
    ASSERT_EQ(S_OK, createAttachedObjectTreeItem(&made, counted(alive).get()));
    Holder<AttachedObjectTreeItem> item = Holder<AttachedObjectTreeItem>::adopt(made);
    Holder<IUnknown> kept = counted(alive);
    ASSERT_EQ(S_OK, item->setSlot(2, kept.get()));
    // Writing index 2 leaves three slots. 0 and 1 exist but are empty and answer E_FAIL, while 3
    // lies past the end and answers E_INVALIDARG.
    EXPECT_EQ(3u, item->slotCount());
    Holder<IUnknown> out;
    EXPECT_EQ(E_FAIL, item->getSlot(0, out.put()));
    EXPECT_EQ(E_INVALIDARG, item->getSlot(3, out.put()));
    EXPECT_EQ(E_POINTER, item->getSlot(2, nullptr));
    ASSERT_EQ(S_OK, item->getSlot(2, out.put()));
    EXPECT_EQ(kept.get(), out.get());
    // out also holds the slot's object and would keep it alive past the count below.
    out.reset();
    // Emptying a slot lets its object go.
    ASSERT_EQ(S_OK, item->setSlot(2, nullptr));
    kept.reset();
    EXPECT_EQ(1, alive);
    // Still E_FAIL and not E_INVALIDARG: emptying a slot does not take the slot away.
    EXPECT_EQ(E_FAIL, item->getSlot(2, out.put()));
}

TEST(AttachedObjectTreeItemTest, ValuesAreReadByPositionAndShownAsTheRowsCells)
{
    int alive = 0;
    AttachedObjectTreeItem* made = nullptr;
    ASSERT_EQ(S_OK, createAttachedObjectTreeItem(&made, counted(alive).get()));
    Holder<AttachedObjectTreeItem> item = Holder<AttachedObjectTreeItem>::adopt(made);
    const std::uint32_t values[] = {4, 9, 0xFFFFFFFFu};
    const std::uint8_t flags[] = {kCellKindIcon, kCellKindIcon, kCellKindGap};
    ASSERT_EQ(S_OK, item->setValueCells(values, flags, 3));
    for (std::uint32_t i = 0; i < 3; ++i) {
        std::uint32_t value = 0;
        ASSERT_EQ(S_OK, itemValueAt(item.get(), i, &value)) << i;
        EXPECT_EQ(values[i], value) << i;
    }
    std::uint32_t value = 7;
    // A failed read leaves the caller's variable alone, hence the 7 set beforehand.
    EXPECT_EQ(E_INVALIDARG, itemValueAt(item.get(), 3, &value));
    EXPECT_EQ(7u, value);
    EXPECT_EQ(E_INVALIDARG, itemValueAt(nullptr, 0, &value));
    EXPECT_EQ(E_POINTER, itemValueAt(item.get(), 0, nullptr));
    // Missing arrays change nothing.
    EXPECT_EQ(E_INVALIDARG, item->setValueCells(nullptr, flags, 2));
    EXPECT_EQ(3u, item->valueCount());

    ASSERT_EQ(S_OK, item->setName(u"Rig 1"));
    RecordingPaintContext paint;
    TreePaintContext context;
    context.paint = &paint;
    context.divider = 160;
    context.right = 400;
    item->drawValue(166, 30, &context, 1, -1);
    const auto icons = paint.callsOf(CallKind::Icon);
    ASSERT_EQ(2u, icons.size());
    // Own lines have no cells.
    item->drawValue(166, 45, &context, 1, 0);
    EXPECT_EQ(2u, paint.callsOf(CallKind::Icon).size());
    item->drawName(10, 30, &context, 1, -1);
    const auto texts = paint.callsOf(CallKind::Text);
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(u"Rig 1", texts[0].text);
}

} // namespace
} // namespace vm
