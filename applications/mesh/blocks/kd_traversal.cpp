/*
 * Walks a k-d tree from the root, handing out nodes with their cells, and finds the leaf that
 * holds a point. Initialising validates the node array before the walk takes it over; each step
 * then pops one entry, pushes the children of an inner node and returns the popped entry, until
 * the stack is empty. Links are node indices when non-negative and ~block for a leaf.
 */
#include "applications/mesh/blocks/kd_traversal.h"

namespace vm {

namespace {

float& lane(Vector4f& v, std::uint32_t axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

} // namespace

HRESULT initKdTraversal(KdTraversal& walk, std::uint32_t nodeCount, const KdNode* nodes, std::int32_t root,
                        const Box& rootCell, std::uint32_t blockCount)
{
    if (nodeCount && !nodes)
        return E_POINTER;
    // Link -3 stands for block 2, since ~(-3) = 2.
    const auto leafOk = [&](std::int32_t v) { return static_cast<std::uint32_t>(~v) < blockCount; };
    if (root < 0 ? !leafOk(root) : static_cast<std::uint32_t>(root) >= nodeCount)
        return E_INVALIDARG;
    CountedBuffer<std::uint8_t> named;
    VM_RETURN_IF_FAILED(named.reallocateFilled(nodeCount, 0));
    if (root >= 0)
        named[static_cast<std::uint32_t>(root)] = 1;
    for (std::uint32_t i = 0; i < nodeCount; ++i) {
        if (nodes[i].axis > 2)
            return E_INVALIDARG;
        for (const std::int32_t child : {nodes[i].below, nodes[i].above}) {
            if (child < 0) {
                if (!leafOk(child))
                    return E_INVALIDARG;
                continue;
            }
            // A node may be named once, and the root counts as named already. That rules out
            // shared children and loops reachable from the root, so the walk ends.
            if (static_cast<std::uint32_t>(child) >= nodeCount || named[static_cast<std::uint32_t>(child)])
                return E_INVALIDARG;
            named[static_cast<std::uint32_t>(child)] = 1;
        }
    }
    VM_RETURN_IF_FAILED(walk.nodes.assign(nodes, nodeCount));
    walk.root = root;
    walk.rootCell = rootCell;
    VM_RETURN_IF_FAILED(reserveKdStack(walk));
    return resetKdTraversal(walk);
}

HRESULT reserveKdStack(KdTraversal& walk)
{
    VM_RETURN_IF_FAILED(walk.stack.setSize(walk.nodes.size()));
    return walk.stack.setSize(0);
}

HRESULT resetKdTraversal(KdTraversal& walk)
{
    walk.stack.setSize(0);
    (void)walk.stack.push({0, -1, kRootSide, walk.root, walk.rootCell});
    return S_OK;
}

const KdStackEntry* stepKdTraversal(KdTraversal& walk)
{
    if (walk.stack.empty())
        return nullptr;
    // Copied out because pushing the children reuses this stack slot. The returned pointer refers
    // to this copy and holds its entry only until the next step.
    walk.current = walk.stack[walk.stack.size() - 1];
    walk.stack.setSize(walk.stack.size() - 1);
    if (walk.current.node < 0)
        return &walk.current;
    const KdNode& n = walk.nodes[static_cast<std::uint32_t>(walk.current.node)];
    KdStackEntry below{walk.current.depth + 1, walk.current.node, 0, n.below, walk.current.cell};
    lane(below.cell.max, n.axis) = n.split;
    // Both cells share the split plane: x from 0 to 10 split at 4 gives 0 to 4 and 4 to 10. This
    // child is pushed last and so visited first.
    KdStackEntry above{walk.current.depth + 1, walk.current.node, 1, n.above, walk.current.cell};
    lane(above.cell.min, n.axis) = n.split;
    (void)walk.stack.push(below);
    (void)walk.stack.push(above);
    return &walk.current;
}

std::uint32_t lookupKdLeaf(const KdNode* nodes, std::int32_t root, const float p[3])
{
    std::int32_t v = root;
    while (v >= 0) {
        const KdNode& n = nodes[static_cast<std::uint32_t>(v)];
        // A point exactly on the split goes above, so a point reaches a single leaf. Nothing is
        // checked here: the links must form a tree that initKdTraversal would accept.
        v = n.split > p[n.axis] ? n.below : n.above;
    }
    return static_cast<std::uint32_t>(~v);
}

} // namespace vm
