/*
 * Runs render mode tasks directly, without a queue, against a mode object and a list whose current
 * entry counts redraws. A task compares the requested mode with the stored one, stores a new one
 * and then asks the current entry for its model display to redraw it. The counter and the
 * adjustable redraw result show whether the redraw happened and that its failure reaches the
 * caller.
 */
#include "applications/app/jobs/common/render_mode_task.h"

#include "applications/app/context/testing/current_entry_list.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// A component entry that counts its redraws; with `display` off it has no
// model display to redraw.
class CountingEntry final : public ComObject<CountingEntry, IComponentEntry, IActiveModelDisplay> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // Hiding the interface here makes one class serve as both kinds of entry. The out pointer
        // is cleared as COM asks on E_NOINTERFACE.
        if (!display && iid == IActiveModelDisplay::IID_) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(iid, out);
    }
    HRESULT refreshActiveModelDisplay() override
    {
        ++redraws;
        return redrawResult;
    }
    // The comma expression clears the out pointer and then yields the error code, so a caller
    // never reads a stale pointer after the failure.
    HRESULT getName(IString** out) override { return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER; }
    HRESULT attachWidgets(IRenderScene*) override { return S_OK; }
    HRESULT rebuildResidualContent(IRenderScene*) override { return S_OK; }
    HRESULT rebuildControlPointContent(IRenderScene*) override { return S_OK; }
    HRESULT rebuildConstraintContent(IRenderScene*) override { return S_OK; }
    HRESULT getComponent(IComponent** out) override { return out ? (*out = nullptr, E_FAIL) : E_POINTER; }
    HRESULT getModel(std::uint32_t, IComponentItem** out) override
    {
        return out ? (*out = nullptr, E_FAIL) : E_POINTER;
    }
    bool containsObject(IUnknown*) override { return false; }
    std::uint32_t getModelCount() override { return 0; }
    HRESULT getOrthoProjection(std::uint32_t, IComponentItem** out) override
    {
        return out ? (*out = nullptr, E_FAIL) : E_POINTER;
    }
    std::uint32_t getOrthoProjectionCount() override { return 0; }

    bool display = true;
    int redraws = 0;
    HRESULT redrawResult = S_OK;
};

template <class T>
Holder<T> made()
{
    Holder<T> object;
    EXPECT_EQ((createObject<T, T>(object.put())), S_OK);
    return object;
}

// Creates the task and invokes it at once on the calling thread, so the answer is the task's own
// result. A task that could not be created answers E_FAIL instead of being dereferenced.
HRESULT runTask(SceneRenderMode& mode, IComponentList* list, std::uint32_t requested)
{
    Holder<ITask> task;
    EXPECT_EQ(createRenderModeTask(task.put(), mode, list, requested), S_OK);
    return task ? task->Invoke(0, nullptr) : E_FAIL;
}

TEST(RenderModeTaskTest, ANewModeIsStoredAndRedrawsTheActiveModelTheSameModeDoesNothing)
{
    SceneRenderMode mode;
    EXPECT_EQ(mode.current(), SceneService::kRenderModeVertices);
    Holder<CountingEntry> entry = made<CountingEntry>();
    Holder<CurrentEntryList> list = made<CurrentEntryList>();
    list->current.retain(entry.get());

    EXPECT_EQ(runTask(mode, list.get(), 2), S_OK);
    EXPECT_EQ(mode.current(), 2u);
    EXPECT_EQ(entry->redraws, 1);

    // Mode 2 is already stored, so the task answers S_FALSE, which still counts as success for
    // SUCCEEDED().
    EXPECT_EQ(runTask(mode, list.get(), 2), S_FALSE);
    EXPECT_EQ(entry->redraws, 1) << "the same mode again redraws nothing";

    entry->redrawResult = E_OUTOFMEMORY;
    // Mode 3 differs from the stored 2, so the redraw is reached and its error becomes the task's
    // result, without the mode being rolled back.
    EXPECT_EQ(runTask(mode, list.get(), 3), E_OUTOFMEMORY);
    EXPECT_EQ(mode.current(), 3u) << "the mode is stored before the redraw";
}

TEST(RenderModeTaskTest, WithoutAnEntryOrItsDisplayTheModeStillChanges)
{
    SceneRenderMode mode;
    Holder<CurrentEntryList> list = made<CurrentEntryList>();
    // The requests 4, 2 and 1 each differ from the mode before them, since a repeated one would
    // answer S_FALSE and never get as far as looking for an entry.
    EXPECT_EQ(runTask(mode, list.get(), 4), S_OK);
    EXPECT_EQ(runTask(mode, nullptr, 2), S_OK);

    Holder<CountingEntry> entry = made<CountingEntry>();
    entry->display = false;
    list->current.retain(entry.get());
    EXPECT_EQ(runTask(mode, list.get(), 1), S_OK);
    EXPECT_EQ(mode.current(), 1u);
    EXPECT_EQ(entry->redraws, 0);

    Holder<ITask> none;
    // Creation checks the out pointer, while posting with empty services is refused before any
    // task can run.
    EXPECT_EQ(createRenderModeTask(nullptr, mode, nullptr, 1), E_POINTER);
    EXPECT_EQ(postRenderModeTask(AppServices{}, mode, 2), E_INVALIDARG);
}

} // namespace
} // namespace vm
