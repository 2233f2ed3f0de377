#include "applications/ui/tree/cell_row.h"
#include "applications/ui/tree/tree_item.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

class PlainItem final : public TreeItemObject<PlainItem, TreeItemBase, ITreeItemId> {
public:
    std::int32_t getItemId() override { return 7; }
    void drawName(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}
    void drawValue(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}
};

class CellItem final : public TreeItemObject<CellItem, CellRowItemBase> {
public:
    std::uint32_t getCellHint(std::int32_t) override { return 0; }
};

TEST(TreeItemTest, ObjectsAnswerTheirInterfaces)
{
    Holder<ITreeItem> plain;
    ASSERT_EQ(S_OK, (createObject<ITreeItem, PlainItem>(plain.put())));
    Holder<ITreeItemId> id;
    EXPECT_EQ(S_OK, plain.queryTo(id));
    Holder<ITreeItem> cells;
    ASSERT_EQ(S_OK, (createObject<ITreeItem, CellItem>(cells.put())));
    Holder<ICellRowSource> source;
    EXPECT_EQ(S_OK, cells.queryTo(source));
}

} // namespace
} // namespace vm
