// A context with stand-in component entries for the project tree's tests:
// the rows' setup over it, a manual timer host and a window that answers
// the pointer the test puts where it wants.
#pragma once

#include "applications/app/context/tests/context_test_support.h"
#include "applications/frame/tree/project_tree.h"
#include "platform/ui/timer_host.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm::tree_testing {

using testing_support::FakeEntry;
using testing_support::makeEntry;
using testing_support::makeItem;

// Stands in for the tree's window with plain fields that a test sets before the call and reads
// after it.
class FakeWindow final : public IProjectTreeWindow {
public:
    // The point is written even when readable is false, so a test of the failing case sees the
    // tree go by the return value and not by an untouched out parameter.
    bool cursorPosition(PaintPoint* out) override
    {
        *out = cursor;
        return readable;
    }
    PaintRect windowRect() override { return area; }
    void invalidateWindow() override { ++invalidations; }
    void setTreeRoot(ITreeItem* root) override { shown = root; }

    PaintPoint cursor{50, 50};
    bool readable = true;
    PaintRect area{0, 0, 200, 300};
    int invalidations = 0;
    ITreeItem* shown = nullptr;
};

// The setup points at timers and its openPanel captures the fixture, so neither may be used once
// the fixture is gone.
struct TreeFixture : testing_support::ProjectContextFixture {
    void SetUp() override
    {
        start();
        setup.services = AppServices(context);
        setup.timers = &timers;
        setup.openPanel = [this](IComponentEntry* entry) {
            // Raw pointers without a reference: compare them only while the Holder that add
            // returned is alive.
            opened.push_back(entry);
            return S_OK;
        };
    }
    Holder<FakeEntry> add(const char16_t* name, std::uint32_t cameras = 3)
    {
        Holder<FakeEntry> entry = makeEntry(name, cameras);
        // EXPECT and not ASSERT, here and in the helpers below, because ASSERT needs a function
        // that returns void.
        EXPECT_EQ(S_OK, context->addComponent(entry.get(), -1));
        return entry;
    }
    Holder<ITreeItem> rowFor(std::int32_t index)
    {
        Holder<ITreeItem> row;
        EXPECT_EQ(S_OK, createComponentTreeItem(row.put(), index, &setup));
        return row;
    }

    ManualTimerHost timers;
    ComponentRowSetup setup;
    std::vector<IComponentEntry*> opened;
};

// The result code is dropped: a null object or an interface the object lacks gives an empty
// holder, which the caller has to test.
template <class I>
Holder<I> query(IUnknown* object)
{
    Holder<I> out;
    if (object)
        (void)object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out.put()));
    return out;
}

inline Holder<ITreeItem> childAt(ITreeItem* item, std::int32_t index)
{
    Holder<ITreeItem> child;
    // The cast turns a negative index into a huge one, -1 into 4294967295.
    EXPECT_EQ(S_OK, item->getChild(static_cast<std::uint32_t>(index), child.put()));
    return child;
}

} // namespace vm::tree_testing
