#include "applications/core/geometry/box_split_tree.h"

#include "applications/core/base/object_model.h"

#include <cfloat>
#include <cstring>

namespace vm {

namespace {

constexpr float kFaceTolerance = 1e-5f;

struct SplitFrame {
    float min[4];
    float max[4];
    std::uint32_t first;
    std::uint32_t count;
    std::uint32_t node;
};

void boundsOf(const SplitBoxEntry* entries, std::uint32_t count, float min[4], float max[4])
{
    for (int a = 0; a < 4; ++a) {
        min[a] = FLT_MAX;
        max[a] = -FLT_MAX;
    }
    for (std::uint32_t i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            if (entries[i].min[a] < min[a])
                min[a] = entries[i].min[a];
            if (entries[i].max[a] > max[a])
                max[a] = entries[i].max[a];
        }
}

bool straddled(std::uint32_t axis, float face, std::uint32_t count, const SplitBoxEntry* entries)
{
    for (std::uint32_t i = 0; i < count; ++i)
        if (entries[i].min[axis] < face - kFaceTolerance && entries[i].max[axis] > face + kFaceTolerance)
            return true;
    return false;
}

} // namespace

bool findSeparatingPlane(const float boundsMin[4], const float boundsMax[4], std::uint32_t count,
                         const SplitBoxEntry* entries, BoxSplitNode* node)
{
    for (std::uint32_t axis = 0; axis < 3; ++axis)
        for (std::uint32_t j = 0; j < count; ++j) {
            const float faces[2] = {entries[j].min[axis], entries[j].max[axis]};
            const bool candidate[2] = {faces[0] > boundsMin[axis] + kFaceTolerance,
                                       faces[1] < boundsMax[axis] - kFaceTolerance};
            for (int f = 0; f < 2; ++f)
                if (candidate[f] && !straddled(axis, faces[f], count, entries)) {
                    node->axis = axis;
                    node->split = faces[f];
                    return true;
                }
        }
    return false;
}

void partitionBoxes(std::uint32_t axis, float split, std::uint32_t count, SplitBoxEntry* entries,
                    SplitBoxEntry* scratch, std::uint32_t* lowerCount, std::uint32_t* upperCount)
{
    std::uint32_t lower = 0;
    std::uint32_t upper = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (entries[i].min[axis] < split - kFaceTolerance)
            entries[lower++] = entries[i];
        else
            scratch[upper++] = entries[i];
    if (upper)
        std::memcpy(entries + lower, scratch, upper * sizeof(SplitBoxEntry));
    *lowerCount = lower;
    *upperCount = upper;
}

HRESULT buildBoxSplitTree(BoxSplitTree& tree)
{
    const std::uint32_t n = tree.boxCount;
    if (n < 2 || !tree.boxes || n > 0x7FFFFFFFu)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(tree.nodes.reallocate(n - 1));
    CountedBuffer<SplitBoxEntry> entries;
    CountedBuffer<SplitBoxEntry> scratch;
    CountedBuffer<SplitFrame> stack;
    VM_RETURN_IF_FAILED(entries.reallocate(n));
    VM_RETURN_IF_FAILED(scratch.reallocate(n));
    VM_RETURN_IF_FAILED(stack.reallocate(n));
    for (std::uint32_t i = 0; i < n; ++i) {
        SplitBoxEntry& e = entries[i];
        std::memset(&e, 0, sizeof e);
        std::memcpy(e.min, tree.boxes[i].min, sizeof e.min);
        std::memcpy(e.max, tree.boxes[i].max, sizeof e.max);
        e.index = i;
    }
    SplitFrame& root = stack[0];
    boundsOf(entries.data(), n, root.min, root.max);
    std::memcpy(tree.boundsMin, root.min, sizeof tree.boundsMin);
    std::memcpy(tree.boundsMax, root.max, sizeof tree.boundsMax);
    tree.boundsMin[3] = tree.boundsMax[3] = 0.0f;
    root.first = 0;
    root.count = n;
    root.node = 0;
    tree.root = 0;
    std::uint32_t depth = 1;
    std::uint32_t nextNode = 1;

    // Each side of one entry becomes a leaf; a larger side takes a new node
    // and a frame of its own.
    auto side = [&](std::uint32_t first, std::uint32_t count, std::int32_t* child, SplitFrame* frame) {
        if (count == 0)
            return E_UNEXPECTED;
        if (count == 1) {
            *child = ~static_cast<std::int32_t>(entries[first].index);
            return S_OK;
        }
        if (nextNode >= n - 1)
            return E_UNEXPECTED;
        *child = static_cast<std::int32_t>(nextNode);
        boundsOf(entries.data() + first, count, frame->min, frame->max);
        frame->first = first;
        frame->count = count;
        frame->node = nextNode++;
        return S_OK;
    };

    while (depth > 0) {
        const SplitFrame frame = stack[--depth];
        if (frame.count < 2)
            continue;
        BoxSplitNode& node = tree.nodes[frame.node];
        SplitBoxEntry* group = entries.data() + frame.first;
        if (!findSeparatingPlane(frame.min, frame.max, frame.count, group, &node))
            return E_UNEXPECTED;
        std::uint32_t lower = 0;
        std::uint32_t upper = 0;
        partitionBoxes(node.axis, node.split, frame.count, group, scratch.data(), &lower, &upper);
        SplitFrame lowerFrame{};
        SplitFrame upperFrame{};
        VM_RETURN_IF_FAILED(side(frame.first, lower, &node.below, &lowerFrame));
        if (lower > 1)
            stack[depth++] = lowerFrame;
        VM_RETURN_IF_FAILED(side(frame.first + lower, upper, &node.above, &upperFrame));
        if (upper > 1)
            stack[depth++] = upperFrame;
    }
    return S_OK;
}

} // namespace vm
