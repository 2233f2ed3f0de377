/*
 * Splits a component's pending cameras into windows that can be adjusted separately, or answers
 * that the whole component should be adjusted at once. Pending cameras seed groups, which grow and
 * merge along flagged pair links; groups that ask for a window may be widened, and each surviving
 * group is emitted as a window. adjustPendingComponent then detaches and adjusts the windows that
 * ask for it and only refines the cameras of the rest. Fresh numbers from the engine's counter
 * mark membership, so old marks lapse without being cleared, and finished windows are recycled
 * through the workspace's free list.
 */
#include "applications/alignment/registration/pending_adjustment.h"
#include "applications/alignment/engine/pair_links.h"

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/registration/window_adjustment.h"
#include "applications/alignment/registration/window_detach.h"
#include "applications/core/containers/growable_array.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vm {
namespace {

// The first mask holds all bits of the later one plus one more, so the first pass follows every
// link that a later pass would, and some others.
constexpr std::uint32_t kFirstGrowthMask = 0x1180000;
constexpr std::uint32_t kLaterGrowthMask = 0x1080000;
constexpr std::uint32_t kMergeMask = kPairAccepted;
// Either flag is enough to make two cameras neighbours, both when a group is widened and when
// border cameras are counted.
constexpr std::uint32_t kNeighbourMask = kPairMarked | kPairAccepted;

std::int32_t takeStamp(SfmEngine& engine) { return engine.problemCounter.fetch_add(1, std::memory_order_acq_rel) + 1; }

// The partition's state: one group entry and two stamps per camera slot.
struct Partition {
    // A group is indexed by the camera that seeded it, and its cameras form a list through their
    // windowLink. parent forms a union-find tree, kind collects the request bits of the merged
    // seeds, and stamp equal to s1 means that the group is still live.
    struct Group {
        std::uint32_t parent;
        SfmCamera* first;
        SfmCamera* last;
        std::uint32_t kind;
        std::uint32_t count;
        std::int32_t stamp;
    };
    SfmEngine* engine = nullptr;
    GrowableArray<Group> groups;
    GrowableArray<std::int32_t> cameraStamp; // s1 of the growth, s of a collection
    GrowableArray<std::int32_t> windowOf; // the window ordinal a camera was emitted in, -1 none
    GrowableArray<SfmCamera*> cameras; // cameras met by the growth
    GrowableArray<std::uint32_t> live; // group indexes
    std::int32_t s1 = 0;

    // Arrays are sized by camera capacity, so a camera's index addresses its slot directly. Every
    // slot starts as its own root with no cameras.
    HRESULT init(SfmEngine& e)
    {
        engine = &e;
        const std::uint64_t n = e.inputs.cameraCapacity;
        VM_RETURN_IF_FAILED(groups.setSize(n));
        VM_RETURN_IF_FAILED(cameraStamp.setSize(n));
        VM_RETURN_IF_FAILED(windowOf.setSize(n));
        for (std::uint64_t i = 0; i < n; ++i) {
            groups.data()[i] = Group{static_cast<std::uint32_t>(i), nullptr, nullptr, 0, 0, 0};
            cameraStamp.data()[i] = 0;
            windowOf.data()[i] = -1;
        }
        return S_OK;
    }

    std::uint32_t find(std::uint32_t i)
    {
        std::uint32_t root = i;
        while (groups.data()[root].parent != root)
            root = groups.data()[root].parent;
        // The second walk points every node on the path straight at the root. With parents 5 to 3
        // to 1, find(5) returns 1 and leaves 5 pointing at 1, so later lookups are short.
        while (groups.data()[i].parent != root) {
            const std::uint32_t next = groups.data()[i].parent;
            groups.data()[i].parent = root;
            i = next;
        }
        return root;
    }

    void append(Group& g, SfmCamera* c)
    {
        // The link may still hold a value from an earlier list; clearing it makes c the true end
        // of this one.
        c->windowLink = nullptr;
        if (g.last)
            g.last->windowLink = c;
        else
            g.first = c;
        g.last = c;
        ++g.count;
    }

