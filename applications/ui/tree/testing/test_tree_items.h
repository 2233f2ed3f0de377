// Items for the tests of the item model and of the tree control: a plain
// item whose lines, refresh and child look-ups a test sets, and the
// counters that show when items are refreshed and freed.
#pragma once

#include "applications/ui/tree/tree_item.h"

#include <cstdint>

namespace vm::testing {

class TestTreeItem : public TreeItemObject<TestTreeItem, TreeItemBase, ITreeItemId> {
public:
    HRESULT init(std::int32_t id = 0, std::int32_t lines = 0, int* liveCount = nullptr)
    {
        id_ = id;
        lines_ = lines;
        live_ = liveCount;
        if (live_)
            ++*live_;
        return S_OK;
    }
    ~TestTreeItem() override
    {
        if (live_)
            --*live_;
    }

    HRESULT refresh() override
    {
        ++refreshCount;
        if (failRefresh)
            return E_FAIL;
        return TreeItemBase::refresh();
    }
    HRESULT getChild(std::uint32_t index, ITreeItem** out) override
    {
        if (failChildLookups)
            return E_FAIL;
        return TreeItemBase::getChild(index, out);
    }
    std::int32_t getLineCount() override { return lines_; }
    std::int32_t getItemId() override { return id_; }
    void drawName(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}
    void drawValue(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}

    void setLineCount(std::int32_t lines) { lines_ = lines; }

    int refreshCount = 0;
    bool failRefresh = false;
    bool failChildLookups = false;

private:
    std::int32_t id_ = 0;
    std::int32_t lines_ = 0;
    int* live_ = nullptr;
};

// A new test item, held.
inline Holder<ITreeItem> makeTestItem(std::int32_t id = 0, std::int32_t lines = 0, int* liveCount = nullptr)
{
    Holder<ITreeItem> item;
    (void)createObject<ITreeItem, TestTreeItem>(item.put(), id, lines, liveCount);
    return item;
}

inline TestTreeItem* asTestItem(const Holder<ITreeItem>& item) { return static_cast<TestTreeItem*>(item.get()); }

} // namespace vm::testing
