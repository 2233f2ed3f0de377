/*
 * Builds a box marker node and two commands that undo and redo local transforms. Each command
 * takes its matrices when it is created and holds a reference to its nodes, so a node stays alive
 * as long as a command that may still write to it. The single-node command needs nothing more. The
 * drag command starts with equal before and after matrices, so recordFinalTransforms has to run
 * once the nodes stand at their final place; until then Redo would put back the starting
 * transforms.
 */
#include "applications/render/tools/transform_commands.h"

#include "applications/core/selection/object_selection.h"
#include "applications/render/scene/geometry_batch_node.h"

#include <cstring>
#include <memory>
#include <new>

namespace vm {

namespace {

// The listeners' code for "the node's transform changed".
constexpr std::uint32_t kTransformChangedEvent = 1;

constexpr char16_t kSetTransformName[] = u"Set Transform";
constexpr char16_t kTransformName[] = u"Transform";

// Moves 16 floats, so both pointers must refer to complete matrices that do not overlap.
void copyMatrix(float to[16], const float* from) { std::memcpy(to, from, 16 * sizeof(float)); }

class SetTransformCommand final : public ComObject<SetTransformCommand, IUndoableCommand> {
public:
    HRESULT init(ISceneNode* node, const float transform[16])
    {
        node_.retain(node);
        copyMatrix(new_, transform);
        // Read here and not at the first Redo: a change made to the node between creation and
        // Invoke is not remembered, and Undo goes back past it.
        copyMatrix(old_, node->getLocalTransform());
        return S_OK;
    }

    // The new matrix is absolute, not a delta, so running this more than once leaves the node in
    // the same place.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return Redo(); }
    HRESULT Undo() override
    {
        (void)node_->setLocalTransform(old_);
        return S_OK;
    }
    HRESULT Redo() override
    {
        (void)node_->setLocalTransform(new_);
        return S_OK;
    }
    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return createStaticString(out, kSetTransformName);
    }

private:
    friend class ComObject<SetTransformCommand, IUndoableCommand>;
    ~SetTransformCommand() override = default;

    float old_[16] = {};
    float new_[16] = {};
    Holder<ISceneNode> node_;
};

// One node of a drag: its local transform before and after.
struct TransformEntry {
    float before[16] = {};
    float after[16] = {};
    // Non-null in each of the first count_ entries, which is why the loops below call through it
    // without a check.
    Holder<ISceneNode> node;
};

class TransformCommand final : public UndoableCommandObject<TransformCommand, ITransformRecorder> {
public:
    // Never fails because of the list: a list that cannot be read gives a
    // command without nodes.
    HRESULT init(IUnknown* nodes)
    {
        IObjectSelection* list = borrowInterface<IObjectSelection>(nodes);
        if (!list)
            return S_OK;
        // A first pass only counts, so the array is allocated once at its final size. Of five
        // members, one unfetchable and one no scene node, three entries result.
        const std::uint64_t count = countSceneNodes(list);
        if (count == 0)
            return S_OK;
        entries_.reset(new (std::nothrow) TransformEntry[count]);
        if (!entries_)
            return S_OK;
        capacity_ = count;
        fillEntries(list);
        return S_OK;
    }

    // Unlike Redo this writes no matrix, so it leaves the nodes where they are even when the final
    // transforms are not recorded yet.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return markChanged(); }
    HRESULT Undo() override { return applyAll(&TransformEntry::before); }
    HRESULT Redo() override { return applyAll(&TransformEntry::after); }
    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return createStaticString(out, kTransformName);
    }

    HRESULT markChanged() override
    {
        for (std::uint64_t i = 0; i < count_; ++i)
            (void)entries_[i].node->broadcastEvent(kTransformChangedEvent, 0);
        return S_OK;
    }
    HRESULT recordFinalTransforms() override
    {
        // Overwrites only the after side, so it can be called again after further movement; the
        // before side keeps the state from creation.
        for (std::uint64_t i = 0; i < count_; ++i)
            copyMatrix(entries_[i].after, entries_[i].node->getLocalTransform());
        return S_OK;
    }

private:
    friend class ComObject<TransformCommand, IUndoableCommand, ITransformRecorder>;
    ~TransformCommand() override = default;