    // Follows the links of c that meet the mask: merges groups met with
    // stamp s1 into c's and takes unstamped cameras into it.
    HRESULT grow(SfmCamera* c, std::uint32_t mask)
    {
        // r stays a root for the whole loop, because merges only ever hang other groups below it.
        const std::uint32_t r = find(c->cameraIndex);
        for (SfmCameraPair* p = c->pairs; p; p = nextPairOf(p, c)) {
            if (!(p->flags & mask))
                continue;
            SfmCamera* o = partnerOf(p, c);
            if (!o || o->cameraIndex >= groups.size())
                continue;
            // A stamped camera already belongs to some group, so meeting it joins two groups or,
            // when the roots agree, changes nothing.
            if (cameraStamp.data()[o->cameraIndex] == s1) {
                const std::uint32_t ro = find(o->cameraIndex);
                if (ro == r)
                    continue;
                Group& a = groups.data()[r];
                Group& b = groups.data()[ro];
                b.parent = r;
                // The merged group asks for whatever either part asked for, so one window request
                // is enough for both.
                a.kind |= b.kind;
                if (b.first) {
                    // The lists are joined end to end without visiting their cameras: groups of 3
                    // and 2 leave 5 in the first and an empty second.
                    if (a.last)
                        a.last->windowLink = b.first;
                    else
                        a.first = b.first;
                    a.last = b.last;
                }
                a.count += b.count;
                b.first = b.last = nullptr;
                b.count = 0;
                // Any value other than s1 takes the absorbed group out of the live ones.
                --b.stamp;
            } else {
                // A camera not seen before joins the group and is queued in cameras, so that
                // growth can continue from it. Its own request bits are not added to kind.
                cameraStamp.data()[o->cameraIndex] = s1;
                append(groups.data()[r], o);
                groups.data()[o->cameraIndex].parent = r;
                VM_RETURN_IF_FAILED(cameras.push(o));
            }
        }
        return S_OK;
    }
};

HRESULT takeWindow(BundleAdjustmentWorkspace& ws, AdjustmentWindow** out)
{
    // A recycled window still carries its old kind; emit overwrites kind, cameras and next.
    if (AdjustmentWindow* w = ws.freeWindows) {
        ws.freeWindows = w->next;
        *out = w;
        return S_OK;
    }
    return ws.windowPool.takeNextSlot(out);
}

// Empties the component's pending list, clearing each camera's pending mark.
void dropPendingCameras(SfmComponent* component)
{
    for (SfmCamera* c = component->pendingCameras; c;) {
        SfmCamera* next = c->pendingNext;
        c->flags &= ~kCameraPending;
        c->pendingNext = nullptr;
        c = next;
    }
    component->pendingCameras = nullptr;
}

// Each pending camera starts a group of its own; the pending list is emptied
// even after a failure. Sets askWhole when a camera asks for no window.
HRESULT seedPendingGroups(Partition& part, SfmCamera* pending, HRESULT hr, bool& askWhole)
{
    // The loop runs to the end even when hr is already a failure, so no camera keeps a pending
    // mark or link that belongs to an emptied list.
    for (SfmCamera* c = pending; c;) {
        SfmCamera* next = c->pendingNext;
        c->pendingNext = nullptr;
        c->flags &= ~kCameraPending;
        if (SUCCEEDED(hr) && c->cameraIndex < part.groups.size()) {
            Partition::Group& g = part.groups.data()[c->cameraIndex];
            // The count starts at 0 because append raises it. kind starts as the camera's own
            // request bits.
            g = Partition::Group{c->cameraIndex, nullptr, nullptr, c->requestBits, 0, part.s1};
            part.append(g, c);
            part.cameraStamp.data()[c->cameraIndex] = part.s1;
            hr = part.cameras.push(c);
            if (SUCCEEDED(hr))
                hr = part.live.push(c->cameraIndex);
            if (!(c->requestBits & kRequestWindow))
                askWhole = true;
        }
        c = next;
    }
    return hr;
}

// Growth along the links.
HRESULT growGroups(Partition& part, const AlignmentSettings& settings)
{
    std::uint64_t j = 0;
    const std::int32_t passes = std::max(settings.groupGrowthPasses, 1);
    for (std::int32_t pass = 0; pass < passes; ++pass) {
        const std::uint32_t mask = pass == 0 ? kFirstGrowthMask : kLaterGrowthMask;
        // The size is read again on every turn, so cameras added during the pass are grown from as
        // well and the pass follows chains of links to their end.
        for (std::uint64_t i = j; i < part.cameras.size(); ++i)
            VM_RETURN_IF_FAILED(part.grow(part.cameras.data()[i], mask));
        if (pass + 1 == passes)
            break;
        // The end is fixed for the merge step: cameras it adds wait for the next pass, which
        // starts at j. If 5 cameras are queued and merging adds 2, the next pass handles just
        // those 2.
        const std::uint64_t end = part.cameras.size();
        for (std::uint64_t i = j; i < end; ++i)
            VM_RETURN_IF_FAILED(part.grow(part.cameras.data()[i], kMergeMask));
        j = end;
    }
    return S_OK;
}

// Live groups, those asking for a window first, larger first.
HRESULT orderLiveGroups(Partition& part, GrowableArray<std::uint32_t>& order)
{
    for (std::uint64_t i = 0; i < part.live.size(); ++i) {
        const std::uint32_t g = part.live.data()[i];
        // live still lists every seed; those merged into another group fail this test and drop
        // out.
        if (part.groups.data()[g].stamp == part.s1 && part.groups.data()[g].parent == g)
            VM_RETURN_IF_FAILED(order.push(g));
    }
    auto key = [&](std::uint32_t g) {
        const Partition::Group& x = part.groups.data()[g];
        // Shifted by 31 bits, the request bit weighs at least 2^31 and outranks any count below
        // that: a group of 2 asking for a window precedes a group of 50 that does not.
        return (std::uint64_t(x.kind & kRequestWindow) << 31) + x.count;
    };
    // partitionPendingCameras relies on this order to stop at the first group without a window
    // request. The stable sort leaves equal groups in their pending order.
    std::stable_sort(order.data(), order.data() + order.size(),
                     [&](std::uint32_t a, std::uint32_t b) { return key(a) > key(b); });
    return S_OK;
}

// The windows made so far, newest first, and their numbering.
struct WindowList {
    BundleAdjustmentWorkspace& workspace;
    Partition& part;
    std::int32_t s2;
    AdjustmentWindow* list = nullptr;
    std::int32_t ordinal = 0;

