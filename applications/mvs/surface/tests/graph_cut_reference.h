// The maximum-flow cut as it first ran over nodes of its own (a 64-byte
// node per tetrahedron, the tree links and the active lists in arrays of
// their own), kept serial and unchanged as the reference of the cut's
// tests: any faster cut must end with the same labels and flow on every
// graph, also where several cuts are minimal.
#pragma once

#include "applications/mvs/surface/graph_cut.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

namespace vm::testing {
namespace reference_cut {

// Finds a minimum cut by growing a source tree and a sink tree, one distance level at a time,
// until they touch. referenceCut copies the records into a State and drives Flow over it: grow
// finds a meeting face, augment pushes flow along the joined path, and adopt reconnects or frees
// the nodes that lost their parent. Both trees must be adopted before growth resumes, since
// augment walks parent links up to a root. The order of the lists and of the face scans decides
// ties, so changing it can change the labels.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr int kSource = 0, kSink = 1;
constexpr std::uint8_t kInSource = 1, kInSink = 2, kQueued = 4, kIsActive = 8;
constexpr std::uint8_t kToTerminal = 255;

// A neighbour entry packs tetrahedron * 4 + face, so 14 means face 2 of tetrahedron 3. Bit k of
// outMask says that residual is left through face k, bit k of inMask that the neighbour has
// residual towards this node. The parent is a face number, or kToTerminal for roots, orphans and
// free nodes.
struct Node {
    std::uint32_t neighbour[4];
    std::int64_t residual[4];
    std::int64_t terminalCapacity;
    std::uint32_t distance;
    std::uint8_t state, inMask, outMask, parent;
};

// Bit k of children marks the neighbour across face k as a child; scanMask holds the faces that
// growth has still to look at.
struct TreeLinks {
    std::uint32_t queueLink;
    std::uint8_t children, scanMask;
};

// Each node has two entries in links, the previous and the next active node, so it can leave the
// middle of its list. Orphans need only the single queueLink, as they leave from the head.
struct State {
    std::vector<Node> nodes;
    std::vector<TreeLinks> tree;
    std::vector<std::uint32_t> links;
    std::uint32_t sourceLevel = 1, sinkLevel = 0;
    std::uint32_t activeHead[2] = {kNone, kNone}, activeTail[2] = {kNone, kNone};
    std::uint32_t orphanHead[2] = {kNone, kNone}, orphanTail[2] = {kNone, kNone};
    std::int64_t flow = 0;
};

struct Flow {
    State& s;

    Node& f(std::uint32_t u) const { return s.nodes[u]; }
    TreeLinks& t(std::uint32_t u) const { return s.tree[u]; }
    std::uint32_t nb(std::uint32_t u, int k) const { return s.nodes[u].neighbour[k]; }
    std::int64_t residualIn(std::uint32_t u, int k) const
    {
        const std::uint32_t r = nb(u, k);
        return f(r >> 2).residual[r & 3];
    }
    // Flow runs from source to sink, so the source tree grows along residual leaving u and the
    // sink tree along residual entering it.
    std::uint8_t growthMask(std::uint32_t u, int tree) const { return tree == kSource ? f(u).outMask : f(u).inMask; }

