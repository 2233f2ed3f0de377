// A scene for the pivot commands' tests: the group "reconstruction" under
// a rotated, scaled and moved transform, and a pivot manager that only
// keeps its tool list.
#pragma once

#include "applications/core/tasks/undoable_command.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/tools/pivot_manager.h"
#include "applications/render/tools/set_pivot_position_command.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm::testing {

// The pivot manager's tool list, newest last; the queries are left to the
// real manager's test below.
class TestManager final : public ComObject<TestManager, IPivotManager> {
public:
    // SetPivotPositionCommand calls only getToolCount, getTool, addTool and removeTool, so the
    // other operations just report failure.
    HRESULT getHandlers(IUnknown*, ITransformHandlerList**) override { return E_NOTIMPL; }
    HRESULT computeSelectionBounds(ITransformHandlerList*, std::uint32_t, IUnknown*, BoundsInFrame*) override
    {
        return E_NOTIMPL;
    }
    HRESULT computeSelectionFrame(ITransformHandlerList*, std::uint32_t, IUnknown*, float[16]) override
    {
        return E_NOTIMPL;
    }
    HRESULT addTool(IPivotTool* tool) override
    {
        // The tool hears of it first and can refuse: when onAdded fails, the list stays unchanged
        // and the caller gets that code.
        VM_RETURN_IF_FAILED(tool->onAdded());
        tools.emplace_back(tool);
        return S_OK;
    }
    HRESULT removeTool(IPivotTool* tool) override
    {
        for (auto it = tools.begin(); it != tools.end(); ++it) {
            if (it->get() == tool) {
                // Erasing drops the list's reference before onRemoved is called, so the caller
                // must hold its own, as the command does in source_. Tools are matched by pointer,
                // and only the first match goes.
                tools.erase(it);
                return tool->onRemoved();
            }
        }
        return E_FAIL;
    }
    HRESULT addHandlerFactory(ITransformHandlerFactory*) override { return E_NOTIMPL; }
    bool removeHandlerFactory(ITransformHandlerFactory*) override { return false; }
    std::uint32_t getToolCount() override { return static_cast<std::uint32_t>(tools.size()); }
    HRESULT getTool(std::uint32_t index, IPivotTool** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Valid indices run from 0 to getToolCount() - 1; with an empty list even 0 is refused.
        if (index >= tools.size())
            return E_INVALIDARG;
        return tools[index].copyTo(out);
    }
    HRESULT forgetHandler(IUnknown*) override { return E_FAIL; }
    std::vector<Holder<IPivotTool>> tools;

private:
    friend class ComObject<TestManager, IPivotManager>;
    ~TestManager() override = default;
};

// A scene with the group "reconstruction" under a rotated, scaled and
// moved parent transform.
struct PivotScene {
    PivotScene()
    {
        // EXPECT rather than ASSERT, since a fatal assertion returns from its function and cannot
        // be used in a constructor.
        EXPECT_EQ(createRenderScene(scene.put()), S_OK);
        Holder<ISceneGroup> root;
        EXPECT_EQ(scene->getRoot(root.put()), S_OK);
        EXPECT_EQ(createGroupNode(group.put(), u"reconstruction"), S_OK);
        Holder<ISceneNode> node;
        EXPECT_EQ(group.queryTo(node), S_OK);
        // A quarter turn about z, scale 2, moved to (10, -4, 3).
        const float transform[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 10, -4, 3, 1};
        // With row vectors, local (1, 2, 3) gives (-4, 2, 6) after turn and scale, and world (6,
        // -2, 9) after the move. A command that skipped the conversion to the parent's frame would
        // show up at once.
        EXPECT_EQ(node->setLocalTransform(transform), S_OK);
        Holder<ISceneNode> groupNode;
        EXPECT_EQ(group.queryTo(groupNode), S_OK);
        EXPECT_EQ(root->addChild(groupNode.get()), S_OK);
        EXPECT_EQ((createObject<TestManager, TestManager>(manager.put())), S_OK);
    }
    // Runs before the members are released, so the scene is shut down while group and manager
    // still exist.
    ~PivotScene() { (void)scene->shutdown(); }

    // Looks the node up afresh on each call, so a test sees the scene as it is now: an empty
    // holder before the first placement or after the Undo of a command that created the node.
    Holder<ISceneNode> pivot()
    {
        Holder<ISceneNode> node;
        if (FAILED(scene->findNodeByPath(u"reconstruction\\Pivot", node.put())))
            return {};
        return node;
    }

    // The command is handed back even when Execute fails, so a test can go on to call Undo and
    // Redo on it. Without `widgets` no gizmo is involved.
    HRESULT place(const float position[4], Holder<IUndoableCommand>& command, IInputHandlerSet* widgets = nullptr)
    {
        const PivotCommandScene where{scene.get(), static_cast<IPivotManager*>(manager.get())};
        VM_RETURN_IF_FAILED(createSetPivotPositionCommand(command.put(), where, position, u"reconstruction", widgets));
        return command->Execute();
    }

    Holder<IRenderScene> scene;
    Holder<ISceneGroup> group;
    Holder<TestManager> manager;
};

} // namespace vm::testing