    // A window of the group's cameras; border, when given, receives the
    // number of them with a neighbour in another window.
    HRESULT emit(Partition::Group& g, std::int64_t* border)
    {
        AdjustmentWindow* w = nullptr;
        VM_RETURN_IF_FAILED(takeWindow(workspace, &w));
        w->kind = g.kind;
        w->cameras = g.first;
        w->next = list;
        list = w;
        const std::int32_t id = ordinal++;
        // All cameras must carry the window's number before the border is counted, or members not
        // yet marked would look like outsiders.
        for (SfmCamera* c = g.first; c; c = c->windowLink) {
            part.cameraStamp.data()[c->cameraIndex] = s2;
            part.windowOf.data()[c->cameraIndex] = id;
        }
        if (border) {
            std::int64_t x = 0;
            for (SfmCamera* c = g.first; c; c = c->windowLink) {
                for (SfmCameraPair* p = c->pairs; p; p = nextPairOf(p, c)) {
                    const SfmCamera* o = partnerOf(p, c);
                    // A neighbour that has no window yet counts too, since its -1 differs from id.
                    if ((p->flags & kNeighbourMask) && o && o->cameraIndex < part.windowOf.size() &&
                        part.windowOf.data()[o->cameraIndex] != id) {
                        ++x;
                        // One outside neighbour is enough; stopping here counts each camera once,
                        // however many links leave the window.
                        break;
                    }
                }
            }
            *border = x;
        }
        return S_OK;
    }
};

// A group asking for a window takes its neighbours (whole groups where they
// are live) when the result stays within the caps.
HRESULT widenGroup(SfmEngine& engine, Partition& part, const AlignmentSettings& settings, Partition::Group& g,
                   std::int64_t limit, GrowableArray<SfmCamera*>& collected, GrowableArray<std::uint32_t>& absorbed)
{
    // Collect the group's cameras and their neighbours.
    const std::int32_t s = takeStamp(engine);
    VM_RETURN_IF_FAILED(collected.setSize(0));
    VM_RETURN_IF_FAILED(absorbed.setSize(0));
    // The group's own cameras are stamped first, so that links back into the group do not collect
    // them twice.
    for (SfmCamera* c = g.first; c; c = c->windowLink) {
        part.cameraStamp.data()[c->cameraIndex] = s;
        VM_RETURN_IF_FAILED(collected.push(c));
    }
    std::uint64_t taken = collected.size();
    for (std::uint64_t i = 0; i < collected.size(); ++i) {
        SfmCamera* c = collected.data()[i];
        if (part.windowOf.data()[c->cameraIndex] >= 0)
            continue;
        for (SfmCameraPair* p = c->pairs; p; p = nextPairOf(p, c)) {
            SfmCamera* o = partnerOf(p, c);
            if (!(p->flags & kNeighbourMask) || !o || o->cameraIndex >= part.groups.size() ||
                part.cameraStamp.data()[o->cameraIndex] == s)
                continue;
            const std::uint32_t root = part.find(o->cameraIndex);
            Partition::Group& other = part.groups.data()[root];
            // A live group comes in whole. Lowering its stamp keeps it from being taken again, and
            // its root is noted so that the step can be undone.
            if (other.stamp == part.s1 && other.count > 0) {
                for (SfmCamera* x = other.first; x; x = x->windowLink) {
                    part.cameraStamp.data()[x->cameraIndex] = s;
                    VM_RETURN_IF_FAILED(collected.push(x));
                }
                --other.stamp;
                VM_RETURN_IF_FAILED(absorbed.push(root));
            } else {
                part.cameraStamp.data()[o->cameraIndex] = s;
                VM_RETURN_IF_FAILED(collected.push(o));
            }
        }
        taken = collected.size();
    }
    const std::int64_t m = static_cast<std::int64_t>(taken);
    // With 10 cameras, a factor of 1.5 and a smallest cap of 20, the cap is max(15, 20) = 20. A
    // limit of 18 is tighter, so 19 collected cameras are refused.
    const std::int64_t cap = std::max<std::int64_t>(static_cast<std::int64_t>(g.count * settings.windowCapFactor),
                                                    settings.smallestWindowCap);
    // On refusal only the stamps need restoring: the lists were read but not relinked, so the
    // group keeps its cameras and the others stay available.
    if (std::min(cap, limit) < m) {
        for (std::uint64_t a = 0; a < absorbed.size(); ++a)
            part.groups.data()[absorbed.data()[a]].stamp = part.s1;
    } else {
        // The list is rebuilt from collected, which already holds the group's own cameras and
        // those of the absorbed groups, so rewriting their links loses none of them.
        g.first = g.last = nullptr;
        g.count = 0;
        for (std::uint64_t i = 0; i < collected.size(); ++i)
            part.append(g, collected.data()[i]);
        for (std::uint64_t a = 0; a < absorbed.size(); ++a) {
            Partition::Group& x = part.groups.data()[absorbed.data()[a]];
            x.first = x.last = nullptr;
            // A count of 0 makes both loops of partitionPendingCameras pass over the absorbed
            // group, whose cameras now belong to g.
            x.count = 0;
        }
    }
    return S_OK;
}

} // namespace