    void append(int tree, std::uint32_t u)
    {
        std::uint32_t* link = &s.links[2 * std::size_t(u)];
        link[0] = s.activeTail[tree];
        link[1] = kNone;
        if (s.activeTail[tree] != kNone)
            s.links[2 * std::size_t(s.activeTail[tree]) + 1] = u;
        else
            s.activeHead[tree] = u;
        s.activeTail[tree] = u;
        f(u).state |= kIsActive;
    }
    void unlinkActive(int tree, std::uint32_t u)
    {
        std::uint32_t* link = &s.links[2 * std::size_t(u)];
        if (link[0] != kNone)
            s.links[2 * std::size_t(link[0]) + 1] = link[1];
        else
            s.activeHead[tree] = link[1];
        if (link[1] != kNone)
            s.links[2 * std::size_t(link[1])] = link[0];
        else
            s.activeTail[tree] = link[0];
        link[0] = link[1] = kNone;
        f(u).state &= static_cast<std::uint8_t>(~kIsActive);
    }
    // The kQueued flag keeps a node from entering the queue twice, which would overwrite its
    // queueLink and lose the orphans behind it.
    void queueOrphan(int tree, std::uint32_t u)
    {
        if (f(u).state & kQueued)
            return;
        f(u).state |= kQueued;
        t(u).queueLink = kNone;
        if (s.orphanTail[tree] != kNone)
            t(s.orphanTail[tree]).queueLink = u;
        else
            s.orphanHead[tree] = u;
        s.orphanTail[tree] = u;
    }

    // Returns 0 when the active list is empty, 1 when its head has reached the level, and 2 when
    // the trees meet.
    int grow(int tree, std::uint32_t level, std::uint32_t* meetU, int* meetK)
    {
        const std::uint8_t own = tree == kSource ? kInSource : kInSink;
        const std::uint8_t other = tree == kSource ? kInSink : kInSource;
        while (s.activeHead[tree] != kNone) {
            const std::uint32_t u = s.activeHead[tree];
            Node& fu = f(u);
            if (fu.distance == level)
                return 1;
            TreeLinks& tu = t(u);
            while (tu.scanMask) {
                const int k = __builtin_ctz(tu.scanMask);
                const std::uint32_t r = fu.neighbour[k];
                const std::uint32_t v = r >> 2;
                const int kv = static_cast<int>(r & 3);
                Node& fv = f(v);
                if (fv.state & other) {
                    // The meeting face is always reported from the source side, whichever tree
                    // found it, because augment starts there.
                    if (tree == kSource) {
                        *meetU = u;
                        *meetK = k;
                    } else {
                        *meetU = v;
                        *meetK = kv;
                    }
                    // The face's scan bit stays set and u stays at the head, so growth comes back
                    // to this face after the augmentation unless it was closed.
                    return 2;
                }
                if (!(fv.state & (own | other))) {
                    fv.state = own;
                    fv.distance = fu.distance + 1;
                    fv.parent = static_cast<std::uint8_t>(kv);
                    TreeLinks& tv = t(v);
                    tv.children = 0;
                    // The face back to the parent is left out, as the parent is already in the
                    // tree.
                    tv.scanMask = static_cast<std::uint8_t>(growthMask(v, tree) & ~(1u << kv));
                    tu.children |= static_cast<std::uint8_t>(1u << k);
                    append(tree, v);
                }
                tu.scanMask &= static_cast<std::uint8_t>(~(1u << k));
            }
            unlinkActive(tree, u);
        }
        return 0;
    }

    // Clears both mask bits of the full direction u to v. A source node scans its outgoing faces
    // and a sink node its incoming ones, so only those scan masks lose the bit.
    void dropResidual(std::uint32_t u, int k)
    {
        const std::uint32_t r = nb(u, k);
        const std::uint32_t v = r >> 2;
        const int kv = static_cast<int>(r & 3);
        f(u).outMask &= static_cast<std::uint8_t>(~(1u << k));
        f(v).inMask &= static_cast<std::uint8_t>(~(1u << kv));
        if (f(u).state & kInSource)
            t(u).scanMask &= static_cast<std::uint8_t>(~(1u << k));
        if (f(v).state & kInSink)
            t(v).scanMask &= static_cast<std::uint8_t>(~(1u << kv));
    }
    // Moves delta from u to v and opens the reverse direction by as much. Returns true when the
    // face is full, and a tree link across it then has to be cut.
    bool push(std::uint32_t u, int k, std::int64_t delta)
    {
        const std::uint32_t r = nb(u, k);
        const std::uint32_t v = r >> 2;
        const int kv = static_cast<int>(r & 3);
        f(u).residual[k] -= delta;
        f(v).residual[kv] += delta;
        f(v).outMask |= static_cast<std::uint8_t>(1u << kv);
        f(u).inMask |= static_cast<std::uint8_t>(1u << k);
        if (f(u).residual[k] == 0) {
            dropResidual(u, k);
            return true;
        }
        return false;
    }
    void cutChild(int tree, std::uint32_t child)
    {
        const int pk = f(child).parent;
        const std::uint32_t r = nb(child, pk);
        t(r >> 2).children &= static_cast<std::uint8_t>(~(1u << (r & 3)));
        f(child).parent = kToTerminal;
        queueOrphan(tree, child);
    }