    // Members that cannot be fetched are passed over, wherever they stand
    // in the list: every node that can be read is restored by Undo.
    static std::uint64_t countSceneNodes(IObjectSelection* list)
    {
        std::uint64_t count = 0;
        const std::uint64_t n = list->Count();
        for (std::uint64_t i = 0; i < n; ++i) {
            Holder<IUnknown> item;
            // The test has to accept the same members as fillEntries does, because this count
            // becomes the capacity there.
            if (SUCCEEDED(list->Item(i, item.put())) && borrowInterface<ISceneNode>(item.get()))
                ++count;
        }
        return count;
    }

    // The list is read a second time; a member that became a scene node in
    // between finds no room and is left out.
    void fillEntries(IObjectSelection* list)
    {
        const std::uint64_t n = list->Count();
        // The second bound protects the array if the list has gained scene nodes since the count;
        // if it has lost some, count_ simply ends below capacity_.
        for (std::uint64_t i = 0; i < n && count_ < capacity_; ++i) {
            Holder<IUnknown> item;
            Holder<ISceneNode> node;
            if (FAILED(list->Item(i, item.put())) || !item || FAILED(item.queryTo(node)) || !node)
                continue;
            TransformEntry& entry = entries_[count_++];
            copyMatrix(entry.before, node->getLocalTransform());
            copyMatrix(entry.after, entry.before);
            // Moved last, because the matrix is still read through the local holder above.
            entry.node = std::move(node);
        }
    }

    // The member pointer selects the matrix to write, so Undo and Redo share one loop.
    HRESULT applyAll(float (TransformEntry::*which)[16])
    {
        // Each node is set and then announced before the next one is touched: a listener sees this
        // node's new matrix while later nodes still have their earlier one. Results are dropped so
        // that one failing node does not keep the rest from being restored.
        for (std::uint64_t i = 0; i < count_; ++i) {
            TransformEntry& entry = entries_[i];
            (void)entry.node->setLocalTransform(entry.*which);
            (void)entry.node->broadcastEvent(kTransformChangedEvent, 0);
        }
        return S_OK;
    }

    std::unique_ptr<TransformEntry[]> entries_;
    std::uint64_t capacity_ = 0;
    // Entries in use; those from here up to capacity_ have no node and must not be touched.
    std::uint64_t count_ = 0;
};

} // namespace

HRESULT createMarkerNode(const char16_t* name, ISceneNode** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IGeometryBatch> batch;
    VM_RETURN_IF_FAILED(createRenderNode(batch.put(), name, nullptr));
    const std::uint32_t faces[6] = {kMarkerFaceColour, kMarkerFaceColour, kMarkerFaceColour,
                                    kMarkerFaceColour, kMarkerFaceColour, kMarkerLastFaceColour};
    VM_RETURN_IF_FAILED(batch->addBoxColoured(-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0, kMarkerEdgeColour, faces));
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(batch.queryTo(node));
    // The mask 9 is binary 1001, so bits 0 and 3 are set.
    node->setViewMask(kMarkerNodeViewMask);
    *out = node.detach();
    return S_OK;
}

HRESULT createSetTransformCommand(IUndoableCommand** out, ISceneNode* node, const float transform[16])
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Checked before the object is made, since init dereferences both pointers unchecked.
    if (!node || !transform)
        return E_INVALIDARG;
    return createObject<IUndoableCommand, SetTransformCommand>(out, node, transform);
}

HRESULT createTransformCommand(ITransformRecorder** out, IUnknown* nodes)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITransformRecorder, TransformCommand>(out, nodes);
}

} // namespace vm