// Hands every window of the list to the front of the free list and drops its camera pointer; the
// caller must not use the list afterwards. A null list does nothing.
void releaseWindows(BundleAdjustmentWorkspace& workspace, AdjustmentWindow* windows)
{
    while (windows) {
        AdjustmentWindow* next = windows->next;
        windows->cameras = nullptr;
        windows->next = workspace.freeWindows;
        workspace.freeWindows = windows;
        windows = next;
    }
}

// Returns S_OK with the windows, 1 when the whole component should be adjusted, or a failure.
// Since 1 also counts as success, callers must test for it explicitly. Once the arguments pass,
// *windows stays null unless windows are really handed over.
HRESULT partitionPendingCameras(BundleAdjustmentWorkspace& workspace, SfmComponent* component,
                                AdjustmentWindow** windows)
{
    if (!component || !windows)
        return E_INVALIDARG;
    if (!workspace.engine || !workspace.settings)
        return E_UNEXPECTED;
    *windows = nullptr;
    SfmEngine& engine = *workspace.engine;
    const AlignmentSettings& settings = *workspace.settings;
    Partition part;
    // The pending list is emptied whatever happens next.
    SfmCamera* pending = component->pendingCameras;
    component->pendingCameras = nullptr;
    HRESULT hr = part.init(engine);
    part.s1 = takeStamp(engine);
    const std::int32_t s2 = takeStamp(engine);
    bool askWhole = false;
    // A failure of init is handed in and only returned from here, after the pending cameras have
    // been unmarked.
    VM_RETURN_IF_FAILED(seedPendingGroups(part, pending, hr, askWhole));
    // A component this small gains nothing from being split once a camera has asked for more than
    // a window.
    if (askWhole && component->cameraCountInComponent <= settings.smallestWindowCap)
        return 1;
    VM_RETURN_IF_FAILED(growGroups(part, settings));
    GrowableArray<std::uint32_t> order;
    VM_RETURN_IF_FAILED(orderLiveGroups(part, order));

    // Windows for the groups that ask for one, widened by their neighbours.
    const std::int32_t n = component->cameraCountInComponent - component->cloneCount;
    // Clones are left out of n. With 110 cameras, 10 clones and a share of 0.5, the limit is 50.
    const std::int64_t limit = static_cast<std::int64_t>(n * settings.windowLimitShare);
    std::int64_t largest = 0, total = 0, borderSum = 0;
    WindowList made{workspace, part, s2};
    GrowableArray<SfmCamera*> collected;
    GrowableArray<std::uint32_t> absorbed;
    std::uint64_t k = 0;
    for (; k < order.size(); ++k) {
        Partition::Group& g = part.groups.data()[order.data()[k]];
        if (g.count == 0)
            continue;
        // Groups asking for a window come first in the order, so the first one that does not ends
        // this loop; k stays there for the second loop.
        if (!(g.kind & kRequestWindow))
            break;
        if (g.stamp == part.s1) {
            --g.stamp;
            VM_RETURN_IF_FAILED(widenGroup(engine, part, settings, g, limit, collected, absorbed));
        }
        std::int64_t x = 0;
        VM_RETURN_IF_FAILED(made.emit(g, &x));
        // A window's size includes its border cameras, so one with many outside links reaches the
        // limit sooner.
        largest = std::max<std::int64_t>(largest, g.count + x);
        total += g.count + x;
        borderSum += x;
    }
    auto answerWhole = [&] {
        releaseWindows(workspace, made.list);
        return HRESULT(1);
    };
    // Many clones and border cameras mean that the windows are poorly separated. With n = 100, a
    // share of 0.25, 10 clones and 16 border cameras, 25 < 26 and the whole component is chosen.
    if (static_cast<std::int64_t>(n * settings.wholeAdjustmentShare) < component->cloneCount + borderSum)
        return answerWhole();

    // The remaining groups as they are.
    for (; k < order.size(); ++k) {
        Partition::Group& g = part.groups.data()[order.data()[k]];
        if (g.count == 0)
            continue;
        VM_RETURN_IF_FAILED(made.emit(g, nullptr));
        largest = std::max<std::int64_t>(largest, g.count);
        total += g.count;
    }
    // Splitting is dropped when one window exceeds the limit or when the windows together reach
    // the component's size: 50 + 30 + 20 against n = 100 already answers whole.
    if (limit < largest || n <= total)
        return answerWhole();
    *windows = made.list;
    return S_OK;
}