    // Finds the smallest residual on the path through the meeting face, both root capacities
    // included, then pushes that amount. In a chain with faces 9, 2, 9 and roots of 5 at each end,
    // delta is 2 and only the middle face fills.
    void augment(std::uint32_t su, int sk)
    {
        const std::uint32_t tv = nb(su, sk) >> 2;
        std::int64_t delta = f(su).residual[sk];
        std::uint32_t u = su;
        while (f(u).parent != kToTerminal) {
            const int pk = f(u).parent;
            // On the source side flow comes from the parent to u, so the parent's residual counts;
            // on the sink side below it is u's own.
            delta = std::min(delta, residualIn(u, pk));
            u = nb(u, pk) >> 2;
        }
        delta = std::min(delta, f(u).terminalCapacity);
        const std::uint32_t sourceRoot = u;
        u = tv;
        while (f(u).parent != kToTerminal) {
            const int pk = f(u).parent;
            delta = std::min(delta, f(u).residual[pk]);
            u = nb(u, pk) >> 2;
        }
        delta = std::min(delta, f(u).terminalCapacity);
        const std::uint32_t sinkRoot = u;

        push(su, sk, delta);
        u = su;
        while (f(u).parent != kToTerminal) {
            const int pk = f(u).parent;
            const std::uint32_t r = nb(u, pk);
            // The parent is read before the push because cutChild overwrites u's link with
            // kToTerminal, which would end the walk early.
            const std::uint32_t parent = r >> 2;
            if (push(parent, static_cast<int>(r & 3), delta))
                cutChild(kSource, u);
            u = parent;
        }
        u = tv;
        while (f(u).parent != kToTerminal) {
            const int pk = f(u).parent;
            const std::uint32_t parent = nb(u, pk) >> 2;
            if (push(u, pk, delta))
                cutChild(kSink, u);
            u = parent;
        }
        for (const std::uint32_t root : {sourceRoot, sinkRoot}) {
            f(root).terminalCapacity -= delta;
            // A root with nothing left no longer feeds its tree and has to find a parent like any
            // other orphan.
            if (f(root).terminalCapacity == 0)
                queueOrphan(root == sourceRoot ? kSource : kSink, root);
        }
        s.flow += delta;
    }

    // Works through the orphans first in, first out. An orphan keeps its distance if it can, else
    // takes a larger one within the level, else becomes free; in the last two cases its children
    // become orphans too.
    void adopt(int tree)
    {
        const std::uint8_t own = tree == kSource ? kInSource : kInSink;
        const std::uint32_t level = tree == kSource ? s.sourceLevel : s.sinkLevel;
        while (s.orphanHead[tree] != kNone) {
            const std::uint32_t u = s.orphanHead[tree];
            Node& fu = f(u);
            TreeLinks& tu = t(u);
            s.orphanHead[tree] = tu.queueLink;
            if (s.orphanHead[tree] == kNone)
                s.orphanTail[tree] = kNone;
            tu.queueLink = kNone;
            const std::uint32_t d = fu.distance;
            const std::uint8_t towards = tree == kSource ? fu.inMask : fu.outMask;
            int exact = -1, best = -1;
            std::uint32_t bestLabel = kNone;
            for (int k = 0; k < 4; ++k) {
                if (!(towards & (1u << k)))
                    continue;
                const Node& fv = f(fu.neighbour[k] >> 2);
                if (!(fv.state & own))
                    continue;
                // A neighbour one step nearer the root keeps u's distance valid, and the first
                // such face wins. For an exhausted root d - 1 wraps to 0xFFFFFFFF, which no tree
                // node has, so it falls through to the search below.
                if (fv.distance == d - 1) {
                    exact = k;
                    break;
                }
                // The neighbour must be below the level so that u ends at the level at most. The
                // strict comparison gives ties to the lowest face.
                if (fv.distance < level && (best < 0 || fv.distance < bestLabel)) {
                    best = k;
                    bestLabel = fv.distance;
                }
            }
            const auto attach = [&](int k) {
                const std::uint32_t r = fu.neighbour[k];
                fu.parent = static_cast<std::uint8_t>(k);
                t(r >> 2).children |= static_cast<std::uint8_t>(1u << (r & 3));
                tu.scanMask = static_cast<std::uint8_t>(growthMask(u, tree) & ~(1u << k));
            };
            if (exact >= 0) {
                // With its distance unchanged, u keeps its children and its place in the active
                // list.
                attach(exact);
                fu.state &= static_cast<std::uint8_t>(~kQueued);
                continue;
            }
            // Must come before the state is overwritten: that clears kIsActive, and a node still
            // linked would be appended a second time.
            if (fu.state & kIsActive)
                unlinkActive(tree, u);
            const std::uint8_t children = tu.children;
            tu.children = 0;
            if (best >= 0) {
                fu.state = own;
                fu.distance = bestLabel + 1;
                attach(best);
                // At the level, u belongs to the layer that grows next, so it must be active.
                if (bestLabel + 1 == level)
                    append(tree, u);
            } else {
                fu.state = 0;
                fu.parent = kToTerminal;
                tu.scanMask = 0;
            }
            // The children's distances counted on u's old one. Cutting them loose also breaks the
            // loop that would arise if u's new parent is one of its own descendants.
            for (int k = 0; k < 4; ++k) {
                if (!(children & (1u << k)))
                    continue;
                const std::uint32_t c = fu.neighbour[k] >> 2;
                f(c).parent = kToTerminal;
                queueOrphan(tree, c);
            }
        }
    }
};

} // namespace reference_cut

// The reference cut of `records[0, count)` (flow layout, as
// weightFacetsForCut leaves it): the flow, and per tetrahedron its label
// (kLabelOutside or kLabelInside) after the small components below
// minSize have flipped. False when completing the last tree met the other
// tree.
inline bool referenceCut(const TetrahedronRecord* records, std::uint32_t count, std::uint32_t minSize,
                         std::vector<std::uint8_t>& labels, std::int64_t& flow)
{
    using namespace reference_cut;
    State s;
    s.nodes.resize(count);
    s.tree.assign(count, TreeLinks{kNone, 0, 0});
    s.links.assign(2 * std::size_t(count), kNone);
    Flow fl{s};
    for (std::uint32_t i = 0; i < count; ++i) {
        const TetrahedronRecord& rec = records[i];
        Node node{};
        std::uint8_t in = 0, out = 0;
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t r = rec.neighbour[k];
            node.neighbour[k] = r;
            if (r == kNoNeighbour)
                continue;
            const TetrahedronFlow& other = records[r >> 2].flow;
            // The residual is the face's own capacity plus the flow already pushed from the other
            // side. With capacity 3 and flow 2 here against capacity 4 and flow 0 there, it is 3
            // from here and 6 from there.
            node.residual[k] = rec.flow.edge[k].capacity + other.edge[r & 3].flow;
            if (other.edge[r & 3].capacity + rec.flow.edge[k].flow != 0)
                in |= static_cast<std::uint8_t>(1u << k);
            if (node.residual[k] != 0)
                out |= static_cast<std::uint8_t>(1u << k);
        }
        node.terminalCapacity = rec.flow.terminalCapacity;
        node.inMask = in;
        node.outMask = out;
        node.parent = kToTerminal;
        s.nodes[i] = node;
    }
    for (std::uint32_t u = 0; u < count; ++u) {
        Node& f = s.nodes[u];
        if (f.terminalCapacity == 0)
            continue;
        // Only bit 0 picks the tree, so 0x81 is a source root and 0x82 a sink root. Roots are
        // appended by rising index at distance 0, and with no parent they scan each open face.
        if (records[u].flow.terminalSide & 1) {
            f.state = kInSource;
            s.tree[u].scanMask = f.outMask;
            fl.append(kSource, u);
        } else {
            f.state = kInSink;
            s.tree[u].scanMask = f.inMask;
            fl.append(kSink, u);
        }
    }
    bool met = false;
    int side = kSource;
    for (;;) {
        std::uint32_t u = 0;
        int k = 0;
        const int r = fl.grow(side, side == kSource ? s.sourceLevel : s.sinkLevel, &u, &k);
        // The trees take turns: when one has filled its level, the other's level goes up by one
        // and it grows next.
        if (r == 1) {
            if (side == kSource) {
                ++s.sinkLevel;
                side = kSink;
            } else {
                ++s.sourceLevel;
                side = kSource;
            }
        } else if (r == 2) {
            fl.augment(u, k);
            fl.adopt(kSource);
            fl.adopt(kSink);
        } else {
            // One tree cannot grow further, so no path is left and the other is run to its end. No
            // node has distance kNone, so the level does not stop it. This matters for the source
            // tree, whose full reach sets the labels.
            met = fl.grow(side == kSource ? kSink : kSource, kNone, &u, &k) == 2;
            break;
        }
    }
    flow = s.flow;