// Adjusting everything covers the pending cameras too, so their list is dropped. Zeroing passFlags
// also clears the full-adjustment flag, which lets later calls of adjustPendingComponent try
// windows again.
HRESULT adjustWorkListComponent(BundleAdjustmentWorkspace& workspace, SfmComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    component->passMarker = -1;
    component->passFlags = 0;
    dropPendingCameras(component);
    return adjustComponent(workspace, component);
}

HRESULT adjustPendingComponent(BundleAdjustmentWorkspace& workspace, SfmComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    if (!workspace.engine)
        return E_UNEXPECTED;
    // The windows of the previous pass go back to the free list first, so partitioning can reuse
    // them.
    releaseWindows(workspace, component->adjustedWindows);
    releaseWindows(workspace, component->refinedWindows);
    component->adjustedWindows = component->refinedWindows = nullptr;
    if (component->passFlags & kComponentPassFullAdjustment) {
        dropPendingCameras(component);
        return adjustComponent(workspace, component);
    }
    AdjustmentWindow* windows = nullptr;
    const HRESULT partition = partitionPendingCameras(workspace, component, &windows);
    VM_RETURN_IF_FAILED(partition);
    // The partition has already emptied the pending list, so nothing is dropped here. Setting the
    // flag sends later calls straight to the full adjustment.
    if (partition == 1) {
        component->passFlags |= kComponentPassFullAdjustment;
        return adjustComponent(workspace, component);
    }
    GrowableArray<SfmCamera*> cameras;
    while (AdjustmentWindow* w = windows) {
        // The window is taken off the list before any work, so it has one owner at a time: this
        // loop, the component or the free list.
        windows = w->next;
        w->next = nullptr;
        HRESULT hr = cameras.setSize(0);
        // The cameras are copied to an array because their links may be rebuilt while the window
        // is adjusted.
        for (SfmCamera* c = w->cameras; c && SUCCEEDED(hr); c = c->windowLink)
            hr = cameras.push(c);
        if (SUCCEEDED(hr) && (w->kind & kRequestWindow)) {
            hr = detachWindow(*workspace.engine, cameras, component);
            if (SUCCEEDED(hr))
                hr = adjustWindow(workspace, cameras.data(), static_cast<std::uint32_t>(cameras.size()), component);
            if (SUCCEEDED(hr)) {
                // The window's cameras are now those of the problem.
                SfmCamera* head = nullptr;
                // Walking backwards while inserting at the head keeps the order: problem cameras
                // A, B, C end up linked A to B to C. An empty array leaves the window with a null
                // head.
                for (std::uint64_t i = workspace.problemCameras.size(); i-- > 0;) {
                    SfmCamera* c = workspace.problemCameras.data()[i];
                    c->windowLink = head;
                    head = c;
                }
                w->cameras = head;
                w->next = component->adjustedWindows;
                component->adjustedWindows = w;
            }
        } else if (SUCCEEDED(hr)) {
            hr = refineWindowCameras(workspace, cameras.data(), static_cast<std::uint32_t>(cameras.size()));
            if (SUCCEEDED(hr)) {
                for (std::uint64_t i = 0; i < cameras.size(); ++i)
                    for (SfmFeature* f = cameras.data()[i]->observations; f; f = f->nextObservation)
                        if (f->point && f->point != &workspace.engine->tracks.rejectedPointMarker)
                            f->point->flags |= kPointRefineAfterWindow;
                w->next = component->refinedWindows;
                component->refinedWindows = w;
            }
        }
        if (FAILED(hr)) {
            // A failed window was not given to the component, so it is put back in front of the
            // unprocessed ones and all of them are recycled together. Windows finished earlier
            // stay on the component's lists.
            w->next = windows;
            releaseWindows(workspace, w);
            return hr;
        }
    }
    return S_OK;
}

} // namespace vm