    // The small-component clean-up, components met in the order of their
    // first tetrahedron.
    labels.resize(count);
    // Free nodes count as inside, together with the sink tree.
    for (std::uint32_t u = 0; u < count; ++u)
        labels[u] = (s.nodes[u].state & kInSource) ? kLabelOutside : kLabelInside;
    std::vector<std::uint32_t> queue(count);
    for (std::uint32_t start = 0; start < count; ++start) {
        if (labels[start] & kVisited)
            continue;
        const std::uint8_t label = labels[start] & 3;
        labels[start] |= kVisited;
        queue[0] = start;
        std::size_t head = 0, tail = 1;
        std::uint64_t size = 1;
        while (head < tail) {
            const std::uint32_t u = queue[head++];
            for (int k = 0; k < 4; ++k) {
                const std::uint32_t r = records[u].neighbour[k];
                if (r == kNoNeighbour)
                    continue;
                const std::uint32_t v = r >> 2;
                const std::uint8_t lv = labels[v];
                // The size is 1 plus the faces against the other label, not the number of
                // tetrahedra; hull faces do not count. With 98 such faces it is 99, which flips
                // for a minSize of 100, while 99 faces give 100 and stay.
                if ((lv & 3) != label) {
                    ++size;
                } else if (!(lv & kVisited)) {
                    labels[v] = static_cast<std::uint8_t>(lv | kVisited);
                    queue[tail++] = v;
                }
            }
        }
        if (size < minSize) {
            const std::uint8_t flipped = label == kLabelOutside ? kLabelInside : kLabelOutside;
            // The flip takes effect at once: a component met later sees these tetrahedra with
            // their new label, and they no longer add to its size. Keeping kVisited stops them
            // from being joined to it.
            for (std::size_t i = 0; i < tail; ++i)
                labels[queue[i]] = static_cast<std::uint8_t>(flipped | kVisited);
        }
    }
    // Drops kVisited so that callers can compare the bare labels.
    for (std::uint8_t& l : labels)
        l &= 3;
    return !met;
}

} // namespace vm::testing
